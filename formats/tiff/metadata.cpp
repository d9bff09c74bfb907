/*
 * Turns one TIFF directory into an ordered list of metadata items. collectMetadata() opens and
 * checks the directory, then appends items step by step, from the text tags to the EXIF and GPS
 * entries, so moving a step changes the order of the result. Damage is met in two ways: a wrong
 * type or a failed read of a directory entry ends the collection with an error, while malformed
 * bytes inside the Photoshop block only end the walk over that block.
 */
#include "formats/tiff/metadata.h"

#include <array>

#include "formats/tiff/describe.h"
#include "formats/tiff/directory.h"

namespace velumar::tiff {
namespace {

struct TextTag {
  uint16_t tag;
  OSType item;
};
// The items come out in this table's order, whatever the order of the tags in the file.
constexpr std::array<TextTag, 9> kTextTags = {{
    {tag::kDocumentName, textItemType("nam")},
    {tag::kImageDescription, textItemType("inf")},
    {tag::kMake, textItemType("mak")},
    {tag::kModel, textItemType("mod")},
    {tag::kSoftware, textItemType("swr")},
    {tag::kDateTime, textItemType("day")},
    {tag::kArtist, textItemType("ART")},
    {tag::kHostComputer, textItemType("hst")},
    {tag::kCopyright, textItemType("cpy")},
}};

// IPTC datasets of record 2 that become text items, and the TIFF tag whose
// presence makes the dataset redundant (0: never).
struct IptcDataset {
  uint8_t dataset;
  OSType item;
  uint16_t supersededBy;
};
constexpr std::array<IptcDataset, 5> kIptcDatasets = {{
    {55, textItemType("day"), tag::kDateTime},
    {105, textItemType("nam"), tag::kDocumentName},
    {115, textItemType("src"), 0},
    {116, textItemType("cpy"), tag::kCopyright},
    {120, textItemType("inf"), tag::kImageDescription},
}};

// Tags stored raw as 't' 'i' + tag, in this order.
constexpr std::array<uint16_t, 17> kRawTags = {33550, 34264, 33922, 34735, 34736, 34737, 33920, 34117, 34118,
                                               529,   531,   274,   301,   318,   319,   342,   532};

// EXIF and GPS entries that are not passed on.
constexpr bool skippedSubEntry(uint16_t t) { return t == 0x8828 || t == 0xA20C || t == 0xA302; }

// These types have one-byte elements, so their values can be read raw, with no byte order to
// apply.
bool isByteBlock(const Entry& e) { return e.type == kByte || e.type == kAscii || e.type == kUndefined; }

// The IPTC text items inside a Photoshop image-resource block.
void walkImageResources(const std::vector<uint8_t>& block, const Directory& dir, std::vector<MetadataItem>& items) {
  std::size_t at = 0;
  // The subtraction cannot wrap: wherever has() is called, `at` is no greater than block.size(),
  // because the advances within a resource are checked first.
  auto has = [&](std::size_t n) { return n <= block.size() - at; };
  while (at < block.size()) {
    if (!has(4) || block[at] != '8' || block[at + 1] != 'B' || block[at + 2] != 'I' || block[at + 3] != 'M') return;
    at += 4;
    if (!has(3)) return;
    const uint16_t id = loadU16be(&block[at]);
    at += 2;
    // A length-prefixed name, padded to an even length.
    const std::size_t nameBytes = (std::size_t(block[at]) + 2) & ~std::size_t(1);
    // The length byte counts towards the padding: an empty name takes 2 bytes, a 3-character one
    // 4, a 4-character one 6.
    if (!has(nameBytes)) return;
    at += nameBytes;
    if (!has(4)) return;
    const uint32_t size = loadU32be(&block[at]);
    at += 4;
    if (!has(size)) return;
    if (id == 0x0404) {
      // IPTC records: 0x1C, record, dataset, 16-bit length, data.
      std::size_t r = at;
      const std::size_t end = at + size;
      // r never passes end, since a dataset's length is checked against what is left after its
      // 5-byte header before r moves on.
      while (end - r >= 5) {
        // Another marker or record number ends the walk, so datasets of record 2 that follow it
        // are not looked at.
        if (block[r] != 0x1C || block[r + 1] != 2) break;
        const uint8_t dataset = block[r + 2];
        const uint16_t length = loadU16be(&block[r + 3]);
        if (length > end - r - 5) break;
        for (const IptcDataset& d : kIptcDatasets) {
          if (d.dataset != dataset || (d.supersededBy && dir.has(d.supersededBy))) continue;
          // A dataset that is repeated gives an item each time, and one of length 0 gives an empty
          // item.
          items.push_back({MetadataItem::Kind::text, d.item,
                           std::vector<uint8_t>(block.begin() + long(r + 5), block.begin() + long(r + 5 + length))});
        }
        r += 5 + std::size_t(length);
      }
      // Resources after the first IPTC one are not visited.
      return;
    }
    // Resource data is padded to an even length: 5 bytes take 6. If the last pad byte is absent,
    // `at` ends one past the block, which the loop condition catches before has() could wrap.
    at += (std::size_t(size) + 1) & ~std::size_t(1);
  }
}

// Every entry of an EXIF or GPS directory as a raw item.
Status collectSubDirectory(ByteSource& source, ByteOrder order, const Entry& pointer, char a, char b,
                           std::vector<MetadataItem>& items) {
  // The inline value is used as the directory's file offset.
  if (pointer.type != kLong) return malformed("EXIF or GPS pointer not LONG");
  Directory sub;
  VELUMAR_TRY(readDirectory(source, order, pointer.inlineValue, sub));
  for (const Entry& e : sub.entries) {
    if (skippedSubEntry(e.tag)) continue;
    MetadataItem item{MetadataItem::Kind::raw, tagItemType(a, b, e.tag), {}};
    // The item is appended only once its value has been read, so an error leaves no half-filled
    // item in the list.
    VELUMAR_TRY(readValuesBigEndian(source, order, e, kMaxMetadataItemBytes, item.data));
    items.push_back(std::move(item));
  }
  return Status::success();
}

}  // namespace

Status collectMetadata(ByteSource& source, uint32_t imageIndex, std::vector<MetadataItem>& items) {
  Header header;
  Directory dir;
  VELUMAR_TRY(openDirectory(source, imageIndex, header, dir));
  // The directory rules of metadata mode (no compression or depth checks).
  ImporterOptions opts;
  opts.imageIndex = imageIndex;
  opts.lenient = true;
  opts.metadataMode = true;
  opts.want = 0;
  ImageDescription description;
  // Nothing has been appended yet, so a directory that fails these rules leaves `items` untouched.
  VELUMAR_TRY(describeDirectory(source, dir, opts, description));
  const ByteOrder order = dir.order;

  for (const TextTag& t : kTextTags) {
    const Entry* e = dir.find(t.tag);
    if (!e) continue;
    if (e->type != kAscii) return malformed("text tag not ASCII");
    MetadataItem item{MetadataItem::Kind::text, t.item, {}};
    VELUMAR_TRY(readRawBytes(source, *e, kMaxMetadataItemBytes, item.data));
    // One terminating NUL is dropped, so "abc" stored in 4 bytes gives 3. A lone NUL leaves
    // nothing and adds no item; NULs further in are kept.
    if (!item.data.empty() && item.data.back() == 0) item.data.pop_back();
    if (!item.data.empty()) items.push_back(std::move(item));
  }

  if (const Entry* e = dir.find(tag::kPhotoshopResources)) {
    if (!isByteBlock(*e)) return malformed("image resources not BYTE or UNDEFINED");
    std::vector<uint8_t> block;
    VELUMAR_TRY(readRawBytes(source, *e, kMaxMetadataItemBytes, block));
    // A shorter block is passed over without an error.
    if (block.size() >= 16) {
      // The item takes a copy because the walk still reads the block.
      items.push_back({MetadataItem::Kind::raw, fourcc("iptc"), block});
      walkImageResources(block, dir, items);
    }
  }

  if (const Entry* e = dir.find(tag::kIccProfile)) {
    MetadataItem item{MetadataItem::Kind::raw, fourcc("icc "), {}};
    VELUMAR_TRY(readValuesBigEndian(source, order, *e, kMaxMetadataItemBytes, item.data));
    items.push_back(std::move(item));
  }
  for (uint16_t t : kRawTags) {
    const Entry* e = dir.find(t);
    if (!e) continue;
    MetadataItem item{MetadataItem::Kind::raw, tagItemType('t', 'i', t), {}};
    VELUMAR_TRY(readValuesBigEndian(source, order, *e, kMaxMetadataItemBytes, item.data));
    items.push_back(std::move(item));
  }

  if (description.extraSample == 1u || description.extraSample == 2u) {
    // ExtraSamples 1 is associated alpha and gives the bytes 00 00 01 02; 2 is unassociated and
    // gives 00 00 01 00. The shifts fix the byte order on every host.
    const uint32_t kind = description.extraSample == 1u ? 0x00000102 : 0x00000100;
    items.push_back({MetadataItem::Kind::bytes, fourcc("almo"),
                     {uint8_t(kind >> 24), uint8_t(kind >> 16), uint8_t(kind >> 8), uint8_t(kind)}});
  }

  // Both flags together give one 8-byte item, "n=thn=pg"; with neither, no item is added.
  auto subfileItem = [&](bool thumbnail, bool page) {
    MetadataItem item{MetadataItem::Kind::bytes, fourcc("nth?"), {}};
    if (thumbnail) item.data.insert(item.data.end(), {'n', '=', 't', 'h'});
    if (page) item.data.insert(item.data.end(), {'n', '=', 'p', 'g'});
    if (!item.data.empty()) items.push_back(std::move(item));
  };
  if (description.newSubfileType) subfileItem(*description.newSubfileType & 1, *description.newSubfileType & 2);

  if (const Entry* e = dir.find(tag::kExifIfd)) {
    VELUMAR_TRY(collectSubDirectory(source, order, *e, 'e', 'x', items));
    // With no NewSubfileType to go by, image index 2 of a file is marked as a thumbnail if it has
    // an EXIF directory.
    if (imageIndex == 2 && !description.newSubfileType) subfileItem(true, false);
  }
  if (const Entry* e = dir.find(tag::kGpsIfd)) VELUMAR_TRY(collectSubDirectory(source, order, *e, 'g', 'p', items));
  return Status::success();
}

}  // namespace velumar::tiff
