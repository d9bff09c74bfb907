// TIFF LZW decoding (TIFF 6.0, section 13): codes of 9 to 12 bits, Clear
// 256, end of information 257, first free code 258, and the code width
// growing one code early ("early change").
//
// Also decodes the old-style variant some early writers produced: codes
// least significant bit first, widths growing when the next code reaches a
// power of two. It is recognised by its first two bytes, which hold a
// Clear code in that order (0x00, then a byte with bit 0 set); a TIFF 6.0
// stream starts with 0x80 there.
#pragma once
#include <cstdint>
#include <span>

#include "formats/tiff/status.h"

namespace velumar::tiff {

class RowBuffer;

class LzwDecoder {
 public:
  LzwDecoder();

  // Starts a new strip or tile.
  void reset();

  // Decodes codes from `input` (the next piece of the strip) into `out`
  // until the input is used up, the rows are complete, or the end of
  // information code arrives. Bits of a code cut by the piece's end are
  // kept for the next call.
  Status decode(std::span<const uint8_t> input, RowBuffer& out);

  // True once the end-of-information code was read: rows not yet produced
  // stay as they are, which is not an error.
  bool ended() const { return ended_; }

 private:
  static constexpr uint32_t kTableSize = 4096;
  static constexpr uint16_t kClear = 256;
  static constexpr uint16_t kEnd = 257;
  static constexpr uint16_t kFirstFree = 258;
  static constexpr uint16_t kNone = 0xFFFF;

  void resetTable(bool afterClear);
  template <bool OldStyle>
  Status run(const uint8_t* in, const uint8_t* end, RowBuffer& out);

  // One 64-bit word per code, so that a prefix-chain step is one load:
  // bits 0-15 the prefix code, 16-31 the string length, 32-39 its last
  // byte, 40-47 its first byte.
  static constexpr uint64_t entry(uint32_t prefix, uint32_t length, uint32_t last, uint32_t first) {
    return uint64_t(prefix) | uint64_t(length) << 16 | uint64_t(last) << 32 | uint64_t(first) << 40;
  }
  uint64_t table_[kTableSize];

  uint32_t next_ = kFirstFree;
  uint32_t width_ = 9;
  uint32_t limit_ = 512;
  uint16_t previous_ = kNone;
  uint64_t bits_ = 0;       // pending bits
  uint32_t bitCount_ = 0;
  bool started_ = false;    // the first bytes have been seen (bit order chosen)
  bool oldStyle_ = false;
  bool ended_ = false;
  uint8_t firstByte_ = 0;   // the strip's first byte, held until the second arrives
  bool haveFirstByte_ = false;
};

}  // namespace velumar::tiff
