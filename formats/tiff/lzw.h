// TIFF LZW decoding (TIFF 6.0, section 13): codes of 9 to 12 bits, Clear
// 256, end of information 257, first free code 258, and the code width
// growing one code early ("early change").
//
// Also decodes the old-style variant some early writers produced: codes
// least significant bit first, widths growing when the next code reaches a
// power of two. It is recognised by its first two bytes, which hold a
// Clear code in that order (0x00, then a byte with bit 0 set); a TIFF 6.0
// stream starts with 0x80 there.
//
// Every string a code stands for has been written out before: a table
// entry is made from the previous code's string and the first byte of the
// next, which the output holds side by side. So each entry records where
// its string lies in the RowBuffer and how long it is, and a code's string
// is copied from there. The RowBuffer keeps kHistory bytes of output
// before the current row; an entry whose string has left the buffer is
// rebuilt from its prefix chain (the prefix code in each entry, the last
// byte saved when the string left) and then points at its new copy.
#pragma once
#include <cstdint>
#include <span>

#include "formats/common/status.h"

namespace velumar::tiff {

class RowBuffer;

class LzwDecoder {
 public:
  // The RowBuffer layout the decoder needs: the 256 single-byte strings at
  // the front, and kHistory bytes of output kept before the current row
  // (at least kMinHistory: more than the longest string).
  static constexpr std::size_t kFrontBytes = 256;
  static constexpr std::size_t kHistory = 16384;
  static constexpr std::size_t kMinHistory = 4096;

  // `history`: bytes of output kept for copying strings from (at least
  // kMinHistory; the default suits every real file, smaller values let
  // tests reach the rebuilding of strings that left the buffer).
  explicit LzwDecoder(std::size_t history = kHistory);
  std::size_t history() const { return history_; }

  // Starts a new strip or tile decoding into `out`, which has been set up
  // with kFrontBytes at the front.
  void reset(RowBuffer& out);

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

  // One 64-bit word per code: bits 0-31 the offset of its string in the
  // RowBuffer, 32-47 its length, with kAway set when the string is not in
  // the buffer (and for Clear and end of information), 48-59 the prefix code.
  static constexpr uint32_t kAway = 0x8000;
  static constexpr uint64_t entry(uint32_t offset, uint32_t length, uint32_t prefix) {
    return uint64_t(offset) | uint64_t(length) << 32 | uint64_t(prefix) << 48;
  }
  // The word of Clear and end of information, and the pending entry
  // before the first code of a strip and after a Clear.
  static constexpr uint64_t kNoEntry = uint64_t(kAway) << 32;
  static constexpr uint32_t lengthOf(uint64_t e) { return uint32_t(e >> 32) & 0xFFFF; }
  static constexpr uint32_t offsetOf(uint64_t e) { return static_cast<uint32_t>(e); }
  static constexpr uint32_t prefixOf(uint64_t e) { return uint32_t(e >> 48) & 0xFFF; }

  void resetTable(bool afterClear);
  template <bool OldStyle, uint32_t Width>
  Status run(const uint8_t*& in, const uint8_t* end, RowBuffer& out, bool& widthChanged);
  // Writes the string of a code whose string left the buffer at offset
  // `at` of the buffer and returns its length.
  [[gnu::noinline]] uint32_t rebuild(uint32_t code, uint8_t* buffer, uint32_t at);
  void compact(RowBuffer& out);

  // One more than the codes, for a table already full: the entry a code
  // would make then goes to the spare last word and is never read.
  uint64_t table_[kTableSize + 1];
  uint8_t last_[kTableSize];     // the last byte of a string that left the buffer
  uint8_t stack_[kTableSize];    // the bytes of a string being rebuilt, last first

  std::size_t history_;
  // The code the next entry gets. It stands at 257 before the first code
  // of a strip and after a Clear: that code (a byte) makes no entry, and
  // the pending word it stores is end of information's own.
  uint32_t next_ = kEnd;
  uint32_t width_ = 9;
  uint32_t limit_ = 512;         // the width grows when next reaches it
  // The entry the next code makes (the previous code's string and the
  // byte that follows it); kNoEntry at the start and after a Clear.
  uint64_t pending_ = kNoEntry;
  uint64_t bits_ = 0;            // pending bits
  uint32_t bitCount_ = 0;
  bool started_ = false;         // the first bytes have been seen (bit order chosen)
  bool oldStyle_ = false;
  bool ended_ = false;
  uint8_t firstByte_ = 0;        // the strip's first byte, held until the second arrives
  bool haveFirstByte_ = false;
};

}  // namespace velumar::tiff
