#include "formats/common/rows.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define VELUMAR_ROWS_SIMD 1
#else
#define VELUMAR_ROWS_SIMD 0
#endif

namespace velumar {
namespace {

uint64_t bitsToBytes(uint64_t bits) { return (bits + 7) / 8; }

inline uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Reads 1, 2, 4 or 8-bit samples, most significant bits first.
class SampleReader {
 public:
  SampleReader(const uint8_t* p, uint32_t bits) : p_(p), bits_(bits), mask_((1u << bits) - 1) {}
  uint32_t next() {
    if (bits_ == 8) return *p_++;
    shift_ = shift_ == 0 ? 8 - bits_ : shift_ - bits_;
    const uint32_t v = (*p_ >> shift_) & mask_;
    if (shift_ == 0) ++p_;
    return v;
  }

 private:
  const uint8_t* p_;
  uint32_t bits_;
  uint32_t mask_;
  uint32_t shift_ = 0;
};

// Factors that spread a sample of 1, 2, 4 or 8 bits over a whole byte in
// each of R, G and B, or in A.
constexpr uint32_t greyFactor(uint32_t bits) {
  return bits == 1 ? 0xFFFFFFu : bits == 2 ? 0x555555u : bits == 4 ? 0x111111u : 0x010101u;
}
constexpr uint32_t alphaFactor(uint32_t bits) {
  return bits == 1 ? 0xFF000000u : bits == 2 ? 0x55000000u : bits == 4 ? 0x11000000u : 0x01000000u;
}

inline uint16_t load16(const uint8_t* p, ByteOrder order) {
  return order == ByteOrder::big ? loadU16be(p) : loadU16le(p);
}
// The more significant byte of a 16-bit sample stored in `order`.
inline uint8_t high8(const uint8_t* p, ByteOrder order) { return order == ByteOrder::big ? p[0] : p[1]; }


// ---- Vector kernels -----------------------------------------------------
//
// The byte interleavings below (3 bytes to 4, high bytes of 16-bit samples)
// are beyond the compiler's vectoriser, so they are written out. SSE2 is
// part of every x86-64 processor; SSSE3's byte shuffle is not, so kernels
// that need it are compiled for it alone and chosen at run time. Each
// kernel converts whole groups of pixels and returns how many it did; the
// plain loop after it finishes the row.
#if VELUMAR_ROWS_SIMD

bool haveSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The more significant bytes of the sixteen 16-bit samples at p.
template <ByteOrder Order>
inline __m128i highBytes(const uint8_t* p) {
  __m128i a = load128(p), b = load128(p + 16);
  if constexpr (Order == ByteOrder::little) {
    a = _mm_srli_epi16(a, 8);
    b = _mm_srli_epi16(b, 8);
  } else {
    const __m128i low = _mm_set1_epi16(0xFF);
    a = _mm_and_si128(a, low);
    b = _mm_and_si128(b, low);
  }
  return _mm_packus_epi16(a, b);
}

// 16-bit samples in `Order` to big-endian.
template <ByteOrder Order>
inline __m128i toBigEndian16(__m128i v) {
  if constexpr (Order == ByteOrder::little) return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  return v;
}

// Four RGBA pixels (bytes R, G, B, A) to A, R, G, B: each little-endian
// 32-bit lane rotated by one byte.
inline __m128i rgbaToArgb(__m128i v) { return _mm_or_si128(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 24)); }

// Sixteen RGB pixels held in three registers (48 bytes) to ARGB, A = 0xFF.
__attribute__((target("ssse3"))) inline void storeRgbAsArgb(uint8_t* out, __m128i a, __m128i b, __m128i c) {
  const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  const __m128i alpha = _mm_set1_epi32(0xFF);
  store128(out, _mm_or_si128(_mm_shuffle_epi8(a, spread), alpha));
  store128(out + 16, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread), alpha));
  store128(out + 32, _mm_or_si128(_mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread), alpha));
  store128(out + 48, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(c, 4), spread), alpha));
}

__attribute__((target("ssse3"))) uint32_t rgb8ToArgbSsse3(const uint8_t* s, uint8_t* out, uint32_t w) {
  uint32_t x = 0;
  for (; x + 16 <= w; x += 16, s += 48, out += 64) storeRgbAsArgb(out, load128(s), load128(s + 16), load128(s + 32));
  return x;
}

template <ByteOrder Order>
__attribute__((target("ssse3"))) uint32_t rgb16ToArgbSsse3(const uint8_t* s, uint8_t* out, uint32_t w) {
  uint32_t x = 0;
  for (; x + 16 <= w; x += 16, s += 96, out += 64)
    storeRgbAsArgb(out, highBytes<Order>(s), highBytes<Order>(s + 32), highBytes<Order>(s + 64));
  return x;
}

uint32_t rgba8ToArgbSse2(const uint8_t* s, uint8_t* out, uint32_t w) {
  uint32_t x = 0;
  for (; x + 4 <= w; x += 4, s += 16, out += 16) store128(out, rgbaToArgb(load128(s)));
  return x;
}

template <ByteOrder Order>
uint32_t rgba16ToArgbSse2(const uint8_t* s, uint8_t* out, uint32_t w) {
  uint32_t x = 0;
  for (; x + 8 <= w; x += 8, s += 64, out += 32) {
    store128(out, rgbaToArgb(highBytes<Order>(s)));
    store128(out + 16, rgbaToArgb(highBytes<Order>(s + 32)));
  }
  return x;
}

template <ByteOrder Order>
uint32_t grey16To8Sse2(const uint8_t* s, uint8_t* out, uint32_t w, uint8_t flip) {
  const __m128i x8 = _mm_set1_epi8(static_cast<char>(flip));
  uint32_t x = 0;
  for (; x + 16 <= w; x += 16) store128(out + x, _mm_xor_si128(highBytes<Order>(s + 2 * x), x8));
  return x;
}

// 16-bit samples to big-endian, XORed with `flip`: `count` samples.
template <ByteOrder Order>
uint32_t samples16ToBigSse2(const uint8_t* s, uint8_t* out, uint32_t count, uint16_t flip) {
  const __m128i x16 = _mm_set1_epi16(static_cast<short>(flip));
  uint32_t i = 0;
  for (; i + 8 <= count; i += 8) store128(out + 2 * i, _mm_xor_si128(toBigEndian16<Order>(load128(s + 2 * i)), x16));
  return i;
}

// RGBA 16-bit pixels to big-endian A, R, G, B: each 64-bit lane rotated by
// one sample.
template <ByteOrder Order>
uint32_t rgba16To64Sse2(const uint8_t* s, uint8_t* out, uint32_t w) {
  uint32_t x = 0;
  for (; x + 2 <= w; x += 2, s += 16, out += 16) {
    const __m128i v = toBigEndian16<Order>(load128(s));
    store128(out, _mm_or_si128(_mm_slli_epi64(v, 16), _mm_srli_epi64(v, 48)));
  }
  return x;
}

#endif  // VELUMAR_ROWS_SIMD

}  // namespace

bool isYCbCr(const RowFormat& f) { return f.photometric == kPhotometricYCbCr && f.kind == SourceKind::rgb8; }

DestFormat destinationFormat(const RowFormat& f) {
  switch (f.kind) {
    case SourceKind::bits1:
    case SourceKind::bits2:
    case SourceKind::bits4:
    case SourceKind::bits8: return DestFormat::packed;
    case SourceKind::grey12:
    case SourceKind::grey16: return f.deep ? DestFormat::b16g : DestFormat::grey8;
    case SourceKind::greyAlpha16: return f.deep ? DestFormat::b32a : DestFormat::argb32;
    case SourceKind::rgb16: return f.deep ? DestFormat::b48r : DestFormat::argb32;
    case SourceKind::rgba16: return f.deep ? DestFormat::b64a : DestFormat::argb32;
    case SourceKind::quad8: return f.photometric == kPhotometricSeparated ? DestFormat::cmyk32 : DestFormat::argb32;
    case SourceKind::rgb4:
    case SourceKind::rgba4:
    case SourceKind::rgb8:
    case SourceKind::greyAlpha: return DestFormat::argb32;
  }
  return DestFormat::argb32;
}

uint32_t destinationBitsPerPixel(const RowFormat& f) {
  switch (destinationFormat(f)) {
    case DestFormat::packed: return f.bitsPerSample;
    case DestFormat::grey8: return 8;
    case DestFormat::b16g: return 16;
    case DestFormat::argb32:
    case DestFormat::cmyk32:
    case DestFormat::b32a: return 32;
    case DestFormat::b48r: return 48;
    case DestFormat::b64a: return 64;
  }
  return 32;
}

uint64_t destinationRowBytes(const RowFormat& f, uint32_t width) {
  return bitsToBytes(uint64_t(width) * destinationBitsPerPixel(f));
}

uint64_t sourceRowBytes(const RowFormat& f, uint32_t width) {
  const uint64_t w = width;
  switch (f.kind) {
    case SourceKind::bits1:
    case SourceKind::bits2:
    case SourceKind::bits4:
    case SourceKind::bits8: return bitsToBytes(w * f.bitsPerSample);
    case SourceKind::rgb4: return f.planar ? bitsToBytes(w * 4) : bitsToBytes(w * 12);
    case SourceKind::rgba4: return f.planar ? bitsToBytes(w * 4) : 2 * w;
    case SourceKind::rgb8:
      if (f.planar) return w;
      if (isYCbCr(f)) return uint64_t(f.ycbcr.h * f.ycbcr.v + 2) * ((w + f.ycbcr.h - 1) / f.ycbcr.h);
      return 3 * w;
    case SourceKind::quad8:
      if (f.planar) return w;
      return f.photometric == kPhotometricPaletteAlpha ? 2 * w : 4 * w;
    // Rows are padded to whole bytes, so an odd width ends with half a byte.
    case SourceKind::grey12: return bitsToBytes(w * 12);
    case SourceKind::grey16: return 2 * w;
    case SourceKind::greyAlpha16: return 4 * w;
    case SourceKind::rgb16: return 6 * w;
    case SourceKind::rgba16: return 8 * w;
    case SourceKind::greyAlpha: return bitsToBytes(w * f.bitsPerSample * (f.planar ? 1 : 2));
  }
  return 0;
}

uint32_t rowsPerSourceRow(const RowFormat& f) { return isYCbCr(f) ? f.ycbcr.v : 1; }

struct Conversions {
  using C = RowConverter;

  static void copyPacked(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    std::memcpy(d[0], s, static_cast<std::size_t>(bitsToBytes(uint64_t(w) * c.format_.bitsPerSample)));
  }
  static void invertPacked(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const std::size_t n = static_cast<std::size_t>(bitsToBytes(uint64_t(w) * c.format_.bitsPerSample));
    uint8_t* out = d[0];
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~s[i]);
  }

  // 12-bit grey: sample 2k is byte 3k and the high nibble of 3k+1, sample
  // 2k+1 the low nibble of 3k+1 and byte 3k+2.
  static uint32_t grey12At(const uint8_t* s, uint32_t x) {
    const uint8_t* p = s + (x / 2) * 3;
    return (x & 1) == 0 ? (uint32_t(p[0]) << 4) | (p[1] >> 4) : (uint32_t(p[1] & 0x0F) << 8) | p[2];
  }
  static void grey12To8(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>((grey12At(s, x) >> 4) ^ c.xor8_);
  }
  static void grey12To16(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t v = grey12At(s, x);
      storeU16be(out + 2 * x, static_cast<uint16_t>((v * 16 + (v & 0xF)) ^ c.xor16_));
    }
  }

  template <ByteOrder O>
  static void grey16To8(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    uint32_t x = 0;
#if VELUMAR_ROWS_SIMD
    if (c.vector_) x = grey16To8Sse2<O>(s, out, w, c.xor8_);
#endif
    for (; x < w; ++x) out[x] = static_cast<uint8_t>(high8(s + 2 * x, O) ^ c.xor8_);
  }
  // 16-bit samples to big-endian (XORed with the converter's 16-bit value).
  template <ByteOrder O>
  static void samples16ToBig(const C& c, const uint8_t* s, uint8_t* out, uint32_t count) {
    uint32_t i = 0;
#if VELUMAR_ROWS_SIMD
    if (c.vector_) i = samples16ToBigSse2<O>(s, out, count, c.xor16_);
#endif
    for (; i < count; ++i) storeU16be(out + 2 * i, static_cast<uint16_t>(load16(s + 2 * i, O) ^ c.xor16_));
  }
  template <ByteOrder O>
  static void grey16To16(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    samples16ToBig<O>(c, s, d[0], w);
  }

  static void greyAlpha16ToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    const ByteOrder o = c.format_.order;
    for (uint32_t x = 0; x < w; ++x, s += 4, out += 4) {
      const uint8_t g = static_cast<uint8_t>(high8(s, o) ^ c.xor8_);
      out[0] = high8(s + 2, o);
      out[1] = out[2] = out[3] = g;
    }
  }
  static void greyAlpha16To32a(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    const ByteOrder o = c.format_.order;
    for (uint32_t x = 0; x < w; ++x, s += 4, out += 4) {
      storeU16be(out, load16(s + 2, o));
      storeU16be(out + 2, static_cast<uint16_t>(load16(s, o) ^ c.xor16_));
    }
  }

  // Grey + alpha of 1, 2, 4 or 8 bits, both samples in one row.
  static void greyAlphaToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const uint32_t bits = c.format_.bitsPerSample;
    const uint32_t gf = greyFactor(bits), af = alphaFactor(bits);
    const uint32_t gx = c.format_.photometric == kPhotometricWhiteIsZero ? 0xFFFFFFu : 0;
    SampleReader r(s, bits);
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x, out += 4) {
      const uint32_t grey = (r.next() * gf) ^ gx;
      const uint32_t alpha = r.next() * af;
      storeU32be(out, (grey & 0x00FFFFFFu) | alpha);
    }
  }
  // Planar grey + alpha: the grey plane writes whole pixels (alpha 0), the
  // alpha plane then sets the alpha byte.
  static void greyAlphaPlaneToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const uint32_t bits = c.format_.bitsPerSample;
    SampleReader r(s, bits);
    uint8_t* out = d[0];
    if (c.format_.plane == 0) {
      const uint32_t gf = greyFactor(bits);
      const uint32_t gx = c.format_.photometric == kPhotometricWhiteIsZero ? 0xFFFFFFu : 0;
      for (uint32_t x = 0; x < w; ++x, out += 4) storeU32be(out, ((r.next() * gf) ^ gx) & 0x00FFFFFFu);
    } else {
      const uint32_t af = alphaFactor(bits);
      for (uint32_t x = 0; x < w; ++x, out += 4) out[0] = static_cast<uint8_t>((r.next() * af) >> 24);
    }
  }

  static void rgb8ToArgb(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x) {
      out[4 * x] = 0xFF;
      out[4 * x + 1] = s[3 * x];
      out[4 * x + 2] = s[3 * x + 1];
      out[4 * x + 3] = s[3 * x + 2];
    }
  }
  // Whole 32-bit words from pixel x on, where a fourth byte may be read
  // (every pixel but the last): one load and one store per pixel.
  static void rgb8ToArgbWordsFrom(uint32_t x, const uint8_t* s, uint8_t* out, uint32_t w) {
    for (; x + 1 < w; ++x) {
      // R, G, B move up one byte of a little-endian word, with A = 0xFF
      // below them (down one byte of a big-endian word).
      uint32_t v;
      std::memcpy(&v, s + 3 * x, 4);
      if constexpr (std::endian::native == std::endian::little) v = (v << 8) | 0xFFu;
      else v = (v >> 8) | 0xFF000000u;
      std::memcpy(out + 4 * x, &v, 4);
    }
    if (x < w) {
      out[4 * x] = 0xFF;
      out[4 * x + 1] = s[3 * x];
      out[4 * x + 2] = s[3 * x + 1];
      out[4 * x + 3] = s[3 * x + 2];
    }
  }
  static void rgb8ToArgbWords(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    rgb8ToArgbWordsFrom(0, s, d[0], w);
  }
#if VELUMAR_ROWS_SIMD
  static void rgb8ToArgbShuffled(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    rgb8ToArgbWordsFrom(rgb8ToArgbSsse3(s, d[0], w), s, d[0], w);
  }
#endif
  static void rgba8ToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    uint32_t x = 0;
#if VELUMAR_ROWS_SIMD
    if (c.vector_) x = rgba8ToArgbSse2(s, out, w);
#endif
    for (; x < w; ++x) {
      out[4 * x] = s[4 * x + 3];
      out[4 * x + 1] = s[4 * x];
      out[4 * x + 2] = s[4 * x + 1];
      out[4 * x + 3] = s[4 * x + 2];
    }
  }
  static void copyQuad(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    std::memcpy(d[0], s, std::size_t(w) * 4);
  }
  static void paletteAlphaToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const uint32_t* const lookup = c.format_.paletteLookup->data();
    uint8_t* const out = d[0];
    for (uint32_t x = 0; x < w; ++x) storeU32be(out + 4 * x, lookup[s[2 * x]] | (uint32_t(s[2 * x + 1]) << 24));
  }

  static void rgb4ToArgb(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    SampleReader r(s, 4);
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x, out += 4) {
      out[0] = 0xFF;
      out[1] = static_cast<uint8_t>(r.next() * 17);
      out[2] = static_cast<uint8_t>(r.next() * 17);
      out[3] = static_cast<uint8_t>(r.next() * 17);
    }
  }
  static void rgba4ToArgb(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x, s += 2, out += 4) {
      out[0] = static_cast<uint8_t>((s[1] & 0x0F) * 17);
      out[1] = static_cast<uint8_t>((s[0] >> 4) * 17);
      out[2] = static_cast<uint8_t>((s[0] & 0x0F) * 17);
      out[3] = static_cast<uint8_t>((s[1] >> 4) * 17);
    }
  }

  template <ByteOrder O>
  static void rgb16ToArgbFrom(uint32_t x, const uint8_t* s, uint8_t* out, uint32_t w) {
    for (; x < w; ++x) {
      out[4 * x] = 0xFF;
      out[4 * x + 1] = high8(s + 6 * x, O);
      out[4 * x + 2] = high8(s + 6 * x + 2, O);
      out[4 * x + 3] = high8(s + 6 * x + 4, O);
    }
  }
  template <ByteOrder O>
  static void rgb16ToArgb(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) { rgb16ToArgbFrom<O>(0, s, d[0], w); }
#if VELUMAR_ROWS_SIMD
  template <ByteOrder O>
  static void rgb16ToArgbShuffled(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    rgb16ToArgbFrom<O>(rgb16ToArgbSsse3<O>(s, d[0], w), s, d[0], w);
  }
#endif
  template <ByteOrder O>
  static void rgb16To48(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    if constexpr (O == ByteOrder::big) std::memcpy(d[0], s, std::size_t(w) * 6);
    else samples16ToBig<O>(c, s, d[0], w * 3);
  }
  template <ByteOrder O>
  static void rgba16ToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    uint32_t x = 0;
#if VELUMAR_ROWS_SIMD
    if (c.vector_) x = rgba16ToArgbSse2<O>(s, out, w);
#endif
    for (; x < w; ++x) {
      out[4 * x] = high8(s + 8 * x + 6, O);
      out[4 * x + 1] = high8(s + 8 * x, O);
      out[4 * x + 2] = high8(s + 8 * x + 2, O);
      out[4 * x + 3] = high8(s + 8 * x + 4, O);
    }
  }
  template <ByteOrder O>
  static void rgba16To64(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    uint32_t x = 0;
#if VELUMAR_ROWS_SIMD
    if (c.vector_) x = rgba16To64Sse2<O>(s, out, w);
#endif
    for (; x < w; ++x) {
      storeU16be(out + 8 * x, load16(s + 8 * x + 6, O));
      storeU16be(out + 8 * x + 2, load16(s + 8 * x, O));
      storeU16be(out + 8 * x + 4, load16(s + 8 * x + 2, O));
      storeU16be(out + 8 * x + 6, load16(s + 8 * x + 4, O));
    }
  }

  // Planar rows hold one sample per pixel; it goes into one byte lane of
  // the 32-bit destination pixels.
  static void plane8ToLane(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0] + c.lane_;
    for (uint32_t x = 0; x < w; ++x, out += 4) *out = s[x];
    if (c.clearAlphaLane_) {
      uint8_t* a = d[0];
      for (uint32_t x = 0; x < w; ++x, a += 4) *a = 0;
    }
  }
  static void plane4ToLane(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    SampleReader r(s, 4);
    uint8_t* out = d[0] + c.lane_;
    for (uint32_t x = 0; x < w; ++x, out += 4) *out = static_cast<uint8_t>(r.next() * 17);
    if (c.clearAlphaLane_) {
      uint8_t* a = d[0];
      for (uint32_t x = 0; x < w; ++x, a += 4) *a = 0;
    }
  }

  // One row of YCbCr blocks: each block is h x v luma bytes (v rows of h),
  // then Cb and Cr, and fills h pixels of v destination rows.
  static void ycbcrToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const YCbCrParams& p = c.format_.ycbcr;
    const uint32_t blocks = (w + p.h - 1) / p.h;
    const uint32_t lumaCount = uint32_t(p.h) * p.v;
    for (uint32_t b = 0; b < blocks; ++b, s += lumaCount + 2) {
      const int32_t cb = int32_t(s[lumaCount]) - 128;
      const int32_t cr = int32_t(s[lumaCount + 1]) - 128;
      const int32_t crTerm = static_cast<int32_t>((int64_t(cr) * p.crFactor) >> 16);
      const int32_t cbTerm = static_cast<int32_t>((int64_t(cb) * p.cbFactor) >> 16);
      const int32_t gTerm =
          static_cast<int32_t>((int64_t(cbTerm) * p.kbOverKg + int64_t(crTerm) * p.krOverKg) >> 16);
      for (uint32_t row = 0; row < p.v; ++row) {
        uint8_t* out = d[row] + std::size_t(b) * p.h * 4;
        for (uint32_t col = 0; col < p.h; ++col, out += 4) {
          const int32_t y = s[row * p.h + col];
          out[0] = 0xFF;
          out[1] = clampByte(y + crTerm);
          out[2] = clampByte(y - gTerm);
          out[3] = clampByte(y + cbTerm);
        }
      }
    }
  }
};

RowConverter::RowConverter(const RowFormat& f, Kernels kernels) : format_(f) {
  using K = SourceKind;
  using X = Conversions;
  constexpr ByteOrder big = ByteOrder::big, little = ByteOrder::little;
  const bool isLittle = f.order == little;
#if VELUMAR_ROWS_SIMD
  vector_ = kernels == Kernels::fastest;
  const bool shuffle = vector_ && haveSsse3();
#else
  (void)kernels;
  const bool shuffle = false;
#endif
  // Grey polarity: the grey ramps are 0 = white, the 16-bit formats
  // 0 = black, so which photometric is inverted depends on the destination.
  const bool blackIsZero = f.photometric == kPhotometricBlackIsZero;
  switch (f.kind) {
    case K::bits1:
    case K::bits2:
    case K::bits4:
    case K::bits8: fn_ = blackIsZero ? X::invertPacked : X::copyPacked; break;
    case K::grey12:
      xor8_ = blackIsZero ? 0xFF : 0;
      xor16_ = f.photometric == kPhotometricWhiteIsZero ? 0xFFFF : 0;
      fn_ = f.deep ? X::grey12To16 : X::grey12To8;
      break;
    case K::grey16:
      xor8_ = blackIsZero ? 0xFF : 0;
      xor16_ = f.photometric == kPhotometricWhiteIsZero ? 0xFFFF : 0;
      if (f.deep) fn_ = isLittle ? X::grey16To16<little> : X::grey16To16<big>;
      else fn_ = isLittle ? X::grey16To8<little> : X::grey16To8<big>;
      break;
    case K::greyAlpha16:
      xor8_ = f.photometric == kPhotometricWhiteIsZero ? 0xFF : 0;
      xor16_ = f.photometric == kPhotometricWhiteIsZero ? 0xFFFF : 0;
      fn_ = f.deep ? X::greyAlpha16To32a : X::greyAlpha16ToArgb;
      break;
    case K::greyAlpha: fn_ = f.planar ? X::greyAlphaPlaneToArgb : X::greyAlphaToArgb; break;
    case K::rgb8:
      fn_ = f.planar ? X::plane8ToLane : isYCbCr(f) ? X::ycbcrToArgb : X::rgb8ToArgb;
      if (fn_ == X::rgb8ToArgb && kernels == Kernels::fastest) fn_ = X::rgb8ToArgbWords;
#if VELUMAR_ROWS_SIMD
      if (fn_ == X::rgb8ToArgbWords && shuffle) fn_ = X::rgb8ToArgbShuffled;
#endif
      break;
    case K::quad8:
      if (f.planar) fn_ = X::plane8ToLane;
      else if (f.photometric == kPhotometricPaletteAlpha) fn_ = X::paletteAlphaToArgb;
      else if (f.photometric == kPhotometricSeparated) fn_ = X::copyQuad;
      else fn_ = X::rgba8ToArgb;
      break;
    case K::rgb4: fn_ = f.planar ? X::plane4ToLane : X::rgb4ToArgb; break;
    case K::rgba4: fn_ = f.planar ? X::plane4ToLane : X::rgba4ToArgb; break;
    case K::rgb16:
      if (f.deep) fn_ = isLittle ? X::rgb16To48<little> : X::rgb16To48<big>;
      else fn_ = isLittle ? X::rgb16ToArgb<little> : X::rgb16ToArgb<big>;
#if VELUMAR_ROWS_SIMD
      if (!f.deep && shuffle) fn_ = isLittle ? X::rgb16ToArgbShuffled<little> : X::rgb16ToArgbShuffled<big>;
#endif
      break;
    case K::rgba16:
      if (f.deep) fn_ = isLittle ? X::rgba16To64<little> : X::rgba16To64<big>;
      else fn_ = isLittle ? X::rgba16ToArgb<little> : X::rgba16ToArgb<big>;
      break;
  }
  if (f.planar && f.kind != K::greyAlpha) {
    if (f.photometric == kPhotometricSeparated) {
      lane_ = f.plane;
    } else {
      // R, G, B into bytes 1 to 3; a fourth sample is alpha, byte 0. Without
      // one, the first plane clears the alpha byte.
      lane_ = f.plane < 3 ? static_cast<uint8_t>(f.plane + 1) : 0;
      clearAlphaLane_ = f.plane == 0 && f.samplesPerPixel == 3;
    }
  }
}

namespace {

// Straight colour from premultiplied: c * max / a rounded, at most max; a
// pixel with no alpha has no colour.
template <uint32_t Max>
inline uint32_t unpremultiply(uint32_t c, uint32_t a) {
  if (a == 0) return 0;
  return std::min<uint32_t>(Max, (c * Max + a / 2) / a);
}

// 8-bit ARGB destination pixels, from sources of 8 bits or fewer.
void unpremultiplyArgb(uint8_t* row, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, row += 4) {
    const uint32_t a = row[0];
    if (a == 255) continue;
    for (int i = 1; i < 4; ++i) row[i] = static_cast<uint8_t>(unpremultiply<255>(row[i], a));
  }
}

// 16-bit source samples, alpha last, before any precision is dropped.
void unpremultiply16(uint8_t* row, uint32_t width, uint32_t samples, ByteOrder order) {
  auto load = [order](const uint8_t* p) { return order == ByteOrder::big ? loadU16be(p) : loadU16le(p); };
  auto store = [order](uint8_t* p, uint32_t v) {
    if (order == ByteOrder::big) storeU16be(p, static_cast<uint16_t>(v));
    else storeU16le(p, static_cast<uint16_t>(v));
  };
  for (uint32_t x = 0; x < width; ++x, row += 2 * samples) {
    const uint32_t a = load(row + 2 * (samples - 1));
    if (a == 0xFFFF) continue;
    for (uint32_t i = 0; i + 1 < samples; ++i) store(row + 2 * i, unpremultiply<0xFFFF>(load(row + 2 * i), a));
  }
}

}  // namespace

void RowConverter::convert(const uint8_t* src, uint8_t* const* dst, uint32_t width) const {
  if (!format_.associatedAlpha || (format_.samplesPerPixel != 2 && format_.samplesPerPixel != 4)) {
    fn_(*this, src, dst, width);
    return;
  }
  if (format_.bitsPerSample == 16) {
    const std::size_t bytes = std::size_t(width) * format_.samplesPerPixel * 2;
    scratch_.assign(src, src + bytes);
    unpremultiply16(scratch_.data(), width, format_.samplesPerPixel, format_.order);
    fn_(*this, scratch_.data(), dst, width);
    return;
  }
  fn_(*this, src, dst, width);
  // Planes fill one lane each: divide once the alpha plane, the last, is in.
  if (destinationFormat(format_) == DestFormat::argb32 && (!format_.planar || format_.plane + 1 == format_.samplesPerPixel))
    for (uint32_t r = 0; r < rowsPerSourceRow(format_); ++r) unpremultiplyArgb(dst[r], width);
}

}  // namespace velumar
