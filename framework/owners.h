// Move-only owners of host objects, one per kind: each releases what it
// holds with the host operation of its kind when it goes, so "released on
// every path out" holds by construction.
//
// Storage that lives in a movable handle or must stay trivially copyable
// keeps plain handles and releases them in its release() member; everything
// else that owns a host object holds one of these.
#pragma once
#include <memory>
#include <utility>

#include "framework/host.h"

namespace velumar {

namespace owners {
struct HandleReleaser {
  void operator()(uint8_t** handle) const { host::ReleaseHandle(handle); }
};
struct ContainerReleaser {
  void operator()(uint8_t** container) const { host::ReleaseAtomContainer(container); }
};
struct RegionReleaser {
  void operator()(uint8_t** region) const { host::ReleaseRegion(region); }
};
struct ColorTableReleaser {
  void operator()(uint8_t** table) const { host::ReleaseColorTable(table); }
};
struct PointerDisposer {
  void operator()(void* pointer) const { host::DisposePointer(pointer); }
};
struct OffscreenDisposer {
  void operator()(DrawingPort* offscreen) const { host::DisposeOffscreen(offscreen); }
};
struct DialogDestroyer {
  void operator()(DialogRecord* dialog) const { host::DestroyDialog(dialog); }
};
}  // namespace owners

using OwnedHandle = std::unique_ptr<uint8_t*, owners::HandleReleaser>;
using OwnedContainer = std::unique_ptr<uint8_t*, owners::ContainerReleaser>;
using OwnedRegion = std::unique_ptr<uint8_t*, owners::RegionReleaser>;
using OwnedColorTable = std::unique_ptr<uint8_t*, owners::ColorTableReleaser>;
using OwnedPointer = std::unique_ptr<void, owners::PointerDisposer>;
using OwnedOffscreen = std::unique_ptr<DrawingPort, owners::OffscreenDisposer>;
using OwnedDialog = std::unique_ptr<DialogRecord, owners::DialogDestroyer>;

// An open component instance, closed when it goes. Instances are 32-bit
// registry values, not pointers, hence not a unique_ptr. out() hands the
// slot to an operation that opens into it (after closing what it held).
class OwnedInstance {
 public:
  OwnedInstance() = default;
  explicit OwnedInstance(ComponentInstance instance) : instance_(instance) {}
  OwnedInstance(OwnedInstance&& other) noexcept : instance_(other.release()) {}
  OwnedInstance& operator=(OwnedInstance&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedInstance(const OwnedInstance&) = delete;
  OwnedInstance& operator=(const OwnedInstance&) = delete;
  ~OwnedInstance() { reset(); }

  ComponentInstance get() const { return instance_; }
  explicit operator bool() const { return instance_ != 0; }
  ComponentInstance* out() {
    reset();
    return &instance_;
  }
  ComponentInstance release() { return std::exchange(instance_, ComponentInstance{}); }
  void reset(ComponentInstance instance = 0) {
    if (instance_) host::CloseComponentInstance(instance_);
    instance_ = instance;
  }

 private:
  ComponentInstance instance_ = 0;
};

}  // namespace velumar
