// The host's standard colour tables and seeds.
#include <set>
#include <tuple>

#include "support.h"

namespace velumar {
namespace {

using test::HandlePtr;

struct Table {
  ColorTableHeader header;
  std::vector<ColorSpec> entries;
};

// Copies the table out, so the result stays valid after the handle is released. The handle must
// not be null.
Table contents(Handle h) {
  Table t{};
  std::memcpy(&t.header, *h, sizeof t.header);
  // The header's size field is the last index, not the count: 255 means 256 entries.
  t.entries.resize(static_cast<size_t>(t.header.size + 1));
  std::memcpy(t.entries.data(), *h + 8, t.entries.size() * 8);
  // The handle must hold exactly the 8-byte header and 8 bytes an entry, so a 256-entry table
  // takes 2056 bytes.
  EXPECT_EQ(hostops::HandleByteCount(h), static_cast<int64_t>(8 + 8 * t.entries.size()));
  return t;
}

std::tuple<int, int, int> rgb8(const ColorSpec& e) { return {e.red >> 8, e.green >> 8, e.blue >> 8}; }

TEST(ColorTables, GreyRampsRunFromWhiteToBlack) {
  for (int bits : {1, 2, 4, 8}) {
    SCOPED_TRACE(bits);
    const int16_t id = static_cast<int16_t>(32 + bits);
    HandlePtr table(hostops::GetGreyColorTable(id));
    ASSERT_TRUE(table);
    const Table t = contents(table.get());
    const int count = 1 << bits, max = count - 1;
    EXPECT_EQ(t.header.seed, id);
    ASSERT_EQ(static_cast<int>(t.entries.size()), count);
    for (int i = 0; i < count; ++i) {
      // 65535 divides evenly by 1, 3, 15 and 255, so the last level is exactly 0. For 2 bits the
      // step is 21845 and the levels are 65535, 43690, 21845 and 0.
      const uint16_t level = static_cast<uint16_t>(65535 - i * (65535 / max));
      EXPECT_EQ(t.entries[i].value, i);
      EXPECT_EQ(t.entries[i].red, level);
      EXPECT_EQ(t.entries[i].green, level);
      EXPECT_EQ(t.entries[i].blue, level);
    }
    // The bit count names the same ramp.
    HandlePtr same(hostops::GetGreyColorTable(static_cast<int16_t>(bits)));
    ASSERT_TRUE(same);
    // Comparing all bytes includes the seed, so asking for 2 must still give a table whose seed is
    // 34.
    EXPECT_EQ(test::handleBytes(same.get()), test::handleBytes(table.get()));
  }
  // Neither form accepts these: 35 and 41 would mean 3 and 9 bits, and 32 would mean none.
  for (int16_t bad : {0, 3, 32, 35, 41, -1}) EXPECT_EQ(hostops::GetGreyColorTable(bad), nullptr) << bad;
}

TEST(ColorTables, StandardColourTables) {
  // The returned owner lives until the end of the full expression it is used in, long enough for
  // contents to copy the table.
  auto get = [](int16_t id) {
    Handle h = nullptr;
    EXPECT_EQ(hostops::GetStandardColorTable(id, &h), kNoError);
    return HandlePtr(h);
  };
  const Table one = contents(get(1).get());
  EXPECT_EQ(one.header.seed, 1);
  ASSERT_EQ(one.entries.size(), 2u);
  EXPECT_EQ(rgb8(one.entries[0]), std::make_tuple(255, 255, 255));
  EXPECT_EQ(rgb8(one.entries[1]), std::make_tuple(0, 0, 0));

  const Table four = contents(get(4).get());
  ASSERT_EQ(four.entries.size(), 16u);
  EXPECT_EQ(rgb8(four.entries[0]), std::make_tuple(255, 255, 255));
  EXPECT_EQ(rgb8(four.entries[3]), std::make_tuple(255, 0, 0));
  EXPECT_EQ(rgb8(four.entries[15]), std::make_tuple(0, 0, 0));

  // The 8-bit table: the cube from white (index 36 r + 6 g + b over the
  // levels FF CC 99 66 33 00), four ramps of ten, black last.
  const Table eight = contents(get(8).get());
  EXPECT_EQ(eight.header.seed, 8);
  ASSERT_EQ(eight.entries.size(), 256u);
  const int levels[6] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        if (r + g + b < 15) {
          // The sum test leaves out only r = g = b = 5, black, whose index 215 starts the red ramp
          // instead. As an example, r = 0, g = 1, b = 2 is entry 8, with levels FF, CC and 99.
          EXPECT_EQ(rgb8(eight.entries[36 * r + 6 * g + b]), std::make_tuple(levels[r], levels[g], levels[b]));
        }
  // The ramp skips the multiples of 0x33, which the cube already holds. That lets 215 cube
  // colours, 40 ramp colours and black make 256 distinct entries.
  const int ramp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(rgb8(eight.entries[215 + i]), std::make_tuple(ramp[i], 0, 0));
    EXPECT_EQ(rgb8(eight.entries[225 + i]), std::make_tuple(0, ramp[i], 0));
    EXPECT_EQ(rgb8(eight.entries[235 + i]), std::make_tuple(0, 0, ramp[i]));
    EXPECT_EQ(rgb8(eight.entries[245 + i]), std::make_tuple(ramp[i], ramp[i], ramp[i]));
  }
  EXPECT_EQ(rgb8(eight.entries[255]), std::make_tuple(0, 0, 0));
  std::set<std::tuple<int, int, int>> distinct;
  for (const ColorSpec& e : eight.entries) {
    distinct.insert(rgb8(e));
    // An 8-bit level fills both bytes of a component, as CC becomes CCCC, which is the level times
    // 257.
    EXPECT_EQ(e.red % 257, 0) << "components are 8-bit levels widened";
  }
  EXPECT_EQ(distinct.size(), 256u);

  // Starts as a non-null dummy, so the null check below proves that the failing call cleared it.
  Handle h = reinterpret_cast<Handle>(1);
  EXPECT_EQ(hostops::GetStandardColorTable(16, &h), kParamError);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(hostops::GetStandardColorTable(8, nullptr), kParamError);
}

TEST(ColorTables, FreshSeedsAreDistinctAndAboveStandardIds) {
  std::set<int32_t> seeds;
  for (int i = 0; i < 100; ++i) seeds.insert(hostops::NewColorTableSeed());
  // The set drops duplicates, so 100 members mean that no seed was repeated; being ordered, its
  // first member is the smallest.
  EXPECT_EQ(seeds.size(), 100u);
  EXPECT_GE(*seeds.begin(), kFirstNewColorTableSeed);
}

}  // namespace
}  // namespace velumar
