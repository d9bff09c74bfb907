// Helpers for end-to-end tests: run commands (velumar and the peer tools),
// temporary folders, and netpbm files read back for comparison.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace velumar::interop {

namespace fs = std::filesystem;

// The status stays -1 when the command could not be started or ended without an exit code, so it
// can't be mistaken for a real 0, 1 or 2.
struct CommandResult {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// The command goes through the shell, so redirections, variables and && work in it. The 2>&1 is
// appended to the text and therefore belongs to the last command of a chain.
inline CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // The output is read to its end first, because pclose closes the pipe and then waits for the
  // shell.
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Single quotes keep the shell from splitting or expanding the path; the path itself must not
// contain one.
inline std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Already quoted, so callers put it straight into a command line.
inline std::string velumar() { return quote(fs::path(VELUMAR_BINARY_DIR) / "velumar"); }

// The shell does the lookup, so a bare name is searched in PATH and an absolute path works too.
inline bool haveTool(const std::string& name) { return run("command -v " + name + " >/dev/null").status == 0; }

// A file that can't be opened gives an empty vector and no error, so a comparison needs one side
// that is known to exist.
inline std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on file
// before a later command reads them.
inline void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A temporary folder for one test, removed afterwards.
class TempDir {
 public:
  // Test name and process id keep tests running in parallel processes apart. Two objects alive in
  // the same test would share one folder, and the second would empty it. Leftovers of an earlier
  // run are removed first.
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "velumar-";
    name += info ? info->name() : "test";
    name += '-';
    name += std::to_string(::getpid());
    path_ = fs::temp_directory_path() / name;
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A netpbm image (P4, P5, P6 or P7) as samples; 16-bit samples are kept
// big-endian as stored, and PBM bits are expanded to grey samples (1, black,
// to 0; 0 to 255) so that they compare with a grey reference.
struct Netpbm {
  int width = 0, height = 0, depth = 0, maxval = 0;
  std::string tupleType;
  std::vector<uint8_t> samples;
};

// Gives nothing for an unknown magic or when fewer sample bytes are present than the header
// promises. A header number that is missing or malformed throws from std::stoi.
inline std::optional<Netpbm> readNetpbm(const fs::path& path) {
  const auto bytes = readFile(path);
  Netpbm image;
  size_t at = 0;
  // Skips white space and # comments, then reads up to the next white space and leaves the
  // position on it. At the end of the file the result is empty.
  auto token = [&]() -> std::string {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(bytes[at])) {
        ++at;
      } else {
        break;
      }
    }
    std::string t;
    while (at < bytes.size() && !std::isspace(bytes[at])) t += static_cast<char>(bytes[at++]);
    return t;
  };
  const std::string magic = token();
  if (magic == "P4") {
    image.width = std::stoi(token());
    image.height = std::stoi(token());
    image.depth = 1;
    image.maxval = 255;
    image.tupleType = "BLACKANDWHITE";
    // Steps over the one white-space byte that ends the header; skipping more could swallow sample
    // data.
    ++at;
    // Rows are padded to whole bytes: a width of 61 takes 8 bytes, with 3 bits unused.
    const size_t rowBytes = (static_cast<size_t>(image.width) + 7) / 8;
    if (at + rowBytes * image.height > bytes.size()) return std::nullopt;
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 of the row with mask 0x20.
    // Padding bits are not visited.
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        image.samples.push_back(bytes[at + y * rowBytes + x / 8] & (0x80 >> (x % 8)) ? 0 : 255);
    return image;
  }
  if (magic == "P5" || magic == "P6") {
    image.width = std::stoi(token());
    image.height = std::stoi(token());
    image.maxval = std::stoi(token());
    image.depth = magic == "P5" ? 1 : 3;
    ++at;  // the single whitespace after the header
  } else if (magic == "P7") {
    // Keywords come in any order. The empty token stops the loop when the file ends before ENDHDR.
    for (std::string t = token(); t != "ENDHDR" && !t.empty(); t = token()) {
      if (t == "WIDTH") image.width = std::stoi(token());
      else if (t == "HEIGHT") image.height = std::stoi(token());
      else if (t == "DEPTH") image.depth = std::stoi(token());
      else if (t == "MAXVAL") image.maxval = std::stoi(token());
      else if (t == "TUPLTYPE") image.tupleType = token();
    }
    ++at;
  } else {
    return std::nullopt;
  }
  const size_t sampleBytes = image.maxval > 255 ? 2 : 1;
  // The cast comes first so that the whole product is computed in size_t.
  const size_t size = static_cast<size_t>(image.width) * image.height * image.depth * sampleBytes;
  if (at + size > bytes.size()) return std::nullopt;
  image.samples.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
  return image;
}

}  // namespace velumar::interop
