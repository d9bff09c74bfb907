// The conformance tables: one row per file an importer (and the
// decompressor it hands the data to) must read, and one row per exporter.
// The harnesses (importers_test.cpp, exporters_test.cpp) run the same
// checks over every row; a format adds its rows in
// tests/formats/NAME/conformance_rows.cpp with VELUMAR_CONFORMANCE_ROWS.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/interop/support.h"
#include "velumar/types.h"

namespace velumar::conformance {

namespace fs = std::filesystem;
using interop::quote;
using interop::run;

// 8-bit RGB samples, row by row.
struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> samples;
};

struct ImporterRow {
  std::string name;                // letters, digits and '_' (a test name)
  OSType importer = 0;             // the 'grip' subtype that takes the file
  std::vector<std::string> tools;  // peer tools `make` and `reference` run
  // Writes the file into `dir` and answers its path; `source` is a small
  // RGB picture as a PPM that the row may convert.
  std::function<fs::path(const fs::path& dir, const fs::path& source)> make;
  // The image descriptor the importer must give.
  int16_t width = 0, height = 0, depth = 0;
  OSType codecType = 0;
  // The pixels as an independent reader decodes them.
  std::function<std::optional<Rgb>(const fs::path& file, const fs::path& dir)> reference;
  // Bytes written over the start of the file that the importer's validate
  // must refuse; none for a format without a signature (whose importer's
  // validate, where it answers, must still take the file).
  std::vector<uint8_t> wrongMagic;
  std::size_t wrongMagicOffset = 0;  // where the signature is, when not at the start
  // The most a drawn sample may differ from the peer's (0: none).
  int tolerance = 0;
  // Whether a file cut inside its pixel data is an error. A file cut in its
  // header always is; formats whose readers take the bytes past the end as
  // zero (TIFF) draw what is there.
  bool cutPixelsFail = true;
  // Whether a file cut inside its first 8 bytes is an error.
  bool cutHeaderFails = true;
  // Whether the file ends in bytes no pixel needs (a footer, padding), so
  // that one byte short it still draws.
  bool spareTail = false;
};

struct ExporterRow {
  std::string name;
  std::string extension;           // of the files the exporter writes, with the dot
  std::vector<std::string> tools;  // peer tools `peerDecode` runs
  // Writes the pixels of `file` as a PPM (colour) or PGM (grey) at `out`;
  // {in} and {out} stand for the two paths.
  std::string peerDecode;
  // Every depth the exporter offers; 0 alone for an exporter without a
  // depth setting, which writes the input's depth.
  std::vector<int> depths;
  // Depths written without loss of a 24-bit colour source.
  std::vector<int> exactDepths;
  // Options that change each of the exporter's settings; empty for an
  // exporter without settings.
  std::string settingsOptions;
  // The library's importer for the exporter's files; 0 when there is none.
  OSType ownImporter = 0;
  // The size of every file it writes (a fixed page); 0: the input's.
  int width = 0, height = 0;
};

// Rows print as their names in test output.
inline void PrintTo(const ImporterRow& row, std::ostream* os) { *os << row.name; }
inline void PrintTo(const ExporterRow& row, std::ostream* os) { *os << row.name; }

std::vector<ImporterRow>& importerRows();
std::vector<ExporterRow>& exporterRows();

struct RowsRegistration {
  explicit RowsRegistration(void (*add)()) { add(); }
};

// Defines a function that appends rows to importerRows() and
// exporterRows(), run before the tests start.
#define VELUMAR_CONFORMANCE_ROWS(name)                                              \
  static void velumarConformanceRows_##name();                                      \
  static ::velumar::conformance::RowsRegistration velumarConformanceRowsAt_##name( \
      &velumarConformanceRows_##name);                                               \
  static void velumarConformanceRows_##name()

// Pillow (Debian's python3), for rows' references and fixtures.
inline std::string pillow(const std::string& script) { return "/usr/bin/python3 -c \"" + script + "\""; }

// Writes the rows' source picture (37 x 23, gradients, texture and a flat
// part) as a PPM in `dir`.
fs::path writeSource(const fs::path& dir);
inline constexpr int kSourceWidth = 37, kSourceHeight = 23;

// Whether Debian's python3 has Pillow.
bool havePillow();
// Any image file Pillow reads, written by Pillow as an uncompressed TIFF
// (what the exporter harness hands the velumar command).
bool pillowToTiff(const fs::path& in, const fs::path& out);

// A row's `make` that runs `command` with {in} (the source PPM) and {out}
// (dir / name) replaced by their quoted paths, and answers {out}.
std::function<fs::path(const fs::path& dir, const fs::path& source)> made(std::string command, std::string name);

// Pillow's decoding of a file as RGB: a row's `reference`.
std::optional<Rgb> pillowRgb(const fs::path& file, const fs::path& dir);

// A netpbm file read back as 8-bit RGB (grey repeated, fewer levels spread
// over 0-255).
std::optional<Rgb> readRgb(const fs::path& path);

}  // namespace velumar::conformance
