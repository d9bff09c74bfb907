// `velumar convert` through a graphics exporter: the exporter that OUT's
// extension (or --to) names, the image set as its input through the
// importer that takes IN, the file written beside OUT and renamed over it
// only once the export succeeded.
#pragma once
#include <string>

#include "cli/export_options.h"

namespace velumar::cli {

// Runs the conversion (or, without files, only the settings options) with
// the host started. Returns the exit status, having said what went wrong.
int runExport(const ConvertOptions& options);

// For --help, with the host started: a line per exporter the host
// registered ("  .png    PNG (PNGf)"), and the options of those that have
// their own.
std::string exportersHelp();

}  // namespace velumar::cli
