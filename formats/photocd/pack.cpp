/*
 * Reads the few header fields that locate a pack's levels and works out from them how far each
 * level reaches into the data. The signature is checked before a field is loaded, and the level
 * count rests on the same extents that a single level's size is taken from.
 */
#include "formats/photocd/pack.h"

#include <cstring>

#include "velumar/bytes.h"

namespace velumar::photocd {

std::optional<LevelInfo> levelForWidth(uint32_t width) {
  for (const LevelInfo& l : kLevels)
    if (l.width == width) return l;
  return std::nullopt;
}

bool hasSignature(std::span<const uint8_t> header) {
  // The size test comes first so that the comparison cannot read past a short header.
  return header.size() >= kSignatureOffset + kSignatureSize &&
         std::memcmp(header.data() + kSignatureOffset, kSignature, kSignatureSize) == 0;
}

std::optional<PackHeader> readHeader(std::span<const uint8_t> header) {
  if (header.size() < kHeaderSize || !hasSignature(header)) return std::nullopt;
  PackHeader h;
  h.fourBaseEnd = loadU16be(header.data() + kFourBaseEndOffset);
  h.sixteenBaseEnd = loadU16be(header.data() + kSixteenBaseEndOffset);
  h.rotation = header[kAttributesOffset] & 3;
  return h;
}

std::optional<uint64_t> packExtent(const PackHeader& header, Level level, uint32_t height) {
  switch (level) {
    case Level::base16:
    case Level::base4:
    case Level::base: {
      const LevelInfo& l = kLevels[static_cast<std::size_t>(level)];
      // Base/16 at height 128 ends at 8192 + 128 * 192 * 3 / 2 = 45056.
      return l.offset + uint64_t{height} * l.width * 3 / 2;
    }
    case Level::fourBase:
      if (header.fourBaseEnd <= kFourBaseSector) return std::nullopt;
      return uint64_t{header.fourBaseEnd} * kSectorSize;
    case Level::sixteenBase:
      if (header.fourBaseEnd <= kFourBaseSector || header.sixteenBaseEnd <= header.fourBaseEnd) return std::nullopt;
      return uint64_t{header.sixteenBaseEnd} * kSectorSize;
  }
  return std::nullopt;
}

std::size_t levelCount(const PackHeader& header, uint64_t size) {
  std::size_t count = 0;
  for (const LevelInfo& l : kLevels) {
    const auto extent = packExtent(header, l.level, l.height);
    // Stops at the first level that is absent or cut short, so the count is an unbroken run from
    // the lowest.
    if (!extent || *extent > size) break;
    ++count;
  }
  return count;
}

}  // namespace velumar::photocd
