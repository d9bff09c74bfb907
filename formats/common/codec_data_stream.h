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
  // Unpacks the next packedLength bytes of PackBits into exactly
  // dst.size() bytes and advances past them. A packet that would write past
  // the row, or a row the packets leave short, is bad data (-8969); nothing
  // is written past the row.
  OSErr unpackBits(std::span<uint8_t> dst, std::size_t packedLength);

 private:
  // Makes count bytes available at pointer_ (the procedure may move it).
  OSErr load(std::size_t count);
  OSErr move(int64_t delta);

  uint8_t* pointer_ = nullptr;  // the data at position_
  DataLoadingRecord loading_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

// Unpacks one PackBits row (header n >= 0: n + 1 literal bytes; n < 0: the
// next byte 1 - n times) from `packed` into exactly dst.size() bytes. False
// when a packet would pass the row's end or the input ends before the row
// is full.
bool unpackBitsRow(std::span<const uint8_t> packed, std::span<uint8_t> dst);

}  // namespace velumar::formats
