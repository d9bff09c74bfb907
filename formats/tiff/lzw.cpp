#include "formats/tiff/lzw.h"

#include "formats/tiff/row_buffer.h"

namespace velumar::tiff {

LzwDecoder::LzwDecoder() {
  // A byte's own entry has no prefix; the string walk reads its prefix
  // field once past the end of the chain, so it holds a valid index (0).
  for (uint32_t i = 0; i < kTableSize; ++i) table_[i] = entry(0, 1, i & 0xFF, i & 0xFF);
  reset();
}

void LzwDecoder::reset() {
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
  next_ = kFirstFree;
  width_ = 9;
  limit_ = (afterClear && !oldStyle_) ? 511 : 512;
  previous_ = kNone;
}

namespace {

// Code reading for one bit order. Returns false when the input ends before
// a whole code is pending (the bits read so far stay pending).
template <bool OldStyle>
inline bool takeCode(uint64_t& bits, uint32_t& count, uint32_t width, const uint8_t*& in, const uint8_t* end,
                     uint32_t& code) {
  while (count < width) {
    if (in == end) return false;
    if constexpr (OldStyle) bits |= uint64_t(*in++) << count;
    else bits = (bits << 8) | *in++;
    count += 8;
  }
  const uint32_t mask = (1u << width) - 1;
  if constexpr (OldStyle) {
    code = static_cast<uint32_t>(bits) & mask;
    bits >>= width;
  } else {
    code = static_cast<uint32_t>(bits >> (count - width)) & mask;
  }
  count -= width;
  return true;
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
    bits_ = firstByte_;  // the first 8 pending bits, in either order
    bitCount_ = 8;
  }

  return oldStyle_ ? run<true>(in, end, out) : run<false>(in, end, out);
}

// The decoder's state lives in locals inside the loop: output bytes are
// written through a uint8_t pointer, which could alias any member.
template <bool OldStyle>
Status LzwDecoder::run(const uint8_t* in, const uint8_t* const end, RowBuffer& out) {
  uint32_t next = next_, width = width_, limit = limit_, previous = previous_, count = bitCount_;
  uint64_t bits = bits_;
  uint64_t* const table = table_;
  uint8_t* const buf = out.data();
  std::size_t fill = out.fill();
  const std::size_t rowBytes = out.rowBytes();
  Status status;
  while (true) {
    uint32_t code = 0;
    if (!takeCode<OldStyle>(bits, count, width, in, end, code)) break;
    // Clear and end of information are rare: one well-predicted test for both.
    if (code - kClear <= 1u) {
      if (code == kEnd) {
        ended_ = true;
        break;
      }
      next = kFirstFree, width = 9, limit = OldStyle ? 512 : 511, previous = kNone;
      continue;
    }
    uint32_t len = 1;
    if (previous == kNone) {
      // First code of the strip or after a Clear: a single byte, no entry.
      if (code > 255) {
        status = malformed("LZW code after Clear is not a byte");
        break;
      }
      buf[fill] = static_cast<uint8_t>(code);
    } else {
      if (code > next) {
        status = malformed("LZW code beyond the table");
        break;
      }
      const uint64_t prev = table[previous];
      const auto prevFirst = uint32_t(prev >> 40) & 0xFF;
      if (next < kTableSize) {
        // The new entry is the previous string plus the first byte of this
        // one; for code == next that first byte is the previous string's.
        const uint32_t head = code == next ? prevFirst : uint32_t(table[code] >> 40) & 0xFF;
        table[next] = entry(previous, (uint32_t(prev >> 16) & 0xFFFF) + 1, head, prevFirst);
        ++next;
        if (next >= limit && width < 12) {
          ++width;
          limit = OldStyle ? (1u << width) : (1u << width) - 1;
        }
      }
      // A full table takes no more entries; codes stay 12 bits until a Clear.
      uint64_t e = table[code];
      len = uint32_t(e >> 16) & 0xFFFF;
      uint8_t* const dst = buf + fill;
      for (uint32_t k = len; k-- > 0;) {
        dst[k] = static_cast<uint8_t>(e >> 32);
        e = table[e & 0xFFFF];
      }
    }
    previous = code;
    fill += len;
    if (fill >= rowBytes) {
      status = out.commitFill(fill);
      fill = out.fill();
      if (!status.ok() || out.done()) break;
    }
  }
  next_ = next, width_ = width, limit_ = limit, previous_ = static_cast<uint16_t>(previous), bitCount_ = count;
  bits_ = bits;
  if (status.ok() && fill != out.fill()) status = out.commitFill(fill);
  return status;
}

}  // namespace velumar::tiff
