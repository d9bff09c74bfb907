// The Scriblex paint format: a 512-byte header that is never read, then 720
// rows of 576 one-bit pixels (72 bytes, the leftmost pixel in the most
// significant bit, 1 = black), each row coded on its own with PackBits. The
// format has no size fields: every size is a constant here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "velumar/errors.h"

namespace velumar::scriblex {

inline constexpr int16_t kWidth = 576;
inline constexpr int16_t kHeight = 720;
inline constexpr std::size_t kRowBytes = 72;
inline constexpr std::size_t kHeaderSize = 512;
// A coded row of 72 bytes never takes more than one literal packet of 72
// and its header (rows are written with the shared PackBits encoder, which
// never uses the control byte -128).
inline constexpr std::size_t kMaxCodedRow = kRowBytes + 1;

// Decodes one coded row into exactly 72 bytes. Control byte n: 0 to 127,
// n + 1 literal bytes; -127 to -1, the next byte 1 - n times; -128 counts
// as a run of 129, which no row holds. A run longer than what is left of
// the row is bad data (-8969) and writes nothing. `Stream` is a byte source
// with take(count, const uint8_t**) -> OSErr.
template <class Stream>
OSErr decodeRow(Stream& stream, uint8_t* row) {
  std::size_t left = kRowBytes;
  while (left > 0) {
    const uint8_t* control = nullptr;
    if (OSErr err = stream.take(1, &control)) return err;
    const auto n = static_cast<int8_t>(control[0]);
    const std::size_t length = n >= 0 ? static_cast<std::size_t>(n) + 1 : static_cast<std::size_t>(1 - n);
    if (length > left) return kCodecDataError;
    const uint8_t* bytes = nullptr;
    if (n >= 0) {
      if (OSErr err = stream.take(length, &bytes)) return err;
      for (std::size_t i = 0; i < length; ++i) row[i] = bytes[i];
    } else {
      if (OSErr err = stream.take(1, &bytes)) return err;
      for (std::size_t i = 0; i < length; ++i) row[i] = bytes[0];
    }
    row += length;
    left -= length;
  }
  return kNoError;
}

}  // namespace velumar::scriblex
