// LZW, PackBits and predictor behaviour on hand-made code streams: the
// boundaries (code widths, rows cut inside a string or a packet, input cut
// anywhere) that whole peer-made files rarely pin down.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "formats/tiff/decode.h"
#include "formats/tiff/predictor.h"
#include "tiff_support.h"

namespace tifftest {
namespace {

// Codes of varying width, most significant bit first (or least, for the
// old-style variant).
class CodeWriter {
 public:
  explicit CodeWriter(bool lsbFirst = false) : lsb_(lsbFirst) {}
  void put(uint32_t code, uint32_t width) {
    if (lsb_) {
      acc_ |= uint64_t(code) << count_;
      count_ += width;
      while (count_ >= 8) bytes_.push_back(uint8_t(acc_)), acc_ >>= 8, count_ -= 8;
    } else {
      acc_ = (acc_ << width) | code;
      count_ += width;
      while (count_ >= 8) bytes_.push_back(uint8_t(acc_ >> (count_ - 8))), count_ -= 8;
    }
  }
  std::vector<uint8_t> finish() {
    if (count_ > 0) bytes_.push_back(lsb_ ? uint8_t(acc_) : uint8_t(acc_ << (8 - count_)));
    count_ = 0;
    return bytes_;
  }

 private:
  bool lsb_;
  uint64_t acc_ = 0;
  uint32_t count_ = 0;
  std::vector<uint8_t> bytes_;
};

// TIFF LZW encoder (early change), starting each stream with Clear and
// clearing when the table is full: makes long streams for the feeding tests.
std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& data) {
  CodeWriter out;
  std::map<std::pair<int, uint8_t>, int> table;
  int next = 258, width = 9;
  out.put(256, 9);
  int w = -1;
  for (uint8_t c : data) {
    if (w < 0) {
      w = c;
      continue;
    }
    auto it = table.find({w, c});
    if (it != table.end()) {
      w = it->second;
      continue;
    }
    out.put(uint32_t(w), uint32_t(width));
    // The decoder makes each entry one code later than the encoder, so the
    // encoder widens at 512 where the decoder does at 511.
    table[{w, c}] = next++;
    if (next == 512 || next == 1024 || next == 2048) ++width;
    if (next == 4094) {
      out.put(256, uint32_t(width));
      table.clear();
      next = 258, width = 9;
    }
    w = c;
  }
  if (w >= 0) out.put(uint32_t(w), uint32_t(width));
  out.put(257, uint32_t(width));
  return out.finish();
}

// A plan for single-byte grey rows written as stored (WhiteIsZero), so the
// destination bytes are the decoded bytes.
DecodePlan bytePlan(Codec codec, uint32_t width, uint32_t rows) {
  DecodePlan plan;
  plan.codec = codec;
  plan.width = width;
  plan.height = rows;
  plan.format.kind = SourceKind::bits8;
  plan.format.bitsPerSample = 8;
  plan.format.photometric = 0;
  return plan;
}

class Rows final : public RowSink {
 public:
  Rows(uint32_t rows, std::size_t rowBytes) : rowBytes_(rowBytes), data_(rows * rowBytes, 0xEE) {}
  uint8_t* row(uint32_t i) override { return i * rowBytes_ < data_.size() ? data_.data() + i * rowBytes_ : nullptr; }
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  std::size_t rowBytes_;
  std::vector<uint8_t> data_;
};

struct Decode {
  Status status;
  std::vector<uint8_t> bytes;
};

// Decodes bytes fed in pieces of the given sizes (cycled), the rest whole.
Decode decodePieces(const DecodePlan& plan, const std::vector<uint8_t>& input, const std::vector<std::size_t>& pieces = {}) {
  Rows rows(plan.height, plan.width);
  UnitDecoder decoder;
  Decode r;
  r.status = decoder.begin(plan, UnitJob{plan.width, plan.height, 0}, rows);
  std::size_t at = 0, k = 0;
  while (r.status.ok() && at < input.size() && !decoder.complete()) {
    const std::size_t n = pieces.empty() ? input.size() : std::min(pieces[k++ % pieces.size()], input.size() - at);
    r.status = decoder.feed(std::span<const uint8_t>(input.data() + at, n));
    at += n;
  }
  if (r.status.ok()) r.status = decoder.finish();
  r.bytes = rows.data();
  return r;
}

std::vector<uint8_t> codes9(std::initializer_list<uint32_t> codes) {
  CodeWriter w;
  for (uint32_t c : codes) w.put(c, 9);
  return w.finish();
}

TEST(TiffLzw, DecodesTableEntriesAndTheCodeBeingDefined) {
  // 258 is the entry made from 65 and 66; in the second stream 258 is the
  // code being defined (previous string plus its own first byte).
  EXPECT_EQ(decodePieces(bytePlan(Codec::lzw, 4, 1), codes9({256, 65, 66, 258, 257})).bytes,
            (std::vector<uint8_t>{0x41, 0x42, 0x41, 0x42}));
  EXPECT_EQ(decodePieces(bytePlan(Codec::lzw, 3, 1), codes9({256, 65, 258, 257})).bytes,
            (std::vector<uint8_t>{0x41, 0x41, 0x41}));
}

TEST(TiffLzw, RefusesCodesBeyondTheTable) {
  const Decode r = decodePieces(bytePlan(Codec::lzw, 4, 1), codes9({256, 65, 300, 257}));
  EXPECT_EQ(r.status.fault, Fault::malformed);
  // A code after Clear must be a byte.
  EXPECT_EQ(decodePieces(bytePlan(Codec::lzw, 4, 1), codes9({256, 258, 257})).status.fault, Fault::malformed);
}

// After Clear the width grows to 10 bits once the entry that makes next 511
// is added; without a leading Clear one code later (next reaching 512).
TEST(TiffLzw, CodeWidthGrowsOneCodeEarlier) {
  for (bool leadingClear : {true, false}) {
    CodeWriter w;
    if (leadingClear) w.put(256, 9);
    // The first code adds no entry; each of the next adds one.
    const uint32_t nineBitCodes = leadingClear ? 254 : 255;
    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < nineBitCodes; ++i) {
      w.put(i & 0x7F, 9);
      expected.push_back(uint8_t(i & 0x7F));
    }
    w.put(0x41, 10);
    expected.push_back(0x41);
    w.put(257, 10);
    const auto n = static_cast<uint32_t>(expected.size());
    const Decode r = decodePieces(bytePlan(Codec::lzw, n, 1), w.finish());
    ASSERT_TRUE(r.status.ok()) << describe(r.status) << " leading clear " << leadingClear;
    EXPECT_EQ(r.bytes, expected) << "leading clear " << leadingClear;
  }
}

TEST(TiffLzw, EndOfInformationBeforeTheLastRowLeavesTheRestUntouched) {
  const Decode r = decodePieces(bytePlan(Codec::lzw, 2, 3), codes9({256, 1, 2, 3, 257}));
  ASSERT_TRUE(r.status.ok()) << describe(r.status);
  // The row the end cut short shows its decoded bytes, the rest zero.
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{1, 2, 3, 0, 0xEE, 0xEE}));
}

TEST(TiffLzw, DataEndingBeforeTheLastRowIsBadData) {
  std::vector<uint8_t> stream = codes9({256, 1, 2, 3});
  EXPECT_EQ(decodePieces(bytePlan(Codec::lzw, 2, 3), stream).status.fault, Fault::truncated);
}

TEST(TiffLzw, OldStyleBitOrderIsRecognisedAndDecoded) {
  // Least significant bit first, width growing when next reaches 512.
  CodeWriter w(true);
  w.put(256, 9);
  std::vector<uint8_t> expected;
  for (uint32_t i = 0; i < 255; ++i) {
    w.put(i & 0x3F, 9);
    expected.push_back(uint8_t(i & 0x3F));
  }
  w.put(0x55, 10);
  expected.push_back(0x55);
  w.put(257, 10);
  const Decode r = decodePieces(bytePlan(Codec::lzw, static_cast<uint32_t>(expected.size()), 1), w.finish());
  ASSERT_TRUE(r.status.ok()) << describe(r.status);
  EXPECT_EQ(r.bytes, expected);
}

// Strings cross row ends and table resets; the input may be cut anywhere
// (inside a code, between the first two bytes): the rows are the same.
TEST(TiffLzw, InputInPiecesOfAnySizeGivesTheSameRows) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(3 * 7 * 4096);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i / 97) % 3 == 0 ? rng() % 4 : (i * 7) & 0xFF);
  const std::vector<uint8_t> stream = lzwEncode(data);
  const DecodePlan plan = bytePlan(Codec::lzw, 7, static_cast<uint32_t>(data.size() / 7));
  for (const std::vector<std::size_t>& pieces : {std::vector<std::size_t>{}, {1}, {2, 5, 1}, {4093}}) {
    const Decode r = decodePieces(plan, stream, pieces);
    ASSERT_TRUE(r.status.ok()) << describe(r.status);
    EXPECT_EQ(firstDifference(r.bytes, data), -1) << "pieces of " << (pieces.empty() ? 0 : pieces[0]);
  }
}

// A stream that fills all 4096 entries without a Clear keeps decoding with
// 12-bit codes and adds no entries.
TEST(TiffLzw, FullTableWithoutClearStopsAddingEntries) {
  CodeWriter w;
  w.put(256, 9);
  uint32_t next = 258, width = 9;
  std::vector<uint8_t> expected;
  for (int i = 0; i < 3900; ++i) {
    w.put(uint32_t(i % 200), width);
    expected.push_back(uint8_t(i % 200));
    if (i > 0 && next < 4096) {
      ++next;
      if (next >= (1u << width) - 1 && width < 12) ++width;
    }
  }
  w.put(4095, 12);  // the last entry made: the bytes of the 3838th and 3839th codes
  expected.insert(expected.end(), {uint8_t(3837 % 200), uint8_t(3838 % 200)});
  w.put(257, 12);
  const Decode r = decodePieces(bytePlan(Codec::lzw, static_cast<uint32_t>(expected.size()), 1), w.finish());
  ASSERT_TRUE(r.status.ok()) << describe(r.status);
  EXPECT_EQ(r.bytes, expected);
}

TEST(TiffPackBits, PacketsCarryOverRowEndsAndNoOpsAreSkipped) {
  // FE AA repeats AA three times in rows of 2: the third AA opens row 2.
  // 0x80 is a no-op header.
  const std::vector<uint8_t> input = {0xFE, 0xAA, 0x80, 0x00, 0xBB, 0x01, 0x01, 0x02};
  const Decode r = decodePieces(bytePlan(Codec::packBits, 2, 3), input);
  ASSERT_TRUE(r.status.ok()) << describe(r.status);
  EXPECT_EQ(r.bytes, (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 0xBB, 0x01, 0x02}));
  for (std::size_t piece : {1u, 2u, 3u}) EXPECT_EQ(decodePieces(bytePlan(Codec::packBits, 2, 3), input, {piece}).bytes, r.bytes);
}

TEST(TiffPackBits, TooFewBytesForTheRowsIsBadData) {
  const Decode r = decodePieces(bytePlan(Codec::packBits, 4, 3), {0x03, 1, 2, 3, 4, 0xFD, 9});
  EXPECT_EQ(r.status.fault, Fault::truncated);
  // The rows before the one that ran out are written.
  EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + 8), (std::vector<uint8_t>{1, 2, 3, 4, 9, 9, 9, 9}));
}

TEST(TiffPredictor, UndoesDifferencesPerComponentAndSampleSize) {
  std::vector<uint8_t> grey = {0x10, 0x01, 0x01, 0xFF};
  undoHorizontalPredictor({8, 1}, ByteOrder::big, grey.data(), 4);
  EXPECT_EQ(grey, (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x11}));

  // 16-bit RGB, little-endian: per component modulo 65536.
  std::vector<uint8_t> rgb16 = {0xFF, 0xFF, 0x00, 0x10, 0x01, 0x00,  0x02, 0x00, 0x00, 0xF0, 0xFF, 0xFF};
  undoHorizontalPredictor({16, 3}, ByteOrder::little, rgb16.data(), 2);
  EXPECT_EQ(rgb16, (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x10, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
  std::vector<uint8_t> big16 = {0x12, 0x34, 0x00, 0x01};
  undoHorizontalPredictor({16, 1}, ByteOrder::big, big16.data(), 2);
  EXPECT_EQ(big16, (std::vector<uint8_t>{0x12, 0x34, 0x12, 0x35}));

  // 4-bit RGB: nibbles F and 2 of the same component give F and 1.
  std::vector<uint8_t> rgb4 = {0xF0, 0x02, 0x20, 0x00};  // R G B | R G B (+ pad)
  undoHorizontalPredictor({4, 3}, ByteOrder::big, rgb4.data(), 2);
  EXPECT_EQ(rgb4, (std::vector<uint8_t>{0xF0, 0x01, 0x20, 0x00}));

  // 2-bit grey with alpha: two components alternating inside each byte.
  std::vector<uint8_t> ga2 = {0b01'10'01'01};
  undoHorizontalPredictor({2, 2}, ByteOrder::big, ga2.data(), 2);
  EXPECT_EQ(ga2[0], 0b01'10'10'11);
}

}  // namespace
}  // namespace tifftest
