// A deflater that needs no compressor: a zlib stream (RFC 1950) of stored
// deflate blocks (RFC 1951, section 3.2.4). Valid for every PNG decoder, and
// its output size is exact, which the fuzz target and tests rely on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/png/png_deflate.h"

namespace velumar::png {

// Adler-32 (RFC 1950, section 8.2), updated over data given in pieces.
uint32_t adler32(uint32_t adler, std::span<const uint8_t> data);

class StoredDeflater final : public Deflater {
 public:
  // Largest stored block; smaller blocks are allowed (tests use them to make
  // streams of a chosen length).
  static constexpr std::size_t kMaxBlock = 65535;

  explicit StoredDeflater(std::size_t blockSize = kMaxBlock);

  Status begin() override;
  Status deflate(DeflateBuffers& buffers, bool finish, bool& finished) override;

  // Length of the stream for `inputBytes` of input.
  static uint64_t streamSize(uint64_t inputBytes, std::size_t blockSize = kMaxBlock);

 private:
  void emitBlock(bool last);

  std::size_t blockSize_;
  std::vector<uint8_t> block_;    // input of the block being filled
  std::vector<uint8_t> pending_;  // output not yet handed out
  std::size_t pendingAt_ = 0;
  uint32_t adler_ = 1;
  bool ended_ = false;
};

}  // namespace velumar::png
