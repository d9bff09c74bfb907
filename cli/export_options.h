// The options of `velumar convert`: what picks the output's exporter, the
// generic exporter settings, and the options the exporters publish
// (cli/exporters.h), which the command knows only from them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/exporters.h"

namespace velumar::cli {

struct ConvertOptions {
  int32_t image = 0;                        // --image N: 1-based, 0 the importer's current
  std::optional<std::string> to;            // --to SUBTYPE (or an exporter's extension)
  std::optional<int32_t> depth;             // --depth N, exporter selector 0x1D
  bool interlace = false;                   // --interlace, 0x11
  std::optional<std::string> settingsFile;  // --settings FILE, 0x0C
  std::optional<std::string> saveSettings;  // --save-settings FILE, 0x0D
  bool printSettings = false;               // --print-settings, 0x0E
  bool dialog = false;                      // --dialog, 0x0B
  std::optional<uint32_t> maxSize;          // --max-size N, 0x44
  std::vector<GivenOption> exporterOptions;  // the exporters' own, as given
  std::optional<std::string> outputDir;     // -o DIR: each IN converted into DIR
  bool quiet = false;                       // --quiet: no progress bar
  bool help = false;
  std::vector<std::string> files;           // IN and OUT, or the INs with -o
};

// Parses the arguments of `velumar convert`. An option of none of its own
// is looked up among the exporters' (asked for only then). False with
// *error set ("--depth needs a value", "unknown option '--x'") when they do
// not parse.
using ExporterList = std::function<const std::vector<Exporter>&()>;
bool parseConvertOptions(const std::vector<std::string>& args, const ExporterList& exporters, ConvertOptions& options,
                         std::string* error);

// Whether any option that only an exporter answers was given.
bool hasExporterOptions(const ConvertOptions& options);

// The options' lines for --help, then the exporters' own.
std::string convertOptionsHelp(const std::vector<Exporter>& exporters);

}  // namespace velumar::cli
