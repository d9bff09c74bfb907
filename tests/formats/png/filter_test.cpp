#include <gtest/gtest.h>

#include "formats/png/png_filter.h"
#include "png_test_support.h"

namespace velumar::png {
namespace {

using test::Bytes;

Bytes randomRow(std::mt19937& random, std::size_t length, int range) {
  Bytes row(length);
  for (auto& byte : row) byte = static_cast<uint8_t>(random() % static_cast<unsigned>(range));
  return row;
}

PixelLayout layoutOf(uint8_t bitDepth, uint8_t samples, ColourType type) {
  PixelLayout layout;
  layout.bitDepth = bitDepth;
  layout.samples = samples;
  layout.colourType = type;
  return layout;
}

// Each filter against the plain reference, for row lengths shorter than,
// equal to and longer than the filter distance, on full-range bytes and on a
// range of 0-3, where Paeth's ties (left, then above, then upper left) are
// frequent. Unfiltering restores the row.
TEST(FilterScanline, MatchesReferenceAndInverts) {
  std::mt19937 random(11);
  const std::pair<std::size_t, std::size_t> shapes[] = {{1, 1},  {7, 1},  {3, 3}, {2, 4},   {12, 4},
                                                        {40, 6}, {64, 8}, {5, 8}, {1000, 3}};
  for (const auto& [length, distance] : shapes) {
    for (const int range : {256, 4}) {
      const Bytes previous = randomRow(random, length, range);
      const Bytes row = randomRow(random, length, range);
      for (int type = 0; type < 5; ++type) {
        Bytes out(length + 1);
        filterScanline(static_cast<FilterType>(type), row.data(), previous.data(), length, distance, out.data());
        ASSERT_EQ(out, test::referenceFilter(type, row, previous, distance))
            << "type " << type << " length " << length << " distance " << distance;
        Bytes restored(out.begin() + 1, out.end());
        test::unfilterRow(type, restored.data(), previous.data(), length, distance);
        ASSERT_EQ(restored, row);
      }
    }
  }
}

TEST(FilterScanline, CostTakesBytesAsSignedMagnitudes) {
  const Bytes filtered = {0x00, 0x01, 0xFF, 0x80, 0x7F, 0xFE};
  EXPECT_EQ(filterCost(filtered), 0u + 1 + 1 + 128 + 127 + 2);
  // Longer than one summing block of the implementation.
  const Bytes big(200000, 0x80);
  EXPECT_EQ(filterCost(big), 200000u * 128);
}

// Adaptive choice over many random rows: the reference's lowest cost, lowest
// type on ties. Small sample ranges make ties common; the test insists it
// met some.
TEST(ScanlineFilter, AdaptivePicksCheapestAndLowestOnTies) {
  std::mt19937 random(5);
  int ties = 0;
  for (const std::size_t distance : {1u, 3u, 8u}) {
    const PixelLayout layout =
        layoutOf(distance == 8 ? 16 : 8, static_cast<uint8_t>(distance == 8 ? 4 : distance), ColourType::grey);
    ScanlineFilter filter(FilterSetting::adaptive, layout, 64);
    for (int trial = 0; trial < 400; ++trial) {
      const std::size_t length = 1 + random() % 64;
      const int range = trial % 3 == 0 ? 256 : 3;
      const Bytes previous = randomRow(random, length, range);
      Bytes row = randomRow(random, length, range);
      if (trial % 5 == 0) row = previous;  // Up costs only its type byte
      const auto line = filter.filter(row.data(), previous.data(), length);
      const int expected = test::referenceChoice(row, previous, distance);
      ASSERT_EQ(line[0], expected) << "trial " << trial;
      ASSERT_EQ(Bytes(line.begin(), line.end()), test::referenceFilter(expected, row, previous, distance));
      uint64_t costs[5];
      for (int type = 0; type < 5; ++type)
        costs[type] = test::referenceCost(test::referenceFilter(type, row, previous, distance));
      for (int type = expected + 1; type < 5; ++type) ties += costs[type] == costs[expected];
    }
  }
  EXPECT_GT(ties, 0);
}

TEST(ScanlineFilter, SettingsChooseFixedOrAdaptive) {
  struct Case {
    FilterSetting setting;
    PixelLayout layout;
    bool adaptive;
    int fixedType;
  };
  const Case cases[] = {
      {FilterSetting::best, layoutOf(8, 1, ColourType::palette), false, 0},
      {FilterSetting::best, layoutOf(4, 1, ColourType::grey), false, 0},
      {FilterSetting::best, layoutOf(8, 1, ColourType::grey), true, 0},
      {FilterSetting::best, layoutOf(8, 3, ColourType::rgb), true, 0},
      {FilterSetting::best, layoutOf(16, 4, ColourType::rgba), true, 0},
      {FilterSetting::adaptive, layoutOf(8, 1, ColourType::palette), true, 0},
      {FilterSetting::adaptive, layoutOf(1, 1, ColourType::grey), true, 0},
      {FilterSetting::paeth, layoutOf(8, 3, ColourType::rgb), false, 4},
      {FilterSetting::sub, layoutOf(2, 1, ColourType::palette), false, 1},
  };
  // A ramp that every filter but None shrinks, so a fixed None shows.
  Bytes previous(24), row(24);
  for (std::size_t i = 0; i < row.size(); ++i)
    previous[i] = static_cast<uint8_t>(i * 9), row[i] = static_cast<uint8_t>(i * 9 + 1);
  for (const Case& c : cases) {
    ScanlineFilter filter(c.setting, c.layout, row.size());
    EXPECT_EQ(filter.adaptive(), c.adaptive);
    const auto line = filter.filter(row.data(), previous.data(), row.size());
    const int expected = c.adaptive ? test::referenceChoice(row, previous, c.layout.filterDistance()) : c.fixedType;
    EXPECT_EQ(line[0], expected);
  }
}

}  // namespace
}  // namespace velumar::png
