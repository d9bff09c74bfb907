/*
 * Converts an image with one of the host's exporter components, or only edits, saves or prints
 * such an exporter's settings. runExport picks the exporter, opens it and applies the settings;
 * with an IN and an OUT it then goes on to exportFile, which connects an importer to the same
 * exporter instance and runs it. Files are written through a PartialOutput and take their final
 * name only on commit, while standard output is collected in memory first. The list of exporters
 * is built once and shared by the choice, the help text and the error messages.
 */
#include "cli/export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "cli/partial_output.h"
#include "cli/session.h"
#include "export/base/exporter_selectors.h"
#include "host/dialogs/dialog_control.h"
#include "velumar/data.h"
#include "velumar/dialogs.h"

namespace velumar::cli {
namespace {

namespace fs = std::filesystem;
using namespace exporter_selectors;

// An atom container's bytes: 12 zero bytes, then the root atom 'sean'.
constexpr std::size_t kContainerMinimumSize = 20;
// The root atom starts at byte 12 with four bytes ahead of its type, so the type lies at 12 + 4 =
// 16 and ends at 20, the minimum size above.
constexpr std::size_t kContainerRootTypeOffset = 16;

// The cast to unsigned char is needed because tolower is undefined for the negative values a plain
// char can hold.
std::string lowercase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A four-character code as the text it spells, trailing spaces dropped.
std::string codeText(OSType code) {
  std::string text = fourccText(code);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Packs the text with its first character in the high byte. Short text is padded with spaces and
// long text cut at four: "png" becomes 'png ', 0x706E6720. Case is kept, so "PNG" gives a
// different code.
OSType codeOf(std::string text) {
  text.resize(4, ' ');
  OSType code = 0;
  for (char c : text) code = (code << 8) | static_cast<uint8_t>(c);
  return code;
}

// The netpbm kinds are listed although no exporter stands behind them: convertOne writes those
// itself.
std::string knownOutputs(const std::vector<Exporter>& exporters) {
  std::string list = ".pam, .ppm, .pgm, .pbm";
  for (const Exporter& e : exporters)
    if (!e.extension.empty()) list += ", ." + e.extension;
  return list;
}

// The exporter --to names (a subtype, else an extension), or the one whose
// extension OUT has.
const Exporter* chooseExporter(const std::vector<Exporter>& exporters, const ConvertOptions& options,
                               const std::string& out, std::string* error) {
  // --to wins over OUT's extension. An exact subtype match is tried over the whole list before an
  // extension is considered. The result points into the caller's vector, which must outlive it.
  if (options.to) {
    const OSType subtype = codeOf(*options.to);
    for (const Exporter& e : exporters)
      if (e.subtype == subtype) return &e;
    if (const Exporter* e = exporterForExtension(exporters, *options.to)) return e;
    std::string list;
    for (const Exporter& e : exporters) list += (list.empty() ? "" : ", ") + codeText(e.subtype);
    *error = "no exporter '" + *options.to + "' (exporters: " + (list.empty() ? "none" : list) + ")";
    return nullptr;
  }
  if (out.empty() || out == "-") {
    *error = "an output without an extension needs --to";
    return nullptr;
  }
  // The path's extension comes with its dot, which is dropped for the lookup: "photo.PNG" is
  // looked up as "png".
  std::string extension = lowercase(fs::path(out).extension().string());
  if (!extension.empty()) extension.erase(0, 1);
  if (const Exporter* e = exporterForExtension(exporters, extension)) return e;
  *error = "no exporter for '" + (extension.empty() ? out : "." + extension) + "' (known: " + knownOutputs(exporters) + ")";
  return nullptr;
}

// Codes that say the input could not be read, as opposed to the output
// written: the message names IN for these, OUT for the rest.
bool isInputError(int32_t error) {
  switch (error) {
    case kEndOfDataError:
    case kCodecDataError:
    case kNoDecompressorError:
    case kNoDataHandlerError:
    case kUnsupportedImageError:
      return true;
    default:
      return false;
  }
}

std::string describeExportError(int32_t error, const ConvertOptions& options) {
  if (error == kOutputTooLargeError && options.maxSize)
    return "would be larger than the maximum size of " + std::to_string(*options.maxSize) + " bytes (" +
           std::to_string(kOutputTooLargeError) + ")";
  if (error == kOutputTooLargeError) return "would be larger than the output allows (" + std::to_string(kOutputTooLargeError) + ")";
  return describeError(error);
}

// An empty file gives an empty vector, not nullopt; nullopt means that the file could not be
// opened or read, and then the error text is set.
std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return *error = std::strerror(errno), std::nullopt;
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return *error = "cannot read the file", std::nullopt;
  return bytes;
}

// The input's colour profile handed to an exporter that takes one and has
// none of its own yet; exporters without profiles answer a bad selector.
int passColorProfile(ComponentInstance importer, ComponentInstance exporter, const std::string& in) {
  // Asked first so that a profile the exporter already holds is kept. The handle it answers with
  // is ours to release.
  Handle existing = nullptr;
  if (host::callComponent(exporter, kGetColorProfile, &existing) != 0) return 0;
  if (existing) {
    hostapi::ReleaseHandle(existing);
    return 0;
  }
  Handle raw = nullptr;
  // An image without a profile is no failure: the export simply goes on without one.
  if (host::callComponent(importer, importer_selectors::kColorProfile, &raw) != 0 || !raw) return 0;
  OwnedHandle profile(raw);
  if (ComponentResult err = host::callComponent(exporter, kSetColorProfile, raw); err && err != kBadSelectorError)
    return fail(in, "cannot pass on the colour profile: " + describeError(err));
  return 0;
}

// ---- Progress ---------------------------------------------------------------

OSErr showProgress(int16_t message, Fixed fraction, void* refCon) {
  // refCon is the file name set in exportFile's progress record.
  const char* name = static_cast<const char*>(refCon);
  if (message == kProgressUpdate) {
    // The fraction is 16.16 fixed point: 0x8000 * 100 >> 16 is 50. The product is taken in 64 bits
    // so that an outsized fraction reaches the clamp without overflowing.
    const int percent = std::clamp(static_cast<int>((int64_t{fraction} * 100) >> 16), 0, 100);
    constexpr int kWidth = 30;
    // At 50 percent, 15 marks and 15 blanks are printed. The precision cuts the string of marks,
    // which therefore has to be at least kWidth long.
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", name, filled, "##############################", kWidth - filled, "", percent);
  } else if (message == kProgressClose) {
    // Returns to the first column and clears the line, so that later messages do not run into the
    // bar.
    std::fprintf(stderr, "\r\033[K");
  }
  return kNoError;
}

// ---- Settings -----------------------------------------------------------------

int applySettingsOptions(ComponentInstance exporter, const Exporter& chosen, const std::vector<Exporter>& exporters,
                         const ConvertOptions& options, const std::string& out) {
  // The order matters: the settings file comes first, the single options then change what it set,
  // the dialog starts from both, and saving and printing come last to show the final state.
  const std::string exporterName = "the " + chosen.name + " exporter";
  if (options.settingsFile) {
    std::string why;
    const auto bytes = readWholeFile(*options.settingsFile, &why);
    if (!bytes) return fail(*options.settingsFile, why);
    // The size is tested first because the type check reads bytes 16 to 19.
    if (bytes->size() < kContainerMinimumSize || loadU32be(bytes->data() + kContainerRootTypeOffset) != fourcc("sean"))
      return fail(*options.settingsFile, "not a settings container");
    Handle raw = nullptr;
    if (OSErr err = hostapi::NewHandleFromBytes(bytes->data(), static_cast<int64_t>(bytes->size()), &raw))
      return fail(*options.settingsFile, err);
    OwnedHandle container(raw);
    if (ComponentResult err = host::callComponent(exporter, kSetSettingsFromAtomContainer, raw))
      return fail(*options.settingsFile, describeError(err) + " for " + exporterName);
  }
  // A bad selector here means that the exporter has no such setting, which is clearer to the user
  // than the bare code.
  auto refused = [&](ComponentResult err, const std::string& what) {
    return fail(out, err == kBadSelectorError ? exporterName + " has no " + what + " setting" : describeError(err));
  };
  if (options.depth)
    if (ComponentResult err = host::callComponent(exporter, kSetDepth, *options.depth)) {
      if (err != kParamError) return refused(err, "depth");
      // The exporter refuses depths it does not offer: ask it which it does.
      static constexpr int32_t kDepths[] = {0, 1, 2, 4, 8, 16, 24, 32, 33, 34, 36, 40};
      // Each accepted probe really changes the exporter's depth. That does no harm only because
      // this path always ends in failure, and runExport then exports nothing.
      std::string offered;
      for (int32_t depth : kDepths)
        if (host::callComponent(exporter, kSetDepth, depth) == 0) offered += (offered.empty() ? "" : ", ") + std::to_string(depth);
      return fail(out, exporterName + " offers no depth " + std::to_string(*options.depth) +
                           (offered.empty() ? std::string() : " (it offers " + offered + ")"));
    }
  if (options.interlace)
    if (ComponentResult err = host::callComponent(exporter, kSetInterlaceStyle, int32_t{1})) return refused(err, "interlace");
  if (std::string why; !applyExporterOptions(exporter, chosen, exporters, options.exporterOptions, &why)) return fail(out, why);
  if (options.dialog) {
    host::useTerminalDialogs();
    const ComponentResult err = host::callComponent(exporter, kRequestSettings, static_cast<DialogFilterProc>(nullptr),
                                                    static_cast<void*>(nullptr));
    // Put back before the result is looked at, so that the early returns below cannot leave the
    // terminal dialogs in force.
    host::useDefaultDialogs();
    if (err == kUserCanceledError) return fail(out, "options dialog cancelled");
    if (err) return fail(out, err == kBadSelectorError ? exporterName + " has no options dialog" : describeError(err));
  }
  if (options.saveSettings) {
    Handle raw = nullptr;
    // Success without a handle counts as a failure too, reported as a parameter error.
    if (ComponentResult err = host::callComponent(exporter, kGetSettingsAsAtomContainer, &raw); err || !raw)
      return fail(*options.saveSettings, describeError(err ? err : kParamError));
    OwnedHandle container(raw);
    const fs::path path = *options.saveSettings;
    PartialOutput partial;
    std::string why;
    if (!partial.reserve(path, &why)) return fail(*options.saveSettings, why);
    {
      std::ofstream file(partial.path(), std::ios::binary);
      hostapi::PinHandle(raw);
      file.write(reinterpret_cast<const char*>(*raw), static_cast<std::streamsize>(hostapi::HandleByteCount(raw)));
      hostapi::UnpinHandle(raw);
      // Closed explicitly because buffered bytes may fail to be written only at this point; the
      // stream's state is then checked before the commit.
      file.close();
      if (!file) return fail(*options.saveSettings, "cannot write the file");
    }
    if (!partial.commit(path, &why)) return fail(*options.saveSettings, why);
  }
  if (options.printSettings) {
    Handle raw = nullptr;
    if (ComponentResult err = host::callComponent(exporter, kGetSettingsAsText, &raw); err || !raw)
      return fail(out, describeError(err ? err : kParamError));
    OwnedHandle text(raw);
    std::string lines(reinterpret_cast<const char*>(*raw), static_cast<std::size_t>(hostapi::HandleByteCount(raw)));
    // Carriage returns become newlines for the terminal, and a last line without an end gets one.
    std::replace(lines.begin(), lines.end(), '\r', '\n');
    if (!lines.empty() && lines.back() != '\n') lines += '\n';
    std::fputs(lines.c_str(), stdout);
  }
  return 0;
}

// ---- The export -----------------------------------------------------------------

int exportFile(ComponentInstance exporter, const ConvertOptions& options, const std::string& in, const std::string& out) {
  // The importer is a local, so it has to stay open until kExport has returned: the exporter draws
  // its input from it.
  std::string problem;
  Instance importer = openInput(in, options.image, &problem);
  if (!importer) return fail(in, problem);
  // A descriptor the importer cannot give is the input's fault, found
  // before the output is touched.
  Handle described = nullptr;
  if (ComponentResult err = host::callComponent(*importer, importer_selectors::kImageDescriptor, &described))
    return fail(in, describeError(err));
  // The contents are not used here; the owner only sees to the handle's release.
  OwnedHandle descriptor(described);
  if (ComponentResult err = host::callComponent(exporter, kSetInputImporter, *importer)) return fail(in, describeError(err));
  if (int status = passColorProfile(*importer, exporter, in)) return status;

  const bool toStdout = out == "-";
  PartialOutput partial;
  OwnedHandle outputHandle;
  if (toStdout) {
    // The exporter writes into a handle that starts empty. Standard output gets bytes only after
    // the export and the warnings check have passed, so a failure in either puts no image data on
    // it.
    outputHandle.reset(hostapi::AllocHandle(0));
    if (!outputHandle) return fail(out, kMemoryFullError);
    if (ComponentResult err = host::callComponent(exporter, kSetOutputHandle, outputHandle.get()))
      return fail(out, describeError(err));
  } else {
    std::error_code ec;
    if (fs::is_directory(out, ec)) return fail(out, "is a folder");
    std::string why;
    if (!partial.reserve(out, &why)) return fail(out, why);
    FileSpec spec;
    // The exporter is given the partial path, not OUT, so an existing OUT stays as it was until
    // the commit.
    if (OSErr err = hostapi::FileSpecFromPath(partial.path().c_str(), &spec)) return fail(out, err);
    if (ComponentResult err = host::callComponent(exporter, kSetOutputFile, static_cast<const FileSpec*>(&spec)))
      return fail(out, describeError(err));
  }
  if (options.maxSize)
    if (ComponentResult err = host::callComponent(exporter, kSetOutputOffsetAndMaxSize, uint32_t{0}, *options.maxSize, true))
      return fail(out, describeError(err));

  // Kept in a variable because the progress record holds a bare pointer to its characters, which
  // must stay valid until the procedure is withdrawn.
  const std::string shownName = fs::path(out).filename().string();
  ProgressRecord progress{&showProgress, const_cast<char*>(shownName.c_str())};
  // The bar goes to stderr, so that is the stream tested for being a terminal; redirected logs get
  // no control characters.
  if (!options.quiet && !toStdout && ::isatty(STDERR_FILENO)) host::callComponent(exporter, kSetProgressProcedure, static_cast<const ProgressRecord*>(&progress));

  uint32_t written = 0;
  const ComponentResult result = host::callComponent(exporter, kExport, &written);
  // Withdrawn on success and failure alike: the record lives in this function, while the exporter
  // belongs to runExport and outlives it.
  host::callComponent(exporter, kSetProgressProcedure, static_cast<const ProgressRecord*>(nullptr));
  if (result) {
    partial.discard();
    return fail(isInputError(result) ? in : out, describeExportError(result, options));
  }
  // A nonzero status from the warnings rejects the finished export, so its partial file is dropped
  // as well.
  if (int status = reportWarnings(in)) {
    partial.discard();
    return status;
  }
  if (toStdout) {
    const auto size = static_cast<std::size_t>(hostapi::HandleByteCount(outputHandle.get()));
    // fwrite may only fill the buffer, so an error such as a full disk can first show in fflush.
    if (std::fwrite(*outputHandle.get(), 1, size, stdout) != size || std::fflush(stdout) != 0)
      return fail(out, std::strerror(errno));
    return 0;
  }
  // An exporter that answered success without writing anything made no file.
  if (!partial.written()) return fail(out, "the exporter wrote nothing");
  std::string why;
  if (!partial.commit(out, &why)) return fail(out, why);
  return 0;
}

}  // namespace

const std::vector<Exporter>& knownExporters() {
  // Built on the first call, which also starts the host, and never changed afterwards. Pointers
  // from chooseExporter into this list thus stay valid for the rest of the run.
  static const std::vector<Exporter> exporters = [] {
    startHost();
    return registeredExporters();
  }();
  return exporters;
}

// An empty result means failure, with the reason in error.
std::string outputExtension(const ConvertOptions& options, std::string* error) {
  if (!options.to) return *error = "-o needs --to to name the outputs' kind", std::string();
  const std::string kind = lowercase(*options.to);
  // Matched in lower case and before the exporters are consulted, so --to PAM gives pam.
  for (const char* netpbm : {"pam", "ppm", "pgm", "pbm"})
    if (kind == netpbm) return kind;
  // The empty OUT is never examined, since --to is known to be set here.
  const Exporter* chosen = chooseExporter(knownExporters(), options, std::string(), error);
  if (!chosen) return {};
  if (chosen->extension.empty()) return *error = "the " + chosen->name + " exporter names no extension for its files", std::string();
  return chosen->extension;
}

std::string exportersHelp() {
  const std::vector<Exporter>& exporters = knownExporters();
  std::string text;
  for (const Exporter& e : exporters) {
    std::string line(2, ' ');
    if (e.extension.empty()) line.append(1, '-');
    else line.append(1, '.').append(e.extension);
    // Names line up at the tenth character: "  .png" is 6 long and is padded to 9. A longer
    // extension still gets one space after it.
    line.resize(std::max<std::size_t>(line.size() + 1, 9), ' ');
    text += line.append(e.name).append(" (").append(codeText(e.subtype)).append(")\n");
  }
  if (text.empty()) text = "  (none registered)\n";
  text = "Exporters:\n" + text + "\nOptions:\n" + convertOptionsHelp(exporters);
  return text;
}

int runExport(const ConvertOptions& options) {
  // Two files mean a conversion. With no files, --to and at least one of printing, saving or the
  // dialog are required, and only the settings are handled; other combinations get the usage line
  // and status 2.
  const bool convert = options.files.size() == 2;
  if (!convert && !(options.files.empty() && options.to && (options.printSettings || options.saveSettings || options.dialog)))
    return std::fprintf(stderr, "usage: velumar convert [OPTIONS] IN OUT\n"), 2;
  const std::string in = convert ? options.files[0] : std::string();
  const std::string out = convert ? options.files[1] : std::string();

  const std::vector<Exporter>& exporters = knownExporters();
  std::string why;
  const Exporter* chosen = chooseExporter(exporters, options, out, &why);
  if (!chosen) return fail(convert ? out : *options.to, why);

  ComponentResult opened = 0;
  const Instance exporter(host::openInstance(chosen->component, &opened));
  if (!exporter) return fail(convert ? out : *options.to, "cannot open the " + chosen->name + " exporter: " + describeError(opened));
  // Done before the input is opened or OUT reserved, so a refused setting touches neither. Without
  // an OUT, messages name what --to gave instead.
  if (int status = applySettingsOptions(*exporter, *chosen, exporters, options, convert ? out : *options.to)) return status;
  return convert ? exportFile(*exporter, options, in, out) : 0;
}

}  // namespace velumar::cli
