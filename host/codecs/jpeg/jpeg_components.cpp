/*
 * Registers the JPEG importer first, then the JPEG decompressor.
 */
#include "host/codecs/jpeg/jpeg_components.h"

namespace velumar::host {

void registerJpegComponents() {
  jpeg::registerJpegImporter();
  jpeg::registerJpegDecompressor();
}

}  // namespace velumar::host
