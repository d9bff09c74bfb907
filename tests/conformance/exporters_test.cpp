// One harness for every exporter, over the rows of exporterRows(), through
// the velumar command: each depth it offers writes a file that a peer reads
// and that comes back the same when written again from what the peer read
// (and, where the library has an importer for the format, that it reads
// alike); a write past the maximum size is refused and leaves nothing; the
// settings survive text, files and containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/conformance/conformance.h"

namespace velumar::conformance {
namespace {

// Gives each test a temporary directory of its own, holding source.ppm and the TIFF made from it.
// A skip or a failed assertion in SetUp keeps the test body from running, so the tests can rely on
// both files.
class Exporter : public ::testing::TestWithParam<ExporterRow> {
 protected:
  void SetUp() override {
    if (!havePillow()) GTEST_SKIP() << "Pillow is not installed";
    for (const std::string& tool : GetParam().tools)
      if (!interop::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(pillowToTiff(writeSource(dir_.path()), source_));
  }
  interop::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  const fs::path source_ = dir_ / "source.tif";
};

std::string velumar() { return interop::velumar(); }

// The peer's reading of `file`.
std::optional<Rgb> peerRead(const ExporterRow& row, const fs::path& file, const fs::path& out) {
  // Works on a copy, since the row's template is filled in again for each file read.
  std::string c = row.peerDecode;
  for (auto [key, value] : {std::pair{std::string("{in}"), quote(file)}, std::pair{std::string("{out}"), quote(out)}}) {
    for (std::size_t at; (at = c.find(key)) != std::string::npos;) c.replace(at, key.size(), value);
  }
  if (run(c).status != 0) return std::nullopt;
  return readRgb(out);
}

TEST_P(Exporter, EveryDepthRoundTrips) {
  const ExporterRow& row = GetParam();
  const interop::TempDir& dir = dir_;
  const fs::path& source = source_;
  // The PPM that writeSource left in the directory during SetUp, before any conversion, is the
  // yardstick for the lossless depths.
  const auto original = readRgb(dir / "source.ppm");
  ASSERT_TRUE(original);
  for (const int depth : row.depths) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    // Depth 0 stands for an exporter without a depth setting, so the option is left out
    // altogether.
    const std::string depthOption = depth ? " --depth " + std::to_string(depth) : "";
    const std::string stem = "depth" + std::to_string(depth);
    const fs::path written = dir / (stem + row.extension);
    const auto convert = run(velumar() + " convert" + depthOption + " " + quote(source) + " " + quote(written));
    ASSERT_EQ(convert.status, 0) << convert.output;
    const auto first = peerRead(row, written, dir / (stem + "-peer.pnm"));
    ASSERT_TRUE(first) << "the peer does not read the file";
    EXPECT_EQ(first->width, row.width ? row.width : kSourceWidth);
    EXPECT_EQ(first->height, row.height ? row.height : kSourceHeight);
    // Depths up to 8 bits hold at most 2^bits colours; 33 to 40 are grey.
    const int bits = depth > 32 ? depth - 32 : depth;
    // Depth 36, for example, gives bits = 4: at most 16 colours, all of them grey. Depth 0
    // promises no limit, and 24 or 32 bits are past the point where counting helps.
    if (depth && bits <= 8) {
      std::set<uint32_t> colours;
      bool grey = true;
      for (std::size_t i = 0; i + 2 < first->samples.size(); i += 3) {
        const uint8_t* p = &first->samples[i];
        // Packs the three samples into one integer, so that the set counts distinct colours and
        // not distinct samples.
        colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
        grey = grey && p[0] == p[1] && p[1] == p[2];
      }
      EXPECT_LE(colours.size(), std::size_t{1} << bits) << "more colours than the depth holds";
      if (depth > 32) {
        EXPECT_TRUE(grey) << "a grey depth wrote colours";
      }
    }
    if (std::find(row.exactDepths.begin(), row.exactDepths.end(), depth) != row.exactDepths.end()) {
      EXPECT_EQ(first->samples, original->samples) << "a lossless depth lost pixels";
    }
    // What the peer read, written again at the same depth, is read the same.
    const fs::path again = dir / (stem + "-again" + row.extension), peerTiff = dir / (stem + "-peer.tif");
    // Starts from the PNM that the first peerRead left behind, so the second round sees exactly
    // the pixels the peer saw.
    ASSERT_TRUE(pillowToTiff(dir / (stem + "-peer.pnm"), peerTiff));
    ASSERT_EQ(run(velumar() + " convert" + depthOption + " " + quote(peerTiff) + " " + quote(again)).status, 0);
    const auto second = peerRead(row, again, dir / (stem + "-again-peer.pnm"));
    ASSERT_TRUE(second);
    // Compared with the first reading and not with the original: a shallow depth may lose colours
    // once, but writing its own result again must change nothing more.
    EXPECT_EQ(second->samples, first->samples) << "the depth does not survive a second round";
    if (row.ownImporter) {
      const fs::path drawn = dir / (stem + "-own.ppm");
      // Draws the file from the first round through the library's importer, with no depth option,
      // so the result can be held against the peer's reading of the same file.
      ASSERT_EQ(run(velumar() + " convert " + quote(written) + " " + quote(drawn)).status, 0);
      const auto own = readRgb(drawn);
      ASSERT_TRUE(own);
      EXPECT_EQ(own->samples, first->samples) << "our importer reads the file otherwise than the peer";
    }
  }
}

TEST_P(Exporter, WritesPastTheMaximumSizeAreRefused) {
  const ExporterRow& row = GetParam();
  const interop::TempDir& dir = dir_;
  const fs::path& source = source_;
  const fs::path fresh = dir / ("fresh" + row.extension);
  // The limit of 64 has to stop the write, which must show both in the exit status and in the
  // absence of the target.
  const auto refused = run(velumar() + " convert --max-size 64 " + quote(source) + " " + quote(fresh));
  EXPECT_NE(refused.status, 0);
  EXPECT_FALSE(fs::exists(fresh)) << "a refused write left a file";
  const fs::path existing = dir / ("existing" + row.extension);
  // Known contents make it visible if a refused write truncates or replaces a file that was
  // already there; checking only that it exists would miss that.
  interop::writeFile(existing, {'k', 'e', 'e', 'p'});
  EXPECT_NE(run(velumar() + " convert --max-size 64 " + quote(source) + " " + quote(existing)).status, 0);
  EXPECT_EQ(interop::readFile(existing), (std::vector<uint8_t>{'k', 'e', 'e', 'p'})) << "a refused write changed the file";
  // The same write with room succeeds.
  EXPECT_EQ(run(velumar() + " convert --max-size 1M " + quote(source) + " " + quote(fresh)).status, 0);
  // The name is the one the refused write had to leave absent, so finding the file now shows that
  // this write made it.
  EXPECT_TRUE(fs::exists(fresh));
}

TEST_P(Exporter, SettingsRoundTrip) {
  const ExporterRow& row = GetParam();
  const interop::TempDir& dir = dir_;
  // The format name is the extension without its dot: ".bmp" becomes "--to bmp". The commands
  // built from this name no input or output picture.
  const std::string to = velumar() + " convert --to " + row.extension.substr(1) + " ";
  const auto defaults = run(to + "--print-settings");
  // Without settings the command must still succeed but print nothing, and there is nothing to
  // save, so the test ends here.
  if (row.settingsOptions.empty()) {
    EXPECT_EQ(defaults.status, 0) << defaults.output;
    EXPECT_EQ(defaults.output, "") << "an exporter without settings prints some";
    return;
  }
  const auto chosen = run(to + row.settingsOptions + " --print-settings");
  ASSERT_EQ(defaults.status, 0) << defaults.output;
  ASSERT_EQ(chosen.status, 0) << chosen.output;
  // If the options left the defaults in place, the reload check below would pass even when the
  // saved file was ignored.
  EXPECT_NE(chosen.output, defaults.output) << "the options change no setting";

  const fs::path saved = dir / "settings", resaved = dir / "settings-again";
  ASSERT_EQ(run(to + row.settingsOptions + " --save-settings " + quote(saved)).status, 0);
  // The options are not repeated here, so the chosen values can come only from the saved file.
  const auto reloaded = run(to + "--settings " + quote(saved) + " --print-settings");
  EXPECT_EQ(reloaded.output, chosen.output) << "saved settings read back otherwise";
  ASSERT_EQ(run(to + "--settings " + quote(saved) + " --save-settings " + quote(resaved)).status, 0);
  // Compares bytes, not printed text, so a container that loads alike but is written differently
  // also fails.
  EXPECT_EQ(interop::readFile(resaved), interop::readFile(saved)) << "the settings container changes on a round trip";
}

// GoogleTest evaluates the generator when it is initialised in main, after the static
// registrations have filled the table. Row names become part of the test names, so they must be
// unique.
INSTANTIATE_TEST_SUITE_P(Rows, Exporter, ::testing::ValuesIn(exporterRows()),
                         [](const ::testing::TestParamInfo<ExporterRow>& row) { return row.param.name; });

}  // namespace
}  // namespace velumar::conformance
