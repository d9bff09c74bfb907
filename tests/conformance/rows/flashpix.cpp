// FlashPix files built in the test run by fpx_tools.py (olefile, Pillow and
// `gsf createole`), read by the FlashPix importer and decompressor against
// the stored tiles as olefile reads them (JPEG tiles decoded by djpeg), or
// against the pixels the viewing formulas give.
#include "tests/conformance/conformance.h"
#include "velumar/fourcc.h"

namespace velumar::conformance {
namespace {

std::string tools() {
  return "/usr/bin/python3 " + quote(fs::path(VELUMAR_SOURCE_DIR) / "tests/formats/flashpix/fpx_tools.py");
}

ImporterRow fpxRow(std::string name, std::string makeArguments, int16_t width, int16_t height, int16_t depth) {
  ImporterRow row;
  row.name = name;
  row.importer = fourcc("FPix");
  row.tools = {"gsf", "djpeg"};
  row.make = made(tools() + " " + makeArguments, name + ".fpx");
  row.width = width;
  row.height = height;
  row.depth = depth;
  row.codecType = fourcc("fpix");
  // The full resolution's stored tiles.
  row.reference = [](const fs::path& file, const fs::path& dir) -> std::optional<Rgb> {
    const fs::path out = dir / "tiles.pam";
    if (run(tools() + " tiles " + quote(file) + " 0 " + quote(out)).status != 0) return std::nullopt;
    return readRgb(out);
  };
  // The compound file ends in unused sector-table entries.
  row.spareTail = true;
  row.wrongMagic = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE0};  // the compound-file signature, last byte wrong
  return row;
}

VELUMAR_CONFORMANCE_ROWS(flashpix) {
  auto& rows = importerRows();
  rows.push_back(fpxRow("fpx_rgb_raw_tiles", "photo {in} {out} raw", kSourceWidth, kSourceHeight, 24));
  rows.push_back(fpxRow("fpx_rgb_jpeg_tiles", "photo {in} {out} jpeg", kSourceWidth, kSourceHeight, 24));
}

}  // namespace
}  // namespace velumar::conformance
