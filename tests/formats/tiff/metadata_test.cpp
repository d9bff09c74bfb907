// Metadata items: text tags written by libtiff's tiffset, and hand-built
// IPTC, EXIF and GPS structures in a little-endian file (raw values must
// come out big-endian).
#include <gtest/gtest.h>

#include "formats/tiff/metadata.h"
#include "tiff_support.h"

namespace tifftest {
namespace {

// With a `status` pointer the result goes back to the caller unchecked, so a test can expect a
// failure and still look at the items gathered before it. Without one, a failure is reported here,
// and the items are returned all the same.
std::vector<MetadataItem> collect(const std::vector<uint8_t>& file, Status* status = nullptr, uint32_t index = 1) {
  SpanSource source(file);
  std::vector<MetadataItem> items;
  const Status s = collectMetadata(source, index, items);
  if (status) *status = s;
  else EXPECT_TRUE(s.ok()) << describe(s);
  return items;
}

std::string text(const MetadataItem& item) { return std::string(item.data.begin(), item.data.end()); }

// The result points into `items`, so the vector must outlive it. The first match wins when a type
// occurs twice, and null means there is none.
const MetadataItem* findItem(const std::vector<MetadataItem>& items, OSType type) {
  for (const auto& i : items)
    if (i.type == type) return &i;
  return nullptr;
}

TEST(TiffMetadata, TextTagsWrittenByTiffsetInTheirOrder) {
  TempDir dir;
  const auto path = (dir / "t.tif").string();
  TiffBuilder b;
  b.simpleImage(2, 2, {8}, 1, {1, 2, 3, 4});
  writeFile(path, b.build());
  ASSERT_TRUE(run("tiffset -s 272 'Model X' " + path + " && tiffset -s 270 'A long description' " + path +
                      " && tiffset -s 33432 '(c) nobody' " + path,
                  dir / "log"));
  const auto items = collect(readFile(path));
  // Exactly three: the size, depth and strip tags of the image itself add no items.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].type, textItemType("inf"));
  EXPECT_EQ(text(items[0]), "A long description");  // the trailing NUL is dropped
  EXPECT_EQ(items[1].type, textItemType("mod"));
  EXPECT_EQ(items[2].type, textItemType("cpy"));
  EXPECT_EQ(items[0].kind, MetadataItem::Kind::text);
}

// One IPTC dataset: marker, record 2, dataset number, a big-endian 16-bit length, then the value.
// "caption" under 120 gives 1C 02 78 00 07 and seven letters.
std::vector<uint8_t> iptcRecord(uint8_t dataset, const std::string& value) {
  ByteWriter w;
  w.u8(0x1C), w.u8(2), w.u8(dataset), w.u16be(uint16_t(value.size()));
  w.append(value.data(), value.size());
  return w.take();
}

// The size field holds the unpadded length. Three data bytes make 4 + 2 + 2 + 4 + 3 = 15 bytes, so
// one zero follows and the resource ends at 16, while its size field still says 3.
std::vector<uint8_t> imageResource(uint16_t id, const std::vector<uint8_t>& data) {
  ByteWriter w;
  w.append("8BIM", 4);
  w.u16be(id);
  w.u16be(0);  // an empty name, padded to an even length
  w.u32be(uint32_t(data.size()));
  w.append(data);
  if (w.size() % 2) w.u8(0);
  return w.take();
}

TEST(TiffMetadata, IptcDatasetsUnlessTheTiffTagSaysTheSame) {
  std::vector<uint8_t> iptc;
  for (auto r : {iptcRecord(120, "caption"), iptcRecord(105, "headline"), iptcRecord(115, "source")})
    iptc.insert(iptc.end(), r.begin(), r.end());
  std::vector<uint8_t> block = imageResource(0x03ED, {1, 2, 3});  // another resource first
  // The resource before this one has an odd length, so a reader gets here only by stepping over
  // the pad byte as well as the data.
  const auto second = imageResource(0x0404, iptc);
  block.insert(block.end(), second.begin(), second.end());

  TiffBuilder b;
  b.simpleImage(2, 2, {8}, 1, {1, 2, 3, 4});
  // The tag's text differs from the caption in dataset 120, so the first item shows which of the
  // two was kept.
  b.bytes(tag::kImageDescription, kAscii, {'t', 'a', 'g', 0}).bytes(tag::kPhotoshopResources, kByte, block);
  const auto items = collect(b.build());
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(text(items[0]), "tag");
  EXPECT_EQ(items[1].type, fourcc("iptc"));
  // The raw item is the whole block, both resources included, not just the IPTC part.
  EXPECT_EQ(items[1].data, block);
  EXPECT_EQ(items[2].type, textItemType("nam"));
  EXPECT_EQ(text(items[2]), "headline");
  EXPECT_EQ(items[3].type, textItemType("src"));  // the caption gave way to ImageDescription

  // A resource block shorter than 16 bytes is not passed on.
  TiffBuilder small;
  // Twelve bytes, under the limit of 16. `collect` gets no status pointer here, so the short block
  // must also count as success, not as an error.
  small.simpleImage(2, 2, {8}, 1, {1, 2, 3, 4}).bytes(tag::kPhotoshopResources, kUndefined, std::vector<uint8_t>(12, 7));
  EXPECT_TRUE(collect(small.build()).empty());
}

TEST(TiffMetadata, ExifAndGpsEntriesComeOutBigEndian) {
  TiffBuilder b;
  b.simpleImage(2, 2, {8}, 1, {1, 2, 3, 4});
  // The EXIF and GPS directories are built as directories 2 and 3 of the
  // chain, then the image's pointers are set to them.
  b.longTag(tag::kExifIfd, 0).longTag(tag::kGpsIfd, 0);
  // Chaining the directories lets `findDirectory` report where the builder placed them. The
  // offsets are not known while the image's own entries are being added.
  b.nextDirectory();
  b.rational(0x829A, {{1, 100}}).shortTag(0x8827, 200).shortTag(0x8828, 1);
  b.nextDirectory();
  b.add(0x0000, kByte, {2, 2, 0, 0}).rational(0x0002, {{51, 1}, {30, 1}, {0, 1}});
  auto file = b.build();
  // Find directories 2 and 3 and point the image at them.
  SpanSource source(file);
  Header h;
  ASSERT_TRUE(readHeader(source, h).ok());
  uint32_t second = 0, third = 0;
  ASSERT_TRUE(findDirectory(source, h, 2, second).ok());
  ASSERT_TRUE(findDirectory(source, h, 3, third).ok());
  Directory first;
  // The image's directory is read back to learn where in the file each pointer's value lies.
  ASSERT_TRUE(readDirectory(source, h.order, h.firstDirectory, first).ok());
  for (const Entry& e : first.entries) {
    if (e.tag != tag::kExifIfd && e.tag != tag::kGpsIfd) continue;
    const uint32_t target = e.tag == tag::kExifIfd ? second : third;
    const auto at = static_cast<std::size_t>(e.valuePosition);
    // The file is little-endian, so the low byte goes first: a target of 0x012C is written as 2C
    // 01 00 00. The patch keeps the file's size, so no other offset moves.
    for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(target >> (8 * i));
  }
  const auto items = collect(file);
  const MetadataItem* exposure = findItem(items, tagItemType('e', 'x', 0x829A));
  ASSERT_TRUE(exposure);
  EXPECT_EQ(exposure->data, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 100}));
  const MetadataItem* iso = findItem(items, tagItemType('e', 'x', 0x8827));
  ASSERT_TRUE(iso);
  EXPECT_EQ(iso->data, (std::vector<uint8_t>{0, 200}));
  // 0x8828 is present in the EXIF directory, yet it must not become an item.
  EXPECT_FALSE(findItem(items, tagItemType('e', 'x', 0x8828)));
  const MetadataItem* latitude = findItem(items, tagItemType('g', 'p', 0x0002));
  ASSERT_TRUE(latitude);
  // Three rationals of two 32-bit numbers each make 24 bytes. Byte 3 is the low byte of the first
  // numerator, 51, once the value is big-endian.
  EXPECT_EQ(latitude->data.size(), 24u);
  EXPECT_EQ(latitude->data[3], 51);
  EXPECT_EQ(findItem(items, tagItemType('g', 'p', 0x0000))->data, (std::vector<uint8_t>{2, 2, 0, 0}));
}

TEST(TiffMetadata, AlphaKindSubfileKindAndRawTags) {
  TiffBuilder b;
  b.simpleImage(2, 2, {8, 8}, 1, std::vector<uint8_t>(8)).shortTag(tag::kExtraSamples, 1);
  // Subfile type 3 sets bits 0 and 1, reduced image and page of a document, and each bit adds its
  // own four characters to the "nth?" item below.
  b.longTag(tag::kNewSubfileType, 3).shortTag(tag::kOrientation, 6).bytes(tag::kIccProfile, kUndefined, {9, 8, 7, 6, 5});
  const auto items = collect(b.build());
  ASSERT_TRUE(findItem(items, fourcc("almo")));
  EXPECT_EQ(findItem(items, fourcc("almo"))->data, (std::vector<uint8_t>{0, 0, 1, 2}));
  EXPECT_EQ(text(*findItem(items, fourcc("nth?"))), "n=thn=pg");
  EXPECT_EQ(findItem(items, tagItemType('t', 'i', 274))->data, (std::vector<uint8_t>{0, 6}));
  EXPECT_EQ(findItem(items, fourcc("icc "))->data, (std::vector<uint8_t>{9, 8, 7, 6, 5}));
  // The ICC item comes before the raw tags, which follow their own order.
  EXPECT_EQ(items[0].type, fourcc("icc "));
}

TEST(TiffMetadata, WrongTextTypeFailsAfterTheItemsBeforeIt) {
  TiffBuilder b;
  b.simpleImage(2, 2, {8}, 1, {1, 2, 3, 4});
  // These three tags are 269, 270 and 271, so the good description comes just before the Make
  // entry, whose byte type is wrong for text.
  b.bytes(tag::kDocumentName, kAscii, {}).bytes(tag::kImageDescription, kAscii, {'o', 'k', 0});
  b.bytes(tag::kMake, kByte, {'m', 0});
  Status s;
  const auto items = collect(b.build(), &s);
  EXPECT_EQ(toResult(s), kCodecDataError);
  ASSERT_EQ(items.size(), 1u);  // the empty DocumentName adds nothing
  EXPECT_EQ(text(items[0]), "ok");
}

}  // namespace
}  // namespace tifftest
