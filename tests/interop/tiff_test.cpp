// TIFF files made by libtiff's tools and ImageMagick draw through the TIFF
// importer and decompressor to the same pixels the peers decode; variants
// the decoder does not take fail with a clear error.
#include <cstring>

#include "tests/corpus.h"
#include "tests/interop/support.h"

namespace velumar::interop {
namespace {

// A deterministic source picture as a PAM: gradients and texture, with an
// alpha ramp when asked; 16-bit samples when deep.
fs::path makePam(const fs::path& path, int width, int height, int channels, bool deep) {
  // The tuple type has to agree with DEPTH, since it tells the reader whether the last channel is
  // alpha.
  const char* tuple = channels == 1 ? "GRAYSCALE" : channels == 2 ? "GRAYSCALE_ALPHA" : channels == 3 ? "RGB" : "RGB_ALPHA";
  std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
                       std::to_string(channels) + "\nMAXVAL " + (deep ? "65535" : "255") + "\nTUPLTYPE " + tuple + "\nENDHDR\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // Alpha is the last channel of a two- or four-channel picture.
        const bool alpha = (channels == 2 && c == 1) || (channels == 4 && c == 3);
        // Alpha rises from 0 in the first column to 65535 in the last: at width 61, x = 30 gives
        // 32767. The max avoids a division by zero for a picture one pixel wide. The other
        // channels mix position and channel number and keep the low 16 bits.
        const uint32_t v16 = alpha ? static_cast<uint32_t>((x * 65535) / std::max(width - 1, 1))
                                   : static_cast<uint32_t>(((x * 911 + y * 577 + c * 13331) * 37 + (x ^ y) * 257) & 0xFFFF);
        if (deep) {
          // High byte first, the order netpbm uses for 16-bit samples.
          bytes.push_back(static_cast<uint8_t>(v16 >> 8));
          bytes.push_back(static_cast<uint8_t>(v16));
        } else {
          // The high byte of the same value, so 32767 becomes 127 and the shallow picture matches
          // the deep one at less precision.
          bytes.push_back(static_cast<uint8_t>(v16 >> 8));
        }
      }
  writeFile(path, bytes);
  // Returning the path lets a caller make the picture inside the command that uses it.
  return path;
}

// One row of the table below. Rows are filled by position, so a new field belongs at the end with
// a default, or the existing rows shift.
struct Variant {
  const char* name;
  int channels;        // of the source picture
  bool deep;           // 16-bit source
  const char* make;    // {src} source PAM, {tif} the file to make, {tmp} a scratch TIFF
  const char* expect;  // ImageMagick raw output: "gray", "rgb", "rgba"
  int depth;           // 8 or 16: bits per sample of the comparison
  int image = 0;       // image index for multi-image files (0: the first)
  // The reference is decoded from the scratch file: for variants whose last
  // step changes only a tag, the stored samples are the scratch file's.
  bool referenceFromScratch = false;
  // Needs a source whose decoded samples are all 0 or 255, because the PBM is compared with the
  // same grey reference.
  bool bilevel = false;  // also written as PBM
};

// Many rows write a plain TIFF to {tmp} first and let tiffcp change its compression, strips,
// tiles, planes or byte order. In tiffcp's options lzw:2 is LZW with the horizontal predictor. The
// miniswhite row changes a tag after the samples are stored, so they read inverted for both
// decoders. The two-page row negates its second page, so taking the wrong page shows up as
// different pixels.
const Variant kVariants[] = {
    {"rgb8", 3, false, "convert-im6.q16 {src} -compress none {tif}", "rgb", 8},
    {"rgb8-lzw", 3, false, "convert-im6.q16 {src} -compress none {tmp} && tiffcp -c lzw {tmp} {tif}", "rgb", 8},
    {"rgb8-lzw-predictor", 3, false, "convert-im6.q16 {src} -compress none {tmp} && tiffcp -c lzw:2 {tmp} {tif}", "rgb", 8},
    {"rgb8-packbits", 3, false, "convert-im6.q16 {src} -compress none {tmp} && tiffcp -c packbits {tmp} {tif}", "rgb", 8},
    {"rgb8-strips5", 3, false, "convert-im6.q16 {src} -compress none {tmp} && tiffcp -r 5 -c lzw {tmp} {tif}", "rgb", 8},
    {"rgb8-tiles16", 3, false, "convert-im6.q16 {src} -compress none {tmp} && tiffcp -t -w 16 -l 16 {tmp} {tif}", "rgb", 8},
    {"rgb8-tiles32x16-lzw", 3, false, "convert-im6.q16 {src} -compress none {tmp} && tiffcp -t -w 32 -l 16 -c lzw:2 {tmp} {tif}", "rgb", 8},
    {"rgb8-planar", 3, false, "convert-im6.q16 {src} -compress none {tmp} && tiffcp -p separate {tmp} {tif}", "rgb", 8},
    {"rgb8-planar-packbits", 3, false, "convert-im6.q16 {src} -compress none {tmp} && tiffcp -p separate -c packbits {tmp} {tif}", "rgb", 8},
    {"rgb8-big-endian", 3, false, "convert-im6.q16 {src} -compress none {tmp} && tiffcp -B -c lzw {tmp} {tif}", "rgb", 8},
    {"rgb8-little-endian", 3, false, "convert-im6.q16 {src} -compress none {tmp} && tiffcp -L -c packbits {tmp} {tif}", "rgb", 8},
    {"rgba8-unassociated", 4, false, "convert-im6.q16 {src} -compress none {tif}", "rgba", 8},
    {"rgb4", 3, false, "convert-im6.q16 {src} -depth 4 -compress none {tif}", "rgb", 8},
    {"rgb16", 3, true, "convert-im6.q16 {src} -compress none {tif}", "rgb", 16},
    {"rgb16-lzw-predictor", 3, true, "convert-im6.q16 {src} -compress none {tmp} && tiffcp -c lzw:2 {tmp} {tif}", "rgb", 16},
    {"rgba16", 4, true, "convert-im6.q16 {src} -compress none {tif}", "rgba", 16},
    {"grey16", 1, true, "convert-im6.q16 {src} -compress none {tif}", "gray", 16},
    {"grey8", 1, false, "convert-im6.q16 {src} -compress none {tif}", "gray", 8},
    {"grey8-miniswhite", 1, false, "convert-im6.q16 {src} -compress none {tmp} && tiffcp -c lzw {tmp} {tif} && tiffset -s 262 0 {tif}", "gray", 8},
    {"grey4", 1, false, "convert-im6.q16 {src} -depth 4 -compress none {tif}", "gray", 8},
    {"grey2", 1, false, "convert-im6.q16 {src} -depth 2 -compress none {tif}", "gray", 8},
    {"grey1", 1, false, "convert-im6.q16 {src} -threshold 50% -depth 1 -compress none {tif}", "gray", 8, 0, false, true},
    {"palette8", 3, false, "convert-im6.q16 {src} -colors 200 -type palette -depth 8 -compress none {tif}", "rgb", 8},
    {"palette4-lzw", 3, false, "convert-im6.q16 {src} -colors 16 -type palette -depth 4 -compress lzw {tif}", "rgb", 8},
    {"palette1", 3, false, "convert-im6.q16 {src} -colors 2 -type palette -depth 1 -compress none {tif}", "rgb", 8},
    {"palette2", 3, false, "convert-im6.q16 {src} -colors 4 -type palette -depth 2 -compress none {tif}", "rgb", 8},
    {"fax-g3-1d", 1, false, "convert-im6.q16 {src} -threshold 40% -compress Group4 {tmp} && tiffcp -c g3:1d {tmp} {tif}", "gray", 8, 0, false, true},
    {"fax-g3-2d-fill", 1, false, "convert-im6.q16 {src} -threshold 40% -compress Group4 {tmp} && tiffcp -c g3:2d:fill {tmp} {tif}", "gray", 8, 0, false, true},
    {"fax-g4", 1, false, "convert-im6.q16 {src} -threshold 40% -compress Group4 {tif}", "gray", 8, 0, false, true},
    {"fax-g4-lsb2msb", 1, false, "convert-im6.q16 {src} -threshold 40% -compress Group4 {tmp} && tiffcp -c g4 -f lsb2msb {tmp} {tif}", "gray", 8, 0, false, true},
    // Pillow's fax files say BlackIsZero, so their bits show inverted.
    {"fax-g4-minisblack", 1, false,
     "convert-im6.q16 {src} -threshold 40% {tmp}.pbm && /usr/bin/python3 -c \"import sys; from PIL import Image; "
     "Image.open(sys.argv[1]).save(sys.argv[2], compression='group4')\" {tmp}.pbm {tif}",
     "gray", 8, 0, false, true},
    {"two-pages-second", 3, false, "convert-im6.q16 {src} -compress none {tmp} && convert-im6.q16 {src} -negate -compress lzw {tmp}.b.tif && tiffcp {tmp} {tmp}.b.tif {tif}", "rgb", 8, 2},
};

// Replaces all occurrences of a key, searching from the start again after each one, so a value
// must not contain its own key. Values arrive quoted: {tmp}.b.tif becomes a quoted path followed
// by .b.tif, which the shell joins into one word.
std::string expand(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values)
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// The samples ImageMagick decodes, in netpbm order, 16-bit big-endian when deep.
std::vector<uint8_t> referenceSamples(const fs::path& tif, const Variant& v, const TempDir& dir) {
  const fs::path raw = dir / (std::string(v.name) + ".raw");
  // Image numbers in the table count from 1 and ImageMagick's from 0, so 2 becomes [1]. With 0 no
  // index is given.
  const std::string index = v.image ? "[" + std::to_string(v.image - 1) + "]" : "";
  // The gray:, rgb: or rgba: prefix makes ImageMagick write bare samples without a header, and
  // -endian MSB puts 16-bit ones in the order readNetpbm keeps.
  const auto r = run("convert-im6.q16 " + quote(tif) + index + " -depth " + std::to_string(v.depth) + " -endian MSB " + v.expect +
                     ":" + quote(raw));
  // An ASSERT can't be used in a function that returns a value. After a failure the test goes on
  // with whatever the file holds, and the comparison fails too.
  EXPECT_EQ(r.status, 0) << r.output;
  return readFile(raw);
}

TEST(Tiff, VariantsDecodeLikeThePeers) {
  // GTEST_SKIP returns from the test, so the first missing tool ends it.
  for (const char* tool : {"convert-im6.q16", "tiffcp", "tiffset"})
    if (!haveTool(tool)) GTEST_SKIP() << tool << " missing";
  // Neither size is a multiple of 8 or 16, so packed rows end in padding and the tiles at the
  // right and bottom edges are partly filled: 61 is three tiles of 16 and 13 pixels more.
  for (auto [width, height] : {std::pair{61, 37}, std::pair{101, 99}}) {
    // Made inside the loop because the folder's name depends on the test and the process alone:
    // the first size's folder is gone before the second one is made.
    TempDir dir;
    for (const auto& v : kVariants) {
      const fs::path source = makePam(dir / (std::string(v.name) + "-src.pam"), width, height, v.channels, v.deep);
      const fs::path tif = dir / (std::string(v.name) + ".tif");
      // The scratch file has the same name for all variants and is overwritten, so it belongs to
      // the current variant until the next one is made.
      const auto made = run(expand(v.make, {{"{src}", quote(source)}, {"{tif}", quote(tif)}, {"{tmp}", quote(dir / "tmp.tif")}}));
      // Without a file there is nothing to decode, so a failure of the peer tools stops the test
      // and isn't taken for a decoder error.
      ASSERT_EQ(made.status, 0) << v.name << ": " << made.output;
      // PAM keeps what the image has: grey, RGB, alpha.
      const fs::path ours = dir / (std::string(v.name) + ".pam");
      std::string options;
      // Without the option the converter picks the image itself, which is the case for
      // single-image variants.
      if (v.image) options = " --image " + std::to_string(v.image);
      const auto converted = run(velumar() + " convert " + quote(tif) + " " + quote(ours) + options);
      ASSERT_EQ(converted.status, 0) << v.name << " " << width << "x" << height << ": " << converted.output;
      const auto image = readNetpbm(ours);
      ASSERT_TRUE(image) << v.name;
      // Shallow sources such as 1, 2 or 4 bits are expected to come out scaled to 8.
      EXPECT_EQ(image->maxval, v.depth == 16 ? 65535 : 255) << v.name;
      // Checks that the output has just the channels of the kind: 1 for grey, 3 for RGB and 4 with
      // alpha.
      EXPECT_EQ(image->depth, std::strcmp(v.expect, "gray") == 0 ? 1 : std::strcmp(v.expect, "rgb") == 0 ? 3 : 4) << v.name;
      const fs::path reference = v.referenceFromScratch ? dir / "tmp.tif" : tif;
      const auto expected = referenceSamples(reference, v, dir);
      // Compared as a truth value, so a mismatch prints the variant and size instead of the
      // contents of two long vectors.
      EXPECT_TRUE(image->samples == expected) << v.name << " " << width << "x" << height;
      if (v.bilevel) {
        const fs::path pbm = dir / (std::string(v.name) + ".pbm");
        const auto bits = run(velumar() + " convert " + quote(tif) + " " + quote(pbm) + options);
        ASSERT_EQ(bits.status, 0) << v.name << ": " << bits.output;
        // readNetpbm expands the bits to 0 and 255, so the page can be held against the grey
        // reference unchanged.
        const auto page = readNetpbm(pbm);
        ASSERT_TRUE(page) << v.name;
        EXPECT_TRUE(page->samples == expected) << v.name << " as PBM " << width << "x" << height;
      }
    }
  }
}

// A colour image bound for PBM is drawn as grey and cut at half brightness.
TEST(Tiff, ColourImagesGoToPbmThroughGrey) {
  if (!haveTool("convert-im6.q16")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  const fs::path tif = dir / "rgb.tif";
  ASSERT_EQ(run("convert-im6.q16 " + quote(makePam(dir / "src.pam", 61, 37, 3, false)) + " -compress lzw " + quote(tif)).status, 0);
  // The same TIFF goes out once as grey and once as bits, so the converter's own grey is the
  // reference for the cut.
  ASSERT_EQ(run(velumar() + " convert " + quote(tif) + " " + quote(dir / "out.pgm")).status, 0);
  ASSERT_EQ(run(velumar() + " convert " + quote(tif) + " " + quote(dir / "out.pbm")).status, 0);
  const auto grey = readNetpbm(dir / "out.pgm");
  const auto bits = readNetpbm(dir / "out.pbm");
  ASSERT_TRUE(grey && bits);
  // Equal sizes are needed before the loop uses one index for both. The row padding of the PBM is
  // already dropped, so both have 61 * 37 = 2257 samples.
  ASSERT_EQ(bits->samples.size(), grey->samples.size());
  size_t black = 0;
  for (size_t i = 0; i < grey->samples.size(); ++i) {
    // The cut lies between 127, which turns black, and 128, which turns white.
    EXPECT_EQ(bits->samples[i], grey->samples[i] >= 128 ? 255 : 0) << i;
    black += bits->samples[i] == 0;
  }
  // Some pixels must be black and some white; a page of one colour would say nothing about where
  // the cut lies.
  EXPECT_GT(black, 0u);
  EXPECT_LT(black, grey->samples.size());
}

// CMYK images draw through the host's CMYK decompressor: each colour is
// 255 - ink - black, not below 0.
TEST(Tiff, CmykDrawsThroughTheInkFormula) {
  if (!haveTool("convert-im6.q16") || !haveTool("tiffcp")) GTEST_SKIP() << "peer tools missing";
  TempDir dir;
  constexpr int kWidth = 37, kHeight = 23;
  std::vector<uint8_t> inks;
  // Four ink bytes per pixel, interleaved, the layout of ImageMagick's cmyk: input: 37 * 23 * 4 =
  // 3404 bytes in all.
  for (int i = 0; i < kWidth * kHeight; ++i)
    for (int c = 0; c < 4; ++c) inks.push_back(static_cast<uint8_t>((i * 37 + c * 71 + (i >> 3) * 5) & 0xFF));
  writeFile(dir / "inks.raw", inks);
  // The same inks stored plain, with LZW and predictor, in separate planes and in tiles. The
  // expected pixels don't change, since these options alter the storage alone.
  for (const char* recompress : {"-c none", "-c lzw:2", "-p separate", "-t -w 16 -l 16 -c packbits"}) {
    ASSERT_EQ(run("convert-im6.q16 -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -depth 8 cmyk:" +
                  quote(dir / "inks.raw") + " -compress none " + quote(dir / "a.tif") + " && tiffcp " + recompress + " " +
                  quote(dir / "a.tif") + " " + quote(dir / "k.tif"))
                  .status,
              0);
    const auto converted = run(velumar() + " convert " + quote(dir / "k.tif") + " " + quote(dir / "k.ppm"));
    ASSERT_EQ(converted.status, 0) << recompress << ": " << converted.output;
    std::vector<uint8_t> expected;
    // Black is the fourth byte of a pixel. The first pixel has inks 0, 71, 142 and black 213,
    // which gives 42, 0, 0: the second colour would be 255 - 71 - 213 = -29 and is held at 0. The
    // arithmetic is done in int, so it can go below 0 before the max.
    for (size_t i = 0; i < inks.size(); i += 4)
      for (int c = 0; c < 3; ++c) expected.push_back(static_cast<uint8_t>(std::max(0, 255 - inks[i + c] - inks[i + 3])));
    EXPECT_TRUE(readNetpbm(dir / "k.ppm")->samples == expected) << recompress;
  }
}

// Well-formed files in variants the decoder does not take must give a failing status, a message
// with the file's path and error code, and no output file.
TEST(Tiff, RefusedVariantsFailWithTheirError) {
  if (!haveTool("convert-im6.q16") || !haveTool("tiffcp")) GTEST_SKIP() << "peer tools missing";
  TempDir dir;
  const fs::path rgb = makePam(dir / "rgb.pam", 61, 37, 3, false);
  const fs::path grey16 = makePam(dir / "g16.pam", 61, 37, 1, true);
  struct Case {
    const char* name;
    // A string, not a literal pointer like its neighbours, because the quoted source path is
    // joined in at run time. The text ends in a space so that the output path can follow.
    std::string make;
    const char* error;
  };
  const Case cases[] = {
      {"deflate", "convert-im6.q16 " + quote(rgb) + " -compress zip ", "-8970"},
      {"jpeg", "convert-im6.q16 " + quote(rgb) + " -compress jpeg ", "-8970"},
      {"grey16-packbits", "convert-im6.q16 " + quote(grey16) + " -compress rle ", "-8970"},
      {"float", "/usr/bin/python3 -c \"import numpy, sys; from PIL import Image; "
                "Image.fromarray(numpy.linspace(0, 1, 61 * 37, dtype=numpy.float32).reshape(37, 61)).save(sys.argv[1])\" ",
       "-8970"},
  };
  for (const auto& c : cases) {
    const fs::path tif = dir / (std::string(c.name) + ".tif");
    // The file to make is the last argument of the command; for the Python case it arrives as
    // sys.argv[1].
    ASSERT_EQ(run(c.make + quote(tif)).status, 0) << c.name;
    const auto converted = run(velumar() + " convert " + quote(tif) + " " + quote(dir / "out.pam"));
    EXPECT_NE(converted.status, 0) << c.name;
    EXPECT_NE(converted.output.find(tif.string()), std::string::npos) << converted.output;
    EXPECT_NE(converted.output.find(c.error), std::string::npos) << c.name << ": " << converted.output;
    // All cases share this output name, so a file left by one would also fail the cases after it.
    EXPECT_FALSE(fs::exists(dir / "out.pam")) << c.name;
  }
}

}  // namespace
}  // namespace velumar::interop

namespace velumar::interop {
namespace {

// Every TIFF of the public corpus converts or fails with a message naming
// it: no crash, no hang. (Pixel agreement of the corpus is checked against
// the peers by the format's own tests.)
TEST(Tiff, CorpusFilesConvertOrFailCleanly) {
  const fs::path corpus = ::velumar::test::corpusDir();
  VELUMAR_REQUIRE_CORPUS(corpus);
  TempDir dir;
  int files = 0, converted = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    const auto ext = entry.path().extension().string();
    // The extension is compared with case, so names ending in .TIF are passed over and not
    // counted.
    if (!entry.is_regular_file() || (ext != ".tif" && ext != ".tiff")) continue;
    ++files;
    // timeout ends a hanging conversion after 60 seconds with status 124, which the next check
    // does not accept. The output file is shared, as its contents are not looked at.
    const auto result = run("timeout 60 " + velumar() + " convert " + quote(entry.path()) + " " + quote(dir / "out.pam"));
    // Success is 0 and a reported failure is 1; a crash gives some other status and is caught
    // here.
    EXPECT_TRUE(result.status == 0 || result.status == 1) << entry.path() << " status " << result.status << ": " << result.output;
    if (result.status == 0) ++converted;
    else EXPECT_NE(result.output.find(entry.path().string()), std::string::npos) << result.output;
  }
  // Without these two checks the test would pass on a folder without TIFFs, or with a converter
  // that refuses all of them.
  EXPECT_GT(files, 0);
  EXPECT_GT(converted, 0);
}

}  // namespace
}  // namespace velumar::interop

namespace velumar::interop {
namespace {

// Pixels that are not square (a 204 x 98 dpi fax page, a file tagged
// 300 x 150) convert as the stored grid, as every peer shows them; the
// resolution goes into the output's metadata.
TEST(Tiff, NonSquarePixelsKeepTheStoredGrid) {
  if (!haveTool("convert-im6.q16")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  struct Case {
    const char* name;
    const char* make;
  };
  // Both have about twice as many dots across as down. Made square at the finer resolution, the 61
  // x 37 picture would become 61 x 74, which the size checks would catch.
  const Case cases[] = {
      {"colour", "-size 61x37 gradient:red-blue -depth 8 -density 300x150"},
      {"fax", "-size 1728x40 pattern:checkerboard -monochrome -compress Group4 -density 204x98"},
  };
  for (const Case& c : cases) {
    const fs::path tif = dir / (std::string(c.name) + ".tif");
    ASSERT_EQ(run("convert-im6.q16 " + std::string(c.make) + " -units PixelsPerInch " + quote(tif)).status, 0) << c.name;
    // ImageMagick decodes the same TIFF to 8-bit PPM, so both sides hold three samples per pixel,
    // the black and white fax page included.
    ASSERT_EQ(run("convert-im6.q16 " + quote(tif) + " -depth 8 " + quote(dir / "ref.ppm")).status, 0);
    ASSERT_EQ(run(velumar() + " convert " + quote(tif) + " " + quote(dir / "ours.ppm")).status, 0) << c.name;
    const auto ours = readNetpbm(dir / "ours.ppm"), ref = readNetpbm(dir / "ref.ppm");
    ASSERT_TRUE(ours && ref) << c.name;
    // Size is checked apart from the samples, so a resampled image is reported as such and not
    // just as different pixels.
    EXPECT_EQ(ours->width, ref->width) << c.name;
    EXPECT_EQ(ours->height, ref->height) << c.name;
    EXPECT_TRUE(ours->samples == ref->samples) << c.name;

    // The PNG keeps the grid and says how fine it is.
    ASSERT_EQ(run(velumar() + " convert " + quote(tif) + " " + quote(dir / "out.png")).status, 0) << c.name;
    const auto identified = run("identify-im6.q16 -units PixelsPerInch -format '%w %h %x %y' " + quote(dir / "out.png"));
    // Cuts the text before its second space: output that begins "61 37 " leaves "61 37", the width
    // and height. The resolution after it is not compared but appears in the failure message.
    EXPECT_EQ(identified.output.substr(0, identified.output.find(' ', identified.output.find(' ') + 1)),
              std::to_string(ref->width) + " " + std::to_string(ref->height))
        << identified.output;
  }
}

}  // namespace
}  // namespace velumar::interop

namespace velumar::interop {
namespace {

// Associated (premultiplied) alpha comes out straight, as host pixels and
// every peer hold it: 8- and 16-bit RGBA and grey with alpha, against
// ImageMagick and Pillow within 1.
TEST(Tiff, AssociatedAlphaComesOutStraight) {
  if (!haveTool("convert-im6.q16")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  struct Case {
    const char* name;
    int channels;
    bool deep;
    // Tells whether the file is also checked against Pillow, which here is done for the 8-bit RGBA
    // case.
    bool pillowReads;  // Pillow 9 reads no grey with associated alpha
  };
  const Case cases[] = {{"rgba8", 4, false, true}, {"rgba16", 4, true, false}, {"greyalpha8", 2, false, false}};
  for (const Case& c : cases) {
    // The alpha ramp makes the first column fully clear and the last one opaque, so both ends of
    // the division by alpha are covered.
    const fs::path source = makePam(dir / (std::string(c.name) + "-src.pam"), 45, 29, c.channels, c.deep);
    const fs::path tif = dir / (std::string(c.name) + ".tif");
    ASSERT_EQ(run("convert-im6.q16 " + quote(source) + " -define tiff:alpha=associated -compress none " + quote(tif)).status, 0);
    // Makes sure the file is really marked as associated alpha; with straight alpha in it the
    // comparison below would prove nothing about the conversion.
    ASSERT_NE(run("tiffinfo " + quote(tif)).output.find("Extra Samples: 1<assoc-alpha>"), std::string::npos) << c.name;
    const fs::path ours = dir / (std::string(c.name) + ".pam");
    ASSERT_EQ(run(velumar() + " convert " + quote(tif) + " " + quote(ours)).status, 0) << c.name;
    const auto image = readNetpbm(ours);
    ASSERT_TRUE(image) << c.name;
    // Grey with alpha draws as RGBA, as the PAM output holds it.
    const std::string expect = "rgba";
    const fs::path raw = dir / "im.raw";
    ASSERT_EQ(run("convert-im6.q16 " + quote(tif) + " -depth " + std::string(c.deep ? "16" : "8") + " -endian MSB " + expect + ":" +
                  quote(raw)).status, 0);
    const auto im = readFile(raw);
    // The loop below reads both vectors with one index, so their sizes must agree first.
    ASSERT_EQ(image->samples.size(), im.size()) << c.name;
    int worst = 0;
    // A 16-bit sample takes two bytes and is compared as one number: bytes 0x12 and 0x34 make
    // 0x1234.
    const int step = c.deep ? 2 : 1;
    for (size_t i = 0; i + step <= im.size(); i += step) {
      const int a = c.deep ? image->samples[i] << 8 | image->samples[i + 1] : image->samples[i];
      const int b = c.deep ? im[i] << 8 | im[i + 1] : im[i];
      // ImageMagick keeps no colour where alpha is 0; neither do we.
      worst = std::max(worst, std::abs(a - b) >> (c.deep ? 8 : 0));
    }
    // The 16-bit differences were shifted down by 8 bits, so the tolerance is one step of the high
    // byte: a difference of 511 counts as 1 and passes, 512 counts as 2 and fails.
    EXPECT_LE(worst, 1) << c.name << " against ImageMagick";

    if (c.pillowReads && haveTool("/usr/bin/python3")) {
      // The Python text stands in double quotes for the shell and the path in single quotes for
      // Python. Writing through sys.stdout.buffer keeps the bytes free of text encoding.
      const auto pil = run("/usr/bin/python3 -c \"import sys; from PIL import Image; sys.stdout.buffer.write(Image.open('" +
                           tif.string() + "').convert('RGBA').tobytes())\" > " + quote(dir / "pil.raw"));
      ASSERT_EQ(pil.status, 0) << pil.output;
      const auto p = readFile(dir / "pil.raw");
      ASSERT_EQ(p.size(), image->samples.size()) << c.name;
      int worstPil = 0;
      for (size_t i = 0; i < p.size(); ++i) {
        // Samples run R, G, B, A, so the fourth byte of a group is alpha; i = 9 belongs to the
        // pixel whose alpha is at 8 + 3 = 11. Alpha itself is compared even where it is 0.
        const bool alpha = i % 4 == 3;
        const bool clear = image->samples[i - i % 4 + 3] == 0;
        if (!alpha && clear) continue;  // no colour to compare where alpha is 0
        worstPil = std::max(worstPil, std::abs(int(p[i]) - int(image->samples[i])));
      }
      EXPECT_LE(worstPil, 1) << c.name << " against Pillow";
    }
  }
}

}  // namespace
}  // namespace velumar::interop
