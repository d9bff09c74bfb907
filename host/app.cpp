#include "host/app.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "host/components/host_components.h"
#include "host/components/registry.h"
#include "host/components/resource_files.h"
#include "host/operations.h"
#include "host/resources/elf_section.h"
#include "resources/fork_format.h"
#include "velumar/bytes.h"

namespace velumar::host {
namespace {

namespace fs = std::filesystem;

constexpr const char kPluginExtension[] = ".vlx";
using InitializationEntry = int16_t (*)();

std::string hostLibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&pluginSearchPath), &info) == 0 || !info.dli_fname) return {};
  return fs::path(info.dli_fname).parent_path().string();
}

// The name of the initialisation entry: 'nini' 1 names an entry-name record.
std::optional<std::string> initializationEntryName(ResourceFileRef file) {
  auto nini = findResource(file, fourcc("nini"), 1);
  if (!nini || nini->size() < 10) return std::nullopt;
  const OSType type = loadU32be(nini->data() + 4);
  const auto id = static_cast<int16_t>(loadU16be(nini->data() + 8));
  if (type != fourcc("dlle")) return std::nullopt;
  auto entry = findResource(file, type, id);
  if (!entry) return std::nullopt;
  const auto end = std::find(entry->begin(), entry->end(), uint8_t{0});
  return std::string(entry->begin(), end);
}

}  // namespace

std::vector<std::string> pluginSearchPath() {
  std::vector<std::string> path;
  if (const char* list = std::getenv("VELUMAR_COMPONENTS"); list && *list) {
    std::string_view rest = list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const auto item = rest.substr(0, colon);
      if (!item.empty()) path.emplace_back(item);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    return path;
  }
  if (auto folder = hostLibraryFolder(); !folder.empty()) path.push_back(folder);
  return path;
}

PluginLoad loadPlugin(const std::string& path) {
  PluginLoad load{path};
  auto section = readElfSection(path, fork::kElfSectionName);
  if (!section) {
    load.error = std::string("no resource fork: ") + section.message();
    return load;
  }
  // dlopen returns the module already loaded for the same file, so a second
  // load replaces the registrations and reuses the code.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = dlerror();
    load.error = why ? why : "cannot load the library";
    return load;
  }
  if (ResourceFileRef old = resourceFileForPath(path)) {
    unregisterFile(old);
    closeResourceFile(old);
  }
  auto opened = openResourceFile(std::move(*section), path, module);
  if (!opened.ref) {
    load.error = opened.error;
    return load;
  }
  auto name = initializationEntryName(opened.ref);
  auto entry = name ? reinterpret_cast<InitializationEntry>(dlsym(module, name->c_str())) : nullptr;
  if (!entry) {
    load.error = name ? "initialisation entry " + *name + " not found" : "no initialisation record ('nini' 1)";
    return load;
  }
  const ResourceFileRef previous = hostops::CurrentResourceFile();
  hostops::SetCurrentResourceFile(opened.ref);
  entry();
  hostops::SetCurrentResourceFile(previous);
  load.loaded = true;
  return load;
}

std::vector<PluginLoad> startHost() {
  static std::once_flag hostComponents;
  std::call_once(hostComponents, registerHostComponents);
  std::vector<std::string> files;
  for (const auto& entry : pluginSearchPath()) {
    std::error_code ec;
    if (fs::is_directory(entry, ec)) {
      for (const auto& item : fs::directory_iterator(entry, ec))
        if (item.path().extension() == kPluginExtension && item.is_regular_file(ec)) files.push_back(item.path().string());
    } else if (fs::exists(entry, ec)) {
      files.push_back(entry);
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<PluginLoad> loads;
  static std::mutex loading;
  std::lock_guard lock(loading);
  for (const auto& file : files) {
    if (resourceFileForPath(file)) continue;  // already loaded by an earlier start
    loads.push_back(loadPlugin(file));
  }
  return loads;
}

}  // namespace velumar::host
