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
  const bool inside = position >= bufferPosition_ && position + count <= validEnd;
  OSErr result = kNoError;
  if (!inside) {
    const int64_t want = std::max<int64_t>(count, kWindowSize);
    // A codec reading on through the data asks for bytes that start inside
    // the window and run past it: the part it already holds moves to the
    // front rather than being read again.
    const int64_t kept = position >= bufferPosition_ && position < validEnd ? validEnd - position : 0;
    if (static_cast<int64_t>(buffer_.size()) < want) {
      std::vector<uint8_t> bigger(static_cast<std::size_t>(want), 0);
      if (kept > 0) std::memcpy(bigger.data(), buffer_.data() + (position - bufferPosition_), static_cast<std::size_t>(kept));
      buffer_.swap(bigger);
    } else if (kept > 0) {
      std::memmove(buffer_.data(), buffer_.data() + (position - bufferPosition_), static_cast<std::size_t>(kept));
    }
    const int64_t available = std::clamp<int64_t>(size_ - position, 0, want);
    bufferPosition_ = position;
    bufferValid_ = available;
    if (available > kept) {
      result = reader_(position + kept, buffer_.data() + kept, static_cast<int32_t>(available - kept));
      if (result != kNoError && result != kEndOfDataError) {
        bufferValid_ = 0;
        return result;
      }
    }
    // Bytes past the end of the data read as zero.
    std::memset(buffer_.data() + available, 0, buffer_.size() - static_cast<std::size_t>(available));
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
