// The host's JPEG components on libjpeg-turbo: the graphics importer
// ('grip' 'JPEG') and the decompressor ('imdc' 'jpeg').
#pragma once

namespace velumar::jpeg {

void registerJpegImporter();
void registerJpegDecompressor();

}  // namespace velumar::jpeg

namespace velumar::host {

// Registers both JPEG components; called once at the host's start-up.
void registerJpegComponents();

}  // namespace velumar::host
