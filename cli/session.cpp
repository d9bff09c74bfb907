/*
 * Carries a command from its input argument to its messages and exit status. Host messages pass
 * through one collector: warnings wait in a pending list until reportWarnings prints them, while
 * fail attaches the last failure reason to its own line. Standard input is copied to a temporary
 * file whose path then stands for it. openInput builds on openImporter and returns an owning
 * Instance, so a command that gives up early still closes its importer. The limits and the strict
 * flag are process-wide, so takeHostOptions has to run before any input is opened.
 */
#include "cli/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "export/base/exporter_selectors.h"
#include "host/limits.h"
#include "host/messages.h"
#include "velumar/dialogs.h"
#include "velumar/movies.h"

namespace velumar::cli {

namespace fs = std::filesystem;

// The flag is raised before the plug-ins load, so every call after the first returns at once. A
// plug-in that fails to load is reported but does not stop the command.
void startHost() {
  static bool started = false;
  if (std::exchange(started, true)) return;
  host::settings().printMessages = true;
  for (const auto& load : host::startHost())
    if (!load.loaded) std::fprintf(stderr, "velumar: %s: %s\n", load.path.c_str(), load.error.c_str());
}

// Searches the table from the top. The number follows the text because different codes can share
// one, as the two "permission denied" rows do. A code without a row gives only "error" and its
// number.
std::string describeError(int32_t error) {
  struct Known {
    int32_t code;
    const char* text;
  };
  static constexpr Known kKnown[] = {
      {kEndOfDataError, "unexpected end of data"},
      {kFileNotFoundError, "file not found"},
      {kParamError, "bad parameter"},
      {kMemoryFullError, "out of memory"},
      {kUserCanceledError, "cancelled"},
      {kResourceNotFoundError, "resource not found"},
      {kIOError, "input/output error"},
      {kDiskFullError, "disk full"},
      {kPermissionError, "permission denied"},
      {kWritePermissionError, "permission denied"},
      {kNoDataHandlerError, "no importer or handler for this data"},
      {kCannotOpenHandlerError, "a component it needs cannot be opened"},
      {kHostLibraryAbsentError, "the host library is not available"},
      {kNoDecompressorError, "no decompressor for this kind of image"},
      {kCodecUnimplementedError, "not implemented by the codec"},
      {kCodecFlushError, "cannot write the output"},
      {kCodecAbortError, "stopped"},
      {kCodecDataError, "bad image data"},
      {kCodecConditionError, "depth or condition the codec cannot handle"},
      {kUnsupportedImageError, "unsupported image variant"},
      {kBadSelectorError, "operation not supported"},
      {kBadComponentInstanceError, "the component instance is not open"},
      {kDuplicateFileError, "the file already exists"},
      {kNilHandleError, "missing data"},
      {kBadDialogResourceError, "bad options dialog resource"},
      {kOutputTooLargeError, "the output would be larger than allowed"},
      {kInvalidMediaError, "invalid media"},
      {kInvalidMovieError, "invalid movie"},
      {kInvalidTrackError, "invalid track"},
      {kInvalidSampleDescriptionError, "invalid sample description"},
      {kNoSyncSampleError, "no key frame"},
      {kBadAuxiliaryDataError, "bad auxiliary data"},
      {kNoSampleAtTimeError, "no sample at that time"},
  };
  for (const auto& k : kKnown)
    if (k.code == error) return std::string(k.text) + " (" + std::to_string(error) + ")";
  return "error " + std::to_string(error);
}

namespace {

bool gStrict = false;
// Warnings heard but not yet printed (a failure's reason is taken with them).
std::vector<std::string> gPendingWarnings;

// Moves the host's messages here: warnings to the pending list (each
// once), and answers the last failure reason.
std::string collectMessages() {
  // Taking the messages empties the host's list, so a reason not used by this caller is gone. When
  // several failures were heard, the last one wins.
  std::string reason;
  for (auto& m : host::takeMessages()) {
    if (m.kind == host::MessageKind::failure) {
      reason = std::move(m.text);
    } else if (std::find(gPendingWarnings.begin(), gPendingWarnings.end(), m.text) == gPendingWarnings.end()) {
      gPendingWarnings.push_back(std::move(m.text));
    }
  }
  return reason;
}

// A bad value leaves the result empty and writes *error without a null check, so callers must pass
// a real string.
std::optional<int64_t> amountOption(const std::string& name, const std::string& value, bool bytes, std::string* error) {
  auto n = host::parseResourceAmount(value, bytes);
  if (!n) *error = name + " needs a count above zero, with an optional K, M or G suffix (got '" + value + "')";
  return n;
}

}  // namespace

// args is replaced only on success; after a bad value it is as the caller gave it. Limits and
// --strict met before the bad value stay in force, since they are applied as they are read.
bool takeHostOptions(std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // From "--" on, everything is copied unread, the "--" included, so that the command itself
    // still sees where its options end.
    if (a == "--") {
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    if (a == "--strict") {
      gStrict = true;
      continue;
    }
    // This is only a prefix test; the exact form is checked below, once the name is known.
    const bool pixels = a.rfind("--limit-pixels", 0) == 0, memory = a.rfind("--limit-memory", 0) == 0;
    if (!pixels && !memory) {
      rest.push_back(a);
      continue;
    }
    const std::string name = pixels ? "--limit-pixels" : "--limit-memory";
    std::string value;
    // Both names are 14 characters long, so in "--limit-pixels=5M" index 14 is the '=' and the
    // value "5M" starts at 15. The separate form takes the next argument and skips it in the loop.
    if (a.size() > name.size() && a[name.size()] == '=') value = a.substr(name.size() + 1);
    else if (a.size() == name.size() && i + 1 < args.size()) value = args[++i];
    else if (a.size() == name.size()) return *error = name + " needs a value", false;
    else {
      // A longer word that merely starts like a limit option is left for the command to accept or
      // refuse.
      rest.push_back(a);
      continue;
    }
    const auto n = amountOption(name, value, memory, error);
    if (!n) return false;
    (pixels ? host::resourceLimits().pixels : host::resourceLimits().memory) = *n;
  }
  args = std::move(rest);
  return true;
}

const char* hostOptionsHelp() {
  return "Every command also takes:\n"
         "  --limit-pixels N   refuse images of more than N pixels (K, M, G: thousands, millions...;\n"
         "                     default 536870912, or VELUMAR_LIMIT_PIXELS)\n"
         "  --limit-memory N   refuse image buffers of more than N bytes (K, M, G: KiB, MiB, GiB;\n"
         "                     default 3G, or VELUMAR_LIMIT_MEMORY)\n"
         "  --strict           treat an image whose data end early as an error\n";
}

// fflush reports only what was still buffered; ferror also catches a write that failed earlier. A
// status that is already non-zero is kept.
int finishStandardOutput(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  // Saved first, because the fprintf below may change errno. It can be 0 when the failure was an
  // earlier one.
  const int error = errno;
  std::fprintf(stderr, "velumar: standard output: %s\n", error ? std::strerror(error) : "write error");
  return status ? status : 1;
}

int reportWarnings(const std::string& in) {
  // The reason is dropped on purpose of the call's job here: only the warnings it moves to the
  // pending list are wanted.
  collectMessages();
  const bool any = !gPendingWarnings.empty();
  for (const auto& w : gPendingWarnings) std::fprintf(stderr, "velumar: %s: warning: %s\n", in.c_str(), w.c_str());
  // Cleared before the strict check, so warnings printed for one input are not repeated for the
  // next.
  gPendingWarnings.clear();
  if (any && gStrict) return fail(in, "incomplete image (--strict)");
  return 0;
}

namespace {

// Standard input's copy, removed when the command ends.
struct StandardInputCopy {
  std::string path;
  // Runs during static destruction, so the copy is removed when the process ends by returning from
  // main or through exit.
  ~StandardInputCopy() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};
StandardInputCopy gStandardInput;

// Returns a reference to its argument unless it is the copy's path, so the result must not outlive
// the string passed in.
const std::string& shownName(const std::string& file) {
  static const std::string kStandardInput = "standard input";
  return !gStandardInput.path.empty() && file == gStandardInput.path ? kStandardInput : file;
}

}  // namespace

std::string inputPath(const std::string& path, std::string* why) {
  if (path != "-") return path;
  if (!gStandardInput.path.empty()) return gStandardInput.path;
  std::error_code ec;
  // If no temporary directory is found, the path is empty and the file is made in the current
  // directory.
  std::string name = (fs::temp_directory_path(ec) / "velumar-stdin-XXXXXX").string();
  // mkstemp replaces the six X characters in place, so name holds the real path afterwards.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return *why = std::string("cannot make a temporary file: ") + std::strerror(errno), std::string();
  // Recorded before any byte is copied, so the file is removed at exit even if the copy fails.
  gStandardInput.path = name;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ::close(fd), *why = std::string("cannot read standard input: ") + std::strerror(errno), std::string();
    if (n == 0) break;
    // write may take less than it was given: after 40000 of 65536 bytes, the next round sends the
    // remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return ::close(fd), *why = std::string("cannot copy standard input: ") + std::strerror(errno), std::string();
      done += w;
    }
  }
  // Some file systems report a failed write only at close, so its result counts as part of the
  // copy.
  if (::close(fd) != 0) return *why = std::string("cannot copy standard input: ") + std::strerror(errno), std::string();
  return name;
}

// The host's reason is added only when the text does not already contain it, which avoids saying
// the same thing twice. Warnings collected on the way stay pending and are not printed here.
int fail(const std::string& given, const std::string& what) {
  const std::string& file = shownName(given);
  const std::string reason = collectMessages();
  if (reason.empty() || what.find(reason) != std::string::npos)
    std::fprintf(stderr, "velumar: %s: %s\n", file.c_str(), what.c_str());
  else
    std::fprintf(stderr, "velumar: %s: %s: %s\n", file.c_str(), what.c_str(), reason.c_str());
  return 1;
}

int fail(const std::string& file, int32_t error) { return fail(file, describeError(error)); }

// The held instance is closed before the new one is stored, so passing the instance already held
// would leave a closed one behind.
void Instance::reset(ComponentInstance instance) {
  if (instance_) hostapi::CloseComponentInstance(instance_);
  instance_ = instance;
}

void HandleReleaser::operator()(uint8_t** handle) const {
  if (handle) hostapi::ReleaseHandle(handle);
}

void OffscreenDisposer::operator()(DrawingPort* offscreen) const {
  if (offscreen) hostapi::DisposeOffscreen(offscreen);
}

Instance openImporter(const std::string& path, OSErr* error) {
  const ComponentInstance importer = host::openImporterForFile(path, error);
  if (!importer) return Instance();
  // The command works on the stored pixel grid, as other tools do: an
  // importer's default matrix squares non-square pixels for display, which
  // would stretch the output; the resolution travels as metadata instead.
  Matrix identity;
  hostapi::MakeIdentityMatrix(&identity);
  // The result is not checked: an importer that refuses the matrix is still returned.
  host::callComponent(importer, importer_selectors::kSetMatrix, static_cast<const Matrix*>(&identity));
  return Instance(importer);
}

// An importer that does not answer leaves the preset count of 1, and an answer below 1 is raised
// to 1. With two images, index 3 gives a message, while 0 and negative indexes pass. *count is
// filled in either case.
std::string imageIndexProblem(ComponentInstance importer, int32_t index, int32_t* count) {
  int32_t images = 1;
  host::callComponent(importer, importer_selectors::kImageCount, &images);
  if (images < 1) images = 1;
  if (count) *count = images;
  if (index <= images) return {};
  return "image index " + std::to_string(index) + " out of range (the file holds " + std::to_string(images) +
         (images == 1 ? " image)" : " images)");
}

// On success *why is untouched. Each failure after the importer has opened returns an empty
// Instance, and the local one closes the importer as it goes out of scope.
Instance openInput(const std::string& path, int32_t index, std::string* why) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return *why = "is a directory", Instance();
  OSErr error = 0;
  Instance importer = openImporter(path, &error);
  if (!importer) {
    *why = error == kNoDataHandlerError ? std::string("no importer takes this file") : describeError(error);
    return importer;
  }
  if (index > 0) {
    // The index is checked before it is set, so the user gets the image count instead of a bare
    // result code.
    if (std::string problem = imageIndexProblem(*importer, index); !problem.empty()) return *why = problem, Instance();
    if (ComponentResult e = host::callComponent(*importer, importer_selectors::kSetImageIndex, index))
      return *why = describeError(e), Instance();
  }
  return importer;
}

std::string importerName(ComponentInstance importer) {
  const auto info = host::componentInfo(hostapi::ComponentOfInstance(importer));
  return info ? info->name : std::string("?");
}

}  // namespace velumar::cli
