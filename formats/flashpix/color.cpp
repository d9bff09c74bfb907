/*
 * Turns the pixels of a FlashPix band into display colours, in place. chooseConversion looks at
 * layout, contrast and twist and names one kind of work; ColorTables::apply carries it out, so
 * both need the same settings. Plain PhotoYCC goes through integer tables and the output curve,
 * contrast alone on grey or RGB is a table lookup, and the other kinds use one 3 x 4 float matrix.
 * Tables are built on first use and kept in the ColorTables object, so apply changes its object
 * and threads must not share one without locking.
 */
#include "formats/flashpix/color.h"

#include <algorithm>
#include <cmath>

namespace velumar::flashpix {

// The index runs past 255 because yccOutput can reach entry 359, while the matrix path indexes
// with a byte. The extern declaration in the header gives this const array external linkage, so
// that include has to stay.
const std::array<uint8_t, 360> kOutputCurve = {
    0,   1,   1,   2,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  22,
    23,  24,  25,  26,  28,  29,  30,  31,  33,  34,  35,  36,  38,  39,  40,  41,  43,  44,  45,  47,  48,  49,  51,  52,
    53,  55,  56,  57,  59,  60,  61,  63,  64,  65,  67,  68,  70,  71,  72,  74,  75,  76,  78,  79,  81,  82,  83,  85,
    86,  88,  89,  91,  92,  93,  95,  96,  98,  99,  101, 102, 103, 105, 106, 108, 109, 111, 112, 113, 115, 116, 118, 119,
    121, 122, 123, 125, 126, 128, 129, 130, 132, 133, 134, 136, 137, 138, 140, 141, 142, 144, 145, 146, 148, 149, 150, 152,
    153, 154, 155, 157, 158, 159, 160, 162, 163, 164, 165, 166, 168, 169, 170, 171, 172, 174, 175, 176, 177, 178, 179, 180,
    182, 183, 184, 185, 186, 187, 188, 189, 190, 191, 192, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 204, 205,
    206, 207, 208, 209, 210, 211, 212, 213, 213, 214, 215, 216, 217, 217, 218, 219, 220, 221, 221, 222, 223, 223, 224, 225,
    225, 226, 227, 227, 228, 229, 229, 230, 230, 231, 231, 232, 233, 233, 234, 234, 235, 235, 236, 236, 236, 237, 237, 238,
    238, 238, 239, 239, 240, 240, 240, 241, 241, 241, 242, 242, 242, 242, 243, 243, 243, 244, 244, 244, 244, 245, 245, 245,
    245, 245, 246, 246, 246, 246, 246, 247, 247, 247, 247, 247, 247, 248, 248, 248, 248, 248, 248, 249, 249, 249, 249, 249,
    249, 249, 249, 249, 250, 250, 250, 250, 250, 250, 250, 250, 250, 250, 251, 251, 251, 251, 251, 251, 251, 251, 251, 251,
    251, 251, 251, 251, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 252, 253, 253, 253,
    253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 253, 254, 254, 254, 254, 254, 254, 254, 254, 254,
    254, 254, 254, 254, 254, 254, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};

namespace {

// Stands for no twist. twistOn compares the floats exactly, so a matrix that is off by a rounding
// error still counts as a twist.
constexpr Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// c = a b, 4 x 4 row-major, in double so that the chain of factors loses
// nothing before the final float.
using M4 = std::array<double, 16>;
M4 multiply(const M4& a, const M4& b) {
  M4 c{};
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      for (std::size_t k = 0; k < 4; ++k) c[4 * i + j] += a[4 * i + k] * b[4 * k + j];
  return c;
}
M4 widen(const Matrix4& m) {
  M4 r{};
  for (std::size_t i = 0; i < 16; ++i) r[i] = m[i];
  return r;
}

// PhotoYCC (Y, C1, C2) to RGB, and back from RGB; the scale that brings
// the result to 8-bit codes.
constexpr M4 kYccToRgb = {1, 0, 1, 0, 1, -0.194, -0.509, 0, 1, 1, 0, 0, 0, 0, 0, 1};
constexpr M4 kRgbToYcc = {0.299, 0.587, 0.114, 0, -0.299, -0.587, 0.886, 0, 0.701, -0.587, -0.114, 0, 0, 0, 0, 1};
constexpr M4 kScale = {247.1, 0, 0, 0, 0, 247.1, 0, 0, 0, 0, 247.1, 0, 0, 0, 0, 1};
// The last column subtracts the neutral codes, so C1 = 156 and C2 = 137 become 0. This relies on
// the fourth input being 1.
constexpr M4 kNormalise = {1 / 181.9, 0, 0, 0, 0, 1 / 111.4, 0, -156 / 111.4, 0, 0, 1 / 135.64, -137 / 135.64, 0, 0, 0, 1};
constexpr M4 kUnit = {1 / 255.0, 0, 0, 0, 0, 1 / 255.0, 0, 0, 0, 0, 1 / 255.0, 0, 0, 0, 0, 1};

// Drops the fraction instead of rounding, so 247.9 gives 247. The limits are tested before the
// cast because converting a float outside the integer's range is undefined.
inline uint8_t clampByte(float v) {
  if (!(v > 0)) return 0;  // NaN too
  if (v >= 255) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// Rounds v, held in eighths of a step, to the nearest curve entry. 2875 gives 2879 >> 3 = 359, the
// last entry; 2876 would give 360, one past the end, so the next four values have their own line.
inline uint8_t yccOutput(int32_t v) {
  if (v < 0) return 0;
  if (v <= 2875) return kOutputCurve[static_cast<std::size_t>((v + 4) >> 3)];
  if (v <= 2879) return kOutputCurve[359];
  return 255;
}

}  // namespace

bool contrastOn(const ColorSettings& s) { return s.contrast && *s.contrast != 1.0f; }
bool twistOn(const ColorSettings& s) { return s.twist && *s.twist != kIdentity; }

// The comma expressions store the kind and then return 0. An unknown layout succeeds with none
// while contrast and twist are off; kOpacity with a contrast of 1.2 passes that first test and
// ends in kUnsupportedLayout with *out untouched.
Result chooseConversion(const ColorSettings& s, Conversion* out) {
  const bool contrast = contrastOn(s), twist = twistOn(s);
  const uint32_t l = s.layout;
  const bool rgb = l == layout::kRGB || l == layout::kRGBA;
  if (!contrast && !twist && !isPhotoYCC(l)) return *out = Conversion::none, 0;
  // A twist alone yields none for grey. kGreyOpacity takes the 32-bit kind even for an 8-bit
  // destination.
  if (l == layout::kGrey || l == layout::kGreyOpacity) {
    *out = !contrast ? Conversion::none
                     : (s.eightBitDestination && l == layout::kGrey ? Conversion::contrastGrey8 : Conversion::contrastGrey32);
    return 0;
  }
  if (!isPhotoYCC(l) && !rgb) return kUnsupportedLayout;
  if (contrast && twist) return *out = Conversion::twistContrast, 0;
  if (contrast)
    return *out = l == layout::kYCC ? Conversion::yccContrast : l == layout::kYCCA ? Conversion::yccaContrast : Conversion::contrastRGB, 0;
  if (twist) return *out = isPhotoYCC(l) ? Conversion::twistYCC : Conversion::twistRGB, 0;
  // PhotoYCC without adjustments is what remains here, as plain RGB left at the first test.
  return *out = l == layout::kYCC ? Conversion::yccTable : Conversion::ycca, 0;
}

// Applies a power curve around the pivot 0.43, near level 110, which hardly moves: with contrast
// 2, level 128 becomes 148 and level 64 becomes 37. A later call with another contrast overwrites
// the table behind the returned reference.
const std::array<uint8_t, 256>& ColorTables::contrastTable(float contrast) {
  // contrast_ starts at 1 while the table is still zeros, so the flag is needed as well.
  if (contrastBuilt_ && contrast == contrast_) return contrastTable_;
  for (int e = 0; e < 256; ++e) {
    double v = std::pow((e / 256.0) / 0.43, static_cast<double>(contrast)) * 0.43;
    // Level 0 with a negative contrast gives infinity; the cap brings such values to 0.999 * 256 =
    // 255.7, stored as 255.
    if (v >= 1.0) v = 0.999;
    contrastTable_[static_cast<std::size_t>(e)] = static_cast<uint8_t>(std::clamp(static_cast<int>(v * 256), 0, 255));
  }
  contrast_ = contrast;
  contrastBuilt_ = true;
  return contrastTable_;
}

void ColorTables::buildYCCTables() {
  if (yccBuilt_) return;
  // Products are in eighths of an output step: 89034 / 8192 = 10.87 is 8 times 1.358, the luma
  // gain of the matrix path (247.1 / 181.9). The largest, 2047 * 145373, is about 298 million and
  // fits in 32 bits.
  for (int32_t i = 0; i < 2048; ++i) {
    const auto at = static_cast<std::size_t>(i);
    ty_[at] = (i * 89034) >> 13;
    tr_[at] = (i * 119398) >> 13;
    tgb_[at] = (i * -28202) >> 13;
    tgr_[at] = (i * -60774) >> 13;
    tb_[at] = (i * 145373) >> 13;
  }
  yccBuilt_ = true;
}

// The 3 x 4 part of the pixel matrix (the fourth row is the constant).
std::array<float, 12> ColorTables::matrixFor(const ColorSettings& s) const {
  const M4 twist = twistOn(s) ? widen(*s.twist) : widen(kIdentity);
  M4 m;
  // The rightmost factor acts first: bytes are normalised, twisted as luma and differences, turned
  // to RGB and scaled. RGB input is first brought to that same form, so the twist acts on the same
  // kind of values for both.
  if (isPhotoYCC(s.layout)) m = multiply(multiply(multiply(kScale, kYccToRgb), twist), kNormalise);
  else m = multiply(multiply(multiply(multiply(kScale, kYccToRgb), twist), kRgbToYcc), kUnit);
  // Entries 3, 7 and 11 are the constant terms. For untwisted PhotoYCC the red row is 1.358, 0,
  // 1.822 and -249.6.
  std::array<float, 12> out{};
  for (int i = 0; i < 12; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(m[static_cast<std::size_t>(i)]);
  return out;
}

void ColorTables::apply(Conversion kind, const ColorSettings& s, uint8_t* band, int32_t rowBytes, int32_t width,
                        int32_t height) {
  if (kind == Conversion::none || width <= 0 || height <= 0) return;
  // Null when contrast is off, and the contrast-only kinds dereference it, so kind has to come
  // from chooseConversion with these settings.
  const std::array<uint8_t, 256>* contrast = contrastOn(s) ? &contrastTable(*s.contrast) : nullptr;
  auto rows = [&](auto&& pixel) {
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* p = band + static_cast<std::ptrdiff_t>(y) * rowBytes;
      for (int32_t x = 0; x < width; ++x) pixel(p + 4 * x);
    }
  };
  switch (kind) {
    case Conversion::none:
      return;
    case Conversion::contrastGrey8: {
      const auto& t = *contrast;
      for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = band + static_cast<std::ptrdiff_t>(y) * rowBytes;
        // The lookup runs on the inverted byte and its result is inverted back: with contrast 2,
        // byte 127 is level 128, becomes 148 and is stored as 107.
        for (int32_t x = 0; x < width; ++x) p[x] = static_cast<uint8_t>(255 - t[static_cast<std::size_t>(255 - p[x])]);
      }
      return;
    }
    case Conversion::contrastGrey32:
    case Conversion::contrastRGB: {
      const auto& t = *contrast;
      rows([&](uint8_t* p) {
        p[1] = t[p[1]];
        p[2] = t[p[2]];
        p[3] = t[p[3]];
      });
      return;
    }
    case Conversion::yccTable: {
      buildYCCTables();
      rows([&](uint8_t* p) {
        const int32_t y = ty_[p[1]];
        const uint8_t c1 = p[2], c2 = p[3];
        // The constants cancel the tables at the neutral codes. Y = 100, C1 = 156, C2 = 137 gives
        // 1085, 1084 and 1086, which land on the same curve entry, 136.
        const int32_t r = y + tr_[c2] - 1997;
        const int32_t g = y + tgb_[c1] + tgr_[c2] + 1553;
        const int32_t b = y + tb_[c1] - 2768;
        p[1] = yccOutput(r);
        p[2] = yccOutput(g);
        p[3] = yccOutput(b);
      });
      return;
    }
    default:
      break;
  }
  // The matrix path: twist, PhotoYCC with opacity, and the contrast kinds.
  // Grey and opacity-only layouts have no colour to transform.
  if (s.layout == layout::kGrey || s.layout == layout::kOpacity || s.layout == layout::kGreyOpacity) {
    // The switch handles this kind itself, so the call goes one level deep.
    if (contrast) apply(Conversion::contrastGrey32, s, band, rowBytes, width, height);
    return;
  }
  const bool rgb = !isPhotoYCC(s.layout);
  // Even without a twist the matrix would scale white from 255 to 247.1, so contrast-only RGB
  // skips it.
  const bool keep = rgb && !twistOn(s);  // RGB without twist: only the contrast
  const std::array<float, 12> m = matrixFor(s);
  rows([&](uint8_t* p) {
    const float a = p[1], b = p[2], c = p[3];
    uint8_t out[3];
    for (int j = 0; j < 3; ++j) {
      const auto k = static_cast<std::size_t>(4 * j);
      uint8_t v = keep ? p[1 + j] : clampByte(m[k] * a + m[k + 1] * b + m[k + 2] * c + m[k + 3]);
      if (!rgb) v = kOutputCurve[v];
      // Contrast comes after the curve, so it works on display levels.
      if (contrast) v = (*contrast)[v];
      out[j] = v;
    }
    p[1] = out[0];
    p[2] = out[1];
    p[3] = out[2];
  });
}

}  // namespace velumar::flashpix
