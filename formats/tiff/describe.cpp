/*
 * Turns one TIFF directory into an ImageDescription and refuses what the importer's rules do not
 * accept. describeImage() finds and reads the directory through openDirectory(), then hands it to
 * describeDirectory(). That method first loops over the tags, keeping values and pointers to
 * entries, and then checks layout, compression, depth and planar use before it fills the optional
 * outputs and compares the claimed size with the file. The order of these steps matters: the
 * compression step may supply a BitsPerSample entry for the depth rules, and the colour table and
 * the size check need the depth.
 */
#include "formats/tiff/describe.h"

#include <algorithm>

#include "formats/common/rows.h"
#include "formats/tiff/common_tags.h"
#include "formats/tiff/fixed.h"
#include "velumar/checked.h"

namespace velumar::tiff {
namespace {

// Marks RowsPerStrip as not seen. Being larger than a usual height, it also makes min(rps, height)
// come out as the height, so an image without the tag counts as one strip.
constexpr uint32_t kNoRowsPerStrip = 0x7FFFFFFF;

// Rounds the quotient up: 100 one-bit pixels need (100 + 7) / 8 = 13 bytes. b must not be 0.
uint64_t ceilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Compressions 2, 3 and 4 are Modified Huffman, Group 3 and Group 4.
bool isFax(uint32_t compression) { return compression >= 2 && compression <= 4; }

// A BitsPerSample of one inline SHORT 1, standing in for a missing one
// where the rules allow it.
Entry oneBitPerSample() {
  Entry e;
  e.tag = tag::kBitsPerSample;
  e.type = kShort;
  e.count = 1;
  e.elementSize = 2;
  e.isInline = true;
  e.fits = true;
  e.inlineValue = 1;
  return e;
}

// A ColorMap written as one LONG pointing at the map: read it as the 768
// SHORTs of an 8-bit map at that position.
Entry colorMapFromPointer(const Entry& e, uint64_t fileSize) {
  Entry m = e;
  m.type = kShort;
  m.count = 768;
  m.elementSize = 2;
  m.isInline = false;
  m.valuePosition = e.inlineValue;
  // The copied fits flag described the four inline bytes, so it is worked out again for the map
  // itself. A pointer of 5000 needs bytes 5000 to 6535, as 768 SHORTs take 1536 bytes.
  m.fits = rangeInside(m.valuePosition, m.byteSize(), fileSize);
  return m;
}

}  // namespace

uint64_t plausibleDecodedBytes(uint16_t compression, uint32_t width, uint64_t fileSize) {
  // Expansion bounds: uncompressed data needs its bytes (with room for a
  // file cut short); a PackBits packet turns 2 bytes into 128; an LZW code
  // of 12 bits stands for at most 4096 bytes; a fax row can be one bit (a
  // Group 4 vertical code against an identical row).
  uint64_t ratio = 2;
  // In fax data each of the 8 bits in a byte may stand for a whole row: at width 1728 a row is 216
  // bytes, so the ratio is 8 * 216 = 1728. The max with 1 keeps a zero width from giving a ratio
  // of 0.
  if (compression == kCompressionPackBits) ratio = 64;
  else if (compression == kCompressionLzw) ratio = 4096;
  else if (isFax(compression)) ratio = 8 * ceilDiv(std::max<uint32_t>(width, 1), 8);
  // The floor lets a small image open whatever its data, so that a blank
  // fax page of a few bytes still draws.
  constexpr uint64_t kFloor = uint64_t(1) << 24;
  // A product too large for 64 bits becomes UINT64_MAX, which refuses nothing. Otherwise 1000
  // bytes of PackBits give 64000 + 16777216 = 16841216.
  const auto scaled = checkedMul<uint64_t>(fileSize, ratio);
  return scaled ? *scaled + kFloor : UINT64_MAX;
}

// The order is fixed: the header supplies the byte order and the first offset, the chain walk
// turns the index into an offset, and only then can the entries be read.
Status openDirectory(ByteSource& source, uint32_t index, Header& header, Directory& directory) {
  VELUMAR_TRY(readHeader(source, header));
  uint32_t offset = 0;
  VELUMAR_TRY(findDirectory(source, header, index, offset));
  return readDirectory(source, header.order, offset, directory);
}

Status describeImage(ByteSource& source, const ImporterOptions& opts, ImageDescription& out) {
  // Clearing first means that a failure while opening leaves defaults here, not the values of an
  // earlier image.
  out = ImageDescription{};
  Header header;
  Directory directory;
  VELUMAR_TRY(openDirectory(source, opts.imageIndex, header, directory));
  return describeDirectory(source, directory, opts, out);
}

// On failure out may be partly filled, so it is meaningful only with a success status. The method
// keeps pointers into dir.entries while it runs, so the directory must not change meanwhile.
Status describeDirectory(ByteSource& source, const Directory& dir, const ImporterOptions& opts,
                         ImageDescription& out) {
  out = ImageDescription{};
  // Metadata mode implies lenient, so the strict branches below can rely on compression and depth
  // having been checked.
  const bool lenient = opts.lenient || opts.metadataMode;
  const ByteOrder order = dir.order;

  CommonTags t;
  uint32_t rps = kNoRowsPerStrip;
  Fixed unitFactor = kFixedOne;
  const Entry *colorMap = nullptr, *xres = nullptr, *yres = nullptr, *icc = nullptr;
  // These live at function scope because colorMap and t.bps may point to them long after the block
  // that fills them has ended.
  Entry colorMapStandIn, bpsStandIn;

  // Tag rules, in directory order: some depend on the tags seen before.
  for (const Entry& e : dir.entries) {
    bool common = false;
    // Tags taken by readCommonTag() land in t and skip the switch; the rules below read t as
    // filled so far.
    VELUMAR_TRY(readCommonTag(e, t, &common));
    if (common) continue;
    switch (e.tag) {
      case tag::kNewSubfileType:
        VELUMAR_TRY(needInline(e));
        out.newSubfileType = e.inlineValue;
        break;
      case tag::kPhotometric:
        VELUMAR_TRY(needInline(e));
        // Tested before narrowing, since a value such as 0x10002 would otherwise turn into 2.
        if (e.inlineValue > 0xFFFF) return unsupported("photometric interpretation");
        out.photometric = static_cast<uint16_t>(e.inlineValue);
        out.hasPhotometric = true;
        break;
      case tag::kRowsPerStrip: {
        VELUMAR_TRY(needInline(e));
        uint32_t v = e.inlineValue;
        if (!lenient) {
          // The clamp below needs the height, so in strict mode ImageLength has to come earlier in
          // the directory. With height 200, a RowsPerStrip of 0 or 0xFFFFFFFF becomes 200.
          if (!t.haveHeight) return malformed("RowsPerStrip before ImageLength");
          if (v == 0 || v > t.height) v = t.height;
        }
        rps = v;
        break;
      }
      // Only the entry is kept here. The value is computed after the loop, so ResolutionUnit may
      // come before or after the resolutions.
      case tag::kXResolution: xres = &e; break;
      case tag::kYResolution: yres = &e; break;
      case tag::kResolutionUnit:
        VELUMAR_TRY(needInline(e));
        // Unit 1 (none) and unit 2 (inch) both leave the number as it is; only centimetres need a
        // conversion to dots per inch.
        if (e.inlineValue == 1 || e.inlineValue == 2) unitFactor = kFixedOne;
        else if (e.inlineValue == 3) unitFactor = kCentimetreFactor;
        else return unsupported("resolution unit");
        break;
      case tag::kPredictor:
        VELUMAR_TRY(needInline(e));
        // Looks at the compression read so far, so horizontal differencing passes only if
        // t.compression is already LZW when this tag is reached.
        if (e.inlineValue != kPredictorNone && !(e.inlineValue == kPredictorHorizontal && t.compression == kCompressionLzw)) return unsupported("predictor");
        break;
      case tag::kColorMap:
        // A real map has at least six values (two entries for three channels), so a single LONG
        // can only be a position.
        if (e.type == kLong && e.count == 1) {
          colorMapStandIn = colorMapFromPointer(e, source.size());
          colorMap = &colorMapStandIn;
        } else {
          colorMap = &e;
        }
        break;
      case tag::kJpegProc:
      case tag::kJpegRestartInterval:
      case tag::kJpegLosslessPredictors:
      case tag::kJpegPointTransforms:
      case tag::kJpegQTables:
      case tag::kJpegDCTables:
      case tag::kJpegACTables:
        // Lenient mode steps over these tags without reading their values.
        if (!lenient) return unsupported("JPEG tables");
        break;
      case tag::kJpegInterchangeFormat:
      case tag::kJpegInterchangeFormatLength:
        if (!lenient) return unsupported("JPEG interchange format");
        if (opts.want & kWantJpeg) {
          VELUMAR_TRY(needInline(e));
          (e.tag == tag::kJpegInterchangeFormat ? out.jpegOffset : out.jpegLength) = e.inlineValue;
        }
        break;
      case tag::kIccProfile: icc = &e; break;
      case tag::kExifIfd: out.hasExifDirectory = true; break;
      default: break;
    }
  }
  out.width = t.width;
  out.height = t.height;
  // Clamped instead of cut, so that 0x10001 is reported as 0xFFFF and cannot pass for compression
  // 1.
  out.compression = static_cast<uint16_t>(std::min<uint32_t>(t.compression, 0xFFFF));
  if (t.extra && t.extra->isInline && t.extra->count == 1) out.extraSample = t.extra->inlineValue;

  // Completeness and layout.
  if (!lenient) {
    if (!t.haveWidth || !t.haveHeight || !out.hasPhotometric) return malformed("ImageWidth, ImageLength or Photometric missing");
    if (out.photometric == kPhotometricPalette && !colorMap) return malformed("palette image without ColorMap");
  }
  // With one sample both layouts store the same bytes. Treating it as contiguous keeps
  // single-sample images clear of the planar refusals further down.
  if (t.planar == kPlanarSeparate && t.spp == 1) t.planar = kPlanarContiguous;
  // Separate planes each have their own strips or tiles, so the tables grow by this factor.
  const uint32_t planes = t.planar == kPlanarSeparate ? t.spp : 1;

  const bool anyTile = t.tileWidthE || t.tileLengthE || t.tileOffsets || t.tileCounts;
  bool countsPresent = t.stripCounts != nullptr;
  // A lone uncompressed strip may lack its byte count, as its size follows from the dimensions.
  // This flag only decides whether rowsPerStrip is reported.
  if (t.stripOffsets && !t.stripCounts && t.bps && t.compression == kCompressionNone && t.stripOffsets->count == 1) countsPresent = true;
  if ((t.stripOffsets || t.stripCounts) && anyTile) return malformed("strip and tile tags together");
  if (t.stripCounts && !t.stripOffsets) return malformed("StripByteCounts without StripOffsets");
  if (t.stripOffsets && countsPresent && rps != kNoRowsPerStrip) out.rowsPerStrip = rps;
  if (t.stripOffsets && !lenient) {
    // Each strip needs an offset and a byte count; a table shorter than the
    // image cannot be drawn.
    const uint32_t rowsEach = std::max<uint32_t>(1, std::min(rps, t.height));
    // Height 100 with 30 rows per strip gives 4 strips; with three separate planes the tables need
    // 12 entries.
    const uint64_t strips = ceilDiv(t.height, rowsEach) * planes;
    if (!t.stripOffsets->isShortOrLong() || (t.stripCounts && !t.stripCounts->isShortOrLong()))
      return malformed("strip table not SHORT or LONG");
    if (!t.stripOffsets->fits || (t.stripCounts && !t.stripCounts->fits)) return truncated("strip table past the end of the file");
    // Longer tables are accepted and only shorter ones refused, unlike the tile tables below,
    // which must match exactly.
    if (t.stripOffsets->count < strips || (t.stripCounts && t.stripCounts->count < strips))
      return malformed("fewer strips than the image needs");
  }
  if (anyTile) {
    if (!t.tileWidthE) return malformed("tile tags without TileWidth");
    if (!t.tileLengthE || !t.tileOffsets || !t.tileCounts) return malformed("incomplete tile tags");
    // Zero is refused here, before the tile count divides by these sizes.
    if (t.tileWidth == 0 || t.tileLength == 0 || t.tileWidth % 16 != 0 || t.tileLength % 16 != 0)
      return malformed("tile size not a multiple of 16");
    // A 100 x 50 image in 64 x 32 tiles needs 2 across and 2 down, so 4 per plane.
    const uint64_t tiles = ceilDiv(t.height, t.tileLength) * ceilDiv(t.width, t.tileWidth) * planes;
    if (t.tileOffsets->count != tiles || t.tileCounts->count != tiles) return malformed("tile count does not match the image");
    if (!t.tileOffsets->fits || !t.tileCounts->fits) return truncated("tile table past the end of the file");
    out.tileWidth = t.tileWidth;
    out.tileHeight = t.tileLength;
  }
  if (!t.stripOffsets && !anyTile && !lenient) return malformed("neither strips nor tiles");

  // Compression.
  if (!opts.metadataMode) {
    if (t.compression > kCompressionPackBits) return unsupported("compression");
    switch (t.compression) {
      case kCompressionNone:
        // Without BitsPerSample, one bit is assumed only if the strip's size confirms it: at 100 x
        // 50 the byte count must be 13 * 50 = 650.
        if (!lenient && !t.bps && t.stripOffsets && t.stripOffsets->count == 1 && t.stripCounts && t.stripCounts->count == 1 &&
            t.stripCounts->isInline && uint64_t(t.stripCounts->inlineValue) == ceilDiv(t.width, 8) * t.height) {
          bpsStandIn = oneBitPerSample();
          t.bps = &bpsStandIn;
        }
        break;
      case kCompressionModifiedHuffman:
      case kCompressionFaxGroup3:
      case kCompressionFaxGroup4:
        // Fax coding knows only black and white runs, so a missing depth can be filled in as 1 and
        // any other depth contradicts the compression.
        if (!t.bps) {
          bpsStandIn = oneBitPerSample();
          t.bps = &bpsStandIn;
        } else if (!t.bps->isInline || t.bps->inlineValue != 1) {
          return unsupported("fax image with more than one bit per sample");
        }
        break;
      case kCompressionLzw:
      case kCompressionPackBits: break;
      case kCompressionOldJpeg:
        // Exif keeps its thumbnail in the second directory under this compression, hence the
        // pairing of lenient mode with index 2.
        if (!(lenient && opts.imageIndex == 2)) return unsupported("JPEG compression");
        break;
      case kCompressionJpeg:
        if (!(lenient && opts.imageIndex == 1)) return unsupported("JPEG compression");
        break;
      default: return unsupported("compression");
    }
  }
  // Reversed bit order is accepted for the fax compressions alone.
  if (t.fillOrder != 1 && !isFax(t.compression)) return unsupported("fill order 2 without fax compression");

  // Depth and pixel format.
  const uint32_t P = out.photometric;
  const uint32_t S = t.spp;
  uint32_t ycbcrH = 0, ycbcrV = 0;
  if (!opts.metadataMode) {
    if (lenient) {
      // Lenient mode reports 24 without looking at the samples. The depth rules, and with them the
      // colour table, apply to strict mode only.
      out.depth = 24;
    } else {
      auto bitsInline = [&](uint32_t& b) { return inlineBitsPerSample(t, b); };
      auto bitsRead = [&](std::span<uint32_t> values) { return readBitsPerSample(source, order, t, values); };
      auto extraRule = [&] { return checkExtraSamples(t); };
      auto colorMapType = [&] { return checkColorMapType(*colorMap); };
      // Samples of 16 bits are accepted only when interleaved and not packed with PackBits.
      const bool deepAllowed = t.planar == kPlanarContiguous && t.compression != kCompressionPackBits;
      switch (P) {
        case kPhotometricWhiteIsZero:
        case kPhotometricBlackIsZero:
          if (S == 1) {
            uint32_t b = 0;
            VELUMAR_TRY(bitsInline(b));
            if (b == 1) {
              out.depth = 1;
            } else if (b == 2 || b == 4 || b == 8) {
              // Grey depths are offset by 32, so 2, 4 and 8 bits become 34, 36 and 40. One bit
              // stays plain depth 1.
              out.depth = static_cast<int16_t>(b + 32);
            } else if (b == 16) {
              if (!deepAllowed) return unsupported("16-bit grey with PackBits or planes");
              out.depth = 40;
              out.pixelFormat = fourcc("b16g");
            } else if (b == 12) {
              // Two 12-bit samples fill three bytes, so an even width makes each row end on a byte
              // boundary.
              if (t.planar != kPlanarContiguous || t.compression != kCompressionNone || t.width % 2 != 0)
                return unsupported("12-bit grey must be uncompressed and of even width");
              out.depth = 40;
              out.pixelFormat = fourcc("b16g");
            } else {
              return unsupported("grey bit depth");
            }
          } else if (S == 2) {
            uint32_t b[2];
            VELUMAR_TRY(bitsRead(b));
            VELUMAR_TRY(extraRule());
            // Both channels must have the same depth; all accepted depths are reported as 32, and
            // 16 bits also sets a pixel format.
            if (b[0] != b[1] || !(b[0] == 16 || b[0] == 8 || b[0] == 4 || b[0] == 2 || b[0] == 1))
              return unsupported("grey with alpha bit depth");
            if (b[0] == 16) {
              if (!deepAllowed) return unsupported("16-bit grey with PackBits or planes");
              out.pixelFormat = fourcc("b32a");
            }
            out.depth = 32;
          } else {
            return unsupported("grey samples per pixel");
          }
          break;
        case kPhotometricRgb: {
          if (S != 3 && S != 4) return unsupported("RGB samples per pixel");
          if (!t.bps) return malformed("BitsPerSample missing");
          if (t.bps->type != kShort) return malformed("BitsPerSample not SHORT");
          if (t.bps->count != S && t.bps->count != 1) return malformed("BitsPerSample count");
          uint32_t b[4];
          // S is 3 or 4 by now, so it fits b. A single stored value is spread over all samples,
          // which is why a count of 1 passes above.
          VELUMAR_TRY(readUnsignedArray(source, order, *t.bps, std::span<uint32_t>(b, S)));
          if (!(b[0] == 16 || b[0] == 8 || b[0] == 4)) return unsupported("RGB bit depth");
          for (uint32_t i = 1; i < S; ++i)
            if (b[i] != b[0]) return unsupported("RGB samples of different depths");
          if (S == 4) VELUMAR_TRY(extraRule());
          // The 16-bit format is set only on request; without it the image is still described with
          // the plain depth 24 or 32.
          if (b[0] == 16 && (opts.want & kWantPixelFormat)) {
            if (!deepAllowed) return unsupported("16-bit RGB with PackBits or planes");
            out.pixelFormat = fourcc(S == 3 ? "b48r" : "b64a");
          }
          out.depth = S == 3 ? 24 : 32;
          break;
        }
        case kPhotometricPalette:
          if (S == 1) {
            uint32_t b = 0;
            VELUMAR_TRY(bitsInline(b));
            if (!(b == 1 || b == 2 || b == 4 || b == 8)) return unsupported("palette bit depth");
            // colorMap is not null here, as the completeness check has refused strict palette
            // images without one.
            VELUMAR_TRY(colorMapType());
            out.depth = static_cast<int16_t>(b);
          } else if (S == 2) {
            VELUMAR_TRY(checkPaletteWithAlpha(source, order, t, *colorMap));
            out.depth = 32;
          } else {
            return unsupported("palette samples per pixel");
          }
          break;
        case kPhotometricSeparated:
          VELUMAR_TRY(checkCmyk(source, order, t));
          out.depth = 32;
          out.pixelFormat = fourcc("cmyk");
          break;
        case kPhotometricYCbCr: {
          VELUMAR_TRY(checkYCbCr(source, order, t));
          if (t.yccCoefficients && (t.yccCoefficients->type != kRational || t.yccCoefficients->count != 3))
            return malformed("YCbCrCoefficients not three RATIONALs");
          VELUMAR_TRY(readYCbCrSubsampling(source, order, t, ycbcrH, ycbcrV));
          // Strips whose size is not a multiple of the subsampling block report the block as tile
          // size. At 2 x 2, a width of 101 is then counted as 102 in the size check.
          if (!anyTile && (t.width % ycbcrH != 0 || t.height % ycbcrV != 0)) {
            out.tileWidth = ycbcrH;
            out.tileHeight = ycbcrV;
          }
          out.depth = 24;
          break;
        }
        default: return unsupported("photometric interpretation");
      }
    }
  }

  // Planar use.
  if (t.planar == kPlanarSeparate) {
    // Of the grey images only those with an alpha channel have more than one plane to separate.
    const bool greyAlpha = (P == kPhotometricWhiteIsZero || P == kPhotometricBlackIsZero) && S == 2;
    if (!(P == kPhotometricRgb || P == kPhotometricSeparated || greyAlpha))
      return unsupported("planar layout for this photometric");
    out.planar = true;
  }

  if (t.sampleFormat) {
    if (t.sampleFormat->type != kShort) return malformed("SampleFormat not SHORT");
    bool allOne = false;
    // Every stored value must be 1, the code for unsigned integers, not just the first.
    VELUMAR_TRY(allValuesAre(source, order, *t.sampleFormat, 1, allOne));
    if (!allOne) return unsupported("sample format other than unsigned integers");
  }

  // Colour table. The map holds count / 3 entries per channel; images of
  // fewer bits use its first 2^depth.
  if ((opts.want & kWantColorTable) && P == kPhotometricPalette && colorMap && out.depth >= 1 && out.depth <= 8) {
    if (!colorMap->isShortOrLong()) return malformed("ColorMap not SHORT or LONG");
    const uint32_t n = 1u << out.depth;
    // The channels lie one after another. A 768-value map has 256 per channel, so a 4-bit image
    // reads 16 values from each of the positions 0, 256 and 512.
    const uint32_t perChannel = colorMap->count / 3;
    if (perChannel < n) return malformed("ColorMap smaller than the palette");
    std::vector<uint32_t> channel(n);
    out.colorTable.resize(n);
    for (uint32_t c = 0; c < 3; ++c) {
      VELUMAR_TRY(readUnsignedRange(source, order, *colorMap, uint64_t(c) * perChannel, channel));
      for (uint32_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint16_t>(channel[i]);  // a LONG element gives its low 16 bits
        (c == 0 ? out.colorTable[i].red : c == 1 ? out.colorTable[i].green : out.colorTable[i].blue) = v;
      }
    }
  }

  // Resolution. A zero numerator or denominator says nothing usable and
  // leaves the default, so the default matrix never scales an axis to 0.
  if (opts.want & kWantResolution) {
    for (int axis = 0; axis < 2; ++axis) {
      const Entry* e = axis == 0 ? xres : yres;
      if (!e) continue;
      if (e->type != kRational) return malformed("resolution not RATIONAL");
      uint32_t num = 0, den = 0;
      VELUMAR_TRY(readRational(source, order, *e, 0, num, den));
      if (num == 0 || den == 0) continue;
      // 3000000/10000 gives 300, which is then scaled by the unit factor.
      const Fixed value = fixedMultiply(fixedRatio(num, den), unitFactor);
      (axis == 0 ? out.horizontalResolution : out.verticalResolution) = value;
    }
  }

  if ((opts.want & kWantIccProfile) && icc) {
    // These types have one-byte elements, so the profile can be copied without regard to byte
    // order.
    if (icc->type != kByte && icc->type != kAscii && icc->type != kUndefined)
      return malformed("ICC profile not BYTE or UNDEFINED");
    VELUMAR_TRY(readRawBytes(source, *icc, source.size(), out.iccProfile));
  }

  // Limits: the host's bounds are 16-bit, and the file must be able to hold
  // the data the image claims before anyone allocates pixels for it.
  if (!lenient) {
    if (t.width == 0 || t.height == 0) return malformed("image without pixels");
    if (t.width > kMaxDimension || t.height > kMaxDimension) return unsupported("image larger than 32767 pixels");
    if (out.depth != 0) {
      // Tiles are stored whole, so the edges count as full: width 100 in tiles of 64 decodes to
      // 128 columns.
      const uint64_t paddedW = out.tileWidth ? ceilDiv(t.width, out.tileWidth) * out.tileWidth : t.width;
      const uint64_t paddedH = out.tileHeight ? ceilDiv(t.height, out.tileHeight) * out.tileHeight : t.height;
      uint64_t bitsPerPixel = 0;
      if (P == kPhotometricYCbCr && ycbcrH) {
        // A block holds h * v luma samples and two chroma samples. At 2 x 2 that is 8 * 6 / 4 = 12
        // bits per pixel, at 2 x 1 it is 16.
        bitsPerPixel = 8 * (ycbcrH * ycbcrV + 2) / (ycbcrH * ycbcrV);
      } else {
        uint32_t b = 1;
        // An absent BitsPerSample counts as 1, the TIFF default. The caps on b and S keep the
        // product below at 512 bits.
        if (t.bps && t.bps->count >= 1) VELUMAR_TRY(readUnsigned(source, order, *t.bps, 0, b));
        bitsPerPixel = uint64_t(std::min<uint32_t>(b, 32)) * std::min<uint32_t>(S, 16);
      }
      // A 10000 x 10000 RGB image of 8 bits decodes to 300000000 bytes. Uncompressed, it is
      // refused if the file has fewer than 141611392 bytes, as (300000000 - 16777216) / 2 shows.
      const uint64_t decoded = ceilDiv(paddedW * bitsPerPixel, 8) * paddedH;
      if (decoded > plausibleDecodedBytes(out.compression, t.width, source.size()))
        return malformed("file too small for the image it describes");
    }
  }
  return Status::success();
}

DescriptorExtensions descriptorExtensions(const ImageDescription& d, uint32_t imageIndex) {
  DescriptorExtensions x;
  if (d.pixelFormat) x.cspc = d.pixelFormat;
  if (d.planar) x.plnr = 1;
  // A strip as tall as the image says nothing new, so strp is left out then.
  if (d.rowsPerStrip != 0 && d.rowsPerStrip < d.height) x.strp = d.rowsPerStrip;
  if (d.tileWidth || d.tileHeight) x.tile = std::pair{d.tileWidth, d.tileHeight};
  x.indx = imageIndex;
  return x;
}

int codecNameIndex(uint16_t compression) {
  // Codes 1 to 7 are their own index; PackBits has a code far outside that range and takes the
  // next slot.
  if (compression >= 1 && compression <= 7) return compression;
  if (compression == kCompressionPackBits) return 8;
  return 0;
}

}  // namespace velumar::tiff
