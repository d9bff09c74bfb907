// The options of `velumar convert`: what picks the output's exporter, the
// generic exporter settings, and the formats' own options (PNG's --filter).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/png_options.h"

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
  PngOptions png;
  bool help = false;
  std::vector<std::string> files;           // IN and OUT
};

// Parses the arguments of `velumar convert`. False with *error set ("--depth
// needs a value", "unknown option '--x'") when they do not parse.
bool parseConvertOptions(const std::vector<std::string>& args, ConvertOptions& options, std::string* error);

// Whether any option that only an exporter answers was given.
bool hasExporterOptions(const ConvertOptions& options);

// The options' lines for --help, with the PNG exporter's own when asked.
std::string convertOptionsHelp(bool pngOptions);

}  // namespace velumar::cli
