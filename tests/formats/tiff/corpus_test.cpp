// Every TIFF of the public corpus: it decodes to what a peer shows, or it
// fails with the result its fault calls for. Deep files are compared at 16
// bits too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/corpus.h"
#include "tiff_support.h"

namespace tifftest {
namespace {

// What the decode is compared with.
enum class Ref {
  // For a bilevel image without a colour table the test compares packed bits with a PBM, for the
  // others 8-bit RGBA. This is also the only reference that leads to the second comparison at 16
  // bits.
  im,          // ImageMagick's rendering (16-bit output, high bytes; PBM for bilevel)
  // Needs two or four channels: grey with alpha, or RGB with alpha. The test asserts this before
  // it expands them to RGBA.
  raw,         // libtiff's stored samples: associated alpha, which ImageMagick un-premultiplies
  // The test complements the peer's red, green and blue and leaves its alpha as it is.
  imInverted,  // ImageMagick ignores MinIsWhite for 2- and 4-bit grey: it shows the inverse
  // Only the result code is checked.
  none,
};

// One row of the table. A path may appear several times with different indices, but a pair of path
// and index must be unique, because the test's name is made from the two.
struct CorpusCase {
  const char* path;    // under the corpus folder
  // Counted from 1. The peers' tools count from 0, so the test subtracts 1 when it builds their
  // commands.
  uint32_t index;      // image index
  // Compared with toResult of the decode's status, in successful cases too.
  ComponentResult result;
  // Read only when the result is kOk, so rows that expect a failure leave it out.
  Ref ref = Ref::im;
};

// Short names for the results the table repeats. kParamError, used by the two rows that ask for an
// image past a looping chain, keeps its own name.
constexpr ComponentResult kOk = kNoError;
constexpr ComponentResult kBad = kCodecDataError;
constexpr ComponentResult kUnsupported = kUnsupportedValueError;

// Each row becomes one test. The rows that fail pin the exact result, so a decoder change that
// starts to accept such a file, or that turns "unsupported" into "bad data", needs its row changed
// too.
const CorpusCase kCases[] = {
    {"libtiff-test-images/logluv-3c-16b.tiff", 1, kUnsupported},  // SGILog
    {"libtiff-test-images/minisblack-1c-16b.tiff", 1, kOk},
    {"libtiff-test-images/minisblack-1c-8b.tiff", 1, kOk},
    {"libtiff-test-images/minisblack-2c-8b-alpha.tiff", 1, kOk, Ref::raw},
    {"libtiff-test-images/miniswhite-1c-1b.tiff", 1, kOk},
    {"libtiff-test-images/palette-1c-1b.tiff", 1, kOk},
    {"libtiff-test-images/palette-1c-4b.tiff", 1, kOk},
    {"libtiff-test-images/palette-1c-8b.tiff", 1, kOk},
    {"libtiff-test-images/quad-lzw-compat.tiff", 1, kOk},  // old-style LZW
    {"libtiff-test-images/quad-tile.jpg.tiff", 1, kUnsupported},
    {"libtiff-test-images/rgb-3c-16b.tiff", 1, kOk},
    {"libtiff-test-images/rgb-3c-8b.tiff", 1, kOk},
    {"pillow-tests/10ct_32bit_128.tiff", 1, kBad},  // no PhotometricInterpretation
    {"pillow-tests/12bit.cropped.tif", 1, kOk},
    {"pillow-tests/12in16bit.tif", 1, kOk},
    {"pillow-tests/16_bit_binary_pgm.tiff", 1, kUnsupported},  // 32-bit signed
    {"pillow-tests/16_bit_noise.tif", 1, kOk},
    {"pillow-tests/16bit.MM.cropped.tif", 1, kOk},
    {"pillow-tests/16bit.MM.deflate.tif", 1, kUnsupported},
    {"pillow-tests/16bit.cropped.tif", 1, kOk},
    {"pillow-tests/16bit.deflate.tif", 1, kUnsupported},
    {"pillow-tests/16bit.r.tif", 1, kUnsupported},  // FillOrder 2 without fax compression
    {"pillow-tests/16bit.s.tif", 1, kUnsupported},  // signed samples
    {"pillow-tests/8bit.s.tif", 1, kUnsupported},
    {"pillow-tests/child_ifd.tiff", 1, kUnsupported},
    {"pillow-tests/child_ifd_jpeg.tiff", 1, kOk},
    {"pillow-tests/compression.tif", 1, kOk},  // modified Huffman
    {"pillow-tests/compression.tif", 2, kOk},
    {"pillow-tests/copyleft.tiff", 1, kOk},
    {"pillow-tests/crash-0c7e0e8e11ce787078f00b5b0ca409a167f070e0.tif", 1, kUnsupported},
    {"pillow-tests/crash-0da013a13571cc8eb457a39fee8db18f8a3c7127.tif", 1, kBad},  // a bad Group 4 code in row 27
    {"pillow-tests/crash-0e16d3bfb83be87356d026d66919deaefca44dac.tif", 1, kUnsupported},
    {"pillow-tests/crash-1152ec2d1a1a71395b6f2ce6721c38924d025bf3.tif", 1, kUnsupported},
    {"pillow-tests/crash-1185209cf7655b5aed8ae5e77784dfdd18ab59e9.tif", 1, kUnsupported},
    {"pillow-tests/crash-2020-10-test.tif", 1, kUnsupported},
    {"pillow-tests/crash-2020-10-test.tif", 2, kBad},
    {"pillow-tests/crash-338516dbd2f0e83caddb8ce256c22db3bd6dc40f.tif", 1, kUnsupported},
    {"pillow-tests/crash-4f085cc12ece8cde18758d42608bed6a2a2cfb1c.tif", 1, kUnsupported},
    {"pillow-tests/crash-63b1dffefc8c075ddc606c0a2f5fdc15ece78863.tif", 1, kUnsupported},
    // A repeated ImageWidth (the first counts) and damaged Group 4 data that
    // libtiff gives up on, so there is no reference for its pixels.
    {"pillow-tests/crash-74d2a78403a5a59db1fb0a2b8735ac068a75f6e3.tif", 1, kOk, Ref::none},
    {"pillow-tests/crash-86214e58da443d2b80820cff9677a38a33dcbbca.tif", 1, kUnsupported},
    {"pillow-tests/crash-f46f5b2f43c370fe65706c11449f567ecc345e74.tif", 1, kUnsupported},
    {"pillow-tests/g4-fillorder-test.tif", 1, kOk},
    {"pillow-tests/g4-multi.tiff", 1, kOk},
    {"pillow-tests/g4-multi.tiff", 3, kOk},
    {"pillow-tests/g4_orientation_1.tif", 1, kOk},
    {"pillow-tests/g4_orientation_2.tif", 1, kOk},
    {"pillow-tests/g4_orientation_3.tif", 1, kOk},
    {"pillow-tests/g4_orientation_4.tif", 1, kOk},
    {"pillow-tests/g4_orientation_5.tif", 1, kOk},
    {"pillow-tests/g4_orientation_6.tif", 1, kOk},
    {"pillow-tests/g4_orientation_7.tif", 1, kOk},
    {"pillow-tests/g4_orientation_8.tif", 1, kOk},
    {"pillow-tests/hopper.Lab.tif", 1, kUnsupported},
    {"pillow-tests/hopper.iccprofile.tif", 1, kOk},
    {"pillow-tests/hopper.iccprofile_binary.tif", 1, kOk},
    {"pillow-tests/hopper.tif", 1, kOk},
    {"pillow-tests/hopper_bigtiff.tif", 1, kBad},
    {"pillow-tests/hopper_float_dpi_2.tif", 1, kOk},
    {"pillow-tests/hopper_float_dpi_3.tif", 1, kOk},
    {"pillow-tests/hopper_float_dpi_None.tif", 1, kOk},
    {"pillow-tests/hopper_g4.tif", 1, kOk},
    {"pillow-tests/hopper_g4_500.tif", 1, kOk},
    {"pillow-tests/hopper_gray_4bpp.tif", 1, kOk},
    {"pillow-tests/hopper_jpg.tif", 1, kUnsupported},
    {"pillow-tests/hopper_lzma.tif", 1, kUnsupported},
    {"pillow-tests/hopper_lzw.tif", 1, kOk},
    {"pillow-tests/hopper_unknown_pixel_mode.tif", 1, kUnsupported},
    {"pillow-tests/hopper_webp.tif", 1, kUnsupported},
    {"pillow-tests/ifd_tag_type.tiff", 1, kOk},
    {"pillow-tests/imagedraw_polygon_width_I.tiff", 1, kOk},
    {"pillow-tests/imagedraw_rectangle_I.tiff", 1, kOk},
    {"pillow-tests/issue_2278.tif", 1, kOk},
    {"pillow-tests/lab-green.tif", 1, kUnsupported},
    {"pillow-tests/lab-red.tif", 1, kUnsupported},
    {"pillow-tests/lab.tif", 1, kUnsupported},
    {"pillow-tests/libtiff_segfault.tif", 1, kBad},
    {"pillow-tests/multipage-lastframe.tif", 1, kOk},
    {"pillow-tests/multipage-mmap.tiff", 1, kOk},
    {"pillow-tests/multipage-mmap.tiff", 3, kOk},
    {"pillow-tests/multipage.tiff", 2, kOk},
    {"pillow-tests/multipage.tiff", 3, kOk},
    {"pillow-tests/multipage_multiple_frame_loop.tiff", 2, kOk},
    {"pillow-tests/multipage_multiple_frame_loop.tiff", 3, kParamError},  // the chain loops back
    {"pillow-tests/multipage_out_of_order.tiff", 2, kOk},
    {"pillow-tests/multipage_single_frame_loop.tiff", 1, kOk},
    {"pillow-tests/multipage_single_frame_loop.tiff", 2, kParamError},
    {"pillow-tests/old-style-jpeg-compression-no-samplesperpixel.tif", 1, kUnsupported},
    {"pillow-tests/old-style-jpeg-compression.tif", 1, kUnsupported},
    {"pillow-tests/oom-225817ca0f8c663be7ab4b9e717b02c661e66834.tif", 1, kBad},
    {"pillow-tests/pil136.tiff", 1, kOk, Ref::raw},
    {"pillow-tests/pil168.tif", 1, kUnsupported},
    {"pillow-tests/pport_g4.tif", 1, kOk},
    {"pillow-tests/rdf.tif", 1, kUnsupported},  // palette with alpha, LZW
    {"pillow-tests/seek_too_large.tif", 1, kBad},
    {"pillow-tests/separate_planar_extra_samples.tiff", 1, kUnsupported},
    {"pillow-tests/tiff_16bit_RGB.tiff", 1, kUnsupported},
    {"pillow-tests/tiff_16bit_RGBa.tiff", 1, kOk, Ref::raw},
    {"pillow-tests/tiff_adobe_deflate.tif", 1, kUnsupported},
    {"pillow-tests/tiff_overflow_rows_per_strip.tif", 1, kBad},  // strips shorter than their rows
    {"pillow-tests/tiff_strip_cmyk_16l_jpeg.tif", 1, kUnsupported},
    {"pillow-tests/tiff_strip_cmyk_jpeg.tif", 1, kUnsupported},
    {"pillow-tests/tiff_strip_planar_16bit_RGB.tiff", 1, kUnsupported},
    {"pillow-tests/tiff_strip_planar_16bit_RGBa.tiff", 1, kUnsupported},
    {"pillow-tests/tiff_strip_planar_lzw.tiff", 1, kOk},
    {"pillow-tests/tiff_strip_planar_raw.tif", 1, kOk},
    {"pillow-tests/tiff_strip_planar_raw_with_overviews.tif", 1, kOk},
    {"pillow-tests/tiff_strip_planar_raw_with_overviews.tif", 5, kOk},
    {"pillow-tests/tiff_strip_raw.tif", 1, kOk},
    {"pillow-tests/tiff_strip_ycbcr_jpeg_1x1_sampling.tif", 1, kUnsupported},
    {"pillow-tests/tiff_strip_ycbcr_jpeg_2x2_sampling.tif", 1, kUnsupported},
    {"pillow-tests/tiff_tiled_cmyk_jpeg.tif", 1, kUnsupported},
    {"pillow-tests/tiff_tiled_planar_16bit_RGB.tiff", 1, kUnsupported},
    {"pillow-tests/tiff_tiled_planar_16bit_RGBa.tiff", 1, kUnsupported},
    {"pillow-tests/tiff_tiled_planar_lzw.tiff", 1, kOk},
    {"pillow-tests/tiff_tiled_planar_raw.tif", 1, kOk},
    {"pillow-tests/tiff_tiled_raw.tif", 1, kOk},
    {"pillow-tests/tiff_tiled_ycbcr_jpeg_1x1_sampling.tif", 1, kUnsupported},
    {"pillow-tests/tiff_tiled_ycbcr_jpeg_2x2_sampling.tif", 1, kUnsupported},
    {"pillow-tests/tiff_wrong_bits_per_sample.tiff", 1, kOk},
    {"pillow-tests/tiff_wrong_bits_per_sample_2.tiff", 1, kBad},
    {"pillow-tests/tiff_wrong_bits_per_sample_3.tiff", 1, kOk},
    {"pillow-tests/total-pages-zero.tif", 1, kOk},
    {"pillow-tests/uint16_1_4660.tif", 1, kOk},
    {"pillow-tests/tiff_gray_2_4_bpp/hopper2.tif", 1, kOk},
    {"pillow-tests/tiff_gray_2_4_bpp/hopper2I.tif", 1, kOk, Ref::imInverted},
    {"pillow-tests/tiff_gray_2_4_bpp/hopper2IR.tif", 1, kUnsupported},
    {"pillow-tests/tiff_gray_2_4_bpp/hopper2R.tif", 1, kUnsupported},
    {"pillow-tests/tiff_gray_2_4_bpp/hopper4.tif", 1, kOk},
    {"pillow-tests/tiff_gray_2_4_bpp/hopper4I.tif", 1, kOk, Ref::imInverted},
    {"pillow-tests/tiff_gray_2_4_bpp/hopper4IR.tif", 1, kUnsupported},
    {"pillow-tests/tiff_gray_2_4_bpp/hopper4R.tif", 1, kUnsupported},
};

// Runs a shell command and returns its standard output as raw bytes. The result is empty when the
// pipe can't be opened or the command prints nothing; the exit status is not passed on, so callers
// judge the output by its size and content.
std::vector<uint8_t> capture(const std::string& command) {
  std::vector<uint8_t> out;
  // popen hands the string to the shell, which is why callers quote file names. Standard error is
  // dropped to keep the peers' warnings out of the test log.
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    uint8_t buf[1 << 16];
    // fread returns 0 at the end of the output, which ends the loop; a short read before that just
    // appends fewer bytes.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.insert(out.end(), buf, buf + n);
    pclose(p);
  }
  return out;
}

// The decoded pixels as a viewer shows them: RGBA, 8 bits.
std::vector<uint8_t> rendered(const Decoded& d) {
  const uint32_t w = d.plan.width, h = d.plan.height;
  const DestFormat f = d.plan.destination();
  // Rows end on a whole byte with no further alignment: 10 pixels of 1 bit take (10 + 7) / 8 = 2
  // bytes. Widening w first keeps the product from overflowing 32 bits.
  const size_t rowBytes = (size_t(w) * d.bitsPerPixel + 7) / 8;
  std::vector<uint8_t> out;
  out.reserve(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = d.pixels.data() + y * rowBytes;
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t r = 0, g = 0, b = 0, a = 255;
      // grey8 goes the same way as packed pixels: with 8 bits the shift is 0 and the mask 255, so
      // v is the byte itself.
      if (f == DestFormat::packed || f == DestFormat::grey8) {
        const uint32_t bits = d.bitsPerPixel, max = (1u << bits) - 1;
        const size_t bit = size_t(x) * bits;
        // Pixels lie from the high bits down. With 4 bits and x = 1, bit is 4 and the shift 8 - 4
        // - 4 = 0, which picks the low nibble; with 2 bits and x = 5, bit is 10 and the shift 4
        // within the second byte. This works only for depths that divide 8, where no pixel spans
        // two bytes.
        const uint32_t v = (row[bit / 8] >> (8 - bits - bit % 8)) & max;
        if (!d.description.colorTable.empty()) {
          // v indexes the table directly, so the table must have an entry for every value the
          // pixels use. Its components are 16 bits wide and the high byte is kept.
          const ColorEntry& e = d.description.colorTable[v];
          r = uint8_t(e.red >> 8), g = uint8_t(e.green >> 8), b = uint8_t(e.blue >> 8);
        } else {
          // Scales v to the full range and inverts it: a 4-bit 5 gives 255 - 5 * 255 / 15 = 170, 0
          // gives 255 and 15 gives 0.
          r = g = b = uint8_t(255 - v * 255 / max);  // grey ramps are 0 = white
        }
      } else {
        // Other layouts are read as four bytes per pixel, alpha first. At depth 24 that first byte
        // is not taken as alpha and the pixel counts as opaque.
        a = d.description.depth == 24 ? 255 : row[4 * x];
        r = row[4 * x + 1], g = row[4 * x + 2], b = row[4 * x + 3];
      }
      out.insert(out.end(), {r, g, b, a});
    }
  }
  return out;
}

class TiffCorpus : public ::testing::TestWithParam<CorpusCase> {};

// Checks the result code first, then the pixels against the reference the row names, and for deep
// images decodes a second time at 16 bits. Rows that expect a failure end after the result code.
TEST_P(TiffCorpus, DecodesLikeThePeersOrFailsWithItsResult) {
  const CorpusCase& c = GetParam();
  VELUMAR_REQUIRE_CORPUS(::velumar::test::corpusDir());
  const std::string path = (::velumar::test::corpusDir() / c.path).string();
  const std::vector<uint8_t> file = readFile(path);
  // A file that is absent or empty must stop here; otherwise the decoder's failure on empty input
  // could pass for the failure a row expects.
  ASSERT_FALSE(file.empty()) << path;
  const Decoded d = decodeTiff(file, false, c.index);
  ASSERT_EQ(toResult(d.status), c.result) << describe(d.status);
  if (c.result != kOk || c.ref == Ref::none) return;

  // Single quotes keep the shell from treating the brackets as a pattern, so the path must not
  // contain a single quote. Index 2 becomes [1], the second image for ImageMagick.
  const std::string image = "'" + path + "[" + std::to_string(c.index - 1) + "]'";
  // A 1-bit image with a colour table is left out, since a PBM holds only black and white; it is
  // compared as RGBA instead.
  const bool bilevel = d.plan.destination() == DestFormat::packed && d.bitsPerPixel == 1 && d.description.colorTable.empty();
  if (bilevel && c.ref == Ref::im) {
    // PBM rows are the host's 1-bit rows: 1 = black.
    const std::vector<uint8_t> pbm = capture("convert-im6.q16 " + image + " pbm:-");
    // The PBM header varies in length, so the raster is located from the end. If the output is
    // shorter than the raster, the unsigned subtraction wraps to a huge value and the size test on
    // the next line fails before any byte is read.
    const size_t raster = pbm.size() - (size_t(d.plan.width) + 7) / 8 * d.plan.height;
    ASSERT_TRUE(pbm.size() > raster && pbm[0] == 'P' && pbm[1] == '4');
    std::vector<uint8_t> actual = d.pixels;
    // A row 10 pixels wide has 6 unused bits in its second byte. They are cleared on the decoded
    // side so that they don't count as a difference from the PBM's zero padding.
    clearRowPadding(actual, d.plan.width, d.plan.height, 1);
    const std::vector<uint8_t> expected(pbm.begin() + long(raster), pbm.end());
    EXPECT_EQ(firstDifference(actual, expected), -1) << around(actual, expected);
    return;
  }

  std::vector<uint8_t> expected;
  if (c.ref == Ref::raw) {
    // libtiff's own decode, uncompressed: the stored samples.
    TempDir dir;
    const std::string raw = (dir / "raw.tif").string();
    // The number after the comma selects the image, again from 0. The copy lies in the temporary
    // folder, so it has to be read while dir is in scope.
    ASSERT_TRUE(run("tiffcp -c none -s '" + path + "," + std::to_string(c.index - 1) + "' " + raw, dir / "log"));
    const RawSamples s = readRawSamples(readFile(raw));
    ASSERT_TRUE(s.ok && (s.channels == 2 || s.channels == 4));
    for (size_t p = 0; p < size_t(s.width) * s.height; ++p) {
      // Keeps the high 8 bits of a sample: a 16-bit 0x1234 is shifted by 8 and gives 0x12, an
      // 8-bit one is not shifted.
      auto at = [&](uint32_t k) { return uint8_t(s.samples[p * s.channels + k] >> (s.bits - 8)); };
      // Grey is repeated for red, green and blue, as rendered does for grey pixels, so that both
      // sides are RGBA.
      if (s.channels == 2) expected.insert(expected.end(), {at(0), at(0), at(0), at(1)});
      else expected.insert(expected.end(), {at(0), at(1), at(2), at(3)});
    }
  } else {
    const std::vector<uint8_t> im16 = capture("convert-im6.q16 " + image + " -depth 16 -endian MSB rgba:-");
    // Samples arrive as two bytes, high byte first, so stepping by 2 takes the high bytes. i / 2
    // is the sample's number, and every fourth one, with remainder 3, is alpha.
    for (size_t i = 0; i < im16.size(); i += 2) {
      const bool colour = (i / 2) % 4 != 3;
      expected.push_back(c.ref == Ref::imInverted && colour ? uint8_t(~im16[i]) : im16[i]);
    }
  }
  const std::vector<uint8_t> actual = rendered(d);
  // Also stops the test when the peer gave no output or only part of it.
  ASSERT_EQ(actual.size(), expected.size());
  EXPECT_EQ(firstDifference(actual, expected), -1) << around(actual, expected);

  // Deep images: the full 16 bits against ImageMagick's 16-bit output (its
  // 12-bit scaling differs from the host's, so 12-bit files are left out).
  const OSType deep = d.description.pixelFormat;
  // The first decode delivers 8-bit pixels, yet its description still names the deep format, which
  // decides whether to go on. The 12-bit files are recognised by path alone: 12bit.cropped.tif is
  // left out, while 12in16bit.tif does not match.
  if ((deep == fourcc("b16g") || deep == fourcc("b48r")) && c.ref == Ref::im &&
      std::string(c.path).find("12bit") == std::string::npos) {
    // The second argument asks for the 16-bit pixels this time.
    const Decoded full = decodeTiff(file, true, c.index);
    ASSERT_TRUE(full.status.ok()) << describe(full.status);
    // The peer must write the same channels as the decoder, one for grey and three for RGB,
    // without alpha. The bytes are then compared directly, both sides high byte first.
    const char* map = deep == fourcc("b16g") ? "gray" : "rgb";
    const std::vector<uint8_t> im16 = capture("convert-im6.q16 " + image + " -depth 16 -endian MSB " + map + ":-");
    EXPECT_EQ(firstDifference(full.pixels, im16), -1) << around(full.pixels, im16);
  }
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CorpusCase. Failures then show path and index, counted from 1, instead of the struct's raw
// bytes.
void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.path << "[" << c.index << "]"; }

std::string caseName(const ::testing::TestParamInfo<CorpusCase>& p) {
  std::string name = std::string(p.param.path) + "_" + std::to_string(p.param.index);
  // The cast below is needed because isalnum is undefined for negative values, which a plain char
  // may hold.
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}
INSTANTIATE_TEST_SUITE_P(Corpus, TiffCorpus, ::testing::ValuesIn(kCases), caseName);

}  // namespace
}  // namespace tifftest
