// Reading and writing the small settings atoms that codecs and exporters
// keep in host atom containers: 32-bit big-endian values under a parent,
// and the check that a caller's handle holds a container at all.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "framework/host.h"
#include "velumar/bytes.h"
#include "velumar/fourcc.h"
#include "velumar/types.h"

namespace velumar::atoms {

inline constexpr int32_t kSettingsAtomId = 1;
// The root of every container: parent 0.
inline constexpr int32_t kRoot = 0;
// Children are found by their 1-based index among those of their type, and
// inserted at index 0, after the last child.
inline constexpr int16_t kFirst = 1;
inline constexpr int16_t kAppend = 0;

// A settings handle must hold at least the container header and the root
// atom's type ('sean' at bytes 16 to 19) to be read.
inline constexpr int64_t kMinimumContainerSize = 20;
inline constexpr std::size_t kRootTypeOffset = 16;
inline constexpr OSType kRootAtomType = fourcc("sean");

// Whether a caller's handle holds an atom container we can read.
inline bool looksLikeContainer(Handle container) {
  if (host::HandleByteCount(container) < kMinimumContainerSize) return false;
  return loadU32be(*container + kRootTypeOffset) == kRootAtomType;
}

// The first child of `type` under `parent` as a big-endian 32-bit value;
// nothing when it is missing or shorter than 4 bytes.
inline std::optional<uint32_t> readU32(Handle container, int32_t parent, OSType type) {
  const int32_t atom = host::ChildAtomByIndex(container, parent, type, kFirst, nullptr);
  if (!atom) return std::nullopt;
  uint8_t bytes[4] = {};
  int32_t copied = 0;
  if (host::CopyAtomDataOut(container, atom, 4, bytes, &copied) != kNoError || copied != 4) return std::nullopt;
  return loadU32be(bytes);
}

inline OSErr insertU32(Handle container, int32_t parent, OSType type, uint32_t value) {
  uint8_t bytes[4];
  storeU32be(bytes, value);
  return host::InsertChildAtom(container, parent, type, kSettingsAtomId, kAppend, 4, bytes, nullptr);
}

// Inserts the bytes of a handle as one child atom.
inline OSErr insertHandle(Handle container, int32_t parent, OSType type, Handle data) {
  const int64_t size = host::HandleByteCount(data);
  if (size > INT32_MAX) return kParamError;
  return host::InsertChildAtom(container, parent, type, kSettingsAtomId, kAppend, static_cast<int32_t>(size), *data, nullptr);
}

}  // namespace velumar::atoms

namespace velumar {

// A copy of the bytes of a handle, or none for a null handle. The copy is
// the caller's.
inline OSErr copyHandle(Handle source, Handle* copy) {
  *copy = nullptr;
  if (!source) return kNoError;
  return host::CloneHandle(source, copy);
}

}  // namespace velumar
