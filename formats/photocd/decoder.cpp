/*
 * Turns the bytes of a pack into luma and chroma planes of full image size. Stored levels are
 * copied out row pair by row pair, and their half-size chroma is then spread to one sample per
 * pixel. Both coded levels start from the Base image: its luma is enlarged and corrected to 4Base,
 * and for 16Base that result is enlarged and corrected once more, so the 4Base step cannot be
 * skipped. Chroma receives corrections at 16Base alone; at 4Base it is just enlarged.
 */
#include "formats/photocd/decoder.h"

#include <array>
#include <vector>

#include "formats/photocd/corrections.h"
#include "velumar/bytes.h"

namespace velumar::photocd {
namespace {

// Compares count with the room left after offset instead of adding the two, because the sum could
// wrap round and pass the test.
bool fits(std::span<const uint8_t> data, uint64_t offset, uint64_t count) {
  return offset <= data.size() && count <= data.size() - offset;
}

Status readStoredImage(std::span<const uint8_t> data, uint64_t offset, uint32_t width, uint32_t height, YccImage& out) {
  Plane c1, c2;
  VELUMAR_TRY(readStored(data, offset, width, height, out.luma, c1, c2));
  chromaToPixels(c1, out.chroma1);
  chromaToPixels(c2, out.chroma2);
  out.green = Green::tables;
  return Status::success();
}

// The 16-bit sector numbers of a row table.
template <std::size_t N>
Status readRowTable(std::span<const uint8_t> data, uint64_t offset, std::array<uint16_t, N>& table) {
  if (!fits(data, offset, 2 * N)) return truncated("row table past the data");
  for (std::size_t i = 0; i < N; ++i) table[i] = loadU16be(data.data() + offset + 2 * i);
  return Status::success();
}

// Sectors count from the start of the data. An offset equal to the data size is refused too, so
// the stream begins with at least one byte.
Status streamAt(std::span<const uint8_t> data, uint64_t sector, BitStream& bits) {
  const uint64_t offset = sector * kSectorSize;
  if (offset >= data.size()) return truncated("coded rows past the data");
  bits = BitStream(data, static_cast<std::size_t>(offset));
  return Status::success();
}

// Base luma enlarged twice with the 4Base corrections: the 4Base luma.
Status fourBaseLuma(std::span<const uint8_t> data, const Plane& baseLuma, Plane& luma) {
  std::array<uint16_t, kFourBaseRowTableEntries> rows{};
  VELUMAR_TRY(readRowTable(data, uint64_t{kFourBaseRowTableSector} * kSectorSize, rows));
  HuffmanTable table;
  std::size_t at = std::size_t{kFourBaseTableSector} * kSectorSize;
  VELUMAR_TRY(readHuffmanTable(data, at, table));
  BitStream bits;
  // The first table entry is the one used: the loop below finds the later rows by their headers,
  // in rising order from this single starting point.
  VELUMAR_TRY(streamAt(data, uint64_t{kFourBaseSector} + rows[0], bits));

  // Enlarging sets the size of luma, which the correction buffer and the loop then take over, so
  // it has to come first.
  enlarge2(baseLuma, luma);
  std::vector<int8_t> corrections(luma.width);
  for (uint32_t y = 0; y < luma.height; ++y) {
    RowHeader found;
    VELUMAR_TRY(seekRow(bits, RowFormat::fourBase, 1 << kLumaPlane, static_cast<uint16_t>(y), found));
    VELUMAR_TRY(decodeCorrections(bits, table, corrections.data(), corrections.size()));
    addCorrections(luma.row(y), corrections.data(), corrections.size());
  }
  return Status::success();
}

// The 16Base corrections: luma rows onto the 4Base luma enlarged twice,
// chroma rows (numbered by the first luma row of their pair) onto the Base
// chroma enlarged four times.
Status sixteenBase(std::span<const uint8_t> data, const PackHeader& header, const Plane& fourLuma, const Plane& c1, const Plane& c2,
                  YccImage& out) {
  const uint64_t area = header.fourBaseEnd;
  std::array<uint16_t, kSixteenBaseRowTableEntries> rows{};
  VELUMAR_TRY(readRowTable(data, (area + kSixteenBaseRowTableSector) * kSectorSize, rows));
  std::array<HuffmanTable, 3> tables;  // luma, chroma 1, chroma 2
  std::size_t at = static_cast<std::size_t>((area + kSixteenBaseTableSector) * kSectorSize);
  // The tables lie back to back and each call moves the offset to the next one, so they must be
  // read in the order luma, chroma 1, chroma 2.
  for (HuffmanTable& t : tables)
    VELUMAR_TRY(readHuffmanTable(data, at, t));

  BitStream bits;
  VELUMAR_TRY(streamAt(data, area + rows[0], bits));
  enlarge2(fourLuma, out.luma);
  std::vector<int8_t> corrections(out.luma.width);
  for (uint32_t y = 0; y < out.luma.height; ++y) {
    RowHeader found;
    VELUMAR_TRY(seekRow(bits, RowFormat::sixteenBase, 1 << kLumaPlane, static_cast<uint16_t>(y), found));
    VELUMAR_TRY(decodeCorrections(bits, tables[0], corrections.data(), corrections.size()));
    addCorrections(out.luma.row(y), corrections.data(), corrections.size());
  }

  // Base chroma is 384 x 256, so these planes are 1536 x 1024, half the 16Base size each way. The
  // correction buffer holds a luma row of 3072 and so has room for their rows.
  Plane chroma[2];
  enlarge4Halving(c1, chroma[0]);
  enlarge4Halving(c2, chroma[1]);
  // Chroma has its own starting sector in the second entry, so the stream is repositioned here
  // instead of reading on after the last luma row.
  VELUMAR_TRY(streamAt(data, area + rows[1], bits));
  for (uint32_t y = 0; y < chroma[0].height; ++y) {
    // The two planes of a row, in whichever order they come.
    uint8_t wanted = 1 << kChroma1Plane | 1 << kChroma2Plane;
    // The mask starts as 12 (bits 2 and 3). Once plane 2 is found, 8 remains and the next search
    // accepts plane 3 alone, so no plane is corrected twice for the same row.
    while (wanted) {
      RowHeader found;
      VELUMAR_TRY(seekRow(bits, RowFormat::sixteenBase, wanted, static_cast<uint16_t>(2 * y), found));
      const int which = found.plane == kChroma1Plane ? 0 : 1;
      VELUMAR_TRY(decodeCorrections(bits, tables[static_cast<std::size_t>(1 + which)], corrections.data(), chroma[which].width));
      addCorrections(chroma[which].row(y), corrections.data(), chroma[which].width);
      wanted = static_cast<uint8_t>(wanted & ~(1 << found.plane));
    }
  }
  enlarge2(chroma[0], out.chroma1);
  enlarge2(chroma[1], out.chroma2);
  out.green = Green::products;
  return Status::success();
}

}  // namespace

Status readStored(std::span<const uint8_t> data, uint64_t offset, uint32_t width, uint32_t height, Plane& luma, Plane& chroma1,
                 Plane& chroma2) {
  if (width == 0 || height == 0 || width % 2 || height % 2) return malformed("PhotoYCC size not in row pairs");
  if (!fits(data, offset, storedSize(width, height))) return truncated("stored image past the data");
  luma.resize(width, height);
  chroma1.resize(width / 2, height / 2);
  chroma2.resize(width / 2, height / 2);
  const uint8_t* p = data.data() + offset;
  // A pair takes 2 * width + width / 2 + width / 2 = 3 * width bytes. At 192 x 128 that is 64
  // pairs of 576 bytes, 36864 in all and equal to storedSize, so the size check above covers each
  // copy.
  for (uint32_t pair = 0; pair < height / 2; ++pair) {
    std::copy(p, p + 2 * width, luma.row(2 * pair));
    p += 2 * width;
    std::copy(p, p + width / 2, chroma1.row(pair));
    p += width / 2;
    std::copy(p, p + width / 2, chroma2.row(pair));
    p += width / 2;
  }
  return Status::success();
}

Status decodeRaw(std::span<const uint8_t> data, uint32_t width, uint32_t height, YccImage& out) {
  return readStoredImage(data, 0, width, height, out);
}

Status decodeLevel(std::span<const uint8_t> data, const PackHeader& header, Level level, YccImage& out) {
  const LevelInfo& info = kLevels[static_cast<std::size_t>(level)];
  // Relies on the order of Level, lowest first: base16, base4 and base are the stored ones.
  if (level <= Level::base) return readStoredImage(data, info.offset, info.width, info.height, out);
  if (!packExtent(header, level, info.height)) return malformed("level not in the pack");

  const LevelInfo& base = kLevels[static_cast<std::size_t>(Level::base)];
  Plane luma, c1, c2;
  VELUMAR_TRY(readStored(data, base.offset, base.width, base.height, luma, c1, c2));
  Plane fourLuma;
  VELUMAR_TRY(fourBaseLuma(data, luma, fourLuma));
  if (level == Level::fourBase) {
    out.luma = std::move(fourLuma);
    enlarge4Weighted(c1, out.chroma1);
    enlarge4Weighted(c2, out.chroma2);
    out.green = Green::tables;
    return Status::success();
  }
  return sixteenBase(data, header, fourLuma, c1, c2, out);
}

}  // namespace velumar::photocd
