// Photo CD image packs made by ImageMagick (Base/16, Base/4 and Base
// stored), read by the host's pack importer and the Photo CD decompressor.
#include "tests/conformance/conformance.h"
#include "velumar/fourcc.h"

namespace velumar::conformance {
namespace {

VELUMAR_CONFORMANCE_ROWS(photocd) {
  const std::string im = "convert-im6.q16";
  ImporterRow row;
  row.name = "photocd_base_imagemagick";
  row.importer = fourcc("PCD ");
  row.tools = {im};
  row.make = made(im + " {in} -resize 768x512! {out}", "pack.pcd");
  row.width = 768;
  row.height = 512;
  row.depth = 24;
  row.codecType = fourcc("kpcd");
  // Pillow renders the stored PhotoYCC to RGB with constants of its own
  // (up to 23 levels apart here): a sanity check only; the stored planes
  // are compared exactly with ImageMagick's in the format's own tests.
  row.reference = pillowRgb;
  row.tolerance = 24;
  // The pack ends in a padding sector past the Base image.
  row.spareTail = true;
  row.wrongMagic = {'P', 'C', 'D', '_', 'O', 'P', 'A'};  // over "PCD_IPI"
  row.wrongMagicOffset = 2048;
  importerRows().push_back(row);
}

}  // namespace
}  // namespace velumar::conformance
