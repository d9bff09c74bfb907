// The Photo CD core: colour conversion, Huffman tables and coded rows, the
// enlargements, and whole packs made by the test writer, intact and broken.
#include <gtest/gtest.h>

#include <random>

#include "formats/photocd/colour.h"
#include "formats/photocd/corrections.h"
#include "formats/photocd/decoder.h"
#include "formats/photocd/planes.h"
#include "tests/formats/photocd/pack_writer.h"
#include "tests/formats/photocd/synthetic_pack.h"

namespace velumar::photocd {
namespace {

using testing::BitWriter;
using testing::Corrections;
using testing::PackWriter;
using testing::StoredLevel;
using testing::SyntheticPack;
using testing::synthetic;

// Tests the decoding steps from the smallest up: single pixels, then code tables and row headers
// made from hand-written bits, then planes of a few samples, then whole packs. The colour tests
// share one set of conversion tables, built on first use. The pack tests share one synthetic pack
// whose planes and corrections are known, so decoded samples are compared with values worked out
// from them. That pack must stay unchanged, so the test that damages packs works on copies.
const ConversionTables& tables() {
  static const ConversionTables t = [] {
    ConversionTables built;
    buildTables(built);
    return built;
  }();
  return t;
}

TEST(PhotoCDColour, ConversionOfKnownSamples) {
  struct Case {
    uint8_t y, c1, c2;
    Rgb rgb;
  };
  const Case cases[] = {
      {0, 156, 137, {0, 0, 0}},          // neutral black
      {188, 156, 137, {255, 255, 255}},  // 1.3584 x 188 saturates
      {100, 156, 137, {135, 135, 135}},  // 1.3584 x 100 = 135.8, shifted down
      {255, 255, 255, {255, 194, 255}},  // far above range: clamped, not looked up past a table
      {0, 0, 0, {0, 194, 0}},            // far below: red and blue clamp at 0, green gains
      {128, 200, 100, {106, 189, 255}},
  };
  for (const Case& c : cases) {
    const Rgb rgb = toRgb<Green::tables>(tables(), c.y, c.c1, c.c2);
    // A uint8_t would be streamed as a character, so the inputs are cast to int to be readable in
    // the failure message.
    EXPECT_EQ(rgb.r, c.rgb.r) << int(c.y) << " " << int(c.c1) << " " << int(c.c2);
    EXPECT_EQ(rgb.g, c.rgb.g) << int(c.y) << " " << int(c.c1) << " " << int(c.c2);
    EXPECT_EQ(rgb.b, c.rgb.b) << int(c.y) << " " << int(c.c1) << " " << int(c.c2);
  }
  // The two ways of forming green agree within one level.
  for (int y = 0; y < 256; y += 15)
    for (int c1 = 0; c1 < 256; c1 += 17)
      for (int c2 = 0; c2 < 256; c2 += 19) {
        // The steps give 18 x 16 x 14 = 4032 combinations. Luma and c1 reach both 0 and 255, since
        // 15 and 17 divide 255; c2 stops at 247.
        const auto a = toRgb<Green::tables>(tables(), uint8_t(y), uint8_t(c1), uint8_t(c2));
        const auto b = toRgb<Green::products>(tables(), uint8_t(y), uint8_t(c1), uint8_t(c2));
        EXPECT_LE(std::abs(a.g - b.g), 1);
      }
  EXPECT_EQ(toGreyIndex(tables(), 0), 255);    // black
  EXPECT_EQ(toGreyIndex(tables(), 188), 0);    // white is index 0
  // The index runs against brightness: luma 100 converts to grey level 135 above, and 255 - 135 =
  // 120.
  EXPECT_EQ(toGreyIndex(tables(), 100), 120);
}

// Serialises a Huffman table: the entry count minus one, then four bytes per entry, being the
// length minus one, the code's high and low byte, and the value in two's complement. Codes are
// left-aligned in 16 bits, so {2, 0x8000, -3} becomes 1, 0x80, 0x00, 0xFD. The list must hold 1 to
// 256 entries, because the count byte wraps outside that range.
std::vector<uint8_t> tableBytes(const std::vector<std::tuple<unsigned, uint16_t, int8_t>>& entries) {
  std::vector<uint8_t> out{static_cast<uint8_t>(entries.size() - 1)};
  for (const auto& [length, code, value] : entries)
    out.insert(out.end(), {static_cast<uint8_t>(length - 1), static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
                           static_cast<uint8_t>(value)});
  return out;
}

TEST(PhotoCDHuffman, LookupOfTheLongestCodeLength) {
  // Codes 0 (1 bit), 10 (2 bits), 1100 0000 (8 bits).
  const auto bytes = tableBytes({{1, 0x0000, 7}, {2, 0x8000, -3}, {8, 0xC000, 100}});
  HuffmanTable t;
  std::size_t at = 0;
  ASSERT_TRUE(readHuffmanTable(bytes, at, t).ok());
  // Reading moves the position past the table: one count byte and three entries of four bytes, 13
  // in all.
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(t.bits, 8u);
  // The longest code has 8 bits, so the lookup has 2^8 entries. A shorter code fills each index
  // that begins with it: code 0 takes 0x00 to 0x7F, and code 10 takes 0x80 to 0xBF.
  ASSERT_EQ(t.length.size(), 256u);
  EXPECT_EQ(t.length[0x00], 1);
  EXPECT_EQ(t.value[0x7F], 7);
  EXPECT_EQ(t.length[0xBF], 2);
  EXPECT_EQ(t.value[0x80], -3);
  EXPECT_EQ(t.length[0xC0], 8);
  EXPECT_EQ(t.value[0xC0], 100);
  EXPECT_EQ(t.length[0xC1], 0);  // no code begins 1100 0001

  // Decoding: 0, 10, 11000000, then the all-ones index, which is refused
  // although no code of that shape exists.
  BitWriter w;
  // The literals join into one string of 1 + 2 + 8 + 8 = 19 bits.
  w.put("0" "10" "11000000" "11111111");
  BitStream bits(w.bytes, 0);
  int8_t out[3];
  ASSERT_TRUE(decodeCorrections(bits, t, out, 3).ok());
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], -3);
  EXPECT_EQ(out[2], 100);
  // The stream carries on where the first call stopped, after 11 bits, so this call meets the
  // eight ones.
  EXPECT_EQ(decodeCorrections(bits, t, out, 1).fault, Fault::malformed);
  // An index that no code begins cannot be decoded either.
  BitWriter v;
  v.put("11000001");
  BitStream unknown(v.bytes, 0);
  EXPECT_EQ(decodeCorrections(unknown, t, out, 1).fault, Fault::malformed);
}

TEST(PhotoCDHuffman, BadTables) {
  HuffmanTable t;
  // A first byte of 1 promises two entries, which need nine bytes, but only five are there. The
  // 17-bit table has its full length, so only the length byte of 16 can get it refused.
  const std::vector<uint8_t> cases[] = {
      {},                                       // nothing
      {1, 0, 0, 0, 1},                          // two entries promised, one and a bit given
      tableBytes({{17, 0x0000, 1}}),            // a code longer than 16 bits
  };
  for (const auto& bytes : cases) {
    std::size_t at = 0;
    EXPECT_FALSE(readHuffmanTable(bytes, at, t).ok()) << bytes.size();
  }
}

TEST(PhotoCDRows, HeadersAndTheSyncSearch) {
  const int8_t zeros[4] = {};
  struct Case {
    const char* what;
    std::function<void(BitWriter&)> write;
    RowFormat format;
    // A mask of acceptable planes, one bit for each plane number: 1 accepts plane 0, and 1 << 2 |
    // 1 << 3 accepts planes 2 and 3, so the search passes over a luma row.
    uint8_t planes;
    uint16_t row;
    Fault expected;
    // Compared only when no fault is expected; the failing cases leave it 0.
    uint8_t plane;
  };
  const Case cases[] = {
      {"the row after a wrong-numbered one", [&](BitWriter& w) { testing::codeRow(w, 0, 6, zeros, 4), testing::codeRow(w, 0, 7, zeros, 4); },
       RowFormat::fourBase, 1, 7, Fault::none, 0},
      {"a sync off the byte grid", [&](BitWriter& w) { w.put(0, 3), testing::codeRow(w, 0, 2, zeros, 4); }, RowFormat::fourBase, 1, 2,
       Fault::none, 0},
      {"chroma after a luma row", [&](BitWriter& w) { testing::codeRow(w, 0, 4, zeros, 4), testing::codeRow(w, 3, 4, zeros, 4); },
       RowFormat::sixteenBase, 1 << 2 | 1 << 3, 4, Fault::none, 3},
      {"plane 1", [&](BitWriter& w) { testing::codeRow(w, 1, 0, zeros, 4); }, RowFormat::sixteenBase, 1, 0, Fault::malformed, 0},
      {"4Base header bits set", [&](BitWriter& w) { testing::codeRow(w, 2, 0, zeros, 4); }, RowFormat::fourBase, 1, 0, Fault::malformed, 0},
      {"last header bit set", [&](BitWriter& w) { w.put(0xFFFFFE, 24), w.put(1, 16), w.put(0, 32); }, RowFormat::fourBase, 1, 0,
       Fault::malformed, 0},
      {"no sync within the limit", [&](BitWriter& w) { w.bytes.assign(9000, 0), testing::codeRow(w, 0, 0, zeros, 4); },
       RowFormat::fourBase, 1, 0, Fault::malformed, 0},
      {"the data ends", [&](BitWriter& w) { w.put(0xFFFF, 16); }, RowFormat::fourBase, 1, 0, Fault::truncated, 0},
  };
  for (const Case& c : cases) {
    BitWriter w;
    c.write(w);
    // Zero bits follow whatever the case wrote. In the last case that makes 16 ones and 32 zeros,
    // which contain no 0xFFFFFE sync, so the search runs out of data.
    w.put(0, 32);
    BitStream bits(w.bytes, 0);
    RowHeader found;
    EXPECT_EQ(seekRow(bits, c.format, c.planes, c.row, found).fault, c.expected) << c.what;
    if (c.expected == Fault::none) {
      EXPECT_EQ(found.row, c.row) << c.what;
      EXPECT_EQ(found.plane, c.plane) << c.what;
    }
  }
}

TEST(PhotoCDPlanes, CorrectionsSaturate) {
  // Each sum stops at the end of the range: 253 + 5 gives 255 and 3 - 5 gives 0, where byte
  // arithmetic would wrap to 2 and 254.
  uint8_t row[] = {253, 3, 100, 0, 255};
  const int8_t corrections[] = {5, -5, -100, -1, 1};
  addCorrections(row, corrections, 5);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 5), (std::vector<uint8_t>{255, 0, 0, 0, 255}));
}

// Samples are given row by row and must number w x h; nothing here checks that.
Plane planeOf(uint32_t w, uint32_t h, std::vector<uint8_t> samples) {
  Plane p;
  p.width = w, p.height = h, p.samples = std::move(samples);
  return p;
}

TEST(PhotoCDPlanes, Enlargements) {
  // Between 0 and 100 comes (0 + 100 + 1) >> 1 = 50, and between 50 and 201 comes 126. The row
  // between them averages those results: (50 + 126 + 1) >> 1 = 88. The last column and row have no
  // further neighbour and repeat.
  const Plane in = planeOf(2, 2, {0, 100, 50, 201});
  Plane two;
  enlarge2(in, two);
  EXPECT_EQ(two.samples, (std::vector<uint8_t>{0, 50, 100, 100,        //
                                                25, 88, 151, 151,       // in-between rows of the enlarged rows
                                                50, 126, 201, 201,      //
                                                50, 126, 201, 201}));   // the last row repeats
  Plane chroma;
  chromaToPixels(in, chroma);
  EXPECT_EQ(chroma.samples, (std::vector<uint8_t>{0, 50, 100, 100,     //
                                                   25, 88, 151, 151,    // (a + a' + b + b' + 2) >> 2 across
                                                   50, 126, 201, 201,   //
                                                   50, 126, 201, 201}));
  // The quarter points between 0 and 200 are whole numbers, so both methods must give the same
  // row.
  const Plane line = planeOf(2, 1, {0, 200});
  Plane weighted, halved;
  enlarge4Weighted(line, weighted);
  enlarge4Halving(line, halved);
  EXPECT_EQ(std::vector<uint8_t>(weighted.row(0), weighted.row(0) + 5), (std::vector<uint8_t>{0, 50, 100, 150, 200}));
  EXPECT_EQ(std::vector<uint8_t>(halved.row(0), halved.row(0) + 5), (std::vector<uint8_t>{0, 50, 100, 150, 200}));
  // Here rounding separates the two methods. The three-quarter point is 2.25, which the weighted
  // form gives as 2; halving first rounds the middle to 2, then averages 2 and 3 up to 3.
  const Plane odd = planeOf(2, 1, {0, 3});
  enlarge4Weighted(odd, weighted);
  enlarge4Halving(odd, halved);
  EXPECT_EQ(std::vector<uint8_t>(weighted.row(0), weighted.row(0) + 4), (std::vector<uint8_t>{0, 1, 2, 2}));
  EXPECT_EQ(std::vector<uint8_t>(halved.row(0), halved.row(0) + 4), (std::vector<uint8_t>{0, 1, 2, 3}));
}

// The clamp must come before the cast, or 260 would become 4 instead of 255.
uint8_t sat(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The 4Base luma as the rules give it, written out independently of the
// decoder's planes: twice the Base luma plus the corrections.
uint8_t expectedFourBaseLuma(const SyntheticPack& p, uint32_t x, uint32_t y) {
  const auto& b = p.base.y;
  // Clamping the position repeats the last column and row. At x = 1535 both neighbours are column
  // 767, and their rounded average is that same sample.
  auto at = [&](uint32_t bx, uint32_t by) { return int{b[std::min(by, 511u) * 768 + std::min(bx, 767u)]}; };
  const uint32_t bx = x / 2, by = y / 2;
  auto across = [&](uint32_t row) { return x % 2 ? (at(bx, row) + at(bx + 1, row) + 1) >> 1 : at(bx, row); };
  // Averaging goes across first and then down, rounding up each time, and the order matters for
  // exact equality. Samples 0, 0 above 0, 1 give 0 and 1, then 1, while one rounding of all four
  // would give 0.
  const int v = y % 2 ? (across(by) + across(by + 1) + 1) >> 1 : across(by);
  // The correction is added to the enlarged sample, and only the sum is saturated.
  return sat(v + p.corrections.fourBase[std::size_t{y} * 1536 + x]);
}

TEST(PhotoCDPack, EveryLevelOfASyntheticPack) {
  const SyntheticPack& p = synthetic();
  const auto header = readHeader(p.bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(levelCount(*header, p.bytes.size()), 5u);
  for (const LevelInfo& info : kLevels) {
    YccImage image;
    ASSERT_TRUE(decodeLevel(p.bytes, *header, info.level, image).ok()) << info.width;
    ASSERT_EQ(image.width(), info.width);
    ASSERT_EQ(image.height(), info.height);
    // Chroma is stored at half the luma's width and height, but a decoded image must hold it at
    // full size, one sample for each pixel.
    ASSERT_EQ(image.chroma2.samples.size(), image.luma.samples.size());
  }
  YccImage stored;
  ASSERT_TRUE(decodeLevel(p.bytes, *header, Level::base4, stored).ok());
  EXPECT_EQ(stored.luma.samples, p.base4.y);
  // Co-sited chroma is the stored sample.
  for (uint32_t y = 0; y < 256; y += 2)
    for (uint32_t x = 0; x < 384; x += 2) ASSERT_EQ(stored.chroma1.row(y)[x], p.base4.c1[(y / 2) * 192 + x / 2]);

  YccImage four;
  ASSERT_TRUE(decodeLevel(p.bytes, *header, Level::fourBase, four).ok());
  for (uint32_t y = 0; y < 1024; ++y)
    for (uint32_t x = 0; x < 1536; ++x) ASSERT_EQ(four.luma.row(y)[x], expectedFourBaseLuma(p, x, y)) << x << "," << y;
  // 4Base chroma: the Base chroma four times, exact at its own samples.
  for (uint32_t y = 0; y < 1024; y += 4)
    for (uint32_t x = 0; x < 1536; x += 4) ASSERT_EQ(four.chroma2.row(y)[x], p.base.c2[(y / 4) * 384 + x / 4]);

  // The luma check below builds on the 4Base image decoded above, already compared sample by
  // sample with the independent rule. Only even positions are compared, because there the enlarged
  // value is the 4Base sample itself, with no averaging.
  YccImage sixteen;
  ASSERT_TRUE(decodeLevel(p.bytes, *header, Level::sixteenBase, sixteen).ok());
  // The image carries the way its green is to be formed. The two ways can differ by one level, so
  // using the other would change pixels.
  EXPECT_EQ(sixteen.green, Green::products);
  // Luma at even positions: the 4Base sample plus the 16Base correction.
  for (uint32_t y = 0; y < 2048; y += 2)
    for (uint32_t x = 0; x < 3072; x += 2)
      ASSERT_EQ(sixteen.luma.row(y)[x], sat(four.luma.row(y / 2)[x / 2] + p.corrections.sixteenBaseLuma[std::size_t{y} * 3072 + x]))
          << x << "," << y;
  // Chroma at every fourth 16Base position: the Base sample plus its
  // correction.
  for (uint32_t y = 0; y < 2048; y += 8)
    for (uint32_t x = 0; x < 3072; x += 8)
      ASSERT_EQ(sixteen.chroma1.row(y)[x],
                sat(p.base.c1[(y / 8) * 384 + x / 8] + p.corrections.sixteenBaseC1[std::size_t{y / 2} * 1536 + x / 2]))
          << x << "," << y;
}

TEST(PhotoCDPack, BrokenPacksFailCleanly) {
  const SyntheticPack& p = synthetic();
  const auto header = *readHeader(p.bytes);
  // Where the coded 4Base rows begin; the table with the code lengths lies in the sector before,
  // 388, and the row table in 387.
  const std::size_t fourBaseRows = std::size_t{389} * kSectorSize;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    Level level;
  };
  // The damage lies outside the header, or cuts the pack after it. A Base image ends at byte
  // 196608 + 589824 = 786432, so 700000 bytes cut it short. The byte 39 in the code table is a
  // length minus one, hence 40 bits.
  const Case cases[] = {
      {"Base cut short", [](auto& b) { b.resize(700000); }, Level::base},
      {"Base/16 cut short", [](auto& b) { b.resize(9000); }, Level::base16},
      {"4Base rows cut short", [=](auto& b) { b.resize(std::size_t{header.fourBaseEnd} * kSectorSize - 5000); }, Level::fourBase},
      {"16Base rows cut short", [](auto& b) { b.resize(b.size() * 3 / 4); }, Level::sixteenBase},
      {"4Base row table past the data", [](auto& b) { b[387 * kSectorSize] = 0xFF; }, Level::fourBase},
      {"4Base rows garbled", [=](auto& b) { std::fill(b.begin() + fourBaseRows + 100, b.begin() + fourBaseRows + 900, 0xFF); },
       Level::fourBase},
      {"4Base table with a 40-bit code", [](auto& b) { b[388 * kSectorSize + 1] = 39; }, Level::fourBase},
      {"16Base row table past the data", [=](auto& b) { b[(header.fourBaseEnd + 10) * kSectorSize] = 0xFF; }, Level::sixteenBase},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = p.bytes;
    c.change(bytes);
    const auto h = readHeader(bytes);
    // The header must still read, so that the failure below comes from decoding the level and not
    // from the header.
    ASSERT_TRUE(h) << c.what;
    YccImage image;
    EXPECT_FALSE(decodeLevel(bytes, *h, c.level, image).ok()) << c.what;
  }
}

}  // namespace
}  // namespace velumar::photocd
