// The metadata the TIFF importer hands the host as user-data items: text
// tags, IPTC datasets inside the Photoshop image resources, raw tag values
// (ICC profile, GeoTIFF and other tags), the alpha kind, the subfile kind,
// and every entry of the EXIF and GPS directories.
#pragma once
#include <cstdint>
#include <vector>

#include "formats/common/byte_source.h"
#include "formats/common/status.h"
#include "velumar/fourcc.h"

namespace velumar::tiff {

struct MetadataItem {
  enum class Kind : uint8_t {
    text,   // text for the host's text items (its text conversion still applies)
    raw,    // bytes of a raw item, multi-byte values big-endian
    bytes,  // bytes stored as the item's whole content ('almo', 'nth?')
  };
  Kind kind = Kind::raw;
  OSType type = 0;
  std::vector<uint8_t> data;
};

// Largest single item collected; a longer value block is refused.
inline constexpr uint64_t kMaxMetadataItemBytes = uint64_t(64) << 20;

// Collects the items of image `imageIndex` in the order the importer adds
// them. The first error ends the collection; the items gathered before it
// stay in `items`.
Status collectMetadata(ByteSource& source, uint32_t imageIndex, std::vector<MetadataItem>& items);

// Item types.
constexpr OSType textItemType(const char (&three)[4]) {
  return (OSType(0xA9) << 24) | (OSType(uint8_t(three[0])) << 16) | (OSType(uint8_t(three[1])) << 8) |
         OSType(uint8_t(three[2]));
}
constexpr OSType tagItemType(char a, char b, uint16_t tagNumber) {
  return (OSType(uint8_t(a)) << 24) | (OSType(uint8_t(b)) << 16) | tagNumber;
}

}  // namespace velumar::tiff
