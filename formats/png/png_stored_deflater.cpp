#include "formats/png/png_stored_deflater.h"

#include <algorithm>
#include <cstring>

#include "velumar/bytes.h"

namespace velumar::png {
namespace {

constexpr uint32_t kAdlerModulus = 65521;
// Most bytes summed before the sums must be reduced to stay within 32 bits.
constexpr std::size_t kAdlerRun = 5552;

// CMF 0x78 (deflate, 32 KiB window), FLG 0x01 (fastest level, FCHECK making
// the pair a multiple of 31).
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};
constexpr std::size_t kZlibFraming = 2 + 4;    // header and Adler-32
constexpr std::size_t kStoredBlockHeader = 5;  // BFINAL/BTYPE byte, LEN, NLEN

}  // namespace

uint32_t adler32(uint32_t adler, std::span<const uint8_t> data) {
  uint32_t a = adler & 0xFFFFu;
  uint32_t b = adler >> 16;
  while (!data.empty()) {
    const std::size_t run = std::min(data.size(), kAdlerRun);
    for (const uint8_t byte : data.first(run)) {
      a += byte;
      b += a;
    }
    a %= kAdlerModulus;
    b %= kAdlerModulus;
    data = data.subspan(run);
  }
  return (b << 16) | a;
}

StoredDeflater::StoredDeflater(std::size_t blockSize) : blockSize_(std::clamp<std::size_t>(blockSize, 1, kMaxBlock)) {}

uint64_t StoredDeflater::streamSize(uint64_t inputBytes, std::size_t blockSize) {
  blockSize = std::clamp<std::size_t>(blockSize, 1, kMaxBlock);
  // Full blocks, then a last block with the rest (possibly empty).
  const uint64_t blocks = inputBytes / blockSize + 1;
  return kZlibFraming + blocks * kStoredBlockHeader + inputBytes;
}

Status StoredDeflater::begin() {
  block_.clear();
  block_.reserve(blockSize_);
  pending_.assign(std::begin(kZlibHeader), std::end(kZlibHeader));
  pendingAt_ = 0;
  adler_ = 1;
  ended_ = false;
  return Status::success();
}

void StoredDeflater::emitBlock(bool last) {
  const auto length = static_cast<uint16_t>(block_.size());
  pending_.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00
  pending_.push_back(static_cast<uint8_t>(length));
  pending_.push_back(static_cast<uint8_t>(length >> 8));
  pending_.push_back(static_cast<uint8_t>(~length));
  pending_.push_back(static_cast<uint8_t>(~length >> 8));
  pending_.insert(pending_.end(), block_.begin(), block_.end());
  adler_ = adler32(adler_, block_);
  block_.clear();
  if (last) {
    uint8_t trailer[4];
    storeU32be(trailer, adler_);
    pending_.insert(pending_.end(), trailer, trailer + 4);
  }
}

Status StoredDeflater::deflate(DeflateBuffers& buffers, bool finish, bool& finished) {
  for (;;) {
    // Hand out what is waiting first; input is taken only once it is all out,
    // so at most one block is ever held.
    const std::size_t count = std::min(pending_.size() - pendingAt_, buffers.output.size());
    if (count > 0) {
      std::memcpy(buffers.output.data(), pending_.data() + pendingAt_, count);
      buffers.output = buffers.output.subspan(count);
      pendingAt_ += count;
    }
    if (pendingAt_ < pending_.size()) break;
    pending_.clear();
    pendingAt_ = 0;
    if (block_.size() == blockSize_) {
      emitBlock(false);
    } else if (!buffers.input.empty()) {
      const std::size_t take = std::min(buffers.input.size(), blockSize_ - block_.size());
      block_.insert(block_.end(), buffers.input.begin(), buffers.input.begin() + static_cast<std::ptrdiff_t>(take));
      buffers.input = buffers.input.subspan(take);
    } else if (finish && !ended_) {
      emitBlock(true);
      ended_ = true;
    } else {
      break;
    }
  }
  finished = ended_ && pendingAt_ == pending_.size();
  return Status::success();
}

}  // namespace velumar::png
