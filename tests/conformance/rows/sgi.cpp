// SGI files from ImageMagick and Pillow, read by the SGI importer and
// decompressor, and the SGI exporter read back by netpbm's sgitopnm.
#include "tests/conformance/conformance.h"
#include "velumar/fourcc.h"

namespace velumar::conformance {
namespace {

// An SGI row: the source made into an SGI file by `command`.
ImporterRow sgiRow(std::string name, std::vector<std::string> tools, std::string command, int16_t depth) {
  ImporterRow row;
  row.name = name;
  row.importer = fourcc(".SGI");
  row.tools = std::move(tools);
  row.make = made(std::move(command), name + ".sgi");
  row.width = kSourceWidth;
  row.height = kSourceHeight;
  row.depth = depth;
  row.codecType = fourcc(".SGI");
  row.reference = pillowRgb;
  row.wrongMagic = {0x01, 0xDB};  // the magic is 474 (0x01DA)
  return row;
}

VELUMAR_CONFORMANCE_ROWS(sgi) {
  const std::string im = "convert-im6.q16";
  const std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; i = Image.open(sys.argv[1]); ";
  auto& rows = importerRows();
  rows.push_back(sgiRow("sgi_rgb_rle_imagemagick", {im}, im + " {in} -compress rle {out}", 24));
  // The last byte is the last row's end marker: one byte short, every pixel
  // is there.
  rows.back().spareTail = true;
  rows.push_back(sgiRow("sgi_rgb_verbatim_pillow", {}, pil + "i.save(sys.argv[2])\" {in} {out}", 24));
  rows.push_back(sgiRow("sgi_rgba_rle_imagemagick", {im}, im + " {in} -alpha opaque -compress rle {out}", 32));
  rows.back().spareTail = true;  // as above
  rows.push_back(sgiRow("sgi_grey_verbatim_pillow", {}, pil + "i.convert('L').save(sys.argv[2])\" {in} {out}", 8));

  ExporterRow exporter{
      "sgi",
      ".sgi",
      {"sgitopnm"},
      "sgitopnm -quiet {in} > {out}",
      {0},  // no depth setting: the channels follow the input
      {0},
      "",   // no settings
      fourcc(".SGI"),
  };
  exporterRows().push_back(exporter);
}

}  // namespace
}  // namespace velumar::conformance
