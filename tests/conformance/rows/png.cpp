// The PNG exporter, read back by libpng (netpbm's pngtopam).
#include "tests/conformance/conformance.h"

namespace velumar::conformance {
namespace {

VELUMAR_CONFORMANCE_ROWS(png) {
  exporterRows().push_back({
      "png",
      ".png",
      {"pngtopam"},
      "pngtopam {in} > {out}",
      {1, 2, 4, 8, 24, 32, 34, 36, 40},  // the depth menu of its options dialog
      {24, 32},
      "--depth 8 --interlace --filter up",
      0,  // the library has no PNG importer
  });
}

}  // namespace
}  // namespace velumar::conformance
