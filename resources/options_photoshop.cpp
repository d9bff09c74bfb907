// The Photoshop exporter's published file type and extension ('xopt' -18020).
#include "formats/photoshop/photoshop_exporter.h"
#include "resources/exporter_options.h"

namespace velumar::rsrc {

VELUMAR_FORK_SOURCE(addPhotoshopExporterOptions) { addExporterOptions(fork, photoshop::kExporterDescription); }

}  // namespace velumar::rsrc
