// The colour steps of drawing a FlashPix band: PhotoYCC to RGB, the colour
// twist and the contrast adjustment of the image's viewing parameters.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "formats/flashpix/status.h"
#include "velumar/fourcc.h"

namespace velumar::flashpix {

// Pixel layouts of a resolution's colour descriptor.
namespace layout {
inline constexpr uint32_t kGrey = 8;
inline constexpr uint32_t kOpacity = fourcc("8Alf");
inline constexpr uint32_t kGreyOpacity = fourcc("16GA");
inline constexpr uint32_t kRGB = 24;
inline constexpr uint32_t kYCC = fourcc("YCC ");
inline constexpr uint32_t kRGBA = fourcc("RGBA");
inline constexpr uint32_t kYCCA = fourcc("YCCA");
}  // namespace layout

constexpr bool isPhotoYCC(uint32_t l) { return l == layout::kYCC || l == layout::kYCCA; }

// 0 nothing; 1 twist and contrast; 2 PhotoYCC through integer tables;
// 3 PhotoYCC with opacity; 4, 5 PhotoYCC (with opacity) and contrast;
// 6 twist on RGB; 7 twist on PhotoYCC; 8 contrast on an 8-bit grey band;
// 9, 10 contrast on the colour bytes of 32-bit pixels.
enum class Conversion : uint8_t { none = 0, twistContrast = 1, yccTable = 2, ycca = 3, yccContrast = 4, yccaContrast = 5,
                                  twistRGB = 6, twistYCC = 7, contrastGrey8 = 8, contrastGrey32 = 9, contrastRGB = 10 };

using Matrix4 = std::array<float, 16>;  // row-major

struct ColorSettings {
  uint32_t layout = 0;
  std::optional<float> contrast;
  std::optional<Matrix4> twist;
  bool eightBitDestination = false;
};

bool contrastOn(const ColorSettings& s);
bool twistOn(const ColorSettings& s);
// kUnsupportedLayout for a layout the steps do not know.
Result chooseConversion(const ColorSettings& s, Conversion* out);

// The display curve of PhotoYCC output (360 entries).
extern const std::array<uint8_t, 360> kOutputCurve;

// The tables a view builds once, and the contrast table rebuilt whenever
// the contrast changes.
class ColorTables {
 public:
  // Applies the conversion to a band of `height` rows of `width` pixels
  // (4 bytes A, c1, c2, c3, or 1 byte for the 8-bit kinds), rowBytes apart.
  void apply(Conversion kind, const ColorSettings& s, uint8_t* band, int32_t rowBytes, int32_t width, int32_t height);

  // Exposed for tests.
  const std::array<uint8_t, 256>& contrastTable(float contrast);

 private:
  void buildYCCTables();
  std::array<float, 12> matrixFor(const ColorSettings& s) const;

  bool yccBuilt_ = false;
  std::array<int32_t, 2048> ty_{}, tr_{}, tgb_{}, tgr_{}, tb_{};
  float contrast_ = 1.0f;
  bool contrastBuilt_ = false;
  std::array<uint8_t, 256> contrastTable_{};
};

}  // namespace velumar::flashpix
