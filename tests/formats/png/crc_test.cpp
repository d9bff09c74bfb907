#include <gtest/gtest.h>

#include <cstring>

#include "formats/png/png_crc.h"
#include "png_test_support.h"

namespace velumar::png {
namespace {

std::span<const uint8_t> text(const char* s) { return {reinterpret_cast<const uint8_t*>(s), std::strlen(s)}; }

TEST(Crc32, KnownVectors) {
  EXPECT_EQ(crc32({}), 0u);
  EXPECT_EQ(crc32(text("123456789")), 0xCBF43926u);  // the CRC-32 check value
  EXPECT_EQ(crc32(text("IEND")), 0xAE426082u);       // every PNG file's last four bytes
  EXPECT_EQ(crc32(text("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

// Every length and alignment around the 8-byte steps, in one piece and in
// uneven pieces, against zlib's CRC.
TEST(Crc32, MatchesZlibAtEveryLengthAndSplit) {
  std::mt19937 random(7);
  test::Bytes data(4096 + 16);
  for (auto& byte : data) byte = static_cast<uint8_t>(random());
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 100u, 4096u}) {
      const std::span<const uint8_t> piece(data.data() + offset, length);
      const uint32_t expected = static_cast<uint32_t>(::crc32(0, piece.data(), static_cast<uInt>(length)));
      EXPECT_EQ(crc32(piece), expected) << "offset " << offset << " length " << length;
      Crc32 running;
      for (std::size_t at = 0, step = 1; at < length; at += step, step = step * 2 + 1) {
        running.update(piece.subspan(at, std::min(step, length - at)));
      }
      EXPECT_EQ(running.value(), expected) << "in pieces, offset " << offset << " length " << length;
    }
  }
}

}  // namespace
}  // namespace velumar::png
