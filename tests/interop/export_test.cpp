// velumar convert through a graphics exporter, end to end: the exporter
// chosen by the output's extension or --to, the generic exporter options,
// and every way a conversion can fail leaving no partial file and an
// existing output untouched. The export fixture plug-in (tests/export)
// supplies an exporter whose behaviour its settings choose, and a rows
// image format.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "tests/export/fixtures/formats.h"
#include "tests/interop/support.h"
#include "velumar/bytes.h"

namespace velumar::interop {
namespace {

using namespace export_fixtures;
using Bytes = std::vector<uint8_t>;

fs::path fixturePlugin() { return fs::path(VELUMAR_BINARY_DIR).parent_path() / "tests" / "plugins" / "ExportFixtures.vlx"; }

// velumar with the library and the export fixtures.
std::string withFixtures() {
  const std::string components = (fs::path(VELUMAR_BINARY_DIR) / "VelumarImage.vlx").string() + ":" + fixturePlugin().string();
  return "VELUMAR_COMPONENTS=" + quote(components) + " " + velumar();
}

uint8_t sample(int x, int y, int c) { return static_cast<uint8_t>((x * 5 + y * 11 + c * 77) & 0xFF); }

Bytes rgbRows(int width, int height) {
  Bytes rows;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rows.push_back(sample(x, y, c));
  return rows;
}

Bytes rowsFile(int width, int height) {
  Bytes bytes = {'F', 'X', 'S', 'T', 0, 0, 0, 0, 0, 0, 0, 0};
  storeU32be(&bytes[4], static_cast<uint32_t>(width));
  storeU32be(&bytes[8], static_cast<uint32_t>(height));
  const Bytes rows = rgbRows(width, height);
  bytes.insert(bytes.end(), rows.begin(), rows.end());
  return bytes;
}

Bytes standaloneFile(int width, int height, uint32_t depth, const Bytes& rows) {
  Bytes bytes(kStandaloneHeaderSize + rows.size());
  std::memcpy(bytes.data(), "FXEX", 4);
  storeU32be(&bytes[4], static_cast<uint32_t>(width));
  storeU32be(&bytes[8], static_cast<uint32_t>(height));
  storeU32be(&bytes[12], depth);
  std::copy(rows.begin(), rows.end(), bytes.begin() + kStandaloneHeaderSize);
  return bytes;
}

// A settings container of 32-bit atoms under the root, in the host's byte
// format.
Bytes settingsFile(const std::vector<std::pair<OSType, uint32_t>>& atoms) {
  Bytes bytes(32, 0);
  storeU32be(&bytes[12], static_cast<uint32_t>(20 + atoms.size() * 24));
  storeU32be(&bytes[16], fourcc("sean"));
  storeU32be(&bytes[20], 1);
  storeU16be(&bytes[26], static_cast<uint16_t>(atoms.size()));
  for (const auto& [type, value] : atoms) {
    uint8_t atom[24] = {};
    storeU32be(atom, 24);
    storeU32be(atom + 4, type);
    storeU32be(atom + 8, 1);
    storeU32be(atom + 20, value);
    bytes.insert(bytes.end(), atom, atom + 24);
  }
  return bytes;
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class ExportCommand : public ::testing::Test {
 protected:
  // The fixture plug-in is built with tests/export; a build without that
  // folder has nothing to run these with.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fixturePlugin())) << fixturePlugin() << " not built (tests/export is not in this build)";
  }
  TempDir dir;
};

TEST_F(ExportCommand, ExporterChosenByExtensionOrType) {
  const fs::path in = dir / "picture.fxst";
  writeFile(in, rowsFile(23, 9));
  const Bytes expected = standaloneFile(23, 9, 0, rgbRows(23, 9));
  struct Case {
    std::string options, out;
  };
  for (const Case& c : {Case{"", "out.fxex"}, Case{"", "OUT.FXEX"}, Case{"--to FXEX", "out.bin"}, Case{"--to=fxex", "out"}}) {
    const auto result = run(withFixtures() + " convert " + c.options + " " + quote(in) + " " + quote(dir / c.out));
    ASSERT_EQ(result.status, 0) << c.options << " " << c.out << ": " << result.output;
    EXPECT_TRUE(readFile(dir / c.out) == expected) << c.options << " " << c.out;
  }
  // To standard output.
  const auto piped = run(withFixtures() + " convert --to FXEX " + quote(in) + " - > " + quote(dir / "piped"));
  ASSERT_EQ(piped.status, 0) << piped.output;
  EXPECT_TRUE(readFile(dir / "piped") == expected);
}

// A file from a peer encoder goes through the host's JPEG importer; the
// exporter receives exactly the pixels velumar draws from it.
TEST_F(ExportCommand, PeerFileThroughItsImporter) {
  if (!haveTool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  const fs::path ppm = dir / "source.ppm";
  std::string header = "P6\n31 17\n255\n";
  Bytes source(header.begin(), header.end());
  const Bytes rows = rgbRows(31, 17);
  source.insert(source.end(), rows.begin(), rows.end());
  writeFile(ppm, source);
  const fs::path jpeg = dir / "photo.jpg";
  ASSERT_EQ(run("cjpeg -quality 85 -outfile " + quote(jpeg) + " " + quote(ppm)).status, 0);
  ASSERT_EQ(run(velumar() + " convert " + quote(jpeg) + " " + quote(dir / "drawn.ppm")).status, 0);
  const auto drawn = readNetpbm(dir / "drawn.ppm");
  ASSERT_TRUE(drawn);
  const auto result = run(withFixtures() + " convert " + quote(jpeg) + " " + quote(dir / "out.fxex"));
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(readFile(dir / "out.fxex") == standaloneFile(31, 17, 0, drawn->samples));
}

TEST_F(ExportCommand, SettingsOptions) {
  const fs::path in = dir / "picture.fxst";
  writeFile(in, rowsFile(6, 4));
  const fs::path settings = dir / "compressor.settings";
  writeFile(settings, settingsFile({{kModeAtom, modes::kCompressor}, {kQualityAtom, 0x200}}));

  // The file's settings first, then the options over them.
  const fs::path saved = dir / "saved.settings";
  auto result = run(withFixtures() + " convert --settings " + quote(settings) + " --depth 40 --save-settings " + quote(saved) +
                    " --print-settings " + quote(in) + " " + quote(dir / "grey.fxex"));
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "Mode: comp\nDepth: 40\nQuality: 512\nTarget size: none\n");
  const Bytes grey = readFile(dir / "grey.fxex");
  ASSERT_GE(grey.size(), size_t{kQualityHeaderSize});
  EXPECT_EQ(std::string(grey.begin(), grey.begin() + 4), "FXCQ");
  EXPECT_EQ(loadU16be(&grey[14]), 40) << "the depth option reached the compressor";
  EXPECT_EQ(loadU32be(&grey[8]), 0x200u);

  // Saved settings come back as they were, without converting anything.
  result = run(withFixtures() + " convert --to FXEX --settings " + quote(saved) + " --print-settings");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "Mode: comp\nDepth: 40\nQuality: 512\nTarget size: none\n");

  // The exporter has no options dialog: said so, nothing written.
  result = run(withFixtures() + " convert --dialog " + quote(in) + " " + quote(dir / "dialog.fxex") + " < /dev/null");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("has no options dialog"), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(dir / "dialog.fxex"));
}

// The options dialog answered on the terminal: a real exporter's dialog,
// driven by what arrives on standard input.
TEST_F(ExportCommand, DialogOnTheTerminal) {
  ASSERT_NE(run(velumar() + " components").output.find("'grex' 'PNGf'"), std::string::npos) << "no PNG exporter";
  if (!haveTool("pngcheck")) GTEST_SKIP() << "pngcheck missing";
  const fs::path in = dir / "picture.fxst";
  writeFile(in, rowsFile(12, 8));
  auto result = run("printf 'click 4\\nok\\n' | " + withFixtures() + " convert --dialog " + quote(in) + " " + quote(dir / "out.png"));
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("Interlaced"), std::string::npos) << "the dialog was shown: " << result.output;
  const auto check = run("pngcheck " + quote(dir / "out.png"));
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_NE(check.output.find("interlaced"), std::string::npos) << check.output;

  result = run("printf 'cancel\\n' | " + withFixtures() + " convert --dialog " + quote(in) + " " + quote(dir / "cancelled.png"));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("cancelled.png: options dialog cancelled"), std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(dir / "cancelled.png"));
}

// An exporter declared on the format exporter base shows in the help with
// the options it publishes, without the command knowing it; an output takes
// it by its default extension or by one its file type's importer lists.
TEST_F(ExportCommand, PublishedExporterOptions) {
  const auto help = run(withFixtures() + " convert --help");
  ASSERT_EQ(help.status, 0) << help.output;
  for (const char* line : {"  .fxfm  Fixture format (FXFM)\n", "Fixture format options:\n",
                           "  --shade S     the fixture's shade: light or dark\n", "  --mark        mark the fixture's file\n",
                           "  --level L     the fixture's level:\n                a number\n", "  --filter F    PNG row filter"})
    EXPECT_NE(help.output.find(line), std::string::npos) << line << help.output;

  const fs::path in = dir / "picture.fxst";
  writeFile(in, rowsFile(5, 3));
  struct Case {
    std::string options, out;
    int status;
    std::string output;  // all of it, or what the one failure line holds
  };
  const Case cases[] = {
      {"--print-settings", "plain.fxfm", 0, "Depth: Best Depth\nShade: light\nLevel: 0\n"},
      {"--shade dark --mark --level=7 --depth 40 --print-settings", "set.FXFM", 0,
       "Depth: 256 Grays\nShade: dark\nMark\nLevel: 7\n"},
      {"--shade=light --print-settings", "by-importer.ROWS", 0, "Depth: Best Depth\nShade: light\nLevel: 0\n"},
      {"--shade dark", "other.fxex", 1, "--shade applies to Fixture format outputs only"},
      {"--shade dusk", "bad.fxfm", 2, "unknown shade 'dusk' (use light, dark)"},
      {"--level x", "bad.fxfm", 2, "unknown level 'x' (use a number)"},
      {"--mark=1", "bad.fxfm", 2, "--mark takes no value"},
  };
  for (const Case& c : cases) {
    const auto result = run(withFixtures() + " convert " + c.options + " " + quote(in) + " " + quote(dir / c.out));
    EXPECT_EQ(result.status, c.status) << c.options << ": " << result.output;
    if (c.status == 0) {
      EXPECT_EQ(result.output, c.output) << c.options;
      const Bytes written = readFile(dir / c.out);
      ASSERT_GE(written.size(), size_t{kQualityHeaderSize}) << c.out;
      EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "FXCQ") << c.out << ": the fixture's codec wrote it";
    } else {
      EXPECT_NE(result.output.find(c.output), std::string::npos) << c.options << ": " << result.output;
      EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
      EXPECT_FALSE(fs::exists(dir / c.out)) << c.options;
    }
  }
  const auto last = run(withFixtures() + " convert " + quote(in) + " " + quote(dir / "last.fxfm") + " --shade");
  EXPECT_EQ(last.status, 2);
  EXPECT_NE(last.output.find("--shade needs a value (light, dark)"), std::string::npos) << last.output;
}

// Every failure is one line naming the file, exit status 1 (2 for a command
// line that does not parse), and the folder as it was: no partial file, an
// existing output untouched.
TEST_F(ExportCommand, FailuresLeaveNothingBehind) {
  const fs::path in = dir / "picture.fxst";
  writeFile(in, rowsFile(10, 10));
  const fs::path truncated = dir / "truncated.fxst";
  const Bytes whole = rowsFile(10, 10);
  writeFile(truncated, Bytes(whole.begin(), whole.end() - 40));
  const fs::path existing = dir / "existing.fxex";
  writeFile(existing, {'k', 'e', 'e', 'p'});
  const fs::path failing = dir / "failing.settings";
  writeFile(failing, settingsFile({{kModeAtom, modes::kFailing}}));
  const fs::path notSettings = dir / "junk.settings";
  writeFile(notSettings, {'j', 'u', 'n', 'k'});
  const fs::path regular = dir / "regular.txt";
  writeFile(regular, {'x'});

  struct Case {
    std::string arguments;
    int status;
    std::string named;    // the file the message names
    std::string because;  // and what it says of it
  };
  const std::string inArg = quote(in);
  const Case cases[] = {
      {inArg + " " + quote(dir / "missing" / "out.fxex"), 1, (dir / "missing" / "out.fxex").string(), "No such file or directory"},
      {inArg + " " + quote(regular / "out.fxex"), 1, (regular / "out.fxex").string(), "Not a directory"},
      {"--max-size 50 " + inArg + " " + quote(existing), 1, existing.string(), "maximum size of 50 bytes"},
      {"--settings " + quote(failing) + " " + inArg + " " + quote(existing), 1, existing.string(), "stopped"},
      {quote(truncated) + " " + quote(existing), 1, truncated.string(), "unexpected end of data"},
      {quote(dir / "absent.fxst") + " " + quote(existing), 1, (dir / "absent.fxst").string(), "file not found"},
      {inArg + " " + quote(dir / "out.xyz"), 1, (dir / "out.xyz").string(), "no exporter for '.xyz'"},
      {"--filter sub " + inArg + " " + quote(existing), 1, existing.string(), "applies to PNG outputs only"},
      {"--settings " + quote(notSettings) + " " + inArg + " " + quote(existing), 1, notSettings.string(), "not a settings container"},
      {"--depth 40 " + inArg + " " + quote(dir / "out.pam"), 1, (dir / "out.pam").string(), "do not apply to .pam outputs"},
      {"--to FXEX " + inArg + " " + quote(dir.path()), 1, dir.path().string(), "is a folder"},
      {"--depth 3 " + inArg + " " + quote(existing), 2, "", "unknown depth '3'"},
      {"--max-size 0 " + inArg + " " + quote(existing), 2, "", "--max-size needs a byte count"},
      {"--bogus " + inArg + " " + quote(existing), 2, "", "unknown option '--bogus'"},
  };
  const std::set<std::string> before = namesIn(dir.path());
  for (const Case& c : cases) {
    const auto result = run(withFixtures() + " convert " + c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments << ": " << result.output;
    EXPECT_NE(result.output.find(c.because), std::string::npos) << c.arguments << ": " << result.output;
    if (!c.named.empty()) {
      EXPECT_TRUE(result.output.starts_with("velumar: " + c.named + ": ")) << result.output;
    }
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    EXPECT_EQ(namesIn(dir.path()), before) << c.arguments;
    EXPECT_EQ(readFile(existing), (Bytes{'k', 'e', 'e', 'p'})) << c.arguments;
  }

  // A folder that does not take new files. Root writes into read-only
  // folders, so only another user sees this refusal.
  if (::geteuid() != 0) {
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    const auto result = run(withFixtures() + " convert " + inArg + " " + quote(locked / "out.fxex"));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("Permission denied"), std::string::npos) << result.output;
    EXPECT_TRUE(fs::is_empty(locked));
    ::chmod(locked.c_str(), 0755);
  }

  // A successful conversion replaces the existing file.
  const auto result = run(withFixtures() + " convert " + inArg + " " + quote(existing));
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(readFile(existing) == standaloneFile(10, 10, 0, rgbRows(10, 10)));
  EXPECT_EQ(namesIn(dir.path()), before);
}

}  // namespace
}  // namespace velumar::interop
