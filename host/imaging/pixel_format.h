// The pixel formats the host draws with, and the row codecs that turn their
// pixels into 16-bit-per-channel A, R, G, B and back.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "host/imaging/internal.h"

namespace velumar::host::imaging {

enum class Layout : uint8_t {
  indexed,      // 1, 2, 4, 8: indices into a colour table
  greyRamp,     // 33, 34, 36, 40: 0 = white
  xrgb1555be,   // 16
  xrgb1555le,   // 'L555'
  rgb565le,     // 'L565'
  xrgb32,       // 24
  argb32,       // 32
  grey16,       // 'b16g': 0 = black
  greyAlpha16,  // 'b32a'
  rgb48,        // 'b48r'
  argb64,       // 'b64a'
  cmyk32,       // 'cmyk'
};

struct FormatInfo {
  OSType code;
  Layout layout;
  int16_t pixelSize;       // bits per pixel in memory
  int16_t depth;           // what PixelFormatDepth answers
  int16_t componentCount;  // alpha counted where the format has it
  int16_t componentSize;
  bool alpha;
};

// The built-in format with this code, or null.
const FormatInfo* findFormat(OSType code);
// A pixel map's format: its pixel format, or for 0 its pixel size (1, 2, 4,
// 8 indexed; 16; 32). Null when unknown or when the pixel size disagrees.
const FormatInfo* formatOf(const PixelMap& map);
// Bytes that `width` pixels occupy, without padding.
int64_t packedRowBytes(const FormatInfo& format, int64_t width);

// Rec. 601 luma with the weights 0.299, 0.587, 0.114 in 16.16 (summing to
// exactly 1.0), as Pillow converts RGB to grey: for 8-bit components,
// (19595 R + 38470 G + 7471 B + 32768) >> 16.
inline uint32_t lumaSum(uint32_t r, uint32_t g, uint32_t b) { return 19595 * r + 38470 * g + 7471 * b; }
// The luma of 16-bit components rounded to 0..max in one step, so that
// 8-bit sources (components v * 257) give exactly the 8-bit formula above.
inline uint32_t lumaLevel(uint32_t sum, uint32_t max) {
  return static_cast<uint32_t>((uint64_t{sum} * max + 32768ull * 65535) / (65536ull * 65535));
}
// lumaLevel of 8-bit components, from lumaSum of the 8-bit values, for the
// grey maxima 1, 3, 15 and 255 (each divides 255). Widening multiplies the
// sum by 257, and 65535 = 257 * 255, so lumaLevel is
// floor((sum * max + 32768 * 255) / (65536 * 255)); with k = 255 / max,
// max divides both terms and leaves (sum + 32768 k) / (65536 k).
inline uint32_t lumaLevel8(uint32_t sum, uint32_t max) {
  const uint32_t k = 255 / max;
  return (sum + 32768 * k) / (65536 * k);
}
// 16-bit component to 0..max, rounded to nearest.
inline uint32_t reduce(uint32_t v, uint32_t max) { return (v * max + 32767) / 65535; }
inline uint8_t reduce8(uint32_t v) { return static_cast<uint8_t>((v + 128) / 257); }

// One side of a conversion: a pixel map's format with, for indexed formats,
// its colours (the map's table, or the standard table of the depth when it
// has none; indices past the table's end read as opaque black). Rows are
// addressed by pixel index from the start of the row; ARGB values are four
// uint16 per pixel in the order A, R, G, B.
class PixelCodec {
 public:
  // -50 when the map's format is unknown or its colour table malformed. A
  // destination codec also prepares the nearest-colour search.
  OSErr open(const PixelMap& map, bool destination);

  const FormatInfo& format() const { return *format_; }
  void decode(const uint8_t* row, int32_t x, int32_t count, uint16_t* argb) const;
  void encode(uint8_t* row, int32_t x, int32_t count, const uint16_t* argb) const;
  // True when the two maps' pixel values mean the same colours, so pixels
  // can be copied without conversion.
  bool samePixels(const PixelCodec& other) const;
  // Grey with 0 = white: the grey formats, or indices into the grey ramp
  // of the map's depth.
  bool isWhiteZeroGrey() const;

 private:
  const FormatInfo* format_ = nullptr;
  std::vector<uint16_t> palette_;  // ARGB per index, 1 << bits entries
  bool rampIndexed_ = false;       // indices into the white-to-black ramp: luma, no search
  std::shared_ptr<const ColorMatcher> matcher_;
};

// Raw pixel access for copies between maps whose pixels need no conversion.
void copyRawPixels(const uint8_t* source, const int32_t* sourceX, uint8_t* destination, int32_t destinationX,
                   int32_t count, int bits);

}  // namespace velumar::host::imaging
