// The tags that the importer's description and the decompressor's plan read
// alike: image size, sample layout, strip and tile tables and the entries
// read later. Each reads its other tags itself, in the same walk, so that
// rules depending on tags seen before (and which fault comes first) stay in
// directory order.
#pragma once
#include <cstdint>
#include <span>

#include "formats/common/status.h"
#include "formats/tiff/directory.h"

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

// Rules both read the sample layout by.
// BitsPerSample as one inline value.
Status inlineBitsPerSample(const CommonTags& tags, uint32_t& bits);
// BitsPerSample as SHORTs, one per value wanted (or one for all).
Status readBitsPerSample(ByteSource& source, ByteOrder order, const CommonTags& tags, std::span<uint32_t> bits);
// ExtraSamples, when present, is one inline value.
Status checkExtraSamples(const CommonTags& tags);
// The ColorMap's values are SHORT or LONG.
Status checkColorMapType(const Entry& colorMap);
// Palette with alpha (photometric 3, two samples): 8 + 8 bits, one extra
// sample, an uncompressed image.
Status checkPaletteWithAlpha(ByteSource& source, ByteOrder order, const CommonTags& tags, const Entry& colorMap);
// CMYK (photometric 5): four 8-bit samples, ink set 1.
Status checkCmyk(ByteSource& source, ByteOrder order, const CommonTags& tags);
// YCbCr (photometric 6): three 8-bit samples, uncompressed and contiguous.
Status checkYCbCr(ByteSource& source, ByteOrder order, const CommonTags& tags);
// YCbCrSubSampling's factors (1, 2 or 4 each), 2 and 2 without the tag.
Status readYCbCrSubsampling(ByteSource& source, ByteOrder order, const CommonTags& tags, uint32_t& h, uint32_t& v);

}  // namespace velumar::tiff
