// The TIFF file writer: directories laid out and serialised in both byte
// orders, read back by our own directory reader and checked by libtiff's
// tiffinfo; layout rules and refused operations.
#include <gtest/gtest.h>

#include "formats/tiff/writer.h"
#include "tiff_support.h"

namespace tifftest {
namespace {

// A whole uncompressed RGB file: IFD0 with the image entries, an EXIF
// sub-directory and an uncompressed thumbnail as IFD1.
std::vector<uint8_t> writeRgbFile(ByteOrder order, uint32_t width, uint32_t height) {
  // The sequence matters: create directories and entries, lay out, append the thumbnail, fill the
  // strip tables, then serialise. The writer refuses new entries after layout and appended blocks
  // once strip data has been placed.
  TiffFileWriter w;
  PixelLayout px;
  StripLayout strips;
  EXPECT_TRUE(pixelLayoutFor(24, px).ok());
  EXPECT_TRUE(stripLayoutFor(width, height, px.bitsPerPixel, strips).ok());
  DirectoryId ifd0 = 0, exif = 0, ifd1 = 0;
  EXPECT_TRUE(w.newDirectory(ifd0).ok());
  // The root must be an existing directory; the file header will point to it.
  EXPECT_TRUE(w.setRoot(ifd0).ok());
  // Added out of tag order on purpose: the writer sorts.
  EXPECT_TRUE(w.addShort(ifd0, tag::kPhotometric, px.photometric).ok());
  EXPECT_TRUE(w.addShort(ifd0, tag::kImageWidth, static_cast<uint16_t>(width)).ok());
  EXPECT_TRUE(w.addShort(ifd0, tag::kImageLength, static_cast<uint16_t>(height)).ok());
  const uint16_t bps[3] = {8, 8, 8};
  EXPECT_TRUE(w.addShorts(ifd0, tag::kBitsPerSample, bps).ok());
  EXPECT_TRUE(w.addShort(ifd0, tag::kCompression, 1).ok());
  // No values are given, which reserves room for one LONG per strip. The offsets are not known
  // yet, but the size of the table must be settled before layout.
  EXPECT_TRUE(w.addEntry(ifd0, tag::kStripOffsets, kLong, strips.stripCount).ok());
  EXPECT_TRUE(w.addShort(ifd0, tag::kSamplesPerPixel, 3).ok());
  EXPECT_TRUE(w.addLong(ifd0, tag::kRowsPerStrip, strips.rowsPerStrip).ok());
  EXPECT_TRUE(w.addEntry(ifd0, tag::kStripByteCounts, kLong, strips.stripCount).ok());
  EXPECT_TRUE(w.addRational(ifd0, tag::kXResolution, 72, 1).ok());
  EXPECT_TRUE(w.addRational(ifd0, tag::kYResolution, 72, 1).ok());
  EXPECT_TRUE(w.addShort(ifd0, tag::kResolutionUnit, 2).ok());
  const std::string software = "Test";  // 5 bytes with its 0: padded to even
  // The length passed is 4, without the terminator: the writer adds the zero itself.
  EXPECT_TRUE(w.addAscii(ifd0, tag::kSoftware, {reinterpret_cast<const uint8_t*>(software.data()), 4}).ok());
  // Creates the EXIF directory and, in IFD0, the entry that will hold its offset; `exif` receives
  // the new id.
  EXPECT_TRUE(w.addSubDirectory(ifd0, 34665, exif).ok());
  const uint8_t version[4] = {'0', '2', '1', '0'};
  EXPECT_TRUE(w.addEntry(exif, 36864, kUndefined, 4, version).ok());
  EXPECT_TRUE(w.addRational(exif, 0x829A, 1, 250).ok());
  EXPECT_TRUE(w.newDirectory(ifd1).ok());
  // Makes ifd1 the next directory after IFD0 in the file's chain, which is where a reader looks
  // for the thumbnail.
  EXPECT_TRUE(w.linkNext(ifd0, ifd1).ok());
  constexpr uint32_t tw = 4, th = 3;
  EXPECT_TRUE(w.addLong(ifd1, tag::kNewSubfileType, 1).ok());
  EXPECT_TRUE(w.addShort(ifd1, tag::kImageWidth, tw).ok());
  EXPECT_TRUE(w.addShort(ifd1, tag::kImageLength, th).ok());
  EXPECT_TRUE(w.addShorts(ifd1, tag::kBitsPerSample, bps).ok());
  EXPECT_TRUE(w.addShort(ifd1, tag::kCompression, 1).ok());
  EXPECT_TRUE(w.addShort(ifd1, tag::kPhotometric, 2).ok());
  // A placeholder. The entry must exist before layout, and the real offset replaces it after the
  // thumbnail has been appended.
  EXPECT_TRUE(w.addLong(ifd1, tag::kStripOffsets, 0).ok());
  EXPECT_TRUE(w.addShort(ifd1, tag::kSamplesPerPixel, 3).ok());
  EXPECT_TRUE(w.addLong(ifd1, tag::kRowsPerStrip, th).ok());
  EXPECT_TRUE(w.addLong(ifd1, tag::kStripByteCounts, tw * th * 3).ok());
  // Fixes the place of each directory and value. After this, existing values can be set but
  // nothing can be added.
  EXPECT_TRUE(w.layOut().ok());
  std::vector<uint8_t> thumb(tw * th * 3, 0x80);
  // The thumbnail goes right behind the directories and pushes the start of the strip data back,
  // so it must be appended before the first strip position is read.
  EXPECT_TRUE(w.appendBlock(thumb).ok());
  EXPECT_TRUE(w.setLong(ifd1, tag::kStripOffsets, 0, w.appendedOffset()).ok());
  // Strips after the header, their tables filled before it is written.
  std::vector<uint8_t> pixels;
  for (uint32_t s = 0; s < strips.stripCount; ++s) {
    // For 100 x 50 pixels this gives 27 rows and then the remaining 23.
    const uint32_t rows = std::min(strips.rowsPerStrip, height - s * strips.rowsPerStrip);
    EXPECT_TRUE(w.setLong(ifd0, tag::kStripOffsets, s, w.dataPosition()).ok());
    EXPECT_TRUE(w.setLong(ifd0, tag::kStripByteCounts, s, rows * strips.rowBytes).ok());
    for (uint32_t i = 0; i < rows * strips.rowBytes; ++i) pixels.push_back(static_cast<uint8_t>(pixels.size() * 7));
    // Moves past the strip just recorded, so the next offset starts where this one ends.
    w.setDataPosition(w.dataPosition() + rows * strips.rowBytes);
  }
  std::vector<uint8_t> file;
  EXPECT_TRUE(w.writeHeaderAndDirectories(order, file).ok());
  // The output includes the appended thumbnail and stops exactly at the strip data, so the pixels
  // can simply be joined on.
  EXPECT_EQ(file.size(), w.dataStart());
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

TEST(TiffWriter, FileReadsBackInBothByteOrders) {
  for (ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
    SCOPED_TRACE(order == ByteOrder::big ? "MM" : "II");
    const auto file = writeRgbFile(order, 100, 50);
    // The byte-order mark, the number 42 and the offset of the first directory, 8, which is
    // directly behind this header.
    const uint8_t mm[8] = {0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 8}, ii[8] = {0x49, 0x49, 0x2A, 0, 8, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(file.data(), order == ByteOrder::big ? mm : ii, 8));
    SpanSource source(file);
    Header header;
    ASSERT_TRUE(readHeader(source, header).ok());
    Directory ifd0;
    ASSERT_TRUE(readDirectory(source, header.order, header.firstDirectory, ifd0).ok());
    // The strict comparison rejects repeated tags as well as wrong order; the photometric entry
    // was added first and must have moved.
    for (size_t i = 1; i < ifd0.entries.size(); ++i) EXPECT_LT(ifd0.entries[i - 1].tag, ifd0.entries[i].tag);
    // rowBytes 300, 27 rows a strip, two strips: out-of-line tables.
    const Entry* offsets = ifd0.find(tag::kStripOffsets);
    ASSERT_NE(offsets, nullptr);
    EXPECT_EQ(offsets->count, 2u);
    // Two LONGs take 8 bytes and an entry has room for 4, so the table must be stored elsewhere.
    EXPECT_FALSE(offsets->isInline);
    uint32_t counts[2] = {};
    ASSERT_TRUE(readUnsignedArray(source, header.order, *ifd0.find(tag::kStripByteCounts), counts).ok());
    // 27 rows are 8100 bytes; one more row would exceed 8192.
    EXPECT_EQ(counts[0], 27u * 300);
    EXPECT_EQ(counts[1], 23u * 300);
    uint32_t bps[3] = {};
    ASSERT_TRUE(readUnsignedArray(source, header.order, *ifd0.find(tag::kBitsPerSample), bps).ok());
    EXPECT_EQ(bps[2], 8u);
    uint32_t n = 0, d = 0;
    ASSERT_TRUE(readRational(source, header.order, *ifd0.find(tag::kXResolution), 0, n, d).ok());
    EXPECT_EQ(n, 72u);
    EXPECT_EQ(d, 1u);
    // Values and directories start on even offsets.
    for (const auto& e : ifd0.entries)
      if (!e.isInline) EXPECT_EQ(e.valuePosition % 2, 0u) << e.tag;
    uint32_t exifOffset = 0;
    ASSERT_TRUE(readUnsigned(source, header.order, *ifd0.find(34665), 0, exifOffset).ok());
    Directory exif;
    ASSERT_TRUE(readDirectory(source, header.order, exifOffset, exif).ok());
    ASSERT_NE(exif.find(36864), nullptr);
    // UNDEFINED values are plain bytes, so they read the same in both byte orders.
    EXPECT_EQ(0, std::memcmp(exif.find(36864)->inlineBytes, "0210", 4));
    ASSERT_TRUE(readRational(source, header.order, *exif.find(0x829A), 0, n, d).ok());
    EXPECT_EQ(d, 250u);
    Directory ifd1;
    ASSERT_NE(ifd0.next, 0u);
    ASSERT_TRUE(readDirectory(source, header.order, ifd0.next, ifd1).ok());
    EXPECT_EQ(ifd1.find(tag::kImageWidth)->inlineValue, 4u);

    TempDir dir;
    writeFile(dir / "out.tif", file);
    // The error stream goes to a file of its own, because tiffinfo can succeed and still print
    // warnings, and those must fail the test too.
    ASSERT_TRUE(run("tiffinfo -D '" + (dir / "out.tif").string() + "' > '" + (dir / "info.txt").string() +
                        "' 2> '" + (dir / "err.txt").string() + "'",
                    dir / "log"))
        << "tiffinfo rejected the file";
    EXPECT_TRUE(readFile(dir / "err.txt").empty()) << "tiffinfo warned";
    const auto info = readFile(dir / "info.txt");
    const std::string text(info.begin(), info.end());
    EXPECT_NE(text.find("Image Width: 100 Image Length: 50"), std::string::npos) << text;
    // Finding the second size shows that libtiff followed the link to the thumbnail directory.
    EXPECT_NE(text.find("Image Width: 4 Image Length: 3"), std::string::npos) << text;
  }
}

TEST(TiffWriter, ValuesFollowTheFileByteOrder) {
  // A DOUBLE reversed whole, a RATIONAL half by half, an odd value padded.
  for (ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
    TiffFileWriter w;
    DirectoryId d = 0;
    ASSERT_TRUE(w.newDirectory(d).ok());
    ASSERT_TRUE(w.setRoot(d).ok());
    const double value = 1.5;
    uint8_t native[8];
    // Values are handed to the writer in the machine's own byte order; it converts them when it
    // serialises.
    std::memcpy(native, &value, 8);
    ASSERT_TRUE(w.addEntry(d, 0x830E, kDouble, 1, native).ok());
    const uint8_t text[3] = {'a', 'b', 'c'};
    // Three bytes fit in the entry itself, with one left over.
    ASSERT_TRUE(w.addEntry(d, 0x8298, kAscii, 3, text).ok());   // inline
    const uint8_t five[5] = {'a', 'b', 'c', 'd', 0};
    ASSERT_TRUE(w.addEntry(d, 0x8299, kAscii, 5, five).ok());   // out of line, odd
    ASSERT_TRUE(w.addRational(d, 0x829A, 1, 2).ok());
    ASSERT_TRUE(w.layOut().ok());
    std::vector<uint8_t> file;
    ASSERT_TRUE(w.writeHeaderAndDirectories(order, file).ok());
    SpanSource source(file);
    Header header;
    ASSERT_TRUE(readHeader(source, header).ok());
    Directory dir;
    ASSERT_TRUE(readDirectory(source, header.order, header.firstDirectory, dir).ok());
    std::vector<uint8_t> big;
    ASSERT_TRUE(readValuesBigEndian(source, header.order, *dir.find(0x830E), 8, big).ok());
    // 1.5 as a big-endian double. The reader returns big-endian bytes for either file order, so
    // one expectation serves both.
    const uint8_t expected[8] = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(big.data(), expected, 8));
    // Comparing four bytes takes in the literal's terminating zero, so the unused byte of the
    // field must be zero.
    EXPECT_EQ(0, std::memcmp(dir.find(0x8298)->inlineBytes, "abc", 4));
    const Entry* odd = dir.find(0x8299);
    // The sixth byte, behind the five of the value, is padding. It must be present and zero so
    // that the next value starts on an even offset.
    EXPECT_EQ(file[odd->valuePosition + 5], 0);
    const Entry* rational = dir.find(0x829A);
    EXPECT_EQ(rational->valuePosition % 2, 0u);
    uint32_t n = 0, den = 0;
    ASSERT_TRUE(readRational(source, header.order, *rational, 0, n, den).ok());
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(den, 2u);
    // Nothing was appended, so the output ends with the directories and their values.
    EXPECT_EQ(file.size(), w.dataStart());
  }
}

TEST(TiffWriter, EqualTagsKeepTheirOrderOfAdding) {
  TiffFileWriter w;
  DirectoryId d = 0;
  ASSERT_TRUE(w.newDirectory(d).ok());
  // The tags are added out of order, with 274 twice and the highest possible tag before the lowest
  // one.
  ASSERT_TRUE(w.addShort(d, 300, 1).ok());
  ASSERT_TRUE(w.addShort(d, 274, 1).ok());
  ASSERT_TRUE(w.addShort(d, 274, 6).ok());
  ASSERT_TRUE(w.addShort(d, 0xFFFF, 1).ok());
  ASSERT_TRUE(w.addShort(d, 100, 1).ok());
  // The entries are inspected without a call to layOut(), so they have to be in order as soon as
  // they are added.
  const auto& e = w.directories()[d].entries;
  ASSERT_EQ(e.size(), 5u);
  const uint16_t tags[5] = {100, 274, 274, 300, 0xFFFF};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(e[i].tag, tags[i]);
  uint16_t second = 0;
  // The value is still in the machine's byte order here, so a plain copy reads it. The 6 was added
  // after the 1 and must stay behind it.
  std::memcpy(&second, e[2].value.data(), 2);
  EXPECT_EQ(second, 6);
}

TEST(TiffWriter, LayoutsByDepthAndSize) {
  struct Case {
    uint32_t depth, width, height;
    uint16_t bitsPerPixel, samples, photometric;
    uint32_t rowBytes, rowsPerStrip, strips;
  };
  // Rows are rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes, 5 pixels of 4 bits take
  // 3. A strip gets as many rows as fit in 8192 bytes, at least one and at most the image height:
  // 8192 / 300 gives 27, so 100 rows need 4 strips.
  const Case cases[] = {
      {24, 100, 50, 24, 3, 2, 300, 27, 2},
      {1, 10, 4, 1, 1, 0, 2, 4, 1},          // one strip: tables inline
      {33, 8, 3, 1, 1, 0, 1, 3, 1},
      {8, 300, 100, 8, 1, 3, 300, 27, 4},
      {kDepthRgba16, 3000, 2, 64, 4, 2, 24000, 1, 2},  // a row above 8 KB: one row a strip
      {kDepthGreyA16, 7, 7, 32, 2, 1, 28, 7, 1},
      {36, 5, 9, 4, 1, 0, 3, 9, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    PixelLayout px;
    ASSERT_TRUE(pixelLayoutFor(c.depth, px).ok());
    EXPECT_EQ(px.bitsPerPixel, c.bitsPerPixel);
    EXPECT_EQ(px.samplesPerPixel, c.samples);
    EXPECT_EQ(px.photometric, c.photometric);
    StripLayout s;
    ASSERT_TRUE(stripLayoutFor(c.width, c.height, px.bitsPerPixel, s).ok());
    EXPECT_EQ(s.rowBytes, c.rowBytes);
    EXPECT_EQ(s.rowsPerStrip, c.rowsPerStrip);
    EXPECT_EQ(s.stripCount, c.strips);
  }
  PixelLayout px;
  EXPECT_EQ(toResult(pixelLayoutFor(16, px)), -8972);
  StripLayout s;
  // An empty image has no layout.
  EXPECT_FALSE(stripLayoutFor(0, 5, 8, s).ok());
  // A row would be 524280 bytes and the image about 34 billion, far more than the 32-bit offsets
  // of a TIFF file can reach.
  EXPECT_FALSE(stripLayoutFor(65535, 65535, 64, s).ok());
}

TEST(TiffWriter, RefusesOperationsOutOfOrder) {
  TiffFileWriter w;
  DirectoryId d = 0, sub = 0;
  std::vector<uint8_t> out;
  // No directory exists yet, so even id 0 is refused.
  EXPECT_EQ(toResult(w.setRoot(0)), -50);
  ASSERT_TRUE(w.newDirectory(d).ok());
  // Both this call and the next need positions that only layout provides.
  EXPECT_EQ(toResult(w.writeHeaderAndDirectories(ByteOrder::big, out)), -50);
  EXPECT_EQ(toResult(w.appendBlock({1, 2})), -50);
  ASSERT_TRUE(w.addEntry(d, 273, kLong, 2).ok());
  const uint8_t wrongSize[3] = {};
  // One SHORT takes 2 bytes, and 3 are given: the data must match type and count exactly.
  EXPECT_EQ(toResult(w.addEntry(d, 274, kShort, 1, wrongSize)), -50);
  EXPECT_EQ(toResult(w.setLong(d, 273, 2, 5)), -50);  // beyond the count
  EXPECT_EQ(toResult(w.setLong(d, 279, 0, 5)), -50);  // no such tag
  EXPECT_EQ(toResult(w.setLong(d + 1, 273, 0, 5)), -50);
  ASSERT_TRUE(w.layOut().ok());
  // From here on, calls that would change the structure are refused, a second layout included,
  // since the positions are already settled.
  EXPECT_EQ(toResult(w.newDirectory(sub)), -50);
  EXPECT_EQ(toResult(w.addShort(d, 300, 1)), -50);
  EXPECT_EQ(toResult(w.linkNext(d, d)), -50);
  EXPECT_EQ(toResult(w.layOut()), -50);
  EXPECT_TRUE(w.setLong(d, 273, 1, 5).ok());  // strip tables stay writable
  // Appending now would put the block where strip data has already been placed.
  w.setDataPosition(w.dataStart() + 10);      // a strip went out
  EXPECT_EQ(toResult(w.appendBlock({1, 2})), -50);
  // No root: the header points nowhere, and the directory still serialises.
  ASSERT_TRUE(w.writeHeaderAndDirectories(ByteOrder::little, out).ok());
  EXPECT_EQ(out[4] | out[5] | out[6] | out[7], 0);
  // A cleared writer starts afresh.
  w.clear();
  ASSERT_TRUE(w.newDirectory(d).ok());
  ASSERT_TRUE(w.layOut().ok());
  ASSERT_TRUE(w.appendBlock({1, 2, 3}).ok());
  // A second block is refused, and the checks below show that it leaves the positions unchanged.
  EXPECT_EQ(toResult(w.appendBlock({1})), -50);
  // An empty directory ends at 14: 8 bytes of header, 2 for the entry count and 4 for the next
  // offset. The three bytes appended there end at 17, which is not rounded up to an even offset.
  EXPECT_EQ(w.appendedOffset(), 14u);
  EXPECT_EQ(w.dataStart(), 17u);
}

}  // namespace
}  // namespace tifftest
