#include "formats/common/codec_data_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "velumar/errors.h"

namespace velumar::formats {

namespace {
// The procedure takes 32-bit counts: longer moves go in pieces.
constexpr uint64_t kLargestStep = std::numeric_limits<int32_t>::max();
}  // namespace

void CodecDataStream::start(uint8_t* data, uint64_t size, const DataLoadingRecord& loading) {
  pointer_ = data;
  loading_ = loading;
  size_ = size;
  position_ = 0;
}

OSErr CodecDataStream::load(std::size_t count) {
  if (!loading_.procedure || count == 0) return kNoError;
  if (count > kLargestStep) return kCodecDataError;
  return loading_.procedure(&pointer_, static_cast<int32_t>(count), loading_.refCon);
}

// With a procedure the host's data mark moves, not the pointer: first tell
// it where the pointer stands, then move the mark. A move of 0 is never
// sent, since to the procedure it means "back to the start".
OSErr CodecDataStream::move(int64_t delta) {
  if (delta == 0) return kNoError;
  if (!loading_.procedure) {
    pointer_ += delta;
    return kNoError;
  }
  if (OSErr err = loading_.procedure(&pointer_, 0, loading_.refCon)) return err;
  while (delta != 0) {
    const int64_t step = std::clamp<int64_t>(delta, -static_cast<int64_t>(kLargestStep), static_cast<int64_t>(kLargestStep));
    if (OSErr err = loading_.procedure(nullptr, static_cast<int32_t>(step), loading_.refCon)) return err;
    delta -= step;
  }
  return kNoError;
}

OSErr CodecDataStream::skip(uint64_t count) {
  if (count > remaining()) return kCodecDataError;
  if (OSErr err = move(static_cast<int64_t>(count))) return err;
  position_ += count;
  return kNoError;
}

OSErr CodecDataStream::seek(uint64_t position) {
  if (position > size_) return kCodecDataError;
  if (OSErr err = move(static_cast<int64_t>(position) - static_cast<int64_t>(position_))) return err;
  position_ = position;
  return kNoError;
}

OSErr CodecDataStream::take(std::size_t count, const uint8_t** bytes) {
  if (count > remaining()) return kCodecDataError;
  if (OSErr err = load(count)) return err;
  *bytes = pointer_;
  pointer_ += count;
  position_ += count;
  return kNoError;
}

OSErr CodecDataStream::read(std::span<uint8_t> dst) {
  // Pieces keep what the procedure must hold in memory at once bounded.
  constexpr std::size_t kPiece = 1u << 20;
  while (!dst.empty()) {
    const std::size_t count = std::min(dst.size(), kPiece);
    const uint8_t* bytes = nullptr;
    if (OSErr err = take(count, &bytes)) return err;
    std::memcpy(dst.data(), bytes, count);
    dst = dst.subspan(count);
  }
  return kNoError;
}

OSErr CodecDataStream::unpackBits(std::span<uint8_t> dst, std::size_t packedLength) {
  const uint8_t* bytes = nullptr;
  if (OSErr err = take(packedLength, &bytes)) return err;
  return unpackBitsRow({bytes, packedLength}, dst) ? kNoError : kCodecDataError;
}

bool unpackBitsRow(std::span<const uint8_t> packed, std::span<uint8_t> dst) {
  const uint8_t* in = packed.data();
  const uint8_t* const inEnd = in + packed.size();
  uint8_t* out = dst.data();
  uint8_t* const outEnd = out + dst.size();
  while (out != outEnd) {
    if (in == inEnd) return false;
    const auto header = static_cast<int8_t>(*in++);
    if (header >= 0) {
      const auto count = static_cast<std::size_t>(header) + 1;
      if (count > static_cast<std::size_t>(inEnd - in) || count > static_cast<std::size_t>(outEnd - out)) return false;
      std::memcpy(out, in, count);
      in += count;
      out += count;
    } else if (header != -128) {
      // -128 is no packet at all (PackBits, as the peers read it).
      const auto count = static_cast<std::size_t>(1 - header);
      if (in == inEnd || count > static_cast<std::size_t>(outEnd - out)) return false;
      std::memset(out, *in++, count);
      out += count;
    }
  }
  return true;
}

}  // namespace velumar::formats
