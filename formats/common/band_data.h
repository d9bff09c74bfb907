// How much compressed data a band decompress call may read.
#pragma once
#include <cstdint>
#include <limits>

#include "velumar/codec.h"

namespace velumar::formats {

// The descriptor's data size when it gives one (the base importer sets
// it), else the buffer when the data is all in memory, else as far as the
// data-loading procedure reaches.
inline uint64_t bandDataSize(const DecompressRequest& request) {
  const auto& d = *reinterpret_cast<const ImageDescriptor*>(*request.descriptor);
  if (d.dataSize > 0) return static_cast<uint64_t>(d.dataSize);
  if (!request.dataLoading.procedure) return static_cast<uint64_t>(request.bufferSize > 0 ? request.bufferSize : 0);
  return static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

}  // namespace velumar::formats
