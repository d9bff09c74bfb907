// Row converters: decoded rows of samples into the host's destination pixels.
//
// A decoder produces rows of samples in one of the source layouts below
// (SourceKind), describes them with a RowFormat (photometric values are
// TIFF's PhotometricInterpretation numbers, the common vocabulary: 0/1 grey
// with white/black as zero, 2 RGB, 3 palette, 5 CMYK, 6 YCbCr) and hands
// each row to a RowConverter, which writes it in its final form into
// destination memory of the layout destinationFormat() picks. Destination
// layouts (multi-byte values big-endian):
//
//   packed      1, 2, 4 or 8 bits per pixel: 1-bit 1 = black, grey ramps
//               0 = white, or indices into the image's colour table
//   grey8       8-bit grey ramp (0 = white), for deep grey drawn at depth 40
//   argb32      bytes A, R, G, B
//   cmyk32      bytes C, M, Y, K
//   b16g        16-bit grey, 0 = black
//   b32a        16-bit alpha, then 16-bit grey (0 = black)
//   b48r        16-bit R, G, B
//   b64a        16-bit A, R, G, B
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "velumar/bytes.h"
#include "velumar/fourcc.h"

namespace velumar {

// Layout of one decoded row of samples.
enum class SourceKind : uint32_t {
  bits1 = 1,        // one 1-bit sample per pixel (bilevel, grey or palette index)
  bits2 = 2,
  bits4 = 4,
  bits8 = 8,
  rgb4 = 12,        // R, G, B nibbles, high nibble first
  rgba4 = 16,       // R, G, B, A nibbles
  rgb8 = 24,        // R, G, B bytes; also YCbCr blocks and planar RGB
  quad8 = 32,       // RGBA, CMYK, or palette index + alpha
  grey12 = 0x00B8F47C,  // 12-bit grey, two pixels in three bytes
  grey16 = fourcc("b16g"),
  greyAlpha16 = fourcc("b32a"),
  rgb16 = fourcc("b48r"),
  rgba16 = fourcc("b64a"),
  greyAlpha = 0x67613C31,  // grey + alpha of 1, 2, 4 or 8 bits (an unpacking description)
};

enum class DestFormat : uint8_t { packed, grey8, argb32, cmyk32, b16g, b32a, b48r, b64a };

// PhotometricInterpretation values (TIFF 6.0, sections 3 and 16), the
// vocabulary of RowFormat::photometric.
inline constexpr uint16_t kPhotometricWhiteIsZero = 0;
inline constexpr uint16_t kPhotometricBlackIsZero = 1;
inline constexpr uint16_t kPhotometricRgb = 2;
inline constexpr uint16_t kPhotometricPalette = 3;
inline constexpr uint16_t kPhotometricSeparated = 5;  // CMYK inks
inline constexpr uint16_t kPhotometricYCbCr = 6;

// Photometric value for palette images with an alpha sample (no TIFF value
// names them).
inline constexpr uint16_t kPhotometricPaletteAlpha = 0x765F;

// The coefficients of the YCbCr to RGB conversion, in 16.16 fixed point.
struct YCbCrParams {
  uint8_t h = 2, v = 2;          // subsampling factors
  int32_t crFactor = 0;          // 2 - 2 Kr
  int32_t cbFactor = 0;          // 2 - 2 Kb
  int32_t krOverKg = 0;
  int32_t kbOverKg = 0;
};

// What the converter needs to know about a row: the plan's sample layout
// plus, for planar images, which plane it is.
struct RowFormat {
  SourceKind kind = SourceKind::bits8;
  uint16_t photometric = 1;
  ByteOrder order = ByteOrder::big;
  bool deep = false;             // destination is the deep format (b16g, b32a, b48r, b64a)
  uint8_t bitsPerSample = 8;
  uint8_t samplesPerPixel = 1;
  bool planar = false;
  uint8_t plane = 0;             // planar: which sample this row holds
  // The colour samples are premultiplied by alpha (TIFF ExtraSamples 1).
  // Host pixels hold straight alpha, so rows with alpha are divided back
  // once every sample of the pixel is in place.
  bool associatedAlpha = false;
  YCbCrParams ycbcr;
  const std::array<uint32_t, 256>* paletteLookup = nullptr;  // 0x00RRGGBB per index
};

bool isYCbCr(const RowFormat& f);

// Destination pixel layout and size.
DestFormat destinationFormat(const RowFormat& f);
uint32_t destinationBitsPerPixel(const RowFormat& f);
uint64_t destinationRowBytes(const RowFormat& f, uint32_t width);

// Bytes of one decoded source row of `width` pixels (for YCbCr one row of
// blocks, covering v image rows).
uint64_t sourceRowBytes(const RowFormat& f, uint32_t width);

// Image rows one source row covers: v for YCbCr, 1 otherwise.
uint32_t rowsPerSourceRow(const RowFormat& f);

class RowConverter {
 public:
  // `plain` keeps to the scalar loops, for checking the vector kernels
  // against them.
  enum class Kernels : uint8_t { fastest, plain };
  explicit RowConverter(const RowFormat& format, Kernels kernels = Kernels::fastest);

  // Converts one source row of `width` pixels. dst[0] is the destination
  // row; YCbCr block rows write dst[0..v-1]. Planar rows write only their
  // byte lane of each pixel, so the destination must keep the other lanes.
  void convert(const uint8_t* src, uint8_t* const* dst, uint32_t width) const;

  const RowFormat& format() const { return format_; }

 private:
  using Fn = void (*)(const RowConverter&, const uint8_t*, uint8_t* const*, uint32_t);
  RowFormat format_;
  Fn fn_ = nullptr;
  // Precomputed per-format values.
  uint8_t xor8_ = 0;
  uint16_t xor16_ = 0;
  uint8_t lane_ = 0;
  bool clearAlphaLane_ = false;
  bool vector_ = false;  // the SSE2 kernels may be used
  // Deep premultiplied rows are made straight here before conversion.
  mutable std::vector<uint8_t> scratch_;

  friend struct Conversions;
};

}  // namespace velumar
