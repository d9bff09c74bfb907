// The SGI core: header checks, run-length rows both ways.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "formats/sgi/sgi.h"

namespace velumar::sgi {
namespace {

// Tests header reading and writing, the two levels of header check, and the run-length row coding.
// Header cases start from writeHeader's bytes, have the first four replaced and go back through
// readHeader. Row cases compare encodeRow's output with expected packets, and unpackRow reads
// packets through the stream, which returns kCodecDataError without moving when fewer bytes are
// left than asked for.
struct SpanStream {
  std::vector<uint8_t> bytes;
  std::size_t at = 0;
  OSErr take(std::size_t count, const uint8_t** out) {
    if (count > bytes.size() - at) return kCodecDataError;
    *out = bytes.data() + at;
    at += count;
    return kNoError;
  }
};

// The magic, storage and bytes per channel are patched in after writeHeader, which has no
// arguments for them. The magic goes in high byte first.
Header header(uint16_t magic, uint8_t storage, uint8_t bpc, uint16_t channels, uint16_t width = 4) {
  std::array<uint8_t, kHeaderSize> bytes{};
  writeHeader(bytes.data(), width, 3, channels);
  bytes[0] = static_cast<uint8_t>(magic >> 8), bytes[1] = static_cast<uint8_t>(magic);
  bytes[2] = storage, bytes[3] = bpc;
  return readHeader(std::span<const uint8_t, kReadHeaderSize>(bytes.data(), kReadHeaderSize));
}

TEST(SgiHeader, ChecksByField) {
  struct Case {
    Header h;
    bool valid;
    OSErr described;
  };
  // A wrong magic or five channels already fails looksValid, while storage 2, two bytes per
  // channel and zero width pass it and are stopped by checkHeader.
  const Case cases[] = {
      {header(474, 1, 1, 3), true, kNoError},
      {header(474, 0, 1, 1), true, kNoError},
      {header(474, 1, 1, 4), true, kNoError},
      {header(474, 1, 1, 2), true, kNoError},        // the description refuses the channel count
      {header(475, 1, 1, 3), false, kCodecDataError},
      {header(474, 1, 1, 5), false, kCodecDataError},
      {header(474, 2, 1, 3), true, kCodecDataError},
      {header(474, 1, 2, 3), true, kCodecConditionError},  // two bytes per channel
      {header(474, 1, 1, 3, 0), true, kCodecConditionError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looksValid(c.h), c.valid) << c.h.magic << " " << c.h.channels;
    EXPECT_EQ(checkHeader(c.h), c.described) << int(c.h.storage) << " " << int(c.h.bytesPerChannel) << " " << c.h.width;
  }
  EXPECT_EQ(hostDepth(1), 8);
  // Two channels pass both checks above, so a depth of 0 is what marks them as having no host
  // layout.
  EXPECT_EQ(hostDepth(2), 0);
  EXPECT_EQ(hostDepth(3), 24);
  EXPECT_EQ(hostDepth(4), 32);
}

TEST(SgiHeader, WrittenFields) {
  std::array<uint8_t, kHeaderSize> bytes{};
  writeHeader(bytes.data(), 300, 200, 1);
  const Header h = readHeader(std::span<const uint8_t, kReadHeaderSize>(bytes.data(), kReadHeaderSize));
  EXPECT_EQ(h.magic, kMagic);
  EXPECT_EQ(h.storage, 1);
  EXPECT_EQ(h.bytesPerChannel, 1);
  EXPECT_EQ(h.dimension, 2);
  EXPECT_EQ(h.width, 300);
  EXPECT_EQ(h.height, 200);
  EXPECT_EQ(h.channels, 1);
  EXPECT_EQ(h.minimum, 0u);
  EXPECT_EQ(h.maximum, 255u);
  writeHeader(bytes.data(), 1, 1, 3);
  EXPECT_EQ(readHeader(std::span<const uint8_t, kReadHeaderSize>(bytes.data(), kReadHeaderSize)).dimension, 3);
}

TEST(SgiRunLength, EncodesPacketsOf127) {
  struct Case {
    std::vector<uint8_t> row;
    std::vector<uint8_t> coded;
  };
  // The low seven bits of a packet byte are the count and the high bit marks literals: 200 equal
  // samples split into 127 + 73, 0x83 precedes three literals, and a 0 ends the row.
  const Case cases[] = {
      {std::vector<uint8_t>(200, 6), {127, 6, 73, 6, 0}},
      {{1, 2, 3}, {0x83, 1, 2, 3, 0}},
      {{4, 4, 4, 5}, {3, 4, 0x81, 5, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(maxCodedRow(c.row.size()));
    out.resize(encodeRow(c.row.data(), 1, c.row.size(), out.data()));
    EXPECT_EQ(out, c.coded) << c.row.size();
    SpanStream s{out};
    std::vector<uint8_t> back(c.row.size());
    EXPECT_EQ(unpackRow(s, std::span<uint8_t>(back)), kNoError);
    EXPECT_EQ(back, c.row);
  }
  // Samples of one channel of interleaved pixels.
  const uint8_t argb[] = {0, 9, 1, 1, 0, 9, 2, 2, 0, 9, 3, 3};
  uint8_t out[8];
  // A step of 4 from the second byte reads offsets 1, 5 and 9, which all hold 9, so the output is
  // 3, 9 and the closing 0.
  ASSERT_EQ(encodeRow(argb + 1, 4, 3, out), 3u);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 9);
}

TEST(SgiRunLength, BadRowsAreRefused) {
  struct Case {
    std::vector<uint8_t> coded;
    OSErr expected;
  };
  // The row holds four samples: 0x85 announces five literals, one too many, while a run of 2
  // followed by 0 leaves two samples unfilled.
  const Case cases[] = {
      {{4, 7, 0}, kNoError},
      {{5, 7, 0}, kCodecDataError},           // a run past the row's end
      {{0x85, 1, 2, 3, 4, 5}, kCodecDataError},
      {{2, 7, 0}, kCodecDataError},           // the row ends short
      {{0x84, 1, 2}, kCodecDataError},        // the data ends inside a packet
      {{2, 7, 2, 8}, kNoError},               // a full row needs no closing 0
  };
  for (const Case& c : cases) {
    SpanStream s{c.coded};
    std::vector<uint8_t> row(4, 0xEE);
    EXPECT_EQ(unpackRow(s, std::span<uint8_t>(row.data(), 4)), c.expected) << c.coded.size();
  }
}

}  // namespace
}  // namespace velumar::sgi
