// A sliding window over data that a decompressor pulls through its
// data-loading callback: at most a few windows' worth of the data is in
// memory at a time.
//
// Protocol (the codec's side): with a pointer and a count, make count bytes
// available at the pointer's position in the data, moving the pointer when
// the window moves; with a pointer and 0, note the pointer's position as the
// data mark; with no pointer, move the data mark by count bytes (count 0
// means back to the start). A later call with the pointer the window last
// handed out stands at the mark.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "velumar/codec.h"

namespace velumar::host {

class DataWindow {
 public:
  // Reads count bytes at position into out; answers -39 after copying what
  // exists when the data ends first.
  using Reader = std::function<OSErr(int64_t position, uint8_t* out, int32_t count)>;

  static constexpr int32_t kWindowSize = 32768;
  // The buffer holds a few windows, so that a codec reading on through the
  // data is served from it with every byte read once and little moved.
  static constexpr int64_t kCapacity = 4 * int64_t{kWindowSize};

  DataWindow(Reader reader, int64_t size) : reader_(std::move(reader)), size_(size) {}

  // Fills the window from the start; the pointer to hand the codec first.
  OSErr start(uint8_t** pointer);
  // The data-loading callback; refCon is the window.
  static OSErr load(uint8_t** pointer, int32_t count, void* refCon);
  DataLoadingRecord record() { return {&DataWindow::load, this}; }

  int64_t size() const { return size_; }
  std::size_t capacity() const { return buffer_.capacity(); }

 private:
  OSErr ensure(int64_t position, int32_t count, uint8_t** pointer);
  int64_t positionOf(const uint8_t* pointer) const;

  Reader reader_;
  int64_t size_;
  std::vector<uint8_t> buffer_;
  int64_t bufferPosition_ = 0;   // data position of buffer_[0]
  int64_t bufferValid_ = 0;      // bytes of buffer_ that hold data
  int64_t mark_ = 0;
  const uint8_t* lastPointer_ = nullptr;
};

}  // namespace velumar::host
