// The BMP layout: bits by depth, padded rows, header sizes and fields.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/bmp/bmp.h"

namespace velumar::bmp {
namespace {

// The tables pin the layout functions to worked values, so a change to the palette size or to the
// row rounding shows as a wrong number here.
TEST(BmpLayout, BitsRowsAndHeaderBytes) {
  struct Case {
    int32_t depth;
    int bits;
    std::size_t header;
  };
  // The header is 54 bytes plus 4 per palette entry: 4 bits give 54 + 16 x 4 = 118, 8 bits give 54
  // + 256 x 4 = 1078, and 24 bits have no palette. Depths 33, 36 and 40 share the bits of 1, 4 and
  // 8.
  for (const Case& c : {Case{1, 1, 62}, Case{33, 1, 62}, Case{4, 4, 118}, Case{36, 4, 118}, Case{8, 8, 1078}, Case{40, 8, 1078},
                        Case{24, 24, 54}, Case{32, 24, 54}}) {
    EXPECT_EQ(bitsForDepth(c.depth), c.bits) << c.depth;
    EXPECT_EQ(headerBytes(c.bits), c.header) << c.depth;
  }
  // Zero bits is the answer for a depth that has no BMP form here.
  for (int32_t depth : {0, 2, 16, 34}) EXPECT_EQ(bitsForDepth(depth), 0) << depth;
  struct Row {
    uint64_t width;
    int bits;
    uint64_t size;
  };
  // Rows round up to 4 bytes: 33 pixels at 1 bit need 5 bytes and take 8.
  for (const Row& r : {Row{1, 24, 4}, Row{2, 24, 8}, Row{1, 1, 4}, Row{33, 1, 8}, Row{9, 4, 8}, Row{5, 8, 8}, Row{4, 8, 4}})
    EXPECT_EQ(rowSize(r.width, r.bits), r.size) << r.width << " at " << r.bits;
}

TEST(BmpLayout, HeaderFields) {
  uint8_t h[kFileHeaderSize + kInfoHeaderSize];
  writeHeaders(h, {300, 200, 8, 2835, 1000});
  // BMP fields are little-endian; joining single bytes keeps the check independent of the
  // machine's own byte order.
  const auto u32 = [&](std::size_t at) { return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24; };
  EXPECT_EQ(h[0], 'B');
  EXPECT_EQ(h[1], 'M');
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 300u);
  EXPECT_EQ(u32(22), 200u);
  EXPECT_EQ(h[26] | h[27] << 8, 1);
  EXPECT_EQ(h[28] | h[29] << 8, 8);
  EXPECT_EQ(u32(30), 0u);
  // The two resolutions differ so that swapped axes would show.
  EXPECT_EQ(u32(38), 2835u);
  EXPECT_EQ(u32(42), 1000u);
  EXPECT_EQ(u32(46), 0u);
}

TEST(BmpLayout, StoredRows) {
  // 32-bit ARGB to blue, green, red, alpha dropped, padded.
  const uint8_t argb[] = {0x80, 1, 2, 3, 0x00, 4, 5, 6};
  uint8_t out[8];
  // The fill proves that the padding is written as zeros and not merely left alone: two 24-bit
  // pixels take 6 bytes of the 8.
  std::memset(out, 0xEE, sizeof out);
  storeRow(argb, 2, 24, true, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 0, 0}));
  const uint8_t bits[] = {0xA5, 0xC0};
  storeRow(bits, 10, 1, false, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0xA5, 0xC0, 0, 0}));
}

}  // namespace
}  // namespace velumar::bmp
