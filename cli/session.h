// What the subcommands share: starting the host, opening a file's importer,
// reading its descriptor, and saying what went wrong.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/app.h"
#include "host/components/registry.h"
#include "host/api.h"
#include "velumar/bytes.h"
#include "velumar/codec.h"
#include "velumar/data.h"

namespace velumar::cli {

// Starts the host and reports plug-ins that failed to load on standard error.
void startHost();

// Text for a result code, for messages ("bad image data (-8969)").
std::string describeError(int32_t error);

// Options every command takes, anywhere on its command line, removed from
// `args`: --limit-pixels N, --limit-memory N (the host's resource budget)
// and --strict (warnings about an incomplete image are errors). False with
// a message for a bad value.
bool takeHostOptions(std::vector<std::string>& args, std::string* error);
// Their lines for --help.
const char* hostOptionsHelp();

// Standard output flushed: a write error there (a full disk, a closed
// pipe) turns a successful status into 1, with a message.
int finishStandardOutput(int status);

// The warnings the host heard while IN was read, printed as
// "velumar: IN: warning: ..." each once. Returns 0, or under --strict the
// exit status 1 when there were any (the caller then writes nothing).
int reportWarnings(const std::string& in);

// Prints "velumar: FILE: what" to standard error, followed by the reason
// the host heard for the failure when there is one; returns exit status 1.
int fail(const std::string& file, const std::string& what);
int fail(const std::string& file, int32_t error);

// The path to read the input PATH from: PATH itself, or for "-" a
// temporary copy of standard input (read once, removed at exit), which
// messages name "standard input". Empty with *why set when standard input
// cannot be read.
std::string inputPath(const std::string& path, std::string* why);

// An open component instance, closed when it goes.
class Instance {
 public:
  Instance() = default;
  explicit Instance(ComponentInstance instance) : instance_(instance) {}
  Instance(Instance&& other) noexcept : instance_(std::exchange(other.instance_, ComponentInstance{})) {}
  Instance& operator=(Instance&& other) noexcept {
    if (this != &other) reset(std::exchange(other.instance_, ComponentInstance{}));
    return *this;
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance() { reset(); }

  ComponentInstance get() const { return instance_; }
  ComponentInstance operator*() const { return instance_; }
  explicit operator bool() const { return instance_ != 0; }
  void reset(ComponentInstance instance = 0);

 private:
  ComponentInstance instance_ = 0;
};

struct HandleReleaser {
  void operator()(uint8_t** handle) const;
};
using OwnedHandle = std::unique_ptr<uint8_t*, HandleReleaser>;

struct OffscreenDisposer {
  void operator()(DrawingPort* offscreen) const;
};
using OwnedOffscreen = std::unique_ptr<DrawingPort, OffscreenDisposer>;

// The importer of a file, or the error.
Instance openImporter(const std::string& path, OSErr* error);

// The importer of an input with its image INDEX chosen (1-based; 0 leaves
// the importer's own), or nothing with *why saying what is wrong with the
// input ("is a directory", "no importer takes this file", "image index 9
// out of range (the file holds 1 image)").
Instance openInput(const std::string& path, int32_t index, std::string* why);

// "image index N out of range (the file holds M images)" when the
// importer's file has fewer than INDEX images, else empty.
std::string imageIndexProblem(ComponentInstance importer, int32_t index, int32_t* count = nullptr);

// The importer's name as the host registered it.
std::string importerName(ComponentInstance importer);

// The parsed command line of a subcommand: options with values and
// positional arguments.
struct Arguments {
  std::vector<std::string> positional;
  bool help = false;
};

}  // namespace velumar::cli
