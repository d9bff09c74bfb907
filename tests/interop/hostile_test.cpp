// Hostile and damaged inputs through the whole command: small files that
// claim huge images stay within a small budget on every path, images whose
// data end early say so (and fail under --strict), the resource limits
// are settings, and a write error on standard output is an error.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>

#include "tests/interop/support.h"

// Builds small TIFF and JPEG files whose headers promise more than their data hold, feeds them to
// the velumar command and checks how it ends. Tests that need the message text go through the
// shell with run(); the memory test uses runMeasured(), which spawns the program directly, throws
// its output away and reads the peak from the kernel. The TIFF builders work from nothing, while
// the JPEG one needs cjpeg and patches a real file. POSIX leaves it to the program to declare
// environ, which the spawned child is given as its environment.
extern char** environ;

namespace velumar::interop {
namespace {

// ---- Fixtures -------------------------------------------------------------------

void put16(std::vector<uint8_t>& b, uint32_t v) {
  // The comma operator runs left to right, so the low byte goes first.
  b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// A little-endian one-strip TIFF of grey (or bilevel) samples with `data`
// as its strip, whatever the data really holds.
std::vector<uint8_t> tiff(uint32_t width, uint32_t height, uint16_t bits, uint16_t compression, uint16_t photometric,
                          const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b = {'I', 'I', 42, 0};
  // The directory follows the strip and must start on an even offset, so an odd strip counts one
  // pad byte: 3 bytes of data give 8 + 3 + 1 = 12. The padding below has to agree with this sum.
  const uint32_t ifd = 8 + static_cast<uint32_t>(data.size() + (data.size() & 1));
  put32(b, ifd);
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  // Tags must ascend. Type 3 is a 16-bit value and type 4 a 32-bit one. The strip starts at 8,
  // right after the header; rows per strip equals the height, which makes it a single strip, and
  // the byte count leaves out the pad byte.
  const Entry entries[] = {{256, 4, width}, {257, 4, height},     {258, 3, bits}, {259, 3, compression},
                           {262, 3, photometric}, {273, 4, 8}, {277, 3, 1},    {278, 4, height},
                           {279, 4, static_cast<uint32_t>(data.size())}};
  put16(b, static_cast<uint16_t>(std::size(entries)));
  for (const Entry& e : entries) {
    put16(b, e.tag), put16(b, e.type), put32(b, 1);
    // The value field is four bytes wide; a 16-bit value fills the first two and zeros the rest.
    if (e.type == 3) put16(b, e.value), put16(b, 0);
    else put32(b, e.value);
  }
  // A next-directory offset of zero ends the chain, so the file has one page.
  put32(b, 0);
  return b;
}

// Group 4 data for `rows` white rows (one vertical-0 code each, ITU T.6
// 2.2.4) and the end-of-facsimile-block.
std::vector<uint8_t> whiteGroup4(uint32_t rows) {
  std::string bits(rows, '1');
  bits += "000000000001000000000001";
  // Fills the last byte with zeros. Ten rows give 10 + 24 = 34 bits and 6 of padding, 5 bytes in
  // all; the outer remainder keeps a length already divisible by 8 from gaining a whole extra
  // byte.
  bits.append((8 - bits.size() % 8) % 8, '0');
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < bits.size(); i += 8) bytes.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
  return bytes;
}

// An LZW strip of a clear code and the end-of-information code at once
// (9-bit codes 256 and 257, most significant bit first).
const std::vector<uint8_t> kEmptyLzw = {0x80, 0x40, 0x40};

// A real JPEG of a small image whose frame header then claims
// width x height.
std::optional<fs::path> jpegClaiming(const TempDir& dir, const std::string& name, const std::string& options, uint16_t width,
                                     uint16_t height) {
  const fs::path small = dir / (name + ".ppm"), out = dir / (name + ".jpg");
  std::string head = "P6\n16 16\n255\n";
  std::vector<uint8_t> ppm(head.begin(), head.end());
  for (int i = 0; i < 16 * 16 * 3; ++i) ppm.push_back(static_cast<uint8_t>(i * 7));
  writeFile(small, ppm);
  if (run("cjpeg " + options + " -outfile " + quote(out) + " " + quote(small)).status != 0) return std::nullopt;
  auto bytes = readFile(out);
  // Walks the marker segments from just after the two-byte start-of-image marker. The bound keeps
  // bytes[i + 8], the furthest byte touched, inside the file.
  for (size_t i = 2; i + 9 < bytes.size();) {
    const uint8_t marker = bytes[i + 1];
    const size_t length = size_t{bytes[i + 2]} << 8 | bytes[i + 3];
    // Only frame headers carry the dimensions. The list is spelled out because 0xC4, in the same
    // range, is a Huffman table.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA) {
      // Height comes before width, both high byte first, after the marker, length and precision:
      // 30000 is stored as 0x75 0x30.
      bytes[i + 5] = static_cast<uint8_t>(height >> 8), bytes[i + 6] = static_cast<uint8_t>(height);
      bytes[i + 7] = static_cast<uint8_t>(width >> 8), bytes[i + 8] = static_cast<uint8_t>(width);
      writeFile(out, bytes);
      return out;
    }
    // The length counts its own two bytes but not the two of the marker.
    i += 2 + length;
  }
  return std::nullopt;
}

// ---- Running with a measure ---------------------------------------------------

struct Measured {
  // Stays -1 if the child could not be started or waited for.
  int status = -1;
  long peakKilobytes = 0;
};

// Runs velumar with `args` (output discarded) and answers its exit status and
// peak resident memory.
Measured runMeasured(const std::vector<std::string>& args) {
  const std::string program = (fs::path(VELUMAR_BINARY_DIR) / "velumar").string();
  // The pointers borrow from program and args, which both outlive the spawn.
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  Measured m;
  // With no shell in between, the usage that wait4 returns is velumar's own.
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) == pid) {
      // A death by signal maps to 128 or more, for example 139 for signal 11, which lets callers
      // tell it from an ordinary exit.
      m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      m.peakKilobytes = usage.ru_maxrss;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

// ---- Tests --------------------------------------------------------------------

constexpr long kBudgetKilobytes = 256 * 1024;

TEST(Hostile, HugeClaimsInSmallFilesStayWithinTheBudget) {
  TempDir dir;
  std::vector<fs::path> inputs;
  if (haveTool("cjpeg")) {
    struct Claim {
      const char* name;
      const char* options;
      uint16_t width, height;
    };
    for (const Claim& c : {Claim{"baseline", "", 30000, 30000}, Claim{"progressive", "-progressive", 16000, 16000},
                           Claim{"arithmetic", "-arithmetic", 20000, 20000}, Claim{"grey", "-grayscale", 30000, 1000}}) {
      auto jpeg = jpegClaiming(dir, c.name, c.options, c.width, c.height);
      ASSERT_TRUE(jpeg) << c.name;
      inputs.push_back(*jpeg);
    }
  }
  // After width and height come bits, compression (1 none, 4 Group 4, 5 LZW) and photometric. A
  // 32767 x 32767 bilevel page takes 4096 bytes a row, about 134 MB unpacked, from roughly 4 KB of
  // codes.
  const std::pair<const char*, std::vector<uint8_t>> tiffs[] = {
      {"blank-g4.tif", tiff(32767, 32767, 1, 4, 0, whiteGroup4(32767))},
      {"wide-g4.tif", tiff(32767, 16000, 1, 4, 0, whiteGroup4(16000))},
      {"raw.tif", tiff(30000, 30000, 8, 1, 1, std::vector<uint8_t>(64, 0))},
      {"lzw.tif", tiff(30000, 30000, 8, 5, 1, kEmptyLzw)},
  };
  for (const auto& [name, bytes] : tiffs) {
    writeFile(dir / name, bytes);
    inputs.push_back(dir / name);
  }
  for (const fs::path& in : inputs) {
    ASSERT_LT(fs::file_size(in), 1u << 20);
    for (const char* out : {"out.png", "out.pam"}) {
      const Measured m = runMeasured({"convert", in.string(), (dir / out).string()});
      EXPECT_LT(m.peakKilobytes, kBudgetKilobytes) << in.filename() << " to " << out;
      // Success and refusal are both acceptable here; only an end by signal is not.
      EXPECT_LT(m.status, 128) << in.filename() << " to " << out << " died";
    }
    const Measured info = runMeasured({"info", in.string()});
    EXPECT_LT(info.peakKilobytes, kBudgetKilobytes) << in.filename();
    EXPECT_LT(info.status, 128) << in.filename();
  }
  // Claims the data cannot hold fail with a reason that says so.
  if (haveTool("cjpeg")) {
    // Reuses the file the first loop wrote, this time through run() because the message is needed.
    const auto r = run(velumar() + " convert " + quote(dir / "baseline.jpg") + " " + quote(dir / "b.png"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("baseline.jpg"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("30000 x 30000 pixels, more than"), std::string::npos) << r.output;
  }
}

TEST(Hostile, ResourceLimitsAreSettings) {
  TempDir dir;
  const fs::path in = dir / "grey.tif";
  // 100 x 100 samples of one byte make exactly 10000 pixels, so a limit of 9999 refuses the image
  // and the limit of 10000 further down admits it.
  writeFile(in, tiff(100, 100, 8, 1, 1, std::vector<uint8_t>(10000, 7)));
  const std::string out = quote(dir / "out.pam");
  EXPECT_EQ(run(velumar() + " convert " + quote(in) + " " + out).status, 0);

  struct Case {
    std::string prefix, options;
    const char* said;
  };
  // Suffixes depend on the setting: 9K pixels is 9000, while 1k of memory is 1024. A prefix ends
  // in a space because it stands before the command as a shell assignment.
  const Case refused[] = {
      {"", "--limit-pixels 9999", "pixel limit of 9999"},
      {"", "--limit-pixels=9K", "pixel limit of 9000"},
      {"", "--limit-memory 4KiB", "memory limit of 4096"},
      {"VELUMAR_LIMIT_PIXELS=5000 ", "", "pixel limit of 5000"},
      {"VELUMAR_LIMIT_MEMORY=1k ", "", "memory limit of 1024"},
  };
  for (const Case& c : refused) {
    for (const char* target : {"out.pam", "out.png"}) {
      const auto r = run(c.prefix + velumar() + " convert " + c.options + " " + quote(in) + " " + quote(dir / target));
      EXPECT_EQ(r.status, 1) << c.options << c.prefix << target;
      EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
    }
  }
  EXPECT_EQ(run(velumar() + " convert --limit-pixels 10000 " + quote(in) + " " + out).status, 0);
  // The last entry has no value of its own, so the input path follows it directly.
  for (const char* bad : {"--limit-pixels 0", "--limit-memory 12Q", "--limit-pixels"})
    EXPECT_EQ(run(velumar() + " convert " + bad + " " + quote(in) + " " + out).status, 2) << bad;
}

TEST(Hostile, DataEndingEarlyIsAWarningAndAnErrorUnderStrict) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* said;
  };
  // Rows count from 0: the LZW strip ends before any row, and ten coded rows make row 10 the first
  // one lacking.
  const Case cases[] = {
      {"lzw.tif", tiff(1000, 1000, 8, 5, 1, kEmptyLzw), "data end before row 0 of 1000"},
      {"g4.tif", tiff(1000, 1000, 1, 4, 0, whiteGroup4(10)), "data end before row 10 of 1000"},
  };
  for (const Case& c : cases) {
    writeFile(dir / c.name, c.bytes);
    for (const char* target : {"out.pam", "out.png"}) {
      const fs::path out = dir / target;
      fs::remove(out);
      auto r = run(velumar() + " convert " + quote(dir / c.name) + " " + quote(out));
      EXPECT_EQ(r.status, 0) << c.name << r.output;
      EXPECT_NE(r.output.find(std::string(c.name) + ": warning: " + c.said), std::string::npos) << r.output;
      // The lenient run has just written this file; unless it is removed, the check that --strict
      // leaves no output would find the old one.
      fs::remove(out);
      r = run(velumar() + " convert --strict " + quote(dir / c.name) + " " + quote(out));
      EXPECT_EQ(r.status, 1) << c.name << r.output;
      EXPECT_FALSE(fs::exists(out)) << c.name << " " << target;
    }
  }
  // A whole page says nothing.
  writeFile(dir / "whole.tif", tiff(1000, 100, 1, 4, 0, whiteGroup4(100)));
  // The strip codes exactly the 100 rows claimed, so even --strict has nothing to object to.
  const auto r = run(velumar() + " convert --strict " + quote(dir / "whole.tif") + " " + quote(dir / "whole.pam"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
}

TEST(Hostile, WriteErrorsOnStandardOutputAreErrors) {
  TempDir dir;
  const fs::path in = dir / "grey.tif";
  writeFile(in, tiff(8, 8, 8, 1, 1, std::vector<uint8_t>(64, 7)));
  EXPECT_EQ(run(velumar() + " info " + quote(in) + " >/dev/null").status, 0);
  for (const std::string& command : std::vector<std::string>{" info " + quote(in), " components", " convert --to PNGf " + quote(in) + " -"}) {
    // Every write to /dev/full fails for lack of space. Only standard output is redirected there,
    // so the message has to arrive on standard error.
    const auto r = run("(" + velumar() + command + " >/dev/full)");
    EXPECT_EQ(r.status, 1) << command << r.output;
    EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
  }
}

}  // namespace
}  // namespace velumar::interop
