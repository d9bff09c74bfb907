// How the host's source pixels become PNG samples: which pixel format the
// compressor asks the host for, the PNG colour type and bit depth of each
// source layout, and the conversion of one source row into a scanline.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "formats/common/status.h"
#include "velumar/errors.h"
#include "velumar/fourcc.h"

namespace velumar::png {

// Deep source pixel formats of the host, all big-endian 16-bit samples.
inline constexpr OSType kFormatB16g = fourcc("b16g");  // grey
inline constexpr OSType kFormatB32a = fourcc("b32a");  // alpha, grey
inline constexpr OSType kFormatB48r = fourcc("b48r");  // red, green, blue
inline constexpr OSType kFormatB64a = fourcc("b64a");  // alpha, red, green, blue
// 16-bit direct formats, remembered for the sBIT chunk.
inline constexpr OSType kFormatL555 = fourcc("L555");
inline constexpr OSType kFormatL565 = fourcc("L565");

// What the compressor asks the host for before compressing an image of a
// given depth from a source of a given format (a pixel format, or the pixel
// size when the map names none).
struct SourceRequest {
  int16_t pixelSize = 0;      // wanted pixel size in bits
  OSType pixelFormat = 0;     // wanted source pixel format, 0 for "by pixel size"
  uint32_t bitsPerPixel = 0;  // bits of one source pixel
};

// -8972 for a depth the compressor cannot write (16 among them: the host
// converts such images to 32 bits when asked for depth 24 or 32).
Status chooseSourceFormat(int16_t depth, OSType sourceFormat, SourceRequest& request);

enum class ColourType : uint8_t { grey = 0, rgb = 2, palette = 3, greyAlpha = 4, rgba = 6 };

// How a source pixel turns into PNG samples.
enum class RowTransform : uint8_t {
  copy,         // indexed pixels and 16-bit grey or RGB: as they are
  invert,       // host grey and 1-bit pixels (0 = white) to PNG grey (0 = black)
  dropAlpha,    // 8-bit A R G B to R G B
  alphaLast8,   // 8-bit A R G B to R G B A
  alphaLast16,  // 16-bit A G to G A, and A R G B to R G B A
};

struct PixelLayout {
  uint8_t bitDepth = 0;  // PNG bits per sample
  uint8_t samples = 0;
  ColourType colourType = ColourType::grey;
  uint8_t sourceBits = 0;  // bits of one source pixel
  RowTransform transform = RowTransform::copy;

  uint32_t bitsPerPixel() const { return uint32_t{bitDepth} * samples; }
  // Distance in bytes to the corresponding byte of the pixel on the left,
  // PNG's "bpp" for filtering (section 9.2).
  std::size_t filterDistance() const { return bitsPerPixel() < 8 ? 1 : bitsPerPixel() / 8; }
  // Bytes of a scanline of `pixels` pixels, without the filter type byte.
  uint64_t scanlineBytes(uint64_t pixels) const { return (bitsPerPixel() * pixels + 7) / 8; }
  // Bytes a source row of `pixels` pixels occupies.
  uint64_t sourceRowBytes(uint64_t pixels) const { return (uint64_t{sourceBits} * pixels + 7) / 8; }
};

// The PNG layout for an image descriptor's depth and the source's format (as
// for chooseSourceFormat, after the host has delivered what was asked).
// -8972 for a source the compressor cannot convert.
Status resolveLayout(int16_t depth, OSType sourceFormat, PixelLayout& layout);

// Converts the pixels at columns first, first + step, ... (count of them) of
// one source row into PNG samples: out receives scanlineBytes(count) bytes.
// Sub-byte samples are packed most significant bits first and the unused low
// bits of the last byte are cleared before grey is inverted. The caller
// guarantees that the source row holds column first + (count - 1) * step.
void convertRow(const PixelLayout& layout, const uint8_t* source, std::size_t first, std::size_t step,
                std::size_t count, uint8_t* out);

}  // namespace velumar::png
