// A component's own resources while it runs a dialog or reads its texts:
// its resource file made current for a scope, the host's shared dialog
// resources, and its string lists.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "framework/host.h"
#include "framework/owners.h"
#include "velumar/bytes.h"
#include "velumar/fourcc.h"

namespace velumar {

// The component's own resource file made current for the scope's lifetime,
// so that its dialogs, controls and menus are found; the previous current
// file comes back at the end.
class ComponentResourceScope {
 public:
  ComponentResourceScope() : previous_(host::CurrentResourceFile()) {}
  ComponentResourceScope(const ComponentResourceScope&) = delete;
  ComponentResourceScope& operator=(const ComponentResourceScope&) = delete;
  ~ComponentResourceScope() {
    if (opened_) host::CloseComponentResources(opened_);
    host::SetCurrentResourceFile(previous_);
  }

  OSErr open(ComponentInstance self) {
    if (OSErr err = host::OpenComponentResources(self, &opened_)) return err;
    host::SetCurrentResourceFile(opened_);
    return kNoError;
  }

 private:
  ResourceFileRef previous_;
  ResourceFileRef opened_ = 0;
};

// The host's shared dialog resources and the component's own, for a
// dialog's lifetime; the component's close first.
class DialogResourceScope {
 public:
  DialogResourceScope() = default;
  DialogResourceScope(const DialogResourceScope&) = delete;
  DialogResourceScope& operator=(const DialogResourceScope&) = delete;

  OSErr open(ComponentInstance self) {
    if (OSErr err = shared_.open()) return err;
    return component_.open(self);
  }

 private:
  class SharedResources {
   public:
    SharedResources() = default;
    SharedResources(const SharedResources&) = delete;
    SharedResources& operator=(const SharedResources&) = delete;
    ~SharedResources() {
      if (opened_) host::CloseHostResources();
    }
    OSErr open() {
      if (OSErr err = host::OpenHostResources()) return err;
      opened_ = true;
      return kNoError;
    }

   private:
    bool opened_ = false;
  };

  SharedResources shared_;
  ComponentResourceScope component_;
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

}  // namespace velumar
