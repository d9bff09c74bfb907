// The graphics exporters the host registered, as `velumar convert` needs
// them: found through the registry and the options each publishes with
// its file type and extension, so that listing them opens none that
// publishes; the exporter of an output by its extension; and the exporters'
// own options, applied through the settings container.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/format/description.h"
#include "velumar/types.h"

namespace velumar::cli {

struct ExporterOption {
  std::string name;  // without the dashes
  format_exporter::OptionKind kind = format_exporter::OptionKind::flag;
  OSType atom = 0;  // the settings atom under 'vide' that takes the value
  std::vector<std::pair<std::string, uint32_t>> values;  // choices
  std::string help;

  bool takesValue() const { return kind != format_exporter::OptionKind::flag; }
  // The setting a value on the command line names; nothing when it names
  // none. Flags take no value and give 1.
  std::optional<uint32_t> settingOf(const std::string& value) const;
  std::string valueList() const;  // "none, sub, ..." for messages
};

struct Exporter {
  Component component = 0;
  OSType subtype = 0;
  std::string name;
  OSType fileType = 0;
  std::string extension;  // lower case, without the dot; empty when it gives none
  std::vector<ExporterOption> options;

  const ExporterOption* option(const std::string& name) const;
};

// Every format exporter registered with the host.
std::vector<Exporter> registeredExporters();

// The exporter whose default extension is `extension` (without the dot,
// any case), else the one whose file type's importer lists it among its
// extensions (so that .tif and .tiff, .jpg and .jpeg both find theirs).
const Exporter* exporterForExtension(const std::vector<Exporter>& exporters, const std::string& extension);

// An exporter option as given on the command line: its name and its text
// (empty for a flag).
struct GivenOption {
  std::string name;
  std::string value;
};

// Hands the given options to an open exporter: one settings container with
// 'vide' holding an atom per option, through exporter selector 0x0C. False
// with *error set when the exporter has no such option ("--filter applies
// to PNG outputs only") or the value names no setting of it.
bool applyExporterOptions(ComponentInstance instance, const Exporter& exporter, const std::vector<Exporter>& exporters,
                          const std::vector<GivenOption>& given, std::string* error);

// The exporters' own options for --help: a section per exporter that has
// any, in the layout of the generic options.
std::string exporterOptionsHelp(const std::vector<Exporter>& exporters, std::size_t column);

}  // namespace velumar::cli
