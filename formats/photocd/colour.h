// PhotoYCC to RGB and grey, through tables of 16.16 fixed-point products
// built once and shared by every decoder.
//
//   R = sat((L + c2) >> 16)
//   G = sat((L + g1 + g2) >> 16),  g1 = -0.194 x c1, g2 = -0.509 x c2
//   B = sat((L + c1) >> 16)
// with L = 1.3584 x Y, c1 = 2.2179 x (C1 - 156), c2 = 1.8215 x (C2 - 137).
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>

namespace velumar::photocd {

struct ConversionTables {
  std::array<int32_t, 256> luma;
  std::array<int32_t, 256> chroma1;
  std::array<int32_t, 256> chroma2;
  std::array<int32_t, 1024> greenFromChroma1;  // index (c1 >> 16) + 512
  std::array<int32_t, 1024> greenFromChroma2;
};

inline constexpr int32_t kLumaFactor = 89024;
inline constexpr int32_t kChroma1Factor = 145352;
inline constexpr int32_t kChroma2Factor = 119374;
inline constexpr int32_t kChroma1Neutral = 156;
inline constexpr int32_t kChroma2Neutral = 137;
inline constexpr int32_t kGreenFromChroma1 = 12714;  // 0.194 in 16.16
inline constexpr int32_t kGreenFromChroma2 = 33358;  // 0.509 in 16.16

void buildTables(ConversionTables& tables);

// The table values can reach -346 and 561 after the shift: saturation is a
// clamp, not a lookup that those values would overrun.
inline uint8_t saturate(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The 16.16 product of a and b, rounded to nearest.
inline int32_t fixedProduct(int32_t a, int32_t b) {
  const int64_t p = int64_t{a} * b;
  return static_cast<int32_t>(p >= 0 ? (p + 0x8000) >> 16 : -((-p + 0x8000) >> 16));
}

// How green is formed: from the green tables, or from the 16.16 products
// (the 16Base row loop uses these).
enum class Green : uint8_t { tables, products };

struct Rgb {
  uint8_t r, g, b;
};

template <Green G>
inline Rgb toRgb(const ConversionTables& t, uint8_t y, uint8_t c1, uint8_t c2) {
  const int32_t l = t.luma[y];
  const int32_t k1 = t.chroma1[c1];
  const int32_t k2 = t.chroma2[c2];
  int32_t g1, g2;
  if constexpr (G == Green::tables) {
    g1 = t.greenFromChroma1[static_cast<std::size_t>((k1 >> 16) + 512)];
    g2 = t.greenFromChroma2[static_cast<std::size_t>((k2 >> 16) + 512)];
  } else {
    g1 = fixedProduct(k1, -kGreenFromChroma1);
    g2 = fixedProduct(k2, -kGreenFromChroma2);
  }
  return {saturate((l + k2) >> 16), saturate((l + g1 + g2) >> 16), saturate((l + k1) >> 16)};
}

// The grey index of a luma sample: the host's grey has 0 for white.
inline uint8_t toGreyIndex(const ConversionTables& t, uint8_t y) { return static_cast<uint8_t>(255 - saturate(t.luma[y] >> 16)); }

}  // namespace velumar::photocd
