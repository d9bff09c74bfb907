// What describes a format exporter, as constants: the codes and resource
// ids it answers with, the depths it offers, the selectors it takes from
// the shared routines (format_exporter.h), and the options the velumar
// command offers for it. Free of host calls, so that the resource sources
// that publish the options can include it too.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "velumar/fourcc.h"
#include "velumar/imaging.h"
#include "velumar/types.h"

namespace velumar::format_exporter {

// An option of `velumar convert` for one exporter: a value given on the
// command line goes into the exporter's settings as a 32-bit atom under
// 'vide' (selector 0x0C), so that every other setting stays as it is.
enum class OptionKind : uint32_t {
  flag = fourcc("flag"),      // --NAME: the value 1
  choice = fourcc("choi"),    // --NAME VALUE: one of the named values
  number = fourcc("numb"),    // --NAME N: a decimal number
};
struct OptionValue {
  std::string_view name;
  uint32_t value;
};
struct CommandOption {
  std::string_view name;  // without the dashes
  OptionKind kind;
  OSType atom;
  std::span<const OptionValue> values;  // choices only
  std::string_view help;  // lines separated by '\n'
};

// The resource, under the exporter's registration id, that publishes the
// options with the file type and extension the exporter answers, so that a
// host lists exporters without opening them. An atom container:
//   'ftyp' file type (4 bytes), 'fext' extension (4 bytes), then per option
//   'optn' (ids 1...) holding 'name' and 'help' texts, 'kind' and 'atom'
//   (4 bytes each) and per value 'valu' (ids 1...) holding a 'name' text
//   and 'data' (4 bytes). Numbers are big-endian.
namespace command_options {
inline constexpr OSType kResourceType = fourcc("xopt");
inline constexpr OSType kFileType = fourcc("ftyp");
inline constexpr OSType kExtension = fourcc("fext");
inline constexpr OSType kOption = fourcc("optn");
inline constexpr OSType kName = fourcc("name");
inline constexpr OSType kHelp = fourcc("help");
inline constexpr OSType kKind = fourcc("kind");
inline constexpr OSType kAtom = fourcc("atom");
inline constexpr OSType kValue = fourcc("valu");
inline constexpr OSType kData = fourcc("data");
}  // namespace command_options

// One depth an exporter writes: its place in the options dialog's depth
// pop-up and its name's entry in the exporter's 'STR#'.
struct DepthChoice {
  int16_t depth;
  int16_t menuItem;
  int16_t nameString;
};

// The selectors an exporter takes from here, beyond the generic ones.
enum Rows : uint32_t {
  kFileTypeAndCreator = 1u << 0,  // 7
  kFileNameExtension = 1u << 1,   // 8
  kMIMETypeList = 1u << 2,        // 9
  kCanUseCompressor = 1u << 3,    // 4
  kRequestSettings = 1u << 4,     // 0x0B
  kSettingsContainers = 1u << 5,  // 0x0C, 0x0D
  kSettingsText = 1u << 6,        // 0x0E
  kResolution = 1u << 7,          // 0x1B, 0x1C; 'reso' in the settings
  kDepth = 1u << 8,               // 0x1D, 0x1E
  kColorProfile = 1u << 9,        // 0x21, 0x22
};

inline constexpr int16_t kOkItem = 1;
inline constexpr int16_t kCancelItem = 2;

struct ExporterDescription {
  OSType subtype = 0;
  int16_t registrationId = 0;  // its 'thng' id, which its published options share
  uint32_t version = 0;
  int16_t tableSize = 0;  // selectors 0 to tableSize - 1 are the table's
  uint32_t rows = 0;      // Rows

  OSType fileType = 0;
  OSType creator = 0;
  OSType extension = 0;
  int16_t mimeListId = 0;  // 'mime' resource

  // 'sptl' of the settings container.
  OSType codecType = 0;
  uint32_t quality = kLosslessQuality;
  // Can-use-compressor fills a best depth (0) in with the input's depth
  // when this exporter offers it, else with defaultDepth; otherwise the
  // base exporter chooses.
  bool fillsBestDepth = false;
  int16_t defaultDepth = 24;
  // A depth in a settings container that set depth refuses ends reading
  // it with that error; otherwise it is skipped.
  bool depthRefusalFails = false;
  std::span<const DepthChoice> depths;  // the first is the best depth, 0

  int16_t stringListId = 0;  // 'STR#' of the settings text
  int16_t depthTemplateString = 1;  // "Depth: ^0"
  int16_t dialogId = 0;      // 'DLOG' of the options dialog
  int16_t depthItem = 3;     // the depth pop-up's item

  std::span<const CommandOption> commandOptions;

  constexpr bool has(Rows row) const { return (rows & row) != 0; }

  constexpr const DepthChoice* find(int32_t depth) const {
    for (const DepthChoice& d : depths)
      if (d.depth == depth) return &d;
    return nullptr;
  }
  constexpr bool offers(int32_t depth) const { return find(depth) != nullptr; }
  constexpr int16_t menuItem(int16_t depth) const {
    const DepthChoice* d = find(depth);
    return d ? d->menuItem : int16_t{1};
  }
  // The first depth of an item wins (two depths may share one, as 1 and 33
  // "Black and White"); an item of none (the best depth, a separator) is 0.
  constexpr int16_t depthOfMenuItem(int16_t item) const {
    for (const DepthChoice& d : depths)
      if (d.menuItem == item) return d.depth;
    return 0;
  }
  constexpr int16_t nameString(int16_t depth) const {
    const DepthChoice* d = find(depth);
    if (!d) d = find(0);
    return d ? d->nameString : int16_t{0};
  }
};

}  // namespace velumar::format_exporter
