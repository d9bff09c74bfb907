// The velumar command and the plug-in as shipped: what it registers, what
// it exports.
#include <regex>
#include <set>
#include <sstream>

#include "tests/interop/support.h"

namespace velumar::interop {
namespace {

// Runs the built velumar command, and nm over the plug-in, and treats what they print as data.
// Both listing tests split the output with lines() and pick the symbol name out of each row, so
// they depend on the column layout the two tools use. The last test looks at exit statuses alone.
const fs::path kPlugin = fs::path(VELUMAR_BINARY_DIR) / "VelumarImage.vlx";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(Cli, ComponentsAllListsTheWholeCatalogue) {
  const auto result = run(velumar() + " components --all");
  ASSERT_EQ(result.status, 0) << result.output;
  // Rows that come from the plug-in's catalogue, available or not.
  struct Row {
    const char* entry;
    const char* name;
    const char* version;
  };
  const Row spotChecks[] = {
      {"ImportTIFFComponentDispatch", "TIFF", "0x00030015"},
      {"ExportBaseComponentDispatch", "Base", "0x0001000B"},
      {"PhotoCD_CDComponentDispatch", "Tessaly Photo CD", "0x00020018"},
      {"FPX_GraphicsImportComponentDispatch", "FlashPix Image", "0x0003000A"},
      {"SpitBMPComponentDispatch", "BMP", "0x00030016"},
      {"CMYK_CDComponentDispatch", "Tessaly CMYK", "0x0003000D"},
  };
  int catalogueRows = 0;
  std::set<std::string> entries;
  for (const auto& line : lines(result.output)) {
    std::smatch m;
    // Whitespace is required on both sides, so the name must be a column of its own and not end
    // the line. One match is taken per line, which makes the count one of rows.
    if (std::regex_search(line, m, std::regex(R"(\s(\w+ComponentDispatch)\s)"))) {
      ++catalogueRows;
      entries.insert(m[1]);
    }
  }
  // 36 registrations; the Photoshop, TGA and TIFF codecs serve decompressor
  // and compressor from one dispatch function each.
  EXPECT_EQ(catalogueRows, 36) << result.output;
  // Three functions appear on two rows each and the set keeps them once, so 36 - 3 = 33.
  EXPECT_EQ(entries.size(), 33u);
  for (const auto& row : spotChecks) {
    bool found = false;
    for (const auto& line : lines(result.output))
      if (line.find(row.entry) != std::string::npos && line.find(row.version) != std::string::npos &&
          line.find(row.name) != std::string::npos)
        found = true;
    EXPECT_TRUE(found) << row.entry;
  }
}

TEST(Cli, PluginExportsOnlyItsEntries) {
  if (!haveTool("nm")) GTEST_SKIP() << "nm missing";
  const auto result = run("nm -D --defined-only " + quote(kPlugin));
  ASSERT_EQ(result.status, 0) << result.output;
  int exported = 0;
  for (const auto& line : lines(result.output)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // Lines without all three fields are passed over and not counted.
    if (!(fields >> address >> kind >> name)) continue;
    ++exported;
    EXPECT_TRUE(name == "NINI_Proc" || std::regex_match(name, std::regex(R"(\w+ComponentDispatch)"))) << name;
  }
  // An empty listing would pass the loop unchecked, so at least one symbol must be seen.
  EXPECT_GE(exported, 1);
}

TEST(Cli, UnknownCommandsAndOptionsAreRefused) {
  // A refused command line exits with 2, while asking for help succeeds.
  EXPECT_EQ(run(velumar() + " frobnicate").status, 2);
  EXPECT_EQ(run(velumar() + " components --bogus").status, 2);
  EXPECT_EQ(run(velumar() + " --help").status, 0);
  for (const char* command : {"components", "info", "convert"}) EXPECT_EQ(run(velumar() + " " + command + " --help").status, 0) << command;
}

}  // namespace
}  // namespace velumar::interop
