#include "formats/png/png_output.h"

#include <algorithm>
#include <cstring>

namespace velumar::png {

BufferedOutput::BufferedOutput(std::span<uint8_t> buffer, Flush flush) : buffer_(buffer), flush_(std::move(flush)) {}

ComponentResult BufferedOutput::write(std::span<const uint8_t> bytes) {
  if (!flush_) {
    if (bytes.size() > buffer_.size() - position_) return kCodecFlushError;
    if (!bytes.empty()) std::memcpy(buffer_.data() + position_, bytes.data(), bytes.size());
    position_ += bytes.size();
    total_ += bytes.size();
    return kNoError;
  }
  // A window of no bytes could never make room.
  if (buffer_.empty()) return bytes.empty() ? kNoError : kCodecFlushError;
  while (!bytes.empty()) {
    const std::size_t count = std::min(bytes.size(), buffer_.size() - position_);
    std::memcpy(buffer_.data() + position_, bytes.data(), count);
    position_ += count;
    total_ += count;
    bytes = bytes.subspan(count);
    if (position_ == buffer_.size()) {
      if (flush_(buffer_) != kNoError) return kCodecFlushError;
      position_ = 0;
    }
  }
  return kNoError;
}

ComponentResult BufferedOutput::finish() {
  if (!flush_ || position_ == 0) return kNoError;
  const ComponentResult result = flush_(buffer_.first(position_));
  position_ = 0;
  return result == kNoError ? kNoError : kCodecFlushError;
}

}  // namespace velumar::png
