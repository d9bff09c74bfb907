// What velumar convert writes to: never over its input, through symbolic
// links and devices rather than replacing them, "-" for standard output
// on every output kind, and nothing left behind when it is killed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <set>
#include <thread>

#include "tests/interop/support.h"

namespace velumar::interop {
namespace {

// A grey TIFF written by ImageMagick, or by hand when it is missing.
fs::path greyTiff(const TempDir& dir, const std::string& name, int width, int height) {
  const fs::path pgm = dir / (name + ".pgm"), tif = dir / name;
  const std::string head = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  // The i / width term shifts each row by one more: at width 40, the second row starts at 280 + 1
  // = 281, stored as 25.
  for (int i = 0; i < width * height; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + i / width));
  writeFile(pgm, bytes);
  // An ASSERT can't be used here because it returns without a value, so a failed conversion is
  // recorded and the caller carries on.
  EXPECT_EQ(run("convert-im6.q16 " + quote(pgm) + " -compress none " + quote(tif)).status, 0);
  // Only the TIFF may stay behind, since the test that kills conversions reports every unexpected
  // name in the folder.
  fs::remove(pgm);
  return tif;
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(OutputSafety, TheInputIsNeverTheOutput) {
  if (!haveTool("convert-im6.q16")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  const fs::path in = greyTiff(dir, "in.tif", 40, 30);
  const auto original = readFile(in);
  // A hard link has a path of its own and nothing to resolve, so comparing names can't reveal that
  // it is the input; only the file's identity can.
  fs::create_hard_link(in, dir / "hard.pam");
  fs::create_symlink(in, dir / "soft.png");
  for (const std::string& out : {in.string(), (dir / "." / "in.tif").string(), (dir / "hard.pam").string(),
                                 (dir / "soft.png").string()}) {
    // The refusal must not depend on the output kind, whether it is named by --to or left to the
    // extension. Even in.tif without --to has to give this message.
    for (const std::string& to : {std::string(), std::string("--to PNGf "), std::string("--to pam ")}) {
      const auto r = run(velumar() + " convert " + to + quote(in) + " " + quote(out));
      EXPECT_EQ(r.status, 1) << to << out;
      EXPECT_NE(r.output.find("is the input file"), std::string::npos) << r.output;
      EXPECT_EQ(readFile(in), original) << to << out;
    }
  }
}

TEST(OutputSafety, StandardOutputAndDevicesAreWrittenNotReplaced) {
  if (!haveTool("convert-im6.q16")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  const fs::path in = greyTiff(dir, "in.tif", 40, 30);
  struct Kind {
    const char* to;
    const char* extension;
  };
  // A fixed clock, so that the PNG's time chunk is the same in every run.
  const std::string velumarAt = "SOURCE_DATE_EPOCH=1000000000 " + velumar();
  for (const Kind& k : {Kind{"PNGf", ".png"}, Kind{"pam", ".pam"}, Kind{"PPM", ".ppm"}, Kind{"pgm", ".pgm"}, Kind{"pbm", ".pbm"}}) {
    const fs::path file = dir / (std::string("file") + k.extension);
    ASSERT_EQ(run(velumarAt + " convert --to " + k.to + " " + quote(in) + " " + quote(file)).status, 0) << k.to;
    const auto expected = readFile(file);
    ASSERT_FALSE(expected.empty());
    // The shell redirects standard output into a file, so both spellings must yield the same bytes
    // as the conversion to a named file.
    for (const char* target : {"-", "/dev/stdout"}) {
      const fs::path captured = dir / "captured";
      const auto r = run(velumarAt + " convert --to " + k.to + " " + quote(in) + " " + target + " >" + quote(captured));
      EXPECT_EQ(r.status, 0) << k.to << " " << target << r.output;
      EXPECT_EQ(readFile(captured), expected) << k.to << " " << target;
    }
  }
  // The extension chooses the kind through /dev/stdout's own name too.
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(run(velumar() + " convert --to PNGf " + quote(in) + " /dev/null").status, 0);
  // Looks at the path again after the conversion: had the output been put in place by a rename,
  // /dev/null would now be a regular file and not a character device.
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(OutputSafety, AKilledConversionLeavesNoPartialFile) {
  if (!haveTool("convert-im6.q16")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  // Twelve million pixels give the conversion enough work for a kill to land while it is running.
  const fs::path in = greyTiff(dir, "big.tif", 4000, 3000);
  for (const char* out : {"out.png", "out.pam"}) {
    for (int delayMs : {20, 80, 200}) {
      // Skipping the four characters of "out." leaves the bare extension, png or pam, as the value
      // for --to.
      const std::string command = velumar() + " convert --to " + std::string(out + 4) + " " + quote(in) + " " + quote(dir / out);
      // The child's shell runs the command through exec, so velumar takes over the shell's process
      // id. Without that, the kill could hit the shell alone and leave the conversion writing.
      const pid_t child = ::fork();
      if (child == 0) {
        ::execl("/bin/sh", "sh", "-c", ("exec " + command + " 2>/dev/null").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      ::kill(child, SIGKILL);
      // Reaping the child makes sure it has ended before the folder is listed. The status goes
      // unchecked because a conversion that finished before the signal is acceptable too.
      int status = 0;
      ::waitpid(child, &status, 0);
      for (const auto& name : namesIn(dir.path()))
        EXPECT_TRUE(name == "big.tif" || name == out) << "left behind: " << name;
      // Clears a finished output so that the next delay starts with only the input; removing a
      // file that isn't there is no error.
      fs::remove(dir / out);
    }
  }
}

}  // namespace
}  // namespace velumar::interop
