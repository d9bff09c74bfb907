// Images of 16 bits per sample keep them through the PNG exporter:
// ImageMagick reads the PNG back sample-identical to the TIFF.
#include "tests/interop/support.h"

namespace velumar::interop {
namespace {

TEST(DeepColour, SixteenBitTiffsGiveSixteenBitPngs) {
  if (!haveTool("convert-im6.q16")) GTEST_SKIP() << "convert-im6.q16 missing";
  TempDir dir;
  struct Case {
    const char* name;
    std::string make;
    uint8_t colourType;  // in the PNG header
  };
  const Case cases[] = {
      {"rgb", "gradient:red-blue", 2},
      {"grey", "-colorspace gray gradient:", 0},
      {"rgba", "gradient:red-blue -alpha set -channel A -evaluate set 50% +channel", 6},
  };
  for (const auto& c : cases) {
    const fs::path tif = dir / (std::string(c.name) + ".tif"), png = dir / (std::string(c.name) + ".png");
    ASSERT_EQ(run("convert-im6.q16 -size 9x5 -depth 16 " + c.make + " -define tiff:alpha=unassociated " + quote(tif)).status, 0);
    const auto converted = run(velumar() + " convert " + quote(tif) + " " + quote(png));
    ASSERT_EQ(converted.status, 0) << converted.output;
    const auto bytes = readFile(png);
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(bytes[24], 16) << c.name;  // IHDR bit depth
    EXPECT_EQ(bytes[25], c.colourType) << c.name;
    const fs::path want = dir / "want.raw", got = dir / "got.raw";
    ASSERT_EQ(run("convert-im6.q16 " + quote(tif) + " -depth 16 rgba:" + quote(want)).status, 0);
    ASSERT_EQ(run("convert-im6.q16 " + quote(png) + " -depth 16 rgba:" + quote(got)).status, 0);
    EXPECT_EQ(readFile(want), readFile(got)) << c.name;
  }
}

}  // namespace
}  // namespace velumar::interop
