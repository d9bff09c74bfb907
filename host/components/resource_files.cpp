/*
 * Keeps parsed resource files under small numeric references and serves their contents to the host
 * and to components. Opening a file parses its fork and stores it; RegisterResourceFileComponents
 * then reads its 'thng' resources, resolves each entry point in the file's module and passes the
 * result to the registry. Lookups made for a component go from instance to component to file,
 * while LoadResourceById and LoadIndexedString use the calling thread's current file. The
 * registry's lock and this one are taken in turn, not nested.
 */
#include "host/components/resource_files.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>

#include "host/components/registry.h"
#include "host/memory/memory.h"
#include "host/operations.h"
#include "host/resources/resource_fork.h"
#include "host/resources/resource_records.h"

namespace velumar::host {
namespace {

struct ResourceFileRecord {
  ResourceFork fork;
  std::string path;
  // A library handle for dlsym, or null. It is only borrowed: erasing the record does not close
  // the library.
  void* module = nullptr;
};

struct Files {
  std::recursive_mutex mutex;
  std::map<ResourceFileRef, ResourceFileRecord> files;
  // Starts at 1 because 0 means "no file" throughout.
  ResourceFileRef next = 1;
};
Files& files() {
  static Files f;
  return f;
}

// Each thread has its own current file, so choosing one does not disturb lookups on another
// thread.
thread_local ResourceFileRef tCurrentFile = 0;

// Copies resource bytes into a new handle that becomes the caller's.
Handle handleFrom(std::span<const uint8_t> bytes) {
  Handle handle = nullptr;
  if (hostops::NewHandleFromBytes(bytes.data(), static_cast<int64_t>(bytes.size()), &handle) != kNoError) return nullptr;
  return handle;
}

// An absent reference, a missing resource and a malformed string all give an empty string, so a
// component without a readable name can still be registered.
std::string stringResource(ResourceFileRef file, const ResourceRef& ref) {
  if (ref.none()) return {};
  auto data = findResource(file, ref.type, ref.id);
  if (!data) return {};
  auto text = parsePascalString(*data);
  return text ? *text : std::string{};
}

constexpr int16_t kPlatformType = 4;

}  // namespace

// Parsing happens before the lock is taken, so a large file does not hold up lookups. On failure
// the reference is 0 and the second field says why.
OpenedResourceFile openResourceFile(std::vector<uint8_t> bytes, std::string path, void* module) {
  auto parsed = ResourceFork::parse(std::move(bytes));
  if (!parsed) return {0, std::string("bad resource fork: ") + parsed.message()};
  std::lock_guard lock(files().mutex);
  const ResourceFileRef ref = files().next++;
  files().files.emplace(ref, ResourceFileRecord{std::move(*parsed), std::move(path), module});
  return {ref, {}};
}

// Removes the fork but not the registrations made from it; unregisterFile does that. Only the
// calling thread's current file is reset. Another thread may keep the old number, but lookups with
// it find nothing, as numbers are handed out in rising order.
void closeResourceFile(ResourceFileRef file) {
  std::lock_guard lock(files().mutex);
  files().files.erase(file);
  if (tCurrentFile == file) tCurrentFile = 0;
}

// Compares paths as exact strings. If one path was opened twice, the earlier file is returned,
// since the map is ordered by reference.
ResourceFileRef resourceFileForPath(const std::string& path) {
  std::lock_guard lock(files().mutex);
  for (const auto& [ref, record] : files().files)
    if (record.path == path) return ref;
  return 0;
}

// The lock covers only the lookup, and the span does not own its bytes: finish with it, or copy
// them, before the file is closed. An unknown file gives nothing, just as a missing resource does.
std::optional<std::span<const uint8_t>> findResource(ResourceFileRef file, OSType type, int16_t id) {
  std::lock_guard lock(files().mutex);
  auto it = files().files.find(file);
  if (it == files().files.end()) return std::nullopt;
  return it->second.fork.data(type, id);
}

std::vector<int16_t> resourceIds(ResourceFileRef file, OSType type) {
  std::lock_guard lock(files().mutex);
  std::vector<int16_t> ids;
  auto it = files().files.find(file);
  if (it == files().files.end()) return ids;
  for (const ResourceEntry* entry : it->second.fork.entriesOfType(type)) ids.push_back(entry->id);
  return ids;
}

void* moduleOf(ResourceFileRef file) {
  std::lock_guard lock(files().mutex);
  auto it = files().files.find(file);
  return it == files().files.end() ? nullptr : it->second.module;
}

std::string pathOf(ResourceFileRef file) {
  std::lock_guard lock(files().mutex);
  auto it = files().files.find(file);
  return it == files().files.end() ? std::string{} : it->second.path;
}

// Copies the bytes, so the result does not depend on the file staying open.
std::optional<std::vector<uint8_t>> registrationResource(Component component, OSType type, int16_t id) {
  const auto info = componentInfo(component);
  if (!info || !info->file) return std::nullopt;
  const auto data = findResource(info->file, type, id);
  if (!data) return std::nullopt;
  return std::vector<uint8_t>(data->begin(), data->end());
}

}  // namespace velumar::host

namespace velumar::hostops {
using namespace host;

ResourceFileRef CurrentResourceFile() { return tCurrentFile; }
void SetCurrentResourceFile(ResourceFileRef file) { tCurrentFile = file; }

// Null means either that the resource is missing or that the handle could not be made.
Handle LoadResourceById(OSType type, int16_t id) {
  auto data = findResource(tCurrentFile, type, id);
  return data ? handleFrom(*data) : nullptr;
}

// Leaves an empty string on every failure. The buffer must have room for 256 bytes: the length
// byte and up to 255 characters.
void LoadIndexedString(uint8_t* text, int16_t listId, int16_t index) {
  if (!text) return;
  text[0] = 0;
  auto data = findResource(tCurrentFile, fourcc("STR#"), listId);
  // Indexes start at 1; a negative one must be stopped here, before the cast to size_t turns it
  // into a huge number.
  if (!data || index < 1) return;
  auto list = StringList::parse(*data);
  if (!list) return;
  auto entry = list->at(static_cast<std::size_t>(index));
  if (!entry) return;
  // The length has to fit in one byte, so an entry of 300 bytes is cut to its first 255.
  const std::size_t length = std::min<std::size_t>(entry->size(), 255);
  text[0] = static_cast<uint8_t>(length);
  std::memcpy(text + 1, entry->data(), length);
}

// Converts in place: the bytes 3 'a' 'b' 'c' become 'a' 'b' 'c' 0, so no extra room is needed. The
// length is read first because the move overwrites it, and memmove is used because the ranges
// overlap.
void PascalToCString(uint8_t* text) {
  if (!text) return;
  const uint8_t length = text[0];
  std::memmove(text, text + 1, length);
  text[length] = 0;
}

OSErr LoadComponentResource(ComponentInstance instance, OSType type, int16_t id, Handle* resource) {
  if (!resource) return kParamError;
  *resource = nullptr;
  auto info = componentInfo(ComponentOfInstance(instance));
  if (!info) return kParamError;
  // The host's own components have file 0, which is never opened, so they end with
  // kResourceNotFoundError.
  auto data = findResource(info->file, type, id);
  if (!data) return kResourceNotFoundError;
  *resource = handleFrom(*data);
  // handleFrom reports failure only as null, so the reason is asked of the memory manager.
  return *resource ? kNoError : GetMemoryError();
}

// Entry `index` (1-based) of a string list in the component's own resource
// file, as a length-prefixed string; empty and -192 when it is not there.
OSErr LoadComponentString(ComponentInstance instance, uint8_t* text, int16_t listId, int16_t index) {
  if (!text) return kParamError;
  // Set before the lookups, so that each failure below leaves an empty string.
  text[0] = 0;
  // An unknown instance maps to component 0, which no registration has, and so ends in
  // kParamError.
  auto info = componentInfo(ComponentOfInstance(instance));
  if (!info) return kParamError;
  auto data = findResource(info->file, fourcc("STR#"), listId);
  if (!data || index < 1) return kResourceNotFoundError;
  auto list = StringList::parse(*data);
  if (!list) return kResourceNotFoundError;
  auto entry = list->at(static_cast<std::size_t>(index));
  if (!entry) return kResourceNotFoundError;
  const std::size_t length = std::min<std::size_t>(entry->size(), 255);
  text[0] = static_cast<uint8_t>(length);
  std::memcpy(text + 1, entry->data(), length);
  return kNoError;
}

// A component's resource file stays open for the life of its plug-in, so
// opening it hands out that file and closing it has nothing to release.
OSErr OpenComponentResources(ComponentInstance instance, ResourceFileRef* file) {
  if (!file) return kParamError;
  *file = 0;
  auto info = componentInfo(ComponentOfInstance(instance));
  if (!info || !info->file) return kResourceNotFoundError;
  *file = info->file;
  return kNoError;
}

// Gives 0 for an unknown component and for the host's own alike.
ResourceFileRef OpenComponentResourceRef(Component component) {
  auto info = componentInfo(component);
  return info ? info->file : 0;
}

void CloseComponentResources(ResourceFileRef) {}

// Registers what it can: a malformed 'thng' is skipped, and the result is kNoError even if nothing
// could be registered. An empty path is taken as the sign of an unknown file.
OSErr RegisterResourceFileComponents(ResourceFileRef file, int16_t) {
  void* module = moduleOf(file);
  const std::string path = pathOf(file);
  if (path.empty()) return kResourceNotFoundError;
  for (int16_t id : resourceIds(file, fourcc("thng"))) {
    auto record = parseThing(*findResource(file, fourcc("thng"), id));
    if (!record) continue;
    ComponentInfo info;
    info.description = {record->type, record->subtype, record->manufacturer, record->componentFlags, record->componentFlagsMask};
    info.name = stringResource(file, record->name);
    info.information = stringResource(file, record->information);
    info.version = static_cast<int32_t>(record->version);
    info.registrationFlags = record->registrationFlags;
    info.resourceId = id;
    info.file = file;
    info.source = path;
    // With no entry for this platform type, or no readable name for it, info.entry stays empty and
    // the component is recorded as unavailable.
    const PlatformEntry* platform = record->platform(kPlatformType);
    if (platform) {
      if (auto name = findResource(file, platform->entryName.type, platform->entryName.id)) {
        if (auto entry = parseEntryName(*name)) info.entry = *entry;
      }
    }
    // Both tests matter: with glibc, for one, a null handle makes dlsym search the whole process
    // and could find another module's function of that name.
    void* symbol = module && !info.entry.empty() ? dlsym(module, info.entry.c_str()) : nullptr;
    if (symbol) registerComponent(info, reinterpret_cast<ComponentDispatch>(symbol));
    else recordUnavailable(info);
  }
  return kNoError;
}

}  // namespace velumar::hostops
