/*
 * Gathers the start-up registration of the host's components into one call, which runs each
 * family's own register function in turn, data handlers first. Another family joins by adding its
 * header and call here.
 */
#include "host/host_components.h"

#include "host/codecs/jpeg/jpeg_components.h"
#include "host/codecs/photocd/photocd_importer.h"
#include "host/codecs/zlib/zlib_compressor.h"
#include "host/data/data_handlers.h"
#include "host/decompress/base_decompressor.h"
#include "host/effects/sharpen.h"
#include "host/importer/base_importer.h"
#include "host/movies/text_media.h"

namespace velumar::host {

void registerHostComponents() {
  registerDataHandlers();
  registerBaseImporter();
  registerBaseDecompressor();
  registerJpegComponents();
  photocd::registerPhotoCDImporter();
  registerZlibCompressor();
  registerSharpenEffect();
  registerTextMediaHandler();
}

}  // namespace velumar::host
