/*
 * Lists the graphics exporters registered with the host, picks one by file extension and hands it
 * the option values given on the command line. registeredExporters fills each entry from the atom
 * container the exporter publishes, or failing that from an opened instance. The argument parser
 * and applyExporterOptions both go through ExporterOption::settingOf, first to refuse values that
 * no exporter takes, then to turn the text into the chosen exporter's number. Those numbers reach
 * the exporter as atoms in one container.
 */
#include "cli/exporters.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string_view>

#include "cli/session.h"
#include "export/base/exporter_selectors.h"

namespace velumar::cli {
namespace {

namespace co = format_exporter::command_options;

constexpr OSType kImporterType = fourcc("grip");
constexpr OSType kVideoAtom = fourcc("vide");
constexpr OSType kMimeAtom = fourcc("mime");
constexpr OSType kExtensionsAtom = fourcc("ext ");
constexpr int32_t kRootAtom = 0;
constexpr int32_t kAtomId = 1;
constexpr int16_t kAppend = 0;

std::string lowercase(std::string text) {
  // tolower needs a value in the unsigned char range; passing a negative char would be undefined
  // behaviour.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A four-character code as the text it spells, trailing spaces dropped.
std::string codeText(OSType code) {
  // Codes are padded to four characters, so an extension 'PNG ' has to lose its space before it
  // can match "png".
  std::string text = fourccText(code);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// An atom container read through the host's atom operations; released
// when it goes.
class Container {
 public:
  // Takes ownership of the handle, which may be null. Copying is deleted because two owners would
  // release it twice.
  explicit Container(Handle handle) : handle_(handle) {}
  Container(const Container&) = delete;
  Container& operator=(const Container&) = delete;
  ~Container() {
    if (handle_) hostapi::ReleaseAtomContainer(handle_);
  }
  static Container fromBytes(const std::vector<uint8_t>& bytes) {
    Handle raw = nullptr;
    if (hostapi::NewHandleFromBytes(bytes.data(), static_cast<int64_t>(bytes.size()), &raw) != kNoError) raw = nullptr;
    return Container(raw);
  }

  explicit operator bool() const { return handle_ != nullptr; }
  Handle get() const { return handle_; }
  int16_t count(int32_t parent, OSType type) const { return hostapi::CountChildAtoms(handle_, parent, type); }
  int32_t child(int32_t parent, OSType type, int16_t index = 1) const {
    return hostapi::ChildAtomByIndex(handle_, parent, type, index, nullptr);
  }
  std::vector<uint8_t> data(int32_t atom) const {
    // A missing atom, an empty one and a failed copy all come back as no bytes, so text() gives ""
    // for each of them.
    const int32_t size = atom ? hostapi::GetAtomDataSize(handle_, atom) : 0;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(std::max(size, 0)));
    int32_t copied = 0;
    if (!bytes.empty() && hostapi::CopyAtomDataOut(handle_, atom, size, bytes.data(), &copied) != kNoError) return {};
    bytes.resize(static_cast<std::size_t>(std::clamp(copied, 0, size)));
    return bytes;
  }
  std::string text(int32_t parent, OSType type) const {
    const std::vector<uint8_t> bytes = data(child(parent, type));
    return std::string(bytes.begin(), bytes.end());
  }
  std::optional<uint32_t> u32(int32_t parent, OSType type) const {
    const std::vector<uint8_t> bytes = data(child(parent, type));
    // Anything but exactly four bytes is no value, which keeps a missing atom apart from a stored
    // 0. The bytes are big-endian: 00 00 01 02 is 258.
    if (bytes.size() != 4) return std::nullopt;
    return loadU32be(bytes.data());
  }

 private:
  Handle handle_;
};

// What an exporter publishes about itself ('xopt' under its registration
// id); false when it publishes nothing readable.
bool readPublished(const host::ComponentInfo& info, Exporter& e) {
  const auto bytes = host::registrationResource(info.id, co::kResourceType, info.resourceId);
  if (!bytes) return false;
  const Container c = Container::fromBytes(*bytes);
  if (!c) return false;
  const auto fileType = c.u32(kRootAtom, co::kFileType);
  const auto extension = c.u32(kRootAtom, co::kExtension);
  // e is untouched until both are read, so after a false askExporter starts from a blank entry.
  if (!fileType || !extension) return false;
  e.fileType = *fileType;
  e.extension = lowercase(codeText(*extension));
  for (int16_t i = 1; i <= c.count(kRootAtom, co::kOption); ++i) {
    const int32_t atom = c.child(kRootAtom, co::kOption, i);
    ExporterOption option;
    option.name = c.text(atom, co::kName);
    option.help = c.text(atom, co::kHelp);
    const auto kind = c.u32(atom, co::kKind);
    const auto target = c.u32(atom, co::kAtom);
    // An incomplete option is skipped alone and the rest still load. Dropping empty names also
    // matters to exporterOptionsHelp, which reads name[0].
    if (option.name.empty() || !kind || !target) continue;
    option.kind = static_cast<format_exporter::OptionKind>(*kind);
    // The kind is a raw number cast to the enum, so unknown ones are dropped before settingOf
    // switches on it.
    if (option.kind != format_exporter::OptionKind::flag && option.kind != format_exporter::OptionKind::choice &&
        option.kind != format_exporter::OptionKind::number)
      continue;
    option.atom = *target;
    for (int16_t j = 1; j <= c.count(atom, co::kValue); ++j) {
      const int32_t value = c.child(atom, co::kValue, j);
      if (auto data = c.u32(value, co::kData)) option.values.emplace_back(c.text(value, co::kName), *data);
    }
    e.options.push_back(std::move(option));
  }
  return true;
}

// An exporter that publishes nothing answers for itself (selectors 7, 8).
void askExporter(const host::ComponentInfo& info, Exporter& e) {
  const Instance instance(host::openInstance(info.id));
  // Without an instance the extension stays empty and the file type 0; the exporter is still
  // listed but matches no extension.
  if (!instance) return;
  OSType extension = 0, creator = 0;
  if (host::callComponent(*instance, exporter_selectors::kDefaultFileNameExtension, &extension) == 0 && extension)
    e.extension = lowercase(codeText(extension));
  // The selector answers type and creator together, and only the type is kept. It is reset to 0 on
  // failure in case the call had written to it.
  if (host::callComponent(*instance, exporter_selectors::kDefaultFileTypeAndCreator, &e.fileType, &creator) != 0)
    e.fileType = 0;
}

// The extensions the importer of a file type lists in its MIME list
// ('ext ' atoms, comma-separated): its published 'mime' resource, or its
// answer to the MIME-list selector.
std::vector<std::string> importerExtensions(OSType fileType) {
  std::vector<std::string> extensions;
  if (!fileType) return extensions;
  const Component importer = host::findComponent({kImporterType, fileType, 0, 0, 0});
  if (!importer) return extensions;
  Handle raw = nullptr;
  const auto info = host::componentInfo(importer);
  // The selector is asked only when there is no published resource; one that fails to load is not
  // retried that way.
  if (auto bytes = info ? host::registrationResource(importer, kMimeAtom, info->resourceId) : std::nullopt) {
    if (hostapi::NewHandleFromBytes(bytes->data(), static_cast<int64_t>(bytes->size()), &raw) != kNoError) raw = nullptr;
  } else if (const Instance instance(host::openInstance(importer)); instance) {
    if (host::callComponent(*instance, importer_selectors::kMIMETypeList, &raw) != 0) raw = nullptr;
  }
  // Owns the handle from either source and releases it on every return below.
  const Container list(raw);
  if (!list) return extensions;
  for (int16_t i = 1; i <= list.count(kRootAtom, kExtensionsAtom); ++i) {
    const std::vector<uint8_t> bytes = list.data(list.child(kRootAtom, kExtensionsAtom, i));
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // "jpg,,JPEG" gives "jpg" and "jpeg": the empty piece is skipped, and the last one ends the
    // loop for lack of a comma.
    while (!text.empty()) {
      const std::size_t comma = text.find(',');
      const std::string_view one = text.substr(0, comma);
      if (!one.empty()) extensions.push_back(lowercase(std::string(one)));
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
  }
  return extensions;
}

}  // namespace

std::optional<uint32_t> ExporterOption::settingOf(const std::string& value) const {
  switch (kind) {
    case format_exporter::OptionKind::flag:
      // A flag ignores the text, so the empty value the parser stores for it passes.
      return 1;
    case format_exporter::OptionKind::choice:
      for (const auto& [text, setting] : values)
        if (text == value) return setting;
      return std::nullopt;
    case format_exporter::OptionKind::number: {
      uint32_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The whole text must be an unsigned 32-bit number: "12x", "-1" and an empty value are
      // refused.
      if (ec != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
      return n;
    }
  }
  return std::nullopt;
}

std::string ExporterOption::valueList() const {
  if (kind == format_exporter::OptionKind::number) return "a number";
  std::string list;
  for (const auto& named : values) list += (list.empty() ? "" : ", ") + named.first;
  return list;
}

// The returned pointer is into options and lasts only while that vector is unchanged.
const ExporterOption* Exporter::option(const std::string& wanted) const {
  for (const ExporterOption& o : options)
    if (o.name == wanted) return &o;
  return nullptr;
}

std::vector<Exporter> registeredExporters() {
  std::vector<Exporter> exporters;
  for (const auto& c : host::registeredComponents()) {
    if (c.description.type != kExporterType || c.description.subtype == kBaseExporterSubtype) continue;
    Exporter e{c.id, c.description.subtype, c.name, 0, {}, {}};
    if (!readPublished(c, e)) askExporter(c, e);
    exporters.push_back(std::move(e));
  }
  return exporters;
}

const Exporter* exporterForExtension(const std::vector<Exporter>& exporters, const std::string& extension) {
  const std::string wanted = lowercase(extension);
  if (wanted.empty()) return nullptr;
  // Every exporter's own extension is tried before any importer list, so a list naming the same
  // extension cannot win over its owner. A match here also spares the host lookups of the second
  // pass.
  for (const Exporter& e : exporters)
    if (e.extension == wanted) return &e;
  for (const Exporter& e : exporters) {
    const std::vector<std::string> listed = importerExtensions(e.fileType);
    if (std::find(listed.begin(), listed.end(), wanted) != listed.end()) return &e;
  }
  return nullptr;
}

bool applyExporterOptions(ComponentInstance instance, const Exporter& exporter, const std::vector<Exporter>& exporters,
                          const std::vector<GivenOption>& given, std::string* error) {
  // With nothing given the exporter is not called and keeps the settings it has.
  if (given.empty()) return true;
  std::vector<std::pair<OSType, uint32_t>> settings;
  for (const GivenOption& g : given) {
    // All options are checked and translated before anything is sent, so a refused one leaves the
    // instance as it was. The parser accepted a value if some exporter takes it; here the chosen
    // one must.
    const ExporterOption* option = exporter.option(g.name);
    if (!option) {
      std::string owners;
      for (const Exporter& e : exporters)
        if (e.option(g.name)) owners += (owners.empty() ? "" : ", ") + e.name;
      *error = "--" + g.name + " applies to " + (owners.empty() ? "no" : owners) + " outputs only";
      return false;
    }
    const auto setting = option->settingOf(g.value);
    if (!setting) {
      *error = "unknown " + g.name + " '" + g.value + "' for the " + exporter.name + " exporter (use " +
               option->valueList() + ")";
      return false;
    }
    settings.emplace_back(option->atom, *setting);
  }
  Handle raw = nullptr;
  if (OSErr err = hostapi::CreateAtomContainer(&raw)) return *error = describeError(err), false;
  // Takes over raw, so the error returns below release it; raw stays usable until the function
  // ends.
  const Container container(raw);
  int32_t video = 0;
  // Size 0 and no data make a parent atom, whose position comes back in video for the settings to
  // go under.
  if (OSErr err = hostapi::InsertChildAtom(raw, kRootAtom, kVideoAtom, kAtomId, kAppend, 0, nullptr, &video))
    return *error = describeError(err), false;
  for (const auto& [atom, value] : settings) {
    uint8_t bytes[4];
    storeU32be(bytes, value);
    if (OSErr err = hostapi::InsertChildAtom(raw, video, atom, kAtomId, kAppend, 4, bytes, nullptr))
      return *error = describeError(err), false;
  }
  if (ComponentResult err = host::callComponent(instance, exporter_selectors::kSetSettingsFromAtomContainer, raw))
    return *error = describeError(err), false;
  return true;
}

std::string exporterOptionsHelp(const std::vector<Exporter>& exporters, std::size_t column) {
  std::string text;
  for (const Exporter& e : exporters) {
    if (e.options.empty()) continue;
    text += "\n" + e.name + " options:\n";
    for (const ExporterOption& o : e.options) {
      std::string head = "  --" + o.name;
      // The placeholder is the name's first letter in upper case: "level" would show as "--level
      // L".
      if (o.takesValue()) head.append(1, ' ').append(1, static_cast<char>(std::toupper(static_cast<unsigned char>(o.name[0]))));
      if (head.size() + 1 > column) text += head + "\n", head.clear();
      head.resize(column, ' ');
      std::string_view help = o.help;
      // A do loop, so an option without help text still gets its line. A trailing newline leaves
      // nothing to print and adds no blank line.
      do {
        const std::size_t newline = help.find('\n');
        text += head + std::string(help.substr(0, newline)) + "\n";
        head.assign(column, ' ');
        help = newline == std::string_view::npos ? std::string_view() : help.substr(newline + 1);
      } while (!help.empty());
    }
  }
  return text;
}

}  // namespace velumar::cli
