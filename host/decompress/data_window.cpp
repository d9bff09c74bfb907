#include "host/decompress/data_window.h"

#include <algorithm>
#include <cstring>

namespace velumar::host {

int64_t DataWindow::positionOf(const uint8_t* pointer) const {
  // The pointer last handed out stands at the mark, which a call without a
  // pointer may have moved.
  if (pointer == lastPointer_) return mark_;
  const auto p = reinterpret_cast<uintptr_t>(pointer);
  const auto base = reinterpret_cast<uintptr_t>(buffer_.data());
  if (!buffer_.empty() && p >= base && p <= base + buffer_.size()) return bufferPosition_ + static_cast<int64_t>(p - base);
  // A pointer the codec moved on past the window: count from the last one
  // handed out.
  return mark_ + static_cast<int64_t>(p - reinterpret_cast<uintptr_t>(lastPointer_));
}

OSErr DataWindow::ensure(int64_t position, int32_t count, uint8_t** pointer) {
  if (position < 0 || count < 0) return kParamError;
  const int64_t validEnd = bufferPosition_ + bufferValid_;
  OSErr result = kNoError;
  if (position < bufferPosition_ || position + count > validEnd) {
    const int64_t capacity = std::max<int64_t>(count, kCapacity);
    if (position < bufferPosition_ || position > validEnd) {
      // Elsewhere in the data: the buffer starts afresh there.
      bufferPosition_ = position;
      bufferValid_ = 0;
    } else if (position + count > bufferPosition_ + capacity) {
      // Reading on past the buffer's end: the bytes from the position on
      // move to the front, and the buffer fills up after them.
      const int64_t kept = validEnd - position;
      if (kept > 0) std::memmove(buffer_.data(), buffer_.data() + (position - bufferPosition_), static_cast<std::size_t>(kept));
      bufferPosition_ = position;
      bufferValid_ = kept;
    }
    if (static_cast<int64_t>(buffer_.size()) < capacity) {
      std::vector<uint8_t> bigger(static_cast<std::size_t>(capacity), 0);
      if (bufferValid_ > 0) std::memcpy(bigger.data(), buffer_.data(), static_cast<std::size_t>(bufferValid_));
      buffer_.swap(bigger);
    }
    // Every byte is read once: the buffer fills on from its valid end, as
    // far as it holds.
    const int64_t from = bufferPosition_ + bufferValid_;
    const int64_t n = std::clamp<int64_t>(size_ - from, 0, capacity - bufferValid_);
    if (n > 0) {
      result = reader_(from, buffer_.data() + bufferValid_, static_cast<int32_t>(n));
      if (result != kNoError && result != kEndOfDataError) {
        bufferValid_ = 0;
        return result;
      }
      bufferValid_ += n;
    }
    // Bytes past the end of the data read as zero.
    const int64_t wanted = position - bufferPosition_ + count;
    if (wanted > bufferValid_)
      std::memset(buffer_.data() + bufferValid_, 0, static_cast<std::size_t>(wanted - bufferValid_));
  }
  *pointer = buffer_.data() + (position - bufferPosition_);
  mark_ = position;
  lastPointer_ = *pointer;
  if (position + count > size_) return kEndOfDataError;
  return result == kEndOfDataError ? kNoError : result;
}

OSErr DataWindow::start(uint8_t** pointer) {
  buffer_.clear();
  bufferValid_ = 0;
  const OSErr err = ensure(0, static_cast<int32_t>(std::min<int64_t>(size_, kWindowSize)), pointer);
  return err == kEndOfDataError ? kNoError : err;
}

OSErr DataWindow::load(uint8_t** pointer, int32_t count, void* refCon) {
  auto& w = *static_cast<DataWindow*>(refCon);
  if (!pointer) {
    w.mark_ = count == 0 ? 0 : w.mark_ + count;
    return kNoError;
  }
  const int64_t position = *pointer ? w.positionOf(*pointer) : w.mark_;
  if (count == 0) {
    w.mark_ = position;
    w.lastPointer_ = *pointer;
    return kNoError;
  }
  return w.ensure(position, count, pointer);
}

}  // namespace velumar::host
