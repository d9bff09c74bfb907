// The file a command writes beside its output under a hidden name and
// renames over the output only when it is complete, so that a failure (or
// an interrupt) leaves no half-written file and an existing output intact.
#pragma once
#include <filesystem>
#include <string>

namespace velumar::cli {

class PartialOutput {
 public:
  PartialOutput() = default;
  PartialOutput(const PartialOutput&) = delete;
  PartialOutput& operator=(const PartialOutput&) = delete;
  ~PartialOutput() { discard(); }

  // Finds a name beside `out` that nothing else uses. The name is proved
  // writable by making the file once and removing it again, so that the
  // writer can create it with its own type and creator.
  bool reserve(const std::filesystem::path& out, std::string* error);
  const std::string& path() const { return path_; }

  // Renames the finished file over `out`, keeping the permissions of the
  // file it replaces.
  bool commit(const std::filesystem::path& out, std::string* error);
  // Removes whatever was written.
  void discard();

 private:
  void forget();
  std::string path_;
};

}  // namespace velumar::cli
