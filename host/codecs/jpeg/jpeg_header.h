// What a JPEG stream says about itself before its first scan: the frame
// header (ITU T.81 B.2.2), the JFIF density and whether EXIF and Adobe
// segments are present. Parsed by walking the marker segments from SOI up
// to the frame header; the entropy-coded data is never read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/codecs/jpeg/jpeg_status.h"

namespace velumar::jpeg {

// Random access to the stream's bytes.
class ByteSource {
 public:
  // Copies count bytes at offset into out; false when they are not all
  // there (the caller keeps its own reason).
  virtual bool read(uint64_t offset, uint8_t* out, std::size_t count) = 0;

 protected:
  ~ByteSource() = default;
};

class SpanByteSource final : public ByteSource {
 public:
  explicit SpanByteSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool read(uint64_t offset, uint8_t* out, std::size_t count) override;

 private:
  std::span<const uint8_t> bytes_;
};

enum class FrameKind : uint8_t {
  baseline,               // SOF0
  extendedSequential,     // SOF1
  progressive,            // SOF2
  arithmeticSequential,   // SOF9
  arithmeticProgressive,  // SOF10
};

// JFIF density units.
inline constexpr uint8_t kDensityAspectOnly = 0;
inline constexpr uint8_t kDensityPerInch = 1;
inline constexpr uint8_t kDensityPerCentimetre = 2;
inline constexpr uint32_t kDefaultDpi = 72;

// The Adobe APP14 transform: 0 none (RGB or CMYK), 1 YCbCr, 2 YCCK.
inline constexpr uint8_t kAdobeTransformNone = 0;
inline constexpr uint8_t kAdobeTransformYCbCr = 1;
inline constexpr uint8_t kAdobeTransformYCCK = 2;

struct Header {
  FrameKind frame = FrameKind::baseline;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t components = 0;  // 1 grey, 3 colour, 4 CMYK or YCCK
  uint8_t precision = 8;

  bool hasJfif = false;
  uint8_t densityUnits = kDensityAspectOnly;
  uint16_t xDensity = 0;
  uint16_t yDensity = 0;

  bool hasExif = false;

  bool hasAdobe = false;
  uint8_t adobeTransform = kAdobeTransformNone;

  uint64_t frameHeaderOffset = 0;  // where the SOF marker stands

  bool isProgressive() const {
    return frame == FrameKind::progressive || frame == FrameKind::arithmeticProgressive;
  }
  // Resolution in whole dots per inch: from the JFIF density (dots per
  // centimetre converted with rounding), 72 when it gives none.
  uint32_t horizontalDpi() const { return densityToDpi(densityUnits, xDensity); }
  uint32_t verticalDpi() const { return densityToDpi(densityUnits, yDensity); }

  static uint32_t densityToDpi(uint8_t units, uint16_t density);
};

// The three bytes every JPEG file starts with: SOI and the next marker's
// prefix.
bool hasJpegSignature(std::span<const uint8_t> firstBytes);
inline constexpr std::size_t kSignatureSize = 3;

// Whether `dataSize` bytes can hold the entropy-coded data of the image the
// frame header claims. Huffman coding spends at least one bit on every 8 x 8
// block of a component (its DC difference, ITU T.81 F.1.2.1), arithmetic
// coding far less, so the floor is a bit per block of the first component
// or a byte per 1024 of them. Images of up to 4096 x 4096 pixels always fit,
// so a truncated stream of ordinary size still decodes as far as it goes.
bool claimFitsData(uint32_t width, uint32_t height, FrameKind frame, uint64_t dataSize);

// Walks the stream's segments up to its frame header. Errors: truncated
// (the source ran out first), malformed (no SOI, a bad segment length, a
// scan or EOI before any frame), unsupported (lossless or hierarchical
// frames, precision other than 8, zero height left to a DNL marker,
// component counts other than 1, 3 and 4).
Status parseHeader(ByteSource& source, Header* header);
Status parseHeader(std::span<const uint8_t> bytes, Header* header);

}  // namespace velumar::jpeg
