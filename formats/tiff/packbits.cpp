/*
 * Expands PackBits data into a RowBuffer and, separately, undoes horizontal differencing on a
 * finished row. The decoder keeps the unfinished packet in its members, so the input may be cut at
 * any byte and decode() called again with the next piece. The predictor functions keep nothing
 * between calls and change the row in place.
 */
#include "formats/tiff/packbits.h"

#include <algorithm>
#include <cstring>

#include "formats/tiff/row_buffer.h"

namespace velumar::tiff {

// At most one of literalLeft_ and repeatLeft_ is nonzero, and a header is read only when both are
// 0.
Status PackBitsDecoder::decode(std::span<const uint8_t> input, RowBuffer& out) {
  const uint8_t* in = input.data();
  const uint8_t* const end = in + input.size();
  while (!out.done()) {
    if (literalLeft_ > 0) {
      const auto n = static_cast<uint32_t>(std::min<std::size_t>(literalLeft_, std::size_t(end - in)));
      if (n == 0) return Status::success();
      std::memcpy(out.writePointer(), in, n);
      in += n;
      literalLeft_ -= n;
      VELUMAR_TIFF_TRY(out.commit(n));
      continue;
    }
    if (repeatLeft_ > 0) {
      // The input may end between a header and its byte; repeatLeft_ then stays set and the next
      // call fetches the byte.
      if (needRepeatByte_) {
        if (in == end) return Status::success();
        repeatByte_ = *in++;
        needRepeatByte_ = false;
      }
      // A packet is at most 128 bytes and room() is at least kSlack.
      const uint32_t n = repeatLeft_;
      std::memset(out.writePointer(), repeatByte_, n);
      repeatLeft_ = 0;
      VELUMAR_TIFF_TRY(out.commit(n));
      continue;
    }
    if (in == end) return Status::success();
    // Read as signed, 0x02 copies the next 3 bytes, and 0xFE (-2) repeats the next byte 3 times.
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

namespace {

// Keeps a running sum per component, modulo 2^Bits, over samples packed from the high bits down.
// With 4 bits and one component, 0x3F becomes 0x32: 3, then 3 + 15 = 18, cut to 2. `components`
// must be 1 to 4, the size of acc.
template <uint32_t Bits>
void undoSubByte(uint8_t* row, uint32_t samples, uint32_t components) {
  constexpr uint32_t mask = (1u << Bits) - 1;
  uint32_t acc[4] = {};
  uint32_t c = 0;
  for (uint32_t i = 0; i < samples; ++i) {
    const uint32_t bit = i * Bits;
    uint8_t& byte = row[bit / 8];
    const uint32_t shift = 8 - Bits - (bit % 8);
    const uint32_t v = (acc[c] + ((uint32_t(byte) >> shift) & mask)) & mask;
    acc[c] = v;
    byte = static_cast<uint8_t>((uint32_t(byte) & ~(mask << shift)) | (v << shift));
    c = c + 1 == components ? 0 : c + 1;
  }
}

}  // namespace

void undoHorizontalPredictor(const PredictorLayout& layout, ByteOrder order, uint8_t* row, uint32_t width) {
  const uint32_t c = layout.components;
  const uint32_t samples = width * c;
  switch (layout.bits) {
    case 8:
      // Runs forwards because row[i - c] must already be restored. Sums wrap: 250 + 10 gives 4.
      for (uint32_t i = c; i < samples; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - c]);
      break;
    case 16:
      // The sum needs whole 16-bit values, as a carry crosses bytes: 0x00FF + 0x0001 is 0x0100.
      // The row stays in the file's byte order.
      if (order == ByteOrder::big) {
        for (uint32_t i = c; i < samples; ++i)
          storeU16be(row + 2 * i, static_cast<uint16_t>(loadU16be(row + 2 * i) + loadU16be(row + 2 * (i - c))));
      } else {
        for (uint32_t i = c; i < samples; ++i) {
          const auto v = static_cast<uint16_t>(loadU16le(row + 2 * i) + loadU16le(row + 2 * (i - c)));
          row[2 * i] = static_cast<uint8_t>(v);
          row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
      }
      break;
    case 4: undoSubByte<4>(row, samples, c); break;
    case 2: undoSubByte<2>(row, samples, c); break;
    case 1: undoSubByte<1>(row, samples, c); break;
    default: break;
  }
}

}  // namespace velumar::tiff
