// The Photoshop exporter's settings texts ('STR#' -19124).
#include "resources/builder.h"
#include "resources/ids.h"

namespace velumar::rsrc {

using namespace velumar::literals;

VELUMAR_FORK_SOURCE(addPhotoshopStrings) {
  fork.add("STR#"_4cc, ids::kPhotoshopExporterStrings,
           stringList({"Depth: ^0", "Best Depth", "256 Colors", "Millions of Colors", "Millions of Colors+", "256 Grays"}));
}

}  // namespace velumar::rsrc
