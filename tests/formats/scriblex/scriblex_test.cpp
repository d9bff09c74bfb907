// The paint format's row coding.
#include <gtest/gtest.h>

#include <vector>

#include "formats/common/packbits.h"
#include "formats/scriblex/scriblex.h"

namespace velumar::scriblex {
namespace {

// Pins the coding of a 72-byte row from both sides: hand-made packets go through decodeRow, and
// rows coded by encodePackBits are decoded again and compared. The stream hands out pointers into
// its own vector and moves its position forward, so the position afterwards tells how much input
// the decoder used. A request beyond the remaining bytes returns kEndOfDataError and moves
// nothing.
struct SpanStream {
  std::vector<uint8_t> bytes;
  std::size_t at = 0;
  OSErr take(std::size_t count, const uint8_t** out) {
    if (count > bytes.size() - at) return kEndOfDataError;
    *out = bytes.data() + at;
    at += count;
    return kNoError;
  }
};

TEST(ScriblexRows, DecodeAnySplitOfTheRow) {
  struct Case {
    std::vector<uint8_t> coded;
    OSErr expected;
  };
  std::vector<uint8_t> literal = {71};
  for (int i = 0; i < 72; ++i) literal.push_back(static_cast<uint8_t>(i));
  // A count byte that is negative when read as signed repeats the next byte 1 - n times: 0xB9 is
  // -71 and gives 72, while 0xC9 and 0xF1 give 56 + 16 = 72.
  const Case cases[] = {
      {{0xB9, 0x00}, kNoError},              // a repeat of 72
      {{0xC9, 0x00, 0xF1, 0x00}, kNoError},  // 56 then 16
      {literal, kNoError},
      {{0xB8, 0x00}, kCodecDataError},  // 73: one past the row
      {{0x80, 0x00}, kCodecDataError},  // -128 counts as 129
      {{0xC9, 0x00, 0xF0, 0x00}, kCodecDataError},  // 56 then 17
      {{0xC9, 0x00}, kEndOfDataError},  // the data ends inside the row
  };
  for (const Case& c : cases) {
    SpanStream s{c.coded};
    // The 0xEE fill differs from the zeros the repeats decode to, so a byte left unwritten shows
    // up.
    std::vector<uint8_t> row(kRowBytes, 0xEE);
    EXPECT_EQ(decodeRow(s, row.data()), c.expected) << c.coded.size();
    if (c.expected == kNoError) {
      EXPECT_EQ(s.at, c.coded.size());
      if (c.coded.size() == literal.size()) EXPECT_TRUE(std::equal(row.begin(), row.end(), literal.begin() + 1));
      else EXPECT_EQ(row, std::vector<uint8_t>(kRowBytes, 0));
    }
  }
}

TEST(ScriblexRows, WrittenRowsNeverPassSeventyThreeBytesAndReadBack) {
  std::vector<std::vector<uint8_t>> rows;
  rows.push_back(std::vector<uint8_t>(kRowBytes, 0));
  std::vector<uint8_t> counting(kRowBytes), pairs(kRowBytes), mixed(kRowBytes);
  for (std::size_t i = 0; i < kRowBytes; ++i) {
    // These 72 different bytes leave nothing to repeat, so the coding takes one count byte plus 72
    // literals, the full 73.
    counting[i] = static_cast<uint8_t>(i);
    pairs[i] = static_cast<uint8_t>(i / 2);
    mixed[i] = static_cast<uint8_t>(i % 7 < 3 ? 0xFF : i);
  }
  rows.push_back(counting);
  rows.push_back(pairs);
  rows.push_back(mixed);
  for (const auto& row : rows) {
    std::vector<uint8_t> coded(kMaxCodedRow);
    coded.resize(encodePackBits(row, coded));
    EXPECT_LE(coded.size(), kMaxCodedRow);
    SpanStream s{coded};
    std::vector<uint8_t> back(kRowBytes);
    ASSERT_EQ(decodeRow(s, back.data()), kNoError);
    EXPECT_EQ(back, row);
    EXPECT_EQ(s.at, coded.size());
  }
  // A white row in the shortest form.
  std::vector<uint8_t> coded(kMaxCodedRow);
  coded.resize(encodePackBits(rows[0], coded));
  EXPECT_EQ(coded, (std::vector<uint8_t>{0xB9, 0x00}));
}

}  // namespace
}  // namespace velumar::scriblex
