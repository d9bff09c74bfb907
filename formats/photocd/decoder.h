// Decoding one resolution of an image pack (or raw PhotoYCC data) into
// luma and chroma planes with one sample of each per pixel.
#pragma once
#include <cstdint>
#include <span>

#include "formats/photocd/colour.h"
#include "formats/photocd/pack.h"
#include "formats/photocd/planes.h"
#include "formats/common/status.h"

namespace velumar::photocd {

struct YccImage {
  Plane luma, chroma1, chroma2;  // all of the image's size
  Green green = Green::tables;   // how the colour conversion forms green

  uint32_t width() const { return luma.width; }
  uint32_t height() const { return luma.height; }
};

// Rows of stored PhotoYCC data: pairs of luma rows followed by the pair's
// C1 and C2 rows at half width.
Status readStored(std::span<const uint8_t> data, uint64_t offset, uint32_t width, uint32_t height, Plane& luma, Plane& chroma1,
                 Plane& chroma2);

// Raw PhotoYCC data of the given size (even width and height).
Status decodeRaw(std::span<const uint8_t> data, uint32_t width, uint32_t height, YccImage& out);

// One of the five levels of a pack; `data` starts at the pack's first byte
// and holds at least packExtent() bytes for the level.
Status decodeLevel(std::span<const uint8_t> data, const PackHeader& header, Level level, YccImage& out);

// The sectors of the correction areas.
inline constexpr uint32_t kFourBaseRowTableSector = 387;
inline constexpr uint32_t kFourBaseTableSector = 388;
inline constexpr uint32_t kFourBaseRowTableEntries = 256;      // one per four rows
inline constexpr uint32_t kSixteenBaseRowTableSector = 10;     // from the start of the 16Base area
inline constexpr uint32_t kSixteenBaseTableSector = 12;
inline constexpr uint32_t kSixteenBaseRowTableEntries = 2048;  // luma and chroma entry per row pair

}  // namespace velumar::photocd
