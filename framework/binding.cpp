// Binding to the host library.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/host.h"
#include "framework/registry_file.h"

namespace velumar::host {
namespace {

// Fallback for every operation when no host is bound: errors are -2094,
// handles, pointers and instances are none.
template <class Signature>
struct Unbound;
template <class R, class... A>
struct Unbound<R(A...)> {
  static R call(A...) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else if constexpr (std::is_same_v<R, OSErr> || std::is_same_v<R, ComponentResult>) {
      return kHostLibraryAbsentError;
    } else {
      return R{};
    }
  }
};

const HostOperations kUnboundOperations = {
    sizeof(HostOperations),
    kHostOperationsVersion,
#define VELUMAR_HOST_OPERATION(name, signature) &Unbound<signature>::call,
#include "velumar/host_operations.def"
#undef VELUMAR_HOST_OPERATION
};

struct Binding {
  const HostOperations* operations = &kUnboundOperations;
  HostCallComponentEntry callComponent = nullptr;
  HostCallWithStorageEntry callWithStorage = nullptr;
};

std::string folderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(path.substr(0, slash));
}

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A host library of the right name that the process has already loaded.
std::string loadedHostPath() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
        const auto slash = path.rfind('/');
        const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (name == kHostLibraryName) {
          *static_cast<std::string*>(out) = std::string(path);
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

std::string ownFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&folderOf), &info) == 0 || !info.dli_fname) return {};
  return folderOf(info.dli_fname);
}

bool bindTo(const std::string& path, Binding& binding) {
  // The library keeps its own reference to the module for the life of the
  // process, so the handle is never closed.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return false;
  auto dispatcher = reinterpret_cast<HostDispatcherEntry>(dlsym(module, kHostDispatcherEntry));
  auto callComponent = reinterpret_cast<HostCallComponentEntry>(dlsym(module, kHostCallComponentEntry));
  auto callWithStorage = reinterpret_cast<HostCallWithStorageEntry>(dlsym(module, kHostCallWithStorageEntry));
  if (!dispatcher || !callComponent || !callWithStorage) return false;
  const HostOperations* table = dispatcher(kHostOperationsVersion);
  // A table shorter than the one this library was built against belongs to
  // an older host: calling past its end would run garbage.
  if (!table || table->size < sizeof(HostOperations) || table->version != kHostOperationsVersion) return false;
  binding.operations = table;
  binding.callComponent = callComponent;
  binding.callWithStorage = callWithStorage;
  return true;
}

Binding bind() {
  Binding binding;
  if (const std::string loaded = loadedHostPath(); !loaded.empty() && bindTo(loaded, binding)) return binding;
  if (const std::string folder = ownFolder(); !folder.empty()) {
    const std::string candidate = folder + "/" + kHostLibraryName;
    if (fileExists(candidate) && bindTo(candidate, binding)) return binding;
  }
  if (auto folder = registeredHostFolder(); folder && !folder->empty()) {
    // The stored folder may end in either separator; a folder without one
    // gets one before the file name.
    std::string candidate = *folder;
    if (candidate.back() == '\\') candidate.back() = '/';
    if (candidate.back() != '/') candidate += '/';
    candidate += kHostLibraryName;
    if (fileExists(candidate) && bindTo(candidate, binding)) return binding;
  }
  return binding;
}

const Binding& binding() {
  static const Binding bound = bind();
  return bound;
}

}  // namespace

const HostOperations& operations() { return *binding().operations; }
bool isBound() { return binding().callComponent != nullptr; }

ComponentResult CallComponent(ComponentInstance instance, ComponentParamBlock* params) {
  const auto entry = binding().callComponent;
  return entry ? entry(instance, params) : kHostLibraryAbsentError;
}

ComponentResult CallWithStorage(void* storage, const ComponentParamBlock* params, ComponentRoutine routine) {
  const auto entry = binding().callWithStorage;
  return entry ? entry(storage, params, routine) : kHostLibraryAbsentError;
}

}  // namespace velumar::host
