// `convert --to KIND IN... -o DIR`: each input converted into DIR under its
// own name; one that fails is reported and the others still written.
#include "tests/interop/support.h"

namespace velumar::interop {
namespace {

// A broken file sits between two good ones, so the second good output shows that the run goes on
// after a failure. The folder results are compared byte for byte with single-file conversions.
TEST(SeveralInputs, EachIsWrittenIntoTheFolder) {
  if (!haveTool("convert-im6.q16")) GTEST_SKIP() << "convert-im6.q16 missing";
  TempDir dir;
  const fs::path a = dir / "a.tif", b = dir / "b.tif", bad = dir / "bad.tif", out = dir / "out";
  fs::create_directories(out);
  ASSERT_EQ(run("convert-im6.q16 -size 6x4 gradient:red-blue " + quote(a)).status, 0);
  ASSERT_EQ(run("convert-im6.q16 -size 3x5 -colorspace gray gradient: " + quote(b)).status, 0);
  // Three bytes of text, too short for even a TIFF header, so this input has to fail.
  writeFile(bad, {'n', 'o', 't'});
  for (const char* kind : {"png", "pam"}) {
    const auto result = run(velumar() + " convert --to " + kind + " " + quote(a) + " " + quote(bad) + " " + quote(b) + " -o " + quote(out));
    // One failed input makes the whole run end in 1, although the other two were written.
    EXPECT_EQ(result.status, 1) << result.output;
    // A result of 0 from rfind with start 0 means the output begins with this prefix, so nothing
    // may be printed before the error.
    EXPECT_EQ(result.output.rfind("velumar: " + bad.string() + ": ", 0), 0u) << result.output;
    for (const fs::path& in : {a, b}) {
      const fs::path single = dir / ("single." + std::string(kind));
      ASSERT_EQ(run(velumar() + " convert " + quote(in) + " " + quote(single)).status, 0);
      // For a.tif and png this is out/a.png: the stem is kept and the kind becomes the extension.
      const fs::path written = out / (in.stem().string() + "." + kind);
      EXPECT_EQ(readFile(written), readFile(single)) << written;
    }
    EXPECT_FALSE(fs::exists(out / (std::string("bad.") + kind)));
  }
  // A wrong command line is expected to give 2, apart from the 1 of a failed conversion. The next
  // call names a folder that was not created, which counts as a failure.
  EXPECT_EQ(run(velumar() + " convert " + quote(a) + " -o " + quote(out)).status, 2);  // no --to
  EXPECT_EQ(run(velumar() + " convert --to png " + quote(a) + " -o " + quote(dir / "none")).status, 1);
}

}  // namespace
}  // namespace velumar::interop

namespace velumar::interop {
namespace {

// Progress goes to a terminal only, and --quiet silences it.
TEST(Progress, OnlyOnATerminalAndNotWithQuiet) {
  if (!haveTool("script") || !haveTool("convert-im6.q16")) GTEST_SKIP() << "script or convert-im6.q16 missing";
  TempDir dir;
  const fs::path tif = dir / "in.tif";
  ASSERT_EQ(run("convert-im6.q16 -size 64x64 gradient:red-blue " + quote(tif)).status, 0);
  // script runs the command on a pseudo-terminal and hands back what it printed; the typescript
  // goes to /dev/null. The command stands in double quotes, so the single quotes around its paths
  // survive for the inner shell.
  auto onTerminal = [&](const std::string& options) {
    const std::string command = velumar() + " convert " + options + " " + quote(tif) + " " + quote(dir / "out.png");
    return run("script -qec \"" + command + "\" /dev/null").output;
  };
  // The terminal sequence that erases to the end of the line serves as the sign that progress was
  // drawn.
  EXPECT_NE(onTerminal("").find("\033[K"), std::string::npos);
  EXPECT_EQ(onTerminal("--quiet"), "");
  // run reads through a pipe, so neither output stream is a terminal here and nothing may be
  // printed.
  EXPECT_EQ(run(velumar() + " convert " + quote(tif) + " " + quote(dir / "piped.png")).output, "");
}

}  // namespace
}  // namespace velumar::interop
