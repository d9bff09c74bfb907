// Fuzz target for the Photo CD correction decoder: the input becomes the
// correction areas of an image pack whose stored levels are flat grey, and
// the pack is decoded at 4Base and 16Base. The first two input bytes are
// the end of the 4Base area in sectors past sector 384 and a byte that
// places the 16Base area; the rest is laid out from sector 387 (the 4Base
// row table) on. Every outcome is fine but a crash or a fault reported as
// success with planes of the wrong size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "formats/photocd/decoder.h"
#include "velumar/bytes.h"

using namespace velumar::photocd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t rest = size - 2;
  const uint32_t firstSector = kFourBaseRowTableSector;
  const std::size_t packSize = std::size_t{firstSector} * kSectorSize + rest;
  std::vector<uint8_t> pack(packSize, 0x80);
  std::memcpy(pack.data() + kSignatureOffset, kSignature, kSignatureSize);
  const auto fourBaseEnd = static_cast<uint16_t>(kFourBaseSector + 4 + data[0]);
  const auto sixteenBaseEnd = static_cast<uint16_t>(fourBaseEnd + 13 + data[1]);
  velumar::storeU16be(pack.data() + kFourBaseEndOffset, fourBaseEnd);
  velumar::storeU16be(pack.data() + kSixteenBaseEndOffset, sixteenBaseEnd);
  std::memcpy(pack.data() + std::size_t{firstSector} * kSectorSize, data + 2, rest);

  const std::span<const uint8_t> bytes(pack);
  const auto header = readHeader(bytes);
  if (!header) __builtin_trap();
  for (Level level : {Level::fourBase, Level::sixteenBase}) {
    YccImage image;
    const LevelInfo& info = kLevels[static_cast<std::size_t>(level)];
    if (!decodeLevel(bytes, *header, level, image).ok()) continue;
    if (image.width() != info.width || image.height() != info.height || image.chroma1.width != info.width ||
        image.chroma2.height != info.height)
      __builtin_trap();
  }
  return 0;
}
