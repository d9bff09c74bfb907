/*
 * Turns the command line of `velumar convert` into a ConvertOptions and builds the matching help.
 * parseConvertOptions walks the arguments once: names found in the kOptions table go to the small
 * parse functions or set a flag, while other `--` names are tried against the options the
 * exporters publish and kept as text for the chosen exporter. The same table feeds
 * convertOptionsHelp, so a row added there is both parsed and documented. A failed parse returns
 * false with a message.
 */
#include "cli/export_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace velumar::cli {
namespace {

// A decimal number that fits `T`, nothing else.
template <class T>
std::optional<T> parseNumber(std::string_view text) {
  T value{};
  // from_chars skips no leading space, takes no plus sign, and takes a minus only for a signed T.
  // It stops at the first character it cannot use, so comparing end with the end of the text is
  // what refuses "12x"; a number too large for T sets ec.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Depth codes as exporters take them: 0 the best depth for the image.
constexpr std::array<int32_t, 12> kDepths = {0, 1, 2, 4, 8, 16, 24, 32, 33, 34, 36, 40};

bool parseImage(ConvertOptions& o, std::string_view value, std::string* error) {
  const auto n = parseNumber<int32_t>(value);
  // 0 is refused because ConvertOptions::image keeps it for the importer's current image.
  if (!n || *n < 1) return *error = "--image needs an image number from 1", false;
  o.image = *n;
  return true;
}

bool parseTo(ConvertOptions& o, std::string_view value, std::string* error) {
  if (value.empty() || value.size() > 4) return *error = "--to needs an exporter subtype of 1 to 4 characters", false;
  o.to = std::string(value);
  return true;
}

bool parseOutputDir(ConvertOptions& o, std::string_view value, std::string* error) {
  if (value.empty()) return *error = "-o needs a folder", false;
  o.outputDir = std::string(value);
  return true;
}

bool parseDepth(ConvertOptions& o, std::string_view value, std::string* error) {
  // Text that is no number leaves n empty and ends in the same message as an unlisted depth. 0 is
  // a real choice: the optional then holds 0, which differs from no --depth at all.
  const auto n = parseNumber<int32_t>(value);
  for (int32_t d : kDepths)
    if (n && *n == d) return o.depth = d, true;
  *error = "unknown depth '" + std::string(value) +
           "' (use 0 for the best, 1, 2, 4, 8, 16, 24, 32, or 33, 34, 36, 40 for grey)";
  return false;
}

// A byte count, with an optional k (1024) or M (1024 * 1024) suffix.
bool parseMaxSize(ConvertOptions& o, std::string_view value, std::string* error) {
  // The suffix is cut off before the number is parsed, so a bare "k" leaves empty text and is
  // refused.
  uint64_t unit = 1;
  if (!value.empty() && (value.back() == 'k' || value.back() == 'K')) unit = 1024, value.remove_suffix(1);
  else if (!value.empty() && (value.back() == 'm' || value.back() == 'M')) unit = 1024 * 1024, value.remove_suffix(1);
  const auto n = parseNumber<uint64_t>(value);
  // All ones is the exporters' "no limit".
  if (!n || *n == 0 || *n > (uint64_t{0xFFFFFFFEu} / unit))
    return *error = "--max-size needs a byte count from 1 to 4294967294 (k and M suffixes allowed)", false;
  // The product cannot overflow, since the limit was divided by the unit first: with M it is
  // 4294967294 / 1048576 = 4095, so 4095M gives 4293918720 and 4096M is refused.
  o.maxSize = static_cast<uint32_t>(*n * unit);
  return true;
}

bool parseSettings(ConvertOptions& o, std::string_view value, std::string*) {
  o.settingsFile = std::string(value);
  return true;
}

bool parseSaveSettings(ConvertOptions& o, std::string_view value, std::string*) {
  o.saveSettings = std::string(value);
  return true;
}

// One row of the option table. Exactly one of parse and flag is set: parseConvertOptions tests
// flag first and then calls parse without a null check.
struct Option {
  std::string_view name;
  std::string_view value;  // the value's name in the help, empty for a flag
  std::string_view help;
  bool (*parse)(ConvertOptions&, std::string_view, std::string*);  // options with a value
  bool ConvertOptions::*flag;                                      // flags
};

constexpr Option kOptions[] = {
    {"--image", "N", "convert image N (1-based) of files holding several", parseImage, nullptr},
    {"--to", "TYPE", "the exporter to use: its subtype (PNGf, TIFF, BMPf...) or its\n"
                     "extension, instead of the one OUT's extension picks",
     parseTo, nullptr},
    {"--depth", "N", "pixel depth: 0 the best for the image, 1, 2, 4, 8, 16, 24, 32,\n"
                     "or 33, 34, 36, 40 for 1, 2, 4, 8-bit grey, as the exporter\n"
                     "offers (one it does not is refused with the list it does);\n"
                     "16-bit samples are kept where the exporter writes them",
     parseDepth, nullptr},
    {"--interlace", "", "write an interlaced (progressive) file where the format has one", nullptr,
     &ConvertOptions::interlace},
    {"--settings", "FILE", "start from the exporter settings saved in FILE", parseSettings, nullptr},
    {"--save-settings", "FILE", "save the exporter's settings (after the other options) to FILE", parseSaveSettings,
     nullptr},
    {"--print-settings", "", "print the exporter's settings", nullptr, &ConvertOptions::printSettings},
    {"--dialog", "", "answer the exporter's options dialog on the terminal", nullptr, &ConvertOptions::dialog},
    {"--max-size", "N", "fail rather than write more than N bytes (k and M suffixes)", parseMaxSize, nullptr},
    {"--quiet", "", "no progress bar (shown only when standard error is a terminal)", nullptr, &ConvertOptions::quiet},
    {"-o", "DIR", "convert every IN into DIR, named after it with --to's extension", parseOutputDir, nullptr},
};

// An option one of the exporters publishes, taken with its value.
bool parseExporterOption(const std::vector<std::string>& args, std::size_t& i, const std::vector<Exporter>& exporters,
                         ConvertOptions& options, std::string* why) {
  // args[i] must start with "--", as the caller has checked. On success i has moved past the
  // option, by one for a flag or "--name=value" and by two when the value is the next argument.
  const std::string_view arg = args[i];
  const std::size_t equals = arg.find('=');
  // For "--name=value" the '=' is at 6, so 6 - 2 = 4 characters are kept.
  const std::string name(arg.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2));
  const ExporterOption* known = nullptr;
  std::vector<const ExporterOption*> offered;
  for (const Exporter& e : exporters)
    if (const ExporterOption* o = e.option(name)) offered.push_back(o);
  if (offered.empty()) return *why = "unknown option '" + std::string(arg) + "'", false;
  // Several exporters may publish the same name. The first one decides whether a value follows and
  // supplies the values listed in the messages.
  known = offered.front();
  GivenOption given{name, {}};
  if (!known->takesValue()) {
    if (equals != std::string_view::npos) return *why = "--" + name + " takes no value", false;
    ++i;
  } else if (equals != std::string_view::npos) {
    given.value = std::string(arg.substr(equals + 1));
    ++i;
  } else if (i + 1 < args.size()) {
    given.value = args[i + 1];
    i += 2;
  } else {
    return *why = "--" + name + " needs a value (" + known->valueList() + ")", false;
  }
  // A value no exporter of the option takes is refused here; the chosen
  // exporter's own values are checked when it is known.
  if (std::none_of(offered.begin(), offered.end(), [&](const ExporterOption* o) { return o->settingOf(given.value); }))
    return *why = "unknown " + name + " '" + given.value + "' (use " + known->valueList() + ")", false;
  options.exporterOptions.push_back(std::move(given));
  return true;
}

}  // namespace

bool parseConvertOptions(const std::vector<std::string>& args, const ExporterList& exporters, ConvertOptions& options,
                         std::string* error) {
  std::string ignored;
  // The helpers write through their error pointer unchecked, so a null error is replaced by a
  // local string.
  std::string& why = error ? *error : ignored;
  for (std::size_t i = 0; i < args.size();) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on, so a bad option after --help still makes the call fail.
      options.help = true;
      ++i;
      continue;
    }
    // A lone "-" counts as a file; "--" starts with a dash and falls through to the next test.
    if (arg == "-" || !arg.starts_with("-")) {
      options.files.emplace_back(arg);
      ++i;
      continue;
    }
    if (arg == "--") {
      for (++i; i < args.size(); ++i) options.files.push_back(args[i]);
      break;
    }
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const Option* option = nullptr;
    for (const Option& o : kOptions)
      if (o.name == name) option = &o;
    if (!option) {
      // A single-dash name never reaches the exporters, so why may still be empty and gets the
      // general message below. On success parseExporterOption has already advanced i.
      if (!arg.starts_with("--") || !parseExporterOption(args, i, exporters(), options, &why)) {
        if (why.empty()) why = "unknown option '" + std::string(arg) + "'";
        return false;
      }
      continue;
    }
    if (option->flag) {
      if (equals != std::string_view::npos) return why = std::string(name) + " takes no value", false;
      options.*(option->flag) = true;
      ++i;
      continue;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
      ++i;
    } else if (i + 1 < args.size()) {
      // The next argument is the value whatever it looks like: "--settings --quiet" takes
      // "--quiet" as the file name.
      value = args[i + 1];
      i += 2;
    } else {
      return why = std::string(name) + " needs a value", false;
    }
    if (!option->parse(options, value, &why)) return false;
  }
  return true;
}

// The optionals count by being present, so "--depth 0" makes this true. image, outputDir and quiet
// do not count.
bool hasExporterOptions(const ConvertOptions& o) {
  return o.to || o.depth || o.interlace || o.settingsFile || o.saveSettings || o.printSettings || o.dialog ||
         o.maxSize || !o.exporterOptions.empty();
}

std::string convertOptionsHelp(const std::vector<Exporter>& exporters) {
  // The column of the options' help.
  constexpr std::size_t kColumn = 16;
  std::string text;
  for (const Option& o : kOptions) {
    std::string head(2, ' ');
    head += o.name;
    if (!o.value.empty()) head.append(1, ' ').append(o.value);
    // At least one space must part the head from its help: "  --max-size N" is 14 long and shares
    // the line, "  --settings FILE" is 17 and gets its own. The cleared head is then padded to 16
    // blanks.
    if (head.size() + 1 > kColumn) text += head + "\n", head.clear();
    head.resize(kColumn, ' ');
    std::string_view help = o.help;
    while (!help.empty()) {
      const std::size_t newline = help.find('\n');
      text += head + std::string(help.substr(0, newline)) + "\n";
      head.assign(kColumn, ' ');
      if (newline == std::string_view::npos) break;
      help.remove_prefix(newline + 1);
    }
  }
  return text + exporterOptionsHelp(exporters, kColumn);
}

}  // namespace velumar::cli
