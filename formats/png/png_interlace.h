// Adam7 interlacing (PNG section 8.2) and the single pass of a
// non-interlaced image.
#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace velumar::png {

struct InterlacePass {
  uint32_t startRow;
  uint32_t startColumn;
  uint32_t rowStep;
  uint32_t columnStep;

  // Pixels per row and rows of this pass in a width x height image; either is
  // 0 when the pass starts beyond the image, and such a pass is skipped.
  constexpr uint32_t width(uint32_t imageWidth) const {
    return imageWidth <= startColumn ? 0 : (imageWidth - startColumn - 1) / columnStep + 1;
  }
  constexpr uint32_t height(uint32_t imageHeight) const {
    return imageHeight <= startRow ? 0 : (imageHeight - startRow - 1) / rowStep + 1;
  }
};

inline constexpr std::array<InterlacePass, 7> kAdam7Passes = {{
    {0, 0, 8, 8},
    {0, 4, 8, 8},
    {4, 0, 8, 4},
    {0, 2, 4, 4},
    {2, 0, 4, 2},
    {0, 1, 2, 2},
    {1, 0, 2, 1},
}};

inline constexpr std::array<InterlacePass, 1> kSinglePass = {{{0, 0, 1, 1}}};

constexpr std::span<const InterlacePass> interlacePasses(bool interlaced) {
  return interlaced ? std::span<const InterlacePass>(kAdam7Passes) : std::span<const InterlacePass>(kSinglePass);
}

}  // namespace velumar::png
