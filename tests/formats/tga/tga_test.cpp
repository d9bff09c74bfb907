// The TGA core: header checks, colour maps, run-length rows both ways and
// the pixel layouts between file and host.
#include <gtest/gtest.h>

#include <vector>

#include "formats/tga/tga.h"

namespace velumar::tga {
namespace {

// The bytes of a test as a stream that refuses to pass its end.
struct SpanStream {
  std::vector<uint8_t> bytes;
  std::size_t at = 0;
  OSErr take(std::size_t count, const uint8_t** out) {
    // The position never exceeds the size, so the subtraction cannot wrap, whereas adding a huge
    // count to the position could.
    if (count > bytes.size() - at) return kCodecDataError;
    *out = bytes.data() + at;
    at += count;
    return kNoError;
  }
};

// Fills the given fields at their fixed offsets, 16-bit values low byte first: 40000 is 0x9C40 and
// goes in as 0x40, 0x9C. Everything without a parameter stays zero, the first map index included,
// so a test that needs one sets it on the header it has read.
std::array<uint8_t, kHeaderSize> headerBytes(uint8_t mapType, uint8_t imageType, uint16_t mapLength, uint8_t entryBits,
                                             uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor = 0) {
  std::array<uint8_t, kHeaderSize> h{};
  h[1] = mapType, h[2] = imageType;
  h[5] = static_cast<uint8_t>(mapLength), h[6] = static_cast<uint8_t>(mapLength >> 8), h[7] = entryBits;
  h[12] = static_cast<uint8_t>(width), h[13] = static_cast<uint8_t>(width >> 8);
  h[14] = static_cast<uint8_t>(height), h[15] = static_cast<uint8_t>(height >> 8);
  h[16] = depth, h[17] = descriptor;
  return h;
}

TEST(TgaHeader, AcceptsTheSixImageTypesAndFourDepths) {
  struct Case {
    uint8_t mapType, imageType, depth;
    uint16_t width;
    OSErr expected;
  };
  // Unsupported map types, image types and depths give kParamError, whereas a width of 0 or 40000
  // gives kCodecDataError. 40000 fits the unsigned field but is above 32767, the largest signed
  // 16-bit value.
  const Case cases[] = {
      {1, 1, 8, 4, kNoError},      {0, 2, 24, 4, kNoError},    {0, 3, 8, 4, kNoError},    {1, 9, 8, 4, kNoError},
      {0, 10, 32, 4, kNoError},    {0, 11, 16, 4, kNoError},   {2, 2, 24, 4, kParamError}, {0, 0, 24, 4, kParamError},
      {0, 32, 24, 4, kParamError}, {0, 2, 15, 4, kParamError}, {0, 2, 1, 4, kParamError}, {0, 2, 24, 0, kCodecDataError},
      {0, 2, 24, 40000, kCodecDataError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(checkHeader(readHeader(headerBytes(c.mapType, c.imageType, 0, 0, c.width, 3, c.depth))), c.expected)
        << int(c.mapType) << " " << int(c.imageType) << " " << int(c.depth) << " " << c.width;
}

TEST(TgaHeader, HostDepths) {
  EXPECT_EQ(hostDepth(readHeader(headerBytes(0, 3, 0, 0, 1, 1, 8))), kGreyDepth);
  EXPECT_EQ(hostDepth(readHeader(headerBytes(0, 11, 0, 0, 1, 1, 8))), kGreyDepth);
  EXPECT_EQ(hostDepth(readHeader(headerBytes(1, 3, 256, 24, 1, 1, 8))), 8);  // grey with a map: its colours
  EXPECT_EQ(hostDepth(readHeader(headerBytes(1, 9, 256, 24, 1, 1, 8))), 8);
  EXPECT_EQ(hostDepth(readHeader(headerBytes(0, 11, 0, 0, 1, 1, 16))), 32);  // grey and alpha
  EXPECT_EQ(hostDepth(readHeader(headerBytes(0, 10, 0, 0, 1, 1, 16))), 16);
  // 0x30 sets both direction bits: 0x20 for top to bottom and 0x10 for right to left.
  const Header h = readHeader(headerBytes(0, 10, 0, 0, 1, 1, 24, 0x30));
  EXPECT_TRUE(h.topToBottom());
  EXPECT_TRUE(h.rightToLeft());
}

TEST(TgaColorMap, EntriesOf16And24BitsFromTheFirstIndex) {
  Header h = readHeader(headerBytes(1, 1, 2, 24, 1, 1, 8));
  // Two stored entries starting at index 3 make a table of 5, so a pixel value can index it
  // without subtracting the first index.
  h.mapFirst = 3;
  const std::vector<Color> colors = readColorMap(h, std::vector<uint8_t>{0x10, 0x20, 0x30, 0xFF, 0x00, 0x80});
  ASSERT_EQ(colors.size(), 5u);
  EXPECT_EQ(colors[0].red, 0);  // below the first index: black
  // Entries are stored blue, green, red, and each byte fills both halves of its 16-bit component:
  // 0x30 becomes 0x3030.
  EXPECT_EQ(colors[3].red, 0x3030);
  EXPECT_EQ(colors[3].green, 0x2020);
  EXPECT_EQ(colors[3].blue, 0x1010);
  EXPECT_EQ(colors[4].red, 0x8080);
  EXPECT_EQ(colors[4].blue, 0xFFFF);

  // 1-5-5-5 entries: red 31, green 0, blue 16.
  const Header h16 = readHeader(headerBytes(1, 1, 1, 16, 1, 1, 8));
  const uint16_t v = (31 << 10) | 16;
  const std::vector<Color> c16 = readColorMap(h16, std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  ASSERT_EQ(c16.size(), 1u);
  EXPECT_EQ(c16[0].red, 0xFFFF);
  EXPECT_EQ(c16[0].green, 0);
  // The expected value is five bits widened to eight by repeating the top ones, 16 << 3 | 16 >> 2
  // = 0x84, with that byte then doubled.
  EXPECT_EQ(c16[0].blue, 0x8484);
}

TEST(TgaRunLength, EncodesRunsFromThreeEqualPixels) {
  struct Case {
    std::vector<uint8_t> row;
    std::vector<uint8_t> coded;
  };
  std::vector<uint8_t> equal300(300, 9);
  // A packet's first byte holds the count less one, with the high bit set for a run: 300 equal
  // pixels become 128 + 128 + 44, the last coded 0x80 | 43. Two equal pixels stay inside a literal
  // packet, as in 5, 5, 7.
  const Case cases[] = {
      {{5, 5, 5, 7}, {0x82, 5, 0x00, 7}},
      {{5, 5, 7}, {0x02, 5, 5, 7}},
      {{1}, {0x00, 1}},
      {equal300, {0xFF, 9, 0xFF, 9, 0x80 | 43, 9}},
      {{1, 2, 3, 3, 3, 3, 4, 4}, {0x01, 1, 2, 0x83, 3, 0x01, 4, 4}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(maxEncodedRow(c.row.size(), 1));
    out.resize(encodeRow(c.row.data(), c.row.size(), 1, out.data()));
    EXPECT_EQ(out, c.coded) << c.row.size();
  }
  // 24-bit pixels compare on all three bytes.
  const std::vector<uint8_t> rgb = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 4};
  std::vector<uint8_t> out(maxEncodedRow(4, 3));
  // The fourth pixel differs from the others in its last byte alone, so the run has to end after
  // three.
  out.resize(encodeRow(rgb.data(), 4, 3, out.data()));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x82, 1, 2, 3, 0x00, 1, 2, 4}));
}

TEST(TgaRunLength, WorstCaseRowsFitTheBound) {
  // A packet covers at most 128 pixels, so 127, 128 and 129 sit around the width where a second
  // packet becomes necessary.
  for (std::size_t width : {1u, 2u, 3u, 127u, 128u, 129u, 1000u}) {
    std::vector<uint8_t> row(width);
    // Pairs then a triple, which defeats runs as often as possible.
    for (std::size_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>((x % 5 < 3) ? x / 5 * 2 : x);
    std::vector<uint8_t> out(maxEncodedRow(width, 1));
    EXPECT_LE(encodeRow(row.data(), width, 1, out.data()), out.size()) << width;
  }
}

TEST(TgaRunLength, PacketsRunOnIntoTheNextRowAndRoundTrip) {
  // A run of 5 across a row of 3: the row fills, the next starts with the
  // rest; then a literal packet of 4 that also spans the rows.
  SpanStream s{{0x84, 7, 0x03, 1, 2, 3, 4}};
  // Carries the unfinished packet from one row to the next, so the same object must go with the
  // stream through each call. The five sevens fill row one and two places of row two; the literal
  // 1 completes that row, and 2, 3, 4 make row three.
  RunState state;
  uint8_t row[3];
  std::vector<uint8_t> rows;
  for (int y = 0; y < 3; ++y) {
    ASSERT_EQ(decodeRunLengthRow(s, state, 1, row, 3), kNoError);
    rows.insert(rows.end(), row, row + 3);
  }
  EXPECT_EQ(rows, (std::vector<uint8_t>{7, 7, 7, 7, 7, 1, 2, 3, 4}));
  // Both packets are used up, so this call has to ask for a new packet byte and the stream
  // refuses.
  EXPECT_EQ(decodeRunLengthRow(s, state, 1, row, 3), kCodecDataError);  // the data ends

  std::vector<uint8_t> pixels;
  for (int i = 0; i < 700; ++i) pixels.push_back(static_cast<uint8_t>(i % 7 < 4 ? 0 : i));
  std::vector<uint8_t> coded(maxEncodedRow(700, 1));
  coded.resize(encodeRow(pixels.data(), 700, 1, coded.data()));
  SpanStream back{coded};
  RunState fresh;
  std::vector<uint8_t> decoded(700);
  ASSERT_EQ(decodeRunLengthRow(back, fresh, 1, decoded.data(), 700), kNoError);
  EXPECT_EQ(decoded, pixels);
}

TEST(TgaPixels, FileAndHostLayouts) {
  struct Case {
    int16_t layout;
    std::vector<uint8_t> file;  // two pixels
    std::vector<uint8_t> host;
  };
  // Grey is inverted, 200 becoming 255 - 200 = 55, and 16-bit words swap their bytes. 24-bit blue,
  // green, red turns into 0xFF, red, green, blue, and 32-bit pixels move their last byte, the
  // alpha, to the front.
  const Case cases[] = {
      {8, {3, 4}, {3, 4}},
      {kGreyDepth, {0, 200}, {255, 55}},
      {16, {0x34, 0x12, 0x78, 0x56}, {0x12, 0x34, 0x56, 0x78}},
      {24, {1, 2, 3, 4, 5, 6}, {0xFF, 3, 2, 1, 0xFF, 6, 5, 4}},
      {32, {1, 2, 3, 9, 4, 5, 6, 8}, {9, 3, 2, 1, 8, 6, 5, 4}},
      {kGreyAlphaLayout, {100, 7, 50, 8}, {7, 100, 100, 100, 8, 50, 50, 50}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.host.size());
    fileRowToHost(c.layout, c.file.data(), out.data(), 2, false);
    EXPECT_EQ(out, c.host) << c.layout;
    // Mirrored: the second pixel first.
    fileRowToHost(c.layout, c.file.data(), out.data(), 2, true);
    // With two pixels, half the host bytes is one pixel, so the mirrored row must begin with the
    // second half of the plain one.
    const std::size_t half = c.host.size() / 2;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(half), c.host.begin() + static_cast<long>(half)))
        << c.layout;
    if (c.layout == kGreyAlphaLayout) continue;  // never written
    // Host to file gives the file bytes back (24-bit from 32-bit host pixels).
    std::vector<uint8_t> file(c.file.size());
    // At 24 bits the leading 0xFF of each host pixel is dropped, so four bytes become three.
    hostRowToFile(c.layout, c.host.data(), file.data(), 2);
    EXPECT_EQ(file, c.file) << c.layout;
  }
}

TEST(TgaWriting, HeaderByDepth) {
  struct Case {
    int16_t depth;
    uint8_t mapType, imageType, pixelDepth;
  };
  // Depth 8 is written as run-length colour-mapped, type 9, with a map of 256 entries. Depth 40 is
  // run-length grey, type 11, with 8 bits per pixel in the file and no map, and the other depths
  // share type 10.
  for (const Case& c : {Case{8, 1, 9, 8}, Case{40, 0, 11, 8}, Case{16, 0, 10, 16}, Case{24, 0, 10, 24}, Case{32, 0, 10, 32}}) {
    uint8_t h[kHeaderSize];
    writeHeader(h, c.depth, 300, 2);
    const Header r = readHeader(std::span<const uint8_t, kHeaderSize>(h, kHeaderSize));
    EXPECT_EQ(r.colorMapType, c.mapType) << c.depth;
    EXPECT_EQ(r.imageType, c.imageType) << c.depth;
    EXPECT_EQ(r.pixelDepth, c.pixelDepth) << c.depth;
    EXPECT_EQ(r.mapLength, c.depth == 8 ? 256 : 0) << c.depth;
    EXPECT_EQ(r.mapEntryBits, c.depth == 8 ? 24 : 0) << c.depth;
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 2);
    EXPECT_EQ(r.descriptor, 0x20);
    EXPECT_EQ(checkHeader(r), kNoError);
  }
}

}  // namespace
}  // namespace velumar::tga
