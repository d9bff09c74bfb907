// Where a command writes an output file, so that a failure, an interrupt
// or a kill leaves the old file or the new one, never half of one, and so
// that nobody else's file is written through a name planted meanwhile.
//
// A regular output (or one still to be made) is written into a temporary
// file created once beside it and kept open: an unnamed one (O_TMPFILE)
// where the file system has them, else a hidden name made with O_EXCL and
// O_NOFOLLOW. Writers reach it through path(), which names the kept
// descriptor itself, so no name in the folder is looked up again. Commit
// flushes the file, gives it the replaced file's mode and (where the
// process may) owner and group, renames it over the output and flushes the
// folder. Replacing a file this way breaks its hard links.
//
// An output that is a symbolic link is written at the link's target. An
// output that is a device, FIFO, terminal or socket, and "-" (standard
// output), is written directly: the finished bytes are copied to it in
// order (or written there at once by writers that write in order).
#pragma once
#include <filesystem>
#include <string>

namespace velumar::cli {

class PartialOutput {
 public:
  // `unnamedWhereSupported` false always gives the temporary file a hidden
  // name (as on file systems without unnamed files).
  explicit PartialOutput(bool unnamedWhereSupported = true) : unnamed_(unnamedWhereSupported) {}
  PartialOutput(const PartialOutput&) = delete;
  PartialOutput& operator=(const PartialOutput&) = delete;
  ~PartialOutput() { discard(); }

  // Prepares to write `out`; false with a message when it cannot be
  // written. Removes partial files that earlier runs for the same output
  // left behind when they were killed.
  bool reserve(const std::filesystem::path& out, std::string* error);
  // The name writers open (with or without O_CREAT and O_TRUNC).
  const std::string& path() const { return path_; }
  // A descriptor of its own for a writer that writes in order from the
  // start; the caller closes it. For direct outputs it is the output
  // itself. -1 with errno set on failure.
  int openForWriting();
  // Whether anything was written.
  bool written() const;

  // Makes the written file the output. `out` is the name given to reserve.
  bool commit(const std::filesystem::path& out, std::string* error);
  // Removes whatever was written.
  void discard();

 private:
  void forget();
  std::string path_;        // what writers open
  std::string named_;       // the hidden name, when the file has one
  std::filesystem::path folder_;
  std::string name_;        // the output's own name in folder_
  int folderFd_ = -1;
  int fd_ = -1;             // the temporary file
  int directFd_ = -1;       // a device, FIFO or standard output
  bool wroteDirectly_ = false;
  bool unnamed_ = true;
};

// Refuses an output that is the input file (the same file however named,
// through links or symbolic links), before anything is written. False
// with a message when they are the same.
bool outputIsNotInput(const std::string& in, const std::string& out, std::string* error);

}  // namespace velumar::cli
