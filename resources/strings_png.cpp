// The string lists of the PNG settings texts: the compressor's ('STR#'
// -19117) and the exporter's ('STR#' -19113).
//
// The exporter's list sits at -19113 because -19119 holds the TIFF
// exporter's list, which differs from this one after the depth names.
#include "resources/builder.h"
#include "resources/ids.h"

namespace velumar::rsrc {
namespace {

using namespace velumar::literals;

constexpr int16_t kCompressorStrings = ids::kPngCompressorStrings;
constexpr int16_t kExporterStrings = ids::kPngExporterStrings;

}  // namespace

VELUMAR_FORK_SOURCE(addPngStrings) {
  fork.add("STR#"_4cc, kCompressorStrings,
           stringList({"Not interlaced", "Interlaced", "Filter: ^0", "Best", "Adaptive", "None", "Sub", "Up",
                       "Average", "Paeth"}));
  fork.add("STR#"_4cc, kExporterStrings,
           stringList({"Depth: ^0", "Best Depth", "Color", "Grayscale", "Black and White", "4 Grays", "4 Colors",
                       "16 Grays", "16 Colors", "256 Grays", "256 Colors", "Thousands of Colors",
                       "Millions of Colors", "Millions of Colors+", "Not interlaced", "Interlaced", "Filter: ^0",
                       "Best", "Adaptive", "None", "Sub", "Up", "Average", "Paeth"}));
}

}  // namespace velumar::rsrc
