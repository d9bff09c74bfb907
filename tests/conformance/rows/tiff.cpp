// TIFF files from libtiff, ImageMagick and Pillow, read by the TIFF
// importer and decompressor (CMYK through the CMYK decompressor).
#include "tests/conformance/conformance.h"
#include "velumar/fourcc.h"

namespace velumar::conformance {
namespace {

// CMYK inks as Pillow reads them, drawn by the ink formula of the CMYK
// decompressor: each colour 255 - ink - black, not below 0.
std::optional<Rgb> pillowInks(const fs::path& file, const fs::path& dir) {
  const fs::path out = dir / "inks.raw";
  if (run(pillow("import sys; from PIL import Image; i = Image.open(sys.argv[1]); assert i.mode == 'CMYK'; "
                 "open(sys.argv[2], 'wb').write(('%d %d ' % i.size).encode() + i.tobytes())") +
          " " + quote(file) + " " + quote(out))
          .status != 0)
    return std::nullopt;
  const std::vector<uint8_t> bytes = interop::readFile(out);
  Rgb rgb;
  std::size_t at = 0;
  auto number = [&] {
    int n = 0;
    while (at < bytes.size() && bytes[at] != ' ') n = n * 10 + (bytes[at++] - '0');
    ++at;
    return n;
  };
  rgb.width = number();
  rgb.height = number();
  if (bytes.size() - at != std::size_t(rgb.width) * rgb.height * 4) return std::nullopt;
  for (; at + 3 < bytes.size(); at += 4)
    for (int c = 0; c < 3; ++c) rgb.samples.push_back(static_cast<uint8_t>(std::max(0, 255 - bytes[at + c] - bytes[at + 3])));
  return rgb;
}

const std::vector<uint8_t> kNotTiff = {'I', 'I', 0x2B, 0x00};  // BigTIFF's magic, which it does not read

// A TIFF row: the 37 x 23 source made into a TIFF by `maker`.
ImporterRow tiffRow(std::string name, std::vector<std::string> tools, std::string command, std::string file, int16_t depth,
                    std::vector<uint8_t> wrongMagic = kNotTiff) {
  ImporterRow row;
  row.name = std::move(name);
  row.importer = fourcc("TIFF");
  row.tools = std::move(tools);
  row.make = made(std::move(command), std::move(file));
  row.width = kSourceWidth;
  row.height = kSourceHeight;
  row.depth = depth;
  row.codecType = fourcc("tiff");
  row.reference = pillowRgb;
  row.wrongMagic = std::move(wrongMagic);
  row.cutPixelsFail = false;  // strips cut by the file's end read as far as they go
  return row;
}

VELUMAR_CONFORMANCE_ROWS(tiff) {
  const std::string im = "convert-im6.q16";
  // Pillow opening {in} as i; a row adds what it does with it and closes the quote.
  const std::string pil = "/usr/bin/python3 -c \"import sys; from PIL import Image; i = Image.open(sys.argv[1]); ";
  auto& rows = importerRows();
  rows.push_back(tiffRow("tiff_rgb_lzw_imagemagick", {im}, im + " {in} -compress lzw {out}", "rgb-lzw.tif", 24));
  rows.push_back(tiffRow("tiff_rgb_predictor_libtiff", {"tiffcp", im},
                         im + " {in} {out}.plain.tif && tiffcp -c lzw:2 {out}.plain.tif {out}", "rgb-predictor.tif", 24));
  rows.push_back(tiffRow("tiff_rgb_tiles_libtiff", {"tiffcp", im},
                         im + " {in} {out}.plain.tif && tiffcp -t -w 16 -l 16 -c packbits {out}.plain.tif {out}",
                         "rgb-tiles.tif", 24));
  rows.push_back(tiffRow("tiff_rgb_planar_big_endian_libtiff", {"tiffcp", im},
                         im + " {in} {out}.plain.tif && tiffcp -B -p separate {out}.plain.tif {out}", "rgb-planar.tif", 24,
                         {'M', 'M', 0x00, 0x2B}));
  rows.push_back(tiffRow("tiff_grey_packbits_imagemagick", {im}, im + " {in} -colorspace gray -depth 8 -compress rle {out}",
                         "grey.tif", 40));
  rows.push_back(tiffRow("tiff_palette_pillow", {}, pil + "i.quantize(colors=60).save(sys.argv[2])\" {in} {out}", "palette.tif", 8));
  // Pillow stores its 8-bit palette as value x 256; drawing rounds the 16-bit entries.
  rows.back().tolerance = 1;
  rows.push_back(tiffRow("tiff_bilevel_g4_imagemagick", {im}, im + " {in} -monochrome -compress group4 {out}", "g4.tif", 1));
  rows.push_back(tiffRow("tiff_bilevel_g3_2d_libtiff", {"tiffcp"},
                         pil + "i.convert('1').save(sys.argv[2])\" {in} {out}.plain.tif && tiffcp -c g3:2d:fill {out}.plain.tif {out}",
                         "g3.tif", 1));
  // CMYK images are described at depth 24 and drawn through the CMYK decompressor.
  rows.push_back(tiffRow("cmyk_tiff_pillow", {}, pil + "i.convert('CMYK').save(sys.argv[2])\" {in} {out}", "cmyk.tif", 24));
  rows.back().reference = pillowInks;
}

}  // namespace
}  // namespace velumar::conformance
