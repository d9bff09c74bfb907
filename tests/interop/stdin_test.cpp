// "-" as the input reads standard input, for convert and info alike, and
// leaves no temporary copy behind.
#include "tests/interop/support.h"

namespace velumar::interop {
namespace {

// The same TIFF is converted by path and through standard input, and the two outputs must agree
// byte for byte.
TEST(StandardInput, ConvertAndInfoReadIt) {
  if (!haveTool("convert-im6.q16")) GTEST_SKIP() << "convert-im6.q16 missing";
  TempDir dir;
  const fs::path tif = dir / "in.tif", temporary = dir / "tmp";
  fs::create_directories(temporary);
  ASSERT_EQ(run("convert-im6.q16 -size 11x7 -depth 16 gradient:red-blue " + quote(tif)).status, 0);
  // The prefix sets TMPDIR for the one command it precedes. Temporary copies then go to a folder
  // that starts out empty, where a leftover can be seen.
  const std::string env = "TMPDIR=" + quote(temporary) + " ";
  for (const char* output : {"out.png", "out.pam"}) {
    const fs::path direct = dir / (std::string("direct-") + output), piped = dir / output;
    ASSERT_EQ(run(velumar() + " convert " + quote(tif) + " " + quote(direct)).status, 0);
    const auto result = run(env + velumar() + " convert - " + quote(piped) + " < " + quote(tif));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(readFile(piped), readFile(direct)) << output;
  }
  const auto info = run(env + velumar() + " info - < " + quote(tif));
  EXPECT_EQ(info.status, 0) << info.output;
  // The report is headed by the input's name, which for standard input is the dash itself.
  EXPECT_EQ(info.output.rfind("-:\n", 0), 0u) << info.output;
  EXPECT_NE(info.output.find("width:              11"), std::string::npos) << info.output;
  // /dev/null gives an empty input, so the failing path is run as well before the folder is
  // checked.
  const auto bad = run(env + velumar() + " convert - " + quote(dir / "bad.png") + " < /dev/null");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.output.rfind("velumar: standard input: ", 0), 0u) << bad.output;
  // Checked last, so that it covers both conversions, info and the failed run.
  EXPECT_TRUE(fs::is_empty(temporary));
}

}  // namespace
}  // namespace velumar::interop
