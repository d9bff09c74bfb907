/*
 * Lays out the directories of a TIFF file, or of a bare EXIF block, before any main image data is
 * written. buildDirectories settles pixel, strip and compression choices, then fills IFD0, adds
 * metadata with the EXIF and GPS directories it calls for, links a thumbnail directory, and last
 * appends the thumbnail's bytes and patches their offset. The helpers share an ImageDirectories
 * record, which also hands the results to the caller: directory ids, strip layout, and the
 * compression and alpha kind in force. Metadata arrives as big-endian items found by
 * four-character type, and goes in through fixed tables of accepted tags.
 */
#include "formats/tiff/write_directories.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace velumar::tiff {
namespace {

// A marker for the EXIF table, resolved from the item's size in addSubDirectoryItems. Raw tag rows
// go straight to addItem, which divides by the type's element size, so they must name a real type.
constexpr uint16_t kShortOrLong = 0;  // SHORT for a 2-byte item, LONG for a 4-byte one

struct TagType {
  uint16_t tag, type;
};

// Text items and the IFD0 tags they become.
struct TextTag {
  OSType item;
  uint16_t tag;
};
constexpr TextTag kTextTags[] = {
    {textItemType("nam"), tag::kDocumentName}, {textItemType("inf"), tag::kImageDescription},
    {textItemType("mak"), tag::kMake},         {textItemType("mod"), tag::kModel},
    {textItemType("ART"), tag::kArtist},       {textItemType("cpy"), tag::kCopyright},
};

// Raw tags carried through 't' 'i' items.
constexpr TagType kRawTags[] = {
    {0x830E, kDouble}, {0x85D8, kDouble}, {0x8482, kDouble}, {0x87AF, kShort},    {0x87B0, kDouble},
    {0x87B1, kAscii},  {0x8480, kDouble}, {0x0112, kShort},  {0x012D, kShort},    {0x013E, kRational},
    {0x013F, kRational}, {0x0156, kShort}, {0x0214, kRational},
};

// EXIF attributes carried through 'e' 'x' items.
constexpr TagType kExifTags[] = {
    {0xA000, kUndefined}, {0xA001, kShort},       {0x9101, kUndefined}, {0x9102, kRational},
    {0xA002, kShortOrLong}, {0xA003, kShortOrLong}, {0x927C, kUndefined}, {0x9286, kUndefined},
    {0xA004, kAscii},     {0x9003, kAscii},       {0x9004, kAscii},     {0x9290, kAscii},
    {0x9291, kAscii},     {0x9292, kAscii},       {0x829A, kRational},  {0x829D, kRational},
    {0x8822, kShort},     {0x8824, kAscii},       {0x8827, kShort},     {0x9201, kSRational},
    {0x9202, kRational},  {0x9203, kSRational},   {0x9204, kSRational}, {0x9205, kRational},
    {0x9206, kRational},  {0x9207, kShort},       {0x9208, kShort},     {0x9209, kShort},
    {0x920A, kRational},  {0xA20B, kRational},    {0xA20E, kRational},  {0xA20F, kRational},
    {0xA210, kShort},     {0xA214, kShort},       {0xA215, kRational},  {0xA217, kShort},
    {0xA300, kUndefined}, {0xA301, kUndefined},
};

// GPS attributes 0x00 (GPSVersionID) to 0x1A (GPSDestDistance), EXIF 2.2.
constexpr uint16_t kGpsTypes[] = {
    kByte,     kAscii, kRational, kAscii, kRational, kByte,     kRational, kRational, kAscii,
    kAscii,    kAscii, kRational, kAscii, kRational, kAscii,    kRational, kAscii,    kRational,
    kAscii,    kAscii, kRational, kAscii, kRational, kAscii,    kRational, kAscii,    kRational,
};
// The index is the tag number, so a dropped or extra row would give the following tags the wrong
// type. 0x1B is 27 rows, for tags 0x00 to 0x1A.
static_assert(std::size(kGpsTypes) == 0x1B);

// Of several items with one type, the first wins. The result points into the caller's items and is
// null when none matches.
const MetadataItem* findItem(std::span<const MetadataItem> items, OSType type) {
  for (const auto& item : items)
    if (item.type == type) return &item;
  return nullptr;
}

// Compares length as well as content, against the item's stored big-endian bytes; a missing item
// counts as different.
bool itemIs(std::span<const MetadataItem> items, OSType type, std::span<const uint8_t> bytes) {
  const MetadataItem* item = findItem(items, type);
  return item && std::ranges::equal(item->data, bytes);
}

// Adds an item's big-endian values as an entry in machine order; an item
// whose size is not a whole number of elements is skipped. An item for a tag
// the directory already holds (Orientation) replaces it: a directory keeps
// each tag once.
Status addItem(TiffFileWriter& w, DirectoryId dir, uint16_t tag, uint16_t type, const MetadataItem& item,
               bool& added) {
  added = false;
  const uint32_t size = elementSize(type);
  // Tested before the removal below, so a malformed item leaves the existing entry in place. For
  // SHORT, 6 bytes make 3 values, while 5 bytes are skipped.
  if (item.data.empty() || item.data.size() % size != 0) return Status::success();
  VELUMAR_TRY(w.removeEntries(dir, tag));
  std::vector<uint8_t> native = item.data;
  // Swapping goes by unit, not by element, because one element can hold two numbers: a RATIONAL is
  // a pair of LONGs. The unit must divide the element size, or the last reverse would run past the
  // buffer. On a little-endian machine the SHORT bytes 00 02 become 02 00, still the value 2.
  const uint32_t unit = swapUnit(type);
  if (std::endian::native == std::endian::little && unit > 1)
    for (std::size_t i = 0; i < native.size(); i += unit) std::reverse(native.data() + i, native.data() + i + unit);
  if (native.size() / size > UINT32_MAX) return Status::success();
  VELUMAR_TRY(w.addEntry(dir, tag, type, static_cast<uint32_t>(native.size() / size), native));
  added = true;
  return Status::success();
}

// One of the EXIF or GPS directories: created by its first accepted item.
Status addSubDirectoryItems(TiffFileWriter& w, DirectoryId ifd0, uint16_t pointerTag, char a, char b,
                            std::span<const TagType> table, std::span<const MetadataItem> items,
                            DirectoryId& dir) {
  // Walks the table rather than the items, so items with tags outside it are ignored.
  for (const TagType& row : table) {
    const MetadataItem* item = findItem(items, tagItemType(a, b, row.tag));
    if (!item) continue;
    uint16_t type = row.type;
    if (type == kShortOrLong) {
      if (item->data.size() == 2) type = kShort;
      else if (item->data.size() == 4) type = kLong;
      else continue;
    }
    // Repeats addItem's size test ahead of time, so that an item addItem would skip cannot bring
    // an empty directory into being.
    const uint32_t size = elementSize(type);
    if (item->data.empty() || item->data.size() % size != 0) continue;
    // The caller must pass dir as kNoDirectory at first; later rows then reuse the directory made
    // here.
    if (dir == kNoDirectory) {
      VELUMAR_TRY(w.addSubDirectory(ifd0, pointerTag, dir));
      if (pointerTag == tag::kExifIfd) {
        // The EXIF version is four ASCII characters with no terminating NUL, hence UNDEFINED with
        // a count of 4. The EXIF table has no row for this tag, so no item can replace it.
        const uint8_t version[4] = {'0', '2', '1', '0'};
        VELUMAR_TRY(w.addEntry(dir, 36864, kUndefined, 4, version));
      }
    }
    bool added = false;
    VELUMAR_TRY(addItem(w, dir, row.tag, type, *item, added));
  }
  return Status::success();
}

// The span borrows the text and leaves out any terminating NUL; the text must outlive its use.
std::span<const uint8_t> textBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Needs built.ifd0 and, for an image, the pixel layout, strips and compression already set. An
// EXIF block has no main image, so it gets no dimension, strip or sample entries.
Status addMainEntries(TiffFileWriter& w, const DirectoryInput& in, ImageDirectories& built) {
  const DirectoryId d = built.ifd0;
  const bool image = !in.exifBlock;
  const PixelLayout& px = built.pixels;
  if (image) {
    // The casts to 16 bits below depend on this limit of 65535.
    if (in.width > 0xFFFF || in.height > 0xFFFF) return badRequest("image too large for SHORT dimensions");
    VELUMAR_TRY(w.addShort(d, tag::kImageWidth, static_cast<uint16_t>(in.width)));
    VELUMAR_TRY(w.addShort(d, tag::kImageLength, static_cast<uint16_t>(in.height)));
    // BitsPerSample takes one value per sample: four 8-bit samples give 8, 8, 8, 8.
    const std::vector<uint16_t> bits(px.samplesPerPixel, px.bitsPerSample);
    VELUMAR_TRY(w.addShorts(d, tag::kBitsPerSample, bits));
    VELUMAR_TRY(w.addShort(d, tag::kCompression, built.compression));
    VELUMAR_TRY(w.addShort(d, tag::kPhotometric, px.photometric));
    // Added by count alone, one LONG per strip, with no offsets passed; StripByteCounts below is
    // treated the same way.
    VELUMAR_TRY(w.addEntry(d, tag::kStripOffsets, kLong, built.strips.stripCount));
  }
  // A default of top-left, which an Orientation item replaces later in addMetadataEntries.
  VELUMAR_TRY(w.addShort(d, tag::kOrientation, 1));
  if (image) {
    VELUMAR_TRY(w.addShort(d, tag::kSamplesPerPixel, px.samplesPerPixel));
    VELUMAR_TRY(w.addLong(d, tag::kRowsPerStrip, built.strips.rowsPerStrip));
    VELUMAR_TRY(w.addEntry(d, tag::kStripByteCounts, kLong, built.strips.stripCount));
  }
  // Resolutions are 16.16 fixed-point numbers, so 65536 as denominator keeps them exact: 72 per
  // inch is 4718592/65536. ResolutionUnit 2 below makes the unit the inch.
  VELUMAR_TRY(w.addRational(d, tag::kXResolution, in.hRes, 65536));
  VELUMAR_TRY(w.addRational(d, tag::kYResolution, in.vRes, 65536));
  if (image) VELUMAR_TRY(w.addShort(d, tag::kPlanarConfiguration, 1));
  if (in.exifBlock) {
    // A big-endian SHORT of 2, as the item stores it. A missing item or any other value gives 1.
    const uint8_t centred[2] = {0, 2};
    VELUMAR_TRY(w.addShort(d, tag::kYCbCrPositioning,
                           itemIs(in.metadata, tagItemType('t', 'i', tag::kYCbCrPositioning), centred) ? 2 : 1));
  }
  VELUMAR_TRY(w.addShort(d, tag::kResolutionUnit, 2));
  if (image && px.photometric == 3) {
    // A TIFF colour map holds all reds, then all greens, then all blues. With 4 bits per pixel n
    // is 16, so colour 3 goes to map[3], map[19] and map[35]. Missing colours stay black and
    // surplus ones are dropped.
    const uint32_t n = std::min<uint32_t>(1u << px.bitsPerPixel, 256);
    std::vector<uint16_t> map(3 * n, 0);
    for (uint32_t i = 0; i < std::min<std::size_t>(n, in.colours.size()); ++i) {
      map[i] = in.colours[i].red;
      map[n + i] = in.colours[i].green;
      map[2 * n + i] = in.colours[i].blue;
    }
    VELUMAR_TRY(w.addShorts(d, tag::kColorMap, map));
  }
  // Grey + alpha declares its alpha too: without ExtraSamples readers take
  // the second sample for an unknown channel.
  if (image && ((px.samplesPerPixel == 4 && px.photometric == 2) || (px.samplesPerPixel == 2 && px.photometric == 1))) {
    // An item of exactly these bytes selects ExtraSamples 1, associated (premultiplied) alpha;
    // otherwise 2, unassociated, is written. The choice is kept in built for the caller.
    const uint8_t associated[4] = {0, 0, 1, 2};
    built.associatedAlpha = itemIs(in.metadata, fourcc("almo"), associated);
    VELUMAR_TRY(w.addShort(d, tag::kExtraSamples, built.associatedAlpha ? 1 : 2));
  }
  VELUMAR_TRY(w.addAscii(d, tag::kSoftware, textBytes(in.software)));
  VELUMAR_TRY(w.addAscii(d, tag::kHostComputer, textBytes("Win32")));
  VELUMAR_TRY(w.addAscii(d, tag::kDateTime, textBytes(in.dateTime)));
  if (!in.profile.empty()) {
    // An oversized profile fails the whole build rather than being left out.
    if (in.profile.size() > TiffFileWriter::kMaxValueBytes) return badRequest("profile too large");
    VELUMAR_TRY(w.addEntry(d, tag::kIccProfile, kUndefined, static_cast<uint32_t>(in.profile.size()), in.profile));
  }
  return Status::success();
}

// Must follow addMainEntries, since a raw item replaces an entry already present under its tag.
Status addMetadataEntries(TiffFileWriter& w, const DirectoryInput& in, ImageDirectories& built) {
  if (in.metadata.empty()) return Status::success();
  for (const TextTag& row : kTextTags)
    if (const MetadataItem* item = findItem(in.metadata, row.item)) VELUMAR_TRY(w.addAscii(built.ifd0, row.tag, item->data));
  for (const TagType& row : kRawTags) {
    if (const MetadataItem* item = findItem(in.metadata, tagItemType('t', 'i', row.tag))) {
      bool added = false;
      VELUMAR_TRY(addItem(w, built.ifd0, row.tag, row.type, *item, added));
    }
  }
  // Without this flag the text and raw tags above are still written, but EXIF and GPS items are
  // ignored.
  if (!in.exif) return Status::success();
  VELUMAR_TRY(addSubDirectoryItems(w, built.ifd0, tag::kExifIfd, 'e', 'x', kExifTags, in.metadata, built.exif));
  TagType gps[std::size(kGpsTypes)];
  // Turns the array index into the tag: row 2 becomes {2, kRational}.
  for (uint16_t t = 0; t < std::size(kGpsTypes); ++t) gps[t] = {t, kGpsTypes[t]};
  return addSubDirectoryItems(w, built.ifd0, tag::kGpsIfd, 'g', 'p', gps, in.metadata, built.gps);
}

bool hasUncompressedThumbnail(const DirectoryInput& in) { return !in.thumbnail.pixels.empty(); }
// Uncompressed pixels take precedence when both kinds are given, and a JPEG thumbnail also needs
// the exif flag.
bool hasJpegThumbnail(const DirectoryInput& in) { return !hasUncompressedThumbnail(in) && in.exif && !in.thumbnail.jpeg.empty(); }

// Links the thumbnail as the directory after IFD0. Its data offset is written as 0 here, because
// the position is unknown until buildDirectories has laid out the directories.
Status addThumbnailDirectory(TiffFileWriter& w, const DirectoryInput& in, ImageDirectories& built) {
  if (!hasUncompressedThumbnail(in) && !hasJpegThumbnail(in)) return Status::success();
  DirectoryId t = kNoDirectory;
  VELUMAR_TRY(w.newDirectory(t));
  VELUMAR_TRY(w.linkNext(built.ifd0, t));
  built.thumbnail = t;
  const ThumbnailInput& th = in.thumbnail;
  if (hasUncompressedThumbnail(in)) {
    // Multiplied in 64 bits so that large values cannot wrap and pass the test below. A 160 by 120
    // thumbnail needs rows of at least 480 bytes; at exactly 480, the pixels must come to 57600
    // bytes.
    const uint64_t bytes = uint64_t(th.rowBytes) * th.height;
    if (th.width == 0 || th.height == 0 || th.width > 0xFFFF || th.height > 0xFFFF ||
        th.rowBytes < uint64_t(th.width) * 3 || bytes != th.pixels.size())
      return badRequest("thumbnail size differs from its pixels");
    // The value 1 marks a reduced-resolution version of another image in the file.
    VELUMAR_TRY(w.addLong(t, tag::kNewSubfileType, 1));
    VELUMAR_TRY(w.addShort(t, tag::kImageWidth, static_cast<uint16_t>(th.width)));
    VELUMAR_TRY(w.addShort(t, tag::kImageLength, static_cast<uint16_t>(th.height)));
    const uint16_t bits[3] = {8, 8, 8};
    VELUMAR_TRY(w.addShorts(t, tag::kBitsPerSample, bits));
    VELUMAR_TRY(w.addShort(t, tag::kCompression, 1));
    VELUMAR_TRY(w.addShort(t, tag::kPhotometric, 2));
    VELUMAR_TRY(w.addLong(t, tag::kStripOffsets, 0));
    VELUMAR_TRY(w.addShort(t, tag::kSamplesPerPixel, 3));
    // All rows form a single strip, so one offset and one byte count describe the pixels.
    VELUMAR_TRY(w.addLong(t, tag::kRowsPerStrip, th.height));
    VELUMAR_TRY(w.addLong(t, tag::kStripByteCounts, static_cast<uint32_t>(bytes)));
    VELUMAR_TRY(w.addShort(t, tag::kPlanarConfiguration, 1));
  } else {
    if (th.jpeg.size() > TiffFileWriter::kMaxValueBytes) return badRequest("thumbnail too large");
    // Old-style JPEG: the stream is located by the interchange format offset and length instead of
    // by strips.
    VELUMAR_TRY(w.addShort(t, tag::kCompression, 6));
    VELUMAR_TRY(w.addLong(t, tag::kJpegInterchangeFormat, 0));
    VELUMAR_TRY(w.addLong(t, tag::kJpegInterchangeFormatLength, static_cast<uint32_t>(th.jpeg.size())));
    VELUMAR_TRY(w.addShort(t, tag::kYCbCrPositioning, 1));
  }
  VELUMAR_TRY(w.addRational(t, tag::kXResolution, in.hRes, 65536));
  VELUMAR_TRY(w.addRational(t, tag::kYResolution, in.vRes, 65536));
  return w.addShort(t, tag::kResolutionUnit, 2);
}

}  // namespace

// Any failing step ends the build at once and leaves built partly filled, so its contents count
// only on success.
Status buildDirectories(TiffFileWriter& w, const DirectoryInput& in, ImageDirectories& built) {
  // Clears ids left from an earlier build, since later steps compare them with kNoDirectory to
  // decide what exists.
  built = {};
  if (!in.exifBlock) {
    VELUMAR_TRY(pixelLayoutFor(in.depth, built.pixels));
    VELUMAR_TRY(stripLayoutFor(in.width, in.height, built.pixels.bitsPerPixel, built.strips));
    if (in.compression != kCompressionNone && in.compression != kCompressionPackBits)
      return badRequest("compression not written");
    // 16-bit samples are stored uncompressed even when PackBits was requested, so the caller must
    // encode by built.compression, not by its own request.
    built.compression = built.pixels.bitsPerSample == 16 ? kCompressionNone : in.compression;
  }
  VELUMAR_TRY(w.newDirectory(built.ifd0));
  VELUMAR_TRY(w.setRoot(built.ifd0));
  VELUMAR_TRY(addMainEntries(w, in, built));
  VELUMAR_TRY(addMetadataEntries(w, in, built));
  VELUMAR_TRY(addThumbnailDirectory(w, in, built));
  // Every entry has to be in place before the layout is fixed. The thumbnail bytes are appended
  // after it, and only then can their offset replace the 0 written earlier.
  VELUMAR_TRY(w.layOut());
  if (built.thumbnail != kNoDirectory) {
    const bool jpeg = !hasUncompressedThumbnail(in);
    const auto bytes = jpeg ? in.thumbnail.jpeg : in.thumbnail.pixels;
    VELUMAR_TRY(w.appendBlock({bytes.begin(), bytes.end()}));
    VELUMAR_TRY(w.setLong(built.thumbnail, jpeg ? tag::kJpegInterchangeFormat : tag::kStripOffsets, 0, w.appendedOffset()));
  }
  return Status::success();
}

// Works on a copy of the input so that the flag can be forced on. Depth, dimensions and
// compression are then not examined.
Status buildExifBlock(const DirectoryInput& input, ByteOrder order, std::vector<uint8_t>& out) {
  DirectoryInput in = input;
  in.exifBlock = true;
  TiffFileWriter w;
  ImageDirectories built;
  VELUMAR_TRY(buildDirectories(w, in, built));
  return w.writeHeaderAndDirectories(order, out);
}

// A rough size, not a measured one: both thumbnail forms are counted although at most one is
// written. A 3000-byte profile and two 10-byte items give 8000 + 3000 + 100 + 26 + 26 = 11152.
uint64_t headerEstimate(const DirectoryInput& in) {
  uint64_t size = 8000 + in.profile.size();
  if (!in.metadata.empty()) {
    size += 100;
    for (const auto& item : in.metadata) size += item.data.size() + 16;
  }
  if (!in.thumbnail.pixels.empty()) size += 200 + in.thumbnail.pixels.size();
  if (!in.thumbnail.jpeg.empty()) size += 200 + in.thumbnail.jpeg.size();
  return size;
}

// Reads the version as one decimal digit per four bits, so each of those must be 0 to 9.
// 0x01038000 ends the text with 1.0.3, and 0x02104012 with 2.1a12.
std::string softwareText(bool haveVersion, uint32_t v) {
  std::string text = "Velumar";
  if (!haveVersion) return text;
  auto digit = [](uint32_t d) { return static_cast<char>('0' + (d & 0xF)); };
  text += ' ';
  if (v >= 0x10000000) text += digit(v >> 28);
  text += digit(v >> 24);
  text += '.';
  text += digit(v >> 20);
  if ((v >> 16) & 0xF) text += '.', text += digit(v >> 16);
  const uint32_t stage = (v >> 8) & 0xFF;
  // A final release stops here, so its low byte is not shown. A stage not listed below adds its
  // number without a letter.
  if (stage == 0x80) return text;
  if (stage == 0x20) text += 'd';
  else if (stage == 0x40) text += 'a';
  else if (stage == 0x60) text += 'b';
  if ((v >> 4) & 0xF) text += digit(v >> 4);
  text += digit(v);
  return text;
}

// The remainders keep non-negative fields to their widths, giving the 19 characters TIFF's
// DateTime expects: year 12024 prints as 2024. They do not check the calendar, so month 13 prints
// as 13.
std::string dateTimeText(int year, int month, int day, int hour, int minute, int second) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", year % 10000, month % 100, day % 100, hour % 100,
                minute % 100, second % 100);
  return text;
}

}  // namespace velumar::tiff
