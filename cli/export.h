// `velumar convert` through a graphics exporter: the exporter that OUT's
// extension (or --to) names, the image set as its input through the
// importer that takes IN, the file written beside OUT and renamed over it
// only once the export succeeded.
#pragma once
#include <string>
#include <vector>

#include "cli/export_options.h"

namespace velumar::cli {

// Runs the conversion (or, without files, only the settings options) with
// the host started. Returns the exit status, having said what went wrong.
int runExport(const ConvertOptions& options);

// The extension (without the dot) of the outputs --to names: a netpbm
// kind or the exporter's own; empty with *error set when it names none.
std::string outputExtension(const ConvertOptions& options, std::string* error);

// The exporters the host registered, found once (starting the host).
const std::vector<Exporter>& knownExporters();

// For --help: a line per exporter the host registered ("  .png    PNG
// (PNGf)"), the options, and those of the exporters that publish their own.
std::string exportersHelp();

}  // namespace velumar::cli
