// Output files written through a temporary: names planted meanwhile, kills,
// replaced files' owners and modes, symbolic links, FIFOs, and an output
// that is the input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "cli/partial_output.h"

namespace velumar::cli {
namespace {

namespace fs = std::filesystem;

// A fresh folder under a random name, removed with its contents at the end of its scope. The tests
// declare it before any PartialOutput, so that object is destroyed first, while the folder still
// exists.
class Folder {
 public:
  Folder() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("velumar-output-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~Folder() { fs::remove_all(path_); }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // Hidden names are included, which is how the tests notice leftover temporaries; subfolders are
  // not entered.
  std::set<std::string> names() const {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(path_)) n.insert(e.path().filename().string());
    return n;
  }

 private:
  fs::path path_;
};

// A file that can't be opened reads as empty. On a FIFO the open waits for a writer and the read
// goes on until the writing end is closed.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is destroyed at the end of the statement, so the text is on file when put
// returns.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// What an exporter's data handler does: opens the name it was given,
// creating and truncating, and writes at offsets.
bool writeAsExporter(const PartialOutput& partial, const std::string& text) {
  // Without O_EXCL or O_NOFOLLOW the open follows a link found at that name, which the
  // planted-name test depends on.
  const int fd = ::open(partial.path().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A short write counts as failure. The close comes first in the return expression, so it runs
  // even then.
  const bool ok = ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

// Both modes are tried, and the proof is the victim's content: "precious" must survive a write of
// "new image".
TEST(PartialOutput, ANamePlantedBeforeTheWriterOpensCannotRedirectIt) {
  for (bool unnamed : {true, false}) {
    Folder dir;
    const fs::path out = dir / "out.png", victim = dir / "victim";
    put(victim, "precious");
    PartialOutput partial(unnamed);
    std::string error;
    ASSERT_TRUE(partial.reserve(out, &error)) << error;
    // The attacker plants a link at the writer's name and at every hidden
    // name in the folder.
    ::symlink(victim.c_str(), partial.path().c_str());
    // names() returns a finished set, so removing and creating entries in the loop doesn't disturb
    // the iteration.
    for (const auto& name : dir.names())
      if (name.rfind(".out.png", 0) == 0) {
        fs::remove(dir / name);
        fs::create_symlink(victim, dir / name);
      }
    EXPECT_TRUE(writeAsExporter(partial, "new image"));
    // The result is left unchecked on purpose of the test's scope: whether the commit succeeds
    // doesn't matter here, only that the victim is unchanged.
    partial.commit(out, &error);
    EXPECT_EQ(contents(victim), "precious") << (unnamed ? "unnamed" : "named");
    for (const auto& name : dir.names()) if (name.rfind(".out.png", 0) == 0) fs::remove(dir / name);
  }
}

TEST(PartialOutput, CommitReplacesAtomicallyKeepingModeAndOwner) {
  for (bool unnamed : {true, false}) {
    Folder dir;
    const fs::path out = dir / "out.pam";
    put(out, "old");
    ::chmod(out.c_str(), 0640);
    // Only root can give a file to an arbitrary owner, so the ownership checks run only then.
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown(out.c_str(), 1234, 5678), 0);
    }
    PartialOutput partial(unnamed);
    std::string error;
    ASSERT_TRUE(partial.reserve(out, &error)) << error;
    EXPECT_FALSE(partial.written());
    EXPECT_TRUE(writeAsExporter(partial, "new"));
    EXPECT_TRUE(partial.written());
    EXPECT_EQ(contents(out), "old");  // untouched until the commit
    ASSERT_TRUE(partial.commit(out, &error)) << error;
    EXPECT_EQ(contents(out), "new");
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask 07777 keeps the set-id and sticky bits too, so the whole mode must equal 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(dir.names(), (std::set<std::string>{"out.pam"}));
  }
}

// No commit is made: leaving the inner block destroys the PartialOutput, and that alone must drop
// the half-written output.
TEST(PartialOutput, DiscardLeavesTheOldFileAndNothingElse) {
  for (bool unnamed : {true, false}) {
    Folder dir;
    const fs::path out = dir / "out.png";
    put(out, "old");
    {
      PartialOutput partial(unnamed);
      std::string error;
      ASSERT_TRUE(partial.reserve(out, &error));
      EXPECT_TRUE(writeAsExporter(partial, "half"));
    }
    EXPECT_EQ(contents(out), "old");
    EXPECT_EQ(dir.names(), (std::set<std::string>{"out.png"}));
  }
}

TEST(PartialOutput, AKilledWriterLeavesNothingOrItsNextRunCleansUp) {
  for (bool unnamed : {true, false}) {
    Folder dir;
    const fs::path out = dir / "out.png";
    // The child leaves by SIGKILL or _exit, so no destructor runs in it; Folder's would delete the
    // folder the parent still examines. A failed setup exits with 1, which the WIFSIGNALED check
    // below catches.
    const pid_t child = ::fork();
    if (child == 0) {
      PartialOutput partial(unnamed);
      std::string error;
      if (!partial.reserve(out, &error) || !writeAsExporter(partial, std::string(1 << 20, 'x'))) ::_exit(1);
      ::raise(SIGKILL);
      ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    // An unnamed temporary vanishes with the process, while a named one stays as a single file
    // until the next run.
    EXPECT_EQ(dir.names().size(), unnamed ? 0u : 1u);
    PartialOutput next(unnamed);
    std::string error;
    // Reserving the same output again must clear the dead child's file; discard then drops this
    // run's own, leaving the folder empty.
    ASSERT_TRUE(next.reserve(out, &error));
    next.discard();
    EXPECT_TRUE(dir.names().empty()) << (unnamed ? "unnamed" : "named");
  }
}

// Each output gets its own link's name as text, so the final checks show which link led where:
// link.png goes through hop to real/image.png, and dangling.png creates real/new.png. The links
// themselves must remain links.
TEST(PartialOutput, SymbolicLinksAreWrittenAtTheirTarget) {
  Folder dir;
  fs::create_directories(dir / "real");
  put(dir / "real" / "image.png", "old");
  fs::create_symlink("real/image.png", dir / "hop");
  fs::create_symlink(dir / "hop", dir / "link.png");        // a chain, absolute then relative
  fs::create_symlink("real/new.png", dir / "dangling.png");  // a target still to be made
  for (const char* name : {"link.png", "dangling.png"}) {
    PartialOutput partial;
    std::string error;
    ASSERT_TRUE(partial.reserve(dir / name, &error)) << error;
    EXPECT_TRUE(writeAsExporter(partial, name));
    ASSERT_TRUE(partial.commit(dir / name, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir / name));
  }
  EXPECT_EQ(contents(dir / "real" / "image.png"), "link.png");
  EXPECT_EQ(contents(dir / "real" / "new.png"), "dangling.png");
  EXPECT_EQ(dir.names(), (std::set<std::string>{"real", "hop", "link.png", "dangling.png"}));
}

TEST(PartialOutput, FifosAndDevicesAreWrittenDirectly) {
  Folder dir;
  const fs::path fifo = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // The reader needs its own thread, since opening a FIFO for one direction normally waits for the
  // other end.
  std::thread reader([&] { received = contents(fifo); });
  {
    PartialOutput partial;
    std::string error;
    ASSERT_TRUE(partial.reserve(fifo, &error)) << error;
    // pwrite fails on a FIFO, so this can succeed only if path() names something seekable; the
    // text has to reach the pipe by another route.
    EXPECT_TRUE(writeAsExporter(partial, "through the pipe"));
    EXPECT_TRUE(partial.commit(fifo, &error)) << error;
  }
  // Joined after the block, so the PartialOutput is gone and can't hold the pipe open, which would
  // keep the reader waiting for the end.
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // Writers that write in order write the device itself.
  PartialOutput null;
  std::string error;
  ASSERT_TRUE(null.reserve("/dev/null", &error)) << error;
  // Takes a descriptor from the object instead of opening path() as the exporter does.
  const int fd = null.openForWriting();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  EXPECT_TRUE(null.commit("/dev/null", &error));
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  // Still a character device, so the commit did not put a regular file in its place.
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  PartialOutput folder;
  // The parent of the test folder is an existing directory, and the refusal comes at reserve,
  // before anything is written.
  EXPECT_FALSE(folder.reserve(dir / "..", &error));
  EXPECT_EQ(error, "is a directory");
}

// What counts is the file's identity, not its spelling or content: the hard and symbolic links are
// refused, while other.tif holds the same bytes and is accepted.
TEST(PartialOutput, AnOutputThatIsTheInputIsRefused) {
  Folder dir;
  const fs::path in = dir / "in.tif";
  put(in, "image");
  fs::create_hard_link(in, dir / "hard.tif");
  fs::create_symlink(in, dir / "soft.tif");
  put(dir / "other.tif", "image");
  struct Case {
    fs::path out;
    bool refused;
  };
  const Case cases[] = {{in, true},
                        {dir / "." / "in.tif", true},
                        {dir / "hard.tif", true},
                        {dir / "soft.tif", true},
                        {dir / "other.tif", false},
                        {dir / "absent.tif", false},
                        {"-", false}};
  for (const Case& c : cases) {
    std::string error;
    // The function returns true for an acceptable output, hence the negation against refused.
    EXPECT_EQ(!outputIsNotInput(in.string(), c.out.string(), &error), c.refused) << c.out;
    if (c.refused) {
      EXPECT_NE(error.find("is the input file"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velumar::cli
