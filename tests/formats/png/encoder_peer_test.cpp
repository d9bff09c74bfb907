// Files from the encoder, checked by peers: pngcheck accepts them, and
// libpng (through pngtopam), ImageMagick and Pillow decode them to exactly
// the pixels the source rows stand for. The stored scanlines themselves are
// walked too: every row's filter is the one the setting asks for.
#include <gtest/gtest.h>

#include "formats/png/png_encoder.h"
#include "formats/png/png_interlace.h"
#include "png_test_support.h"

namespace velumar::png {
namespace {

using test::Bytes;

// How makeImage fills the channels. random draws each value from the seeded generator, ramp
// derives it from x, y and the channel number, and allOnes sets each channel to its maximum.
enum class Pattern { random, ramp, allOnes };

// One row of the table. name also becomes the test's name and the PNG's file name, so it must be
// unique and keep to letters, digits and underscores. depth and format are the host's pair that
// resolveLayout turns into a PixelLayout.
struct Case {
  const char* name;
  int16_t depth;
  OSType format;
  uint32_t width;
  uint32_t height;
  bool interlaced;
  FilterSetting filter;
  Pattern pattern;
};

// Lets googletest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

constexpr auto kNone = FilterSetting::none, kSub = FilterSetting::sub, kUp = FilterSetting::up,
               kAverage = FilterSetting::average, kPaeth = FilterSetting::paeth, kBest = FilterSetting::best,
               kAdaptive = FilterSetting::adaptive;
constexpr auto kRandom = Pattern::random, kRamp = Pattern::ramp, kOnes = Pattern::allOnes;

// Widths such as 61 and 13 end a sub-byte row in the middle of a byte: 61 one-bit pixels fill 7
// bytes and 5 bits. Tiny interlaced images leave Adam7 passes empty: 1 x 1 has a pixel only in
// pass 1, and 2 x 2 only in passes 1, 6 and 7.
const Case kCases[] = {
    {"bw_61x37", 1, 1, 61, 37, false, kBest, kRandom},
    {"bw_13x11_adam7", 1, 1, 13, 11, true, kAdaptive, kRandom},
    {"bw_all_black", 1, 1, 8, 3, false, kBest, kOnes},
    {"grey1_33x9", 33, 33, 33, 9, false, kSub, kRamp},
    {"grey2_61x37", 34, 34, 61, 37, false, kPaeth, kRandom},
    {"grey2_5x5_adam7", 34, 34, 5, 5, true, kBest, kRamp},
    {"grey4_61x37_adam7", 36, 36, 61, 37, true, kUp, kRandom},
    {"grey4_7x3", 36, 36, 7, 3, false, kAdaptive, kRamp},
    {"grey8_61x37", 40, 40, 61, 37, false, kBest, kRamp},
    {"grey8_3x3_adam7", 40, 40, 3, 3, true, kAverage, kRandom},
    {"grey8_by_pixel_size", 40, 8, 17, 4, false, kAdaptive, kRandom},
    {"palette2_61x37", 2, 2, 61, 37, false, kBest, kRandom},
    {"palette2_9x9_adam7", 2, 2, 9, 9, true, kAverage, kRamp},
    {"palette4_61x37_adam7", 4, 4, 61, 37, true, kBest, kRandom},
    {"palette4_1x9", 4, 4, 1, 9, false, kPaeth, kRamp},
    {"palette8_61x37", 8, 8, 61, 37, false, kBest, kRandom},
    {"palette8_1x40", 8, 8, 1, 40, false, kAdaptive, kRamp},
    {"palette8_10x10_adam7", 8, 8, 10, 10, true, kUp, kRandom},
    {"rgb_61x37", 24, 32, 61, 37, false, kBest, kRandom},
    {"rgb_ramp_adam7", 24, 32, 29, 31, true, kBest, kRamp},
    {"rgb_9x1", 24, 32, 9, 1, false, kSub, kRandom},
    {"rgba_61x37", 32, 32, 61, 37, false, kAdaptive, kRandom},
    {"rgba_1x1_adam7", 32, 32, 1, 1, true, kBest, kRandom},
    {"rgba_2x2_adam7", 32, 32, 2, 2, true, kPaeth, kRandom},
    {"rgba_300x200", 32, 32, 300, 200, false, kBest, kRandom},
    {"rgba_ramp_none", 32, 32, 40, 20, false, kNone, kRamp},
    {"grey16_61x37", 40, kFormatB16g, 61, 37, false, kBest, kRandom},
    {"grey16_ramp_adam7", 40, kFormatB16g, 19, 23, true, kSub, kRamp},
    {"greyalpha16_61x37", 32, kFormatB32a, 61, 37, false, kPaeth, kRandom},
    {"greyalpha16_adam7", 24, kFormatB32a, 11, 12, true, kAdaptive, kRamp},
    {"rgb16_61x37_adam7", 24, kFormatB48r, 61, 37, true, kBest, kRandom},
    {"rgb16_ramp", 32, kFormatB48r, 20, 9, false, kAverage, kRamp},
    {"rgba16_61x37", 32, kFormatB64a, 61, 37, false, kUp, kRandom},
    {"rgba16_4x9_adam7", 32, kFormatB64a, 4, 9, true, kAdaptive, kRandom},
};

// The source image in the host's layout, and what it means in PNG terms.
struct Image {
  PixelLayout layout;
  // The request made by requestFor views these bytes and does not own them, so the Image must
  // outlive each encode that uses it.
  Bytes source;
  std::size_t rowBytes = 0;
  // Stays empty unless the colour type is palette.
  std::vector<PaletteEntry> palette;
  // PNG samples per pixel, row by row: a palette index, or the colour type's
  // samples in PNG order at the PNG bit depth.
  std::vector<std::vector<uint32_t>> pixels;
};

// Source channels of one host pixel, in the order they are stored.
unsigned sourceChannels(const PixelLayout& layout) {
  // A 32-bit source is ambiguous: at PNG depth 16 it holds two 16-bit channels, alpha and grey,
  // otherwise four 8-bit ones. A 24-bit image stored in 32 bits still counts four, because its
  // unused alpha byte takes up space.
  switch (layout.sourceBits) {
    case 32:
      return layout.bitDepth == 16 ? 2 : 4;
    case 48:
      return 3;
    case 64:
      return 4;
    default:
      return 1;
  }
}

// Builds the host bytes and the expected PNG samples side by side from the same channel values.
// The expected pixels are worked out here, so a conversion mistake in the encoder shows up as a
// mismatch; only the layout comes from the library's own resolveLayout.
Image makeImage(const Case& c) {
  Image image;
  EXPECT_EQ(toResult(resolveLayout(c.depth, c.format, image.layout)), kNoError);
  const PixelLayout& layout = image.layout;
  // Seeding from the case's size and depth gives the same image on each run, so a failure can be
  // repeated. For 13 x 11 at depth 1 the seed is 1703 + 77 + 1 = 1781.
  std::mt19937 random(static_cast<unsigned>(c.width * 131 + c.height * 7 + c.depth));
  const unsigned channels = sourceChannels(layout);
  const unsigned channelBits = layout.sourceBits / channels;
  // Shifting a 32-bit value by 32 is undefined, hence the separate branch. Other widths follow the
  // formula: 4 bits give 15, 16 bits give 65535.
  const uint32_t channelMax = channelBits == 32 ? 0xFFFFFFFFu : (1u << channelBits) - 1;
  const std::size_t pixelBytes = static_cast<std::size_t>(layout.sourceRowBytes(c.width));
  // Rows longer than their pixels, with garbage in the extra bytes and in
  // unused low bits, which must not reach the file.
  image.rowBytes = pixelBytes + 3;
  image.source.resize(image.rowBytes * c.height);
  for (auto& byte : image.source) byte = static_cast<uint8_t>(random());
  // The table gets one entry for each value an index can take, so a random index is always in
  // range: 2-bit pixels use 0 to 3 and get 4 entries.
  if (layout.colourType == ColourType::palette) {
    for (uint32_t i = 0; i < (1u << layout.bitDepth); ++i) {
      image.palette.push_back(
          {static_cast<uint16_t>(random()), static_cast<uint16_t>(random()), static_cast<uint16_t>(random())});
    }
  }
  for (uint32_t y = 0; y < c.height; ++y) {
    uint8_t* row = image.source.data() + y * image.rowBytes;
    // Sub-byte samples are ORed into place below, so the random fill must be cleared from their
    // bytes first or it would mix with the samples. The 3 bytes of row padding keep their garbage.
    if (layout.sourceBits < 8) std::fill_n(row, pixelBytes, 0);
    for (uint32_t x = 0; x < c.width; ++x) {
      std::vector<uint32_t> source(channels);
      for (unsigned k = 0; k < channels; ++k) {
        switch (c.pattern) {
          case Pattern::random:
            source[k] = static_cast<uint32_t>(random()) & channelMax;
            break;
          case Pattern::ramp:
            // The mask makes the ramp wrap, and 4099 sets the channels apart. With 8 bits at x =
            // 2, y = 1, channel 0 is 74 + 101 = 175 and channel 1 is 4274 & 255 = 178.
            source[k] = (x * 37 + y * 101 + k * 4099) & channelMax;
            break;
          case Pattern::allOnes:
            source[k] = channelMax;
            break;
        }
        // Store it: sub-byte values from the most significant bit,
        // multi-byte values big-endian.
        if (channelBits < 8) {
          // k plays no part here because sub-byte sources have a single channel. For a 2-bit pixel
          // at x = 5, bit is 10, so the value goes into byte 1, shifted left by 8 - 2 - 2 = 4.
          const std::size_t bit = std::size_t{x} * channelBits;
          row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | (source[k] << (8 - channelBits - bit % 8)));
        } else {
          const std::size_t bytes = channelBits / 8;
          uint8_t* at = row + (std::size_t{x} * channels + k) * bytes;
          // The highest byte goes first: 0x1234 is stored as 0x12, 0x34.
          for (std::size_t b = 0; b < bytes; ++b) at[b] = static_cast<uint8_t>(source[k] >> (8 * (bytes - 1 - b)));
        }
      }
      // The meaning of the host pixel, from the compressor's layout table:
      // grey and 1-bit are inverted (host 0 = white), alpha moves last, the
      // alpha byte of a 24-bit image is dropped.
      std::vector<uint32_t> png;
      switch (layout.colourType) {
        case ColourType::palette:
          png = source;
          break;
        case ColourType::grey:
          // Inversion is taken within the channel's own range: a 4-bit host value of 3 becomes 15
          // - 3 = 12.
          png = {layout.transform == RowTransform::invert ? channelMax - source[0] : source[0]};
          break;
        case ColourType::rgb:
          // Four channels mean a 24-bit image with an unused leading byte, which is skipped. A
          // 48-bit source has exactly three channels and passes through in order.
          png = channels == 4 ? std::vector<uint32_t>{source[1], source[2], source[3]} : source;
          break;
        case ColourType::greyAlpha:
          png = {source[1], source[0]};
          break;
        case ColourType::rgba:
          png = {source[1], source[2], source[3], source[0]};
          break;
      }
      // Appended row by row, so pixel (x, y) sits at index y * width + x, the order in which the
      // peers' samples are compared.
      image.pixels.push_back(png);
    }
  }
  return image;
}

EncodeRequest requestFor(const Case& c, const Image& image) {
  EncodeRequest request;
  request.source = {image.source, image.rowBytes, c.width, c.height, c.depth, c.format};
  request.interlaced = c.interlaced;
  request.filter = c.filter;
  request.palette = image.palette;
  request.hostVersion = 0x06408000;
  request.time = {2021, 4, 25, 12, 30, 5};
  // Naming the image's own format here goes with a file that has no sBIT chunk, which the expected
  // chunk order relies on. encoder_test.cpp gets that chunk by naming a 16-bit format instead.
  request.firstSourceFormat = c.format;
  return request;
}

// Expected decodes, one vector of samples per peer's layout.
std::vector<uint32_t> expectedPam(const Image& image, uint32_t& maxval) {
  const bool palette = image.layout.colourType == ColourType::palette;
  // PLTE stores 8-bit colours, so a palette image decodes to a maximum of 255 whatever its index
  // depth. Other types keep their own range, such as 3 for 2-bit grey.
  maxval = palette ? 255 : (1u << image.layout.bitDepth) - 1;
  std::vector<uint32_t> out;
  for (const auto& pixel : image.pixels) {
    if (palette) {
      const PaletteEntry& entry = image.palette[pixel[0]];
      // Palette entries are 16 bits per component, but the file holds only the high byte: 0xABCD
      // is expected back as 0xAB.
      out.insert(out.end(), {uint32_t(entry.red >> 8), uint32_t(entry.green >> 8), uint32_t(entry.blue >> 8), 255u});
    } else {
      out.insert(out.end(), pixel.begin(), pixel.end());
      if (pixel.size() == 1 || pixel.size() == 3) out.push_back(maxval);  // pngtopam -alphapam adds opaque alpha
    }
  }
  return out;
}

std::vector<uint32_t> expectedRgba16(const Image& image) {
  const uint32_t max = (1u << image.layout.bitDepth) - 1;
  // The division is exact because 1, 3, 15, 255 and 65535 all divide 65535. A 2-bit sample of 2
  // becomes 2 * 21845 = 43690.
  auto scale = [&](uint32_t v) { return v * (65535 / max); };
  std::vector<uint32_t> out;
  for (const auto& pixel : image.pixels) {
    switch (image.layout.colourType) {
      case ColourType::palette: {
        const PaletteEntry& entry = image.palette[pixel[0]];
        // Multiplying by 257 repeats the byte, so 0xAB widens to 0xABAB and 255 to 65535.
        out.insert(out.end(), {(entry.red >> 8) * 257u, (entry.green >> 8) * 257u, (entry.blue >> 8) * 257u, 65535u});
        break;
      }
      case ColourType::grey:
        out.insert(out.end(), {scale(pixel[0]), scale(pixel[0]), scale(pixel[0]), 65535u});
        break;
      case ColourType::greyAlpha:
        out.insert(out.end(), {scale(pixel[0]), scale(pixel[0]), scale(pixel[0]), scale(pixel[1])});
        break;
      case ColourType::rgb:
        out.insert(out.end(), {scale(pixel[0]), scale(pixel[1]), scale(pixel[2]), 65535u});
        break;
      case ColourType::rgba:
        out.insert(out.end(), {scale(pixel[0]), scale(pixel[1]), scale(pixel[2]), scale(pixel[3])});
        break;
    }
  }
  return out;
}

// Pillow's mode for the image and its samples, or nothing where Pillow does
// not keep the PNG samples (16-bit colour and grey with alpha).
std::optional<std::pair<std::string, std::vector<uint32_t>>> expectedPillow(const Image& image) {
  const PixelLayout& layout = image.layout;
  std::vector<uint32_t> out;
  const uint32_t max = (1u << layout.bitDepth) - 1;
  switch (layout.colourType) {
    case ColourType::palette:
      // Pillow keeps the indices in mode P, so this comparison covers indices only; the palette's
      // colours are checked through pngtopam and ImageMagick.
      for (const auto& pixel : image.pixels) out.push_back(pixel[0]);
      return std::pair{std::string("P"), out};
    case ColourType::grey:
      for (const auto& pixel : image.pixels) {
        // One-bit samples stay 0 or 1 and 16-bit samples keep their value, while 2-, 4- and 8-bit
        // grey is widened to the 0-255 range of mode L. A 2-bit 2 becomes 2 * 85 = 170.
        out.push_back(layout.bitDepth == 1 ? pixel[0] : layout.bitDepth == 16 ? pixel[0] : pixel[0] * (255 / max));
      }
      return std::pair{std::string(layout.bitDepth == 1 ? "1" : layout.bitDepth == 16 ? "I" : "L"), out};
    case ColourType::rgb:
    case ColourType::rgba:
      if (layout.bitDepth == 16) return std::nullopt;
      for (const auto& pixel : image.pixels) out.insert(out.end(), pixel.begin(), pixel.end());
      return std::pair{std::string(layout.colourType == ColourType::rgb ? "RGB" : "RGBA"), out};
    case ColourType::greyAlpha:
      return std::nullopt;
  }
  return std::nullopt;
}

// Reads samples of 1 byte, or 2 bytes big-endian, starting at offset, which lets the caller skip a
// text header. An incomplete sample at the end is dropped, and the shorter result then fails the
// comparison.
std::vector<uint32_t> samplesOf(const Bytes& bytes, std::size_t offset, std::size_t size) {
  std::vector<uint32_t> samples;
  for (std::size_t i = offset; i + size <= bytes.size(); i += size) {
    samples.push_back(size == 2 ? (uint32_t(bytes[i]) << 8) | bytes[i + 1] : bytes[i]);
  }
  return samples;
}

// Prints a line with mode, width and height, then the raw samples. Boolean and 8-bit arrays go out
// as single bytes and anything else as big-endian 16-bit values, which is what samplesOf reads.
constexpr const char* kPillowDump =
    "import sys, numpy as np\n"
    "from PIL import Image\n"
    "im = Image.open(sys.argv[1]); im.load()\n"
    "a = np.asarray(im)\n"
    "a = a.astype(np.uint8) if a.dtype in (np.bool_, np.uint8) else a.astype('>u2')\n"
    "sys.stdout.buffer.write(('%s %d %d\\n' % (im.mode, im.size[0], im.size[1])).encode())\n"
    "sys.stdout.buffer.write(a.tobytes())\n";

class EncoderPeers : public ::testing::TestWithParam<Case> {};

// Encodes the case once and judges that file in stages: a second encode through a window, its
// chunks and row filters, then each outside decoder. ASSERT guards the steps whose output later
// ones read; EXPECT lets the remaining peers still report.
TEST_P(EncoderPeers, DecodeToTheSourcePixels) {
  const Case& c = GetParam();
  const Image image = makeImage(c);
  const EncodeRequest request = requestFor(c, image);

  // The same deflater serves both encodes, so it must start a fresh stream the second time for the
  // outputs to match.
  test::ZlibDeflater deflater;
  test::VectorSink sink;
  ASSERT_EQ(toResult(encodePng(request, deflater, sink)), kNoError);
  const Bytes& file = sink.bytes_;

  // The same file through a small flushed window, and into a buffer of the
  // promised maximum size.
  {
    // A window of 1000 bytes is smaller than a full IDAT chunk of 8192, so a large file has to
    // cross flushes in the middle of a chunk. The callback copies the bytes out because the window
    // is used again.
    Bytes window(1000), streamed;
    BufferedOutput out(window, [&](std::span<const uint8_t> filled) {
      streamed.insert(streamed.end(), filled.begin(), filled.end());
      return ComponentResult{kNoError};
    });
    ASSERT_EQ(toResult(encodePng(request, deflater, out)), kNoError);
    // Must come before the comparison, since the last bytes may still be waiting in the window.
    ASSERT_EQ(toResult(out.finish()), kNoError);
    EXPECT_EQ(streamed, file);
    SourceRequest wanted;
    ASSERT_EQ(toResult(chooseSourceFormat(c.depth, c.format, wanted)), kNoError);
    const auto maximum = maxCompressedSize(c.width, c.height, wanted.bitsPerPixel, 0);
    ASSERT_TRUE(maximum);
    EXPECT_GE(*maximum, file.size());
  }

  // Chunks: order, IDAT sizes, and every stored row's filter.
  const auto chunks = test::parseChunks(file);
  std::vector<std::string> order;
  std::vector<std::size_t> idatSizes;
  for (const auto& chunk : chunks) {
    if (chunk.type == "IDAT") {
      idatSizes.push_back(chunk.data.size());
      // A run of IDAT chunks counts once in the order, while each size is still recorded. IDATs
      // split by another chunk would appear twice and fail the comparison.
      if (order.back() == "IDAT") continue;
    }
    order.push_back(chunk.type);
  }
  const bool palette = image.layout.colourType == ColourType::palette;
  std::vector<std::string> expectedOrder = {"IHDR", "gAMA"};
  if (palette) expectedOrder.push_back("PLTE");
  expectedOrder.insert(expectedOrder.end(), {"pHYs", "tEXt", "tIME", "IDAT", "IEND"});
  EXPECT_EQ(order, expectedOrder);
  // The last IDAT holds the remainder and may be shorter, so it is exempt. Writing i + 1 on the
  // left avoids the wrap of size() - 1 when there are no IDATs.
  for (std::size_t i = 0; i + 1 < idatSizes.size(); ++i) EXPECT_EQ(idatSizes[i], kIdatChunkSize);

  const auto rows = test::walkScanlines(test::inflateAll(test::idatData(chunks)), c.width, c.height,
                                        image.layout.bitsPerPixel(), c.interlaced);
  // best means adaptive only for non-palette images of at least 8 bits per sample. The best cases
  // for palette or 1- and 2-bit grey therefore expect filter 0 on each row.
  const bool adaptive = c.filter == FilterSetting::adaptive ||
                        (c.filter == FilterSetting::best && !palette && image.layout.bitDepth >= 8);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // An adaptive row is compared with the reference's choice, computed from the unfiltered row
    // and the one before it. For a fixed setting the enum's number is the PNG filter type itself,
    // as with paeth and 4.
    const int expected = adaptive
                             ? test::referenceChoice(rows[i].bytes, rows[i].previous, image.layout.filterDistance())
                         : c.filter == FilterSetting::best ? 0
                                                           : static_cast<int>(c.filter);
    ASSERT_EQ(rows[i].filter, expected) << "stored row " << i << " of pass " << rows[i].pass + 1;
  }

  test::TempDir dir;
  const auto path = dir / (std::string(c.name) + ".png");
  test::writeFile(path, file);

  const auto check = test::run("pngcheck -v " + test::quoted(path));
  EXPECT_EQ(check.status, 0) << check.text();

  uint32_t maxval = 0;
  const std::vector<uint32_t> pamExpected = expectedPam(image, maxval);
  const auto pamOut = test::run("pngtopam -alphapam " + test::quoted(path));
  ASSERT_EQ(pamOut.status, 0);
  const test::Pam pam = test::parsePam(pamOut.output);
  EXPECT_EQ(pam.width, c.width);
  EXPECT_EQ(pam.height, c.height);
  EXPECT_EQ(pam.maxval, maxval);
  // Comparing inside EXPECT_TRUE keeps a failure to one line; EXPECT_EQ would try to print the
  // vectors, and the 300 x 200 image has 240000 samples.
  EXPECT_TRUE(pam.samples == pamExpected) << "pngtopam disagrees";

  // The options force 16-bit big-endian output, matching samplesOf with size 2. Raw rgba has no
  // header, so samples start at offset 0 and only their number reflects the image's size.
  const auto magick = test::run("convert-im6.q16 " + test::quoted(path) + " -depth 16 -endian MSB rgba:-");
  ASSERT_EQ(magick.status, 0);
  EXPECT_TRUE(samplesOf(magick.output, 0, 2) == expectedRgba16(image)) << "ImageMagick disagrees";

  // Skipped for 16-bit colour and for grey with alpha, where expectedPillow returns nothing.
  if (const auto pillow = expectedPillow(image)) {
    const auto script = dir / "dump.py";
    const std::string code = kPillowDump;
    test::writeFile(script, std::span(reinterpret_cast<const uint8_t*>(code.data()), code.size()));
    const auto dumped = test::run(std::string(test::kPython) + " " + test::quoted(script) + " " + test::quoted(path));
    ASSERT_EQ(dumped.status, 0);
    const std::string text = dumped.text();
    // The first newline ends the header. Sample bytes may also equal a newline, but they come
    // later.
    const std::size_t newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos);
    EXPECT_EQ(text.substr(0, newline), pillow->first + " " + std::to_string(c.width) + " " + std::to_string(c.height));
    const std::size_t sampleBytes = image.layout.bitDepth == 16 ? 2 : 1;
    EXPECT_TRUE(samplesOf(dumped.output, newline + 1, sampleBytes) == pillow->second) << "Pillow disagrees";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EncoderPeers, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace velumar::png
