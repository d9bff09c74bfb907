/*
 * Runs ResourceFork::parse over well-formed and damaged resource forks and checks the entries or
 * the ForkError that comes back. A 125-byte fork written out in hex is read whole, then cut short,
 * patched at known offsets and changed byte by byte; forks from rsrc::ForkBuilder show that writer
 * and reader agree. The corruption table depends on the exact layout of the hex, so editing the
 * hex means recomputing its offsets.
 */
#include "host/resources/resource_fork.h"

#include <gtest/gtest.h>

#include "resources/builder.h"
#include "tests/resources/byte_text.h"

namespace velumar::host {
namespace {

using namespace velumar::literals;
using velumar::testing::hex;

// A fork assembled by hand: 'STR ' 128 named "greeting" with attributes
// 0x20, 'data' 1 with three bytes, 'data' 2 empty. The data area starts
// right after the header (no reserved gap), which readers must accept.
constexpr std::size_t kMap = 34;  // map offset
std::vector<uint8_t> handMadeFork() {
  // Counts are stored less one, so 0001 means two types and 0000 means one resource. Reference
  // offsets start at the type list: 28 + 18 = 46 and 28 + 30 = 58 within the map. Data offsets
  // start at the data area and point at a four-byte length, so 'data' 1 at 7 is byte 16 + 7 = 23
  // of the fork. A name offset of ffff means no name.
  return hex("00000010 00000022 00000012 0000005b"  // header: data at 16 (18 bytes), map at 34 (91 bytes)
             "00000003 026869"                      // data: 'STR ' 128, "\x02hi"
             "00000003 010203"                      //       'data' 1
             "00000000"                             //       'data' 2, empty
             "00000010 00000022 00000012 0000005b"  // map: header copy
             "00000000 0000 0000"                   //      next map, file reference, attributes
             "001c 0052"                            //      type list at 28, name list at 82
             "0001"                                 //      two types
             "53545220 0000 0012"                   //      'STR ': one resource, references at 18
             "64617461 0001 001e"                   //      'data': two resources, references at 30
             "0080 0000 20 000000 00000000"         //      'STR ' 128, name 0, attributes 0x20, data 0
             "0001 ffff 00 000007 00000000"         //      'data' 1, no name, data 7
             "0002 ffff 00 00000e 00000000"         //      'data' 2, no name, data 14
             "08")
      .text("greeting");
}

// A missing resource and an empty one both come back as an empty vector, so tests that must tell
// them apart call data() themselves.
std::vector<uint8_t> dataOf(const ResourceFork& fork, OSType type, int16_t id) {
  auto span = fork.data(type, id);
  if (!span) return {};
  return {span->begin(), span->end()};
}

TEST(ResourceFork, ReadsAHandMadeFork) {
  const auto bytes = handMadeFork();
  // 16 bytes of header, 18 of data and 91 of map; a slip in the hex would shift every patched
  // offset.
  ASSERT_EQ(bytes.size(), 125u);
  auto fork = ResourceFork::parse(bytes);
  ASSERT_TRUE(fork) << fork.message();

  EXPECT_EQ(fork->types(), (std::vector<OSType>{"STR "_4cc, "data"_4cc}));
  ASSERT_EQ(fork->entries().size(), 3u);
  EXPECT_EQ(fork->countOfType("data"_4cc), 2u);
  EXPECT_EQ(fork->countOfType("none"_4cc), 0u);

  const ResourceEntry* str = fork->find("STR "_4cc, 128);
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(str->name, "greeting");
  EXPECT_EQ(str->attributes, 0x20);
  EXPECT_EQ(dataOf(*fork, "STR "_4cc, 128), hex("026869").get());
  EXPECT_EQ(fork->findNamed("STR "_4cc, "greeting"), str);
  EXPECT_EQ(fork->findNamed("data"_4cc, "greeting"), nullptr);

  EXPECT_EQ(dataOf(*fork, "data"_4cc, 1), hex("010203").get());
  EXPECT_FALSE(fork->find("data"_4cc, 1)->name.has_value());
  // A stored length of zero is a resource that is present but empty, while id 3 gives no span at
  // all. Id 1 exists under 'data' but not under 'STR ', because ids are scoped by type.
  ASSERT_TRUE(fork->data("data"_4cc, 2).has_value());
  EXPECT_TRUE(fork->data("data"_4cc, 2)->empty());
  EXPECT_FALSE(fork->data("data"_4cc, 3).has_value());
  EXPECT_FALSE(fork->data("STR "_4cc, 1).has_value());

  const auto ofType = fork->entriesOfType("data"_4cc);
  ASSERT_EQ(ofType.size(), 2u);
  EXPECT_EQ(ofType[0]->id, 1);
  EXPECT_EQ(ofType[1]->id, 2);
}

TEST(ResourceFork, SpansStayValidWhenTheForkMoves) {
  auto parsed = ResourceFork::parse(handMadeFork());
  ASSERT_TRUE(parsed);
  ResourceFork moved = std::move(*parsed);
  EXPECT_EQ(dataOf(moved, "data"_4cc, 1), hex("010203").get());
}

TEST(ResourceFork, ReadsWhatTheBuilderWrites) {
  rsrc::ForkBuilder builder;
  builder.add("zzzz"_4cc, -5, {9, 8, 7}, {.name = "last", .attributes = 0x08});
  // 300 is added before -300, yet -300 must come first: ids order as signed numbers, whereas the
  // unsigned pattern 0xFED4 would sort last.
  builder.add("aaaa"_4cc, 300, {});
  builder.add("aaaa"_4cc, -300, std::vector<uint8_t>(1000, 0x5A), {.name = ""});
  auto fork = ResourceFork::parse(builder.build());
  ASSERT_TRUE(fork) << fork.message();
  EXPECT_EQ(fork->types(), (std::vector<OSType>{"aaaa"_4cc, "zzzz"_4cc}));
  EXPECT_EQ(dataOf(*fork, "zzzz"_4cc, -5), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(fork->find("zzzz"_4cc, -5)->name, "last");
  EXPECT_EQ(fork->find("zzzz"_4cc, -5)->attributes, 0x08);
  // An optional that holds nothing does not equal an empty string, so this shows the empty name
  // was kept and not dropped.
  EXPECT_EQ(fork->find("aaaa"_4cc, -300)->name, "");
  EXPECT_EQ(dataOf(*fork, "aaaa"_4cc, -300), std::vector<uint8_t>(1000, 0x5A));
  EXPECT_TRUE(fork->data("aaaa"_4cc, 300)->empty());
  // Ascending ids within a type.
  EXPECT_EQ(fork->entriesOfType("aaaa"_4cc)[0]->id, -300);
}

TEST(ResourceFork, EmptyForkHasNoTypes) {
  auto built = ResourceFork::parse(rsrc::ForkBuilder().build());
  ASSERT_TRUE(built) << built.message();
  EXPECT_TRUE(built->entries().empty());
  EXPECT_TRUE(built->types().empty());
}

TEST(ResourceFork, BuilderRefusesDuplicatesAndOverlongNames) {
  rsrc::ForkBuilder builder;
  builder.add("STR#"_4cc, -19119, {});
  EXPECT_THROW(builder.add("STR#"_4cc, -19119, {}), rsrc::BuildError);
  // A name's length is stored in one byte, so 255 characters fit and 256 do not.
  EXPECT_THROW(builder.add("STR#"_4cc, 1, {}, {.name = std::string(256, 'n')}), rsrc::BuildError);
}

TEST(ResourceFork, RefusesEveryTruncation) {
  const auto bytes = handMadeFork();
  // The map ends at the fork's last byte, so even with 124 of 125 bytes its stated length of 91
  // runs past the end.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    auto fork = ResourceFork::parse({bytes.begin(), bytes.begin() + std::ptrdiff_t(size)});
    EXPECT_FALSE(fork) << "accepted " << size << " bytes";
    EXPECT_NE(fork.error(), ForkError::none);
    EXPECT_FALSE(fork.message().empty());
  }
}

// A patch overwrites bytes in place and keeps the fork's size. Several values sit just past a
// limit: a map length of 0x5c gives 34 + 92 = 126 against 125 bytes, and a last data length of 1
// needs 14 + 4 + 1 = 19 of 18 data bytes. A count of ffff means 65536 resources, which would wrap
// to zero in 16 bits.
struct Corruption {
  const char* what;
  // Counted from the start of the fork, hence the kMap term for fields of the map.
  std::size_t at;
  const char* bytes;
  ForkError expected;
};

// One field of the hand-made fork changed at a time.
const Corruption kCorruptions[] = {
    {"data offset past the end", 0, "00ffffff", ForkError::regionOutOfFork},
    {"map offset past the end", 4, "ffffff00", ForkError::regionOutOfFork},
    {"data length past the end", 8, "7fffffff", ForkError::regionOutOfFork},
    {"map length past the end", 12, "0000005c", ForkError::regionOutOfFork},
    {"data inside the header", 0, "00000008", ForkError::regionsOverlap},
    {"data overlapping the map", 8, "00000013", ForkError::regionsOverlap},
    {"map inside the header", 4, "00000000", ForkError::regionsOverlap},
    {"type list past the map", kMap + 24, "005b", ForkError::typeListOutOfMap},
    {"name list past the map", kMap + 26, "005c", ForkError::typeListOutOfMap},
    {"more types than entries", kMap + 28, "0009", ForkError::typeListOutOfMap},
    {"reference list past the map", kMap + 36, "ff00", ForkError::referencesOutOfMap},
    {"more resources than references", kMap + 42, "0003", ForkError::referencesOutOfMap},
    {"every resource count at its maximum", kMap + 34, "ffff", ForkError::referencesOutOfMap},
    {"type listed twice", kMap + 38, "53545220", ForkError::duplicateType},
    {"id listed twice", kMap + 70, "0001", ForkError::duplicateResource},
    {"data offset past the data area", kMap + 51, "000012", ForkError::dataOutOfArea},
    {"data offset inside the last length", kMap + 75, "000010", ForkError::dataOutOfArea},
    {"huge data length", 23, "ffffffff", ForkError::dataOutOfArea},
    {"last data length one too many", 30, "00000001", ForkError::dataOutOfArea},
    {"name offset past the name list", kMap + 48, "0009", ForkError::nameOutOfMap},
    {"name length past the name list", kMap + 82, "09", ForkError::nameOutOfMap},
};

TEST(ResourceFork, RefusesCorruptFields) {
  for (const Corruption& c : kCorruptions) {
    auto bytes = handMadeFork();
    const auto patch = hex(c.bytes).get();
    // std::copy checks no bounds, so a wrong offset in the table would write past the vector.
    ASSERT_LE(c.at + patch.size(), bytes.size()) << c.what;
    std::copy(patch.begin(), patch.end(), bytes.begin() + std::ptrdiff_t(c.at));
    auto fork = ResourceFork::parse(bytes);
    EXPECT_FALSE(fork) << c.what;
    EXPECT_EQ(fork.error(), c.expected) << c.what << ": " << fork.message();
  }
}

// Many types pointing at one long reference list must not multiply into a
// huge allocation.
TEST(ResourceFork, RefusesReferenceListsMadeToOverlap) {
  rsrc::ForkBuilder builder;
  for (int16_t id = 0; id < 40; ++id) builder.add("aaaa"_4cc, id, {});
  builder.add("bbbb"_4cc, 0, {});
  auto bytes = builder.build();
  auto fork = ResourceFork::parse(bytes);
  ASSERT_TRUE(fork);
  // Point 'bbbb' at the reference list of 'aaaa' and claim 40 resources.
  const std::size_t map = (std::size_t(bytes[4]) << 24) | (std::size_t(bytes[5]) << 16) | (std::size_t(bytes[6]) << 8) | bytes[7];
  // The type list starts 28 bytes into the map with a two-byte count. Entries of eight bytes
  // follow: type, count less one at 4, reference offset at 6. 'aaaa' sorts first, so 'bbbb' is the
  // entry at 8.
  const std::size_t types = map + 28 + 2;
  bytes[types + 8 + 4] = bytes[types + 4];
  bytes[types + 8 + 5] = bytes[types + 5];
  bytes[types + 8 + 6] = bytes[types + 6];
  bytes[types + 8 + 7] = bytes[types + 7];
  auto overlapped = ResourceFork::parse(bytes);
  EXPECT_FALSE(overlapped);
  // The shared list lies inside the map, so a bounds check on each type alone would pass. Together
  // the types claim 40 + 40 = 80 references of 12 bytes, 960 bytes, where the builder wrote 41, or
  // 492 bytes.
  EXPECT_EQ(overlapped.error(), ForkError::referencesOutOfMap) << overlapped.message();
}

// Any single byte changed: either a clear refusal or a fork whose every
// span lies inside its bytes.
TEST(ResourceFork, SurvivesEverySingleByteChange) {
  const auto original = handMadeFork();
  for (std::size_t at = 0; at < original.size(); ++at) {
    // 0x7F and 0x80 lie on either side of the sign bit, so fields are tried both as large positive
    // and as negative values.
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x01}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}}) {
      auto bytes = original;
      bytes[at] = value;
      auto fork = ResourceFork::parse(bytes);
      if (!fork) {
        EXPECT_FALSE(fork.message().empty());
        continue;
      }
      for (const ResourceEntry& e : fork->entries()) {
        ASSERT_LE(e.dataOffset + e.dataSize, fork->bytes().size()) << "byte " << at << " = " << int(value);
      }
    }
  }
}

}  // namespace
}  // namespace velumar::host
