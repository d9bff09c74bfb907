// The BMP exporter, read back by netpbm's bmptopnm.
#include "tests/conformance/conformance.h"

namespace velumar::conformance {
namespace {

VELUMAR_CONFORMANCE_ROWS(bmp) {
  exporterRows().push_back({
      "bmp",
      ".bmp",
      {"bmptopnm"},
      "bmptopnm -quiet {in} > {out}",
      {1, 4, 8, 24, 32, 33, 36, 40},  // the depth menu of its options dialog
      {24, 32},
      "--depth 8",
      0,  // the library has no BMP importer
  });
}

}  // namespace
}  // namespace velumar::conformance
