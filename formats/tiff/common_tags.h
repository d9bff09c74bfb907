// The tags that the importer's description and the decompressor's plan read
// alike: image size, sample layout, strip and tile tables and the entries
// read later. Each reads its other tags itself, in the same walk, so that
// rules depending on tags seen before (and which fault comes first) stay in
// directory order.
#pragma once
#include <cstdint>

#include "formats/tiff/directory.h"
#include "formats/tiff/status.h"

namespace velumar::tiff {

struct CommonTags {
  bool haveWidth = false, haveHeight = false;
  uint32_t width = 0, height = 0;
  uint32_t compression = 1, fillOrder = 1, spp = 1, planar = 1, inkSet = 1, t4 = 0;
  uint32_t tileWidth = 0, tileLength = 0;
  const Entry *bps = nullptr, *stripOffsets = nullptr, *stripCounts = nullptr;
  const Entry *tileWidthE = nullptr, *tileLengthE = nullptr, *tileOffsets = nullptr, *tileCounts = nullptr;
  const Entry *extra = nullptr, *sampleFormat = nullptr, *yccCoefficients = nullptr, *yccSubsampling = nullptr;
};

// Scalar tags must be stored inline.
Status needInline(const Entry& e);

// Reads `e` into `tags` when it is one of the common tags (`*read` true),
// with their rules; leaves `*read` false for any other tag.
Status readCommonTag(const Entry& e, CommonTags& tags, bool* read);

}  // namespace velumar::tiff
