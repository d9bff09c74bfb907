// The depth names that the Photoshop and BMP exporters' settings texts
// share ('STR#' -19124): "Depth: ^0" and every depth's name, in the order
// both exporters index them.
#include "resources/builder.h"
#include "resources/ids.h"

namespace velumar::rsrc {

using namespace velumar::literals;

VELUMAR_FORK_SOURCE(addSharedDepthNames) {
  fork.add("STR#"_4cc, ids::kDepthNameStrings,
           stringList({"Depth: ^0", "Best Depth", "Color", "Grayscale", "Black and White", "4 Grays", "4 Colors", "16 Grays",
                       "16 Colors", "256 Grays", "256 Colors", "Thousands of Colors", "Millions of Colors",
                       "Millions of Colors+"}));
}

}  // namespace velumar::rsrc
