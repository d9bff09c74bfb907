/*
 * Tests the filter and interlace settings at their edges: values read from storage, pop-up menu
 * items and indices into the filter names.
 */
#include <gtest/gtest.h>

#include "formats/png/png_settings.h"

namespace velumar::png {
namespace {

TEST(FilterSettings, StoredValuesOutsideTheSevenAreRefused) {
  // The seven accepted values are the PNG filter types 0 to 4 and two four-character codes; the
  // codes are case-sensitive, so BFLT is refused.
  for (uint32_t value : {0u, 1u, 2u, 3u, 4u, fourcc("bflt"), fourcc("aflt")}) {
    EXPECT_EQ(filterSettingFromValue(value), FilterSetting(value)) << value;
  }
  for (uint32_t value : {5u, 9u, fourcc("BFLT"), 0xFFFFFFFFu}) EXPECT_FALSE(filterSettingFromValue(value)) << value;
  EXPECT_TRUE(isValidInterlace(0) && isValidInterlace(1));
  EXPECT_FALSE(isValidInterlace(2));
}

TEST(FilterSettings, PopUpMenuItemsBothWays) {
  const std::pair<FilterSetting, int16_t> items[] = {
      {FilterSetting::best, 1},    {FilterSetting::none, 3},  {FilterSetting::sub, 4},      {FilterSetting::up, 5},
      {FilterSetting::average, 6}, {FilterSetting::paeth, 7}, {FilterSetting::adaptive, 8},
  };
  for (const auto& [filter, item] : items) {
    EXPECT_EQ(filterMenuItem(filter), item);
    EXPECT_EQ(filterFromMenuItem(item), filter);
  }
  // The separator and anything unknown read back as Best.
  for (int16_t item : {0, 2, 9, -1}) EXPECT_EQ(filterFromMenuItem(item), FilterSetting::best) << item;
  // The names have their own order, without the menu's separator: adaptive is item 8 but name 1.
  EXPECT_EQ(filterNameIndex(FilterSetting::best), 0);
  EXPECT_EQ(filterNameIndex(FilterSetting::adaptive), 1);
  EXPECT_EQ(filterNameIndex(FilterSetting::paeth), 6);
}

}  // namespace
}  // namespace velumar::png
