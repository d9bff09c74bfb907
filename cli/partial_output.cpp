#include "cli/partial_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "velumar/data.h"

namespace velumar::cli {
namespace {

namespace fs = std::filesystem;

// The partial output's name, for the signal handler.
char gPartialPath[kMaxPathLength] = {};

extern "C" void removePartialAndExit(int signal) {
  if (gPartialPath[0]) ::unlink(gPartialPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool PartialOutput::reserve(const fs::path& out, std::string* error) {
  const fs::path folder = out.has_parent_path() ? out.parent_path() : fs::path(".");
  std::string hidden(1, '.');
  hidden.append(out.filename().string()).append(".velumar-XXXXXX");
  std::string name = (folder / hidden).string();
  if (name.size() >= sizeof gPartialPath) return *error = "file name too long", false;
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return *error = std::strerror(errno), false;
  ::close(fd);
  ::unlink(name.c_str());
  path_ = name;
  std::memcpy(gPartialPath, name.c_str(), name.size() + 1);
  std::signal(SIGINT, removePartialAndExit);
  std::signal(SIGTERM, removePartialAndExit);
  std::signal(SIGHUP, removePartialAndExit);
  return true;
}

bool PartialOutput::commit(const fs::path& out, std::string* error) {
  struct stat existing {};
  if (::stat(out.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::chmod(path_.c_str(), existing.st_mode & 07777);
  if (::rename(path_.c_str(), out.c_str()) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  forget();
  return true;
}

void PartialOutput::discard() {
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  forget();
}

void PartialOutput::forget() {
  path_.clear();
  gPartialPath[0] = 0;
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGHUP, SIG_DFL);
}

}  // namespace velumar::cli
