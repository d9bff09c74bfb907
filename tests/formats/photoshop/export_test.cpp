// Photoshop files written by the exporter from TIFF and JPEG inputs at
// every depth it offers, read back by Pillow, ImageMagick (which does not
// read indexed files) and our own importer; the resolution by exiftool.
#include <gtest/gtest.h>

#include "formats/photoshop/psd_file.h"
#include "peer_support.h"
#include "velumar/bytes.h"

namespace velumar::psdtest {
namespace {

constexpr int kWidth = 45, kHeight = 29;

struct Input {
  const char* name;
  const char* tuple;
  int samples;
  const char* make;  // ImageMagick options from the source PAM to the input file
  const char* file;
  int bestDepth;     // what depth 0 becomes
};

const Input kInputs[] = {
    {"rgb_tiff", "RGB", 3, "-depth 8 -compress none", "in.tif", 24},
    {"rgba_tiff", "RGB_ALPHA", 4, "-depth 8 -compress none", "in.tif", 32},
    {"grey_tiff", "GRAYSCALE", 1, "-depth 8 -compress none", "in.tif", 40},
    {"jpeg", "RGB", 3, "-quality 92", "in.jpg", 24},
};

struct Case {
  Input input;
  int depth;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.input.name << " at depth " << c.depth; }

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const Input& in : kInputs)
    for (int depth : {0, 8, 24, 32, 40}) cases.push_back({in, depth});
  return cases;
}

class PsdExport : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (!havePeers()) GTEST_SKIP() << "ImageMagick or Pillow missing";
  }
};

// Luma as the host's grey drawing gives it is not what this test checks: a
// grey input keeps its levels, so the grey export compares exactly only
// for grey inputs.
TEST_P(PsdExport, ReadBackByThePeersAndOurImporter) {
  const Case& c = GetParam();
  interop::TempDir dir;
  writeSource(dir / "source.pam", kWidth, kHeight, c.input.samples, 255, c.input.tuple, 21);
  const path input = dir / c.input.file, psd = dir / "out.psd";
  const auto made = run(kIM + " " + quote(dir / "source.pam") + " " + c.input.make + " -density 300x150 -units PixelsPerInch " +
                        quote(input));
  ASSERT_EQ(made.status, 0) << made.output;
  const auto exported = run(interop::velumar() + " convert " + quote(input) + " " + quote(psd) + " --depth " + std::to_string(c.depth));
  ASSERT_EQ(exported.status, 0) << exported.output;

  // The file: one composite, 8 bits, run-length packed, no layers.
  const int depth = c.depth ? c.depth : c.input.bestDepth;
  const bool indexed = depth == 8 || depth == 40;
  const auto bytes = interop::readFile(psd);
  photoshop::SpanSource source(bytes);
  photoshop::PsdFile file;
  ASSERT_EQ(photoshop::parsePsdFile(source, file), 0);
  EXPECT_EQ(file.header.colorMode, indexed ? photoshop::kIndexedMode : photoshop::kRGBMode);
  EXPECT_EQ(file.header.channels, indexed ? 1 : depth == 24 ? 3 : 4);
  EXPECT_EQ(file.header.bitsPerChannel, 8);
  EXPECT_EQ(file.header.width, uint32_t(kWidth));
  EXPECT_EQ(file.header.height, uint32_t(kHeight));
  EXPECT_EQ(file.compression, photoshop::kRunLengthData);
  EXPECT_EQ(file.compositePosition, indexed ? 836u : 68u);
  EXPECT_TRUE(file.layers.empty());
  if (depth == 40) {
    EXPECT_EQ(file.palette[0], 255) << "256 greys: entry 0 white";
  }

  // Pillow, our importer and (for RGB) ImageMagick agree.
  ASSERT_TRUE(pillowDecode(psd, dir / "pillow.pam"));
  const auto pillow = readRgba(dir / "pillow.pam");
  ASSERT_EQ(run(interop::velumar() + " convert " + quote(psd) + " " + quote(dir / "ours.pam")).status, 0);
  const auto ours = readRgba(dir / "ours.pam");
  ASSERT_TRUE(pillow && ours);
  EXPECT_TRUE(samePixels(*ours, *pillow));
  if (!indexed) {
    ASSERT_TRUE(magickDecode(psd, dir / "magick.pam", 0, 8));
    const auto magick = readRgba(dir / "magick.pam");
    ASSERT_TRUE(magick);
    EXPECT_TRUE(samePixels(*ours, *magick));
  }

  // Millions of colours keep the input's pixels exactly, and its alpha at
  // depth 32; 256 greys keep a grey input's levels.
  ASSERT_EQ(run(interop::velumar() + " convert " + quote(input) + " " + quote(dir / "input.pam")).status, 0);
  auto original = readRgba(dir / "input.pam");
  ASSERT_TRUE(original);
  if (depth == 24 || depth == 32 || (depth == 40 && c.input.samples == 1)) {
    if (depth != 32 || c.input.samples != 4) original->alpha = false;
    EXPECT_TRUE(samePixels(*pillow, *original));
  }

  if (!interop::haveTool("exiftool")) GTEST_SKIP() << "exiftool missing";
  const auto resolution = run("exiftool -s3 -Photoshop:XResolution -Photoshop:YResolution " + quote(psd));
  EXPECT_EQ(resolution.output, "300\n150\n");
}

INSTANTIATE_TEST_SUITE_P(Depths, PsdExport, ::testing::ValuesIn(allCases()), [](const auto& p) {
  return std::string(p.param.input.name) + "_" + std::to_string(p.param.depth);
});

}  // namespace
}  // namespace velumar::psdtest
