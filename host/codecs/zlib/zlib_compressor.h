// The host's data compressor 'dcom' 'zlib': zlib streams in any number of
// partial calls, large ones deflated on every core (see zlib_encoder.h).
#pragma once

namespace velumar::host {

void registerZlibCompressor();

}  // namespace velumar::host
