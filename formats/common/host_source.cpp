#include "formats/common/host_source.h"

#include <algorithm>
#include <cstring>

#include "framework/importer.h"

namespace velumar {

ImporterSource::ImporterSource(const DelegatingStorageWords& words) : words_(words) {
  int64_t size = 0;
  error_ = importerDataLocation(words, nullptr, &size);
  if (error_ == 0 && size > 0) size_ = static_cast<uint64_t>(size);
}

Status ImporterSource::read(uint64_t offset, std::span<uint8_t> dst) {
  if (!rangeInside(offset, dst.size(), size_)) return truncated("read past the end of the file");
  // Reads go in pieces that fit the host's 32-bit count.
  while (!dst.empty()) {
    const auto count = static_cast<int32_t>(std::min<std::size_t>(dst.size(), 1u << 30));
    const ComponentResult err = readImporterBytes(words_, dst.data(), static_cast<int64_t>(offset), count);
    if (err != 0 && err != kEndOfDataError) return Status::host(static_cast<OSErr>(err));
    offset += static_cast<uint64_t>(count);
    dst = dst.subspan(static_cast<std::size_t>(count));
  }
  return Status::success();
}

// Every band reads the file from its start. With a data-loading procedure
// the host's mark may stand anywhere after earlier bands: the pointer is
// noted, then the mark moved back to the start, where the pointer now
// stands.
BandSource::BandSource(DecompressRequest& request, uint64_t size)
    : request_(request), size_(size), pointer_(request.data), streaming_(request.dataLoading.procedure != nullptr) {
  if (streaming_) {
    const auto& load = request_.dataLoading;
    if (load.procedure(&pointer_, 0, load.refCon) != kNoError || load.procedure(nullptr, 0, load.refCon) != kNoError)
      size_ = 0;  // every read then fails as truncated
  }
}

// Moves the host's data mark: first tell it where the pointer stands, then
// move by the difference.
Status BandSource::seek(uint64_t position) {
  if (position == position_) return Status::success();
  if (!streaming_) {
    pointer_ = request_.data + position;
    position_ = position;
    return Status::success();
  }
  const auto& load = request_.dataLoading;
  if (OSErr err = load.procedure(&pointer_, 0, load.refCon)) return Status::host(err);
  const int64_t difference = static_cast<int64_t>(position) - static_cast<int64_t>(position_);
  if (difference < INT32_MIN || difference > INT32_MAX) return malformed("seek beyond the host's reach");
  if (OSErr err = load.procedure(nullptr, static_cast<int32_t>(difference), load.refCon)) return Status::host(err);
  position_ = position;
  return Status::success();
}

Status BandSource::read(uint64_t offset, std::span<uint8_t> dst) {
  if (!rangeInside(offset, dst.size(), size_)) return truncated("read past the end of the data");
  if (!streaming_) {
    if (!dst.empty()) std::memcpy(dst.data(), request_.data + offset, dst.size());
    return Status::success();
  }
  VELUMAR_TRY(seek(offset));
  const auto& load = request_.dataLoading;
  while (!dst.empty()) {
    const auto count = static_cast<int32_t>(std::min<std::size_t>(dst.size(), kLoadLimit));
    const OSErr err = load.procedure(&pointer_, count, load.refCon);
    if (err != kNoError && err != kEndOfDataError) return Status::host(err);
    std::memcpy(dst.data(), pointer_, static_cast<std::size_t>(count));
    pointer_ += count;
    position_ += static_cast<uint64_t>(count);
    dst = dst.subspan(static_cast<std::size_t>(count));
  }
  return Status::success();
}

std::span<const uint8_t> BandSource::view(uint64_t offset, std::size_t count) {
  if (streaming_ || !rangeInside(offset, count, size_)) return {};
  return {request_.data + offset, count};
}

}  // namespace velumar
