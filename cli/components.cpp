// velumar components: every registration the host holds.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/session.h"
#include "host/app.h"
#include "host/components/registry.h"

namespace velumar::cli {
namespace {

// Four zero bytes spell no text, so the code 0 prints as a bare digit. Other codes keep their
// trailing spaces, which the quotes make visible.
std::string quoted(OSType code) {
  if (code == 0) return "0";
  return "'" + fourccText(code) + "'";
}

// Two spaces go ahead of the status only when there is one, so an empty status adds no trailing
// blanks to the row.
void printRow(const host::ComponentInfo& c, const char* status) {
  std::printf("%-6s %-6s %-6s 0x%08X  %-38s %-16s %s%s%s\n", quoted(c.description.type).c_str(),
              quoted(c.description.subtype).c_str(), quoted(c.description.manufacturer).c_str(),
              static_cast<unsigned>(c.version), c.entry.c_str(), c.name.c_str(), c.information.c_str(),
              *status ? "  " : "", status);
}

}  // namespace

int runComponents(const std::vector<std::string>& args) {
  bool all = false;
  for (const auto& a : args) {
    if (a == "--all") {
      all = true;
    } else if (a == "--help" || a == "-h") {
      std::printf(
          "usage: velumar components [--all]\n\n"
          "Lists every component the host registered: type, subtype, manufacturer,\n"
          "version, dispatch entry, name and information.\n\n"
          "  --all   also list the plug-ins' registrations whose dispatch function\n"
          "          is not in this build, marked \"(not available)\"\n");
      return 0;
    } else {
      std::fprintf(stderr, "velumar components: unknown option '%s'\n", a.c_str());
      return 2;
    }
  }
  // Reached only with accepted arguments: --help and an unknown option return before the host is
  // started.
  startHost();

  // The column widths must match those in printRow, where the version's 0x and eight digits fill
  // the 10 characters kept here for VERSION.
  std::printf("%-6s %-6s %-6s %-10s  %-38s %-16s %s\n", "TYPE", "SUB", "MAKER", "VERSION", "ENTRY", "NAME", "INFORMATION");
  for (const auto& c : host::registeredComponents()) printRow(c, "");
  if (all)
    for (const auto& c : host::unavailableComponents()) printRow(c, "(not available)");
  return 0;
}

}  // namespace velumar::cli
