/*
 * Gathers the directory entries that describe an image's size and layout into a CommonTags record,
 * then checks the sample layout against that record. readCommonTag takes one entry at a time:
 * scalars are copied from the inline value, while tags that may hold several values are kept as
 * pointers to their entry, so the entries must outlive the record. The later functions follow
 * those pointers and read the values through the ByteSource where they need them. They judge only
 * what has been gathered so far, so the tags they depend on must be read first.
 */
#include "formats/tiff/common_tags.h"

namespace velumar::tiff {

Status needInline(const Entry& e) {
  return e.isInline ? Status::success() : unsupported("scalar tag stored out of line");
}

// `*read` says only that the tag is known: it stays true when the value is refused, so the
// returned status must be checked as well. A tag that occurs twice overwrites what the first one
// left.
Status readCommonTag(const Entry& e, CommonTags& t, bool* read) {
  *read = true;
  // A scalar tag whose value must be one of two.
  const auto oneOfTwo = [&](uint32_t& value, const char* what) {
    VELUMAR_TRY(needInline(e));
    // The value is stored only once it has passed, so a refused tag leaves the field as it was (1
    // by default).
    if (e.inlineValue != 1 && e.inlineValue != 2) return unsupported(what);
    value = e.inlineValue;
    return Status::success();
  };
  const auto scalar = [&](uint32_t& value) {
    VELUMAR_TRY(needInline(e));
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
    // Both tags count as read, but only their inline storage is checked; their values are not
    // kept.
    case tag::kT6Options:
    case tag::kYCbCrPositioning: return needInline(e);
    // The entry is kept beside the value, so that a missing tag (null) can be told from one that
    // holds 0.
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

Status inlineBitsPerSample(const CommonTags& t, uint32_t& bits) {
  if (!t.bps) return malformed("BitsPerSample missing");
  if (!t.bps->isInline) return malformed("BitsPerSample not inline");
  bits = t.bps->inlineValue;
  return Status::success();
}

// The length of `bits` says how many values are wanted. The type is checked before anything is
// read from the source.
Status readBitsPerSample(ByteSource& source, ByteOrder order, const CommonTags& t, std::span<uint32_t> bits) {
  if (!t.bps) return malformed("BitsPerSample missing");
  if (t.bps->type != kShort) return malformed("BitsPerSample not SHORT");
  return readUnsignedArray(source, order, *t.bps, bits);
}

Status checkExtraSamples(const CommonTags& t) {
  if (t.extra && !(t.extra->isInline && t.extra->count == 1)) return unsupported("ExtraSamples not one inline value");
  return Status::success();
}

Status checkColorMapType(const Entry& colorMap) {
  return colorMap.isShortOrLong() ? Status::success() : malformed("ColorMap not SHORT or LONG");
}

// A single value stands for both samples and is compared directly; two values are read and must
// each be 8. The number of samples per pixel is not tested here. The order of the checks settles
// which fault is reported when several apply.
Status checkPaletteWithAlpha(ByteSource& source, ByteOrder order, const CommonTags& t, const Entry& colorMap) {
  if (!t.bps) return malformed("BitsPerSample missing");
  if (t.bps->count == 1) {
    if (t.bps->inlineValue != 8) return unsupported("palette with alpha bit depth");
  } else if (t.bps->count == 2) {
    uint32_t b[2];
    VELUMAR_TRY(readBitsPerSample(source, order, t, b));
    if (b[0] != 8 || b[1] != 8) return unsupported("palette with alpha bit depth");
  } else {
    return unsupported("palette with alpha bit depth");
  }
  VELUMAR_TRY(checkExtraSamples(t));
  VELUMAR_TRY(checkColorMapType(colorMap));
  if (t.compression != kCompressionNone) return unsupported("palette with alpha must be uncompressed");
  return Status::success();
}

namespace {

// `count` samples per pixel, each of 8 bits.
Status eightBitSamples(ByteSource& source, ByteOrder order, const CommonTags& t, uint32_t count, const char* samplesWhat,
                       const char* depthWhat) {
  // This comes first, so that `count` agrees with the image before that many depths are read. `b`
  // has room for four, the largest count passed in.
  if (t.spp != count) return unsupported(samplesWhat);
  uint32_t b[4];
  VELUMAR_TRY(readBitsPerSample(source, order, t, std::span<uint32_t>(b, count)));
  for (uint32_t i = 0; i < count; ++i)
    if (b[i] != 8) return unsupported(depthWhat);
  return Status::success();
}

}  // namespace

Status checkCmyk(ByteSource& source, ByteOrder order, const CommonTags& t) {
  VELUMAR_TRY(eightBitSamples(source, order, t, 4, "CMYK samples per pixel", "CMYK bit depth"));
  // The field starts at 1, so a file without the tag passes.
  if (t.inkSet != 1) return unsupported("ink set");
  return Status::success();
}

Status checkYCbCr(ByteSource& source, ByteOrder order, const CommonTags& t) {
  VELUMAR_TRY(eightBitSamples(source, order, t, 3, "YCbCr samples per pixel", "YCbCr bit depth"));
  if (t.compression != kCompressionNone || t.planar != kPlanarContiguous) return unsupported("YCbCr must be uncompressed and contiguous");
  return Status::success();
}

Status readYCbCrSubsampling(ByteSource& source, ByteOrder order, const CommonTags& t, uint32_t& h, uint32_t& v) {
  // The defaults are set before any check, so both outputs hold 2 even when the tag turns out to
  // be bad.
  h = v = 2;
  if (!t.yccSubsampling) return Status::success();
  if (!t.yccSubsampling->isShortOrLong() || t.yccSubsampling->count != 2) return malformed("YCbCrSubSampling not two SHORTs");
  uint32_t factors[2];
  VELUMAR_TRY(readUnsignedArray(source, order, *t.yccSubsampling, factors));
  // Both factors are checked before either is handed out: 4 and 3 fails as a pair and leaves 2 and
  // 2.
  for (uint32_t f : factors)
    if (f != 1 && f != 2 && f != 4) return unsupported("YCbCr subsampling");
  h = factors[0], v = factors[1];
  return Status::success();
}

}  // namespace velumar::tiff
