/*
 * Feeds small hex records to the resource record parsers and checks both the decoded fields and
 * the sizes each parser refuses. The tests pair a valid record with near misses, often one byte
 * short or long, because the sizes come from the file and must be proved before a field is read.
 * Ids are signed 16-bit numbers throughout, so many samples use negative ones.
 */
#include "host/resources/resource_records.h"

#include <gtest/gtest.h>

#include "tests/resources/byte_text.h"

namespace velumar::host {
namespace {

using namespace velumar::literals;
using velumar::testing::hex;

// A registration record up to its platform count, then its first entry.
std::string thingHead(std::string_view platformCount) {
  // The result is hex text, not bytes, so a test can append more fields before converting it. The
  // size is 44 bytes up to the icon, 10 for version, flags and family, 4 for the count and 12 for
  // the entry, 70 in all. The count is not matched to the entries here: a caller passing 00000002
  // must append the second entry itself.
  return std::string("696d6463 74657374 74736c79"  // 'imdc' 'test' 'tsly'
                     "00000011 00000022"           // component flags, mask
                     "67726970 fff0"               // code 'grip' -16
                     "7374726e 0001"               // name 'strn' 1
                     "73747269 0002"               // information 'stri' 2
                     "49434f4e 8000"               // icon 'ICON' -32768
                     "00020019 00000019 0000") +   // version, registration flags, icon family
         std::string(platformCount) +
         "0040002f 646c6c65 0007 0004";  // flags, 'dlle' 7, platform type 4
}
// One platform entry, without the map reference.
const std::string kThing70 = thingHead("00000001");

TEST(ThingRecord, ReadsEveryFieldOfTheShortForm) {
  auto t = parseThing(hex(kThing70));
  ASSERT_TRUE(t) << t.message();
  EXPECT_EQ(t->type, "imdc"_4cc);
  EXPECT_EQ(t->subtype, "test"_4cc);
  EXPECT_EQ(t->manufacturer, "tsly"_4cc);
  EXPECT_EQ(t->componentFlags, 0x11u);
  EXPECT_EQ(t->componentFlagsMask, 0x22u);
  EXPECT_EQ(t->code, (ResourceRef{"grip"_4cc, -16}));
  EXPECT_EQ(t->name, (ResourceRef{"strn"_4cc, 1}));
  EXPECT_EQ(t->information, (ResourceRef{"stri"_4cc, 2}));
  EXPECT_EQ(t->icon, (ResourceRef{"ICON"_4cc, -32768}));
  EXPECT_EQ(t->version, 0x00020019u);
  EXPECT_EQ(t->registrationFlags, 0x19u);
  EXPECT_EQ(t->iconFamily, 0);
  ASSERT_EQ(t->platforms.size(), 1u);
  EXPECT_EQ(t->platforms[0].componentFlags, 0x0040002Fu);
  EXPECT_EQ(t->platforms[0].entryName, (ResourceRef{"dlle"_4cc, 7}));
  // The argument is a platform type, not an index, and the result points into the platforms
  // vector.
  EXPECT_EQ(t->platform(4), &t->platforms[0]);
  EXPECT_EQ(t->platform(1), nullptr);
  EXPECT_FALSE(t->resourceMap.has_value());
}

TEST(ThingRecord, ReadsTheMapReferenceOfTheLongForm) {
  // The map reference adds six bytes, a type and an id, which makes 76.
  auto withMap = parseThing(hex(kThing70 + "74686e72 b5e3"));
  ASSERT_TRUE(withMap) << withMap.message();
  EXPECT_EQ(withMap->resourceMap, (ResourceRef{"thnr"_4cc, -18973}));

  // Present but zero: the record has the long form and no map.
  auto zero = parseThing(hex(kThing70 + "00000000 0000"));
  ASSERT_TRUE(zero);
  // has_value() tells the long form from the short one; none() then tells a zero reference from a
  // real one.
  ASSERT_TRUE(zero->resourceMap.has_value());
  EXPECT_TRUE(zero->resourceMap->none());
}

TEST(ThingRecord, ReadsSeveralPlatformEntries) {
  auto t = parseThing(hex(thingHead("00000002") + "00000001 646c6c65 0008 0001"));
  ASSERT_TRUE(t) << t.message();
  ASSERT_EQ(t->platforms.size(), 2u);
  EXPECT_EQ(t->platform(1)->entryName.id, 8);
  EXPECT_EQ(t->platform(4)->entryName.id, 7);
}

TEST(ThingRecord, RefusesSizesThatDoNotMatchThePlatformCount) {
  const auto full = hex(kThing70).get();
  // With one platform entry only 70 or 76 bytes are valid, so each shorter prefix must fail, as
  // must 71 and 74 below.
  for (std::size_t size = 0; size < full.size(); ++size) {
    EXPECT_FALSE(parseThing(std::span(full).first(size))) << size << " bytes";
  }
  EXPECT_FALSE(parseThing(hex(kThing70 + "00")));        // one byte too many
  EXPECT_FALSE(parseThing(hex(kThing70 + "7468 6e72")));  // a partial map reference

  // This count would need 4294967295 entries of 12 bytes, so it must be refused by comparing
  // sizes, before space is reserved for them.
  auto hostile = parseThing(hex(thingHead("ffffffff")));
  EXPECT_FALSE(hostile);
  EXPECT_EQ(hostile.error(), RecordError::malformed);
}

TEST(EntryName, NeedsItsTerminatingZero) {
  // Bytes after the zero are ignored, here ff. A missing zero or an empty name is refused.
  auto name = parseEntryName(velumar::testing::Bytes().text("NINI_Proc").hex("00 ff"));
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "NINI_Proc");
  EXPECT_FALSE(parseEntryName(velumar::testing::Bytes().text("NINI_Proc")));
  EXPECT_FALSE(parseEntryName(hex("00")));
  EXPECT_FALSE(parseEntryName({}));
}

TEST(InitRecord, ReadsTheEntryNameReference) {
  // The reference sits at offset 4 of a 20-byte record; the second sample has 19 bytes and fails.
  auto ref = parseInitRecord(hex("00000000 646c6c65 0001 00000000000000000000"));
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, (ResourceRef{"dlle"_4cc, 1}));
  EXPECT_FALSE(parseInitRecord(hex("00000000 646c6c65 0001 000000000000000000")));
}

TEST(PublicResourceMap, ReadsWholeEntriesOnly) {
  // Entries take 16 bytes, with the actual reference at 8 and the flags at 14. Empty input is a
  // valid map of no entries, but 15 bytes are a broken one.
  auto map = parsePublicResourceMap(hex("63646369 0001 0000 63646369 b56b 0000"
                                        "63636f70 0001 0000 63636f70 b9a4 0003"));
  ASSERT_TRUE(map) << map.message();
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ((*map)[0].publicRef, (ResourceRef{"cdci"_4cc, 1}));
  EXPECT_EQ((*map)[0].actual, (ResourceRef{"cdci"_4cc, -19093}));
  EXPECT_EQ((*map)[1].actual, (ResourceRef{"ccop"_4cc, -18012}));
  EXPECT_EQ((*map)[1].flags, 3);
  EXPECT_TRUE(parsePublicResourceMap({}));
  EXPECT_FALSE(parsePublicResourceMap(hex("63646369 0001 0000 63646369 b56b 00")));
}

TEST(PascalString, ReadsItsLengthOfCharacters) {
  // The length byte decides where the string ends, so the trailing xx is left out; a length of 5
  // over four characters is refused.
  auto s = parsePascalString(velumar::testing::Bytes().hex("04").text("TIFFxx"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "TIFF");
  EXPECT_EQ(*parsePascalString(hex("00")), "");
  EXPECT_FALSE(parsePascalString({}));
  EXPECT_FALSE(parsePascalString(velumar::testing::Bytes().hex("05").text("TIFF")));
}

TEST(StringList, IndexesFromOne) {
  // A two-byte count, then strings with a length byte each: 2 + 4 + 1 + 6 = 13 bytes with nothing
  // to spare, so every shorter prefix is truncated.
  const auto bytes = velumar::testing::Bytes().hex("0003 03").text("one").hex("00 05").text("three").get();
  auto list = StringList::parse(bytes);
  ASSERT_TRUE(list) << list.message();
  EXPECT_EQ(list->size(), 3u);
  EXPECT_EQ(list->at(1), "one");
  // An empty string in the list is a value, unlike the out-of-range indexes 0 and 4, which give
  // none.
  EXPECT_EQ(list->at(2), "");
  EXPECT_EQ(list->at(3), "three");
  EXPECT_FALSE(list->at(0).has_value());
  EXPECT_FALSE(list->at(4).has_value());

  for (std::size_t size = 0; size < bytes.size(); ++size) {
    auto cut = StringList::parse(std::span(bytes).first(size));
    EXPECT_FALSE(cut) << size << " bytes";
    EXPECT_EQ(cut.error(), RecordError::truncated);
  }
  // A count no list could hold is a truncation, found without allocating.
  EXPECT_FALSE(StringList::parse(hex("ffff 01")));
}

}  // namespace
}  // namespace velumar::host
