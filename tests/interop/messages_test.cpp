// The command's failures name the file at fault: a refused input, an image
// index it does not hold or a directory given as input are the input's,
// whatever the output's kind.
#include "tests/interop/support.h"

namespace velumar::interop {
namespace {

TEST(Messages, InputFaultsNameTheInput) {
  if (!haveTool("convert-im6.q16")) GTEST_SKIP() << "convert-im6.q16 missing";
  TempDir dir;
  const fs::path tif = dir / "in.tif", predicted = dir / "predicted.tif";
  ASSERT_EQ(run("convert-im6.q16 -size 6x4 xc:red " + quote(tif)).status, 0);
  ASSERT_EQ(run("convert-im6.q16 -size 6x4 gradient: -compress zip -define tiff:predictor=2 " + quote(predicted)).status, 0);
  struct Case {
    std::string input, options, message;
  };
  const Case cases[] = {
      {tif.string(), "--image 9", "image index 9 out of range (the file holds 1 image)"},
      {dir.path().string(), "", "is a directory"},
      {(dir / "missing.tif").string(), "", "file not found"},
  };
  for (const auto& c : cases)
    for (const char* output : {"out.png", "out.pam", "out.bmp"}) {
      const auto result = run(velumar() + " convert " + c.options + " " + quote(c.input) + " " + quote(dir / output));
      EXPECT_EQ(result.status, 1) << result.output;
      EXPECT_EQ(result.output.rfind("velumar: " + c.input + ": " + c.message, 0), 0u) << output << ": " << result.output;
      EXPECT_FALSE(fs::exists(dir / output));
    }
  // A depth the exporter does not offer is the output's, with those it does.
  const auto depth = run(velumar() + " convert --depth 16 " + quote(tif) + " " + quote(dir / "out.png"));
  EXPECT_EQ(depth.status, 1);
  EXPECT_NE(depth.output.find("out.png: the PNG exporter offers no depth 16 (it offers 0, 1, 2, 4, 8, 24, 32"), std::string::npos)
      << depth.output;
  const auto info = run(velumar() + " info " + quote(dir.path()));
  EXPECT_NE(info.output.find(dir.path().string() + ": is a directory"), std::string::npos) << info.output;
  // A variant the importer refuses is the input's fault too (when it is refused).
  for (const char* output : {"out.png", "out.pam"}) {
    const auto result = run(velumar() + " convert " + quote(predicted) + " " + quote(dir / output));
    if (result.status != 0) {
      EXPECT_EQ(result.output.rfind("velumar: " + predicted.string() + ": ", 0), 0u) << result.output;
    }
  }
}

}  // namespace
}  // namespace velumar::interop
