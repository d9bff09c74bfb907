#include "formats/tiff/predictor.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define VELUMAR_TIFF_PREDICTOR_SIMD 1
#else
#define VELUMAR_TIFF_PREDICTOR_SIMD 0
#endif

namespace velumar::tiff {

namespace {

template <uint32_t Bits>
void undoSubByte(uint8_t* row, uint32_t samples, uint32_t components) {
  constexpr uint32_t mask = (1u << Bits) - 1;
  uint32_t acc[4] = {};
  uint32_t c = 0;
  for (uint32_t i = 0; i < samples; ++i) {
    const uint32_t bit = i * Bits;
    uint8_t& byte = row[bit / 8];
    const uint32_t shift = 8 - Bits - (bit % 8);
    const uint32_t v = (acc[c] + ((uint32_t(byte) >> shift) & mask)) & mask;
    acc[c] = v;
    byte = static_cast<uint8_t>((uint32_t(byte) & ~(mask << shift)) | (v << shift));
    c = c + 1 == components ? 0 : c + 1;
  }
}

}  // namespace

namespace {

#if VELUMAR_TIFF_PREDICTOR_SIMD
inline __m128i load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Running sums of 8-bit samples, 16 bytes at a time: the sums within a
// block take log2 shifted additions, the sum carried in from the blocks
// before is added once. Each returns the pixels done; the scalar loop
// finishes the row from the carried sums, returned in `acc`.

// One component: shifts of 1, 2, 4 and 8 bytes; the carry is the last
// byte spread over the register.
uint32_t undo8x1Sse2(const uint8_t* s, uint8_t* d, uint32_t width, uint8_t* acc) {
  __m128i carry = _mm_setzero_si128();
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i v = load128(s + x);
    v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, carry);
    store128(d + x, v);
    const __m128i high = _mm_unpackhi_epi8(v, v);
    carry = _mm_shuffle_epi32(_mm_unpackhi_epi16(high, high), 0xFF);
  }
  acc[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(carry));
  return x;
}

// Two components (grey and alpha): shifts of 2, 4 and 8 bytes.
uint32_t undo8x2Sse2(const uint8_t* s, uint8_t* d, uint32_t width, uint8_t* acc) {
  __m128i carry = _mm_setzero_si128();
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    __m128i v = load128(s + 2 * x);
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, carry);
    store128(d + 2 * x, v);
    carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
  }
  const auto last = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
  acc[0] = static_cast<uint8_t>(last), acc[1] = static_cast<uint8_t>(last >> 8);
  return x;
}

// Four components: shifts of 4 and 8 bytes.
uint32_t undo8x4Sse2(const uint8_t* s, uint8_t* d, uint32_t width, uint8_t* acc) {
  __m128i carry = _mm_setzero_si128();
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    __m128i v = load128(s + 4 * x);
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, carry);
    store128(d + 4 * x, v);
    carry = _mm_shuffle_epi32(v, 0xFF);
  }
  const auto last = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
  for (uint32_t k = 0; k < 4; ++k) acc[k] = static_cast<uint8_t>(last >> (8 * k));
  return x;
}

// Three components: four pixels spread to 32-bit lanes with a byte
// shuffle, summed as for four, and packed back. Loads and stores are 16
// bytes for 12, so blocks stop 16 bytes before the row's end; the 4 bytes
// a store writes past its pixels are written again by the next block.
__attribute__((target("ssse3"))) uint32_t undo8x3Ssse3(const uint8_t* s, uint8_t* d, uint32_t width, uint8_t* acc) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  __m128i carry = _mm_setzero_si128();
  uint32_t x = 0;
  for (; 3 * x + 16 <= 3 * width; x += 4) {
    __m128i v = _mm_shuffle_epi8(load128(s + 3 * x), spread);
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, carry);
    store128(d + 3 * x, _mm_shuffle_epi8(v, pack));
    carry = _mm_shuffle_epi32(v, 0xFF);
  }
  const auto last = static_cast<uint32_t>(_mm_cvtsi128_si32(carry));
  for (uint32_t k = 0; k < 3; ++k) acc[k] = static_cast<uint8_t>(last >> (8 * k));
  return x;
}

bool haveSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}
#endif

// 8-bit samples of C components: the accumulators live in registers. The
// source may be the row itself (each sample is read before it is written).
template <uint32_t C>
void undo8(const uint8_t* source, uint8_t* row, uint32_t width, bool vector) {
  uint8_t acc[C] = {};
  uint32_t x = 0;
#if VELUMAR_TIFF_PREDICTOR_SIMD
  // The vector kernels write 16-byte blocks: only into a row of its own.
  if (vector && source != row) {
    if constexpr (C == 1) x = undo8x1Sse2(source, row, width, acc);
    if constexpr (C == 2) x = undo8x2Sse2(source, row, width, acc);
    if constexpr (C == 3) x = haveSsse3() ? undo8x3Ssse3(source, row, width, acc) : 0;
    if constexpr (C == 4) x = undo8x4Sse2(source, row, width, acc);
  }
#else
  (void)vector;
#endif
  source += C * x;
  row += C * x;
  for (; x < width; ++x, source += C, row += C) {
    for (uint32_t k = 0; k < C; ++k) {
      acc[k] = static_cast<uint8_t>(acc[k] + source[k]);
      row[k] = acc[k];
    }
  }
}

template <ByteOrder Order>
void undo16(const uint8_t* source, uint8_t* row, uint32_t samples, uint32_t components) {
  uint16_t acc[4] = {};
  for (uint32_t i = 0, c = 0; i < samples; ++i) {
    const uint16_t d = Order == ByteOrder::big ? loadU16be(source + 2 * i) : loadU16le(source + 2 * i);
    acc[c] = static_cast<uint16_t>(acc[c] + d);
    if constexpr (Order == ByteOrder::big) {
      storeU16be(row + 2 * i, acc[c]);
    } else {
      row[2 * i] = static_cast<uint8_t>(acc[c]);
      row[2 * i + 1] = static_cast<uint8_t>(acc[c] >> 8);
    }
    c = c + 1 == components ? 0 : c + 1;
  }
}

}  // namespace

void undoHorizontalPredictor(const PredictorLayout& layout, ByteOrder order, const uint8_t* source, uint8_t* row,
                             uint32_t width) {
  const uint32_t c = layout.components;
  const uint32_t samples = width * c;
  switch (layout.bits) {
    case 8:
      switch (c) {
        case 1: undo8<1>(source, row, width, layout.vector); break;
        case 2: undo8<2>(source, row, width, layout.vector); break;
        case 3: undo8<3>(source, row, width, layout.vector); break;
        case 4: undo8<4>(source, row, width, layout.vector); break;
        default: break;
      }
      break;
    case 16:
      if (c == 0 || c > 4) break;
      if (order == ByteOrder::big) undo16<ByteOrder::big>(source, row, samples, c);
      else undo16<ByteOrder::little>(source, row, samples, c);
      break;
    case 4:
    case 2:
    case 1:
      if (source != row) std::memcpy(row, source, (std::size_t(samples) * layout.bits + 7) / 8);
      if (layout.bits == 4) undoSubByte<4>(row, samples, c);
      else if (layout.bits == 2) undoSubByte<2>(row, samples, c);
      else undoSubByte<1>(row, samples, c);
      break;
    default: break;
  }
}

void undoHorizontalPredictor(const PredictorLayout& layout, ByteOrder order, uint8_t* row, uint32_t width) {
  undoHorizontalPredictor(layout, order, row, row, width);
}

}  // namespace velumar::tiff
