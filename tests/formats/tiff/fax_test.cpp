// Fax decoder tests: hand-written T.4/T.6 bit streams for the rules that
// need a precise fixture, files made by libtiff, ImageMagick and Pillow in
// the test run (decoded rows must equal libtiff's uncompressed pixels), the
// real-world fax files of the public corpus, hostile input, and the 'tift'
// table resource.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/corpus.h"
#include "formats/tiff/fax.h"
#include "formats/tiff/fax_tables.h"

namespace velumar::tiff {
namespace {

namespace fs = std::filesystem;

// ---- helpers --------------------------------------------------------------

// Bytes from a bit string such as "0000 0000 0001 1"; spaces are ignored, the
// last byte is padded with zeros.
std::vector<uint8_t> bits(std::string_view text) {
  std::vector<uint8_t> out;
  int used = 8;
  for (char c : text) {
    if (c == ' ') continue;
    if (used == 8) out.push_back(0), used = 0;
    if (c == '1') out.back() |= static_cast<uint8_t>(0x80 >> used);
    ++used;
  }
  return out;
}

FaxParams params(FaxKind kind, uint32_t width, uint32_t rows, uint32_t t4 = 0, uint16_t fill = 1) {
  FaxParams p;
  p.kind = kind;
  p.width = width;
  p.rows = rows;
  p.t4Options = t4;
  p.fillOrder = fill;
  return p;
}

struct Decoded {
  FaxOutcome outcome;
  std::vector<uint8_t> pixels;  // the delivered rows, one after another
};

Decoded decode(std::span<const uint8_t> data, const FaxParams& p) {
  Decoded d;
  uint32_t expectRow = 0;
  auto collect = [&](uint32_t row, std::span<const uint8_t> b) {
    EXPECT_EQ(row, expectRow++);
    EXPECT_EQ(b.size(), faxRowBytes(p.width));
    d.pixels.insert(d.pixels.end(), b.begin(), b.end());
    return true;
  };
  FaxRowCallback sink(collect);
  d.outcome = decodeFax(data, p, sink);
  return d;
}

constexpr FaxKind kMH = FaxKind::modifiedHuffman;
constexpr FaxKind kG3 = FaxKind::group3;
constexpr FaxKind kG4 = FaxKind::group4;

// T.4 code words used by the hand-written streams.
constexpr std::string_view kEol = "000000000001 ";
constexpr std::string_view kWhite0 = "00110101 ";
constexpr std::string_view kWhite8 = "10011 ";
constexpr std::string_view kBlack8 = "000101 ";

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

// ---- rules pinned by hand-written streams -----------------------------------

TEST(FaxRows, ModifiedHuffmanRowsStartOnByteBoundary) {
  // Width 8: white 3 (1000) then black 5 (0011) is the row 0x1F.
  auto one = decode(bits("1000 0011"), params(kMH, 8, 1));
  EXPECT_EQ(one.outcome.status, FaxStatus::ok);
  EXPECT_EQ(one.pixels, std::vector<uint8_t>{0x1F});

  // Width 4: row 0 is white 4 (1011); the rest of its byte is skipped, so
  // row 1 reads white 2 (0111) and black 2 (11) from the next byte. Read
  // without alignment, row 1 would start with white 7 and overrun the row.
  auto two = decode(bits("1011 1111  0111 1100"), params(kMH, 4, 2));
  EXPECT_EQ(two.outcome.status, FaxStatus::ok);
  EXPECT_EQ(two.pixels, (std::vector<uint8_t>{0x00, 0x30}));
}

TEST(FaxRows, Group3SkipsFillBeforeEveryEol) {
  // Fill zeros before the first EOL, then a white row and a black one (white
  // 0, black 8), the second EOL with fill as well.
  const auto data = bits(cat({"0000 0000 0000", kEol, kWhite8, "0000 000", kEol, kWhite0, kBlack8}));
  for (uint32_t t4 : {0u, kT4FillBits}) {
    auto d = decode(data, params(kG3, 8, 2, t4));
    EXPECT_EQ(d.outcome.status, FaxStatus::ok);
    EXPECT_EQ(d.outcome.codedRows, 2u);
    EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0x00, 0xFF}));
  }
}

TEST(FaxRows, Group3TwoDimensionalNeedsAReferenceRow) {
  // EOL, tag 0 (two-dimensional) on the first row of the strip.
  auto bad = decode(bits(cat({kEol, "0 1"})), params(kG3, 8, 2, kT4TwoDimensional));
  EXPECT_EQ(bad.outcome.status, FaxStatus::missingReference);
  EXPECT_EQ(toResult(toStatus(bad.outcome.status)), kCodecDataError);
  EXPECT_EQ(bad.outcome.rowsDelivered, 0u);

  // A one-dimensional black row first, then V(0) V(0) copies it.
  auto good = decode(bits(cat({kEol, "1", kWhite0, kBlack8, kEol, "0 1 1"})),
                     params(kG3, 8, 2, kT4TwoDimensional));
  EXPECT_EQ(good.outcome.status, FaxStatus::ok);
  EXPECT_EQ(good.pixels, (std::vector<uint8_t>{0xFF, 0xFF}));
}

TEST(FaxRows, Group4FirstRowCodesAgainstWhite) {
  // A single V(0) against the white reference line is a white row.
  auto d = decode(bits("1"), params(kG4, 16, 1));
  EXPECT_EQ(d.outcome.status, FaxStatus::ok);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0, 0}));

  // Start of a row: b1 may be the very first pixel. Row 0 is white 2 and
  // black 6 (horizontal mode); row 1 = VL2 (a1 = b1 - 2 = 0, black from the
  // first pixel), V(0) at b1 = 8: all black.
  auto e = decode(bits(cat({"001 0111 0010", "000010 1"})), params(kG4, 8, 2));
  EXPECT_EQ(e.outcome.status, FaxStatus::ok);
  EXPECT_EQ(e.pixels, (std::vector<uint8_t>{0x3F, 0xFF}));
}

TEST(FaxRows, Group4EndOfBlockLeavesTheRestWhite) {
  // Five black rows (horizontal white 0 black 8, then V(0) V(0) four
  // times), then the EOFB, for a job of ten rows.
  const auto data = bits(cat({"001", kWhite0, kBlack8, "11 11 11 11", kEol, kEol}));
  auto d = decode(data, params(kG4, 8, 10));
  EXPECT_EQ(d.outcome.status, FaxStatus::ok);
  EXPECT_EQ(d.outcome.rowsDelivered, 10u);
  EXPECT_EQ(d.outcome.codedRows, 5u);
  std::vector<uint8_t> expected(10, 0x00);
  std::fill(expected.begin(), expected.begin() + 5, 0xFF);
  EXPECT_EQ(d.pixels, expected);
}

TEST(FaxRows, ExtendedMakeupRuns) {
  // Width 2561: white 2560 (extended make-up), white 0, black 1.
  auto d = decode(bits(cat({"000000011111", kWhite0, "010"})), params(kMH, 2561, 1));
  EXPECT_EQ(d.outcome.status, FaxStatus::ok);
  ASSERT_EQ(d.pixels.size(), 321u);
  EXPECT_EQ(std::count(d.pixels.begin(), d.pixels.end() - 1, 0), 320);
  EXPECT_EQ(d.pixels.back(), 0x80);
}

TEST(FaxRows, OverlongRunsAreCutInGroup3AndRefusedElsewhere) {
  // White 2 (0111), then black 10 (0000100) with 6 pixels left.
  auto g3 = decode(bits(cat({kEol, "0111 0000100", kEol, kWhite8})), params(kG3, 8, 2));
  EXPECT_EQ(g3.outcome.status, FaxStatus::ok);
  EXPECT_EQ(g3.pixels, (std::vector<uint8_t>{0x3F, 0x00}));

  auto mh = decode(bits("0111 0000100"), params(kMH, 8, 1));
  EXPECT_EQ(mh.outcome.status, FaxStatus::runOverflow);
  EXPECT_EQ(toResult(toStatus(mh.outcome.status)), kCodecDataError);

  // Group 4 horizontal mode with the same runs.
  auto g4 = decode(bits("001 0111 0000100"), params(kG4, 8, 1));
  EXPECT_EQ(g4.outcome.status, FaxStatus::runOverflow);
}

TEST(FaxRows, Group3ResynchronisesAfterDamage) {
  // Row 0: white 2, black 3 (10), then an invalid code (eight zeros and a
  // one); the row keeps its 5 coded pixels and is white after them. Row 1
  // has a premature EOL after white 1 (000111); that EOL introduces row 2.
  const auto data = bits(cat({kEol, "0111 10 00000000 1 0101 0101", kEol, "000111", kEol, kWhite0, kBlack8}));
  auto d = decode(data, params(kG3, 8, 3));
  EXPECT_EQ(d.outcome.status, FaxStatus::ok);
  EXPECT_EQ(d.outcome.damagedRows, 2u);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0x38, 0x00, 0xFF}));

  // The same damage in Compression 2 and Group 4 ends decoding.
  EXPECT_EQ(decode(bits("0111 10 00000000 1"), params(kMH, 8, 1)).outcome.status, FaxStatus::badCode);
  EXPECT_EQ(decode(bits("0000000 1"), params(kG4, 8, 1)).outcome.status, FaxStatus::badCode);
  // An EOL inside a Compression 2 row is an error too.
  EXPECT_EQ(decode(bits(cat({"0111", kEol})), params(kMH, 8, 1)).outcome.status, FaxStatus::badCode);
}

TEST(FaxRows, ExtensionCodesAreRefused) {
  // 0000001 111: the entrance to uncompressed mode (T.4, annex A).
  EXPECT_EQ(decode(bits("0000001 111"), params(kG4, 8, 1)).outcome.status, FaxStatus::unsupported);
  EXPECT_EQ(decode(bits(cat({kEol, "1", kWhite8, kEol, "0 0000001 111"})),
                   params(kG3, 8, 2, kT4TwoDimensional | kT4Uncompressed))
                .outcome.status,
            FaxStatus::unsupported);
}

TEST(FaxRows, FillOrderTwoReversesEveryByte) {
  const auto data = bits(cat({"001 0111 0010", "000010 1", "011 1"}));
  std::vector<uint8_t> reversed = data;
  for (auto& b : reversed) b = fax::kBitReverse[b];
  auto msb = decode(data, params(kG4, 8, 3));
  auto lsb = decode(reversed, params(kG4, 8, 3, 0, 2));
  EXPECT_EQ(msb.outcome.status, FaxStatus::ok);
  EXPECT_EQ(lsb.outcome.status, FaxStatus::ok);
  EXPECT_EQ(msb.pixels, lsb.pixels);
}

// ---- parameters, limits and hostile input -----------------------------------

TEST(FaxLimits, ParametersAreCheckedBeforeAnyWork) {
  const auto data = bits("1");
  struct Case {
    FaxParams p;
    FaxStatus expected;
  };
  const Case cases[] = {
      {params(kG4, 0, 1), FaxStatus::badParams},
      {params(kG4, kMaxFaxWidth + 1, 1), FaxStatus::badParams},
      {params(kG4, UINT32_MAX, 1), FaxStatus::badParams},
      {params(kG4, 8, 1, 0, 0), FaxStatus::badParams},
      {params(kG4, 8, 1, 0, 3), FaxStatus::badParams},
      {params(static_cast<FaxKind>(1), 8, 1), FaxStatus::badParams},
      {params(static_cast<FaxKind>(5), 8, 1), FaxStatus::badParams},
  };
  for (const Case& c : cases) {
    auto d = decode(data, c.p);
    EXPECT_EQ(d.outcome.status, c.expected) << c.p.width << " " << int(c.p.kind) << " " << c.p.fillOrder;
    EXPECT_EQ(d.outcome.rowsDelivered, 0u);
  }
  // A width from the file beyond the decoder is bad data to the host;
  // uncompressed mode is a valid file outside what it decodes.
  EXPECT_EQ(toResult(toStatus(FaxStatus::badParams)), kCodecDataError);
  EXPECT_EQ(toResult(toStatus(FaxStatus::unsupported)), kUnsupportedValueError);
  EXPECT_EQ(toResult(toStatus(FaxStatus::noMemory)), kMemoryFullError);
  // No rows: nothing to do, even without data; rows without data: an error.
  EXPECT_EQ(decode({}, params(kG4, 8, 0)).outcome.status, FaxStatus::ok);
  EXPECT_EQ(decode({}, params(kG4, 8, 1)).outcome.status, FaxStatus::noData);
}

TEST(FaxLimits, HugeClaimsOnTinyInputStayCheap) {
  // The widest row: one V(0) codes it white; the job's other rows are
  // white once the data ends.
  auto wide = decode(bits("1"), params(kG4, kMaxFaxWidth, 3));
  EXPECT_EQ(wide.outcome.status, FaxStatus::ok);
  EXPECT_EQ(wide.outcome.rowsDelivered, 3u);
  EXPECT_EQ(wide.pixels, std::vector<uint8_t>(3 * faxRowBytes(kMaxFaxWidth), 0));

  // Many rows from one byte of data.
  auto tall = decode(bits("1"), params(kG3, 1728, 20000));
  EXPECT_EQ(tall.outcome.status, FaxStatus::ok);
  EXPECT_EQ(tall.outcome.rowsDelivered, 20000u);
  EXPECT_EQ(tall.outcome.codedRows, 0u);
}

TEST(FaxLimits, SinkCanStopTheDecoder) {
  int calls = 0;
  auto stopAfterTwo = [&](uint32_t, std::span<const uint8_t>) { return ++calls < 2; };
  FaxRowCallback sink(stopAfterTwo);
  auto outcome = decodeFax(bits("1111"), params(kG4, 8, 4), sink);
  EXPECT_EQ(outcome.status, FaxStatus::stopped);
  EXPECT_EQ(outcome.rowsDelivered, 1u);
  EXPECT_EQ(calls, 2);
}

// Random bytes under every scheme, fill order and a few widths: decoding
// either fails cleanly or delivers every row. Run under the sanitizers this
// is a small fuzz pass with a fixed seed.
TEST(FaxLimits, GarbageNeverCrashes) {
  std::mt19937 rng(12345);
  const FaxParams kinds[] = {params(kMH, 1, 0), params(kG3, 1, 0), params(kG3, 1, 0, kT4TwoDimensional),
                             params(kG4, 1, 0)};
  int failures = 0;
  int successes = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> data(rng() % 600);
    // Mostly zero bits and sparse ones reach the EOL and run paths more
    // often than uniform bytes.
    const unsigned density = rng() % 3;
    for (auto& b : data) {
      b = static_cast<uint8_t>(rng());
      if (density > 0) b &= static_cast<uint8_t>(rng());
      if (density > 1) b &= static_cast<uint8_t>(rng());
    }
    for (FaxParams p : kinds) {
      for (uint32_t width : {1u, 7u, 61u, 1728u}) {
        p.width = width;
        p.rows = 1 + rng() % 40;
        p.fillOrder = static_cast<uint16_t>(1 + rng() % 2);
        auto d = decode(data, p);
        if (d.outcome.status == FaxStatus::ok) {
          ++successes;
          EXPECT_EQ(d.outcome.rowsDelivered, p.rows);
          EXPECT_EQ(d.pixels.size(), p.rows * faxRowBytes(width));
        } else {
          ++failures;
          EXPECT_LT(d.outcome.rowsDelivered, p.rows);
        }
        // Bits past the width stay clear in every delivered row.
        if (width % 8) {
          const auto mask = static_cast<uint8_t>(0xFF >> (width % 8));
          for (std::size_t i = faxRowBytes(width) - 1; i < d.pixels.size(); i += faxRowBytes(width))
            ASSERT_EQ(d.pixels[i] & mask, 0);
        }
      }
    }
  }
  // Both outcomes occur, so the pass explored more than one path.
  EXPECT_GT(failures, 0);
  EXPECT_GT(successes, 0);
}

// ---- peers: files made by libtiff, ImageMagick and Pillow -------------------

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velumar-fax-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TempDir& scratch() {
  static TempDir dir;
  return dir;
}

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Enough of TIFF to find the strips of the first image.
struct TiffImage {
  uint32_t width = 0, length = 0, compression = 1, fillOrder = 1, t4 = 0, rowsPerStrip = 0;
  bool tiled = false;
  std::vector<std::span<const uint8_t>> strips;
};

std::optional<TiffImage> parseTiff(const std::vector<uint8_t>& f) {
  if (f.size() < 8) return std::nullopt;
  const bool le = f[0] == 'I';
  auto at = [&](uint64_t off, int n) -> std::optional<uint32_t> {
    if (off + n > f.size()) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t{f[off + (le ? i : n - 1 - i)]} << (8 * i);
    return v;
  };
  TiffImage t;
  const uint32_t ifd = at(4, 4).value_or(UINT32_MAX);
  const auto count = at(ifd, 2);
  if (!count) return std::nullopt;
  std::vector<uint32_t> offsets, sizes;
  std::set<uint32_t> seen;
  for (uint32_t i = 0; i < *count; ++i) {
    const uint64_t e = ifd + 2 + 12ull * i;
    const uint32_t tag = at(e, 2).value_or(0), type = at(e + 2, 2).value_or(0), n = at(e + 4, 4).value_or(0);
    if (type != 3 && type != 4) continue;  // the tags read here are SHORT or LONG
    if (!seen.insert(tag).second) continue;  // a repeated tag: the first one counts, as in libtiff
    const int size = type == 3 ? 2 : 4;
    const uint64_t base = uint64_t{n} * size <= 4 ? e + 8 : at(e + 8, 4).value_or(UINT32_MAX);
    std::vector<uint32_t> values;
    for (uint32_t k = 0; k < n && k < 1'000'000; ++k) {
      auto v = at(base + uint64_t{k} * size, size);
      if (!v) return std::nullopt;
      values.push_back(*v);
    }
    if (values.empty()) continue;
    switch (tag) {
      case 256: t.width = values[0]; break;
      case 257: t.length = values[0]; break;
      case 259: t.compression = values[0]; break;
      case 266: t.fillOrder = values[0]; break;
      case 273: offsets = values; break;
      case 278: t.rowsPerStrip = values[0]; break;
      case 279: sizes = values; break;
      case 292: t.t4 = values[0]; break;
      case 322: t.tiled = true; break;
    }
  }
  if (t.rowsPerStrip == 0 || t.rowsPerStrip > t.length) t.rowsPerStrip = t.length;
  if (offsets.size() != sizes.size()) return std::nullopt;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    if (uint64_t{offsets[i]} + sizes[i] > f.size()) return std::nullopt;
    t.strips.emplace_back(f.data() + offsets[i], sizes[i]);
  }
  return t;
}

FaxParams paramsFor(const TiffImage& t, uint32_t rows) {
  return params(static_cast<FaxKind>(t.compression), t.width, rows, t.t4, static_cast<uint16_t>(t.fillOrder));
}

// Decodes every strip of a fax TIFF; rows one after another.
Decoded decodeStrips(const TiffImage& t) {
  Decoded all;
  uint32_t rowsLeft = t.length;
  for (auto strip : t.strips) {
    const uint32_t rows = std::min(rowsLeft, t.rowsPerStrip);
    Decoded d = decode(strip, paramsFor(t, rows));
    all.pixels.insert(all.pixels.end(), d.pixels.begin(), d.pixels.end());
    all.outcome.rowsDelivered += d.outcome.rowsDelivered;
    all.outcome.codedRows += d.outcome.codedRows;
    all.outcome.damagedRows += d.outcome.damagedRows;
    if (d.outcome.status != FaxStatus::ok) {
      all.outcome.status = d.outcome.status;
      break;
    }
    rowsLeft -= rows;
  }
  return all;
}

// libtiff's decoding of a file, as the packed rows of an uncompressed copy
// made in the scratch folder. `firstDamagedRow` is the first row libtiff's
// fax decoder complained about ("... at line N of strip 0"), if any.
std::optional<std::vector<uint8_t>> libtiffPixels(const fs::path& file, std::optional<uint32_t>* firstDamagedRow = nullptr) {
  const fs::path raw = scratch().path() / (file.filename().string() + ".raw.tif");
  const fs::path log = raw.string() + ".log";
  if (std::system(("tiffcp -c none -f msb2lsb " + quote(file) + " " + quote(raw) + " 2>" + quote(log)).c_str()) != 0)
    return std::nullopt;
  if (firstDamagedRow) {
    const auto bytes = readFile(log);
    const std::string text(bytes.begin(), bytes.end());
    for (std::size_t at = text.find(" at line "); at != std::string::npos; at = text.find(" at line ", at + 1)) {
      const auto row = static_cast<uint32_t>(std::strtoul(text.c_str() + at + 9, nullptr, 10));
      if (!*firstDamagedRow || row < **firstDamagedRow) *firstDamagedRow = row;
    }
  }
  const auto bytes = readFile(raw);
  const auto t = parseTiff(bytes);
  if (!t || t->tiled) return std::nullopt;
  std::vector<uint8_t> pixels;
  for (auto s : t->strips) pixels.insert(pixels.end(), s.begin(), s.end());
  pixels.resize(std::min(pixels.size(), t->length * faxRowBytes(t->width)));
  return pixels;
}

// A bilevel picture, packed rows, 1 = black (the PBM convention).
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bits;
  void set(uint32_t x, uint32_t y) { bits[y * faxRowBytes(width) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
};

Picture blank(uint32_t w, uint32_t h) { return {w, h, std::vector<uint8_t>(faxRowBytes(w) * h)}; }

// Runs of random lengths (mean about `mean`), with rows that repeat or
// shift their predecessor so two-dimensional coding meets every mode.
Picture randomRuns(uint32_t w, uint32_t h, uint32_t mean, unsigned seed) {
  Picture p = blank(w, h);
  std::mt19937 rng(seed);
  std::vector<bool> prev(w), row(w);
  for (uint32_t y = 0; y < h; ++y) {
    const unsigned kind = rng() % 4;
    if (y > 0 && kind == 0) {
      row = prev;
    } else if (y > 0 && kind == 1) {
      const int shift = static_cast<int>(rng() % 7) - 3;
      for (uint32_t x = 0; x < w; ++x) {
        const int64_t from = int64_t{x} + shift;
        row[x] = from >= 0 && from < w ? prev[from] : false;
      }
    } else {
      bool black = rng() % 2;
      for (uint32_t x = 0; x < w;) {
        uint32_t run = 1 + rng() % (2 * mean);
        for (; run > 0 && x < w; --run, ++x) row[x] = black;
        black = !black;
      }
    }
    for (uint32_t x = 0; x < w; ++x)
      if (row[x]) p.set(x, y);
    prev = row;
  }
  return p;
}

// Row i: i white pixels, then black to the end: every white run length from
// 0 and every black run length up to the width, so every terminating,
// make-up and extended make-up code of both colours.
Picture everyRunLength(uint32_t w) {
  Picture p = blank(w, w);
  for (uint32_t y = 0; y < w; ++y)
    for (uint32_t x = y; x < w; ++x) p.set(x, y);
  return p;
}

// Long runs across several extended make-up codes, some rows all black.
Picture longRuns(uint32_t w, uint32_t h) {
  Picture p = blank(w, h);
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t from = (y * 2711u) % w, to = y % 3 == 0 ? w : std::min(w, from + 2560u + y * 97u);
    for (uint32_t x = y % 5 == 0 ? 0 : from; x < to; ++x) p.set(x, y);
  }
  return p;
}

void writePbm(const fs::path& path, const Picture& p, bool invert) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << p.width << " " << p.height << "\n";
  for (uint8_t b : p.bits) out.put(static_cast<char>(invert ? ~b : b));
}

std::optional<Picture> readPbm(const fs::path& path) {
  const auto f = readFile(path);
  std::size_t pos = 0;
  auto token = [&]() {
    std::string s;
    while (pos < f.size()) {
      const char c = static_cast<char>(f[pos]);
      if (c == '#') {
        while (pos < f.size() && f[pos] != '\n') ++pos;
      } else if (isspace(static_cast<unsigned char>(c))) {
        ++pos;
        if (!s.empty()) break;
      } else {
        s += c, ++pos;
      }
    }
    return s;
  };
  if (token() != "P4") return std::nullopt;
  Picture p;
  p.width = static_cast<uint32_t>(std::stoul(token()));
  p.height = static_cast<uint32_t>(std::stoul(token()));
  const std::size_t size = faxRowBytes(p.width) * p.height;
  if (f.size() - pos < size) return std::nullopt;
  p.bits.assign(f.begin() + static_cast<std::ptrdiff_t>(pos), f.begin() + static_cast<std::ptrdiff_t>(pos + size));
  return p;
}

struct Source {
  const char* name;
  Picture (*make)();
};

const Source kSources[] = {
    {"odd61", [] { return randomRuns(61, 37, 5, 1); }},
    {"odd101", [] { return randomRuns(101, 50, 9, 2); }},
    {"fax1728", [] { return randomRuns(1728, 96, 40, 3); }},
    {"a4_2480", [] { return randomRuns(2480, 48, 300, 4); }},
    {"white1728", [] { return blank(1728, 40); }},
    {"long6000", [] { return longRuns(6000, 24); }},
    {"logo", [] {
       const fs::path pbm = scratch().path() / "logo.pbm";
       if (!run("convert-im6.q16 logo: -resize 50% -colorspace gray -threshold 60% " + quote(pbm))) return Picture{};
       return readPbm(pbm).value_or(Picture{});
     }},
    // Last: too tall for the truncation sweep, which the others cover.
    {"everyrun2700", [] { return everyRunLength(2700); }},
};
constexpr std::size_t kTruncationSources = std::size(kSources) - 1;

struct Variant {
  const char* name;
  bool modifiedHuffman;  // made by Pillow (Compression 2) instead of ImageMagick (Group 4)
  const char* tiffcp;    // then rewritten by tiffcp with these options
};

void PrintTo(const Source& s, std::ostream* os) { *os << s.name; }
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

const Variant kVariants[] = {
    {"im_g4", false, nullptr},
    {"g3_1d", false, "-c g3:1d"},
    {"g3_2d", false, "-c g3:2d"},
    {"g3_1d_fill", false, "-c g3:1d:fill"},
    {"g3_2d_fill", false, "-c g3:2d:fill"},
    {"g4", false, "-c g4"},
    {"g3_1d_lsb", false, "-c g3:1d -f lsb2msb"},
    {"g3_2d_lsb_strips", false, "-c g3:2d:fill -f lsb2msb -r 16"},
    {"g4_lsb", false, "-c g4 -f lsb2msb"},
    {"g4_strips", false, "-c g4 -r 7"},
    {"mh", true, nullptr},
    {"mh_lsb_strips", true, "-f lsb2msb -r 5"},
};

// The source picture and its PBM files, made once per source.
struct SourceFiles {
  Picture picture;
  fs::path pbm, inverted;
};

const SourceFiles& sourceFiles(const Source& s) {
  static std::map<std::string, SourceFiles> made;
  auto it = made.find(s.name);
  if (it != made.end()) return it->second;
  SourceFiles f;
  f.picture = s.make();
  f.pbm = scratch().path() / (std::string(s.name) + ".pbm");
  f.inverted = scratch().path() / (std::string(s.name) + "-inverted.pbm");
  writePbm(f.pbm, f.picture, false);
  writePbm(f.inverted, f.picture, true);
  return made.emplace(s.name, std::move(f)).first->second;
}

// Makes the variant's file; empty on a tool failure.
fs::path makeVariant(const SourceFiles& src, const std::string& name, const Variant& v) {
  const fs::path base = scratch().path() / (name + (v.modifiedHuffman ? "-base-mh.tif" : "-base-g4.tif"));
  if (!fs::exists(base)) {
    const bool made =
        v.modifiedHuffman
            // Pillow's bilevel TIFFs say min-is-black and store 1 for
            // white; from the inverted picture their code bits match the
            // source.
            ? run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                  "Image.open(sys.argv[1]).save(sys.argv[2], compression='tiff_ccitt')\" " +
                  quote(src.inverted) + " " + quote(base))
            : run("convert-im6.q16 " + quote(src.pbm) + " -compress Group4 " + quote(base));
    if (!made) return {};
  }
  if (!v.tiffcp) return base;
  const fs::path out = scratch().path() / (name + "-" + v.name + ".tif");
  if (!run(std::string("tiffcp ") + v.tiffcp + " " + quote(base) + " " + quote(out))) return {};
  return out;
}

class FaxPeer : public ::testing::TestWithParam<std::tuple<Source, Variant>> {};

TEST_P(FaxPeer, DecodesLikeLibtiff) {
  const auto& [source, variant] = GetParam();
  const SourceFiles& src = sourceFiles(source);
  ASSERT_FALSE(src.picture.bits.empty()) << "could not make the source picture";
  const fs::path file = makeVariant(src, source.name, variant);
  ASSERT_FALSE(file.empty()) << "the peer tool failed";
  const auto bytes = readFile(file);
  const auto tiff = parseTiff(bytes);
  ASSERT_TRUE(tiff && !tiff->tiled);
  const bool group3 = variant.tiffcp && std::string_view(variant.tiffcp).find("g3") != std::string_view::npos;
  ASSERT_EQ(tiff->compression, variant.modifiedHuffman ? 2u : group3 ? 3u : 4u);
  ASSERT_EQ(tiff->width, src.picture.width);

  const auto reference = libtiffPixels(file);
  ASSERT_TRUE(reference);
  // The peers kept the picture, so the comparison below is not vacuous.
  ASSERT_EQ(*reference, src.picture.bits);

  const Decoded d = decodeStrips(*tiff);
  EXPECT_EQ(d.outcome.status, FaxStatus::ok);
  EXPECT_EQ(d.outcome.codedRows, tiff->length);
  EXPECT_EQ(d.outcome.damagedRows, 0u);
  ASSERT_EQ(d.pixels.size(), reference->size());
  if (d.pixels != *reference) {
    std::size_t i = 0;
    while (d.pixels[i] == (*reference)[i]) ++i;
    FAIL() << "first difference in row " << i / faxRowBytes(tiff->width) << ", byte "
           << i % faxRowBytes(tiff->width);
  }
}

// Cutting a valid strip anywhere loses only what follows the cut: the rows
// before it decode as before, and the rest of the job is white.
class FaxPeerTruncated : public FaxPeer {};

TEST_P(FaxPeerTruncated, KeepsTheRowsBeforeTheCut) {
  const auto& [source, variant] = GetParam();
  const fs::path file = makeVariant(sourceFiles(source), source.name, variant);
  ASSERT_FALSE(file.empty());
  const auto bytes = readFile(file);
  const auto tiff = parseTiff(bytes);
  ASSERT_TRUE(tiff);
  const auto strip = tiff->strips.at(0);
  const uint32_t rows = tiff->rowsPerStrip;
  const Decoded whole = decode(strip, paramsFor(*tiff, rows));
  ASSERT_EQ(whole.outcome.status, FaxStatus::ok);
  const std::size_t rowBytes = faxRowBytes(tiff->width);
  const std::size_t step = std::max<std::size_t>(1, strip.size() / 400);
  for (std::size_t cut = 1; cut < strip.size(); cut += step) {
    const Decoded d = decode(strip.first(cut), paramsFor(*tiff, rows));
    ASSERT_EQ(d.outcome.status, FaxStatus::ok) << "cut at " << cut;
    ASSERT_EQ(d.outcome.rowsDelivered, rows);
    ASSERT_LT(d.outcome.codedRows, rows + 1u);
    const std::size_t kept = d.outcome.codedRows * rowBytes;
    ASSERT_TRUE(std::equal(d.pixels.begin(), d.pixels.begin() + static_cast<std::ptrdiff_t>(kept),
                           whole.pixels.begin()))
        << "cut at " << cut;
    // Rows after the one the cut fell in are white.
    const std::size_t blankFrom = std::min(d.pixels.size(), kept + rowBytes);
    ASSERT_TRUE(std::all_of(d.pixels.begin() + static_cast<std::ptrdiff_t>(blankFrom), d.pixels.end(),
                            [](uint8_t b) { return b == 0; }))
        << "cut at " << cut;
  }
}

std::string peerName(const ::testing::TestParamInfo<FaxPeer::ParamType>& test) {
  return std::string(std::get<0>(test.param).name) + "_" + std::get<1>(test.param).name;
}
INSTANTIATE_TEST_SUITE_P(Generated, FaxPeer,
                         ::testing::Combine(::testing::ValuesIn(kSources), ::testing::ValuesIn(kVariants)), peerName);
INSTANTIATE_TEST_SUITE_P(Generated, FaxPeerTruncated,
                         ::testing::Combine(::testing::ValuesIn(kSources, kSources + kTruncationSources),
                                            ::testing::ValuesIn(kVariants)),
                         peerName);

// Real-world fax files of the public corpus: pixel-identical to libtiff
// where libtiff reads them cleanly. On files whose data libtiff reports as
// damaged (runs past the row end in Group 4) the two decoders recover
// differently: there only the rows before the damage must agree.
TEST(FaxCorpus, MatchesLibtiff) {
  const fs::path dir = ::velumar::test::corpusDir() / "pillow-tests";
  VELUMAR_REQUIRE_CORPUS(dir);
  int compared = 0;
  int damagedFiles = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const auto ext = entry.path().extension();
    if (ext != ".tif" && ext != ".tiff") continue;
    const auto bytes = readFile(entry.path());
    const auto tiff = parseTiff(bytes);
    if (!tiff || tiff->tiled || tiff->compression < 2 || tiff->compression > 4) continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Decoded d = decodeStrips(*tiff);
    std::optional<uint32_t> damagedRow;
    const auto reference = libtiffPixels(entry.path(), &damagedRow);
    if (!reference) continue;  // libtiff refuses it too
    if (damagedRow) {
      ++damagedFiles;
      const std::size_t intact =
          std::min({d.pixels.size(), reference->size(), *damagedRow * faxRowBytes(tiff->width)});
      EXPECT_TRUE(std::equal(d.pixels.begin(), d.pixels.begin() + static_cast<std::ptrdiff_t>(intact),
                             reference->begin()));
      continue;
    }
    ++compared;
    EXPECT_EQ(d.outcome.status, FaxStatus::ok);
    EXPECT_EQ(d.pixels, *reference);
  }
  EXPECT_GE(compared, 10);
  EXPECT_GE(damagedFiles, 1);
}

// ---- the 'tift' resource ------------------------------------------------------

// A lookup through the resource's pages, as the table's users walk it.
struct PageLookup {
  int value;
  int consumed;  // bits; -1 for an invalid code
};

PageLookup walk(const std::vector<uint8_t>& res, int table, uint64_t stream) {
  auto u32 = [&](std::size_t at) { return uint32_t(res[at]) | uint32_t(res[at + 1]) << 8 | uint32_t(res[at + 2]) << 16 | uint32_t(res[at + 3]) << 24; };
  std::size_t start = 20;
  for (int t = 0; t < table; ++t) start += 4 * std::size_t{u32(4 + 4 * t)};
  const std::size_t entries = u32(4 + 4 * table);
  std::size_t page = 0;
  int consumed = 0;
  for (int step = 0; step < 8; ++step) {
    const unsigned index = static_cast<unsigned>(stream >> (56 - consumed)) & 0xFF;
    const std::size_t e = page + index;
    if (e >= entries) return {0, -2};
    const auto value = static_cast<int16_t>(res[start + 4 * e] | res[start + 4 * e + 1] << 8);
    const auto length = static_cast<int16_t>(res[start + 4 * e + 2] | res[start + 4 * e + 3] << 8);
    if (length >= 1 && length <= 8) return {value, consumed + length};
    if (length != -1) return {value, -1};
    page = static_cast<uint16_t>(value);
    consumed += 8;
  }
  return {0, -3};  // did not end within 64 bits
}

TEST(FaxTableResource, HasTheFixedLayout) {
  const auto res = buildFaxTableResource();
  ASSERT_EQ(res.size(), kFaxTableResourceSize);
  const uint8_t header[] = {4, 0, 0, 0, 0x00, 0x0C, 0, 0, 0x00, 0x0A, 0, 0, 0x00, 0x03, 0, 0, 0x00, 0x03, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(header), std::end(header), res.begin()));
  EXPECT_EQ(kFaxTableResourceType, fourcc("tift"));
  EXPECT_EQ(res, buildFaxTableResource());
}

// Every 16-bit start of a code stream (followed by ones, so zero runs end)
// and every run of zeros looks up the same through the resource's pages as
// through the decoder's tables.
TEST(FaxTableResource, AgreesWithTheDecoderTables) {
  const auto res = buildFaxTableResource();
  constexpr int kEolValue = -4370;
  std::vector<uint64_t> streams;
  for (uint64_t top = 0; top < 0x10000; ++top) streams.push_back(top << 48 | 0xFFFFFFFFFFFFull);
  for (int zeros = 0; zeros < 40; ++zeros) streams.push_back(~0ull >> zeros);

  auto leadingZeros = [](uint64_t s) { return s ? __builtin_clzll(s) : 64; };
  auto runEntry = [](int colour, uint64_t s) -> uint16_t {
    if (colour == 0) return fax::kWhiteTable[s >> (64 - fax::kWhiteBits)];
    return fax::kBlackTable[s >> (64 - fax::kBlackBits)];
  };
  for (uint64_t s : streams) {
    for (int colour = 0; colour < 2; ++colour) {
      const uint16_t entry = runEntry(colour, s);
      const PageLookup r = walk(res, colour, s);
      const uint16_t v = fax::runValue(entry);
      if (v <= fax::kMaxRun) {
        ASSERT_EQ(r.value, v) << std::hex << s;
        ASSERT_EQ(r.consumed, int(fax::runLength(entry))) << std::hex << s;
      } else if (v == fax::kRunEol || v == fax::kRunZeros) {
        ASSERT_EQ(r.value, kEolValue) << std::hex << s;
        ASSERT_EQ(r.consumed, leadingZeros(s) + 1) << std::hex << s;
      } else {
        ASSERT_EQ(r.consumed, -1) << std::hex << s;
      }
    }
    // Modes: the resource numbers them 1 pass, 2 horizontal, 3 V(0), 4-6
    // VR1-3, 7-9 VL1-3, 0 extension.
    const uint8_t m = fax::kModeTable[s >> (64 - fax::kModeBits)];
    const PageLookup r = walk(res, 2, s);
    const fax::Mode mode = fax::modeOf(m);
    if (mode == fax::Mode::zeros) {
      if (leadingZeros(s) >= 11) {
        ASSERT_EQ(r.value, kEolValue);
        ASSERT_EQ(r.consumed, leadingZeros(s) + 1);
      } else {
        ASSERT_EQ(r.consumed, -1) << std::hex << s;
      }
    } else {
      ASSERT_EQ(r.value, mode == fax::Mode::extension ? 0 : int(mode) + 1) << std::hex << s;
      ASSERT_EQ(r.consumed, int(fax::modeLength(m)));
    }
    // EOL scan: a pattern ending in a one is consumed up to that one; it is
    // an EOL when eleven or more zeros come before it.
    const PageLookup e = walk(res, 3, s);
    ASSERT_EQ(e.consumed, leadingZeros(s) + 1) << std::hex << s;
    ASSERT_EQ(e.value, leadingZeros(s) >= 11 ? kEolValue : 0) << std::hex << s;
  }
}

}  // namespace
}  // namespace velumar::tiff
