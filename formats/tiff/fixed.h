// 16.16 fixed-point arithmetic for resolutions and YCbCr coefficients.
//
// These round to nearest, as the host's fixed-point ratio and product do, so
// that a value computed here equals the one the host would give.
#pragma once
#include <cstdint>
#include <limits>

#include "velumar/types.h"

namespace velumar::tiff {

constexpr Fixed saturateFixed(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<Fixed>(v);
}

// numerator / denominator in 16.16, rounded to nearest; a zero denominator
// gives the largest value.
constexpr Fixed fixedRatio(int64_t numerator, int64_t denominator) {
  if (denominator == 0) return numerator < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  if (denominator < 0) numerator = -numerator, denominator = -denominator;
  const int64_t scaled = numerator * 65536;
  const int64_t half = denominator / 2;
  const int64_t q = scaled >= 0 ? (scaled + half) / denominator : -((-scaled + half) / denominator);
  return saturateFixed(q);
}

constexpr Fixed fixedMultiply(Fixed a, Fixed b) {
  const int64_t p = int64_t(a) * int64_t(b);
  return saturateFixed(p >= 0 ? (p + 0x8000) >> 16 : -((-p + 0x8000) >> 16));
}

constexpr Fixed fixedDivide(Fixed a, Fixed b) { return fixedRatio(a, b); }

// 2.54 in 16.16: the centimetre resolution unit's factor.
inline constexpr Fixed kCentimetreFactor = 0x00028A3D;

}  // namespace velumar::tiff
