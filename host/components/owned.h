// Ownership of host objects in host code: released on every path out.
#pragma once
#include <memory>

#include "host/operations.h"

namespace velumar::host {

struct InstanceCloser {
  void operator()(ComponentInstance* instance) const {
    if (instance && *instance) hostops::CloseComponentInstance(*instance);
    delete instance;
  }
};
using OwnedInstance = std::unique_ptr<ComponentInstance, InstanceCloser>;

struct HandleReleaser {
  void operator()(uint8_t** handle) const {
    if (handle) hostops::ReleaseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<uint8_t*, HandleReleaser>;

}  // namespace velumar::host
