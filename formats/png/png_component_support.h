// What the PNG compressor and the PNG exporter components share: owners for
// host handles and atom containers, the string lists of the settings texts,
// and the compressor's own settings container, which the exporter also hands
// to the compressor as its private settings.
#pragma once
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/png/png_settings.h"
#include "framework/host.h"
#include "velumar/bytes.h"
#include "velumar/fourcc.h"
#include "velumar/types.h"

namespace velumar::png {

struct HandleReleaser {
  void operator()(uint8_t** handle) const {
    if (handle) host::ReleaseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<uint8_t*, HandleReleaser>;

struct ContainerReleaser {
  void operator()(uint8_t** container) const {
    if (container) host::ReleaseAtomContainer(container);
  }
};
using OwnedContainer = std::unique_ptr<uint8_t*, ContainerReleaser>;

// An open component instance, closed when it goes.
class OwnedInstance {
 public:
  OwnedInstance() = default;
  explicit OwnedInstance(ComponentInstance instance) : instance_(instance) {}
  OwnedInstance(const OwnedInstance&) = delete;
  OwnedInstance& operator=(const OwnedInstance&) = delete;
  ~OwnedInstance() {
    if (instance_) host::CloseComponentInstance(instance_);
  }
  ComponentInstance get() const { return instance_; }
  ComponentInstance* out() { return &instance_; }

 private:
  ComponentInstance instance_ = 0;
};

// Atoms of the settings containers.
inline constexpr OSType kInterlaceAtom = fourcc("ilac");
inline constexpr OSType kFilterAtom = fourcc("pngf");
inline constexpr OSType kProfileAtom = fourcc("iccp");
inline constexpr int32_t kSettingsAtomId = 1;
// The root of every container: parent 0.
inline constexpr int32_t kRootAtom = 0;
// Children are found by their 1-based index among those of their type, and
// inserted at index 0, after the last child.
inline constexpr int16_t kFirstAtom = 1;
inline constexpr int16_t kAppendAtom = 0;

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
inline std::optional<uint32_t> readU32Atom(Handle container, int32_t parent, OSType type) {
  const int32_t atom = host::ChildAtomByIndex(container, parent, type, kFirstAtom, nullptr);
  if (!atom) return std::nullopt;
  uint8_t bytes[4] = {};
  int32_t copied = 0;
  if (host::CopyAtomDataOut(container, atom, 4, bytes, &copied) != kNoError || copied != 4) return std::nullopt;
  return loadU32be(bytes);
}

inline OSErr insertU32Atom(Handle container, int32_t parent, OSType type, uint32_t value) {
  uint8_t bytes[4];
  storeU32be(bytes, value);
  return host::InsertChildAtom(container, parent, type, kSettingsAtomId, kAppendAtom, 4, bytes, nullptr);
}

// A copy of the bytes of a handle, or none for a null handle. The copy is
// the caller's.
inline OSErr copyHandle(Handle source, Handle* copy) {
  *copy = nullptr;
  if (!source) return kNoError;
  return host::CloneHandle(source, copy);
}

// The compressor's settings container: 'ilac' and 'pngf' as big-endian
// 32-bit values, and 'iccp' with the profile's bytes when there is one.
inline OSErr buildCodecSettings(uint32_t interlace, FilterSetting filter, Handle profile, OwnedContainer& out) {
  Handle raw = nullptr;
  if (OSErr err = host::CreateAtomContainer(&raw)) return err;
  OwnedContainer container(raw);
  if (OSErr err = insertU32Atom(raw, kRootAtom, kInterlaceAtom, interlace)) return err;
  if (OSErr err = insertU32Atom(raw, kRootAtom, kFilterAtom, static_cast<uint32_t>(filter))) return err;
  if (profile) {
    const int64_t size = host::HandleByteCount(profile);
    if (size > INT32_MAX) return kParamError;
    if (OSErr err = host::InsertChildAtom(raw, kRootAtom, kProfileAtom, kSettingsAtomId, kAppendAtom, static_cast<int32_t>(size),
                                          *profile, nullptr))
      return err;
  }
  out = std::move(container);
  return kNoError;
}

// The component's own resource file made current for the scope's lifetime,
// so that its dialogs, controls and menus are found; the previous current
// file comes back at the end.
class ComponentResourceScope {
 public:
  ComponentResourceScope() : previous_(host::CurrentResourceFile()) {}
  ComponentResourceScope(const ComponentResourceScope&) = delete;
  ComponentResourceScope& operator=(const ComponentResourceScope&) = delete;
  ~ComponentResourceScope() {
    if (opened_) close(opened_);
    host::SetCurrentResourceFile(previous_);
  }

  OSErr open(ComponentInstance self) {
    if (OSErr err = host::OpenComponentResources(self, &opened_)) return err;
    host::SetCurrentResourceFile(opened_);
    return kNoError;
  }

 private:
  static void close(ResourceFileRef file) { host::CloseComponentResources(file); }

  ResourceFileRef previous_;
  ResourceFileRef opened_ = 0;
};

// A component's string list ('STR#': a big-endian count, then
// length-prefixed strings), loaded from its own resource file.
class StringList {
 public:
  OSErr load(ComponentInstance self, int16_t id) {
    Handle raw = nullptr;
    if (OSErr err = host::LoadComponentResource(self, fourcc("STR#"), id, &raw)) return err;
    const OwnedHandle resource(raw);
    ByteReader reader(*raw, static_cast<std::size_t>(host::HandleByteCount(raw)));
    const uint16_t count = reader.u16be();
    strings_.clear();
    for (uint16_t i = 0; i < count && reader.ok(); ++i) {
      const auto text = reader.bytes(reader.u8());
      if (reader.ok()) strings_.emplace_back(text.begin(), text.end());
    }
    return reader.ok() ? kNoError : kResourceNotFoundError;
  }

  // Entry `index`, counted from 1; a missing entry is empty text.
  const char* at(int index) const {
    if (index < 1 || static_cast<std::size_t>(index) > strings_.size()) return "";
    return strings_[static_cast<std::size_t>(index - 1)].c_str();
  }

 private:
  std::vector<std::string> strings_;
};

}  // namespace velumar::png
