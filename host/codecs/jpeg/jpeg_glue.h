// What the JPEG importer and decompressor share: names and codes, the one
// mapping of core outcomes to host errors, and owners of host objects.
#pragma once
#include <algorithm>
#include <cstddef>
#include <memory>

#include "host/codecs/jpeg/jpeg_status.h"
#include "host/operations.h"
#include "velumar/fourcc.h"

namespace velumar::jpeg {

inline constexpr OSType kCodecType = fourcc("jpeg");
inline constexpr OSType kManufacturer = fourcc("tsly");
inline constexpr OSType kVendor = fourcc("tsly");
// The codec's type name, as its information record and the descriptors of
// JPEG images carry it.
inline constexpr char kCodecName[] = "Photo - JPEG";

// Depth codes of the images this codec reads.
inline constexpr int16_t kColorDepth = 24;
inline constexpr int16_t kGreyDepth = 40;
// The host's 8-bit grey pixel format (0 = white).
inline constexpr OSType kGrey8PixelFormat = 40;

inline OSErr hostError(Status status) {
  switch (status) {
    case Status::ok: return kNoError;
    case Status::truncated:
    case Status::malformed:
    case Status::unsupported: return kCodecDataError;
    case Status::tooLarge:
    case Status::outOfMemory: return kMemoryFullError;
    case Status::badRequest: return kParamError;
  }
  return kCodecDataError;
}

// Allocation failures report through the memory error; a host that returns
// nothing without one still means no memory.
inline OSErr allocationError() {
  const OSErr err = hostops::GetMemoryError();
  return err ? err : kMemoryFullError;
}

struct HandleReleaser {
  void operator()(Handle handle) const {
    if (handle) hostops::ReleaseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<uint8_t*, HandleReleaser>;

// Copies text into a length-prefixed field of `capacity` bytes.
template <std::size_t N>
void storePascalString(uint8_t* field, std::size_t capacity, const char (&text)[N]) {
  static_assert(N - 1 <= 255);
  const std::size_t length = std::min(N - 1, capacity - 1);
  field[0] = static_cast<uint8_t>(length);
  for (std::size_t i = 0; i < length; ++i) field[1 + i] = static_cast<uint8_t>(text[i]);
}

}  // namespace velumar::jpeg
