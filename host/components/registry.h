// The component registry: registrations, instances and the component call
// path.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/control.h"
#include "velumar/call.h"
#include "velumar/types.h"

namespace velumar::host {

struct ComponentDescription {
  OSType type = 0;
  OSType subtype = 0;
  OSType manufacturer = 0;
  uint32_t flags = 0;
  uint32_t flagsMask = 0;
};

struct ComponentInfo {
  Component id = 0;
  ComponentDescription description;
  std::string name;
  std::string information;
  int32_t version = 0;
  uint32_t registrationFlags = 0;
  std::string entry;          // dispatch function's export name
  int16_t resourceId = 0;     // the registration's 'thng' id; 0 for the host's own
  ResourceFileRef file = 0;   // resource file the registration came from
  std::string source;         // file the component lives in, or "host"
  bool available = true;      // false: listed, but its entry is not in the file
};

// Registers a component; the registry calls `dispatch` for every call sent
// to its instances.
VELUMAR_HOST_API Component registerComponent(ComponentInfo info, ComponentDispatch dispatch);
// Registers one of the host's own components.
struct HostComponent {
  ComponentDescription description;
  const char* name;
  const char* information;
  int32_t version;
  const char* entry;  // the dispatch function's name, for listings
  ComponentDispatch dispatch;
};
Component registerHostComponent(const HostComponent& component);

// Records a registration whose dispatch function could not be found.
void recordUnavailable(ComponentInfo info);
// Drops every registration that came from a resource file.
void unregisterFile(ResourceFileRef file);
// Drops the registrations of every resource file.
void unregisterPluginComponents();

VELUMAR_HOST_API std::vector<ComponentInfo> registeredComponents();
VELUMAR_HOST_API std::vector<ComponentInfo> unavailableComponents();

// The first registered component matching the description; zero fields of
// the description match anything (flags compare under the mask).
VELUMAR_HOST_API Component findComponent(const ComponentDescription& description, Component after = 0);
VELUMAR_HOST_API std::optional<ComponentInfo> componentInfo(Component component);
// A resource of the file a component was registered from, read without
// opening the component; nothing for the host's own components.
VELUMAR_HOST_API std::optional<std::vector<uint8_t>> registrationResource(Component component, OSType type, int16_t id);

// Opens an instance, reporting the open's result.
VELUMAR_HOST_API ComponentInstance openInstance(Component component, ComponentResult* result = nullptr);
VELUMAR_HOST_API int64_t liveInstanceCount();

}  // namespace velumar::host

extern "C" VELUMAR_HOST_API velumar::ComponentResult VelumarCallComponent(velumar::ComponentInstance instance,
                                                                           velumar::ComponentParamBlock* params);

namespace velumar::host {

// Typed component call, for the host's own callers: packs the arguments in
// declared order into one call block.
template <class... A>
ComponentResult callComponent(ComponentInstance instance, int16_t selector, A... args) {
  ComponentParamBlock block = makeParamBlock(selector, args...);
  return VelumarCallComponent(instance, &block);
}

}  // namespace velumar::host
