// The Photo CD image pack: where each resolution lies, how the stored
// PhotoYCC levels are laid out, and which of them a descriptor names.
//
// A pack holds one photograph at five resolutions. The three lower ones
// (Base/16, Base/4, Base) are stored as PhotoYCC row pairs; 4Base and 16Base
// are Huffman-coded corrections to an enlargement of the level below
// (corrections.h). All numbers in the pack are big-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velumar::photocd {

inline constexpr uint32_t kSectorSize = 2048;
inline constexpr uint32_t kSignatureOffset = 2048;
inline constexpr char kSignature[] = "PCD_IPI";
inline constexpr uint32_t kSignatureSize = 7;
inline constexpr uint32_t kHeaderSize = 3 * kSectorSize;      // what identification reads
inline constexpr uint32_t kFourBaseEndOffset = 5635;          // end of the 4Base area, in sectors
inline constexpr uint32_t kSixteenBaseEndOffset = 5637;       // end of the 16Base area, in sectors
inline constexpr uint32_t kAttributesOffset = 0x0E02;         // low two bits: the rotation
inline constexpr uint32_t kFourBaseSector = 384;              // start of the 4Base area

enum class Level : uint8_t { base16, base4, base, fourBase, sixteenBase };

struct LevelInfo {
  Level level;
  uint16_t width;
  uint16_t height;
  uint32_t offset;  // stored levels: first byte of the row pairs
};

// The five resolutions, lowest first; the importer's image N is entry N - 1.
inline constexpr LevelInfo kLevels[] = {
    {Level::base16, 192, 128, 4 * kSectorSize},
    {Level::base4, 384, 256, 23 * kSectorSize},
    {Level::base, 768, 512, 96 * kSectorSize},
    {Level::fourBase, 1536, 1024, 0},
    {Level::sixteenBase, 3072, 2048, 0},
};
inline constexpr std::size_t kStoredLevels = 3;

std::optional<LevelInfo> levelForWidth(uint32_t width);

// Bytes of a stored PhotoYCC image: 1.5 bytes per pixel (a luma sample per
// pixel, one C1 and one C2 per 2 x 2 block).
constexpr uint64_t storedSize(uint32_t width, uint32_t height) { return uint64_t{width} * height * 3 / 2; }

// What the first three sectors say.
struct PackHeader {
  uint16_t fourBaseEnd = 0;     // sectors; 0 when the pack has no 4Base data
  uint16_t sixteenBaseEnd = 0;  // sectors; 0 when the pack has no 16Base data
  uint8_t rotation = 0;         // quarter turns, as the pack's attributes record it
};

bool hasSignature(std::span<const uint8_t> header);
// The header of a pack whose first kHeaderSize bytes are given; nothing
// when the signature is missing.
std::optional<PackHeader> readHeader(std::span<const uint8_t> header);

// How many resolutions a pack of `size` bytes holds: the three stored ones
// when the data reaches them, plus 4Base and 16Base when the header locates
// their areas inside the data. 0 when not even Base/16 is there.
std::size_t levelCount(const PackHeader& header, uint64_t size);

// Bytes a level occupies from the start of the pack (what the decompressor
// reports as the compressed size); nothing for a level the header does not
// locate.
std::optional<uint64_t> packExtent(const PackHeader& header, Level level, uint32_t height);

}  // namespace velumar::photocd
