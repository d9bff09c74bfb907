/*
 * Tests the way from a source's pixel format to PNG scanline bytes. chooseSourceFormat says which
 * pixels to ask the host for, resolveLayout turns the delivered format into a bit depth, sample
 * count and colour type, and convertRow uses that layout to rewrite a row. The first two are
 * checked by tables of cases; the conversions go through convert, which resolves the layout first
 * because both the output size and the conversion depend on it.
 */
#include <gtest/gtest.h>

#include "formats/png/png_layout.h"
#include "png_test_support.h"

namespace velumar::png {
namespace {

using test::Bytes;

TEST(ChooseSourceFormat, AsksForTheDepthOrThirtyTwoBitsOrADeepFormat) {
  // The inputs are the image depth and the source's own format; the last three fields are the
  // expected request. Depths 33 to 40 are grey with 32 added, so 34 asks for 2 bits per pixel.
  struct Case {
    int16_t depth;
    OSType source;
    ComponentResult result;
    int16_t pixelSize;
    OSType format;
    uint32_t bits;
  };
  // A deep format is kept only where it suits the depth: kFormatB16g with depth 40 is requested as
  // it is, but with depth 32 the request falls back to plain 32-bit pixels. 16-bit sources under
  // depth 24 or 32 are widened to 32 bits too.
  const Case cases[] = {
      {1, 1, 0, 1, 0, 1},
      {8, 32, 0, 8, 0, 8},
      {34, 0, 0, 34, 0, 2},
      {36, 36, 0, 36, 0, 4},
      {40, 40, 0, 40, 0, 8},
      {40, kFormatB16g, 0, 16, kFormatB16g, 16},
      {24, 16, 0, 32, 0, 32},
      {32, kFormatL565, 0, 32, 0, 32},
      {24, kFormatB48r, 0, 48, kFormatB48r, 48},
      {32, kFormatB64a, 0, 64, kFormatB64a, 64},
      {32, kFormatB32a, 0, 32, kFormatB32a, 32},
      {32, kFormatB16g, 0, 32, 0, 32},
      {16, 16, kCodecConditionError, 0, 0, 0},
      {0, 32, kCodecConditionError, 0, 0, 0},
      {40 + 1, 8, kCodecConditionError, 0, 0, 0},
  };
  // A fresh request for each case, so the zeros expected after a refusal are not left over from
  // the case before.
  for (const Case& c : cases) {
    SourceRequest request;
    EXPECT_EQ(toResult(chooseSourceFormat(c.depth, c.source, request)), c.result) << c.depth;
    EXPECT_EQ(request.pixelSize, c.pixelSize) << c.depth;
    EXPECT_EQ(request.pixelFormat, c.format) << c.depth;
    EXPECT_EQ(request.bitsPerPixel, c.bits) << c.depth;
  }
}

TEST(ResolveLayout, MapsEachSourceToItsColourTypeAndDepth) {
  struct Case {
    int16_t depth;
    OSType source;
    ComponentResult result;
    uint8_t bitDepth;
    uint8_t samples;
    ColourType type;
  };
  const Case cases[] = {
      {1, 1, 0, 1, 1, ColourType::grey},
      {2, 2, 0, 2, 1, ColourType::palette},
      {4, 4, 0, 4, 1, ColourType::palette},
      {8, 8, 0, 8, 1, ColourType::palette},
      {33, 33, 0, 1, 1, ColourType::grey},
      {34, 34, 0, 2, 1, ColourType::grey},
      {36, 36, 0, 4, 1, ColourType::grey},
      {40, 40, 0, 8, 1, ColourType::grey},
      {40, 8, 0, 8, 1, ColourType::grey},  // a grey image delivered by pixel size
      {24, 32, 0, 8, 3, ColourType::rgb},
      {32, 32, 0, 8, 4, ColourType::rgba},
      {40, kFormatB16g, 0, 16, 1, ColourType::grey},
      {32, kFormatB32a, 0, 16, 2, ColourType::greyAlpha},
      {24, kFormatB48r, 0, 16, 3, ColourType::rgb},
      {24, kFormatB64a, 0, 16, 4, ColourType::rgba},
      {24, 16, kCodecConditionError, 0, 0, ColourType::grey},
      {24, kFormatL555, kCodecConditionError, 0, 0, ColourType::grey},
      {24, 24, kCodecConditionError, 0, 0, ColourType::grey},
  };
  for (const Case& c : cases) {
    PixelLayout layout;
    ASSERT_EQ(toResult(resolveLayout(c.depth, c.source, layout)), c.result) << c.depth << "/" << c.source;
    // A refused pair has no layout worth comparing; its zeros in the table are fillers.
    if (c.result != kNoError) continue;
    EXPECT_EQ(layout.bitDepth, c.bitDepth) << c.depth << "/" << c.source;
    EXPECT_EQ(layout.samples, c.samples) << c.depth << "/" << c.source;
    EXPECT_EQ(layout.colourType, c.type) << c.depth << "/" << c.source;
  }
}

// Converts count pixels taken from columns first, first + step and so on, the way an Adam7 pass
// picks them: first 1, step 2, count 3 reads columns 1, 3 and 5. The output has exactly
// scanlineBytes(count) bytes, without a filter type byte.
Bytes convert(int16_t depth, OSType source, const Bytes& row, std::size_t first, std::size_t step, std::size_t count) {
  PixelLayout layout;
  EXPECT_EQ(toResult(resolveLayout(depth, source, layout)), kNoError);
  // The 0xEE fill makes a byte that convertRow leaves unwritten visible in the comparison.
  Bytes out(static_cast<std::size_t>(layout.scanlineBytes(count)), 0xEE);
  convertRow(layout, row.data(), first, step, count, out.data());
  return out;
}

// Byte-level cases the peers cannot see: padding bits and sub-byte gathering.
TEST(ConvertRow, PadsSubByteRowsBeforeInverting) {
  // Five black 1-bit pixels (host 1 = black) and three stray source bits: PNG
  // grey 0, with the pad bits cleared and then inverted like the rest.
  EXPECT_EQ(convert(1, 1, {0xFF}, 0, 1, 5), Bytes{0x07});
  // 0xFA inverts to 0x05. Only the top four bits of 0x5F are pixels, so it becomes 0x50 and then
  // 0xAF.
  EXPECT_EQ(convert(1, 1, {0xFA, 0x5F}, 0, 1, 12), (Bytes{0x05, 0xAF}));
  // Indexed pixels keep their values; the pad bits are zero.
  EXPECT_EQ(convert(4, 4, {0x12, 0x3F}, 0, 1, 3), (Bytes{0x12, 0x30}));
  // 2-bit indices at columns 1, 3, 5 (an Adam7 pass), repacked from bit 7.
  EXPECT_EQ(convert(2, 2, {0b00011011, 0b10110001}, 1, 2, 3), Bytes{0b01111100});
  // 1-bit columns 4 and 12 of a 13-pixel row.
  EXPECT_EQ(convert(1, 1, {0x08, 0x08}, 4, 8, 2), Bytes{0x3F});
  // 8-bit host grey: 255 - v.
  EXPECT_EQ(convert(40, 40, {0, 1, 200, 255}, 0, 1, 4), (Bytes{255, 254, 55, 0}));
}

// Host pixels carry alpha first and PNG wants it last. At depth 24 the leading byte of each 32-bit
// pixel is dropped. 16-bit samples move as whole byte pairs, high byte first on both sides.
TEST(ConvertRow, ReordersDirectPixels) {
  const Bytes argb = {0xA0, 0x01, 0x02, 0x03, 0xA1, 0x11, 0x12, 0x13, 0xA2, 0x21, 0x22, 0x23};
  EXPECT_EQ(convert(24, 32, argb, 0, 1, 3), (Bytes{1, 2, 3, 0x11, 0x12, 0x13, 0x21, 0x22, 0x23}));
  EXPECT_EQ(convert(32, 32, argb, 1, 2, 1), (Bytes{0x11, 0x12, 0x13, 0xA1}));
  EXPECT_EQ(convert(32, 32, argb, 0, 1, 2), (Bytes{1, 2, 3, 0xA0, 0x11, 0x12, 0x13, 0xA1}));
  const Bytes ag16 = {0xAA, 0xAB, 0x01, 0x02, 0xBA, 0xBB, 0x11, 0x12};
  EXPECT_EQ(convert(32, kFormatB32a, ag16, 0, 1, 2), (Bytes{0x01, 0x02, 0xAA, 0xAB, 0x11, 0x12, 0xBA, 0xBB}));
  const Bytes argb16 = {0xA0, 0xA1, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(convert(32, kFormatB64a, argb16, 0, 1, 1), (Bytes{1, 2, 3, 4, 5, 6, 0xA0, 0xA1}));
  const Bytes rgb16 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // First column 1 skips one six-byte pixel, which shows that columns are scaled by the pixel
  // size.
  EXPECT_EQ(convert(24, kFormatB48r, rgb16, 1, 1, 1), (Bytes{7, 8, 9, 10, 11, 12}));
}

}  // namespace
}  // namespace velumar::png
