/*
 * Turns one image directory of a TIFF into readable key/value pairs without decoding pixels. The
 * directory is opened first, since its entries and the header's byte order are needed for each
 * later read; numeric codes then pass through the constant tables to become words, and the pairs
 * are appended to the caller's list in the order they are to be shown. A directory that fails to
 * open ends the call with its status; a tag that fails to read afterwards only changes or drops
 * its own pair.
 */
#include "formats/tiff/properties.h"

#include <array>

#include "formats/tiff/describe.h"
#include "formats/tiff/directory.h"

namespace velumar::tiff {
namespace {

struct Named {
  uint32_t value;
  const char* name;
};

// TIFF 6.0 sections 3-8 and the registered extensions most files use.
constexpr Named kCompressions[] = {
    {1, "none"},          {2, "CCITT modified Huffman"}, {3, "CCITT Group 3"}, {4, "CCITT Group 4"},
    {5, "LZW"},           {6, "old-style JPEG"},         {7, "JPEG"},          {8, "Deflate"},
    {32773, "PackBits"},  {32946, "Deflate"},            {34712, "JPEG 2000"}, {34887, "LERC"},
    {34925, "LZMA"},      {50000, "Zstandard"},          {50001, "WebP"},
};
constexpr Named kPhotometrics[] = {
    {0, "WhiteIsZero"}, {1, "BlackIsZero"}, {2, "RGB"},    {3, "palette"},     {4, "transparency mask"},
    {5, "separated"},   {6, "YCbCr"},       {8, "CIELab"}, {9, "ICCLab"},      {10, "ITULab"},
    {32844, "LogL"},    {32845, "LogLuv"},  {32803, "colour filter array"},
};
// Indexed directly by the tag value, 1 to 8, so the position of each name matters; slot 0 only
// fills the gap and the lookup excludes it.
constexpr std::array<const char*, 9> kOrientations = {
    "", "top-left", "top-right", "bottom-right", "bottom-left", "left-top", "right-top", "right-bottom", "left-bottom"};
constexpr Named kExtraSamples[] = {{0, "unspecified"}, {1, "associated"}, {2, "straight"}};
constexpr Named kSampleFormats[] = {{1, "unsigned integer"}, {2, "signed integer"}, {3, "floating point"}, {4, "undefined"}};
constexpr Named kResolutionUnits[] = {{1, "none"}, {2, "inch"}, {3, "centimetre"}};

// Linear search, so a table needs no sorting and two codes may share a name. A code with no entry
// comes back in decimal: 9999 gives "9999".
template <std::size_t N>
std::string nameOf(const Named (&table)[N], uint32_t value) {
  for (const Named& n : table)
    if (n.value == value) return n.name;
  return std::to_string(value);
}

}  // namespace

Status imageProperties(ByteSource& source, uint32_t imageIndex, Properties& out) {
  Header header;
  Directory dir;
  // Nothing has been appended yet, so on this return `out` is as the caller passed it.
  if (Status s = openDirectory(source, imageIndex, header, dir); !s) return s;
  const ByteOrder order = header.order;
  // Reads only the first value of a tag. When the tag is absent or its entry does not fit, `value`
  // is left alone, which is why callers that ignore the result set the default beforehand.
  auto scalar = [&](uint16_t tagNumber, uint32_t& value) {
    const Entry* e = dir.find(tagNumber);
    return e && e->fits && readUnsigned(source, order, *e, 0, value).ok();
  };
  auto add = [&](const char* key, std::string value) { out.emplace_back(key, std::move(value)); };

  uint32_t v = 0;
  if (scalar(tag::kImageWidth, v)) add("width", std::to_string(v));
  if (scalar(tag::kImageLength, v)) add("height", std::to_string(v));
  uint32_t spp = 1;
  scalar(tag::kSamplesPerPixel, spp);
  if (const Entry* bps = dir.find(tag::kBitsPerSample); bps && bps->fits) {
    // One value per sample; a writer may give one for all.
    std::string bits;
    uint32_t first = 0;
    bool same = true;
    // Stops at the shorter of the tag's count and the sample count, and at 64, so a huge count
    // cannot make the loop or the text long. A failed read keeps the values gathered so far.
    for (uint32_t i = 0; i < bps->count && i < spp && i < 64; ++i) {
      uint32_t b = 0;
      if (!readUnsigned(source, order, *bps, i, b).ok()) break;
      if (i == 0) first = b;
      same = same && b == first;
      bits += (bits.empty() ? "" : ",") + std::to_string(b);
    }
    // Equal depths collapse to one number: 8,8,8 is listed as "8", while 5,6,5 stays "5,6,5".
    if (!bits.empty()) add("bits-per-sample", same ? std::to_string(first) : bits);
  } else {
    add("bits-per-sample", "1");
  }
  add("samples-per-pixel", std::to_string(spp));
  // 1, unsigned integer, is the TIFF default and is left out.
  if (scalar(tag::kSampleFormat, v) && v != 1) add("sample-format", nameOf(kSampleFormats, v));
  if (scalar(tag::kPhotometric, v)) add("colour-model", nameOf(kPhotometrics, v));
  if (const Entry* e = dir.find(tag::kExtraSamples); e && e->fits && readUnsigned(source, order, *e, 0, v).ok())
    add("alpha", nameOf(kExtraSamples, v));
  else
    add("alpha", "none");
  uint32_t compression = 1;
  scalar(tag::kCompression, compression);
  std::string scheme = nameOf(kCompressions, compression);
  if (uint32_t predictor = 1; scalar(tag::kPredictor, predictor) && predictor != 1)
    scheme += predictor == 2 ? " with horizontal predictor" : predictor == 3 ? " with floating-point predictor"
                                                                              : " with predictor " + std::to_string(predictor);
  add("compression", scheme);

  uint32_t tileWidth = 0, tileLength = 0;
  // Both tile dimensions must be readable; with only one, the strip tags decide the layout.
  if (scalar(tag::kTileWidth, tileWidth) && scalar(tag::kTileLength, tileLength)) {
    add("layout", "tiles of " + std::to_string(tileWidth) + " x " + std::to_string(tileLength));
  } else if (uint32_t rows = 0; scalar(tag::kRowsPerStrip, rows)) {
    uint32_t height = 0;
    scalar(tag::kImageLength, height);
    // With a height of 100, 16 rows gives "strips of 16 rows", and 100 or more gives "one strip".
    // That also covers writers that store the largest 32-bit value to mean a single strip.
    add("layout", rows >= height ? std::string("one strip") : "strips of " + std::to_string(rows) + (rows == 1 ? " row" : " rows"));
  } else {
    add("layout", "one strip");
  }
  uint32_t planar = 1;
  scalar(tag::kPlanarConfiguration, planar);
  // With one sample per pixel both arrangements store the same bytes, so the key is omitted.
  if (spp > 1) add("planar", planar == 2 ? "separate planes" : "contiguous");
  add("byte-order", order == ByteOrder::little ? "little-endian (II)" : "big-endian (MM)");
  if (scalar(tag::kFillOrder, v) && v == 2) add("fill-order", "lowest bit first");
  uint32_t orientation = 1;
  scalar(tag::kOrientation, orientation);
  add("orientation", orientation < kOrientations.size() && orientation > 0 ? kOrientations[orientation]
                                                                              : std::to_string(orientation));
  // Inch is the TIFF default when ResolutionUnit is absent.
  uint32_t unit = 2;
  scalar(tag::kResolutionUnit, unit);
  if (const Entry* x = dir.find(tag::kXResolution), *y = dir.find(tag::kYResolution); x && y && x->fits && y->fits) {
    uint32_t xn = 0, xd = 0, yn = 0, yd = 0;
    // Both denominators must be nonzero before the divisions below; otherwise neither resolution
    // key is added. 3000/10 on both axes prints "300 x 300".
    if (readRational(source, order, *x, 0, xn, xd).ok() && readRational(source, order, *y, 0, yn, yd).ok() && xd && yd) {
      char text[64];
      std::snprintf(text, sizeof text, "%g x %g", double(xn) / xd, double(yn) / yd);
      add("resolution", text);
      add("resolution-unit", unit == 2 ? "dpi" : unit == 3 ? "dots per centimetre" : nameOf(kResolutionUnits, unit));
    }
  }
  return Status::success();
}

}  // namespace velumar::tiff
