// The image resources section: a sequence of "8BIM" blocks, each with an
// id, a padded name and padded data. The importer reads the resolution
// (0x03ED), the IPTC-NAA records (0x0404) and the ICC profile (0x040F).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velumar/types.h"

namespace velumar::photoshop {

inline constexpr uint16_t kResolutionResource = 0x03ED;
inline constexpr uint16_t kIptcResource = 0x0404;
inline constexpr uint16_t kIccProfileResource = 0x040F;
// Smaller sections hold no usable block.
inline constexpr std::size_t kSmallestResources = 16;

// The data of the first block with this id. The walk ends at a block that is
// not "8BIM" or whose data pass the end of the section.
std::optional<std::span<const uint8_t>> findResource(std::span<const uint8_t> resources, uint16_t id);

// Horizontal and vertical resolution (16.16) of block 0x03ED.
std::optional<std::pair<Fixed, Fixed>> findResolution(std::span<const uint8_t> resources);

// IPTC datasets of record 2 that become text items.
struct IptcText {
  OSType type;
  std::span<const uint8_t> text;
};
// The text datasets of record 2 in an IPTC block, in order. The walk ends
// at a record whose marker is not 0x1C or whose data pass the block's end.
std::vector<IptcText> iptcTextItems(std::span<const uint8_t> block);

}  // namespace velumar::photoshop
