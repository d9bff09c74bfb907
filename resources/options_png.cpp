// The PNG exporter's published options ('xopt' -18011).
#include "formats/png/png_exporter.h"
#include "resources/exporter_options.h"

namespace velumar::rsrc {

VELUMAR_FORK_SOURCE(addPngExporterOptions) { addExporterOptions(fork, png::kExporterDescription); }

}  // namespace velumar::rsrc
