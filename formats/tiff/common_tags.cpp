#include "formats/tiff/common_tags.h"

namespace velumar::tiff {

Status needInline(const Entry& e) {
  return e.isInline ? Status::success() : unsupported("scalar tag stored out of line");
}

Status readCommonTag(const Entry& e, CommonTags& t, bool* read) {
  *read = true;
  // A scalar tag whose value must be one of two.
  const auto oneOfTwo = [&](uint32_t& value, const char* what) {
    VELUMAR_TIFF_TRY(needInline(e));
    if (e.inlineValue != 1 && e.inlineValue != 2) return unsupported(what);
    value = e.inlineValue;
    return Status::success();
  };
  const auto scalar = [&](uint32_t& value) {
    VELUMAR_TIFF_TRY(needInline(e));
    value = e.inlineValue;
    return Status::success();
  };
  switch (e.tag) {
    case tag::kImageWidth: t.haveWidth = true; return scalar(t.width);
    case tag::kImageLength: t.haveHeight = true; return scalar(t.height);
    case tag::kBitsPerSample: t.bps = &e; break;
    case tag::kCompression: return scalar(t.compression);
    case tag::kFillOrder: return oneOfTwo(t.fillOrder, "fill order");
    case tag::kStripOffsets: t.stripOffsets = &e; break;
    case tag::kStripByteCounts: t.stripCounts = &e; break;
    case tag::kSamplesPerPixel: return scalar(t.spp);
    case tag::kPlanarConfiguration: return oneOfTwo(t.planar, "planar configuration");
    case tag::kT4Options: return scalar(t.t4);
    case tag::kT6Options:
    case tag::kYCbCrPositioning: return needInline(e);
    case tag::kTileWidth: t.tileWidthE = &e; return scalar(t.tileWidth);
    case tag::kTileLength: t.tileLengthE = &e; return scalar(t.tileLength);
    case tag::kTileOffsets: t.tileOffsets = &e; break;
    case tag::kTileByteCounts: t.tileCounts = &e; break;
    case tag::kInkSet: return oneOfTwo(t.inkSet, "ink set");
    case tag::kExtraSamples: t.extra = &e; break;
    case tag::kSampleFormat: t.sampleFormat = &e; break;
    case tag::kYCbCrCoefficients: t.yccCoefficients = &e; break;
    case tag::kYCbCrSubSampling: t.yccSubsampling = &e; break;
    default: *read = false; break;
  }
  return Status::success();
}

}  // namespace velumar::tiff
