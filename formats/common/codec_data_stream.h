// A forward reader over a decompressor's compressed input.
//
// A band decompress call hands the codec its data either whole, at the
// request's data pointer, or through the host's data-loading procedure,
// which keeps a window of the data in memory and moves it on demand. The
// stream hides the difference: it keeps the current pointer and position,
// asks the procedure to make bytes available before it touches them, and
// never lets a read, skip or seek pass the end of the data it was told of.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "velumar/codec.h"
#include "velumar/types.h"

namespace velumar::formats {

class CodecDataStream {
 public:
  CodecDataStream() = default;

  // Starts at position 0 of `size` bytes of compressed data: at `data`
  // when `loading` has no procedure, else pulled through it (with `data`
  // the pointer the host handed out, standing at position 0).
  void start(uint8_t* data, uint64_t size, const DataLoadingRecord& loading);

  uint64_t position() const { return position_; }
  uint64_t size() const { return size_; }
  uint64_t remaining() const { return size_ - position_; }

  // Advances by count bytes.
  OSErr skip(uint64_t count);
  // Moves to an absolute position of the data, forward or back.
  OSErr seek(uint64_t position);
  // Copies the next dst.size() bytes and advances past them.
  OSErr read(std::span<uint8_t> dst);
  // The next count bytes, readable until the stream's next call, and
  // advances past them. Lets a decoder work on the host's buffer without a
  // copy.
  OSErr take(std::size_t count, const uint8_t** bytes);

 private:
  // Makes count bytes available at pointer_ (the procedure may move it).
  OSErr load(std::size_t count);
  OSErr move(int64_t delta);

  uint8_t* pointer_ = nullptr;  // the data at position_
  DataLoadingRecord loading_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

// The size of a band's compressed data: the descriptor's data size when it
// gives one, else the buffer when the data is all in memory, else as far as
// the data-loading procedure reaches.
uint64_t bandDataSize(const DecompressRequest& request);

}  // namespace velumar::formats
