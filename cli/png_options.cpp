/*
 * Turns the --filter argument into a numeric setting and hands it to an open exporter. Parsing
 * stores the setting in PngOptions, and applyPngOptions later wraps it in a short-lived atom
 * container and sends that through one component call. A single table of names serves both the
 * lookup and the list shown in error messages, so a row added there reaches both.
 */
#include "cli/png_options.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include "host/api.h"
#include "host/components/registry.h"
#include "velumar/bytes.h"
#include "velumar/fourcc.h"

namespace velumar::cli {
namespace {

constexpr int16_t kSetSettingsFromContainer = 0x0C;

struct FilterName {
  std::string_view name;
  uint32_t setting;
};

// The filter settings of the PNG compressor: the five filter types of the
// PNG standard, and its two rules for choosing one per row.
constexpr FilterName kFilters[] = {
    {"none", 0},    {"sub", 1},  {"up", 2}, {"average", 3}, {"paeth", 4},
    {"best", fourcc("bflt")}, {"adaptive", fourcc("aflt")},
};

std::string filterList() {
  std::string list;
  for (const FilterName& f : kFilters) list += (list.empty() ? "" : ", ") + std::string(f.name);
  return list;
}

struct ContainerReleaser {
  void operator()(uint8_t** container) const {
    if (container) hostapi::ReleaseAtomContainer(container);
  }
};

}  // namespace

const char kPngOptionsHelp[] =
    "  --filter F    PNG row filter: none, sub, up, average, paeth, best (the\n"
    "                default: none for palette and sub-byte images, else the\n"
    "                cheapest per row) or adaptive (the cheapest per row)\n";

// A recognised option answers true even when its value is bad, so the caller has to look at *error
// as well. options.filter is changed only on a match. A trailing --filter without a value moves i
// by one, to args.size(), which ends an ordinary argument loop.
bool parsePngOption(const std::vector<std::string>& args, std::size_t& i, PngOptions& options, std::string* error) {
  std::string_view arg = args[i];
  std::string value;
  if (arg == "--filter") {
    if (i + 1 >= args.size()) {
      if (error) *error = "--filter needs a value (" + filterList() + ")";
      ++i;
      return true;
    }
    value = args[i + 1];
    i += 2;
  } else if (arg.starts_with("--filter=")) {
    // The prefix is 9 characters long, so "--filter=up" leaves "up". An empty value matches no
    // name and ends in the unknown filter message.
    value = std::string(arg.substr(9));
    ++i;
  } else {
    return false;
  }
  for (const FilterName& f : kFilters) {
    if (f.name == value) {
      options.filter = f.setting;
      return true;
    }
  }
  if (error) *error = "unknown filter '" + value + "' (use " + filterList() + ")";
  return true;
}

bool hasPngOptions(const PngOptions& options) { return options.filter.has_value(); }

ComponentResult applyPngOptions(ComponentInstance exporter, const PngOptions& options) {
  if (!hasPngOptions(options)) return kNoError;
  Handle raw = nullptr;
  if (OSErr err = hostapi::CreateAtomContainer(&raw)) return err;
  // Owns the container from here on, so the early returns below release it too.
  const std::unique_ptr<uint8_t*, ContainerReleaser> container(raw);
  int32_t video = 0;
  // The parent atom goes in at the root (0) without data; its position comes back in video and
  // places the child under it.
  if (OSErr err = hostapi::InsertChildAtom(raw, 0, fourcc("vide"), 1, 0, 0, nullptr, &video)) return err;
  if (options.filter) {
    uint8_t value[4];
    // The setting is stored big-endian whatever the machine: paeth (4) becomes the bytes 00 00 00
    // 04.
    storeU32be(value, *options.filter);
    if (OSErr err = hostapi::InsertChildAtom(raw, video, fourcc("pngf"), 1, 0, 4, value, nullptr)) return err;
  }
  return host::callComponent(exporter, kSetSettingsFromContainer, raw);
}

}  // namespace velumar::cli
