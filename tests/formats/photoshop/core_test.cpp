// The Photoshop core on files built field by field: structure, layers,
// colour modes, planar rows into pixels, PackBits rows, resources.
#include <gtest/gtest.h>

#include <random>

#include "formats/common/codec_data_stream.h"
#include "formats/photoshop/psd_file.h"
#include "formats/photoshop/psd_modes.h"
#include "formats/photoshop/psd_pack.h"
#include "formats/photoshop/psd_planes.h"
#include "formats/photoshop/psd_resources.h"
#include "psd_builder.h"
#include "velumar/errors.h"
#include "velumar/imaging.h"

namespace velumar::photoshop {
namespace {

using psdtest::build;

// The source lives only as long as the call, so this suits tests that look at the result code and
// the parsed fields. A test that reads layer names afterwards has to keep a source of its own
// alive.
OSErr parseBytes(const std::vector<uint8_t>& bytes, PsdFile& file) {
  SpanSource source(bytes);
  return parsePsdFile(source, file);
}

// Rectangles are given as top, left, bottom, right. The first layer is 2 rows of 3 and the second
// 3 rows of 2, so one six-byte plane fits both. The second also has negative coordinates and only
// a Unicode name, and the third has an empty rectangle and no channels.
psdtest::File threeLayers() {
  psdtest::File f;
  f.width = 8, f.height = 4;
  f.imageData = std::vector<uint8_t>(3 * 8 * 4, 7);
  const std::vector<uint8_t> plane(6, 1);
  f.layers = {{10, 20, 12, 23, {psdtest::layerChannel(plane, 3, false)}, fourcc("mul "), 128, 1, 2, "L1", u""},
              {-2, -3, 1, -1, {psdtest::layerChannel(plane, 2, true)}, fourcc("norm"), 255, 0, 0, "", u"\u00e9t\u00e9"},
              {0, 0, 0, 0, {}, fourcc("norm"), 255, 0, 8, "group", u""}};
  // Stores the count as -3, so the parser has to take its magnitude to find three records.
  f.negativeLayerCount = true;
  return f;
}

TEST(PsdStructure, HeaderAndSectionFaults) {
  const auto good = build(psdtest::File{});
  struct Case {
    const char* name;
    std::size_t offset;  // byte changed, or the size kept when truncating
    uint8_t value;
    bool truncate;
    OSErr expected;
  };
  // Offsets follow from the 26-byte header: the version ends at byte 5, then come three empty
  // sections, each a four-byte length, at 26, 30 and 34, and the two-byte compression code at 38.
  // Writing 0x7F at 26 makes a length of 0x7F000000. Cutting at 39 leaves half of the compression
  // code.
  const Case cases[] = {
      {"valid", 0, '8', false, kNoError},
      {"signature", 0, '7', false, kCodecDataError},
      {"version 2 (large document)", 5, 2, false, kCodecDataError},
      {"header cut short", 20, 0, true, kEndOfDataError},
      {"colour mode data length past the end", 26, 0x7F, false, kEndOfDataError},
      {"compression 2 (deflate)", 39, 2, false, kCodecDataError},
      {"compression cut off", 39, 0, true, kEndOfDataError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh copy, so faults don't add up from one case to the next.
    auto bytes = good;
    if (c.truncate) bytes.resize(c.offset);
    else bytes[c.offset] = c.value;
    PsdFile file;
    EXPECT_EQ(parseBytes(bytes, file), c.expected);
  }
}

TEST(PsdStructure, LayersTheirDataAndImageIndices) {
  const auto bytes = build(threeLayers());
  // Declared here rather than through parseBytes because the name readers below go back to the
  // source with positions the parser recorded.
  SpanSource source(bytes);
  PsdFile file;
  ASSERT_EQ(parsePsdFile(source, file), kNoError);
  ASSERT_EQ(file.layers.size(), 3u);  // the count was stored as -3

  ImageInfo composite;
  ASSERT_EQ(selectImage(file, bytes.size(), 0, composite), kNoError);  // 0 counts as 1
  EXPECT_EQ(composite.compression, kRawData);
  EXPECT_EQ(composite.layerCount, 3);
  // The composite is the last thing in the file, so its data must end exactly at the file's end.
  // The next check, 96 bytes, shows that the compression code isn't counted, unlike in a layer's
  // data.
  EXPECT_EQ(composite.dataOffset + composite.dataSize, bytes.size());
  EXPECT_EQ(composite.dataSize, 3u * 8 * 4);
  EXPECT_EQ(composite.opacity, 255);

  ImageInfo first, second;
  // Image 1 is the composite, so layer records start at image 2 in file order.
  ASSERT_EQ(selectImage(file, bytes.size(), 2, first), kNoError);
  ASSERT_EQ(selectImage(file, bytes.size(), 3, second), kNoError);
  EXPECT_EQ(first.compression, kLayerData);
  // Size comes from the record's rectangle, not from the document: 23 - 20 = 3 wide and 12 - 10 =
  // 2 high, in an 8 x 4 document.
  EXPECT_EQ(first.header.width, 3u);
  EXPECT_EQ(first.header.height, 2u);
  EXPECT_EQ(first.header.channels, 1u);
  EXPECT_EQ(first.left, 20);
  EXPECT_EQ(first.top, 10);
  EXPECT_EQ(first.blendMode, fourcc("mul "));
  EXPECT_EQ(first.opacity, 128);
  EXPECT_EQ(first.clipping, 1);
  EXPECT_EQ(first.flags, 2);
  // Channel data follow the records, layer after layer.
  EXPECT_EQ(first.dataSize, 2u + 6);
  // Offsets are running sums of the channel lengths in the records, so a wrong length in one layer
  // would shift each layer after it. The offset points at the channel's compression code, as the
  // next check shows.
  EXPECT_EQ(second.dataOffset, first.dataOffset + first.dataSize);
  EXPECT_EQ(loadU16be(bytes.data() + second.dataOffset), 1);  // its run-length code
  EXPECT_EQ(second.left, -3);
  EXPECT_EQ(second.top, -2);

  std::vector<uint8_t> name;
  ASSERT_EQ(readLayerName(source, first.namePosition, name), kNoError);
  EXPECT_EQ(std::string(name.begin(), name.end()), "L1");
  // Position 0 stands for an empty name. No real name can be there, since the file begins with its
  // signature.
  EXPECT_EQ(second.namePosition, 0u);
  // The buffer still holds "L1" from the call above, so the reader must replace the contents, not
  // append. The text comes back as big-endian UTF-16, two bytes for each of the three characters.
  ASSERT_EQ(readUnicodeLayerName(source, second.unicodeNamePosition, name), kNoError);
  EXPECT_EQ(name, (std::vector<uint8_t>{0x00, 0xE9, 0x00, 't', 0x00, 0xE9}));

  ImageInfo none;
  // Three layers and the composite make images 1 to 4, so 5 is the first number out of range.
  EXPECT_EQ(selectImage(file, bytes.size(), 5, none), kParamError);
}

TEST(PsdStructure, HostileLayerSectionsAreRefusedBeforeAllocating) {
  // A layer count of 32767 in a section that holds no records.
  auto f = threeLayers();
  auto bytes = build(f);
  // Offset 34, where the layer and mask section starts: its own length, then the layer info length
  // at +4, the layer count at +8 and the first record at +10.
  const std::size_t section = 26 + 4 + 4;  // no colour data, no resources
  // Guards the patches below: with a layer info length of 0 the count would never be read and the
  // test would prove nothing.
  ASSERT_EQ(loadU32be(bytes.data() + section + 4) > 0, true);
  storeU16be(bytes.data() + section + 8, 0x7FFF);
  PsdFile file;
  EXPECT_EQ(parseBytes(bytes, file), kCodecDataError);
  EXPECT_TRUE(file.layers.empty());

  // Extra data running past the layer section.
  bytes = build(f);
  // Steps over the first record's fixed part: 16 bytes of rectangle, 2 of channel count, 6 for its
  // single channel (id and length), and 12 from the blend signature to the filler. A second
  // channel in threeLayers' first layer would move this by 6.
  const std::size_t firstExtra = section + 10 + 16 + 2 + 6 + 12;
  // Still positive as a signed 32-bit number, so a check for negative lengths alone would not
  // catch it.
  storeU32be(bytes.data() + firstExtra, 0x7FFFFFF0);
  EXPECT_EQ(parseBytes(bytes, file), kCodecDataError);

  // A layer info length of 0: a section of mask data only, no layers.
  bytes = build(f);
  // The records stay in place behind the zero length, and the parser must not read them as layers.
  // The same PsdFile has been through two failed parses by now, so nothing of those may show in
  // the result either.
  storeU32be(bytes.data() + section + 4, 0);
  ASSERT_EQ(parseBytes(bytes, file), kNoError);
  EXPECT_TRUE(file.layers.empty());
}

TEST(PsdModes, DepthsTablesAndExtensions) {
  struct Case {
    uint16_t mode, bits, channels;
    OSErr error;
    int16_t depth;
    TableKind table;
    bool bitsExtension;
    OSType pixelFormat;
  };
  // Sixteen-bit samples keep the depth of their 8-bit counterpart, and the pixel format carries
  // the extra precision: grey with 16 bits is still depth 8. A format of 0 means there is no
  // special one, as for 16-bit RGB with five channels. Extra channels don't raise the depth past
  // 32. Columns after an error code are not compared.
  const Case cases[] = {
      {kBitmapMode, 1, 1, kNoError, 1, TableKind::none, false, 0},
      {kGrayscaleMode, 8, 1, kNoError, 8, TableKind::greyRamp, true, 0},
      {kGrayscaleMode, 16, 1, kNoError, 8, TableKind::greyRamp, true, kGrey16PixelFormat},
      {kGrayscaleMode, 16, 2, kNoError, 8, TableKind::greyRamp, true, kGreyAlpha32PixelFormat},
      {kGrayscaleMode, 32, 1, kCodecDataError, 0, TableKind::none, false, 0},
      {kIndexedMode, 8, 1, kNoError, 8, TableKind::palette, false, 0},
      {kRGBMode, 8, 3, kNoError, 24, TableKind::none, true, 0},
      {kRGBMode, 8, 5, kNoError, 32, TableKind::none, true, 0},
      {kRGBMode, 16, 3, kNoError, 24, TableKind::none, true, kRGB48PixelFormat},
      {kRGBMode, 16, 4, kNoError, 32, TableKind::none, true, kARGB64PixelFormat},
      {kRGBMode, 16, 5, kNoError, 32, TableKind::none, true, 0},
      {kRGBMode, 8, 2, kCodecDataError, 0, TableKind::none, false, 0},
      {kRGBMode, 32, 3, kCodecDataError, 0, TableKind::none, false, 0},
      {kCMYKMode, 8, 4, kNoError, 24, TableKind::none, false, kCMYKPixelFormat},
      {kCMYKMode, 8, 3, kCodecDataError, 0, TableKind::none, false, 0},
      {kCMYKMode, 16, 4, kCodecDataError, 0, TableKind::none, false, 0},
      {kDuotoneMode, 8, 1, kNoError, 40, TableKind::duotoneRamp, false, 0},
      {kMultichannelMode, 8, 3, kCodecDataError, 0, TableKind::none, false, 0},
      {kLabMode, 8, 3, kCodecDataError, 0, TableKind::none, false, 0},
      {5, 8, 3, kCodecDataError, 0, TableKind::none, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.bits << " bits, " << c.channels << " channels");
    Header h;
    h.colorMode = c.mode, h.bitsPerChannel = c.bits, h.channels = c.channels;
    ModeLayout layout;
    ASSERT_EQ(modeLayout(h, layout), c.error);
    // A refused mode leaves no layout worth comparing.
    if (c.error) continue;
    EXPECT_EQ(layout.depth, c.depth);
    EXPECT_EQ(layout.table, c.table);
    EXPECT_EQ(layout.bitsExtension, c.bitsExtension);
    EXPECT_EQ(layout.pixelFormat, c.pixelFormat);
    // The layout reports the file's channel count, not the number the pixels show, because rows of
    // the extra channels still have to be stepped over.
    EXPECT_EQ(layout.channels, c.channels);
  }
}

// Planes of a w x h image whose sample of channel c at (x, y) is known.
uint8_t sampleAt(uint32_t c, uint32_t x, uint32_t y) { return static_cast<uint8_t>((x / 3) * 40 + y * 7 + c * 60); }
// Rows lie one after another without padding. Samples change every third column, which gives
// PackBits runs of three, and sums wrap at 256: channel 3 at (10, 4) is 120 + 28 + 180 = 328,
// stored as 72.
std::vector<std::vector<uint8_t>> planesOf(uint32_t channels, uint32_t w, uint32_t h) {
  std::vector<std::vector<uint8_t>> planes(channels);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) planes[c].push_back(sampleAt(c, x, y));
  return planes;
}

// The pixels stay empty when the decoder refuses the layout or the row tables, since the buffer is
// only made after both succeed.
struct Decoded {
  OSErr error = kNoError;
  std::vector<uint8_t> pixels;
};

// Runs the decoder in its required order: configure, then locateRows, then decodeRows band by band
// from the top. The last band may ask for more rows than are left: with 5 rows in bands of 2, the
// third call starts at row 4 and still asks for 2. The buffer ends with the last row, so
// decodeRows has to stop there.
Decoded decode(std::vector<uint8_t> data, const PlaneLayout& layout, OutputKind kind, uint16_t mode, std::size_t pixelBytes,
               uint32_t bandRows, uint8_t fill = 0) {
  formats::CodecDataStream stream;
  stream.start(data.data(), data.size(), {});
  PlaneDecoder decoder;
  Decoded d;
  if ((d.error = decoder.configure(layout, kind, mode))) return d;
  if ((d.error = decoder.locateRows(stream))) return d;
  // A stride that isn't a multiple of the pixel size exposes code that assumes packed rows. For
  // 1-bit images the caller passes 0 pixel bytes, so the 3 is the whole row.
  const std::size_t rowBytes = layout.width * pixelBytes + 3;  // rows longer than the pixels
  d.pixels.assign(rowBytes * layout.height, fill);
  // Room for two rows of planes, whatever the band, so a larger band has to be worked through in
  // parts. The minimum of 1 keeps the buffer from being empty when a kind needs no plane rows.
  std::vector<uint8_t> planes(std::max<std::size_t>(decoder.planeBytesPerRow(), 1) * 2);  // two rows at a time
  for (uint32_t row = 0; row < layout.height && !d.error; row += bandRows)
    d.error = decoder.decodeRows(stream, row, bandRows, d.pixels.data() + row * rowBytes, static_cast<int64_t>(rowBytes), planes);
  return d;
}

TEST(PsdPlanes, CompositeAndLayerRowsIntoArgb) {
  constexpr uint32_t w = 11, h = 5;
  const auto planes = planesOf(4, w, h);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool runLength, layerData;
    uint32_t channels;
    int16_t depth;
    int alphaChannel;  // -1 none
  };
  std::vector<uint8_t> layer;
  // A layer: transparency first, then red (raw), green (packed), blue (raw).
  for (uint32_t c : {3u, 0u, 1u, 2u}) {
    // Each layer channel carries its own compression code, so raw and packed channels can be mixed
    // in one layer. The second layer below swaps which ones are packed.
    const auto ch = psdtest::layerChannel(planes[c], w, c == 1 || c == 3);
    layer.insert(layer.end(), ch.begin(), ch.end());
  }
  std::vector<uint8_t> layerNoAlpha;
  for (uint32_t c : {0u, 1u, 2u}) {
    const auto ch = psdtest::layerChannel(planes[c], w, c != 1);
    layerNoAlpha.insert(layerNoAlpha.end(), ch.begin(), ch.end());
  }
  const Case cases[] = {
      {"raw composite", psdtest::rawData({planes[0], planes[1], planes[2]}), false, false, 3, 24, -1},
      {"packed composite", psdtest::packedData({planes[0], planes[1], planes[2]}, w), true, false, 3, 24, -1},
      {"packed composite with alpha", psdtest::packedData(planes, w), true, false, 4, 32, 3},
      {"raw composite with alpha", psdtest::rawData(planes), false, false, 4, 32, 3},
      {"layer with transparency", layer, true, true, 4, 32, 3},
      {"layer without transparency", layerNoAlpha, true, true, 3, 24, -1},
  };
  for (const auto& c : cases) {
    // Bands smaller than, equal to and larger than the two rows that fit the scratch buffer.
    for (uint32_t band : {1u, 2u, 5u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", bands of " << band);
      PlaneLayout layout{w, h, c.channels, 1, c.runLength, c.layerData, c.depth};
      // Mode 0 names no alpha transfer, so the alpha sample is stored as the pixel's A and the
      // colours aren't blended.
      const Decoded d = decode(c.data, layout, OutputKind::rgb, 0, 4, band);
      ASSERT_EQ(d.error, kNoError);
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          // Rows are 47 bytes apart (11 x 4 + 3) and pixels are stored A, R, G, B, so pixel (2, 1)
          // starts at byte 55.
          const uint8_t* p = d.pixels.data() + y * (w * 4 + 3) + 4 * x;
          // Without an alpha channel the decoder must fill A with 0xFF.
          const uint8_t a = c.alphaChannel < 0 ? 0xFF : sampleAt(3, x, y);
          ASSERT_EQ(p[0], a) << x << "," << y;
          for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(p[1 + i], sampleAt(i, x, y)) << x << "," << y;
        }
      // The bytes past each row are the caller's.
      EXPECT_EQ(d.pixels[w * 4], 0);
    }
  }
}

TEST(PsdPlanes, DeepKindsGreyDuotoneCmykAndBits) {
  constexpr uint32_t w = 9, h = 3;
  // 16-bit planes: high byte the sample, low byte its complement.
  auto deep = [&](uint32_t channels) {
    std::vector<std::vector<uint8_t>> planes(channels);
    // A byte never equals its complement, so swapped bytes or the wrong half of a sample always
    // show up.
    for (uint32_t c = 0; c < channels; ++c)
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) planes[c].push_back(sampleAt(c, x, y)), planes[c].push_back(static_cast<uint8_t>(~sampleAt(c, x, y)));
    return planes;
  };
  // The same pair as one number: channel 1 at (4, 2) is 40 + 14 + 60 = 114, or 0x72, which gives
  // 0x728D.
  const auto word = [](uint32_t c, uint32_t x, uint32_t y) { return static_cast<uint16_t>(sampleAt(c, x, y) << 8 | uint8_t(~sampleAt(c, x, y))); };
  struct Case {
    const char* name;
    OutputKind kind;
    uint32_t channels, bytesPerSample;
    int16_t depth;
    bool layerData;
    std::size_t pixelBytes;
    // The expected bytes of pixel (x, y).
    std::function<std::vector<uint8_t>(uint32_t, uint32_t)> pixel;
  };
  const auto be = [](std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> out;
    for (uint16_t v : words) out.push_back(uint8_t(v >> 8)), out.push_back(uint8_t(v));
    return out;
  };
  // Channel numbers are positions in the file. A composite has its colours first and alpha after
  // them, while a layer here has its alpha first. That is why the two b32a cases expect opposite
  // orders, and why the grey layer shows channel 1. The CMYK case has a fifth channel that must
  // not reach the pixel, and its samples are inverted: a stored 0 becomes 255.
  const Case cases[] = {
      {"b64a", OutputKind::argb64, 4, 2, 32, false, 8,
       [&](uint32_t x, uint32_t y) { return be({word(3, x, y), word(0, x, y), word(1, x, y), word(2, x, y)}); }},
      {"b48r", OutputKind::rgb48, 3, 2, 24, false, 6, [&](uint32_t x, uint32_t y) { return be({word(0, x, y), word(1, x, y), word(2, x, y)}); }},
      {"b32a composite: grey, then alpha in the file", OutputKind::greyAlpha32, 2, 2, 8, false, 4,
       [&](uint32_t x, uint32_t y) { return be({word(1, x, y), word(0, x, y)}); }},
      {"b32a layer: alpha first in the file", OutputKind::greyAlpha32, 2, 2, 8, true, 4,
       [&](uint32_t x, uint32_t y) { return be({word(0, x, y), word(1, x, y)}); }},
      {"b16g", OutputKind::grey16, 1, 2, 8, false, 2, [&](uint32_t x, uint32_t y) { return be({word(0, x, y)}); }},
      {"16-bit RGB into 32-bit pixels: high bytes", OutputKind::rgb, 3, 2, 24, false, 4,
       [&](uint32_t x, uint32_t y) { return std::vector<uint8_t>{0xFF, sampleAt(0, x, y), sampleAt(1, x, y), sampleAt(2, x, y)}; }},
      {"16-bit grey into 8-bit pixels", OutputKind::rgb, 1, 2, 8, false, 1,
       [&](uint32_t x, uint32_t y) { return std::vector<uint8_t>{sampleAt(0, x, y)}; }},
      {"grey straight", OutputKind::rgb, 1, 1, 8, false, 1, [&](uint32_t x, uint32_t y) { return std::vector<uint8_t>{sampleAt(0, x, y)}; }},
      {"grey layer with transparency: the grey channel", OutputKind::rgb, 2, 1, 8, true, 1,
       [&](uint32_t x, uint32_t y) { return std::vector<uint8_t>{sampleAt(1, x, y)}; }},
      {"duotone: 0 is the darkest tone", OutputKind::rgb, 1, 1, 40, false, 1,
       [&](uint32_t x, uint32_t y) { return std::vector<uint8_t>{uint8_t(~sampleAt(0, x, y))}; }},
      {"cmyk: the inks", OutputKind::cmyk, 5, 1, 24, false, 4,
       [&](uint32_t x, uint32_t y) {
         std::vector<uint8_t> p;
         for (uint32_t c = 0; c < 4; ++c) p.push_back(uint8_t(255 - sampleAt(c, x, y)));
         return p;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From here on a row is counted in bytes: nine 16-bit samples are packed as one row of 18
    // bytes.
    const auto planes = c.bytesPerSample == 2 ? deep(c.channels) : planesOf(c.channels, w, h);
    std::vector<uint8_t> data;
    if (c.layerData) {
      for (const auto& p : planes) {
        const auto ch = psdtest::layerChannel(p, w * c.bytesPerSample, true);
        data.insert(data.end(), ch.begin(), ch.end());
      }
    } else {
      data = psdtest::packedData(planes, w * c.bytesPerSample);
    }
    PlaneLayout layout{w, h, c.channels, c.bytesPerSample, true, c.layerData, c.depth};
    // Three rows in bands of 2 also cover a short last band.
    const Decoded d = decode(data, layout, c.kind, 0, c.pixelBytes, 2);
    ASSERT_EQ(d.error, kNoError);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const auto expected = c.pixel(x, y);
        const uint8_t* p = d.pixels.data() + y * (w * c.pixelBytes + 3) + c.pixelBytes * x;
        ASSERT_EQ(std::vector<uint8_t>(p, p + c.pixelBytes), expected) << x << "," << y;
      }
  }

  // 1-bit rows go in as stored, raw rows one after another.
  const std::vector<uint8_t> bits = {0xC0, 0x00, 0xF0, 0x80, 0x70, 0x00};
  const Decoded d = decode(bits, {9, 3, 1, 1, false, false, 1}, OutputKind::rgb, 0, 0, 3);
  ASSERT_EQ(d.error, kNoError);
  // Rows of 3 bytes: two of bits and one the caller's.
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0xC0, 0x00, 0, 0xF0, 0x80, 0, 0x70, 0x00, 0}));
}

TEST(PsdPlanes, FaultsInTheData) {
  constexpr uint32_t w = 6, h = 2;
  const auto planes = planesOf(3, w, h);
  auto packed = psdtest::packedData(planes, w);
  // Three channels of two rows give six row lengths of two bytes, so the packets start at byte 12.
  // The cases below rely on that: byte 10 is the last row's length, and byte 12 is the first
  // packet's header.
  const PlaneLayout layout{w, h, 3, 1, true, false, 24};
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    PlaneLayout layout;
    OutputKind kind;
    OSErr expected;
  };
  // A header of 0x7F asks for 128 literals in a row of 6. Cutting to 8 bytes leaves less than the
  // 12-byte table, and 60000 channels would need a table of 240000 bytes. The raw case is one byte
  // short of 36. In the raw layer case the code 0 is followed by 3 bytes where 12 are needed. The
  // undrawn depth is the caller's error, hence kParamError, while the others blame the data.
  const Case cases[] = {
      {"control", [](auto&) {}, layout, OutputKind::rgb, kNoError},
      {"row packets overrun the row", [](auto& d) { d[12] = 0x7F; }, layout, OutputKind::rgb, kCodecDataError},
      {"row lengths past the data", [](auto& d) { storeU16be(d.data() + 10, 0xFFFF); }, layout, OutputKind::rgb, kCodecDataError},
      {"tables larger than the data", [](auto& d) { d.resize(8); }, layout, OutputKind::rgb, kCodecDataError},
      {"more channels than the data", [](auto&) {}, {w, h, 60000, 1, true, false, 24}, OutputKind::rgb, kCodecDataError},
      {"a 16-bit kind for 8-bit samples", [](auto&) {}, layout, OutputKind::rgb48, kCodecDataError},
      {"a depth the rgb output does not draw", [](auto&) {}, {w, h, 3, 1, true, false, 16}, OutputKind::rgb, kParamError},
      {"fewer channels than the depth", [](auto&) {}, {w, h, 2, 1, true, false, 24}, OutputKind::rgb, kCodecDataError},
      {"three samples bytes", [](auto&) {}, {w, h, 3, 3, true, false, 24}, OutputKind::rgb, kCodecDataError},
      {"raw planes larger than the data", [](auto& d) { d.resize(3 * w * h - 1); }, {w, h, 3, 1, false, false, 24}, OutputKind::rgb,
       kCodecDataError},
      {"a raw layer channel past the data", [](auto& d) { d = {0, 0, 1, 2, 3}; }, {w, h, 1, 1, true, true, 8}, OutputKind::rgb,
       kCodecDataError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = packed;
    c.change(data);
    // Eight bytes a pixel is the widest kind, so the buffer is large enough for each kind in the
    // table.
    EXPECT_EQ(decode(data, c.layout, c.kind, 0, 8, 2).error, c.expected);
  }
  // A layer channel compressed with deflate.
  auto layer = psdtest::layerChannel(planes[0], w, false);
  // A layer channel starts with its two-byte compression code. Only that changes, so the code
  // alone must cause the refusal.
  storeU16be(layer.data(), 2);
  EXPECT_EQ(decode(layer, {w, h, 1, 1, true, true, 8}, OutputKind::rgb, 0, 1, 2).error, kCodecDataError);
}

TEST(PsdPlanes, AlphaTransferModes) {
  struct Case {
    uint16_t mode;
    uint8_t alpha, colour, destination;
    uint8_t a, c;  // what the destination pixel's alpha and colour become
  };
  // Colours blend as destination x (255 - alpha) / 255 plus the source's share. Straight alpha 128
  // with colour 0 over 255 leaves 127. Premultiplied with white, the 255 - alpha of white is taken
  // off the source first: 127 + (200 - 127) = 200. Premultiplied with black, the source is added
  // whole: (50 x 127 + 100 x 255) / 255 = 124, and 127 + 255 is held at 255.
  const Case cases[] = {
      {kStraightAlphaMode, 255, 10, 200, 0xFF, 10},
      {kStraightAlphaMode, 0, 10, 200, 0x33, 200},  // left unchanged
      {kStraightAlphaMode, 128, 0, 255, 0xFF, 127},
      {kPremultipliedWhiteAlphaMode, 128, 200, 255, 0xFF, (255 * 127 + (200 - 127) * 255) / 255},
      {kPremultipliedWhiteAlphaMode, 128, 100, 255, 0xFF, 127},  // colour below 255 - alpha counts as 0
      {kPremultipliedBlackAlphaMode, 128, 100, 50, 0xFF, (50 * 127 + 100 * 255) / 255},
      {kPremultipliedBlackAlphaMode, 128, 255, 255, 0xFF, 255},  // not premultiplied: saturates
      {0, 77, 10, 200, 77, 10},                              // any other mode: the alpha sample as A
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " alpha " << int(c.alpha));
    // A starts at 0x33, a value no blend produces, so a pixel left alone can be told from one
    // written with 0xFF.
    uint8_t pixel[4] = {0x33, c.destination, c.destination, c.destination};
    compositeArgbRow(&c.colour, &c.colour, &c.colour, &c.alpha, pixel, 1, c.mode);
    EXPECT_EQ(pixel[0], c.a);
    EXPECT_EQ(pixel[1], c.c);
    EXPECT_EQ(pixel[3], c.c);
  }
}

TEST(PsdPack, RowsAsTheFileHoldsThem) {
  struct Case {
    const char* name;
    std::vector<uint8_t> row;
    std::vector<uint8_t> packed;
  };
  std::vector<uint8_t> distinct(128);
  for (int i = 0; i < 128; ++i) distinct[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> distinctPacked = {0x7E};
  distinctPacked.insert(distinctPacked.end(), distinct.begin(), distinct.begin() + 127);
  distinctPacked.insert(distinctPacked.end(), {0x00, 127});
  // A header n up to 0x7E means n + 1 literals, and one from 0x82 up means 257 - n copies. So 0x82
  // is 127 copies and 0xD3 is 46, together 127 + 127 + 46 = 300. Packets stop at 127 samples,
  // which is why the 128th distinct byte gets a packet of its own. Two equal samples gain nothing
  // as a run and stay literals.
  const Case cases[] = {
      {"two equal samples are literals", {5, 5}, {0x01, 5, 5}},
      {"300 equal bytes: 127, 127, 46", std::vector<uint8_t>(300, 9), {0x82, 9, 0x82, 9, 0xD3, 9}},
      {"128 distinct bytes: 127 and 1", distinct, distinctPacked},
      {"a a a b b", {1, 1, 1, 2, 2}, {0xFE, 1, 0x01, 2, 2}},
      {"an empty row", {}, {}},
      {"literals, run, literal", {1, 2, 3, 3, 3, 3, 4}, {0x01, 1, 2, 0xFD, 3, 0x00, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte over the bound, so even the empty row has a buffer to point to. Shrinking to the
    // returned length then compares exactly what was written.
    std::vector<uint8_t> out(packedRowBound(c.row.size()) + 1);
    out.resize(packRow(c.row.data(), c.row.size(), 1, out.data()));
    EXPECT_EQ(out, c.packed);
  }
  // Any row unpacks to itself within the bound, never with the headers the
  // format reserves.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> row(rng() % 700);
    // About three bytes in four are zero, which mixes runs of many lengths with short stretches of
    // literals.
    for (auto& b : row) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0);
    // Sized to the bound exactly, so a row that packs larger than packedRowBound promises would
    // write past the end.
    std::vector<uint8_t> packed(packedRowBound(row.size()));
    packed.resize(packRow(row.data(), row.size(), 1, packed.data()));
    std::vector<uint8_t> back(row.size());
    ASSERT_TRUE(formats::unpackBitsRow(packed, back));
    ASSERT_EQ(back, row);
  }
  // Samples taken with a stride: the green bytes of A R G B pixels.
  const uint8_t argb[] = {0, 1, 7, 3, 0, 1, 7, 3, 0, 1, 7, 3};
  uint8_t out[4];
  // The count is in samples, not bytes: three samples four bytes apart become one run of two
  // bytes.
  ASSERT_EQ(packRow(argb + 2, 3, 4, out), 2u);
  EXPECT_EQ(out[0], 0xFE);
  EXPECT_EQ(out[1], 7);
}

TEST(PsdResources, ResolutionAndIptcTexts) {
  std::vector<uint8_t> resources;
  psdtest::addResource(resources, 0x0400, {1, 2, 3});  // odd size: padded
  // The two values differ so that swapping them would show. They are 16.16 fixed-point numbers,
  // hence the shift.
  psdtest::addResource(resources, kResolutionResource, psdtest::resolutionData(300 << 16, 150 << 16));
  // IPTC: an envelope record first, then a headline, a keyword and a caption.
  const std::vector<uint8_t> iptc = {0x1C, 1, 90, 0, 3, 0x1B, 0x25, 0x47, 0x1C, 2, 105, 0, 2, 'H', 'i', 0x1C, 2, 25, 0, 1, 'k',
                                     0x1C, 2, 120, 0, 3, 'c', 'a', 'p', 0x1C, 2, 116, 0, 9, 'x'};  // the last runs past the block
  psdtest::addResource(resources, kIptcResource, iptc);
  const auto resolution = findResolution(resources);
  ASSERT_TRUE(resolution);
  EXPECT_EQ(resolution->first, 300 << 16);
  EXPECT_EQ(resolution->second, 150 << 16);
  const auto block = findResource(resources, kIptcResource);
  ASSERT_TRUE(block);
  const auto items = iptcTextItems(*block);
  // Five data sets yield two items. The envelope record and the keyword give none, and the last
  // claims 9 bytes where one is left, so it is dropped without losing the items before it.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].type, 0xA96E616Du);
  EXPECT_EQ(std::string(items[0].text.begin(), items[0].text.end()), "Hi");
  EXPECT_EQ(items[1].type, 0xA9696E66u);
  EXPECT_EQ(std::string(items[1].text.begin(), items[1].text.end()), "cap");

  // A block whose data pass the section's end, and a foreign signature, end
  // the walk; fewer than 16 bytes hold nothing.
  auto cut = resources;
  // A resource block starts with a four-byte signature, a two-byte id and an empty name padded to
  // two bytes, so its size is at byte 8. The resolution block behind it is intact but can no
  // longer be reached.
  storeU32be(cut.data() + 8, 0x10000);
  EXPECT_FALSE(findResolution(cut));
  auto foreign = resources;
  // Damages only the first block's signature. The walk must end there and not search ahead for the
  // next good block.
  foreign[0] = 'X';
  EXPECT_FALSE(findResolution(foreign));
  EXPECT_FALSE(findResolution(std::span(resources).first(15)));
}

}  // namespace
}  // namespace velumar::photoshop
