// Helpers of the PNG encoder tests: zlib as deflater, inflater and CRC
// (independent of the encoder's own), a chunk walker, a reference unfilter,
// peer tool runner and PAM reader.
#pragma once
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/png/png_deflate.h"
#include "formats/png/png_output.h"

namespace velumar::png::test {

using Bytes = std::vector<uint8_t>;

// Deflater backed by zlib. Call begin before each stream: the first call allocates the zlib state
// and later ones reset it, so one object can compress several images in turn. The destructor frees
// the state if it was ever allocated.
class ZlibDeflater final : public Deflater {
 public:
  explicit ZlibDeflater(int level = Z_DEFAULT_COMPRESSION) : level_(level) {}
  ~ZlibDeflater() override {
    if (open_) deflateEnd(&stream_);
  }
  Status begin() override {
    if (open_) return deflateReset(&stream_) == Z_OK ? Status::success() : badRequest("zlib refused a reset");
    stream_ = {};
    if (deflateInit(&stream_, level_) != Z_OK) return Status::host(kMemoryFullError);
    // Set only after deflateInit succeeds, so the destructor never ends a stream that was not
    // opened and a failed begin can be tried again.
    open_ = true;
    return Status::success();
  }
  // Compresses as much as the two buffers allow and shrinks both spans to what is left, so the
  // caller can drain the output or add input and call again. finished turns true only once zlib
  // has written the end of its stream, which needs finish and may take several calls.
  Status deflate(DeflateBuffers& buffers, bool finish, bool& finished) override {
    // zlib's next_in is not const unless configured so, but deflate only reads through it.
    stream_.next_in = const_cast<Bytef*>(buffers.input.data());
    stream_.avail_in = static_cast<uInt>(buffers.input.size());
    stream_.next_out = buffers.output.data();
    stream_.avail_out = static_cast<uInt>(buffers.output.size());
    const int status = ::deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR only means that no progress was possible with these buffers; the stream stays
    // usable, so it counts as success.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return badRequest("zlib refused the stream");
    // avail_in is the unread count at the end of the span: with 30 of 100 bytes unread, input
    // becomes its last 30 bytes. The output span is cut to its free tail in the same way.
    buffers.input = buffers.input.last(stream_.avail_in);
    buffers.output = buffers.output.last(stream_.avail_out);
    finished = status == Z_STREAM_END;
    return Status::success();
  }

 private:
  int level_;
  z_stream stream_{};
  bool open_ = false;
};

// Collects whatever is written and never fails, so a test can inspect the bytes afterwards through
// bytes_.
class VectorSink final : public OutputSink {
 public:
  Status write(std::span<const uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return Status::success();
  }
  Bytes bytes_;
};

// Reads a big-endian 32-bit number, the byte order of PNG lengths and CRCs. The casts come before
// the shifts so that a top byte of 0x80 or more does not shift into the sign bit of an int.
inline uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct Chunk {
  std::string type;
  Bytes data;
};

// Walks a PNG file's chunks, checking the signature, lengths and CRCs (with
// zlib's CRC). Throws on any fault.
inline std::vector<Chunk> parseChunks(std::span<const uint8_t> file) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) throw std::runtime_error("signature");
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  while (at < file.size()) {
    // Length, type and CRC take 12 bytes even in a chunk without data. This check also keeps the
    // subtraction in the next one from wrapping.
    if (file.size() - at < 12) throw std::runtime_error("truncated chunk");
    const uint32_t length = be32(&file[at]);
    if (length > file.size() - at - 12) throw std::runtime_error("chunk length");
    // The CRC covers the four type bytes and the data but not the length field.
    const uLong crc = ::crc32(0, &file[at + 4], length + 4);
    if (crc != be32(&file[at + 8 + length])) throw std::runtime_error("chunk CRC");
    chunks.push_back({std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
                      Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                            file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
    at += 12 + length;
  }
  return chunks;
}

// Joins the IDAT chunks in file order. They form a single zlib stream that may be split at any
// byte, so they can't be inflated one at a time.
inline Bytes idatData(const std::vector<Chunk>& chunks) {
  Bytes data;
  for (const Chunk& chunk : chunks) {
    if (chunk.type == "IDAT") data.insert(data.end(), chunk.data.begin(), chunk.data.end());
  }
  return data;
}

// Inflates one complete zlib stream and throws if it is damaged, cut short or followed by further
// bytes.
inline Bytes inflateAll(std::span<const uint8_t> compressed) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw std::runtime_error("inflateInit");
  Bytes out;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  // zlib returns Z_OK as long as it makes progress. The end of the stream, an error, or
  // Z_BUF_ERROR when the input runs out ends the loop.
  while (status == Z_OK) {
    uint8_t buffer[16384];
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
  }
  const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
  // The state is released before the throw, which would otherwise leak it.
  inflateEnd(&stream);
  if (!complete) throw std::runtime_error("inflate");
  return out;
}

// Reference filters and their inverse, written from PNG section 9 as plainly
// as possible.
inline int paethPredictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // The order of the comparisons settles ties: a first, then b, then c. With a = 8, b = 11, c =
  // 10, p is 9 and both a and c are 1 away, so the result is 8.
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// Returns the filter type byte followed by the filtered row. previous must be at least as long as
// row; for the first row of a pass it is all zeros. A type above 4 is not rejected here and
// filters as if it were 0.
inline Bytes referenceFilter(int type, const Bytes& row, const Bytes& previous, std::size_t bpp) {
  Bytes out(row.size() + 1);
  out[0] = static_cast<uint8_t>(type);
  for (std::size_t i = 0; i < row.size(); ++i) {
    // a is the same byte of the pixel to the left, b the byte above and c the one above a. Left of
    // the row they count as zero.
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = previous[i];
    const int c = i >= bpp ? previous[i - bpp] : 0;
    int predictor = 0;
    switch (type) {
      case 0:
        predictor = 0;
        break;
      case 1:
        predictor = a;
        break;
      case 2:
        predictor = b;
        break;
      case 3:
        // Summed as int, so nothing is lost above 255: 255 and 254 give 254.
        predictor = (a + b) / 2;
        break;
      case 4:
        predictor = paethPredictor(a, b, c);
        break;
    }
    // Differences wrap modulo 256: byte 3 with predictor 5 is stored as 254.
    out[i + 1] = static_cast<uint8_t>(row[i] - predictor);
  }
  return out;
}

// Sums the absolute values of the bytes read as signed, so 254 costs 2 and 128 costs 128. The type
// byte at the front is summed too: Paeth starts with a cost of 4 where None starts with 0.
inline uint64_t referenceCost(const Bytes& filtered) {
  uint64_t cost = 0;
  for (const uint8_t byte : filtered)
    cost += static_cast<uint64_t>(std::abs(static_cast<int>(static_cast<int8_t>(byte))));
  return cost;
}

// The filter the adaptive rule must pick: lowest cost, lowest type on ties.
inline int referenceChoice(const Bytes& row, const Bytes& previous, std::size_t bpp) {
  int best = 0;
  uint64_t bestCost = UINT64_MAX;
  for (int type = 0; type < 5; ++type) {
    const uint64_t cost = referenceCost(referenceFilter(type, row, previous, bpp));
    if (cost < bestCost) best = type, bestCost = cost;
  }
  return best;
}

// Works in place from left to right, since row[i - bpp] must already be restored when it serves as
// predictor. previous must hold the unfiltered row above, not its stored form.
inline void unfilterRow(int type, uint8_t* row, const uint8_t* previous, std::size_t length, std::size_t bpp) {
  for (std::size_t i = 0; i < length; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = previous[i];
    const int c = i >= bpp ? previous[i - bpp] : 0;
    int predictor = 0;
    switch (type) {
      case 0:
        predictor = 0;
        break;
      case 1:
        predictor = a;
        break;
      case 2:
        predictor = b;
        break;
      case 3:
        predictor = (a + b) / 2;
        break;
      case 4:
        predictor = paethPredictor(a, b, c);
        break;
      default:
        throw std::runtime_error("filter type");
    }
    // Undoes the wrapped difference: 254 + 5 is 259, which is 3 modulo 256.
    row[i] = static_cast<uint8_t>(row[i] + predictor);
  }
}

// One scanline as stored: its filter type and its unfiltered bytes.
struct StoredRow {
  // Index into the Adam7 table, or 0 without interlacing; empty passes are skipped but keep their
  // number.
  int pass;
  int filter;
  Bytes bytes;
  Bytes previous;  // the unfiltered prior row of the pass (zeros first)
};

// Splits inflated image data into the scanlines of each pass and unfilters
// them (PNG sections 8.2 and 9).
inline std::vector<StoredRow> walkScanlines(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                            unsigned bitsPerPixel, bool interlaced) {
  struct Pass {
    uint32_t row, column, rowStep, columnStep;
  };
  static const Pass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                 {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
  static const Pass kPlain[1] = {{0, 0, 1, 1}};
  const std::span<const Pass> passes = interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kPlain);
  // Filters work on whole bytes, so pixels smaller than a byte use a distance of 1.
  const std::size_t bpp = bitsPerPixel < 8 ? 1 : bitsPerPixel / 8;
  std::vector<StoredRow> rows;
  std::size_t at = 0;
  for (std::size_t p = 0; p < passes.size(); ++p) {
    const Pass& pass = passes[p];
    // A pass without pixels has no bytes at all in the stream, not even filter types. Skipping it
    // also keeps the unsigned subtractions below from wrapping.
    if (pass.column >= width || pass.row >= height) continue;
    // Rounds up: width 13, first column 4 and step 8 give (13 - 4 + 7) / 8 = 2, the columns 4 and
    // 12.
    const uint32_t passWidth = (width - pass.column + pass.columnStep - 1) / pass.columnStep;
    const uint32_t passHeight = (height - pass.row + pass.rowStep - 1) / pass.rowStep;
    const std::size_t length = (std::size_t{bitsPerPixel} * passWidth + 7) / 8;
    // Starts from zeros in each pass, because filters never refer back to a row of an earlier
    // pass.
    Bytes previous(length, 0);
    for (uint32_t r = 0; r < passHeight; ++r) {
      if (data.size() - at < length + 1) throw std::runtime_error("image data too short");
      StoredRow row{static_cast<int>(p), data[at],
                    Bytes(data.begin() + static_cast<std::ptrdiff_t>(at + 1),
                          data.begin() + static_cast<std::ptrdiff_t>(at + 1 + length)),
                    previous};
      unfilterRow(row.filter, row.bytes.data(), previous.data(), length, bpp);
      // The row was given its own copy of previous above, so this one can now move on.
      previous = row.bytes;
      rows.push_back(std::move(row));
      at += length + 1;
    }
  }
  if (at != data.size()) throw std::runtime_error("image data too long");
  return rows;
}

// A minimal ICC profile: the header fields the keyword search reads and a
// tag table with a 'wtpt' entry and a 'desc' entry of textDescriptionType
// (ICC.1:2001, 6.5.17) holding `description`.
inline Bytes makeIccProfile(uint8_t majorVersion, const std::string& description, bool acsp = true) {
  Bytes profile(128, 0);
  profile[8] = majorVersion;
  if (acsp) std::copy_n("acsp", 4, profile.begin() + 36);
  // Appends big-endian, the byte order of ICC profiles.
  auto put32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) profile.push_back(static_cast<uint8_t>(v >> shift));
  };
  put32(2);
  // The header, the tag count and two 12-byte entries end at 156, where the 20-byte 'wtpt' data
  // starts; the 'desc' data follows at 176. Tests patch bytes at these positions, so a change to
  // the layout breaks them.
  const uint32_t wtptAt = 128 + 4 + 24, descAt = wtptAt + 20;
  put32(0x77747074), put32(wtptAt), put32(20);  // 'wtpt'
  // 12 bytes of type, reserved field and count, then the text with its zero, then an empty Unicode
  // part (8) and an empty script part (3 + 67).
  const uint32_t descSize = 12 + static_cast<uint32_t>(description.size()) + 1 + 8 + 3 + 67;
  put32(0x64657363), put32(descAt), put32(descSize);  // 'desc'
  std::copy_n("XYZ ", 4, std::back_inserter(profile));
  profile.resize(descAt, 0);
  std::copy_n("desc", 4, std::back_inserter(profile));
  put32(0);
  // The count includes the terminating zero.
  put32(static_cast<uint32_t>(description.size()) + 1);
  profile.insert(profile.end(), description.begin(), description.end());
  profile.push_back(0);
  profile.resize(profile.size() + 8 + 3 + 67, 0);
  const auto size = static_cast<uint32_t>(profile.size());
  // The profile's size belongs in its first four bytes but is known only now.
  for (int i = 0; i < 4; ++i) profile[static_cast<std::size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return profile;
}

// A scratch folder removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velumar-png-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters in place, so pattern is the real path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code doesn't throw for file system errors, which matters in a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that can't be opened reads as empty rather than throwing.
inline Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// status is the exit code, or -1 if the command could not be started or its shell did not exit
// normally.
struct CommandResult {
  int status = -1;
  Bytes output;  // standard output
  std::string text() const { return std::string(output.begin(), output.end()); }
};

// Runs a shell command, capturing its standard output (standard error goes
// to the test log).
inline CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  uint8_t buffer[65536];
  // Reads to the end of the output before pclose, so a command with much output can't block on a
  // full pipe.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.insert(result.output.end(), buffer, buffer + n);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Single quotes keep spaces and dollar signs away from the shell; the path itself must not contain
// one.
inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Debian's interpreter, which has Pillow and numpy.
inline const char* kPython = "/usr/bin/python3";

// A PAM (P7) image as netpbm writes it: samples in order, one or two bytes
// each by maxval.
struct Pam {
  uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  std::string tupleType;
  std::vector<uint32_t> samples;
};

// Reads the header line by line up to ENDHDR, then the samples. Unknown keys, comments included,
// are ignored.
inline Pam parsePam(const Bytes& file) {
  Pam pam;
  std::size_t at = 0;
  auto line = [&]() {
    const auto end = std::find(file.begin() + static_cast<std::ptrdiff_t>(at), file.end(), '\n');
    std::string text(file.begin() + static_cast<std::ptrdiff_t>(at), end);
    // Steps past the newline, so after ENDHDR at is the first sample byte.
    at = static_cast<std::size_t>(end - file.begin()) + 1;
    return text;
  };
  if (line() != "P7") throw std::runtime_error("not a PAM");
  for (std::string text; (text = line()) != "ENDHDR";) {
    const auto space = text.find(' ');
    const std::string key = text.substr(0, space), value = space == std::string::npos ? "" : text.substr(space + 1);
    if (key == "WIDTH") pam.width = static_cast<uint32_t>(std::stoul(value));
    if (key == "HEIGHT") pam.height = static_cast<uint32_t>(std::stoul(value));
    if (key == "DEPTH") pam.depth = static_cast<uint32_t>(std::stoul(value));
    if (key == "MAXVAL") pam.maxval = static_cast<uint32_t>(std::stoul(value));
    if (key == "TUPLTYPE") pam.tupleType = value;
    // Ends the loop when the file runs out before ENDHDR.
    if (at >= file.size()) throw std::runtime_error("PAM header");
  }
  const std::size_t count = std::size_t{pam.width} * pam.height * pam.depth;
  const std::size_t bytes = pam.maxval > 255 ? 2 : 1;
  if (file.size() - at < count * bytes) throw std::runtime_error("PAM data");
  pam.samples.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Two-byte samples are big-endian: 0x01, 0x02 is 258.
    pam.samples[i] = bytes == 2 ? (uint32_t(file[at + 2 * i]) << 8) | file[at + 2 * i + 1] : file[at + i];
  }
  return pam;
}

}  // namespace velumar::png::test
