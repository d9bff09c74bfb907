// One pixel at a time: how each layout reads as 16-bit A, R, G, B and is
// written back (the rules are in pixel_format.cpp's opening comment).
// PixelCodec runs these over rows through a buffer of 16-bit values; copy
// kernels (copy_kernels.cpp) call a source's decode and a destination's
// encode on the same pixel, so both paths share one definition of the
// arithmetic and give the same bytes by construction.
#pragma once
#include <algorithm>
#include <cstdint>

#include "host/imaging/pixel_format.h"
#include "velumar/bytes.h"

namespace velumar::host::imaging {

constexpr uint16_t kOpaque = 0xFFFF;

inline uint16_t widen(uint32_t v, uint32_t max) { return static_cast<uint16_t>((v * 65535 + max / 2) / max); }

// Sub-byte pixels, most significant bits first.
inline uint32_t getBits(const uint8_t* row, int32_t x, int bits) {
  const int64_t bit = int64_t{x} * bits;
  const int shift = 8 - bits - static_cast<int>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

inline void putBits(uint8_t* row, int32_t x, int bits, uint32_t value) {
  const int64_t bit = int64_t{x} * bits;
  const int shift = 8 - bits - static_cast<int>(bit & 7);
  const auto mask = static_cast<uint8_t>(((1u << bits) - 1) << shift);
  uint8_t& byte = row[bit >> 3];
  byte = static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

inline void putArgb(uint16_t* out, uint16_t a, uint16_t r, uint16_t g, uint16_t b) {
  out[0] = a, out[1] = r, out[2] = g, out[3] = b;
}

inline uint16_t luma16(const uint16_t* p) { return static_cast<uint16_t>((lumaSum(p[1], p[2], p[3]) + 32768) >> 16); }

// The value of a grey pixel with 0 = white and `max` = black: what both
// the grey formats and indices into the grey ramp are written as.
inline uint32_t whiteZeroLevel(const uint16_t* argb, uint32_t max) {
  return max - lumaLevel(lumaSum(argb[1], argb[2], argb[3]), max);
}

// The layouts whose pixels are whole bytes and need no colour table. Each
// has kLayout, kBytes (bytes per pixel), decode (pixel to A, R, G, B) and
// encode (A, R, G, B to pixel).

template <bool BigEndian>
struct Xrgb1555 {
  static constexpr Layout kLayout = BigEndian ? Layout::xrgb1555be : Layout::xrgb1555le;
  static constexpr int kBytes = 2;
  static void decode(const uint8_t* p, uint16_t* out) {
    const uint32_t w = BigEndian ? loadU16be(p) : loadU16le(p);
    putArgb(out, kOpaque, widen((w >> 10) & 31, 31), widen((w >> 5) & 31, 31), widen(w & 31, 31));
  }
  static void encode(uint8_t* p, const uint16_t* in) {
    const auto w = static_cast<uint16_t>((reduce(in[1], 31) << 10) | (reduce(in[2], 31) << 5) | reduce(in[3], 31));
    if (BigEndian) storeU16be(p, w);
    else p[0] = uint8_t(w), p[1] = uint8_t(w >> 8);
  }
};

struct Rgb565le {
  static constexpr Layout kLayout = Layout::rgb565le;
  static constexpr int kBytes = 2;
  static void decode(const uint8_t* p, uint16_t* out) {
    const uint32_t w = loadU16le(p);
    putArgb(out, kOpaque, widen(w >> 11, 31), widen((w >> 5) & 63, 63), widen(w & 31, 31));
  }
  static void encode(uint8_t* p, const uint16_t* in) {
    const auto w = static_cast<uint16_t>((reduce(in[1], 31) << 11) | (reduce(in[2], 63) << 5) | reduce(in[3], 31));
    p[0] = uint8_t(w), p[1] = uint8_t(w >> 8);
  }
};

// 24 (x, R, G, B: the first byte is ignored and written as FF) and 32.
template <bool Alpha>
struct Rgb32 {
  static constexpr Layout kLayout = Alpha ? Layout::argb32 : Layout::xrgb32;
  static constexpr int kBytes = 4;
  static void decode(const uint8_t* p, uint16_t* out) {
    putArgb(out, Alpha ? uint16_t(p[0] * 257) : kOpaque, uint16_t(p[1] * 257), uint16_t(p[2] * 257), uint16_t(p[3] * 257));
  }
  static void encode(uint8_t* p, const uint16_t* in) {
    p[0] = Alpha ? reduce8(in[0]) : 0xFF;
    p[1] = reduce8(in[1]), p[2] = reduce8(in[2]), p[3] = reduce8(in[3]);
  }
};

struct Grey16 {
  static constexpr Layout kLayout = Layout::grey16;
  static constexpr int kBytes = 2;
  static void decode(const uint8_t* p, uint16_t* out) {
    const uint16_t g = loadU16be(p);
    putArgb(out, kOpaque, g, g, g);
  }
  static void encode(uint8_t* p, const uint16_t* in) { storeU16be(p, luma16(in)); }
};

struct GreyAlpha16 {
  static constexpr Layout kLayout = Layout::greyAlpha16;
  static constexpr int kBytes = 4;
  static void decode(const uint8_t* p, uint16_t* out) {
    const uint16_t g = loadU16be(p + 2);
    putArgb(out, loadU16be(p), g, g, g);
  }
  static void encode(uint8_t* p, const uint16_t* in) {
    storeU16be(p, in[0]);
    storeU16be(p + 2, luma16(in));
  }
};

struct Rgb48 {
  static constexpr Layout kLayout = Layout::rgb48;
  static constexpr int kBytes = 6;
  static void decode(const uint8_t* p, uint16_t* out) {
    putArgb(out, kOpaque, loadU16be(p), loadU16be(p + 2), loadU16be(p + 4));
  }
  static void encode(uint8_t* p, const uint16_t* in) {
    storeU16be(p, in[1]), storeU16be(p + 2, in[2]), storeU16be(p + 4, in[3]);
  }
};

struct Argb64 {
  static constexpr Layout kLayout = Layout::argb64;
  static constexpr int kBytes = 8;
  static void decode(const uint8_t* p, uint16_t* out) {
    putArgb(out, loadU16be(p), loadU16be(p + 2), loadU16be(p + 4), loadU16be(p + 6));
  }
  static void encode(uint8_t* p, const uint16_t* in) {
    storeU16be(p, in[0]), storeU16be(p + 2, in[1]), storeU16be(p + 4, in[2]), storeU16be(p + 6, in[3]);
  }
};

struct Cmyk32 {
  static constexpr Layout kLayout = Layout::cmyk32;
  static constexpr int kBytes = 4;
  static void decode(const uint8_t* p, uint16_t* out) {
    const uint32_t white = 255u - p[3];
    // 257 (255 - C)(255 - K) / 255 is (1 - C)(1 - K) in 16-bit units.
    auto component = [&](uint8_t ink) { return static_cast<uint16_t>((257u * (255u - ink) * white + 127) / 255); };
    putArgb(out, kOpaque, component(p[0]), component(p[1]), component(p[2]));
  }
  static void encode(uint8_t* p, const uint16_t* in) {
    const uint32_t max = std::max({in[1], in[2], in[3]});
    p[3] = static_cast<uint8_t>(reduce(65535 - max, 255));
    for (int k = 0; k < 3; ++k) {
      // (max - c) / max in 8 bits, rounded in one step.
      p[k] = max == 0 ? 0 : static_cast<uint8_t>(((max - in[1 + k]) * 510u + max) / (2 * max));
    }
  }
};

}  // namespace velumar::host::imaging
