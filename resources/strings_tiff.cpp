// String lists of the TIFF components.
#include "resources/builder.h"
#include "resources/ids.h"

namespace velumar::rsrc {

VELUMAR_FORK_SOURCE(addTiffStrings) {
  using namespace velumar::literals;
  // The importer's codec names, by Compression 1 to 7 and 32773.
  fork.add("STR#"_4cc, ids::kTiffCodecNames,
           stringList({"TIFF (Uncompressed)", "TIFF (CCITT 1-D)", "TIFF (Group 3 Fax)", "TIFF (Group 4 Fax)", "TIFF (LZW)",
                       "TIFF (JPEG)", "TIFF (JPEG)", "TIFF (PackBits)"}));
}

}  // namespace velumar::rsrc
