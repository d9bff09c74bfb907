// The PNG compressor's settings values, shared by the compressor and the PNG
// exporter: interlacing and the filter setting, their valid values and their
// places in the filter pop-up menu.
#pragma once
#include <cstdint>
#include <optional>

#include "velumar/fourcc.h"
#include "velumar/types.h"

namespace velumar::png {

// Atoms of the settings containers: the compressor's, at their root, and
// the exporter's, under 'vide'.
inline constexpr OSType kInterlaceAtom = fourcc("ilac");
inline constexpr OSType kFilterAtom = fourcc("pngf");
inline constexpr OSType kProfileAtom = fourcc("iccp");

// A fixed filter type (PNG section 9.2), or one of the two choosing rules.
enum class FilterSetting : uint32_t {
  none = 0,
  sub = 1,
  up = 2,
  average = 3,
  paeth = 4,
  best = fourcc("bflt"),      // none for palette and sub-byte images, else adaptive
  adaptive = fourcc("aflt"),  // the cheapest filter per row
};

inline constexpr FilterSetting kDefaultFilterSetting = FilterSetting::best;

// The setting a stored value names, or nothing for a value the settings
// refuse (which then leave the current setting unchanged).
constexpr std::optional<FilterSetting> filterSettingFromValue(uint32_t value) {
  if (value <= 4 || value == uint32_t(FilterSetting::best) || value == uint32_t(FilterSetting::adaptive)) {
    return FilterSetting(value);
  }
  return std::nullopt;
}

// Interlace values: 0 none, 1 Adam7.
constexpr bool isValidInterlace(uint32_t value) { return value <= 1; }

// Filter pop-up (menu -19127 of the compressor, -19129 of the exporter):
// 1 "Best", 2 separator, 3-7 "None" to "Paeth", 8 "Adaptive".
constexpr int16_t filterMenuItem(FilterSetting filter) {
  switch (filter) {
    case FilterSetting::none:
    case FilterSetting::sub:
    case FilterSetting::up:
    case FilterSetting::average:
    case FilterSetting::paeth:
      return static_cast<int16_t>(static_cast<uint32_t>(filter) + 3);
    case FilterSetting::adaptive:
      return 8;
    case FilterSetting::best:
      return 1;
  }
  return 1;
}

constexpr FilterSetting filterFromMenuItem(int16_t item) {
  if (item >= 3 && item <= 7) return FilterSetting(static_cast<uint32_t>(item - 3));
  if (item == 8) return FilterSetting::adaptive;
  return FilterSetting::best;
}

// Index of the filter's name in the settings-text string lists, counted from
// the "Best" entry: Best, Adaptive, None, Sub, Up, Average, Paeth.
constexpr int filterNameIndex(FilterSetting filter) {
  switch (filter) {
    case FilterSetting::best:
      return 0;
    case FilterSetting::adaptive:
      return 1;
    case FilterSetting::none:
    case FilterSetting::sub:
    case FilterSetting::up:
    case FilterSetting::average:
    case FilterSetting::paeth:
      return 2 + static_cast<int>(filter);
  }
  return 0;
}

}  // namespace velumar::png
