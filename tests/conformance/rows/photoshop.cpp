// Photoshop files from ImageMagick and Pillow, read by the Photoshop
// importer and decompressor, and the Photoshop exporter read back by Pillow.
#include "tests/conformance/conformance.h"
#include "velumar/fourcc.h"

namespace velumar::conformance {
namespace {

// A Photoshop row: the source made into a file by `command`.
ImporterRow psdRow(std::string name, std::vector<std::string> tools, std::string command, int16_t depth) {
  ImporterRow row;
  row.name = name;
  row.importer = fourcc("8BPS");
  row.tools = std::move(tools);
  row.make = made(std::move(command), name + ".psd");
  row.width = kSourceWidth;
  row.height = kSourceHeight;
  row.depth = depth;
  row.codecType = fourcc("8BPS");
  row.reference = pillowRgb;
  row.wrongMagic = {'8', 'B', 'P', 'B'};
  return row;
}

VELUMAR_CONFORMANCE_ROWS(photoshop) {
  const std::string im = "convert-im6.q16";
  auto& rows = importerRows();
  rows.push_back(psdRow("psd_rgb_rle_imagemagick", {im}, im + " {in} -compress rle {out}", 24));
  rows.push_back(psdRow("psd_rgb_raw_imagemagick", {im}, im + " {in} -compress none {out}", 24));
  rows.push_back(psdRow("psd_rgba_rle_imagemagick", {im}, im + " {in} -alpha opaque -compress rle {out}", 32));
  rows.push_back(psdRow("psd_grey_rle_imagemagick", {im}, im + " {in} -colorspace gray -compress rle {out}", 8));
  rows.push_back(psdRow("psd_indexed_imagemagick", {im}, im + " {in} -colors 60 -type palette {out}", 8));

  exporterRows().push_back({
      "photoshop",
      ".psd",
      {},
      pillow("import sys; from PIL import Image; Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], 'PPM')") +
          " {in} {out}",
      {8, 24, 32, 40},  // the depth menu of its options dialog
      {24, 32},
      "--depth 40",
      fourcc("8BPS"),
  });
}

}  // namespace
}  // namespace velumar::conformance
