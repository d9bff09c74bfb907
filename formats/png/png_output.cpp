/*
 * Copies a byte stream into a caller's buffer, passing each full window to the flush procedure if
 * one is set. A partly filled window stays behind after write, so finish must follow the last
 * write.
 */
#include "formats/png/png_output.h"

#include <algorithm>
#include <cstring>

namespace velumar::png {

BufferedOutput::BufferedOutput(std::span<uint8_t> buffer, Flush flush) : buffer_(buffer), flush_(std::move(flush)) {}

Status BufferedOutput::write(std::span<const uint8_t> bytes) {
  if (!flush_) {
    // Subtracting cannot wrap, as position_ never exceeds the size. An oversized write is refused
    // whole, leaving both counters unchanged.
    if (bytes.size() > buffer_.size() - position_) return outputFailed("the output buffer is full");
    if (!bytes.empty()) std::memcpy(buffer_.data() + position_, bytes.data(), bytes.size());
    position_ += bytes.size();
    total_ += bytes.size();
    return Status::success();
  }
  // A window of no bytes could never make room.
  if (buffer_.empty()) return bytes.empty() ? Status::success() : outputFailed("an empty window cannot take bytes");
  while (!bytes.empty()) {
    // With 7 of 10 bytes used, writing 5 copies 3, flushes, then puts 2 at the start.
    const std::size_t count = std::min(bytes.size(), buffer_.size() - position_);
    std::memcpy(buffer_.data() + position_, bytes.data(), count);
    position_ += count;
    total_ += count;
    bytes = bytes.subspan(count);
    if (position_ == buffer_.size()) {
      if (flush_(buffer_) != kNoError) return outputFailed("the flush procedure failed");
      position_ = 0;
    }
  }
  return Status::success();
}

Status BufferedOutput::finish() {
  if (!flush_ || position_ == 0) return Status::success();
  const ComponentResult result = flush_(buffer_.first(position_));
  // Reset even on failure, so another finish does not resend these bytes.
  position_ = 0;
  return result == kNoError ? Status::success() : outputFailed("the flush procedure failed");
}

}  // namespace velumar::png
