// TGA files from ImageMagick and Pillow, read by the TGA importer and
// decompressor, and the TGA exporter read back by netpbm's tgatoppm.
#include "tests/conformance/conformance.h"
#include "velumar/fourcc.h"

namespace velumar::conformance {
namespace {

// A TGA row: the source made into a TGA by `command`.
ImporterRow tgaRow(std::string name, std::vector<std::string> tools, std::string command, int16_t depth) {
  ImporterRow row;
  row.name = name;
  row.importer = fourcc("TPIC");
  row.tools = std::move(tools);
  row.make = made(std::move(command), name + ".tga");
  row.width = kSourceWidth;
  row.height = kSourceHeight;
  row.depth = depth;
  row.codecType = fourcc("tga ");
  row.reference = pillowRgb;
  // TGA has no signature (row.wrongMagic stays empty).
  return row;
}

VELUMAR_CONFORMANCE_ROWS(tga) {
  const std::string im = "convert-im6.q16";
  const std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; i = Image.open(sys.argv[1]); ";
  auto& rows = importerRows();
  rows.push_back(tgaRow("tga_rgb_rle_imagemagick", {im}, im + " {in} -compress rle {out}", 24));
  rows.push_back(tgaRow("tga_rgb_pillow", {}, pil + "i.save(sys.argv[2])\" {in} {out}", 24));
  // Pillow's files end in the 26-byte footer.
  rows.back().spareTail = true;
  rows.push_back(tgaRow("tga_rgba_rle_top_left_pillow", {},
                        pil + "i.convert('RGBA').save(sys.argv[2], compression='tga_rle', orientation=1)\" {in} {out}", 32));
  rows.back().spareTail = true;
  rows.push_back(tgaRow("tga_grey_rle_pillow", {}, pil + "i.convert('L').save(sys.argv[2], compression='tga_rle')\" {in} {out}", 40));
  rows.back().spareTail = true;
  rows.push_back(tgaRow("tga_colour_map_pillow", {}, pil + "i.quantize(colors=60).save(sys.argv[2])\" {in} {out}", 8));
  rows.back().spareTail = true;

  exporterRows().push_back({
      "tga",
      ".tga",
      {"tgatoppm"},
      "tgatoppm {in} > {out}",
      {40, 8, 16, 24, 32},  // the depth menu of its options dialog
      {24, 32},
      "--depth 16",
      fourcc("TPIC"),
  });
}

}  // namespace
}  // namespace velumar::conformance
