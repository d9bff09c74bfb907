// velumar: inspect and convert image files through the Velumar host and its
// plug-ins.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/session.h"
#include "host/app.h"
#include "host/control.h"

namespace {

// Dispatches the command line: main matches the first argument against the help and version
// switches, then against kCommands, and runs the function of the entry that matches. Its exit
// status passes through finishStandardOutput on the way out. usage prints the same table, so a new
// entry appears in dispatch and help together. A missing or unknown command and a refused host
// option all end with status 2.
struct Command {
  std::string_view name;
  std::string_view summary;
  int (*run)(const std::vector<std::string>& args);
};

const Command kCommands[] = {
    {"components", "list the components the host registered", velumar::cli::runComponents},
    {"info", "show which importer takes a file and what it describes", velumar::cli::runInfo},
    {"convert", "convert an image file", velumar::cli::runConvert},
    {"movie", "import text into a movie and export it again", velumar::cli::runMovie},
};

void usage(std::FILE* out) {
  std::fprintf(out, "usage: velumar COMMAND [OPTIONS] [ARGS]\n\ncommands:\n");
  for (const auto& c : kCommands) std::fprintf(out, "  %-12.*s %.*s\n", int(c.name.size()), c.name.data(), int(c.summary.size()), c.summary.data());
  std::fprintf(out, "\n%s\nRun 'velumar COMMAND --help' for a command's options; 'velumar --version' for versions.\n",
               velumar::cli::hostOptionsHelp());
}

// The command's version, the host's (the version it reports to plug-ins)
// and each plug-in's, as `velumar --version` prints them.
int printVersion() {
  std::printf("velumar %s\n", VELUMAR_VERSION);
  const auto& settings = velumar::host::settings();
  if (settings.reportedVersion) {
    const auto v = static_cast<uint32_t>(*settings.reportedVersion);
    // The major number sits in the top byte, followed by one hex digit each for the next two
    // parts: 0x07210000 prints 7.2.1, while 0x07200000 prints 7.2 because a zero third part is
    // left out.
    std::printf("host Velumar.vls %u.%u", (v >> 24) & 0xFF, (v >> 20) & 0xF);
    if ((v >> 16) & 0xF) std::printf(".%u", (v >> 16) & 0xF);
    std::printf("\n");
  }
  velumar::host::settings().printMessages = true;
  // A plug-in that fails to load is reported on stderr but leaves the exit status alone, which
  // depends on stdout only.
  for (const auto& load : velumar::host::startHost()) {
    if (load.loaded)
      std::printf("plug-in %s %s\n", load.path.c_str(), load.version.empty() ? "(no version)" : load.version.c_str());
    else
      std::fprintf(stderr, "velumar: %s: %s\n", load.path.c_str(), load.error.c_str());
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage(stderr);
    return 2;
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    usage(stdout);
    return 0;
  }
  if (name == "--version" || name == "-V") return printVersion();
  for (const auto& c : kCommands) {
    if (c.name != name) continue;
    std::vector<std::string> args(argv + 2, argv + argc);
    std::string error;
    // Must come before run, which receives the same vector.
    if (!velumar::cli::takeHostOptions(args, &error)) {
      std::fprintf(stderr, "velumar %s: %s\n", argv[1], error.c_str());
      return 2;
    }
    return velumar::cli::finishStandardOutput(c.run(args));
  }
  std::fprintf(stderr, "velumar: unknown command '%s'\n", argv[1]);
  usage(stderr);
  return 2;
}
