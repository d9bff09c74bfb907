// Photoshop files made in the test run by ImageMagick from pictures whose
// samples are known, read through the velumar command and compared with
// ImageMagick's and Pillow's decodes (and the source samples where neither
// reads the mode), composite and layers.
#include <gtest/gtest.h>

#include <functional>

#include "tests/corpus.h"
#include "formats/photoshop/psd_file.h"
#include "peer_support.h"
#include "velumar/bytes.h"

namespace velumar::psdtest {
namespace {

// Checks the importer by converting Photoshop files with the velumar command and comparing the
// pixels with decodes made independently of it. One suite builds files from a table that states
// the header each must have and who can judge its pixels; the others patch the mode word of a
// file, go through offset layers one by one, and walk a set of public samples. The usual path is a
// PSD, our PAM of one image, a reference for the same image, then samePixels. Our --image counts
// from 1 with the composite first, while ImageMagick's index counts from 0, hence the image - 1 in
// the calls.
constexpr int kWidth = 61, kHeight = 37;

// Each value is a bit of its own, so a variant can name several judges: magick | pillow is 3, and
// has() picks them out again.
enum class Reference : uint8_t { magick = 1, pillow = 2, source = 4, inks = 8 };
// The result is an int because a combination is no enumerator. The second overload lets a third
// judge be chained on; a lone judge in the table needs an int() cast, since a scoped enum does not
// convert by itself.
constexpr int operator|(Reference a, Reference b) { return int(a) | int(b); }
constexpr int operator|(int a, Reference b) { return a | int(b); }
constexpr bool has(int set, Reference r) { return (set & int(r)) != 0; }

// One row holds both the recipe for a file and what must come of it. The name also becomes the
// test's name, so it must be unique and made of letters, digits and underscores.
struct ReadVariant {
  const char* name;
  const char* tuple;  // of the source PAM; "CMYK" for raw ink bytes
  int samples;
  int maxval;
  const char* options;  // ImageMagick's, between source and output
  // Expected values, not inputs: expectStructure compares them with the parsed header, so they
  // have to follow from the tuple and options above.
  uint16_t mode, bits, channels, compression;
  int references;
  // ImageMagick's composite of a file with transparency is not the stored
  // colours; its layer is.
  bool magickLayerOnly = false;
};

// Rows without -compress RLE expect code 0, those with it code 1. Pillow judges only 8-bit rows,
// because pillowDecode writes 8-bit samples. In the bitmap row 61 pixels take 8 bytes with 3 bits
// left over, so the row padding is exercised too.
const ReadVariant kVariants[] = {
    {"grey8_raw", "GRAYSCALE", 1, 255, "", photoshop::kGrayscaleMode, 8, 1, 0, int(Reference::magick)},
    {"grey8_rle", "GRAYSCALE", 1, 255, "-compress RLE", photoshop::kGrayscaleMode, 8, 1, 1, int(Reference::magick)},
    {"grey16_raw", "GRAYSCALE", 1, 65535, "", photoshop::kGrayscaleMode, 16, 1, 0, int(Reference::magick)},
    {"grey16_rle", "GRAYSCALE", 1, 65535, "-compress RLE", photoshop::kGrayscaleMode, 16, 1, 1, int(Reference::magick)},
    {"grey_alpha8", "GRAYSCALE_ALPHA", 2, 255, "-compress RLE", photoshop::kGrayscaleMode, 8, 2, 1, int(Reference::source)},
    {"rgb8_raw", "RGB", 3, 255, "", photoshop::kRGBMode, 8, 3, 0, Reference::magick | Reference::pillow},
    {"rgb8_rle", "RGB", 3, 255, "-compress RLE", photoshop::kRGBMode, 8, 3, 1, Reference::magick | Reference::pillow},
    {"rgba8_raw", "RGB_ALPHA", 4, 255, "", photoshop::kRGBMode, 8, 4, 0, Reference::magick | Reference::pillow, true},
    {"rgba8_rle", "RGB_ALPHA", 4, 255, "-compress RLE", photoshop::kRGBMode, 8, 4, 1, Reference::magick | Reference::pillow, true},
    {"rgb16_raw", "RGB", 3, 65535, "", photoshop::kRGBMode, 16, 3, 0, int(Reference::magick)},
    {"rgb16_rle", "RGB", 3, 65535, "-compress RLE", photoshop::kRGBMode, 16, 3, 1, int(Reference::magick)},
    {"rgba16_rle", "RGB_ALPHA", 4, 65535, "-compress RLE", photoshop::kRGBMode, 16, 4, 1, Reference::magick | Reference::source, true},
    {"indexed", "RGB", 3, 255, "-colors 200 -type palette", photoshop::kIndexedMode, 8, 1, 0, int(Reference::pillow)},
    {"bitmap", "BLACKANDWHITE", 1, 1, "", photoshop::kBitmapMode, 1, 1, 0, Reference::magick | Reference::source},
    {"cmyk8", "CMYK", 4, 255, "-compress RLE", photoshop::kCMYKMode, 8, 4, 1, int(Reference::inks)},
};

// GoogleTest finds this by overload and prints the name in failure messages instead of the raw
// bytes of the struct.
void PrintTo(const ReadVariant& v, std::ostream* os) { *os << v.name; }

class PsdRead : public ::testing::TestWithParam<ReadVariant> {
 protected:
  // A skip in SetUp keeps the test body from running, so the bodies can use both tools without
  // asking again.
  void SetUp() override {
    if (!havePeers()) GTEST_SKIP() << "ImageMagick or Pillow missing";
  }
};

// The structure the variant promises, read by the core.
void expectStructure(const path& file, const ReadVariant& v) {
  const auto bytes = interop::readFile(file);
  photoshop::SpanSource source(bytes);
  photoshop::PsdFile psd;
  // A fatal assertion returns from this helper alone, which is why it is void; the failure is
  // recorded and the calling test goes on.
  ASSERT_EQ(photoshop::parsePsdFile(source, psd), 0);
  EXPECT_EQ(psd.header.colorMode, v.mode);
  EXPECT_EQ(psd.header.bitsPerChannel, v.bits);
  EXPECT_EQ(psd.header.channels, v.channels);
  // Without these checks ImageMagick could pick another mode or packing, the pixels would still
  // match, and the variant would pass without covering the path it is named for.
  EXPECT_EQ(psd.compression, v.compression);
}

// The source's samples; grey with alpha compares as grey alone (the
// composite shows no transparency in that mode).
Rgba fromSource(const std::vector<uint16_t>& samples, const ReadVariant& v) {
  Rgba out;
  // The same stretch from 1 to 255 as in toRgba, needed for the maxval to match.
  out.width = kWidth, out.height = kHeight, out.maxval = v.maxval == 1 ? 255 : v.maxval;
  // False for grey with alpha, which makes samePixels leave the fourth sample out.
  out.alpha = v.samples == 4;
  for (int p = 0; p < kWidth * kHeight; ++p) {
    // The step is the source's own sample count: with grey and alpha, pixel 2 starts at sample 4,
    // and its alpha at 5 is never read.
    const uint16_t* s = samples.data() + std::size_t(p) * v.samples;
    // Only four-sample sources keep their colours; all others are taken as grey from s[0]. A
    // three-sample variant therefore must not name Reference::source, and none does.
    if (v.samples == 4) {
      out.samples.insert(out.samples.end(), {s[0], s[1], s[2], s[3]});
      continue;
    }
    const uint16_t g = v.maxval == 1 ? uint16_t(s[0] * 255) : s[0];  // BLACKANDWHITE: 1 is white
    out.samples.insert(out.samples.end(), {g, g, g, uint16_t(out.maxval)});
  }
  return out;
}

// The host draws CMYK through its ink formula: each colour 255 - ink - black.
Rgba fromInks(const std::vector<uint8_t>& inks) {
  Rgba out;
  out.width = kWidth, out.height = kHeight, out.maxval = 255;
  for (std::size_t p = 0; p + 3 < inks.size(); p += 4) {
    // The bytes are promoted to int, so the difference can go below zero and is clamped: ink 50
    // with black 30 gives 175, ink 200 with black 100 gives -45 and so 0.
    for (int c = 0; c < 3; ++c) out.samples.push_back(uint16_t(std::max(0, 255 - inks[p + c] - inks[p + 3])));
    out.samples.push_back(255);
  }
  return out;
}

TEST_P(PsdRead, CompositeAndLayerMatchThePeers) {
  const ReadVariant& v = GetParam();
  interop::TempDir dir;
  const path source = dir / (std::string(v.tuple) == "CMYK" ? "inks.raw" : "source.pam");
  const path psd = dir / "image.psd";
  std::vector<uint16_t> samples;
  std::vector<uint8_t> inks;
  std::string input = quote(source);
  if (std::string(v.tuple) == "CMYK") {
    std::mt19937 rng(7);
    inks.resize(std::size_t(kWidth) * kHeight * 4);
    // The first draw decides and the second gives the value, so about a third of the bytes are 0.
    // Zero black leaves 255 - ink unclamped; with random bytes alone many more colours would end
    // up at 0.
    for (auto& b : inks) b = uint8_t(rng() % 3 ? rng() : 0);
    interop::writeFile(source, inks);
    // Raw ink bytes have no header, so ImageMagick must be told the size and depth ahead of the
    // file name.
    input = "-size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -depth 8 cmyk:" + quote(source);
  } else {
    samples = writeSource(source, kWidth, kHeight, v.samples, v.maxval, v.tuple, 11);
  }
  const auto made = run(kIM + " " + input + " " + v.options + " " + quote(psd));
  ASSERT_EQ(made.status, 0) << made.output;
  expectStructure(psd, v);

  // Image 1 is the composite; ImageMagick also writes the picture as one
  // layer, image 2, with a compression code per channel.
  for (int image : {1, 2}) {
    SCOPED_TRACE(image == 1 ? "composite" : "layer");
    // Our two decodes get separate names, while the reference files are written anew on each pass.
    const path ours = dir / ("ours" + std::to_string(image) + ".pam");
    const auto converted = run(interop::velumar() + " convert " + quote(psd) + " " + quote(ours) + " --image " + std::to_string(image));
    ASSERT_EQ(converted.status, 0) << converted.output;
    const auto decoded = readRgba(ours);
    ASSERT_TRUE(decoded);
    // Counts the references that were really compared in this pass; the check at the end of the
    // loop relies on it.
    int checked = 0;
    // For files with transparency ImageMagick judges only the layer, so such a row needs a second
    // reference for its composite: Pillow at 8 bits, the source at 16.
    if (has(v.references, Reference::magick) && !(v.magickLayerOnly && image == 1)) {
      const path ref = dir / "magick.pam";
      // The 1-bit variant asks for depth 8 as well, because its samples are compared on the 0 to
      // 255 scale.
      ASSERT_TRUE(magickDecode(psd, ref, image - 1, v.bits == 16 ? 16 : 8));
      const auto reference = readRgba(ref);
      ASSERT_TRUE(reference);
      EXPECT_TRUE(samePixels(*decoded, *reference)) << "against ImageMagick";
      ++checked;
    }
    // Pillow is asked for frame 0, the composite, so it has no say on the layer.
    if (has(v.references, Reference::pillow) && image == 1) {
      const path ref = dir / "pillow.pam";
      ASSERT_TRUE(pillowDecode(psd, ref));
      const auto reference = readRgba(ref);
      ASSERT_TRUE(reference);
      EXPECT_TRUE(samePixels(*decoded, *reference)) << "against Pillow";
      ++checked;
    }
    // Runs for both images, since ImageMagick stores the same picture as composite and as layer.
    if (has(v.references, Reference::source)) {
      EXPECT_TRUE(samePixels(*decoded, fromSource(samples, v))) << "against the source";
      ++checked;
    }
    if (has(v.references, Reference::inks) && image == 1) {
      EXPECT_TRUE(samePixels(*decoded, fromInks(inks))) << "against the inks";
      ++checked;
    }
    // Catches a table row whose references all fall away for the composite. The layer may go
    // uncompared: for the indexed and CMYK variants it only has to convert and be readable.
    if (image == 1) {
      EXPECT_GT(checked, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, PsdRead, ::testing::ValuesIn(kVariants), [](const auto& p) { return std::string(p.param.name); });

// The colour mode word patched in a grayscale file: duotone data read as
// grayscale; multichannel and Lab refused as bad image data.
TEST(PsdModesByPatch, DuotoneReadsAsGreyOthersAreRefused) {
  if (!havePeers()) GTEST_SKIP() << "ImageMagick or Pillow missing";
  interop::TempDir dir;
  writeSource(dir / "source.pam", kWidth, kHeight, 1, 255, "GRAYSCALE", 3);
  ASSERT_EQ(run(kIM + " " + quote(dir / "source.pam") + " -compress RLE " + quote(dir / "grey.psd")).status, 0);
  // Our decode of the unpatched file is the yardstick, so it has to be made before the patching
  // starts.
  ASSERT_EQ(run(interop::velumar() + " convert " + quote(dir / "grey.psd") + " " + quote(dir / "grey.pam")).status, 0);
  const auto grey = readRgba(dir / "grey.pam");
  ASSERT_TRUE(grey);
  struct Case {
    uint16_t mode;
    bool readable;
  };
  for (const Case c : {Case{photoshop::kDuotoneMode, true}, Case{photoshop::kMultichannelMode, false}, Case{photoshop::kLabMode, false},
                       Case{6, false}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    // Each round starts from the untouched file, so one patch never carries over into the next.
    auto bytes = interop::readFile(dir / "grey.psd");
    // The mode word follows the signature (4 bytes), version (2), reserved zeros (6), channels
    // (2), height and width (4 each) and depth (2), which puts it at offset 24, high byte first.
    storeU16be(bytes.data() + 24, c.mode);
    interop::writeFile(dir / "patched.psd", bytes);
    const auto converted = run(interop::velumar() + " convert " + quote(dir / "patched.psd") + " " + quote(dir / "patched.pam"));
    if (!c.readable) {
      EXPECT_NE(converted.status, 0);
      // A nonzero status alone could come from some other failure, so the error number must appear
      // in the output too.
      EXPECT_NE(converted.output.find("-8969"), std::string::npos) << converted.output;
      continue;
    }
    ASSERT_EQ(converted.status, 0) << converted.output;
    const auto duotone = readRgba(dir / "patched.pam");
    ASSERT_TRUE(duotone);
    EXPECT_TRUE(samePixels(*duotone, *grey));
  }
}

}  // namespace
}  // namespace velumar::psdtest

namespace velumar::psdtest {
namespace {

// Only builds the command line; the caller runs it. Here image 1 is the composite and image 2 the
// first layer.
std::string velumarConvert(const path& in, const path& out, int image) {
  return interop::velumar() + " convert " + quote(in) + " " + quote(out) + " --image " + std::to_string(image);
}

// A composite and three layers at positive and negative offsets, with and
// without transparency: each image against ImageMagick's, and the layer
// fields `velumar info` lists against exiftool's.
TEST(PsdLayers, EachImageAndItsFieldsMatchThePeers) {
  if (!havePeers()) GTEST_SKIP() << "ImageMagick or Pillow missing";
  interop::TempDir dir;
  // Every picture has its own size and seed, so a layer taken for another fails on its size at
  // once.
  writeSource(dir / "comp.pam", 40, 30, 3, 255, "RGB", 1);
  writeSource(dir / "l1.pam", 13, 11, 4, 255, "RGB_ALPHA", 2);
  writeSource(dir / "l2.pam", 9, 7, 3, 255, "RGB", 3);
  writeSource(dir / "l3.pam", 5, 6, 4, 255, "RGB_ALPHA", 4);
  const path psd = dir / "layers.psd";
  // The escaped parentheses reach ImageMagick as arguments and confine each -repage to its own
  // layer. The second layer, at -3-2, hangs over the top left corner of the 40 x 30 canvas.
  const auto made = run(kIM + " " + quote(dir / "comp.pam") + " \\( " + quote(dir / "l1.pam") + " -repage +7+9 \\) \\( " +
                        quote(dir / "l2.pam") + " -repage -3-2 \\) \\( " + quote(dir / "l3.pam") + " -repage +30+20 \\) -compress RLE " +
                        quote(psd));
  ASSERT_EQ(made.status, 0) << made.output;
  for (int image = 1; image <= 4; ++image) {
    SCOPED_TRACE(testing::Message() << "image " << image);
    const path ours = dir / "ours.pam", ref = dir / "magick.pam";
    const auto converted = run(velumarConvert(psd, ours, image));
    ASSERT_EQ(converted.status, 0) << converted.output;
    ASSERT_TRUE(magickDecode(psd, ref, image - 1, 8));
    const auto a = readRgba(ours), b = readRgba(ref);
    ASSERT_TRUE(a && b);
    // Images 2 and 4 come from the RGB_ALPHA sources. The flag is checked explicitly because
    // samePixels passes over alpha when either side lacks it.
    EXPECT_EQ(a->alpha, image == 2 || image == 4);
    EXPECT_TRUE(samePixels(*a, *b));
  }
  // There are four images, so number 5 is the first past the end and must be refused.
  const auto past = run(velumarConvert(psd, dir / "none.pam", 5));
  EXPECT_NE(past.status, 0);
  // Through an exporter: a layer with transparency as PNG, read by Pillow.
  ASSERT_EQ(run(velumarConvert(psd, dir / "layer.png", 2)).status, 0);
  ASSERT_TRUE(pillowDecode(dir / "layer.png", dir / "layer.pam"));
  // Index 1 here is the same layer as --image 2 in the PNG conversion.
  ASSERT_TRUE(magickDecode(psd, dir / "magick.pam", 1, 8));
  const auto png = readRgba(dir / "layer.pam"), layer = readRgba(dir / "magick.pam");
  ASSERT_TRUE(png && layer);
  EXPECT_TRUE(samePixels(*png, *layer));

  const auto info = run(interop::velumar() + " info " + quote(psd));
  EXPECT_NE(info.output.find("images:             4"), std::string::npos) << info.output;
  // Name and position are matched as one string across the line break, which ties -3, -2 to this
  // layer and not to some other.
  EXPECT_NE(info.output.find("layer name:         L2\n    position:           -3, -2"), std::string::npos) << info.output;
  // Only the comparison of fields needs exiftool, so the skip comes after all the pixel checks.
  if (!interop::haveTool("exiftool")) GTEST_SKIP() << "exiftool missing";
  // The generated file is always in the list; sample files join it only where they exist, so the
  // comparison also runs without the corpus.
  std::string files = quote(psd);
  for (const char* f : {"psd-tools-tests/layers/layer_params.psd", "psd-tools-tests/layers/layer-name-emoji.psd",
                        "psd-tools-tests/layers/16bit5x5.psd", "psd-tools-tests/layers/group.psd", "pillow-tests/hopper.psd",
                        "pillow-tests/negative_top_left_layer.psd", "pillow-tests/negative_layer_count.psd"})
    if (interop::fs::exists(::velumar::test::corpusDir() / f)) files += " " + quote(::velumar::test::corpusDir() / f);
  // The script receives the velumar command first and then the files; any status but 0 fails the
  // test, with its output as the message.
  const auto fields = run(kPython + " " + quote(path(VELUMAR_SOURCE_DIR) / "tests/formats/photoshop/layer_fields.py") + " " +
                          quote(path(VELUMAR_BINARY_DIR) / "velumar") + " " + files);
  EXPECT_EQ(fields.status, 0) << fields.output;
}

// The public sample files: every one decodes pixel-identical to its peer or
// fails with bad image data, never worse.
struct CorpusFile {
  const char* name;
  // Exactly one judge per file, unlike the bit sets of ReadVariant, because the test switches on
  // the value.
  Reference reference;
  // Null means the file must decode. The text is only shown when the status is wrong; it is never
  // compared with velumar's output.
  const char* refusal;  // why it fails, for files that must
};

// Rows with a refusal still name a reference to fill the field, but the test returns before using
// it.
const CorpusFile kCorpus[] = {
    {"psd-tools-tests/layers/gray0.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/gray1.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/hidden-layer.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/mask.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/0layers.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/clipping-mask.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/cmyk-spot.psd", Reference::inks, nullptr},
    {"psd-tools-tests/layers/transparentbg-gimp.psd", Reference::pillow, nullptr},
    {"psd-tools-tests/layers/metadata.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/group.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/2layers.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/16bit5x5.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/1layer.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/semi-transparent-layers.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/layer-name-emoji.psd", Reference::pillow, nullptr},
    {"psd-tools-tests/layers/empty-layer.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/layer_params.psd", Reference::magick, nullptr},
    {"psd-tools-tests/layers/300dpi.psd", Reference::magick, "32 bits per channel"},
    {"psd-tools-tests/layers/32bit5x5.psd", Reference::magick, "32 bits per channel"},
    {"psd-tools-tests/colormodes/4x4_1bit_bitmap.psd", Reference::magick, nullptr},
    {"psd-tools-tests/colormodes/4x4_8bit_grayscale.psd", Reference::magick, nullptr},
    {"psd-tools-tests/colormodes/4x4_16bit_grayscale.psd", Reference::magick, nullptr},
    {"psd-tools-tests/colormodes/4x4_32bit_grayscale.psd", Reference::magick, "32 bits per channel"},
    {"psd-tools-tests/colormodes/4x4_8bit_index_color.psd", Reference::pillow, nullptr},
    {"psd-tools-tests/colormodes/4x4_8bit_rgb.psd", Reference::magick, nullptr},
    {"psd-tools-tests/colormodes/4x4_8bit_rgba.psd", Reference::pillow, nullptr},
    {"psd-tools-tests/colormodes/4x4_16bit_rgb.psd", Reference::magick, nullptr},
    {"psd-tools-tests/colormodes/4x4_32bit_rgb.psd", Reference::magick, "32 bits per channel"},
    {"psd-tools-tests/colormodes/4x4_8bit_cmyk.psd", Reference::inks, nullptr},
    {"psd-tools-tests/colormodes/4x4_16bit_cmyk.psd", Reference::inks, "16-bit CMYK"},
    {"psd-tools-tests/colormodes/4x4_8bit_duotone.psd", Reference::magick, nullptr},
    {"psd-tools-tests/colormodes/4x4_16bit_multichannel.psd", Reference::magick, "multichannel mode"},
    {"psd-tools-tests/colormodes/4x4_8bit_lab.psd", Reference::magick, "Lab mode"},
    {"psd-tools-tests/colormodes/4x4_16bit_lab.psd", Reference::magick, "Lab mode"},
    {"pillow-tests/five_channels.psd", Reference::magick, nullptr},
    {"pillow-tests/hopper.psd", Reference::magick, nullptr},
    {"pillow-tests/hopper_merged.psd", Reference::magick, nullptr},
    {"pillow-tests/negative_layer_count.psd", Reference::pillow, nullptr},
    {"pillow-tests/negative_top_left_layer.psd", Reference::magick, nullptr},
    {"pillow-tests/rgba.psd", Reference::pillow, nullptr},
    {"pillow-tests/psd-oob-write.psd", Reference::magick, nullptr},
    {"pillow-tests/psd-oob-write-overflow.psd", Reference::magick, nullptr},
    {"pillow-tests/psd-oob-write-x.psd", Reference::magick, nullptr},
    {"pillow-tests/psd-oob-write-y.psd", Reference::magick, nullptr},
    {"pillow-tests/timeout-dedc7a4ebd856d79b4359bbcc79e8ef231ce38f6.psd", Reference::magick, nullptr},
    {"pillow-tests/combined_larger_than_size.psd", Reference::magick, "a layer section past the end of the file"},
    {"pillow-tests/timeout-1ee28a249896e05b83840ae8140622de8e648ba9.psd", Reference::magick, "a compression code of 0xFFFF"},
    {"pillow-tests/timeout-598843abc37fc080ec36a2699ebbd44f795d3a6f.psd", Reference::magick, "a compression code of 0xFFFF"},
    {"pillow-tests/timeout-c8efc3fded6426986ba867a399791bae544f59bc.psd", Reference::magick, "a compression code of 0xC03A"},
};

void PrintTo(const CorpusFile& f, std::ostream* os) { *os << f.name; }

// No SetUp here: the test body does its own skipping, as it must also look for the sample file.
class PsdCorpus : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(PsdCorpus, DecodesLikeItsPeerOrFailsCleanly) {
  const CorpusFile& f = GetParam();
  const path file = ::velumar::test::corpusDir() / f.name;
  if (!interop::fs::exists(file)) GTEST_SKIP() << "corpus missing";
  if (!havePeers()) GTEST_SKIP() << "ImageMagick or Pillow missing";
  interop::TempDir dir;
  const path ours = dir / "ours.pam", ref = dir / "ref.pam";
  const auto converted = run(velumarConvert(file, ours, 1));
  if (f.refusal) {
    // Exactly 1, so that any other nonzero status does not pass for an orderly refusal.
    EXPECT_EQ(converted.status, 1) << f.refusal;
    const bool badData = converted.output.find("(-8969)") != std::string::npos;
    // The parentheses are part of the search, so -39 is not found inside a longer number. Files
    // that are cut short or point past their end may be refused with this code instead of the
    // other.
    const bool ended = converted.output.find("(-39)") != std::string::npos;
    EXPECT_TRUE(badData || ended) << converted.output;
    return;
  }
  ASSERT_EQ(converted.status, 0) << converted.output;
  const auto decoded = readRgba(ours);
  ASSERT_TRUE(decoded);
  std::optional<Rgba> reference;
  switch (f.reference) {
    case Reference::pillow:
      ASSERT_TRUE(pillowDecode(file, ref));
      reference = readRgba(ref);
      break;
    case Reference::inks: {
      // ImageMagick reads the inks; the host draws them by its formula.
      const auto inks = run(kIM + " " + quote(file.string() + "[0]") + " -depth 8 cmyk:" + quote(dir / "inks.raw"));
      ASSERT_EQ(inks.status, 0) << inks.output;
      const auto bytes = interop::readFile(dir / "inks.raw");
      Rgba r;
      // Raw ink bytes carry no size, so width and height are taken from our own decode.
      r.width = decoded->width, r.height = decoded->height, r.maxval = 255;
      for (std::size_t p = 0; p + 3 < bytes.size(); p += 4) {
        // The same formula as in fromInks: ink 20 with black 10 gives 225, and sums above 255 give
        // 0.
        for (int c = 0; c < 3; ++c) r.samples.push_back(uint16_t(std::max(0, 255 - bytes[p + c] - bytes[p + 3])));
        r.samples.push_back(255);
      }
      reference = r;
      break;
    }
    default:
      // The depth follows our decode, so a 16-bit file is compared at 16 bits and both sides have
      // the same maxval.
      ASSERT_TRUE(magickDecode(file, ref, 0, decoded->maxval > 255 ? 16 : 8));
      reference = readRgba(ref);
      break;
  }
  ASSERT_TRUE(reference);
  EXPECT_TRUE(samePixels(*decoded, *reference));
}

INSTANTIATE_TEST_SUITE_P(PublicFiles, PsdCorpus, ::testing::ValuesIn(kCorpus), [](const auto& p) {
  std::string name = p.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
}  // namespace velumar::psdtest
