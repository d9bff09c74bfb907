// Whole files written from host pixels at every writing depth, in both byte
// orders, uncompressed and PackBits: libtiff decodes them (tiffcp -c none)
// to the expected file samples, and Pillow to the source colours.
#include <gtest/gtest.h>

#include "formats/tiff/write_strips.h"
#include "tiff_support.h"

namespace tifftest {
namespace {

// Quotes a path for the shell. Inside the double-quoted Python commands the same quotes make it a
// string literal. The path itself must not contain a single quote.
std::string str(const fs::path& p) { return "'" + p.string() + "'"; }

// Every strip of a file, concatenated.
std::vector<uint8_t> stripBytes(const std::vector<uint8_t>& file) {
  // Only the first directory is read, so strips of a thumbnail directory would not be included.
  SpanSource source(file);
  Header header;
  Directory d;
  EXPECT_TRUE(readHeader(source, header).ok());
  EXPECT_TRUE(readDirectory(source, header.order, header.firstDirectory, d).ok());
  const Entry* offsets = d.find(tag::kStripOffsets);
  const Entry* counts = d.find(tag::kStripByteCounts);
  std::vector<uint8_t> out;
  // Without both tables the result is empty, so the caller's comparison fails instead of a null
  // entry being followed.
  if (!offsets || !counts) return out;
  for (uint32_t i = 0; i < offsets->count; ++i) {
    uint32_t at = 0, n = 0;
    EXPECT_TRUE(readUnsigned(source, header.order, *offsets, i, at).ok());
    EXPECT_TRUE(readUnsigned(source, header.order, *counts, i, n).ok());
    // The sum is taken in 64 bits: two large 32-bit values could otherwise wrap round to a small
    // number and pass the check.
    if (uint64_t(at) + n > file.size()) return {};
    out.insert(out.end(), file.begin() + at, file.begin() + at + n);
  }
  return out;
}

TEST(TiffWriteStrips, EveryDepthDecodesInLibtiff) {
  const uint32_t depths[] = {1, 2, 4, 8, 33, 34, 36, 40, 24, 32, kDepthGrey16, kDepthGreyA16, kDepthRgb16, kDepthRgba16};
  // 70 rows at 22 a strip make four strips, the last with 4 rows. The width of 45 is not a
  // multiple of 8, so rows of 1, 2 and 4 bits end in a partly used byte.
  constexpr uint32_t width = 45, height = 70;  // 16-bit RGBA: 360-byte rows, 22 rows a strip
  // A fixed seed keeps the pixels the same from run to run.
  std::mt19937 rng(7);
  TempDir dir;
  for (uint32_t depth : depths) {
    const uint64_t stride = sourceRowBytes(depth, width) + 3;  // rows padded, as host pixel maps are
    std::vector<uint8_t> source(stride * height);
    // Bytes alternate in groups of 11: one group in three changes value just every 40 bytes, the
    // other two are random. PackBits therefore meets both runs and literals.
    for (size_t i = 0; i < source.size(); ++i) source[i] = (i / 11) % 3 ? uint8_t(rng()) : uint8_t(i / 40);
    std::vector<RGBColor> colours(256);
    // Multiplying by 257 spreads 8 bits over 16: 255 becomes 65535.
    for (uint16_t i = 0; i < 256; ++i) colours[i] = {uint16_t(i * 257), uint16_t((255 - i) * 257), uint16_t(i * 100)};
    for (ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
      for (uint16_t compression : {kCompressionNone, kCompressionPackBits}) {
        SCOPED_TRACE(std::to_string(depth) + (order == ByteOrder::big ? " MM " : " II ") + std::to_string(compression));
        DirectoryInput in;
        in.width = width;
        in.height = height;
        in.depth = depth;
        in.compression = compression;
        in.colours = colours;
        in.dateTime = "2026:12:18 23:40:00";
        std::vector<uint8_t> file;
        ASSERT_TRUE(writeImageFile(in, order, source, stride, file).ok());
        // The file rows we expect: each source row converted.
        TiffFileWriter w;
        // This second build supplies only the pixel and strip layouts needed to work out the
        // expected rows; nothing from this writer reaches the file.
        ImageDirectories built;
        ASSERT_TRUE(buildDirectories(w, in, built).ok());
        // Expected rows lie back to back at the file's row size, without the 3 padding bytes of
        // the source, because strips hold no gaps between rows.
        std::vector<uint8_t> expected(uint64_t(built.strips.rowBytes) * height);
        for (uint32_t y = 0; y < height; ++y)
          convertRow(built.pixels, order, false, std::span(source).subspan(y * stride), width,
                     std::span(expected).subspan(y * built.strips.rowBytes, built.strips.rowBytes));
        // PackBits strips cannot be compared with plain rows, so that case is checked after tiffcp
        // has unpacked it.
        if (compression == kCompressionNone) EXPECT_EQ(stripBytes(file), expected);
        writeFile(dir / "out.tif", file);
        // tiffcp must succeed before tiffinfo runs. Only tiffinfo's error stream goes to warn.txt,
        // so a single warning about the written file is enough to fail the test.
        ASSERT_TRUE(run(std::string("tiffcp -c none ") + (order == ByteOrder::big ? "-B " : "-L ") + str(dir / "out.tif") + " " + str(dir / "plain.tif") + " && tiffinfo -D " +
                            str(dir / "out.tif") + " > /dev/null 2> " + str(dir / "warn.txt"),
                        dir / "log"));
        const auto warnings = readFile(dir / "warn.txt");
        EXPECT_TRUE(warnings.empty()) << std::string(warnings.begin(), warnings.end());
        const auto plain = readFile(dir / "plain.tif");
        // tiffcp keeps the byte order, so samples compare byte for byte.
        EXPECT_EQ(stripBytes(plain), expected);
      }
    }
  }
}

// 8-bit RGB and RGBA through Pillow: the source's A, R, G, B pixels.
TEST(TiffWriteStrips, PillowReadsTheSourceColours) {
  // RGB rows take 99 bytes and RGBA rows 132, so at 300 rows both images span several strips.
  constexpr uint32_t width = 33, height = 300;
  TempDir dir;
  for (uint32_t depth : {24u, 32u}) {
    std::vector<uint8_t> source(width * 4 * height);
    // Every fourth byte is the alpha, kept between 249 and 255; the others vary faster, so a
    // misplaced channel changes the result.
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i % 4 == 0 ? 255 - i / 4 % 7 : (i * 37) >> 3);
    std::string expected;
    // Host pixels are four bytes, alpha first, at depth 24 as well. The file puts alpha last, or
    // drops it for RGB.
    for (size_t p = 0; p < source.size(); p += 4) {
      expected += static_cast<char>(source[p + 1]);
      expected += static_cast<char>(source[p + 2]);
      expected += static_cast<char>(source[p + 3]);
      if (depth == 32) expected += static_cast<char>(source[p]);
    }
    writeFile(dir / "expected.raw", {expected.begin(), expected.end()});
    for (ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
      DirectoryInput in;
      in.width = width;
      in.height = height;
      in.depth = depth;
      in.dateTime = "2026:12:18 23:40:00";
      std::vector<uint8_t> file;
      ASSERT_TRUE(writeImageFile(in, order, source, width * 4, file).ok());
      writeFile(dir / "out.tif", file);
      // The mode is checked first, so a wrong channel count is reported as such and not as a
      // difference in bytes.
      EXPECT_TRUE(run(std::string(kPython) + " -c \"from PIL import Image; im=Image.open(" + str(dir / "out.tif") +
                          "); assert im.mode==('RGBA' if " + std::to_string(depth) + "==32 else 'RGB'), im.mode; "
                          "assert im.tobytes()==open(" + str(dir / "expected.raw") + ",'rb').read()\"",
                      dir / "log"))
          << depth;
    }
  }
}

TEST(TiffWriteStrips, AssociatedAlphaIsPremultipliedAsWritten) {
  const std::vector<MetadataItem> associated = {{MetadataItem::Kind::bytes, fourcc("almo"), {0, 0, 1, 2}}};
  struct Case {
    uint32_t depth;
    std::vector<uint8_t> pixel, file;  // one host pixel, its file samples (big-endian)
  };
  // Colours are scaled by alpha and alpha moves last. In the first case 200 x 128 / 255 gives 100
  // and 100 x 128 / 255 gives 50, while 255 becomes 128. Zero alpha clears every channel. In the
  // 16-bit case, alpha 0x8000 turns 0xFFFF into 0x8000 and 0x4000 into 0x2000.
  const Case cases[] = {
      {32, {128, 200, 100, 255}, {100, 50, 128, 128}},
      {32, {0, 200, 100, 255}, {0, 0, 0, 0}},
      {kDepthRgba16, {0x80, 0x00, 0xFF, 0xFF, 0x40, 0x00, 0x00, 0x00}, {0x80, 0x00, 0x20, 0x00, 0x00, 0x00, 0x80, 0x00}},
  };
  for (const auto& c : cases) {
    DirectoryInput in;
    in.width = 1;
    in.height = 1;
    in.depth = c.depth;
    in.compression = kCompressionNone;
    in.metadata = associated;
    in.dateTime = "2026:12:18 23:40:00";
    std::vector<uint8_t> file;
    // With a single pixel, the row stride is simply the size of that pixel, 4 or 8 bytes.
    ASSERT_TRUE(writeImageFile(in, ByteOrder::big, c.pixel, c.pixel.size(), file).ok());
    EXPECT_EQ(stripBytes(file), c.file) << c.depth;
  }
}

TEST(TiffWriteStrips, RefusesShortSources) {
  DirectoryInput in;
  in.width = 10;
  in.height = 10;
  in.depth = 24;
  in.dateTime = "2026:12:18 23:40:00";
  // Ten rows of 40 bytes need 400; this is one byte short.
  std::vector<uint8_t> source(40 * 10 - 1), file;
  EXPECT_EQ(toResult(writeImageFile(in, ByteOrder::big, source, 40, file)), -50);
  // Ten rows of 39 bytes would fit in the buffer, so this refusal is about the stride: 10 pixels
  // of 4 bytes need 40.
  EXPECT_EQ(toResult(writeImageFile(in, ByteOrder::big, source, 39, file)), -50);
  // With the missing byte added, the same call succeeds, which ties the first refusal to the
  // length alone.
  source.push_back(0);
  EXPECT_TRUE(writeImageFile(in, ByteOrder::big, source, 40, file).ok());
}

}  // namespace
}  // namespace tifftest
