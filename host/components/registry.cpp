/*
 * Keeps the process-wide tables of components and open instances and routes component calls to the
 * dispatch functions that serve them. A registration adds a component; opening it creates an
 * instance record, and later calls go by instance id through callInstance to the dispatch and
 * storage held there. One mutex guards the tables and is released before a dispatch function runs,
 * so a component can open, close or call others from inside its own calls without holding up other
 * threads. An instance is in the table before its open call and stays until its close returns,
 * because both calls are routed through that record.
 */
#include "host/components/registry.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "host/operations.h"
#include "velumar/selectors.h"

namespace velumar::host {
namespace {

struct ComponentRecord {
  ComponentInfo info;
  ComponentDispatch dispatch = nullptr;
  intptr_t referenceValue = 0;
};

// Registration flag: the component wants the unregister call (-7).
constexpr uint32_t kWantsUnregister = 0x2;

// One open instance. The dispatch pointer is copied from the registration at open, so calls need
// no search of the component list and still find their target after the registration is dropped.
// Storage stays null until the component sets it with SetInstanceStorage, normally during open.
struct InstanceRecord {
  Component component = 0;
  ComponentDispatch dispatch = nullptr;
  void* storage = nullptr;
};

// Identifiers are small counters tagged by kind, so that a component id is
// never mistaken for an instance id and a closed instance's id is not
// reused while a caller might still hold it.
constexpr uint32_t kComponentTag = 0x00C00000;
// The first instance gets 0x01000001 and the first component 0x00C00001. The tag also keeps an id
// from being 0, the value that stands for "none".
constexpr uint32_t kInstanceTag = 0x01000000;

struct Registry {
  std::recursive_mutex mutex;
  // The order matters: findComponent returns the first match, so an earlier registration wins over
  // a later one with the same description.
  std::vector<ComponentRecord> components;  // in registration order
  // Held apart from the components and given no id here, so findComponent and openInstance do not
  // see these entries.
  std::vector<ComponentInfo> unavailable;
  std::map<ComponentInstance, InstanceRecord> instances;
  uint32_t nextComponent = 1;
  uint32_t nextInstance = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}

// A mask of 0 makes both sides of the flags test 0, so flags are then ignored. With a mask of 0x6
// and wanted flags 0x2, flags of 0x3 match (0x3 & 0x6 is 0x2) but 0x7 does not (0x7 & 0x6 is 0x6).
bool matches(const ComponentDescription& want, const ComponentDescription& have) {
  return (!want.type || want.type == have.type) && (!want.subtype || want.subtype == have.subtype) &&
         (!want.manufacturer || want.manufacturer == have.manufacturer) &&
         ((have.flags & want.flagsMask) == (want.flags & want.flagsMask));
}

// Hands out a copy, because a pointer into the map could dangle once the lock is released and
// another thread closes the instance.
std::optional<InstanceRecord> instanceRecord(ComponentInstance instance) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().instances.find(instance);
  if (it == registry().instances.end()) return std::nullopt;
  return it->second;
}

// The record is a snapshot taken before the call: storage set during a call reaches the component
// from its next call on. No lock is held while the dispatch function runs, so a nested call simply
// takes its own snapshot.
ComponentResult callInstance(ComponentInstance instance, ComponentParamBlock* params) {
  auto record = instanceRecord(instance);
  if (!record) return kBadComponentInstanceError;
  return record->dispatch(params, record->storage);
}

// Packs the arguments into a block and ends up in callInstance, so the calls made here take the
// same route as a plug-in's.
template <class... A>
ComponentResult call(ComponentInstance instance, int16_t selector, A... args) {
  return callComponent(instance, selector, args...);
}

}  // namespace

Component registerComponent(ComponentInfo info, ComponentDispatch dispatch) {
  std::lock_guard lock(registry().mutex);
  // Id and availability are set here whatever the caller put in them; the counter only moves
  // forward, so a dropped component's id is not handed to the next one.
  info.id = kComponentTag | registry().nextComponent++;
  info.available = true;
  registry().components.push_back({info, dispatch});
  return info.id;
}

Component registerHostComponent(const HostComponent& component) {
  ComponentInfo info;
  info.description = component.description;
  info.name = component.name;
  info.information = component.information;
  info.version = component.version;
  info.entry = component.entry;
  info.source = "host";
  return registerComponent(std::move(info), component.dispatch);
}

void recordUnavailable(ComponentInfo info) {
  std::lock_guard lock(registry().mutex);
  info.available = false;
  registry().unavailable.push_back(std::move(info));
}

// Works in three steps: collect under the lock, notify without it, then erase. The components are
// still registered while they are told, so they can look themselves up. File 0 marks the host's
// own components, so passing 0 would drop those.
void unregisterFile(ResourceFileRef file) {
  // Components that asked for it hear of their unregistration first, with
  // no instance storage and their component as the argument.
  std::vector<std::pair<Component, ComponentDispatch>> told;
  {
    std::lock_guard lock(registry().mutex);
    for (const auto& c : registry().components)
      if (c.info.file == file && (c.info.registrationFlags & kWantsUnregister)) told.emplace_back(c.info.id, c.dispatch);
  }
  for (const auto& [component, dispatch] : told) {
    ComponentParamBlock block = makeParamBlock(selectors::kUnregister, component);
    dispatch(&block, nullptr);
  }
  std::lock_guard lock(registry().mutex);
  auto& r = registry();
  std::erase_if(r.components, [&](const ComponentRecord& c) { return c.info.file == file; });
  std::erase_if(r.unavailable, [&](const ComponentInfo& c) { return c.file == file; });
}

// Collects the distinct files first, since unregisterFile erases from the very list being walked.
// Components with file 0 are the host's own and stay.
void unregisterPluginComponents() {
  std::vector<ResourceFileRef> files;
  {
    std::lock_guard lock(registry().mutex);
    for (const auto& c : registry().components)
      if (c.info.file && std::find(files.begin(), files.end(), c.info.file) == files.end()) files.push_back(c.info.file);
  }
  for (ResourceFileRef file : files) unregisterFile(file);
}

std::vector<ComponentInfo> registeredComponents() {
  std::lock_guard lock(registry().mutex);
  std::vector<ComponentInfo> out;
  for (const auto& c : registry().components) out.push_back(c.info);
  return out;
}

std::vector<ComponentInfo> unavailableComponents() {
  std::lock_guard lock(registry().mutex);
  return registry().unavailable;
}

// To walk all matches, pass the last id returned as `after` until 0 comes back. With matching
// components A, B and C in that order, after = A yields B. An `after` that is no longer registered
// is never passed, so the result is 0.
Component findComponent(const ComponentDescription& description, Component after) {
  std::lock_guard lock(registry().mutex);
  bool passed = after == 0;
  for (const auto& c : registry().components) {
    if (!passed) {
      passed = c.info.id == after;
      continue;
    }
    if (matches(description, c.info.description)) return c.info.id;
  }
  return 0;
}

std::optional<ComponentInfo> componentInfo(Component component) {
  std::lock_guard lock(registry().mutex);
  for (const auto& c : registry().components)
    if (c.info.id == component) return c.info;
  return std::nullopt;
}

// Returns 0 on failure, with the reason in `result` when one is given. Any nonzero answer to the
// open call counts as failure, positive ones included.
ComponentInstance openInstance(Component component, ComponentResult* result) {
  ComponentDispatch dispatch = nullptr;
  ComponentInstance instance = 0;
  {
    std::lock_guard lock(registry().mutex);
    for (const auto& c : registry().components)
      if (c.info.id == component) dispatch = c.dispatch;
    if (!dispatch) {
      if (result) *result = kBadComponentInstanceError;
      return 0;
    }
    instance = kInstanceTag | registry().nextInstance++;
    // The record has to exist before the open call below: callInstance finds the dispatch through
    // it, and SetInstanceStorage has nowhere to put the storage without it.
    registry().instances[instance] = {component, dispatch, nullptr};
  }
  // Open: the storage slot is empty, the new instance is the argument.
  const ComponentResult opened = call(instance, -1, instance);
  if (result) *result = opened;
  if (opened != 0) {
    // A failed open after its storage was registered gets a close, which
    // copes with a partly built storage.
    if (auto record = instanceRecord(instance); record && record->storage) call(instance, -2, instance);
    // Erased only after the close above, which needs the record to reach its storage.
    std::lock_guard lock(registry().mutex);
    registry().instances.erase(instance);
    return 0;
  }
  return instance;
}

int64_t liveInstanceCount() {
  std::lock_guard lock(registry().mutex);
  return static_cast<int64_t>(registry().instances.size());
}

}  // namespace velumar::host

namespace velumar::hostops {

ComponentResult DelegateCall(ComponentInstance delegate, ComponentParamBlock* params) {
  return host::callInstance(delegate, params);
}

// An unknown instance is ignored. The registry keeps only the pointer; freeing the storage is left
// to the component's close.
void SetInstanceStorage(ComponentInstance instance, void* storage) {
  std::lock_guard lock(host::registry().mutex);
  auto it = host::registry().instances.find(instance);
  if (it != host::registry().instances.end()) it->second.storage = storage;
}

// Null means either an unknown instance or one that has not set its storage yet.
void* GetInstanceStorage(ComponentInstance instance) {
  auto record = host::instanceRecord(instance);
  return record ? record->storage : nullptr;
}

ComponentInstance OpenComponentInstance(Component component) { return host::openInstance(component); }

// Gives 0 both when nothing matches and when the open fails; OpenDefaultInto tells the two apart
// by error code.
ComponentInstance OpenDefaultInstance(OSType type, OSType subtype) {
  const Component component = host::findComponent({type, subtype});
  return component ? host::openInstance(component) : 0;
}

// `*instance` is cleared first, so it holds 0 on each failure past the null check. An open result
// of -50 is passed on as it is, while 5 or -70000 does not count as a 16-bit error and becomes
// kCannotOpenHandlerError.
OSErr OpenDefaultInto(OSType type, OSType subtype, ComponentInstance* instance) {
  if (!instance) return kParamError;
  *instance = 0;
  const Component component = host::findComponent({type, subtype});
  if (!component) return kCannotOpenHandlerError;
  ComponentResult result = 0;
  *instance = host::openInstance(component, &result);
  if (*instance) return kNoError;
  // Component results that do not fit a 16-bit error still mean the
  // handler could not be opened.
  return result >= INT16_MIN && result < 0 ? static_cast<OSErr>(result) : kCannotOpenHandlerError;
}

// The close call's own result is dropped: once the instance is known, it is removed and kNoError
// returned whatever the component answered. Removal comes last so that the component can still be
// reached by its id while it closes.
OSErr CloseComponentInstance(ComponentInstance instance) {
  auto record = host::instanceRecord(instance);
  if (!record) return static_cast<OSErr>(kParamError);
  host::call(instance, -2, instance);
  std::lock_guard lock(host::registry().mutex);
  host::registry().instances.erase(instance);
  return kNoError;
}

ComponentResult SetComponentTarget(ComponentInstance instance, ComponentInstance target) {
  return host::call(instance, -6, target);
}

// Only an answer of exactly 1 means yes; error codes, such as the one for an unknown instance,
// become 0.
ComponentResult QueryComponentCanDo(ComponentInstance instance, int16_t selector) {
  const ComponentResult answer = host::call(instance, -3, selector);
  return answer == 1 ? 1 : 0;
}

ComponentResult GetComponentVersion(ComponentInstance instance) { return host::call(instance, -4); }

Component ComponentOfInstance(ComponentInstance instance) {
  auto record = host::instanceRecord(instance);
  return record ? record->component : 0;
}

// The value belongs to the registration, so all instances of a component share it and it goes when
// the component is unregistered. 0 is both the initial value and the answer for an unknown
// component.
intptr_t GetComponentReferenceValue(Component component) {
  std::lock_guard lock(host::registry().mutex);
  for (const auto& c : host::registry().components)
    if (c.info.id == component) return c.referenceValue;
  return 0;
}

void SetComponentReferenceValue(Component component, intptr_t value) {
  std::lock_guard lock(host::registry().mutex);
  for (auto& c : host::registry().components)
    if (c.info.id == component) c.referenceValue = value;
}

// Counts instances whose open or close call is still running too, as their records are in the
// table then.
int32_t CountComponentInstances(Component component) {
  std::lock_guard lock(host::registry().mutex);
  int32_t count = 0;
  for (const auto& [instance, record] : host::registry().instances) count += record.component == component;
  return count;
}

}  // namespace velumar::hostops

// The C entry to the call path; the typed callComponent template in the header goes through it as
// well.
extern "C" VELUMAR_HOST_API velumar::ComponentResult VelumarCallComponent(velumar::ComponentInstance instance,
                                                                           velumar::ComponentParamBlock* params) {
  return velumar::host::callInstance(instance, params);
}

// Calls one routine directly on the given storage, with no instance lookup and no lock. A null
// routine gives kBadSelectorError.
extern "C" VELUMAR_HOST_API velumar::ComponentResult VelumarCallWithStorage(void* storage,
                                                                             const velumar::ComponentParamBlock* params,
                                                                             velumar::ComponentRoutine routine) {
  return routine ? routine(storage, params) : velumar::kBadSelectorError;
}
