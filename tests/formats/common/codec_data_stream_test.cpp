// The row-stream reader, over data in memory and over the host's sliding
// data window, must see the same bytes at the same positions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "formats/common/codec_data_stream.h"
#include "host/decompress/data_window.h"
#include "velumar/errors.h"

namespace velumar::formats {
namespace {

std::vector<uint8_t> patternBytes(std::size_t n) {
  std::vector<uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// A stream over `bytes`, in memory or through the host's window.
struct StreamFixture {
  explicit StreamFixture(std::vector<uint8_t> data, bool windowed) : bytes(std::move(data)) {
    if (!windowed) {
      stream.start(bytes.data(), bytes.size(), {});
      return;
    }
    window = std::make_unique<host::DataWindow>(
        [this](int64_t position, uint8_t* out, int32_t count) {
          const auto available = std::min<int64_t>(count, static_cast<int64_t>(bytes.size()) - position);
          std::memcpy(out, bytes.data() + position, static_cast<std::size_t>(available));
          return available < count ? kEndOfDataError : kNoError;
        },
        static_cast<int64_t>(bytes.size()));
    uint8_t* first = nullptr;
    EXPECT_EQ(window->start(&first), kNoError);
    stream.start(first, bytes.size(), window->record());
  }
  std::vector<uint8_t> bytes;
  std::unique_ptr<host::DataWindow> window;
  CodecDataStream stream;
};

class Stream : public ::testing::TestWithParam<bool> {};

// Reads, skips, seeks back and forth across the host's window size, and
// checks every byte against the data.
TEST_P(Stream, ReadsSkipsAndSeeksSeeTheDataAtTheirPositions) {
  StreamFixture f(patternBytes(300000), GetParam());
  auto& s = f.stream;
  struct Step {
    char op;  // 'r' read, 's' skip, 'k' seek
    uint64_t value;
  };
  const Step steps[] = {{'r', 10},     {'s', 5},      {'r', 3},     {'k', 100000}, {'r', 40000}, {'k', 2},
                        {'r', 1},      {'s', 150000}, {'r', 70000}, {'k', 299990}, {'r', 10},    {'k', 0},
                        {'r', 200000}, {'s', 0},      {'r', 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << step.op << step.value << " at " << s.position());
    const uint64_t before = s.position();
    if (step.op == 'r') {
      std::vector<uint8_t> got(step.value, 0xEE);
      ASSERT_EQ(s.read(got), kNoError);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), f.bytes.begin() + static_cast<std::ptrdiff_t>(before)));
      EXPECT_EQ(s.position(), before + step.value);
    } else if (step.op == 's') {
      ASSERT_EQ(s.skip(step.value), kNoError);
      EXPECT_EQ(s.position(), before + step.value);
    } else {
      ASSERT_EQ(s.seek(step.value), kNoError);
      EXPECT_EQ(s.position(), step.value);
    }
  }
  // A skip of nothing leaves the host's mark where it was, not at the start.
  uint8_t next = 0;
  ASSERT_EQ(s.read({&next, 1}), kNoError);
  EXPECT_EQ(next, f.bytes[200000]);
}

TEST_P(Stream, NothingPassesTheEndOfTheData) {
  StreamFixture f(patternBytes(64), GetParam());
  auto& s = f.stream;
  ASSERT_EQ(s.seek(60), kNoError);
  std::vector<uint8_t> five(5);
  EXPECT_EQ(s.read(five), kCodecDataError);
  EXPECT_EQ(s.skip(5), kCodecDataError);
  EXPECT_EQ(s.seek(65), kCodecDataError);
  EXPECT_EQ(s.unpackBits(five, 5), kCodecDataError);
  EXPECT_EQ(s.position(), 60u);
  // What fits still reads after the refusals.
  std::vector<uint8_t> four(4);
  ASSERT_EQ(s.read(four), kNoError);
  EXPECT_TRUE(std::equal(four.begin(), four.end(), f.bytes.begin() + 60));
  EXPECT_EQ(s.remaining(), 0u);
}

// Rows of PackBits laid end to end, unpacked in turn and after a seek back,
// as a decoder walks a table of row starts.
TEST_P(Stream, UnpacksPackedRowsInTurn) {
  const std::vector<uint8_t> packed = {0x02, 1, 2, 3, 0xFD, 9,             // row 0: 1 2 3 9 9 9 9
                                       0xFB, 4, 0x01, 5, 5,                // row 1: 4 x6, 5 5 (one too many)
                                       0x80, 0x06, 1, 2, 3, 4, 5, 6, 7};   // row 2: no-op, 7 literals
  StreamFixture f(packed, GetParam());
  auto& s = f.stream;
  std::vector<uint8_t> row(7);
  ASSERT_EQ(s.unpackBits(row, 6), kNoError);
  EXPECT_EQ(row, (std::vector<uint8_t>{1, 2, 3, 9, 9, 9, 9}));
  EXPECT_EQ(s.unpackBits(row, 5), kCodecDataError);
  EXPECT_EQ(s.position(), 11u);  // the packed length is consumed even when the row is bad
  ASSERT_EQ(s.unpackBits(row, 9), kNoError);
  EXPECT_EQ(row, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
  ASSERT_EQ(s.seek(0), kNoError);
  ASSERT_EQ(s.unpackBits(row, 6), kNoError);
  EXPECT_EQ(row[6], 9);
}

INSTANTIATE_TEST_SUITE_P(InMemoryAndWindowed, Stream, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Windowed" : "InMemory"; });

TEST(UnpackBitsRow, PacketsAgainstTheRowLength) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packed;
    std::size_t rowLength;
    bool ok;
    std::vector<uint8_t> row;
  };
  const Case cases[] = {
      {"literal and run", {0x01, 7, 8, 0xFE, 3}, 5, true, {7, 8, 3, 3, 3}},
      {"run of 128 from -127", {0x81, 5}, 128, true, std::vector<uint8_t>(128, 5)},
      {"-128 is no packet", {0x80, 0x00, 4}, 1, true, {4}},
      {"empty row needs no bytes", {}, 0, true, {}},
      {"extra packed bytes are left", {0x00, 1, 0x00, 2}, 1, true, {1}},
      {"literal past the row", {0x02, 1, 2, 3}, 2, false, {}},
      {"run past the row", {0xFD, 1}, 3, false, {}},
      {"literal past the input", {0x03, 1, 2}, 4, false, {}},
      {"run without its byte", {0xFE}, 3, false, {}},
      {"input ends before the row", {0x00, 1}, 2, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(c.rowLength + 4, 0xAA);
    const bool ok = unpackBitsRow(c.packed, std::span(out).first(c.rowLength));
    EXPECT_EQ(ok, c.ok);
    for (std::size_t i = c.rowLength; i < out.size(); ++i) EXPECT_EQ(out[i], 0xAA) << "wrote past the row";
    if (c.ok) {
      EXPECT_TRUE(std::equal(c.row.begin(), c.row.end(), out.begin()));
    }
  }
}

}  // namespace
}  // namespace velumar::formats
