// The paint format, which no peer here reads: files built from its
// definition by scriblex_fixture.py, read by the paint importer and
// decompressor; the paint exporter read back by that importer.
#include "tests/conformance/conformance.h"
#include "velumar/fourcc.h"

namespace velumar::conformance {
namespace {

VELUMAR_CONFORMANCE_ROWS(scriblex) {
  const std::string fixture =
      "/usr/bin/python3 " + quote(fs::path(VELUMAR_SOURCE_DIR) / "tests/conformance/rows/scriblex_fixture.py");
  ImporterRow row;
  row.name = "scriblex_packbits_rows";
  row.importer = fourcc("SCRB");
  row.make = made(fixture + " {in} {out} {out}.pgm", "page.scrb");
  row.width = 576;
  row.height = 720;
  row.depth = 1;
  row.codecType = fourcc("SCRB");
  row.reference = [](const fs::path& file, const fs::path&) { return readRgb(file.string() + ".pgm"); };
  // A paint file may end before its last row (the header is never read):
  // what is missing draws white, as a page is, so a cut file is no error.
  row.cutHeaderFails = false;
  row.cutPixelsFail = false;
  importerRows().push_back(row);

  ExporterRow exporter{
      "scriblex",
      ".scrb",
      {},
      interop::velumar() + " convert --to ppm {in} {out}",
      {0},  // one depth, one bilevel page
      {},
      "",  // no settings
      0,   // the reader above is the library's importer
  };
  exporter.width = 576;
  exporter.height = 720;
  exporterRows().push_back(exporter);
}

}  // namespace
}  // namespace velumar::conformance
