// Directory rules of the importer and the decompressor on hand-built files:
// one field changed from a valid image, beside the valid image itself.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "formats/tiff/fixed.h"
#include "tiff_support.h"

namespace tifftest {
namespace {

// A one-strip 8-bit minisblack image.
TiffBuilder grey8(uint32_t w = 4, uint32_t h = 3) {
  // The defaults give 12 pixels in one strip. Tests alter this valid image by adding tags or a
  // further directory after it.
  TiffBuilder b;
  b.simpleImage(w, h, {8}, 1, std::vector<uint8_t>(size_t(w) * h, 0x80));
  return b;
}

// The importer's view of a file: the directory is turned into an ImageDescription that the caller
// can inspect. The shorter overload below throws the description away and serves tests that only
// look at the status.
Status describeBytes(const std::vector<uint8_t>& file, ImageDescription& d, ImporterOptions opts = {}) {
  SpanSource source(file);
  return describeImage(source, opts, d);
}
Status describeBytes(const std::vector<uint8_t>& file, ImporterOptions opts = {}) {
  ImageDescription d;
  return describeBytes(file, d, opts);
}
// The decompressor's view of the same bytes. It reads the directory again and also checks it
// against what the caller expects, so a file may pass here and fail in describeBytes, or the other
// way round.
Status planBytes(const std::vector<uint8_t>& file, DecodeExpectations expect = {}) {
  SpanSource source(file);
  DecodePlan plan;
  return planDecode(source, expect, plan);
}

TEST(TiffDirectory, ValidateAcceptsOnlyTheTwoByteOrderMarks) {
  // The number 42 must be stored in the order the mark announces: "II" with 0x2A first, "MM" with
  // it last. A mark that mixes both letters fails, and so does a header cut to three bytes.
  const std::pair<std::vector<uint8_t>, bool> cases[] = {
      {{'I', 'I', 0x2A, 0x00}, true}, {{'M', 'M', 0x00, 0x2A}, true},  {{'I', 'M', 0x2A, 0x00}, false},
      {{'I', 'I', 0x00, 0x2A}, false}, {{'M', 'M', 0x2A, 0x00}, false}, {{'I', 'I', 0x2A}, false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(looksLikeTiff(bytes), valid);
  // A header of full length with a plausible directory offset of 8, but 43 in place of 42. The
  // importer reports it as malformed data, not as an unsupported feature.
  EXPECT_EQ(describeBytes({'I', 'I', 0x2B, 0, 8, 0, 0, 0}).fault, Fault::malformed);
}

// Counting must succeed even for chains with an odd end, so a bad link shows up as a smaller count
// and never as an error.
uint32_t imageCount(const std::vector<uint8_t>& file, bool embedded = false) {
  SpanSource source(file);
  uint32_t count = 0;
  EXPECT_TRUE(countImages(source, embedded, count).ok());
  return count;
}

TEST(TiffDirectory, ImageCountFollowsTheChainOnce) {
  auto two = grey8();
  two.nextDirectory();
  two.simpleImage(2, 2, {8}, 1, std::vector<uint8_t>(4));
  EXPECT_EQ(imageCount(two.build()), 2u);
  // The quirk link ends the chain like 0; a link back to the first
  // directory (at offset 8 here) ends it too.
  TiffBuilder quirk;
  quirk.simpleImage(2, 2, {8}, 1, {}).lastLink(kEndOfChainQuirk);
  EXPECT_EQ(imageCount(quirk.build()), 1u);
  TiffBuilder loop;
  // No pixel data precedes this directory, so it starts right after the 8-byte header and the link
  // points back to itself.
  loop.longTag(tag::kImageWidth, 1).lastLink(8);
  EXPECT_EQ(imageCount(loop.build()), 1u);
  // An embedded structure whose second directory holds a zero-length JPEG
  // thumbnail counts one image.
  auto exif = grey8();
  exif.nextDirectory().longTag(tag::kJpegInterchangeFormat, 0).longTag(tag::kJpegInterchangeFormatLength, 0);
  EXPECT_EQ(imageCount(exif.build(), true), 1u);
  // Read as an ordinary file, the same bytes count both directories; only the embedded flag leaves
  // the thumbnail out.
  EXPECT_EQ(imageCount(exif.build(), false), 2u);
}

TEST(TiffDirectory, ImageCountStopsAt10001) {
  TiffBuilder chain;
  chain.longTag(tag::kImageWidth, 1);
  // The chain has 20000 directories, the first made before the loop. The count gives up one past
  // 10000 and still reports success, so a caller can tell "too many" from exactly 10000.
  for (int i = 1; i < 20000; ++i) chain.nextDirectory().longTag(tag::kImageWidth, 1);
  EXPECT_EQ(imageCount(chain.build()), 10001u);
}

TEST(TiffDirectory, AnIndexPastTheChainIsTheCallersErrorToTheImporterAndBadDataToTheDecoder) {
  auto two = grey8();
  two.nextDirectory();
  two.simpleImage(2, 2, {8}, 1, std::vector<uint8_t>(4));
  const auto file = two.build();
  ImporterOptions third;
  // Image indices start at 1, so 3 is the first one past a chain of two. The importer got the
  // index from its caller and blames the parameter; the decoder blames the data.
  third.imageIndex = 3;
  EXPECT_EQ(toResult(describeBytes(file, third)), kParamError);
  DecodeExpectations expect;
  expect.imageIndex = 3;
  EXPECT_EQ(toResult(planBytes(file, expect)), kCodecDataError);
  // A chain that loops never reaches index 2.
  TiffBuilder loop;
  // The four pixel bytes lie between the 8-byte header and the directory, which therefore starts
  // at 12. Linking to 12 makes the directory its own successor.
  loop.simpleImage(2, 2, {8}, 1, std::vector<uint8_t>(4)).lastLink(8 + 4);
  ImporterOptions second;
  second.imageIndex = 2;
  EXPECT_EQ(describeBytes(loop.build(), second).fault, Fault::noSuchImage);
}

TEST(TiffDescribe, RowsPerStripIsClampedToTheHeight) {
  // Pairs of the stored RowsPerStrip and the value the importer should report for ten rows. Zero
  // and anything above the height both become the height, while 4 is kept.
  for (auto [value, expected] : {std::pair<uint32_t, uint32_t>{0, 10}, {99, 10}, {4, 4}}) {
    TiffBuilder b;
    const uint32_t at = b.blob(std::vector<uint8_t>(40));
    b.longTag(tag::kImageWidth, 4).longTag(tag::kImageLength, 10).shortTag(tag::kBitsPerSample, 8);
    b.shortTag(tag::kPhotometric, 1);
    // Rounded up: ten rows at 4 per strip need (10 + 3) / 4 = 3 strips, and at 10 per strip just
    // one. The offset and count arrays must have this length, as a directory with too few strips
    // is refused.
    const uint32_t strips = (10 + expected - 1) / expected;
    std::vector<uint32_t> offsets, counts;
    for (uint32_t i = 0; i < strips; ++i) offsets.push_back(at + i * 4 * expected), counts.push_back(4 * expected);
    b.add(tag::kStripOffsets, kLong, offsets).longTag(tag::kRowsPerStrip, value).add(tag::kStripByteCounts, kLong, counts);
    ImageDescription d;
    ASSERT_TRUE(describeBytes(b.build(), d).ok()) << value;
    EXPECT_EQ(d.rowsPerStrip, expected);
    // The extension only for strips shorter than the image.
    EXPECT_EQ(descriptorExtensions(d, 1).strp.has_value(), expected < 10);
  }
}

TEST(TiffDescribe, RowsPerStripBeforeImageLengthIsRefusedOutsideLenientMode) {
  TiffBuilder b;
  const uint32_t at = b.blob(std::vector<uint8_t>(12));
  // The values are all consistent; only the order is unusual. TIFF sorts entries by tag number,
  // which puts ImageLength (257) before RowsPerStrip (278), and here it follows.
  b.longTag(tag::kImageWidth, 4).longTag(tag::kRowsPerStrip, 3).longTag(tag::kImageLength, 3);
  b.shortTag(tag::kBitsPerSample, 8).shortTag(tag::kPhotometric, 1).longTag(tag::kStripOffsets, at);
  b.longTag(tag::kStripByteCounts, 12);
  const auto file = b.build();
  EXPECT_EQ(toResult(describeBytes(file)), kCodecDataError);
  EXPECT_EQ(toResult(planBytes(file)), kCodecDataError);
  // The lenient option is the only change, so acceptance of the same bytes shows that entry order
  // was the sole reason for refusal.
  ImporterOptions lenient;
  lenient.lenient = true;
  EXPECT_TRUE(describeBytes(file, lenient).ok());
}

// An uncompressed one-strip image without BitsPerSample is 1-bit when its
// byte count is exactly that of a 1-bit image.
TEST(TiffDescribe, MissingBitsPerSampleMeansOneBitOnlyForAMatchingByteCount) {
  // Twenty 1-bit pixels take three bytes per row, so three rows make exactly 9. A count of 10 does
  // not match and the file is refused; depth 0 marks that case.
  for (auto [count, depth] : {std::pair<uint32_t, int16_t>{9, 1}, {10, 0}}) {
    TiffBuilder b;
    const uint32_t at = b.blob(std::vector<uint8_t>(10, 0x0F));
    b.longTag(tag::kImageWidth, 20).longTag(tag::kImageLength, 3).shortTag(tag::kPhotometric, 0);
    b.longTag(tag::kStripOffsets, at).longTag(tag::kStripByteCounts, count);
    const auto file = b.build();
    ImageDescription d;
    const Status s = describeBytes(file, d);
    if (depth == 0) {
      EXPECT_EQ(s.fault, Fault::malformed);
      continue;
    }
    ASSERT_TRUE(s.ok()) << describe(s);
    EXPECT_EQ(d.depth, 1);
    const Decoded dec = decodeTiff(file);
    ASSERT_TRUE(dec.status.ok()) << describe(dec.status);
    // White is zero in the file as in the destination, so the bytes come back unchanged. That
    // includes the low four bits of each row's third byte, which lie beyond the 20th pixel.
    EXPECT_EQ(dec.pixels, std::vector<uint8_t>(9, 0x0F));
  }
}

// One altered file and the verdict of each side. The importer and the decompressor read the
// directory separately and may disagree, as with 16-bit PackBits, where only the fault differs.
struct Refusal {
  const char* name;
  // A function rather than the bytes, so that each file is built when its test runs and not while
  // the table is initialised.
  std::function<std::vector<uint8_t>()> make;
  Fault importer;
  // Empty means the decompressor is not asked at all, which says nothing about whether it would
  // accept the file.
  std::optional<Fault> decoder;  // the decompressor's own verdict, where it has one
};

// The extra tags come after those of the valid image. Adding a tag that is already there yields a
// duplicate entry instead of replacing the first, which the repeated-width case relies on.
std::vector<uint8_t> grey8With(const std::function<void(TiffBuilder&)>& more) {
  auto b = grey8();
  more(b);
  return b.build();
}

// The number of entries in `bits` is the number of channels, so {8, 8, 8} makes a three-channel
// image. The zero-filled data allows two bytes per sample, enough for the depths used here, so a
// refusal does not come from too little data.
std::vector<uint8_t> greyImage(std::vector<uint32_t> bits, uint32_t w, uint32_t compression, uint32_t photometric = 1) {
  TiffBuilder b;
  b.simpleImage(w, 2, bits, photometric, std::vector<uint8_t>(size_t(w) * 2 * bits.size() * 2), compression);
  return b.build();
}

// The image is always 32 by 16, and all tiles share one 64-byte block, since only the directory is
// examined. tiled(8, 8, 8) lists all eight tiles of the 4 by 2 grid, leaving the tile size as the
// only possible objection, whereas tiled(16, 16, 1) lists one of the two it needs.
std::vector<uint8_t> tiled(uint32_t tileW, uint32_t tileH, uint32_t tiles) {
  TiffBuilder b;
  const uint32_t at = b.blob(std::vector<uint8_t>(64));
  b.longTag(tag::kImageWidth, 32).longTag(tag::kImageLength, 16).shortTag(tag::kBitsPerSample, 8);
  b.shortTag(tag::kPhotometric, 1).longTag(tag::kTileWidth, tileW).longTag(tag::kTileLength, tileH);
  b.add(tag::kTileOffsets, kLong, std::vector<uint32_t>(tiles, at));
  b.add(tag::kTileByteCounts, kLong, std::vector<uint32_t>(tiles, 64));
  return b.build();
}

// Each entry departs from an acceptable directory in one respect. The repeated width is the one
// entry expected to pass: the second value, 9000, is ignored, and the result would change if the
// last entry won. The out-of-line scalar has two longs, eight bytes, which do not fit the entry's
// 4-byte value field.
const Refusal kRefusals[] = {
    {"deflate", [] { return greyImage({8}, 4, 8); }, Fault::unsupported, Fault::unsupported},
    {"compression_above_packbits", [] { return greyImage({8}, 4, 32946); }, Fault::unsupported, Fault::unsupported},
    {"grey16_packbits", [] { return greyImage({16}, 4, 32773); }, Fault::unsupported, Fault::unhandledKind},
    {"grey12_odd_width", [] { return greyImage({12}, 5, 1); }, Fault::unsupported, std::nullopt},
    {"grey12_lzw", [] { return greyImage({12}, 4, 5); }, Fault::unsupported, Fault::unsupported},
    {"fax_of_8_bits", [] { return greyImage({8}, 4, 4, 0); }, Fault::unsupported, Fault::unsupported},
    {"grey_of_3_bits", [] { return greyImage({3}, 4, 1); }, Fault::unsupported, Fault::unsupported},
    {"fill_order_2_with_lzw", [] { return grey8With([](TiffBuilder& b) { b.shortTag(tag::kFillOrder, 2); }); },
     Fault::unsupported, Fault::unsupported},
    {"predictor_with_uncompressed", [] { return grey8With([](TiffBuilder& b) { b.shortTag(tag::kPredictor, 2); }); },
     Fault::unsupported, Fault::unsupported},
    {"jpeg_tables", [] { return grey8With([](TiffBuilder& b) { b.shortTag(tag::kJpegProc, 1); }); }, Fault::unsupported,
     Fault::unsupported},
    {"float_samples", [] { return grey8With([](TiffBuilder& b) { b.shortTag(tag::kSampleFormat, 3); }); },
     Fault::unsupported, Fault::unsupported},
    {"sample_format_as_long", [] { return grey8With([](TiffBuilder& b) { b.longTag(tag::kSampleFormat, 1); }); },
     Fault::malformed, Fault::malformed},
    {"resolution_unit_4", [] { return grey8With([](TiffBuilder& b) { b.shortTag(tag::kResolutionUnit, 4); }); },
     Fault::unsupported, Fault::unsupported},
    {"resolution_as_long", [] { return grey8With([](TiffBuilder& b) { b.longTag(tag::kXResolution, 72); }); },
     Fault::malformed, std::nullopt},
    {"scalar_out_of_line", [] { return grey8With([](TiffBuilder& b) { b.add(tag::kNewSubfileType, kLong, {0, 0}); }); },
     Fault::unsupported, std::nullopt},
    {"photometric_cielab", [] { return greyImage({8, 8, 8}, 4, 1, 8); }, Fault::unsupported, Fault::unsupported},
    {"cmyk_ink_set_2",
     [] {
       TiffBuilder b;
       b.simpleImage(4, 2, {8, 8, 8, 8}, 5, std::vector<uint8_t>(32)).shortTag(tag::kInkSet, 2);
       return b.build();
     },
     Fault::unsupported, Fault::unsupported},
    {"palette_planar",
     [] {
       // Both planes of 8 bytes and a full colour map of 3 * 256 entries are present, so the
       // refusal is for the planar layout and not for missing data. The missing map has an entry
       // of its own.
       TiffBuilder b;
       const uint32_t at = b.blob(std::vector<uint8_t>(16));
       b.longTag(tag::kImageWidth, 4).longTag(tag::kImageLength, 2).add(tag::kBitsPerSample, kShort, {8, 8});
       b.shortTag(tag::kPhotometric, 3).add(tag::kStripOffsets, kLong, {at, at + 8}).shortTag(tag::kSamplesPerPixel, 2);
       b.add(tag::kStripByteCounts, kLong, {8, 8}).shortTag(tag::kPlanarConfiguration, 2);
       b.add(tag::kColorMap, kShort, std::vector<uint32_t>(768, 0));
       return b.build();
     },
     Fault::unsupported, Fault::unsupported},
    {"palette_without_colormap", [] { return greyImage({8}, 4, 1, 3); }, Fault::malformed, Fault::malformed},
    {"strip_offsets_of_bytes",
     [] {
       // The block follows the 8-byte header, so its offset fits into one byte and the values are
       // right. Only the entry type is wrong for these tags.
       TiffBuilder b;
       const uint32_t at = b.blob(std::vector<uint8_t>(8));
       b.longTag(tag::kImageWidth, 4).longTag(tag::kImageLength, 2).shortTag(tag::kBitsPerSample, 8);
       b.shortTag(tag::kPhotometric, 1).add(tag::kStripOffsets, kByte, {at}).add(tag::kStripByteCounts, kByte, {8});
       return b.build();
     },
     Fault::malformed, Fault::malformed},
    {"tiles_8x8", [] { return tiled(8, 8, 8); }, Fault::malformed, Fault::malformed},
    {"tiles_0x0", [] { return tiled(0, 0, 1); }, Fault::malformed, Fault::malformed},
    {"tile_count_short", [] { return tiled(16, 16, 1); }, Fault::malformed, std::nullopt},
    {"strips_and_tiles", [] { return grey8With([](TiffBuilder& b) { b.longTag(tag::kTileWidth, 16); }); },
     Fault::malformed, Fault::malformed},
    {"too_few_strips",
     [] {
       // One row per strip would need three strips for three rows, and the arrays list one. Its 12
       // bytes would hold the whole image, so the mismatch lies in the strip count alone.
       TiffBuilder b;
       const uint32_t at = b.blob(std::vector<uint8_t>(12));
       b.longTag(tag::kImageWidth, 4).longTag(tag::kImageLength, 3).shortTag(tag::kBitsPerSample, 8);
       b.shortTag(tag::kPhotometric, 1).longTag(tag::kStripOffsets, at).longTag(tag::kRowsPerStrip, 1);
       b.longTag(tag::kStripByteCounts, 12);
       return b.build();
     },
     Fault::malformed, Fault::malformed},
    {"repeated_width_keeps_the_first", [] { return grey8With([](TiffBuilder& b) { b.longTag(tag::kImageWidth, 9000); }); },
     Fault::none, Fault::none},
    {"missing_photometric",
     [] {
       TiffBuilder b;
       const uint32_t at = b.blob(std::vector<uint8_t>(8));
       b.longTag(tag::kImageWidth, 4).longTag(tag::kImageLength, 2).shortTag(tag::kBitsPerSample, 8);
       b.longTag(tag::kStripOffsets, at).longTag(tag::kStripByteCounts, 8);
       return b.build();
     },
     Fault::malformed, Fault::malformed},
};

class TiffRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(TiffRefusals, FailWithTheirResult) {
  const Refusal& r = GetParam();
  const auto file = r.make();
  EXPECT_EQ(describeBytes(file).fault, r.importer) << describe(describeBytes(file));
  if (r.decoder) {
    DecodeExpectations expect;
    // Expecting tiles of 8 keeps the 8 by 8 case from failing on a mismatch with the descriptor,
    // so its verdict comes from the tile size itself. Files made of strips are not affected: the
    // repeated width still passes.
    expect.tileWidth = expect.tileHeight = 8;
    EXPECT_EQ(planBytes(file, expect).fault, *r.decoder) << describe(planBytes(file, expect));
  }
}

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
INSTANTIATE_TEST_SUITE_P(Directory, TiffRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST(TiffDescribe, JpegTagsAreIgnoredInLenientModeAndAnEmbeddedDirectoryNeedsNoImageTags) {
  TiffBuilder exif;
  // There is no width, height or photometric tag here. The Exif pointer is 0 and is still reported
  // as present, so the flag records the tag and not a usable offset.
  exif.shortTag(tag::kOrientation, 1).longTag(tag::kExifIfd, 0);
  ImporterOptions lenient;
  lenient.lenient = true;
  ImageDescription d;
  ASSERT_TRUE(describeBytes(exif.build(), d, lenient).ok());
  EXPECT_EQ(d.depth, 24);
  EXPECT_TRUE(d.hasExifDirectory);
  // Without the lenient option the same directory lacks the tags an image needs.
  EXPECT_EQ(describeBytes(exif.build()).fault, Fault::malformed);

  TiffBuilder thumb;
  thumb.shortTag(tag::kCompression, 6).longTag(tag::kJpegInterchangeFormat, 100).longTag(tag::kJpegInterchangeFormatLength, 2000);
  ImporterOptions second = lenient;
  second.imageIndex = 1;
  EXPECT_EQ(describeBytes(thumb.build(), second).fault, Fault::unsupported);  // compression 6 is for image 2
  auto two = grey8();
  // The thumbnail directory consists of the JPEG tags alone. As image 2 it is accepted and its
  // offset and length are handed on, although the same kind of directory was refused above as
  // image 1.
  two.nextDirectory().shortTag(tag::kCompression, 6).longTag(tag::kJpegInterchangeFormat, 100);
  two.longTag(tag::kJpegInterchangeFormatLength, 2000);
  second.imageIndex = 2;
  ASSERT_TRUE(describeBytes(two.build(), d, second).ok());
  EXPECT_EQ(d.jpegOffset, 100u);
  EXPECT_EQ(d.jpegLength, 2000u);
}

TEST(TiffDescribe, ColorMapWrittenAsOneLongPointer) {
  TiffBuilder b;
  std::vector<uint8_t> map;
  // The map is stored as little-endian 16-bit values, all red entries first, then green, then
  // blue. The low byte is the index and the high byte identifies the component: 0x01, 0x41 or
  // 0x81. Swapped bytes or mixed-up components would therefore show in the values checked below.
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < 256; ++i) map.push_back(uint8_t(i)), map.push_back(uint8_t(c * 0x40 + 1));
  const uint32_t mapAt = b.blob(map);
  // The tag holds a single long with the map's offset where 768 shorts would be usual. The
  // importer has to follow it as a pointer, since one value cannot be a colour map.
  b.simpleImage(4, 2, {8}, 3, {0, 1, 2, 255, 4, 5, 6, 7}).longTag(tag::kColorMap, mapAt);
  ImageDescription d;
  ASSERT_TRUE(describeBytes(b.build(), d).ok()) << describe(describeBytes(b.build()));
  ASSERT_EQ(d.colorTable.size(), 256u);
  EXPECT_EQ(d.colorTable[255].red, 0x01FF);
  EXPECT_EQ(d.colorTable[255].green, 0x41FF);
  EXPECT_EQ(d.colorTable[3].blue, 0x8103);
}

TEST(TiffDescribe, ResolutionInDotsPerInch) {
  auto make = [](uint32_t unit, std::pair<uint32_t, uint32_t> x, std::pair<uint32_t, uint32_t> y) {
    return grey8With([&](TiffBuilder& b) {
      b.rational(tag::kXResolution, {x}).rational(tag::kYResolution, {y}).shortTag(tag::kResolutionUnit, unit);
    });
  };
  ImageDescription d;
  ASSERT_TRUE(describeBytes(make(2, {300, 1}, {301, 2}), d).ok());
  // Resolutions are 16.16 fixed point. 301 / 2 is 150.5, so the fraction must survive as 0x8000
  // and not be lost to an integer division.
  EXPECT_EQ(d.horizontalResolution, 300 << 16);
  EXPECT_EQ(d.verticalResolution, (150 << 16) + 0x8000);
  // Unit 3 counts per centimetre: 100 * 2.54 = 254 per inch, compared with a tolerance because of
  // rounding. The 0/0 for the vertical axis must not lead to a division, and it does not spoil the
  // horizontal value.
  ASSERT_TRUE(describeBytes(make(3, {100, 1}, {0, 0}), d).ok());
  EXPECT_NEAR(d.horizontalResolution / 65536.0, 254.0, 0.001);
  EXPECT_EQ(d.verticalResolution, k72dpi);  // nothing usable: the default
}

TEST(TiffDescribe, ExtensionsCarryLayoutAndIndex) {
  TiffBuilder b;
  // Image 1 remains an empty directory that could not be described by itself, so success shows
  // that the importer goes to the requested image without judging those before it.
  b.nextDirectory();  // image 2: tiled 16-bit RGB
  const uint32_t at = b.blob(std::vector<uint8_t>(16 * 16 * 6));
  b.longTag(tag::kImageWidth, 20).longTag(tag::kImageLength, 10).add(tag::kBitsPerSample, kShort, {16, 16, 16});
  b.shortTag(tag::kPhotometric, 2).shortTag(tag::kSamplesPerPixel, 3).longTag(tag::kTileWidth, 16);
  // A width of 20 needs two tiles of 16, and a height of 10 needs one row of them. Each tile has
  // 16 * 16 * 6 = 1536 bytes, and both entries point to the same block.
  b.longTag(tag::kTileLength, 16).add(tag::kTileOffsets, kLong, {at, at}).add(tag::kTileByteCounts, kLong, {1536, 1536});
  ImporterOptions opts;
  opts.imageIndex = 2;
  ImageDescription d;
  ASSERT_TRUE(describeBytes(b.build(), d, opts).ok()) << describe(describeBytes(b.build(), d, opts));
  const DescriptorExtensions x = descriptorExtensions(d, 2);
  EXPECT_EQ(x.cspc, fourcc("b48r"));
  EXPECT_FALSE(x.plnr);
  EXPECT_FALSE(x.strp);
  EXPECT_EQ(x.tile, (std::pair<uint32_t, uint32_t>{16, 16}));
  EXPECT_EQ(x.indx, 2u);
  // The descriptor gives a depth of 24 even for 16 bits per channel; the real sample format is
  // carried by the colour space extension checked above.
  EXPECT_EQ(d.descriptorDepth(), 24);
}

TEST(TiffPlan, TheFileMustFitWhatTheDescriptorPromised) {
  TiffBuilder b;
  const uint32_t at = b.blob(std::vector<uint8_t>(10 * 16));
  b.longTag(tag::kImageWidth, 10).longTag(tag::kImageLength, 16).shortTag(tag::kBitsPerSample, 8);
  // Two strips of 8 rows and 10 bytes per row, 80 bytes each, cover the 16 rows exactly.
  b.shortTag(tag::kPhotometric, 1).add(tag::kStripOffsets, kLong, {at, at + 80}).longTag(tag::kRowsPerStrip, 8);
  b.add(tag::kStripByteCounts, kLong, {80, 80});
  const auto file = b.build();
  DecodeExpectations expect;
  expect.width = 10, expect.height = 16, expect.rowsPerStrip = 8;
  EXPECT_TRUE(planBytes(file, expect).ok());
  expect.rowsPerStrip = 0;  // no 'strp' extension: any strip height
  EXPECT_TRUE(planBytes(file, expect).ok());
  // The result depends on what differs: another strip or tile height is an unsupported value, but
  // another width is a parameter error. rowsPerStrip is set back to 8 before the width changes, so
  // that only one thing is wrong at a time.
  expect.rowsPerStrip = 4;
  EXPECT_EQ(toResult(planBytes(file, expect)), kUnsupportedValueError);
  expect.rowsPerStrip = 8, expect.width = 9;
  EXPECT_EQ(toResult(planBytes(file, expect)), kParamError);
  // Tiles of 32 against a descriptor that promised 16.
  DecodeExpectations tiles;
  tiles.tileWidth = tiles.tileHeight = 16;
  EXPECT_EQ(toResult(planBytes(tiled(32, 32, 1), tiles)), kUnsupportedValueError);
  tiles.tileWidth = tiles.tileHeight = 32;
  // One tile of 32 by 32 covers the whole 32 by 16 image. Planning passes although the entry
  // counts only 64 bytes, so it does not compare tile data with tile size.
  EXPECT_TRUE(planBytes(tiled(32, 32, 1), tiles).ok());
}

// An image three tiles wide drawn one tile row per band gives the same
// pixels as one band; a progress stop ends the band after that unit.
TEST(TiffDecode, BandsOfTileRowsAndProgressStops) {
  TiffBuilder b;
  std::vector<uint8_t> tile(16 * 16);
  std::vector<uint32_t> offsets, counts;
  for (uint32_t t = 0; t < 6; ++t) {
    // Every pixel tells its tile and its column inside the tile, so a misplaced tile changes
    // values. The largest is 5 * 40 + 15 = 215, which fits a byte. The 40 by 20 image needs three
    // tiles across and two down, the outer ones partly unused.
    for (uint32_t i = 0; i < tile.size(); ++i) tile[i] = uint8_t(t * 40 + i % 16);
    offsets.push_back(b.blob(tile));
    counts.push_back(256);
  }
  b.longTag(tag::kImageWidth, 40).longTag(tag::kImageLength, 20).shortTag(tag::kBitsPerSample, 8);
  b.shortTag(tag::kPhotometric, 0).longTag(tag::kTileWidth, 16).longTag(tag::kTileLength, 16);
  b.add(tag::kTileOffsets, kLong, offsets).add(tag::kTileByteCounts, kLong, counts);
  const auto file = b.build();
  const Decoded whole = decodeTiff(file);
  ASSERT_TRUE(whole.status.ok()) << describe(whole.status);
  // Row 17 and column 20 fall into tile 3 + 1 = 4 at inner column 4, giving 164. Photometric 0
  // means the samples are not inverted on the way.
  EXPECT_EQ(whole.pixels[40 * 17 + 20], 4 * 40 + 4);  // tile 4 (second row, second column)

  SpanSource source(file);
  ImageSink banded(whole.plan);
  // The bands are rows 0 to 16 and 16 to 20. Each starts on a tile row, and the second is cut at
  // the image height. Both go into one sink, which must end up equal to the single-band result.
  for (uint32_t top = 0; top < 20; top += 16) {
    ASSERT_TRUE(decodeBand(source, whole.plan, BandRequest{top, std::min(top + 16, 20u)}, banded).ok());
  }
  EXPECT_EQ(banded.cropped(40, 20), whole.pixels);

  ImageSink stopping(whole.plan);
  // The first unit is kept even though decoding ends with the abort code. Pixel 0 holds tile 0's
  // value, and column 16, the start of tile 1, still holds the sink's marker for bytes never
  // written.
  stopping.stopAfter = 1;
  EXPECT_EQ(toResult(decodeBand(source, whole.plan, BandRequest{}, stopping)), kCodecAbortError);
  EXPECT_EQ(stopping.units, 1u);
  const auto partial = stopping.cropped(40, 20);
  EXPECT_EQ(partial[0], 0);
  EXPECT_EQ(partial[16], ImageSink::kUnwritten);
}

// Spot values of the conversions whose layouts the peers do not write.
TEST(TiffDecode, ConversionSpotValues) {
  // 4-bit RGB 0x12 0x34 0x56: two pixels.
  TiffBuilder rgb4;
  // Six nibbles make two pixels, 1 2 3 and 4 5 6. A nibble n becomes n * 17, so 1 gives 0x11, and
  // alpha is filled with 0xFF.
  rgb4.simpleImage(2, 1, {4, 4, 4}, 2, {0x12, 0x34, 0x56});
  Decoded d = decodeTiff(rgb4.build());
  ASSERT_TRUE(d.status.ok()) << describe(d.status);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0xFF, 0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66}));

  // YCbCr 2x2 blocks of Y = 128, Cb = Cr = 128: grey 128.
  TiffBuilder ycc;
  // No subsampling tag is set, so TIFF's default of 2 by 2 applies. A block is four Y, one Cb and
  // one Cr, six bytes, and two blocks cover the 4 by 2 image. Chroma of 128 is neutral, which
  // leaves red, green and blue equal to Y.
  ycc.simpleImage(4, 2, {8, 8, 8}, 6, {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128});
  d = decodeTiff(ycc.build());
  ASSERT_TRUE(d.status.ok()) << describe(d.status);
  EXPECT_EQ(d.pixels, std::vector<uint8_t>({0xFF, 128, 128, 128, 0xFF, 128, 128, 128, 0xFF, 128, 128, 128, 0xFF, 128, 128,
                                            128, 0xFF, 128, 128, 128, 0xFF, 128, 128, 128, 0xFF, 128, 128, 128, 0xFF,
                                            128, 128, 128}));

  // 12-bit grey of odd width: the importer refuses it, the decoder reads
  // its rows padded to whole bytes.
  TiffBuilder g12;
  // Three samples are 36 bits, so each row takes five bytes and ends in four unused bits. In the
  // second row these are 0xA, which must not leak into a pixel or shift the next one.
  g12.simpleImage(3, 2, {12}, 1, {0xAB, 0xCD, 0xEF, 0x12, 0x30, 0x12, 0x34, 0x56, 0x78, 0x9A});
  const auto file = g12.build();
  SpanSource source(file);
  DecodePlan plan;
  DecodeExpectations expect;
  expect.destinationFormat = fourcc("b16g");
  ASSERT_TRUE(planDecode(source, expect, plan).ok());
  ImageSink sink(plan);
  ASSERT_TRUE(decodeBand(source, plan, {}, sink).ok());
  // The widening that the peer tests use for 12 bits, written high byte first: 0xABC becomes
  // 0xABCC, stored as 0xAB 0xCC. Black is zero in both the file and b16g, so nothing is inverted.
  auto v16 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t((v * 16 + (v & 15)) >> 8), uint8_t(v * 16 + (v & 15))}; };
  std::vector<uint8_t> want;
  for (uint32_t v : {0xABCu, 0xDEFu, 0x123u, 0x123u, 0x456u, 0x789u}) {
    const auto bytes = v16(v);
    want.insert(want.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(sink.cropped(3, 2), want);
}

}  // namespace
}  // namespace tifftest
