#include "cli/partial_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "velumar/data.h"

namespace velumar::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char kPartialMarker[] = ".velumar-";
// Symbolic links followed before the output counts as a loop.
constexpr int kMaxLinks = 40;
// Partials of an older naming (no process id) count as stale after this.
constexpr time_t kStaleAge = 60 * 60;

// The named partial, for the signal handler.
char gPartialPath[kMaxPathLength] = {};

extern "C" void removePartialAndExit(int signal) {
  if (gPartialPath[0]) ::unlink(gPartialPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string errorText(int error) { return std::strerror(error); }

// The path of a descriptor, for writers that open files by name.
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The file a chain of symbolic links ends at (the output itself when it is
// none); the last target need not exist yet.
bool followLinks(fs::path path, fs::path* out, std::string* error) {
  for (int i = 0; i < kMaxLinks; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *out = path;
      return true;
    }
    std::string target(kMaxPathLength, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return *error = errorText(n < 0 ? errno : ENAMETOOLONG), false;
    target.resize(static_cast<size_t>(n));
    const fs::path next(target);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return *error = errorText(ELOOP), false;
}

// ".NAME.velumar-PID-" for a process.
std::string partialPrefix(const std::string& name) { return "." + name + kPartialMarker; }

// Removes partials of `name` whose process is gone (or, in the older naming
// without a process id, that nobody has touched for an hour).
void removeStalePartials(int folderFd, const std::string& name) {
  const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) return (void)::close(listing);
  const std::string prefix = partialPrefix(name);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string entryName = entry->d_name;
    if (entryName.rfind(prefix, 0) != 0) continue;
    const std::string rest = entryName.substr(prefix.size());
    const auto dash = rest.find('-');
    bool stale = false;
    if (dash != std::string::npos && dash > 0 && rest.find_first_not_of("0123456789") == dash) {
      const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
      stale = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    } else {
      struct stat st {};
      stale = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
              st.st_mtime + kStaleAge < std::time(nullptr);
    }
    if (stale) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

std::string randomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::string suffix(6, 'x');
  for (char& c : suffix) c = kLetters[device() % (sizeof kLetters - 1)];
  return suffix;
}

bool writeAllTo(int fd, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n, count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool PartialOutput::reserve(const fs::path& out, std::string* error) {
  discard();
  if (out == "-") {
    directFd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (directFd_ < 0) return *error = errorText(errno), false;
  } else {
    struct stat st {};
    const bool exists = ::stat(out.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return *error = "is a directory", false;
    fs::path target;
    if (exists && !S_ISREG(st.st_mode)) {
      // The system follows the links (/dev/stdout's among them).
      directFd_ = ::open(out.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (directFd_ < 0) return *error = errorText(errno), false;
    } else if (!followLinks(out, &target, error)) {
      return false;
    } else {
      folder_ = target.has_parent_path() ? target.parent_path() : fs::path(".");
      name_ = target.filename().string();
      if (name_.empty() || name_ == "." || name_ == "..") return *error = "is a directory", false;
      folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folderFd_ < 0) return *error = errorText(errno), false;
    }
  }

  if (folderFd_ >= 0) {
    removeStalePartials(folderFd_, name_);
    fd_ = unnamed_ ? ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666) : (errno = EOPNOTSUPP, -1);
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
      return *error = errorText(errno), forget(), false;
    if (fd_ < 0) {
      // No unnamed files here: a hidden name of this process, made new.
      for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        named_ = partialPrefix(name_) + std::to_string(::getpid()) + "-" + randomSuffix();
        fd_ = ::openat(folderFd_, named_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) return *error = errorText(errno), forget(), false;
      }
      if (fd_ < 0) return *error = errorText(EEXIST), forget(), false;
      const std::string full = (folder_ / named_).string();
      if (full.size() < sizeof gPartialPath) {
        std::memcpy(gPartialPath, full.c_str(), full.size() + 1);
        std::signal(SIGINT, removePartialAndExit);
        std::signal(SIGTERM, removePartialAndExit);
        std::signal(SIGHUP, removePartialAndExit);
      }
    }
  } else {
    // Direct outputs: exporters write at offsets, so their bytes gather in
    // an unnamed file of the temporary folder and are copied at commit.
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      std::string name = folder + "/velumar-XXXXXX";
      fd_ = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) return *error = errorText(errno), forget(), false;
  }
  path_ = descriptorPath(fd_);
  return true;
}

int PartialOutput::openForWriting() {
  if (directFd_ >= 0) {
    wroteDirectly_ = true;
    return ::fcntl(directFd_, F_DUPFD_CLOEXEC, 0);
  }
  return fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : (errno = EBADF, -1);
}

bool PartialOutput::written() const {
  if (wroteDirectly_) return true;
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0;
}

bool PartialOutput::commit(const fs::path&, std::string* error) {
  if (fd_ < 0 && directFd_ < 0) return *error = "nothing to commit", false;
  if (directFd_ >= 0) {
    if (!wroteDirectly_) {
      // The gathered bytes, in order, to the device or pipe.
      std::vector<char> buffer(size_t{1} << 20);
      for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return *error = errorText(errno), false;
        if (n == 0) break;
        if (!writeAllTo(directFd_, buffer.data(), static_cast<size_t>(n))) return *error = errorText(errno), false;
        at += n;
      }
    }
    forget();
    return true;
  }

  // The replaced file's permissions, and its owner and group where the
  // process may give them (as root); otherwise the new file stays ours.
  struct stat existing {};
  if (::fstatat(folderFd_, name_.c_str(), &existing, 0) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd_, existing.st_mode & 07777);
    if (::fchown(fd_, existing.st_uid, existing.st_gid) == 0) ::fchmod(fd_, existing.st_mode & 07777);
  }
  if (::fsync(fd_) != 0 && errno != EINVAL) return *error = errorText(errno), false;

  if (named_.empty()) {
    // An unnamed file gets a name only now: at the output's name when
    // there is none yet, else at a hidden name renamed over the output.
    if (::linkat(AT_FDCWD, path_.c_str(), folderFd_, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno != EEXIST) return *error = errorText(errno), false;
      for (int attempt = 0; attempt < 100; ++attempt) {
        named_ = partialPrefix(name_) + std::to_string(::getpid()) + "-" + randomSuffix();
        if (::linkat(AT_FDCWD, path_.c_str(), folderFd_, named_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
        if (errno != EEXIST) return named_.clear(), *error = errorText(errno), false;
        named_.clear();
      }
      if (named_.empty()) return *error = errorText(EEXIST), false;
    }
  }
  if (!named_.empty() && ::renameat(folderFd_, named_.c_str(), folderFd_, name_.c_str()) != 0) {
    *error = errorText(errno);
    return false;
  }
  named_.clear();
  // The rename itself survives a power loss once the folder is flushed.
  ::fsync(folderFd_);
  forget();
  return true;
}

void PartialOutput::discard() {
  if (!named_.empty() && folderFd_ >= 0) ::unlinkat(folderFd_, named_.c_str(), 0);
  forget();
}

void PartialOutput::forget() {
  if (fd_ >= 0) ::close(fd_);
  if (directFd_ >= 0) ::close(directFd_);
  if (folderFd_ >= 0) ::close(folderFd_);
  fd_ = directFd_ = folderFd_ = -1;
  path_.clear();
  named_.clear();
  name_.clear();
  folder_.clear();
  wroteDirectly_ = false;
  if (gPartialPath[0]) {
    gPartialPath[0] = 0;
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
  }
}

bool outputIsNotInput(const std::string& in, const std::string& out, std::string* error) {
  if (in == "-" || out == "-") return true;
  struct stat a {}, b {};
  if (::stat(in.c_str(), &a) != 0 || ::stat(out.c_str(), &b) != 0) return true;
  if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) return true;
  // A device or pipe named twice is read and written as it is.
  if (!S_ISREG(a.st_mode)) return true;
  *error = "is the input file; refusing to write over it";
  return false;
}

}  // namespace velumar::cli
