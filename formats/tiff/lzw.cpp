#include "formats/tiff/lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "formats/tiff/row_buffer.h"

namespace velumar::tiff {

LzwDecoder::LzwDecoder(std::size_t history) : history_(std::max(history, kMinHistory)) {
  // The single-byte strings lie at the front of the RowBuffer (reset()
  // writes them there); Clear and end of information have none. Codes
  // from 258 on are made before they are read.
  for (uint32_t i = 0; i < 256; ++i) table_[i] = entry(i, 1, 0);
  for (uint32_t i = kClear; i <= kTableSize; ++i) table_[i] = entry(0, kAway, 0);
  std::memset(last_, 0, sizeof last_);
  std::memset(stack_, 0, sizeof stack_);
}

void LzwDecoder::reset(RowBuffer& out) {
  uint8_t* const front = out.data();
  for (uint32_t i = 0; i < 256; ++i) front[i] = static_cast<uint8_t>(i);
  resetTable(false);
  bits_ = 0;
  bitCount_ = 0;
  started_ = false;
  oldStyle_ = false;
  ended_ = false;
  haveFirstByte_ = false;
}

// Before any Clear the width grows one code later than after one (next
// reaching 512 rather than 511); TIFF writers begin every strip with Clear.
void LzwDecoder::resetTable(bool afterClear) {
  next_ = kEnd;
  width_ = 9;
  limit_ = (afterClear && !oldStyle_) ? 511 : 512;
  pending_ = kNoEntry;
}

namespace {

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint64_t load64be(const uint8_t* p) {
  const uint64_t v = load64(p);
  return std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
}
inline uint64_t load64le(const uint8_t* p) {
  const uint64_t v = load64(p);
  return std::endian::native == std::endian::little ? v : __builtin_bswap64(v);
}

// Pending bits. Most significant bit first they stand at the top of
// `bits`, least significant bit first (old style) at the bottom; past the
// `count` pending bits lie either zeros or the bits of the bytes that come
// next, so that OR-ing those bytes in again changes nothing.
//
// Makes at least `width` bits pending: as many whole bytes as fit in 63
// bits from one 8-byte load while the input holds 8 bytes, else byte by
// byte. False when the input ends first (the bits read stay pending).
template <bool OldStyle>
inline bool refill(uint64_t& bits, uint32_t& count, uint32_t width, const uint8_t*& in, const uint8_t* end) {
  if (end - in >= 8) {
    if constexpr (OldStyle) bits |= load64le(in) << count;
    else bits |= load64be(in) >> count;
    in += (63 - count) >> 3;
    count |= 56;  // count + 8 x the bytes taken
    return true;
  }
  while (count < width) {
    if (in == end) return false;
    if constexpr (OldStyle) bits |= uint64_t(*in++) << count;
    else bits |= uint64_t(*in++) << (56 - count);
    count += 8;
  }
  return true;
}

template <bool OldStyle, uint32_t Width>
inline uint32_t takeCode(uint64_t& bits, uint32_t& count) {
  uint32_t code;
  if constexpr (OldStyle) {
    code = static_cast<uint32_t>(bits) & ((1u << Width) - 1);
    bits >>= Width;
  } else {
    code = static_cast<uint32_t>(bits >> (64 - Width));
    bits <<= Width;
  }
  count -= Width;
  return code;
}

// Strings are copied in 16-byte blocks: a string of the table lies wholly
// before the output's end, so a block may read past the string (into
// bytes not needed) and write past it (into the RowBuffer's slack, which
// the next strings overwrite) but never reads what it writes.
inline void copy16(uint8_t* dst, const uint8_t* src) {
  uint8_t block[16];
  std::memcpy(block, src, 16);
  std::memcpy(dst, block, 16);
}
inline void copyBlocks(uint8_t* dst, const uint8_t* src, uint32_t length) {
  for (uint32_t k = 0; k < length; k += 16) copy16(dst + k, src + k);
}

}  // namespace

Status LzwDecoder::decode(std::span<const uint8_t> input, RowBuffer& out) {
  const uint8_t* in = input.data();
  const uint8_t* const end = in + input.size();
  if (ended_ || out.done()) return Status::success();

  if (!started_) {
    // The bit order is told by the first two bytes.
    if (!haveFirstByte_) {
      if (in == end) return Status::success();
      firstByte_ = *in++;
      haveFirstByte_ = true;
    }
    if (in == end) return Status::success();
    oldStyle_ = firstByte_ == 0 && (*in & 1) != 0;
    started_ = true;
    resetTable(false);
    bits_ = oldStyle_ ? uint64_t(firstByte_) : uint64_t(firstByte_) << 56;  // the first 8 pending bits
    bitCount_ = 8;
  }

  // Each code width has a loop of its own, with constant shifts; a loop
  // returns when the width changes.
  Status status;
  for (bool widthChanged = true; widthChanged && status.ok();) {
    widthChanged = false;
    switch (width_) {
      case 9: status = oldStyle_ ? run<true, 9>(in, end, out, widthChanged) : run<false, 9>(in, end, out, widthChanged); break;
      case 10: status = oldStyle_ ? run<true, 10>(in, end, out, widthChanged) : run<false, 10>(in, end, out, widthChanged); break;
      case 11: status = oldStyle_ ? run<true, 11>(in, end, out, widthChanged) : run<false, 11>(in, end, out, widthChanged); break;
      default: status = oldStyle_ ? run<true, 12>(in, end, out, widthChanged) : run<false, 12>(in, end, out, widthChanged); break;
    }
  }
  return status;
}

uint32_t LzwDecoder::rebuild(uint32_t code, uint8_t* buffer, uint32_t at) {
  // Back along the prefixes to the newest one still in the buffer (a
  // single byte at the latest), collecting the last bytes of those that
  // are not. A prefix is always an older code, so the walk ends.
  uint8_t* const top = stack_ + kTableSize;
  uint8_t* tail = top;
  const uint64_t made = table_[code];
  uint64_t e = made;
  for (uint32_t c = code; lengthOf(e) & kAway; e = table_[c]) {
    *--tail = last_[c];
    c = prefixOf(e);
  }
  const uint32_t head = lengthOf(e);
  uint8_t* const dst = buffer + at;
  std::memcpy(dst, buffer + offsetOf(e), head);
  const auto rest = static_cast<uint32_t>(top - tail);
  std::memcpy(dst + head, tail, rest);
  // From now on the string is copied from here.
  table_[code] = entry(at, head + rest, prefixOf(made));
  return head + rest;
}

// Before the RowBuffer drops the output before keepFrom(): strings that
// start there are marked away, keeping their last byte; the others move
// with the output.
void LzwDecoder::compact(RowBuffer& out) {
  const auto keep = static_cast<uint32_t>(out.keepFrom());
  const auto shift = static_cast<uint32_t>(out.shift());
  const uint8_t* const buffer = out.data();
  for (uint32_t c = kFirstFree; c < next_; ++c) {
    const uint64_t e = table_[c];
    const uint32_t length = lengthOf(e);
    if (length & kAway) continue;
    if (offsetOf(e) < keep) {
      last_[c] = buffer[offsetOf(e) + length - 1];
      table_[c] = e | uint64_t(kAway) << 32;
    } else {
      table_[c] = e - shift;
    }
  }
  if (pending_ != kNoEntry) pending_ -= shift;
  out.compact();
}

// The decoder's state lives in locals inside the loop: output bytes are
// written through a uint8_t pointer, which could alias any member.
template <bool OldStyle, uint32_t Width>
Status LzwDecoder::run(const uint8_t*& inRef, const uint8_t* const end, RowBuffer& out, bool& widthChanged) {
  const uint8_t* in = inRef;
  uint64_t bits = bits_;
  uint32_t count = bitCount_, next = next_, limit = limit_, width = Width;
  uint64_t pending = pending_;
  uint64_t* const table = table_;
  uint8_t* const buf = out.data();
  auto fill = static_cast<uint32_t>(out.fill());
  auto rowEnd = static_cast<uint32_t>(out.rowEnd());
  Status status;
  while (true) {
    if (count < Width && !refill<OldStyle>(bits, count, Width, in, end)) break;
    const uint32_t code = takeCode<OldStyle, Width>(bits, count);
    uint8_t* const dst = buf + fill;
    uint32_t length;
    if (code < next) [[likely]] {
      // A byte or a table entry, copied from the buffer; Clear, end of
      // information and strings that left the buffer are told apart by
      // kAway in their length.
      const uint64_t e = table[code];
      length = lengthOf(e);
      if (length <= 16) [[likely]] {
        copy16(dst, buf + offsetOf(e));
      } else if (!(length & kAway)) {
        copyBlocks(dst, buf + offsetOf(e), length);
      } else if (code >= kFirstFree) {
        length = rebuild(code, buf, fill);
      } else if (code == kClear) {
        next = kEnd, limit = OldStyle ? 512 : 511, pending = kNoEntry;
        if constexpr (Width == 9) continue;
        width = 9;
        break;
      } else {
        ended_ = true;
        break;
      }
    } else if (pending == kNoEntry) {
      // The first code of the strip or after a Clear must be a byte (or
      // end of information, which only here is not below next).
      if (code == kEnd) {
        ended_ = true;
        break;
      }
      status = malformed("LZW code after Clear is not a byte");
      break;
    } else if (code == next) {
      // The code being defined: the previous string and its own first
      // byte, which is the pending entry. The previous string ends where
      // this one starts.
      const uint8_t* const src = buf + offsetOf(pending);
      length = lengthOf(pending);
      if (length - 1 <= 16) copy16(dst, src);
      else copyBlocks(dst, src, length - 1);
      dst[length - 1] = *src;
    } else {
      status = malformed("LZW code beyond the table");
      break;
    }

    // After a Clear this rewrites end of information's word (see next_).
    table[next] = pending;
    if (++next == limit) [[unlikely]] {
      if constexpr (Width < 12) {
        limit = Width + 1 == 12 ? kTableSize : OldStyle ? (2u << Width) : (2u << Width) - 1;
        width = Width + 1;
      } else {
        // A full table takes no more entries (the spare word takes the
        // writes); codes stay 12 bits until a Clear.
        next = kTableSize;
        limit = kTableSize + 1;
      }
    }
    // The entry the next code makes: this string and the byte after it.
    pending = entry(fill, length + 1, code);
    fill += length;
    if (fill >= rowEnd) {
      status = out.commitFill(fill);
      if (!status.ok() || out.done()) break;
      if (out.needsCompaction()) {
        next_ = next;
        pending_ = pending;
        compact(out);
        pending = pending_;
        fill = static_cast<uint32_t>(out.fill());
      }
      rowEnd = static_cast<uint32_t>(out.rowEnd());
    }
    if constexpr (Width < 12) {
      if (width != Width) [[unlikely]] break;
    }
  }
  width_ = width, next_ = next, limit_ = limit, bitCount_ = count;
  pending_ = pending;
  bits_ = bits;
  inRef = in;
  if (status.ok() && !out.done() && fill != out.fill()) status = out.commitFill(fill);
  widthChanged = width != Width && status.ok() && !out.done() && !ended_;
  return status;
}

}  // namespace velumar::tiff
