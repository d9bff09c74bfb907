// The PNG exporter's own option of `velumar convert`: --filter. The generic
// exporter options (--depth, --interlace, --settings...) are the convert
// command's; this adds what only PNG has, through the exporter's settings
// container.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "velumar/types.h"

namespace velumar::cli {

struct PngOptions {
  std::optional<uint32_t> filter;  // a PNG filter setting: 0-4, 'bflt' or 'aflt'
};

// Takes args[i] (and its value) when it is a PNG option and advances i past
// what it took. Answers false for any other argument. A bad value gives true
// with *error set ("unknown filter 'x' (use none, sub, ...)").
bool parsePngOption(const std::vector<std::string>& args, std::size_t& i, PngOptions& options, std::string* error);

bool hasPngOptions(const PngOptions& options);

// Hands the options to an open PNG exporter ('grex' 'PNGf'): a settings
// container holding only what was given, through exporter selector 0x0C,
// so that every other setting stays as it is.
ComponentResult applyPngOptions(ComponentInstance exporter, const PngOptions& options);

// Lines for the convert command's --help.
extern const char kPngOptionsHelp[];

}  // namespace velumar::cli
