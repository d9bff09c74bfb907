/*
 * Translates between the exporter settings container and plain structs. Lookups go from the root
 * to the first 'vide' and then to its first child of the wanted type. Readers copy an atom's data
 * out only if its size is exactly right, then decode it, while a spatial record can also be
 * overwritten in place. A new container gets its 'vide' first and its children after, and is
 * released if a step fails. No state is kept between calls; everything lives in the handle passed
 * in.
 */
#include "export/base/settings.h"

#include "framework/host.h"
#include "framework/owners.h"
#include "velumar/bytes.h"

namespace velumar::export_settings {
namespace {

constexpr int32_t kRoot = 0;
// An atom's data follows its 20-byte header in the container's bytes.
constexpr int32_t kAtomHeaderSize = 20;

// Answers 0 for a missing 'vide' and a missing child alike. Since 0 is also the root, callers must
// test for it before using the result as an atom.
int32_t findChild(Handle container, OSType type) {
  int32_t video = 0;
  if (findVideo(container, &video) != kNoError) return 0;
  return host::ChildAtomByIndex(container, video, type, 1, nullptr);
}

// The data of a child of 'vide' whose size is exactly `size`.
bool readFixed(Handle container, OSType type, void* data, int32_t size) {
  const int32_t atom = findChild(container, type);
  // The exact match keeps the copy within the caller's buffer: a 16-byte 'sptl' is refused, not
  // shortened to 14.
  if (!atom || host::GetAtomDataSize(container, atom) != size) return false;
  int32_t copied = 0;
  return host::CopyAtomDataOut(container, atom, size, data, &copied) == kNoError && copied == size;
}

}  // namespace

// `bytes` needs room for kSpatialSize. Negative codec choices survive the unsigned casts: -1 is
// stored as FF FF FF FF and decodeSpatial turns it back into -1.
void encodeSpatial(const Spatial& spatial, uint8_t* bytes) {
  storeU32be(bytes, spatial.codecType);
  storeU32be(bytes + 4, static_cast<uint32_t>(spatial.codec));
  storeU16be(bytes + 8, static_cast<uint16_t>(spatial.depth));
  storeU32be(bytes + 10, spatial.quality);
}

Spatial decodeSpatial(const uint8_t* bytes) {
  Spatial spatial;
  spatial.codecType = loadU32be(bytes);
  spatial.codec = static_cast<int32_t>(loadU32be(bytes + 4));
  spatial.depth = static_cast<int16_t>(loadU16be(bytes + 8));
  spatial.quality = loadU32be(bytes + 10);
  return spatial;
}

OSErr findVideo(Handle container, int32_t* video) {
  if (!container || !video) return kParamError;
  *video = host::ChildAtomByIndex(container, kRoot, kVideo, 1, nullptr);
  return *video ? kNoError : kParamError;
}

OSErr readSpatial(Handle container, Spatial* spatial) {
  if (!spatial) return kParamError;
  uint8_t bytes[kSpatialSize];
  if (!readFixed(container, kSpatial, bytes, kSpatialSize)) return kParamError;
  *spatial = decodeSpatial(bytes);
  return kNoError;
}

OSErr replaceSpatial(Handle container, const Spatial& spatial) {
  const int32_t atom = findChild(container, kSpatial);
  if (!atom || host::GetAtomDataSize(container, atom) != kSpatialSize) return kParamError;
  // The atom number serves as the byte position of its header: atom 40 has its data at 60 to 73,
  // so the container must hold at least 74 bytes. The size stays the same, so no other atom moves.
  if (host::HandleByteCount(container) < int64_t{atom} + kAtomHeaderSize + kSpatialSize) return kParamError;
  encodeSpatial(spatial, *container + atom + kAtomHeaderSize);
  return kNoError;
}

bool readTargetDataSize(Handle container, uint32_t* size) {
  uint8_t bytes[kDataSizeSize];
  if (!size || !readFixed(container, kDataSize, bytes, kDataSizeSize)) return false;
  *size = loadU32be(bytes);
  return true;
}

bool readResolution(Handle container, Resolution* resolution) {
  uint8_t bytes[kResolutionSize];
  if (!resolution || !readFixed(container, kResolution, bytes, kResolutionSize)) return false;
  // The values are passed on unchecked, so zero or negative resolutions reach the caller.
  resolution->horizontal = static_cast<Fixed>(loadU32be(bytes));
  resolution->vertical = static_cast<Fixed>(loadU32be(bytes + 4));
  return true;
}

Handle copyCodecSettings(Handle container, OSErr* error) {
  OSErr ignored = kNoError;
  OSErr& err = error ? *error : ignored;
  err = kNoError;
  const int32_t atom = findChild(container, kCodecSettings);
  if (!atom) return nullptr;
  const int32_t size = host::GetAtomDataSize(container, atom);
  OwnedHandle copy(host::AllocHandle(size));
  if (!copy) {
    // A null result with no error means an absent atom, so a failed allocation must set some error
    // even when the host reports none.
    err = host::GetMemoryError() ? host::GetMemoryError() : kMemoryFullError;
    return nullptr;
  }
  int32_t copied = 0;
  // An empty atom skips the copy and gives an empty handle, not null.
  if (size > 0) err = host::CopyAtomDataOut(container, atom, size, *copy, &copied);
  if (!err && copied != size) err = kParamError;
  return err ? nullptr : copy.release();
}

OSErr addVideoChild(Handle container, OSType type, const void* data, int32_t size) {
  int32_t video = 0;
  if (OSErr err = findVideo(container, &video)) return err;
  return host::InsertChildAtom(container, video, type, 1, 0, size, data, nullptr);
}

Handle newSettingsContainer(const Contents& contents, OSErr* error) {
  OSErr ignored = kNoError;
  OSErr& err = error ? *error : ignored;
  Handle raw = nullptr;
  if ((err = host::CreateAtomContainer(&raw)) != kNoError) return nullptr;
  OwnedContainer owned(raw);
  const Handle container = raw;
  auto build = [&]() -> OSErr {
    // Must come before the children, because addVideoChild looks 'vide' up and fails without it.
    if (OSErr e = host::InsertChildAtom(container, kRoot, kVideo, 1, 0, 0, nullptr, nullptr)) return e;
    uint8_t spatial[kSpatialSize];
    encodeSpatial(contents.spatial, spatial);
    if (OSErr e = addVideoChild(container, kSpatial, spatial, kSpatialSize)) return e;
    if (contents.targetDataSize) {
      uint8_t bytes[kDataSizeSize];
      storeU32be(bytes, *contents.targetDataSize);
      if (OSErr e = addVideoChild(container, kDataSize, bytes, kDataSizeSize)) return e;
    }
    if (contents.resolution) {
      uint8_t bytes[kResolutionSize];
      storeU32be(bytes, static_cast<uint32_t>(contents.resolution->horizontal));
      storeU32be(bytes + 4, static_cast<uint32_t>(contents.resolution->vertical));
      if (OSErr e = addVideoChild(container, kResolution, bytes, kResolutionSize)) return e;
    }
    if (contents.codecSettings) {
      const int64_t size = host::HandleByteCount(contents.codecSettings);
      if (size > INT32_MAX) return kParamError;
      // The insertion gets a bare pointer into this handle, which must not move while the
      // container grows.
      host::PinHandle(contents.codecSettings);
      const OSErr e = addVideoChild(container, kCodecSettings, *contents.codecSettings, static_cast<int32_t>(size));
      // Unpinned before the error is looked at, so that a failed insertion does not leave the
      // caller's handle pinned.
      host::UnpinHandle(contents.codecSettings);
      if (e) return e;
    }
    return kNoError;
  };
  if ((err = build()) != kNoError) return nullptr;
  return owned.release();
}

}  // namespace velumar::export_settings
