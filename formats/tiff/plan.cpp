/*
 * Reads one image's directory and turns it into a DecodePlan: where the strips or tiles lie, which
 * row decoder to use and how the samples are laid out. planDecode() first gathers the tags, then
 * settles the layout, the codec, the sample format and the padded size, each stage relying on the
 * limits checked by those before it. Combinations that the decoders or the caller's expectations
 * do not allow are refused here. The pixel data itself is not read.
 */
#include "formats/tiff/plan.h"

#include <algorithm>

#include "formats/tiff/common_tags.h"
#include "formats/tiff/describe.h"
#include "formats/tiff/fixed.h"

namespace velumar::tiff {
namespace {

// b must not be 0. For example, 1000 pixels in tiles of 256 need (1000 + 255) / 256 = 4 tiles. The
// 64-bit operands keep the sum from wrapping for 32-bit inputs.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The YCbCr conversion coefficients from YCbCrCoefficients (default
// ITU-R BT.601: 0.299, 0.587, 0.114).
Status ycbcrCoefficients(ByteSource& source, ByteOrder order, const Entry* e, YCbCrParams& p) {
  Fixed kr = fixedRatio(299, 1000), kg = fixedRatio(587, 1000), kb = fixedRatio(114, 1000);
  if (e) {
    if (e->type != kRational || e->count != 3) return malformed("YCbCrCoefficients not three RATIONALs");
    Fixed k[3];
    for (uint32_t i = 0; i < 3; ++i) {
      uint32_t n = 0, d = 0;
      VELUMAR_TRY(readRational(source, order, *e, i, n, d));
      k[i] = fixedRatio(n, d);
    }
    kr = k[0], kg = k[1], kb = k[2];
    // Green is the divisor of both ratios below.
    if (kg <= 0) return malformed("YCbCr green coefficient not positive");
  }
  // With the defaults, crFactor is 2 - 2 x 0.299 = 1.402 and cbFactor 2 - 2 x 0.114 = 1.772. Red
  // and blue come from these, and green from what is left of Y after the red and blue shares,
  // which is why those are divided by kg.
  p.crFactor = 2 * kFixedOne - 2 * kr;
  p.cbFactor = 2 * kFixedOne - 2 * kb;
  p.krOverKg = fixedDivide(kr, kg);
  p.kbOverKg = fixedDivide(kb, kg);
  return Status::success();
}

}  // namespace

// Gives a copy of the common format with only the plane number changed. A palette pointer in the
// copy still refers to the table that `palette` owns, so the copy must not outlive that table.
RowFormat DecodePlan::formatForPlane(uint32_t plane) const {
  RowFormat f = format;
  f.plane = static_cast<uint8_t>(plane);
  return f;
}

// The plan is cleared first and filled as checks pass, so after an error it may be half set and
// must not be used. An expected width, height or rowsPerStrip of 0 switches that check off; the
// expected tile size is compared whatever its value.
Status planDecode(ByteSource& source, const DecodeExpectations& expect, DecodePlan& plan) {
  plan = DecodePlan{};
  plan.fileSize = source.size();

  Header header;
  VELUMAR_TRY(readHeader(source, header));
  uint32_t offset = 0;
  // A missing image is reported as a malformed file here; other faults pass through unchanged.
  if (Status s = findDirectory(source, header, expect.imageIndex, offset); !s.ok())
    return s.fault == Fault::noSuchImage ? malformed(s.detail) : s;
  Directory dir;
  VELUMAR_TRY(readDirectory(source, header.order, offset, dir));
  if (dir.entries.empty()) return malformed("directory without entries");
  const ByteOrder order = header.order;
  plan.order = order;

  CommonTags t;
  bool havePhotometric = false, haveRps = false, predictor = false;
  uint32_t photometric = 0, rps = 0;
  const Entry* colorMap = nullptr;

  // The entries are taken by reference because colorMap keeps the address of one; `dir` must stay
  // alive and unchanged until the function ends.
  for (const Entry& e : dir.entries) {
    bool common = false;
    VELUMAR_TRY(readCommonTag(e, t, &common));
    if (common) {
      // The image must fit the descriptor's pixels.
      if (e.tag == tag::kImageWidth && expect.width && t.width > expect.width)
        return Status::fail(Fault::badRequest, "image wider than the descriptor");
      if (e.tag == tag::kImageLength && expect.height && t.height > expect.height)
        return Status::fail(Fault::badRequest, "image taller than the descriptor");
      continue;
    }
    switch (e.tag) {
      case tag::kPhotometric:
        VELUMAR_TRY(needInline(e));
        photometric = e.inlineValue;
        havePhotometric = true;
        break;
      case tag::kRowsPerStrip:
        VELUMAR_TRY(needInline(e));
        // The clamp below needs the height, so ImageLength (257) must come before RowsPerStrip
        // (278), as it does in ascending tag order.
        if (!t.haveHeight) return malformed("RowsPerStrip before ImageLength");
        // Zero or too large a value means one strip for the whole image: 0xFFFFFFFF with a height
        // of 600 gives 600.
        rps = e.inlineValue == 0 || e.inlineValue > t.height ? t.height : e.inlineValue;
        haveRps = true;
        break;
      case tag::kResolutionUnit:
        VELUMAR_TRY(needInline(e));
        if (e.inlineValue < 1 || e.inlineValue > 3) return unsupported("resolution unit");
        break;
      case tag::kPredictor:
        VELUMAR_TRY(needInline(e));
        // Prediction is accepted only if Compression has already been read as LZW, so this too
        // depends on the order of the entries (259 before 317). Value 2 with another compression
        // is refused, while value 1, no prediction, passes with any.
        if (e.inlineValue == kPredictorHorizontal && t.compression == kCompressionLzw) predictor = true;
        else if (e.inlineValue != 1) return unsupported("predictor");
        break;
      case tag::kColorMap: colorMap = &e; break;
      default:
        if (e.tag >= tag::kJpegProc && e.tag <= tag::kJpegACTables) return unsupported("JPEG tags");
        break;
    }
  }

  if (!t.haveWidth || !t.haveHeight || !havePhotometric) return malformed("ImageWidth, ImageLength or Photometric missing");
  if (photometric == kPhotometricPalette && !colorMap) return malformed("palette image without ColorMap");
  // This also keeps rps from being 0 when it divides the height below, since a rps of 0 can only
  // come from a height of 0.
  if (t.width == 0 || t.height == 0) return malformed("image without pixels");
  if (t.width > kMaxDimension || t.height > kMaxDimension) return unsupported("image larger than 32767 pixels");
  // A single separate plane is laid out just like contiguous samples. Changing it here spares
  // one-sample images the planar refusals further down.
  if (t.planar == kPlanarSeparate && t.spp == 1) t.planar = kPlanarContiguous;
  // The limit of 4 also bounds the four-element arrays that are later filled with one value per
  // sample.
  if (t.spp == 0 || t.spp > 4) return unsupported("samples per pixel");
  const uint32_t planes = t.planar == kPlanarSeparate ? t.spp : 1;
  if (!haveRps) rps = t.height;

  // Layout.
  UnitLayout& L = plan.layout;
  L.planes = planes;
  const bool anyTile = t.tileWidthE || t.tileLengthE || t.tileOffsets || t.tileCounts;
  // Without strip offsets the image must be fully tiled, with all four tile tags present.
  if (!t.stripOffsets) {
    if (t.stripCounts) return malformed("StripByteCounts without StripOffsets");
    if (!t.tileWidthE || !t.tileLengthE || !t.tileOffsets || !t.tileCounts) return malformed("neither strips nor complete tiles");
    if (t.tileWidth == 0 || t.tileLength == 0 || t.tileWidth % 16 != 0 || t.tileLength % 16 != 0)
      return malformed("tile size not a multiple of 16");
    if (t.tileWidth != expect.tileWidth || t.tileLength != expect.tileHeight)
      return unsupported("tile size differs from the descriptor's");
    L.tiled = true;
    L.unitWidth = t.tileWidth;
    L.unitHeight = t.tileLength;
    L.across = static_cast<uint32_t>(ceilDiv(t.width, t.tileWidth));
    L.down = static_cast<uint32_t>(ceilDiv(t.height, t.tileLength));
    // The product fits 32 bits: at most 32767 pixels in tiles of at least 16 make 2048 x 2048
    // tiles.
    L.perPlane = L.across * L.down;
    // Tile tables must match exactly, whereas strip tables may have more entries than needed.
    if (t.tileOffsets->count != uint64_t(L.perPlane) * planes || t.tileCounts->count != uint64_t(L.perPlane) * planes)
      return malformed("tile count does not match the image");
    L.offsets = *t.tileOffsets;
    L.byteCounts = *t.tileCounts;
  } else {
    if (anyTile) return malformed("strip and tile tags together");
    L.unitWidth = t.width;
    L.unitHeight = rps;
    L.down = static_cast<uint32_t>(ceilDiv(t.height, rps));
    L.perPlane = L.down;
    // The entries are copied into the plan, which therefore does not depend on `dir` once this
    // function returns.
    L.offsets = *t.stripOffsets;
    if (t.stripCounts) {
      // Without StripByteCounts, the size can be worked out only for uncompressed data in a single
      // strip. Three 8-bit samples, 100 pixels wide and 50 rows high, give 300 bytes a row and
      // 15000 in all.
      L.byteCounts = *t.stripCounts;
    } else if (t.bps && t.compression == kCompressionNone && t.stripOffsets->count == 1) {
      if (t.bps->type != kShort) return malformed("BitsPerSample not SHORT");
      uint32_t b[4] = {};
      VELUMAR_TRY(readUnsignedArray(source, order, *t.bps, std::span<uint32_t>(b, t.spp)));
      uint64_t sum = 0;
      for (uint32_t i = 0; i < t.spp; ++i) sum += b[i];
      const uint64_t derived = ceilDiv(sum * t.width, 8) * t.height;
      // The 64-bit product cannot overflow with at most 4 samples and 32767 pixels each way, so
      // this test is reliable and the narrowing below loses nothing.
      if (derived > UINT32_MAX) return malformed("derived strip size too large");
      L.derivedByteCount = true;
      L.derivedCount = static_cast<uint32_t>(derived);
    } else {
      return malformed("StripOffsets without StripByteCounts");
    }
    // Compares the clamped value, so a file that stores 0 matches a descriptor that gives the full
    // height.
    if (expect.rowsPerStrip != 0 && expect.rowsPerStrip != rps)
      return unsupported("rows per strip differ from the descriptor's");
    const uint64_t strips = uint64_t(L.perPlane) * planes;
    // This also makes sure that a derived count covers the whole image: it has one offset, so
    // several planes or several strips fail here.
    if (L.offsets.count < strips || (!L.derivedByteCount && L.byteCounts.count < strips))
      return malformed("fewer strips than the image needs");
  }
  // With a derived size byteCounts was not filled from the file, so its type and position are not
  // checked.
  if (!L.offsets.isShortOrLong() || (!L.derivedByteCount && !L.byteCounts.isShortOrLong()))
    return malformed("strip or tile table not SHORT or LONG");
  if (!L.offsets.fits || (!L.derivedByteCount && !L.byteCounts.fits))
    return truncated("strip or tile table past the end of the file");

  // Row decoder.
  Entry faxBits;
  switch (t.compression) {
    case kCompressionNone: plan.codec = Codec::none; break;
    case kCompressionModifiedHuffman:
      plan.codec = Codec::fax;
      plan.faxMode = FaxMode::modifiedHuffman;
      break;
    case kCompressionFaxGroup3:
      plan.codec = Codec::fax;
      // Bit 0 of T4Options selects two-dimensional coding.
      plan.faxMode = (t.t4 & 1) ? FaxMode::group3TwoD : FaxMode::group3OneD;
      break;
    case kCompressionFaxGroup4:
      plan.codec = Codec::fax;
      plan.faxMode = FaxMode::group4;
      break;
    case kCompressionLzw: plan.codec = Codec::lzw; break;
    case kCompressionPackBits: plan.codec = Codec::packBits; break;
    default: return unsupported("compression");
  }
  if (plan.codec == Codec::fax) {
    if (!t.bps) {
      // Fax data has one bit per sample, so a missing BitsPerSample is replaced by a made-up
      // entry, which lets the sample checks below run as usual. faxBits is declared outside this
      // block because t.bps points to it for the rest of the function.
      faxBits.type = kShort, faxBits.count = 1, faxBits.elementSize = 2, faxBits.isInline = true, faxBits.fits = true;
      faxBits.inlineValue = 1;
      t.bps = &faxBits;
    } else if (!t.bps->isInline || t.bps->inlineValue != 1) {
      return unsupported("fax image with more than one bit per sample");
    }
  } else if (t.compression == kCompressionNone && !t.bps && t.stripOffsets && t.stripOffsets->count == 1 && t.stripCounts &&
             t.stripCounts->isInline && uint64_t(t.stripCounts->inlineValue) == ceilDiv(t.width, 8) * t.height) {
    // An uncompressed one-strip image without BitsPerSample is taken as 1-bit when its byte count
    // is exactly that of packed 1-bit rows: 100 x 50 pixels need 13 x 50 = 650 bytes. With any
    // other count BitsPerSample stays missing.
    faxBits.type = kShort, faxBits.count = 1, faxBits.elementSize = 2, faxBits.isInline = true, faxBits.fits = true;
    faxBits.inlineValue = 1;
    t.bps = &faxBits;
  }
  if (t.fillOrder == 2 && plan.codec != Codec::fax) return unsupported("fill order 2 without fax compression");
  plan.reverseFill = t.fillOrder == 2;
  plan.t4Options = t.t4;

  // Sample layout.
  RowFormat& f = plan.format;
  f.order = order;
  // Clamped rather than cut, as 65538 would otherwise turn into 2, which is RGB. The switch below
  // uses the full value.
  f.photometric = static_cast<uint16_t>(std::min<uint32_t>(photometric, 0xFFFF));
  f.samplesPerPixel = static_cast<uint8_t>(t.spp);
  f.planar = t.planar == kPlanarSeparate;
  const OSType dest = expect.destinationFormat;
  auto bitsRead = [&](std::span<uint32_t> values) { return readBitsPerSample(source, order, t, values); };
  // Used for the layouts whose last sample is alpha, grey with two samples and RGB with four. The
  // flag is set before the check, so it means something only if the check succeeds.
  auto extraRule = [&] {
    f.associatedAlpha = t.extra && t.extra->isInline && t.extra->inlineValue == kExtraSampleAssociatedAlpha;
    return checkExtraSamples(t);
  };
  auto colorMapType = [&] { return checkColorMapType(*colorMap); };
  const uint32_t P = photometric, S = t.spp;
  switch (P) {
    case kPhotometricWhiteIsZero:
    case kPhotometricBlackIsZero:
      if (S == 1) {
        uint32_t b = 0;
        VELUMAR_TRY(inlineBitsPerSample(t, b));
        f.bitsPerSample = static_cast<uint8_t>(std::min<uint32_t>(b, 255));
        if (b == 1 || b == 2 || b == 4 || b == 8) {
          // The cast relies on the SourceKind values for 1, 2, 4 and 8 bits being those same
          // numbers; the palette case does so too.
          f.kind = static_cast<SourceKind>(b);
        } else if (b == 16) {
          f.kind = SourceKind::grey16;
          // `deep` is set only when the destination is the matching 16-bit format; with another
          // destination the source kind stays the same and the flag stays off.
          f.deep = dest == fourcc("b16g");
        } else if (b == 12) {
          if (t.compression != kCompressionNone) return unsupported("12-bit grey must be uncompressed");
          f.kind = SourceKind::grey12;
          f.deep = dest == fourcc("b16g");
        } else {
          return unsupported("grey bit depth");
        }
      } else if (S == 2) {
        uint32_t b[2];
        VELUMAR_TRY(bitsRead(b));
        if (b[0] != b[1] || !(b[0] == 16 || b[0] == 8 || b[0] == 4 || b[0] == 2 || b[0] == 1))
          return unsupported("grey with alpha bit depth");
        VELUMAR_TRY(extraRule());
        f.bitsPerSample = static_cast<uint8_t>(b[0]);
        if (b[0] == 16) {
          if (t.planar == kPlanarSeparate) return unsupported("planar 16-bit grey with alpha");
          f.kind = SourceKind::greyAlpha16;
          f.deep = dest == fourcc("b32a");
        } else {
          f.kind = SourceKind::greyAlpha;
        }
      } else {
        return unsupported("grey samples per pixel");
      }
      break;
    case kPhotometricRgb: {
      if (S != 3 && S != 4) return unsupported("RGB samples per pixel");
      if (!t.bps) return malformed("BitsPerSample missing");
      if (t.bps->type != kShort) return malformed("BitsPerSample not SHORT");
      // A count of 1 is accepted as well as one value per sample.
      if (t.bps->count != S && t.bps->count != 1) return malformed("BitsPerSample count");
      uint32_t b[4];
      VELUMAR_TRY(readUnsignedArray(source, order, *t.bps, std::span<uint32_t>(b, S)));
      for (uint32_t i = 1; i < S; ++i)
        if (b[i] != b[0]) return unsupported("RGB samples of different depths");
      if (!(b[0] == 16 || b[0] == 8 || b[0] == 4)) return unsupported("RGB bit depth");
      if (S == 4) VELUMAR_TRY(extraRule());
      f.bitsPerSample = static_cast<uint8_t>(b[0]);
      if (b[0] == 8) {
        f.kind = S == 3 ? SourceKind::rgb8 : SourceKind::quad8;
      } else if (b[0] == 4) {
        f.kind = S == 3 ? SourceKind::rgb4 : SourceKind::rgba4;
      } else {
        // Planes of 16-bit samples have no destination lane layout.
        if (t.planar == kPlanarSeparate) return unsupported("planar 16-bit RGB");
        f.kind = S == 3 ? SourceKind::rgb16 : SourceKind::rgba16;
        f.deep = dest == fourcc(S == 3 ? "b48r" : "b64a");
      }
      break;
    }
    case kPhotometricPalette:
      if (S == 1) {
        uint32_t b = 0;
        VELUMAR_TRY(inlineBitsPerSample(t, b));
        if (!(b == 1 || b == 2 || b == 4 || b == 8)) return unsupported("palette bit depth");
        VELUMAR_TRY(colorMapType());
        // An indexed image gets the same kind as grey of its depth; the photometric in `f` still
        // tells them apart.
        f.kind = static_cast<SourceKind>(b);
        f.bitsPerSample = static_cast<uint8_t>(b);
      } else if (S == 2) {
        VELUMAR_TRY(checkPaletteWithAlpha(source, order, t, *colorMap));
        f.kind = SourceKind::quad8;
        f.bitsPerSample = 8;
        f.photometric = kPhotometricPaletteAlpha;
        // Each colour is the high byte of the map's 16-bit value.
        const uint32_t perChannel = colorMap->count / 3;
        // The map holds all the reds, then the greens, then the blues, so channel c starts at c x
        // perChannel. An 8-bit index needs 256 entries in each.
        if (perChannel < 256) return malformed("ColorMap smaller than the palette");
        // make_shared zeroes the array, which the OR-ing below needs.
        auto lookup = std::make_shared<std::array<uint32_t, 256>>();
        uint32_t channel[256];
        for (uint32_t c = 0; c < 3; ++c) {
          VELUMAR_TRY(readUnsignedRange(source, order, *colorMap, uint64_t(c) * perChannel, channel));
          // Builds 0x00RRGGBB: red is shifted by 16, green by 8 and blue by 0. The map values
          // 0x8000, 0x4000 and 0xFF00 give 0x8040FF.
          for (uint32_t i = 0; i < 256; ++i) (*lookup)[i] |= ((channel[i] >> 8) & 0xFF) << (16 - 8 * c);
        }
        plan.palette = lookup;
      } else {
        return unsupported("palette samples per pixel");
      }
      break;
    case kPhotometricSeparated:
      VELUMAR_TRY(checkCmyk(source, order, t));
      f.kind = SourceKind::quad8;
      f.bitsPerSample = 8;
      break;
    case kPhotometricYCbCr: {
      VELUMAR_TRY(checkYCbCr(source, order, t));
      // YCbCr shares its kind with 8-bit RGB, so code that looks at the kind alone cannot tell the
      // two apart.
      f.kind = SourceKind::rgb8;
      f.bitsPerSample = 8;
      VELUMAR_TRY(ycbcrCoefficients(source, order, t.yccCoefficients, f.ycbcr));
      uint32_t h = 0, v = 0;
      VELUMAR_TRY(readYCbCrSubsampling(source, order, t, h, v));
      f.ycbcr.h = static_cast<uint8_t>(h);
      f.ycbcr.v = static_cast<uint8_t>(v);
      break;
    }
    default: return unsupported("photometric interpretation");
  }

  // Tested after the switch because it needs the final kind. Separate planes are left to RGB,
  // separated colour and grey with alpha of up to 8 bits.
  if (t.planar == kPlanarSeparate && !(P == kPhotometricRgb || P == kPhotometricSeparated || f.kind == SourceKind::greyAlpha))
    return unsupported("planar layout for this photometric");
  if (t.sampleFormat) {
    if (t.sampleFormat->type != kShort) return malformed("SampleFormat not SHORT");
    bool allOne = false;
    VELUMAR_TRY(allValuesAre(source, order, *t.sampleFormat, 1, allOne));
    if (!allOne) return unsupported("sample format other than unsigned integers");
  }

  // The row decoders each take a set of layouts.
  const bool sixteen = f.kind == SourceKind::grey16 || f.kind == SourceKind::greyAlpha16 ||
                       f.kind == SourceKind::rgb16 || f.kind == SourceKind::rgba16;
  const bool uncompressedOnly = f.kind == SourceKind::grey12 || f.photometric == kPhotometricPaletteAlpha || P == kPhotometricYCbCr;
  // PackBits takes neither 16-bit samples nor the uncompressed-only layouts, LZW refuses only the
  // latter, and fax takes 1-bit samples alone. A new SourceKind passes PackBits and LZW unless it
  // is added to one of the two sets above.
  if ((plan.codec == Codec::packBits && (sixteen || uncompressedOnly)) || (plan.codec == Codec::lzw && uncompressedOnly) ||
      (plan.codec == Codec::fax && f.kind != SourceKind::bits1))
    return Status::fail(Fault::unhandledKind, "row decoder does not handle this sample layout");
  // Fax rows are written as decoded (1 = black) whatever the photometric.
  if (plan.codec == Codec::fax) f.photometric = 0;
  plan.predictor = predictor;
  // A borrowed pointer: plan.palette owns the table and must be kept as long as the format is
  // used.
  if (plan.palette) f.paletteLookup = plan.palette.get();

  plan.width = t.width;
  plan.height = t.height;
  plan.compression = static_cast<uint16_t>(t.compression);
  // Keeps the file's own value, whereas f.photometric may have been replaced for fax data or a
  // palette with alpha.
  plan.photometric = static_cast<uint16_t>(std::min<uint32_t>(photometric, 0xFFFF));
  if (L.tiled) {
    // The size covered by whole tiles: a width of 1000 in tiles of 256 becomes 4 x 256 = 1024.
    plan.paddedWidth = L.across * L.unitWidth;
    plan.paddedHeight = L.down * L.unitHeight;
  } else if (isYCbCr(f)) {
    // Rounded up to whole chroma blocks, so a width of 101 with h = 2 becomes 102.
    plan.paddedWidth = static_cast<uint32_t>(ceilDiv(t.width, f.ycbcr.h) * f.ycbcr.h);
    plan.paddedHeight = static_cast<uint32_t>(ceilDiv(t.height, f.ycbcr.v) * f.ycbcr.v);
  } else {
    plan.paddedWidth = t.width;
    plan.paddedHeight = t.height;
  }

  // The file must be able to hold what the image claims.
  const uint64_t decoded = sourceRowBytes(f, L.unitWidth) * planes * L.across *
                           ceilDiv(uint64_t(L.down) * L.unitHeight, rowsPerSourceRow(f));
  // Units are counted at full height, so 50 rows in strips of 16 count as 64. The estimate can
  // therefore be somewhat above the image's real size, and a change to the limit has to leave room
  // for that.
  if (decoded > plausibleDecodedBytes(plan.compression, t.width, source.size()))
    return malformed("file too small for the image it describes");
  return Status::success();
}

}  // namespace velumar::tiff
