// The host's own components (base importer, base decompressor, codecs, data
// handlers...), registered once at start-up.
#pragma once

namespace velumar::host {

void registerHostComponents();

}  // namespace velumar::host
