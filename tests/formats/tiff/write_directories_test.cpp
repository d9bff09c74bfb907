// The directories of a written file: image entries by depth, metadata items
// carried into IFD0 and the EXIF and GPS directories (checked against
// exiftool on a peer-tagged file), thumbnails and the EXIF block.
#include <gtest/gtest.h>

#include "formats/tiff/write_directories.h"
#include "tiff_support.h"

namespace tifftest {
namespace {

// The bytes are the item's value as stored, high byte first: the tests below pass {0, 5} and
// expect to read back 5 in either file order.
MetadataItem raw(OSType type, std::vector<uint8_t> data) { return {MetadataItem::Kind::raw, type, std::move(data)}; }

// Builds the directories and writes a whole file with the strips filled by
// `pixel` (one byte per file byte, stored as they are: uncompressed).
std::vector<uint8_t> writeImage(const DirectoryInput& in, ByteOrder order, ImageDirectories& built,
                                uint8_t (*pixel)(uint64_t) = [](uint64_t i) { return uint8_t(i * 5 + i / 7); }) {
  TiffFileWriter w;
  // The directories come back already laid out, so no layOut() call follows. From here the sizes
  // are fixed and just the strip tables are still filled in.
  EXPECT_TRUE(buildDirectories(w, in, built).ok());
  std::vector<uint8_t> strips;
  for (uint32_t s = 0; s < built.strips.stripCount; ++s) {
    // The last strip holds what is left of the height, which may be less than a full strip.
    const uint32_t rows = std::min(built.strips.rowsPerStrip, in.height - s * built.strips.rowsPerStrip);
    const uint32_t bytes = rows * built.strips.rowBytes;
    // The offset is recorded before the position moves on, and both tables are filled before the
    // header is written below, because that call serialises their values.
    EXPECT_TRUE(w.setLong(built.ifd0, tag::kStripOffsets, s, w.dataPosition()).ok());
    EXPECT_TRUE(w.setLong(built.ifd0, tag::kStripByteCounts, s, bytes).ok());
    // The index passed to `pixel` is the size of everything pushed so far, so the pattern runs on
    // from one strip to the next instead of restarting.
    for (uint32_t i = 0; i < bytes; ++i) strips.push_back(pixel(strips.size()));
    w.setDataPosition(w.dataPosition() + bytes);
  }
  std::vector<uint8_t> file;
  EXPECT_TRUE(w.writeHeaderAndDirectories(order, file).ok());
  // The recorded offsets hold only if the header bytes end exactly where the first strip was
  // placed, so nothing may be inserted between the two.
  file.insert(file.end(), strips.begin(), strips.end());
  return file;
}

// A written file read back through the directory reader. `file` must stay declared before
// `source`: members are initialised in declaration order, and `source` is built over the bytes
// that `file` has just taken over.
struct Parsed {
  std::vector<uint8_t> file;
  SpanSource source{std::span<const uint8_t>{}};
  Header header;
  Directory ifd0;
  explicit Parsed(std::vector<uint8_t> bytes) : file(std::move(bytes)), source(file) {
    EXPECT_TRUE(readHeader(source, header).ok());
    EXPECT_TRUE(readDirectory(source, header.order, header.firstDirectory, ifd0).ok());
  }
  // An absent tag yields UINT32_MAX without failing the test, so callers can compare against that
  // value to check absence. A tag that is present but has no value at index i fails the
  // expectation.
  uint32_t value(const Directory& d, uint16_t t, uint32_t i = 0) {
    const Entry* e = d.find(t);
    uint32_t v = UINT32_MAX;
    if (e) EXPECT_TRUE(readUnsigned(source, header.order, *e, i, v).ok());
    return v;
  }
  // Follows the offset stored in IFD0 under tag t. Callers check that the tag exists first, as an
  // absent one would hand UINT32_MAX to the reader as an offset.
  Directory sub(uint16_t t) {
    Directory d;
    EXPECT_TRUE(readDirectory(source, header.order, value(ifd0, t), d).ok());
    return d;
  }
  // Tags are returned in stored order, so comparing them with a list checks the sorting as well as
  // the presence of each tag.
  std::vector<uint16_t> tags(const Directory& d) {
    std::vector<uint16_t> out;
    for (const auto& e : d.entries) out.push_back(e.tag);
    return out;
  }
};

TEST(TiffWriteDirectories, ImageEntriesByDepth) {
  // The two items differ in their last byte alone, 2 against 0. That byte decides between
  // ExtraSamples 1 (associated alpha) and 2 (unassociated alpha) in the cases below.
  const std::vector<MetadataItem> associated = {{MetadataItem::Kind::bytes, fourcc("almo"), {0, 0, 1, 2}}};
  const std::vector<MetadataItem> straight = {{MetadataItem::Kind::bytes, fourcc("almo"), {0, 0, 1, 0}}};
  struct Case {
    uint32_t depth;
    std::span<const MetadataItem> metadata;
    uint16_t compression, extraSamples;  // UINT16_MAX: no ExtraSamples
  };
  const Case cases[] = {
      {24, {}, kCompressionPackBits, UINT16_MAX},
      {32, {}, kCompressionPackBits, 2},
      {32, associated, kCompressionPackBits, 1},
      {32, straight, kCompressionPackBits, 2},
      {kDepthRgb16, {}, kCompressionNone, UINT16_MAX},  // 16-bit samples: never PackBits
      {kDepthRgba16, associated, kCompressionNone, 1},
      {40, {}, kCompressionPackBits, UINT16_MAX},
      {kDepthGreyA16, {}, kCompressionNone, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    DirectoryInput in;
    in.width = 20;
    in.height = 9;
    in.depth = c.depth;
    in.metadata = c.metadata;
    in.dateTime = "2026:12:18 23:40:00";
    ImageDirectories built;
    // `compression` is left at its default, and the 8-bit cases expect that to come out as
    // PackBits. The strip bytes are not really packed, which does not matter here because only
    // directory entries are examined.
    Parsed p(writeImage(in, ByteOrder::little, built));
    EXPECT_EQ(p.value(p.ifd0, tag::kCompression), c.compression);
    EXPECT_EQ(p.value(p.ifd0, tag::kSamplesPerPixel), built.pixels.samplesPerPixel);
    // Reading the last sample's value also proves that the array is long enough: for 24-bit RGB
    // this is index 2 of three values.
    EXPECT_EQ(p.value(p.ifd0, tag::kBitsPerSample, built.pixels.samplesPerPixel - 1), built.pixels.bitsPerSample);
    // The 16-bit marker has to be widened, since value() reports an absent tag as the 32-bit
    // UINT32_MAX and 65535 would not equal it.
    EXPECT_EQ(p.value(p.ifd0, tag::kExtraSamples), c.extraSamples == UINT16_MAX ? UINT32_MAX : c.extraSamples);
    EXPECT_EQ(built.associatedAlpha, c.extraSamples == 1);
    EXPECT_FALSE(p.ifd0.has(tag::kYCbCrPositioning));
  }
  // Each refusal is isolated. The first call has a good depth and a compression that is not
  // supported; the second restores the compression and breaks the depth, so the different result
  // code can come only from the depth.
  DirectoryInput bad;
  bad.width = bad.height = 4;
  bad.depth = 24;
  bad.compression = 5;
  TiffFileWriter w;
  ImageDirectories built;
  EXPECT_EQ(toResult(buildDirectories(w, bad, built)), -50);
  bad.compression = kCompressionNone;
  bad.depth = 16;
  EXPECT_EQ(toResult(buildDirectories(w, bad, built)), -8972);
}

TEST(TiffWriteDirectories, PaletteImagesCarryTheColourTable) {
  // Sixteen colours for an 8-bit image that can index 256. The three channels follow different
  // formulas, so a swapped or interleaved channel would show up in the checks.
  std::vector<RGBColor> colours(16);
  for (uint16_t i = 0; i < 16; ++i) colours[i] = {uint16_t(i * 4096), uint16_t(65535 - i), uint16_t(i)};
  DirectoryInput in;
  in.width = 30;
  in.height = 7;
  in.depth = 8;
  in.compression = kCompressionNone;
  in.colours = colours;
  in.dateTime = "2026:12:18 23:40:00";
  ImageDirectories built;
  // Pixel values stay within 0 to 15, the indices that have a colour. With 30-byte rows, the pixel
  // at (5,0) has index 5, which the Pillow check below relies on.
  Parsed p(writeImage(in, ByteOrder::big, built, [](uint64_t i) { return uint8_t(i % 16); }));
  const Entry* map = p.ifd0.find(tag::kColorMap);
  ASSERT_NE(map, nullptr);
  // 768 is 3 x 256: TIFF stores all the reds, then all the greens, then all the blues, whatever
  // the number of colours supplied.
  ASSERT_EQ(map->count, 768u);
  EXPECT_EQ(p.value(p.ifd0, tag::kPhotometric), 3u);
  EXPECT_EQ(p.value(p.ifd0, tag::kColorMap, 5), 5u * 4096);
  // The green block starts at 256 and the blue one at 512, so this is green of colour 3: 65535 - 3
  // = 65532.
  EXPECT_EQ(p.value(p.ifd0, tag::kColorMap, 256 + 3), 65532u);
  EXPECT_EQ(p.value(p.ifd0, tag::kColorMap, 512 + 15), 15u);
  // Unsupplied colours must be zero. The indices are the first and last unused red, the first
  // unused green and the last blue.
  for (uint32_t i : {16u, 255u, 256u + 16, 767u}) EXPECT_EQ(p.value(p.ifd0, tag::kColorMap, i), 0u);
  // libtiff expands the palette to the table's colours.
  TempDir dir;
  writeFile(dir / "p.tif", p.file);
  ASSERT_TRUE(run("tiff2rgba '" + (dir / "p.tif").string() + "' '" + (dir / "rgba.tif").string() + "'", dir / "log"));
  // Colour 5 is (20480, 65530, 5) in 16 bits; the high bytes give (80, 255, 0).
  ASSERT_TRUE(run(std::string(kPython) + " -c \"from PIL import Image; im=Image.open('" + (dir / "rgba.tif").string() +
                      "'); assert im.getpixel((5,0))[:3]==(80,255,0), im.getpixel((5,0))\"",
                  dir / "log"))
      << [&] { const auto log = readFile(dir / "log"); return std::string(log.begin(), log.end()); }();
}

TEST(TiffWriteDirectories, ExifItemsBySizeAndDirectoriesOnDemand) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint16_t type;  // 0: skipped
  };
  // The item's size picks the TIFF type: two bytes become a SHORT holding 5, four bytes a LONG
  // holding 256. Three bytes fit neither, so the item is dropped.
  const Case cases[] = {{{0, 5}, kShort}, {{0, 0, 1, 0}, kLong}, {{0, 0, 1}, 0}};
  for (const auto& c : cases) {
    const std::vector<MetadataItem> items = {raw(tagItemType('e', 'x', 0xA002), c.bytes)};
    for (bool exif : {false, true}) {
      DirectoryInput in;
      in.metadata = items;
      in.exif = exif;
      in.dateTime = "2026:12:18 23:40:00";
      std::vector<uint8_t> block;
      ASSERT_TRUE(buildExifBlock(in, ByteOrder::big, block).ok());
      Parsed p(block);
      // The directory needs both the `exif` flag and at least one usable item. With the three-byte
      // item it is absent even when the flag is set, so no empty EXIF directory is left behind.
      EXPECT_EQ(p.ifd0.has(tag::kExifIfd), exif && c.type != 0);
      EXPECT_FALSE(p.ifd0.has(tag::kGpsIfd));
      if (!p.ifd0.has(tag::kExifIfd)) continue;
      Directory d = p.sub(tag::kExifIfd);
      ASSERT_NE(d.find(0xA002), nullptr);
      EXPECT_EQ(d.find(0xA002)->type, c.type);
      // 5 is {0, 5} and 256 is {0, 0, 1, 0}, both read high byte first.
      EXPECT_EQ(p.value(d, 0xA002), c.type == kShort ? 5u : 256u);
    }
  }
}

TEST(TiffWriteDirectories, ExifBlockHoldsNoImage) {
  // The GPS items are given with tag 6 before tag 5, so the ascending list expected further down
  // shows that sorting does not depend on item order.
  const std::vector<MetadataItem> items = {raw(tagItemType('e', 'x', 0x829D), {0, 0, 0, 28, 0, 0, 0, 10}),
                                           raw(tagItemType('t', 'i', 531), {0, 2}),
                                           raw(tagItemType('g', 'p', 0x06), {0, 0, 0, 35, 0, 0, 0, 1}),
                                           raw(tagItemType('g', 'p', 0x05), {0, 0})};  // 2 BYTEs
  for (ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
    DirectoryInput in;
    in.metadata = items;
    in.exif = true;
    in.software = "Velumar 6.4";
    in.dateTime = "2026:12:18 23:40:00";
    std::vector<uint8_t> block;
    ASSERT_TRUE(buildExifBlock(in, order, block).ok());
    Parsed p(block);
    // The tags that would describe pixels, such as 256 (ImageWidth) and 273 (StripOffsets), are
    // missing. 34665 and 34853 point to the EXIF and GPS directories, and 531 comes from the 'ti'
    // item.
    const std::vector<uint16_t> ifd0 = {274, 282, 283, 296, 305, 306, 316, 531, 34665, 34853};
    EXPECT_EQ(p.tags(p.ifd0), ifd0);
    EXPECT_EQ(p.value(p.ifd0, tag::kYCbCrPositioning), 2u);
    // "Velumar 6.4" is 11 characters, and the count includes the terminating zero.
    EXPECT_EQ(p.ifd0.find(tag::kSoftware)->count, 12u);
    EXPECT_EQ(p.ifd0.next, 0u);
    Directory exif = p.sub(tag::kExifIfd);
    // 36864 (ExifVersion) has no item behind it: it is added once the directory exists.
    EXPECT_EQ(p.tags(exif), (std::vector<uint16_t>{0x829D, 36864}));
    uint32_t n = 0, d = 0;
    ASSERT_TRUE(readRational(p.source, p.header.order, *exif.find(0x829D), 0, n, d).ok());
    // Cross-multiplying compares the ratio, so 28/10 and a reduced 14/5 would both pass.
    EXPECT_EQ(n * 10, 28u * d);
    Directory gps = p.sub(tag::kGpsIfd);
    EXPECT_EQ(p.tags(gps), (std::vector<uint16_t>{5, 6}));
    EXPECT_EQ(gps.find(5)->count, 2u);
  }
}

TEST(TiffWriteDirectories, Thumbnails) {
  // Five by four RGB pixels, 60 bytes without row padding.
  std::vector<uint8_t> rgb(5 * 4 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 11);
  // Just a start and an end marker plus one more byte. The bytes are compared as a block and never
  // decoded, so they need not form a picture; the odd length checks that the stored length is
  // exact.
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9, 0x00};
  struct Case {
    bool uncompressed, jpeg, exif, expected;
  };
  // A JPEG thumbnail is written only together with EXIF, whereas an uncompressed one does not need
  // it. When both are supplied, the uncompressed one is expected.
  const Case cases[] = {{true, false, false, true}, {false, true, false, false}, {false, true, true, true},
                        {true, true, true, true}};
  for (const auto& c : cases) {
    DirectoryInput in;
    in.width = 40;
    in.height = 30;
    in.depth = 24;
    in.compression = kCompressionNone;
    in.exif = c.exif;
    in.dateTime = "2026:12:18 23:40:00";
    // This assigns the whole thumbnail, including an empty `jpeg`, so it has to come before the
    // JPEG bytes are set. 15 is the row size, 5 pixels x 3 bytes.
    if (c.uncompressed) in.thumbnail = {rgb, 5, 4, 15, {}};
    if (c.jpeg) in.thumbnail.jpeg = jpeg;
    ImageDirectories built;
    Parsed p(writeImage(in, ByteOrder::big, built));
    ASSERT_EQ(p.ifd0.next != 0, c.expected);
    if (!c.expected) continue;
    Directory t;
    ASSERT_TRUE(readDirectory(p.source, p.header.order, p.ifd0.next, t).ok());
    if (c.uncompressed) {
      // Strip offsets count from the start of the file, so they index the file's bytes directly.
      const uint32_t at = p.value(t, tag::kStripOffsets);
      EXPECT_EQ(0, std::memcmp(p.file.data() + at, rgb.data(), rgb.size()));
      EXPECT_EQ(p.value(t, tag::kNewSubfileType), 1u);
      // libtiff decodes the thumbnail directory as a 5 x 4 RGB image.
      TempDir dir;
      writeFile(dir / "t.tif", p.file);
      ASSERT_TRUE(run("tiffinfo -D '" + (dir / "t.tif").string() + "' | grep -q 'Image Width: 5 Image Length: 4'",
                      dir / "log"));
      // tiffcp numbers directories from 0, so ",1" copies the thumbnail alone and Pillow then sees
      // it as the main image.
      ASSERT_TRUE(run("tiffcp -c none '" + (dir / "t.tif").string() + ",1' '" + (dir / "one.tif").string() + "'",
                      dir / "log"));
      ASSERT_TRUE(run(std::string(kPython) + " -c \"from PIL import Image; im=Image.open('" +
                          (dir / "one.tif").string() + "'); assert im.tobytes()==bytes((i*11)%256 for i in range(60))\"",
                      dir / "log"));
    } else {
      // The JPEG form has no strips: one tag gives the offset of the stream and another its
      // length, with compression 6.
      const uint32_t at = p.value(t, tag::kJpegInterchangeFormat);
      EXPECT_EQ(p.value(t, tag::kJpegInterchangeFormatLength), jpeg.size());
      EXPECT_EQ(0, std::memcmp(p.file.data() + at, jpeg.data(), jpeg.size()));
      EXPECT_EQ(p.value(t, tag::kCompression), 6u);
    }
  }
}

// A file tagged by exiftool: its metadata, collected as the importer does,
// is written into a new file whose tags exiftool reads back equal.
TEST(TiffWriteDirectories, PeerTaggedMetadataRoundTrips) {
  TempDir dir;
  const std::string src = (dir / "src.tif").string(), out = (dir / "out.tif").string();
  ASSERT_TRUE(run("convert-im6.q16 -size 16x8 gradient:red-blue -type TrueColor -compress none '" + src + "'", dir / "log"));
  ASSERT_TRUE(run("exiftool -q -overwrite_original -Make=Maker -Model='Model 7' -Artist=Someone "
                  "-ImageDescription='A picture' -DateTimeOriginal='2024:01:02 03:04:05' -ExposureTime=1/250 "
                  "-FNumber=2.8 -FocalLength=35 -ISO=200 -ExposureProgram=2 -GPSLatitude=48.5 -GPSLatitudeRef=N "
                  "-GPSLongitude=2.25 -GPSLongitudeRef=W -GPSAltitude=35.5 -GPSAltitudeRef=0 '" + src + "'",
                  dir / "log"));
  // Read after exiftool has rewritten the file in place, so the items include the tags just added.
  const auto source = readFile(src);
  SpanSource sourceBytes(source);
  std::vector<MetadataItem> items;
  ASSERT_TRUE(collectMetadata(sourceBytes, 1, items).ok());
  // The same items go into both byte orders, which works only if the collected values do not keep
  // the byte order of their source.
  for (ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
    DirectoryInput in;
    in.width = 16;
    in.height = 8;
    in.depth = 24;
    in.compression = kCompressionNone;
    in.metadata = items;
    in.exif = true;
    in.dateTime = "2026:12:18 23:40:00";
    ImageDirectories built;
    writeFile(out, writeImage(in, order, built));
    // With -G1 exiftool prints the directory of each tag, so a tag that landed in the wrong
    // directory makes the listings differ even when its value is right.
    const std::string tags = "-Make -Model -Artist -ImageDescription -DateTimeOriginal -ExposureTime -FNumber "
                             "-FocalLength -ISO -ExposureProgram -GPSLatitude -GPSLongitude -GPSAltitude "
                             "-GPSLatitudeRef -GPSLongitudeRef -GPSAltitudeRef -GPSVersionID";
    ASSERT_TRUE(run("exiftool -s -G1 " + tags + " '" + src + "' > '" + (dir / "a.txt").string() + "'", dir / "log"));
    ASSERT_TRUE(run("exiftool -s -G1 " + tags + " '" + out + "' > '" + (dir / "b.txt").string() + "'", dir / "log"));
    const auto a = readFile(dir / "a.txt"), b = readFile(dir / "b.txt");
    EXPECT_EQ(std::string(a.begin(), a.end()), std::string(b.begin(), b.end()));
    // Guards the comparison above, which two empty listings would also pass. 17 tags are asked
    // for, and at least 16 lines must appear.
    EXPECT_GT(std::count(b.begin(), b.end(), '\n'), 15);
    // exiftool finds no fault beyond the expected ones: EXIF tags TIFF does
    // not allow (0x9101, carried from the source) and GPS tags it requires.
    ASSERT_TRUE(run("exiftool -validate -warning -error -a '" + out + "' | grep -v -e '^Validate ' "
                    "-e 'is not allowed in TIFF' -e 'Missing required' > '" + (dir / "v.txt").string() + "'; true",
                    dir / "log"));
    // An empty file is the good outcome. grep exits with a failure when it prints nothing, hence
    // the "; true" that ends the command.
    const auto v = readFile(dir / "v.txt");
    EXPECT_TRUE(v.empty()) << std::string(v.begin(), v.end());
  }
}

TEST(TiffWriteDirectories, SoftwareAndDateText) {
  struct Case {
    bool have;
    uint32_t word;
    const char* text;
  };
  // The word is read as hex digits. In 0x07356012, 07 is the major number, 3 and 5 the minor ones,
  // 60 the stage "b" and 12 the build, giving 7.3.5b12. A zero third digit is left out (6.4), a
  // zero second digit is kept (10.0), and stage 80 adds no letter.
  const Case cases[] = {
      {false, 0, "Velumar"},
      {true, 0x06408000, "Velumar 6.4"},
      {true, 0x07350000 | 0x6012, "Velumar 7.3.5b12"},
      {true, 0x10000000 | 0x2005, "Velumar 10.0d5"},
      {true, 0x06104003, "Velumar 6.1a3"},
      {true, 0x06100103, "Velumar 6.13"}  // an unknown stage: no letter,
  };
  // The word is printed in hex on failure because its digits then match the text.
  for (const auto& c : cases) EXPECT_EQ(softwareText(c.have, c.word), c.text) << std::hex << c.word;
  EXPECT_EQ(dateTimeText(2026, 1, 2, 3, 4, 5), "2026:01:02 03:04:05");
}

TEST(TiffWriteDirectories, HeaderEstimateCoversTheOutput) {
  // The thumbnail takes 64 x 48 x 3 = 9216 bytes, which makes it the largest block in front of the
  // strips.
  std::vector<uint8_t> profile(3000, 7), rgb(64 * 48 * 3, 1);
  const std::vector<MetadataItem> items = {raw(textItemType("inf"), std::vector<uint8_t>(500, 'x')),
                                           raw(tagItemType('e', 'x', 0x927C), std::vector<uint8_t>(900, 1))};
  DirectoryInput in;
  in.width = 100;
  in.height = 100;
  in.depth = 8;
  in.profile = profile;
  in.metadata = items;
  in.exif = true;
  in.thumbnail = {rgb, 64, 48, 192, {}};
  in.dateTime = "2026:12:18 23:40:00";
  TiffFileWriter w;
  ImageDirectories built;
  ASSERT_TRUE(buildDirectories(w, in, built).ok());
  // The estimate has to be an upper bound on where the strips start, appended thumbnail included.
  EXPECT_LE(w.dataStart(), headerEstimate(in));
  // The sum is 13616 bytes. Exceeding it shows that the profile, both items and the thumbnail were
  // really written, so the bound above was not met by leaving something out.
  EXPECT_GT(w.dataStart(), 3000u + 500 + 900 + rgb.size());
}

}  // namespace
}  // namespace tifftest
