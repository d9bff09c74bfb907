// PackBits run-length coding (TIFF 6.0, section 9; the same scheme serves
// layered-image channels, picture rows and paint files).
//
// A packet starts with a signed header byte n: 0..127 copies the next n + 1
// bytes, -1..-127 repeats the next byte 1 - n times, -128 is a no-op.
//
//  - decodePackBits / encodePackBits work over plain spans, for formats that
//    code each row (or channel) on its own.
//  - PackBitsDecoder decodes a stream fed in pieces into a row assembler, a
//    packet cut anywhere by the input's end or running on into the next row.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "formats/common/status.h"

namespace velumar {

// Most bytes encodePackBits writes for `count` input bytes: one header per
// 128 literal bytes at worst.
constexpr std::size_t packBitsBound(std::size_t count) { return count + (count + 127) / 128; }

// Decodes packets from `input` until `output` is full. `used` receives the
// input bytes taken (the rest may be the next row's). A packet running past
// the end of `output` is cut there, as peers do for rows coded with a
// packet too long. Input that ends first is truncated (output then holds
// what was decoded, the rest untouched).
Status decodePackBits(std::span<const uint8_t> input, std::span<uint8_t> output, std::size_t& used);

// Encodes `input` into `output`, which must hold packBitsBound(input.size())
// bytes; returns the bytes written. Runs of three or more equal bytes become
// repeat packets, everything else literal packets of up to 128 bytes; a run
// of two inside literals stays literal, as in the classic encoder.
std::size_t encodePackBits(std::span<const uint8_t> input, std::span<uint8_t> output);
// The same, appended to `out`.
void appendPackBits(std::span<const uint8_t> input, std::vector<uint8_t>& out);

// PackBits fed in pieces. `Rows` is a row assembler with writePointer(),
// Status commit(n) (takes n bytes written at writePointer()) and done(); it
// must leave at least 128 writable bytes at writePointer() until done(), so
// that whole packets are written as blocks of 128.
class PackBitsDecoder {
 public:
  void reset() { *this = {}; }

  // Decodes all of `input` or until the rows are complete.
  template <class Rows>
  Status decode(std::span<const uint8_t> input, Rows& out);

 private:
  uint32_t literalLeft_ = 0;
  uint32_t repeatLeft_ = 0;
  bool needRepeatByte_ = false;
  uint8_t repeatByte_ = 0;
};

template <class Rows>
Status PackBitsDecoder::decode(std::span<const uint8_t> input, Rows& out) {
  const uint8_t* in = input.data();
  const uint8_t* const end = in + input.size();
  while (!out.done()) {
    if (literalLeft_ > 0) {
      const auto n = static_cast<uint32_t>(std::min<std::size_t>(literalLeft_, std::size_t(end - in)));
      if (n == 0) return Status::success();
      std::memcpy(out.writePointer(), in, n);
      in += n;
      literalLeft_ -= n;
      VELUMAR_TRY(out.commit(n));
      continue;
    }
    if (repeatLeft_ > 0) {
      if (needRepeatByte_) {
        if (in == end) return Status::success();
        repeatByte_ = *in++;
        needRepeatByte_ = false;
      }
      // A packet is at most 128 bytes and the assembler leaves that much room.
      const uint32_t n = repeatLeft_;
      std::memset(out.writePointer(), repeatByte_, n);
      repeatLeft_ = 0;
      VELUMAR_TRY(out.commit(n));
      continue;
    }
    // Whole packets while the input holds the longest (a header and 128
    // bytes): each is written as a block of 128 bytes, the assembler's room
    // taking what lies past the packet.
    while (end - in > 128) {
      const auto header = static_cast<int8_t>(*in++);
      uint32_t n;
      if (header >= 0) {
        n = uint32_t(header) + 1;
        std::memcpy(out.writePointer(), in, 128);
        in += n;
      } else if (header != -128) {
        n = uint32_t(1 - header);
        std::memset(out.writePointer(), *in++, 128);
      } else {
        continue;
      }
      VELUMAR_TRY(out.commit(n));
      if (out.done()) return Status::success();
    }
    if (in == end) return Status::success();
    const auto header = static_cast<int8_t>(*in++);
    if (header >= 0) {
      literalLeft_ = uint32_t(header) + 1;
    } else if (header != -128) {
      repeatLeft_ = uint32_t(1 - header);
      needRepeatByte_ = true;
    }
    // -128 is a no-op: the next byte is a header again.
  }
  return Status::success();
}

}  // namespace velumar
