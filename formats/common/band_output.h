// The output of a compressor that writes one band straight into the
// request's buffer: bytes go in order, never past the buffer's end (an
// output error, -8966, instead), and fields written earlier can be filled in
// once their values are known (sizes, offsets).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "velumar/codec.h"
#include "velumar/errors.h"

namespace velumar::formats {

class BandOutput {
 public:
  explicit BandOutput(std::span<uint8_t> buffer) : buffer_(buffer) {}

  std::size_t size() const { return position_; }
  std::size_t room() const { return buffer_.size() - position_; }

  // Room for count bytes at the current position, which the caller fills
  // and then commits with advance(); null when they do not fit.
  uint8_t* reserve(std::size_t count) { return count <= room() ? buffer_.data() + position_ : nullptr; }
  void advance(std::size_t count) { position_ += count; }

  OSErr write(const void* bytes, std::size_t count) {
    uint8_t* at = reserve(count);
    if (!at) return kCodecFlushError;
    if (count) std::memcpy(at, bytes, count);
    position_ += count;
    return kNoError;
  }
  OSErr zeros(std::size_t count) {
    uint8_t* at = reserve(count);
    if (!at) return kCodecFlushError;
    std::memset(at, 0, count);
    position_ += count;
    return kNoError;
  }
  // Writes a little-endian 32-bit value over bytes already written.
  void patch32le(std::size_t at, uint32_t v) {
    if (at + 4 > position_) return;
    for (int i = 0; i < 4; ++i) buffer_[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  std::span<uint8_t> buffer_;
  std::size_t position_ = 0;
};

// The buffer a compressor may fill: the request's, as large as it says, or,
// when it gives no size, as large as the compressor's maximum for the band.
inline std::span<uint8_t> bandBuffer(const CompressRequest& request, uint64_t maximum) {
  if (!request.data) return {};
  const uint64_t size = request.bufferSize > 0 ? static_cast<uint64_t>(request.bufferSize) : maximum;
  return {request.data, static_cast<std::size_t>(size)};
}

}  // namespace velumar::formats
