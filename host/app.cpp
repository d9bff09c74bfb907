#include "host/app.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "host/host_components.h"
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

// The short version text of a 'vers' record: after the four version bytes
// and the region code, a Pascal string.
std::string versionText(ResourceFileRef file) {
  auto vers = findResource(file, fourcc("vers"), 1);
  if (!vers || vers->size() < 7) return {};
  const std::size_t length = (*vers)[6];
  if (vers->size() < 7 + length) return {};
  return std::string(vers->begin() + 7, vers->begin() + 7 + static_cast<std::ptrdiff_t>(length));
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
  load.version = versionText(opened.ref);
  return load;
}

namespace {

// The first bytes of a file, read once with pread for validating without a
// file name. They are a copy: a file that shrinks or changes while the
// importers look at it gives them old bytes or a short read, never a fault
// in mapped memory. Validation reads headers; a validator that looks past
// the prefix sees the end of the data and says no.
constexpr int64_t kValidationPrefix = int64_t{1} << 20;

class FilePrefix {
 public:
  explicit FilePrefix(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      bytes_.resize(static_cast<size_t>(std::min<int64_t>(st.st_size, kValidationPrefix)));
      size_t got = 0;
      while (got < bytes_.size()) {
        const ssize_t n = ::pread(fd, bytes_.data() + got, bytes_.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      bytes_.resize(got);
    }
    ::close(fd);
  }
  const void* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  int64_t size() const { return static_cast<int64_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

std::string lowercase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether the importer's MIME list names the extension.
bool listsExtension(ComponentInstance importer, const std::string& extension) {
  Handle list = nullptr;
  if (callComponent(importer, importer_selectors::kMIMETypeList, &list) != 0 || !list) return false;
  bool found = false;
  for (int16_t i = 1; !found; ++i) {
    const int32_t atom = hostops::ChildAtomByIndex(list, 0, fourcc("ext "), i, nullptr);
    if (!atom) break;
    const int32_t size = hostops::GetAtomDataSize(list, atom);
    std::string text(static_cast<size_t>(std::max(size, 0)), '\0');
    int32_t copied = 0;
    hostops::CopyAtomDataOut(list, atom, size, text.data(), &copied);
    text.resize(static_cast<size_t>(copied));
    size_t start = 0;
    while (start <= text.size()) {
      const size_t comma = text.find(',', start);
      if (lowercase(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)) == extension) found = true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  hostops::ReleaseAtomContainer(list);
  return found;
}

std::vector<Component> formatImporters() {
  std::vector<Component> importers;
  for (const auto& c : registeredComponents())
    if (c.description.type == fourcc("grip") && c.description.subtype != fourcc("grip")) importers.push_back(c.id);
  return importers;
}

}  // namespace

ComponentInstance openImporterForFile(const std::string& path, OSErr* error) {
  OSErr ignored = 0;
  OSErr& err = error ? *error : ignored;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err = kFileNotFoundError, 0;
  const FilePrefix prefix(path);
  const auto importers = formatImporters();

  // First by content: the data carries no file name, so only importers that
  // check the bytes themselves can say yes.
  if (prefix.data()) {
    Handle reference = nullptr;
    if (hostops::NewPointerDataReference(prefix.data(), prefix.size(), &reference) == kNoError) {
      for (Component c : importers) {
        const ComponentInstance importer = openInstance(c);
        if (!importer) continue;
        bool valid = false;
        if (callComponent(importer, importer_selectors::kSetDataReference, reference, kPointerDataReference) == 0 &&
            callComponent(importer, importer_selectors::kValidate, &valid) == 0 && valid &&
            callComponent(importer, importer_selectors::kSetDataFile, path.c_str()) == 0) {
          hostops::ReleaseHandle(reference);
          return err = kNoError, importer;
        }
        hostops::CloseComponentInstance(importer);
      }
      hostops::ReleaseHandle(reference);
    }
  }

  // Then by the file name's extension.
  const auto name = fs::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string extension = lowercase(name.substr(dot + 1));
    for (Component c : importers) {
      const ComponentInstance importer = openInstance(c);
      if (!importer) continue;
      if (listsExtension(importer, extension) && callComponent(importer, importer_selectors::kSetDataFile, path.c_str()) == 0)
        return err = kNoError, importer;
      hostops::CloseComponentInstance(importer);
    }
  }
  return err = kNoDataHandlerError, 0;
}

std::vector<PluginLoad> startHost() {
  static std::once_flag hostComponents;
  std::call_once(hostComponents, [] {
    registerHostComponents();
    // Leaving the process unregisters the plug-ins' components, so that
    // those that keep state for all their instances release it.
    std::atexit(unregisterPluginComponents);
  });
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
