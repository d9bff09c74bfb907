// PackBits over plain spans: the published example stream, round trips over
// data of every run shape, the bound, and damaged input.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "formats/common/packbits.h"

namespace velumar {
namespace {

using Bytes = std::vector<uint8_t>;

// appendPackBits adds to the end of its output, so starting from an empty vector gives just the
// packed form of `in`.
Bytes encode(const Bytes& in) {
  Bytes out;
  appendPackBits(in, out);
  return out;
}

// Checks the exact bytes in both directions; a round trip alone would also pass for an encoder and
// decoder that share the same mistake.
TEST(PackBits, PublishedExampleEncodesAndDecodes) {
  // The example of the format's original technical note.
  const Bytes raw = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0x22,
                     0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  // A header n from 0 to 127 is followed by n + 1 literals, and a negative n repeats the next byte
  // 1 - n times. So 0xFE (-2) gives three 0xAA, 0x02 copies three bytes and 0xF7 (-9) gives ten
  // 0xAA.
  const Bytes packed = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
  EXPECT_EQ(encode(raw), packed);
  Bytes out(raw.size());
  std::size_t used = 0;
  ASSERT_TRUE(decodePackBits(packed, out, used).ok());
  EXPECT_EQ(out, raw);
  EXPECT_EQ(used, packed.size());
}

TEST(PackBits, EveryRunShapeRoundTripsWithinTheBound) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // Draws a value and a run of 1 to maxRun until `size` bytes are there, cutting the last run.
  // Neighbouring draws can pick the same value and join into a longer run.
  auto runs = [&](std::size_t size, unsigned maxRun, unsigned symbols) {
    Bytes b;
    while (b.size() < size) {
      const auto value = static_cast<uint8_t>(random() % symbols);
      for (unsigned n = 1 + random() % maxRun; n > 0 && b.size() < size; --n) b.push_back(value);
    }
    return b;
  };
  const std::vector<Bytes> inputs = {
      {},
      {0x42},
      {1, 2},
      {7, 7},
      {7, 7, 7},
      Bytes(128, 9),
      Bytes(129, 9),
      Bytes(1000, 0),
      runs(1000, 1, 256),  // no runs: literals only, the bound's worst case
      runs(1000, 2, 256),  // pairs stay literal
      runs(5000, 300, 4),  // long runs split at 128
      runs(5000, 5, 3),
  };
  for (const Bytes& in : inputs) {
    const Bytes packed = encode(in);
    EXPECT_LE(packed.size(), packBitsBound(in.size()));
    Bytes out(in.size());
    std::size_t used = 0;
    ASSERT_TRUE(decodePackBits(packed, out, used).ok()) << in.size();
    EXPECT_EQ(out, in);
    // Decoding ends once the output is full, so this also shows that the encoder left no spare
    // bytes behind.
    EXPECT_EQ(used, packed.size());
  }
}

// What decides success is whether the output was filled. Unlike unpackBitsRow, this decoder cuts a
// packet that passes the output and does not refuse it.
TEST(PackBits, DecodeStopsAtTheOutputAndReportsDamage) {
  struct Case {
    const char* what;
    Bytes packed;
    std::size_t outSize;
    bool ok;
    Bytes out;  // expected output, 0x55 where nothing was written
    std::size_t used;
  };
  // A cut literal still counts as consumed: 0x03 with four bytes into two fills both and uses all
  // 5, so the next row starts at the next header. When the input runs out first, what had been
  // decoded stays in the output.
  const Case cases[] = {
      {"stops when the output is full, rest left for the next row", {0x01, 1, 2, 0xFF, 3}, 2, true, {1, 2}, 3},
      {"no-op headers are skipped", {0x80, 0x80, 0x00, 9}, 1, true, {9}, 4},
      {"a repeat running past the output is cut", {0xF9, 4}, 3, true, {4, 4, 4}, 2},
      {"a literal running past the output is cut", {0x03, 1, 2, 3, 4}, 2, true, {1, 2}, 5},
      {"a literal cut by the data's end past the output", {0x05, 1, 2, 3}, 2, true, {1, 2}, 4},
      {"empty input", {}, 2, false, {0x55, 0x55}, 0},
      {"literal cut by the end of the data", {0x03, 1, 2}, 4, false, {1, 2, 0x55, 0x55}, 3},
      {"repeat without its byte", {0x00, 8, 0xFE}, 4, false, {8, 0x55, 0x55, 0x55}, 3},
  };
  for (const Case& c : cases) {
    Bytes out(c.outSize, 0x55);
    // A starting value that no case expects, so the decoder has to set the count even for empty
    // input.
    std::size_t used = 99;
    const Status s = decodePackBits(c.packed, out, used);
    EXPECT_EQ(s.ok(), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(s.fault, Fault::truncated) << c.what;
    }
    EXPECT_EQ(out, c.out) << c.what;
    EXPECT_EQ(used, c.used) << c.what;
  }
}

}  // namespace
}  // namespace velumar
