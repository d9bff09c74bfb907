// velumar movie import|export and the movie part of velumar info, run as a
// user runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Result {
  // Stays -1 when the command could not be started, and is set to -1 when it was ended by a
  // signal, so neither case can pass for a real exit status.
  int status = -1;
  std::string out;
};

Result velumar(const std::string& args) {
  Result r;
  // popen() captures standard output alone, so standard error is folded into it to make failure
  // messages searchable. The shell splits the arguments, so paths must not contain spaces.
  const std::string command = std::string(VELUMAR_BINARY_DIR) + "/velumar " + args + " 2>&1";
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    const int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

// Binary mode keeps CR LF intact for the comparisons. A file that cannot be opened reads as an
// empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class MovieCommandTest : public ::testing::Test {
 protected:
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  void SetUp() override {
    dir_ = "/tmp/velumar_movie_cli_" + std::to_string(::getpid());
    std::system(("mkdir -p " + dir_).c_str());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a command reads it. With no {timeScale} in the file, .300 is 300 of 600 units,
    // or half a second.
    std::ofstream(path("in.txt"), std::ios::binary)
        << "{VLtext}{justify:left}\r\n[00:00:00.000]\r\nHello\r\n[00:00:01.300]\r\nWorld\r\n[00:00:04.000]\r\n";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(MovieCommandTest, ImportInfoAndExport) {
  ASSERT_EQ(velumar("movie import " + path("in.txt") + " " + path("m.mov")).status, 0);
  const Result info = velumar("info " + path("m.mov"));
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("1 track"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("text media, 160x48, 2 samples, media duration 4.000 s (scale 600)"), std::string::npos) << info.out;
  const Result json = velumar("info --json " + path("m.mov"));
  EXPECT_NE(json.out.find("\"samples\": 2"), std::string::npos) << json.out;

  ASSERT_EQ(velumar("movie export " + path("m.mov") + " " + path("plain.txt")).status, 0);
  EXPECT_EQ(readFile(path("plain.txt")), "Hello\r\nWorld\r\n");
  // The stamp at 1.5 s, read as .300, comes back as .5 because 300 * 10 / 600 = 5.
  ASSERT_EQ(velumar("movie export --descriptors --fraction-base 10 " + path("m.mov") + " " + path("d.txt")).status, 0);
  const std::string d = readFile(path("d.txt"));
  EXPECT_NE(d.find("{justify:left}{timeScale:10}"), std::string::npos) << d;
  EXPECT_NE(d.find("Hello\r\n[00:00:01.5]\r\nWorld\r\n[00:00:04.0]\r\n"), std::string::npos) << d;
  // No --descriptors is given, yet stamps are expected, so --relative alone selects descriptor
  // form. World lasts 4.0 - 1.5 = 2.5 s, written as 2.300 in the default base.
  ASSERT_EQ(velumar("movie export --relative " + path("m.mov") + " " + path("r.txt")).status, 0);
  EXPECT_NE(readFile(path("r.txt")).find("World\r\n[00:00:02.300]\r\n"), std::string::npos);
}

TEST_F(MovieCommandTest, SettingsFilesCarryTheOptions) {
  ASSERT_EQ(velumar("movie import " + path("in.txt") + " " + path("m.mov")).status, 0);
  ASSERT_EQ(velumar("movie export --relative --fraction-base 30 --save-settings " + path("s.atoms") + " " + path("m.mov") + " " +
                    path("a.txt"))
                .status,
            0);
  // Neither option is repeated here, so matching files show that both came from the settings file.
  // The {timeScale:30} check also rules out a match between two empty reads.
  ASSERT_EQ(velumar("movie export --settings " + path("s.atoms") + " " + path("m.mov") + " " + path("b.txt")).status, 0);
  EXPECT_EQ(readFile(path("a.txt")), readFile(path("b.txt")));
  EXPECT_NE(readFile(path("b.txt")).find("{timeScale:30}"), std::string::npos);
  // Importer settings: the track size.
  ASSERT_EQ(velumar("movie import --width 200 --height 30 --save-settings " + path("i.atoms") + " " + path("in.txt") + " " +
                    path("x.mov"))
                .status,
            0);
  ASSERT_EQ(velumar("movie import --settings " + path("i.atoms") + " " + path("in.txt") + " " + path("y.mov")).status, 0);
  EXPECT_NE(velumar("info " + path("y.mov")).out.find("200x30"), std::string::npos);
}

TEST_F(MovieCommandTest, FailuresSayWhyAndLeaveOutputsAlone) {
  std::ofstream(path("keep.txt")) << "keep";
  std::ofstream(path("not.mov")) << "not a movie at all";
  // Status 2 stands for a wrong command line and 1 for a failure with the files. The
  // --fraction-base case names a file that is no movie and still expects 2, so the option is
  // checked first. in.bin is never created, yet the message must be about the importer.
  struct Case {
    std::string args;
    int status;
    const char* message;
  } cases[] = {
      {"movie export " + path("not.mov") + " " + path("keep.txt"), 1, "not.mov"},
      {"movie export " + path("missing.mov") + " " + path("keep.txt"), 1, "missing.mov"},
      {"movie export --fraction-base 5000 " + path("not.mov") + " " + path("keep.txt"), 2, "--fraction-base"},
      {"movie import " + path("in.txt"), 2, "usage"},
      {"movie import " + path("in.bin") + " " + path("o.mov"), 1, "no movie importer"},
      {"movie export " + path("not.mov") + " " + path("o.xyz"), 1, "no movie exporter"},
      {"movie frobnicate", 2, "usage"},
  };
  for (const Case& c : cases) {
    const Result r = velumar(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
    // Checked after each case, since a failing export must not truncate or replace an output that
    // already exists.
    EXPECT_EQ(readFile(path("keep.txt")), "keep") << c.args;
  }
}

}  // namespace
