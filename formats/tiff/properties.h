// What the TIFF importer says of an image beyond its descriptor, for people
// inspecting files: the stored samples, colour model, compression, layout,
// byte order and orientation, as key/value pairs in display order.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/common/byte_source.h"
#include "formats/common/status.h"

namespace velumar::tiff {

using Properties = std::vector<std::pair<std::string, std::string>>;

// Reads the header and directory of image `imageIndex` and lists its
// properties. Only tags that are present and readable are listed.
Status imageProperties(ByteSource& source, uint32_t imageIndex, Properties& out);

}  // namespace velumar::tiff
