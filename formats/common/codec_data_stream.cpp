#include "formats/common/codec_data_stream.h"

#include <cstring>
#include <limits>

namespace velumar::formats {

void CodecDataStream::start(uint8_t* data, uint64_t size, const DataLoadingRecord& loading) {
  pointer_ = data;
  loading_ = loading;
  size_ = size;
  position_ = 0;
}

OSErr CodecDataStream::load(std::size_t count) {
  if (count > remaining()) return kEndOfDataError;
  if (!loading_.procedure || count == 0) return kNoError;
  // The host answers in 32-bit counts.
  if (count > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return kCodecDataError;
  return loading_.procedure(&pointer_, static_cast<int32_t>(count), loading_.refCon);
}

// With a procedure: tell it where the pointer stands, then move its data
// mark by the difference; the pointer stays valid for the next load.
OSErr CodecDataStream::move(int64_t delta) {
  if (delta == 0) return kNoError;
  if (!loading_.procedure) {
    pointer_ += delta;
  } else {
    if (delta < std::numeric_limits<int32_t>::min() || delta > std::numeric_limits<int32_t>::max()) return kCodecDataError;
    if (OSErr err = loading_.procedure(&pointer_, 0, loading_.refCon)) return err;
    if (OSErr err = loading_.procedure(nullptr, static_cast<int32_t>(delta), loading_.refCon)) return err;
  }
  position_ = static_cast<uint64_t>(static_cast<int64_t>(position_) + delta);
  return kNoError;
}

OSErr CodecDataStream::skip(uint64_t count) {
  if (count > remaining()) return kEndOfDataError;
  return move(static_cast<int64_t>(count));
}

OSErr CodecDataStream::seek(uint64_t position) {
  if (position > size_) return kEndOfDataError;
  return move(static_cast<int64_t>(position) - static_cast<int64_t>(position_));
}

OSErr CodecDataStream::take(std::size_t count, const uint8_t** bytes) {
  if (OSErr err = load(count)) return err;
  *bytes = pointer_;
  pointer_ += count;
  position_ += count;
  return kNoError;
}

OSErr CodecDataStream::read(std::span<uint8_t> dst) {
  const uint8_t* bytes = nullptr;
  if (OSErr err = take(dst.size(), &bytes)) return err;
  if (!dst.empty()) std::memcpy(dst.data(), bytes, dst.size());
  return kNoError;
}

uint64_t bandDataSize(const DecompressRequest& request) {
  const auto& d = *reinterpret_cast<const ImageDescriptor*>(*request.descriptor);
  if (d.dataSize > 0) return static_cast<uint64_t>(d.dataSize);
  if (!request.dataLoading.procedure) return static_cast<uint64_t>(request.bufferSize > 0 ? request.bufferSize : 0);
  return std::numeric_limits<int64_t>::max();
}

}  // namespace velumar::formats
