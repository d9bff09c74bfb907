// TIFF variants made in the test run by ImageMagick and libtiff's tools from
// source pictures whose samples are known, decoded by the core and compared
// exactly with those samples converted to the destination layout. 16-bit
// files are checked both at full depth and at 8 bits.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "tiff_support.h"

namespace tifftest {
namespace {

constexpr uint32_t kWidth = 61;   // odd: rows end inside a byte, tiles are partial
// The remainders matter: 37 rows in strips of 5 make eight strips, the last with two rows, and 61
// columns in tiles of 16 leave 13 in the last tile. The CMYK entries of kVariants spell the size
// out as 61x37 in their commands, so a new width or height has to be changed there as well.
constexpr uint32_t kHeight = 37;

// A source picture: `channels` samples per pixel of `bits` bits each.
struct Source {
  uint32_t width = kWidth, height = kHeight, channels = 1, bits = 8;
  std::vector<uint16_t> samples;
  // The largest sample value: 15 for 4 bits, 65535 for 16. Samples are held in uint16_t, so bits
  // may not exceed 16.
  uint32_t max() const { return (1u << bits) - 1; }
  // Samples are interleaved pixel by pixel, and nothing checks the range. With width 61 and three
  // channels, the second sample of pixel (2, 1) is at (61 + 2) * 3 + 1 = 190.
  uint16_t at(uint32_t x, uint32_t y, uint32_t c) const { return samples[(y * width + x) * channels + c]; }
};

// The height stays at the struct's default. The C++ standard fixes the output of mt19937 for a
// given seed, so the same arguments give the same picture on every platform and a failing sample
// can be reproduced.
Source makeSource(uint32_t channels, uint32_t bits, uint32_t width, uint32_t seed) {
  Source s;
  s.width = width;
  s.channels = channels;
  s.bits = bits;
  std::mt19937 rng(seed);
  s.samples.resize(size_t(width) * s.height * channels);
  // Random samples with a few flat runs, so that PackBits and LZW find
  // repeats as well as noise.
  for (size_t i = 0; i < s.samples.size(); ++i) {
    // The first 9 pixels of every 36 are flat. The count runs on across row ends, so the runs
    // start at a different column from row to row.
    const bool flat = (i / (channels * 9)) % 4 == 0;
    // The flat level steps through 0, half of max and max every 50 samples, independently of the
    // run limits. In 8-bit grey the run at samples 144 to 152 is 255 up to 149 and 0 from 150 on.
    // Noise takes the remainder by max + 1, so max itself can occur.
    s.samples[i] = static_cast<uint16_t>(flat ? (s.max() * (i / 50 % 3)) / 2 : rng() % (s.max() + 1));
  }
  return s;
}

enum class Colour { grey, greyAlpha, rgb, rgba, cmyk };

// The entries of kVariants fill this struct by position, so a new field belongs at the end, or
// every entry that sets the trailing fields must change with it. `name` also becomes the test's
// name, for which GoogleTest accepts only letters, digits and underscores and no duplicates.
struct Variant {
  const char* name;
  Colour colour;
  uint32_t bits;
  uint32_t photometric;  // as the file ends up
  // Shell commands: {src} the source picture, {tmp} a scratch TIFF, {out}
  // the TIFF to decode.
  const char* commands;
  bool planar = false;      // planar RGB leaves alpha 0
  bool differenced = false; // the source holds predictor differences of the samples
  // The 12-bit variants set 60 here. Two 12-bit samples share three bytes, so an even width ends
  // each row on a whole byte: 60 samples take 90 bytes. The importer refuses odd widths at that
  // depth.
  uint32_t width = kWidth;
  // The peer does not keep the source samples (alpha below 8 bits,
  // premultiplied alpha, 12 bits): compare with the file's own samples,
  // read back uncompressed through libtiff.
  bool rawReference = false;
};

uint32_t channelsOf(Colour c) {
  switch (c) {
    case Colour::grey: return 1;
    case Colour::greyAlpha: return 2;
    case Colour::rgb: return 3;
    case Colour::rgba:
    case Colour::cmyk: return 4;
  }
  return 1;
}

// The destination bytes the decoder must produce for the source.
std::vector<uint8_t> expectedPixels(const Source& s, const Variant& v, bool deep) {
  ByteWriter out;
  const uint32_t max = s.max();
  // From 8 bits up the high byte is kept without rounding, so 0x12FF gives 0x12. Below 8 bits the
  // value is scaled to the full range with integer division: 5 of 15 gives 5 * 255 / 15 = 85.
  auto to8 = [&](uint32_t q) { return uint8_t(s.bits >= 8 ? q >> (s.bits - 8) : q * 255 / max); };
  const bool whiteIsZero = v.photometric == 0;
  for (uint32_t y = 0; y < s.height; ++y) {
    if (v.colour == Colour::grey && s.bits <= 8) {
      // Packed grey ramp, 0 = white.
      uint32_t acc = 0, n = 0;
      for (uint32_t x = 0; x < s.width; ++x) {
        const uint32_t q = s.at(x, y, 0);
        // The destination ramp has 0 as white, so white-is-zero samples pass unchanged and the
        // others are mirrored: a 4-bit 3 becomes 12. The accumulator is flushed when n is exactly
        // 8, which works because the depths that come here, 1, 2, 4 and 8, all divide 8.
        acc = (acc << s.bits) | (whiteIsZero ? q : max - q);
        n += s.bits;
        if (n == 8) out.u8(uint8_t(acc)), acc = 0, n = 0;
      }
      // The last partial byte is filled from the top with zero bits below. A 1-bit row of 61
      // pixels leaves five bits, shifted up by three. The test clears the same padding in the
      // decoder's output before comparing.
      if (n) out.u8(uint8_t(acc << (8 - n)));
      continue;
    }
    for (uint32_t x = 0; x < s.width; ++x) {
      auto c = [&](uint32_t i) { return uint32_t(s.at(x, y, i)); };
      switch (v.colour) {
        case Colour::grey: {
          // 12 and 16 bits: b16g (0 = black) or the 8-bit ramp (0 = white).
          const uint32_t v16 = s.bits == 12 ? c(0) * 16 + (c(0) & 15) : c(0);
          // The two destinations have opposite polarity, so exactly one of them inverts for any
          // given file. The inversion runs on 32 bits and the cast drops the upper half. The 8-bit
          // value is taken from the widened sample, so for 12 bits it is the sample's top eight
          // bits.
          if (deep) out.u16be(uint16_t(whiteIsZero ? ~v16 : v16));
          else out.u8(uint8_t(whiteIsZero ? v16 >> 8 : ~(v16 >> 8)));
          break;
        }
        // Alpha is the second sample in the source and comes first in the destination. Deep output
        // is four bytes, alpha and grey; 8-bit output is also four, alpha and the grey repeated
        // for red, green and blue. White-is-zero inverts the grey alone, never the alpha.
        case Colour::greyAlpha:
          if (deep) {
            out.u16be(uint16_t(c(1)));
            out.u16be(uint16_t(whiteIsZero ? ~c(0) : c(0)));
          } else {
            const uint8_t g = to8(c(0));
            out.u8(to8(c(1)));
            for (int i = 0; i < 3; ++i) out.u8(uint8_t(whiteIsZero ? ~g : g));
          }
          break;
        case Colour::rgb:
        case Colour::rgba: {
          const bool alpha = v.colour == Colour::rgba;
          if (deep) {
            // Deep RGB has no filler, so a pixel is six bytes without alpha and eight with it,
            // whereas the 8-bit layout below always writes four.
            if (alpha) out.u16be(uint16_t(c(3)));
            for (uint32_t i = 0; i < 3; ++i) out.u16be(uint16_t(c(i)));
          } else {
            out.u8(alpha ? to8(c(3)) : v.planar ? 0 : 0xFF);
            for (uint32_t i = 0; i < 3; ++i) out.u8(to8(c(i)));
          }
          break;
        }
        // Neither the depth nor the photometric value is consulted: the four samples come out in
        // stored order, without inversion or an alpha byte.
        case Colour::cmyk:
          for (uint32_t i = 0; i < 4; ++i) out.u8(uint8_t(c(i)));
          break;
      }
    }
  }
  return out.take();
}

// Replaces every "{key}" in text.
std::string expand(std::string text, const std::map<std::string, std::string>& keys) {
  for (const auto& [k, v] : keys) {
    const std::string pattern = "{" + k + "}";
    // Each search starts again at the beginning of the text, so a value that contained its own
    // "{key}" would never finish. Keys are replaced in map order, and a value holding the pattern
    // of a later key would be expanded too.
    for (size_t at; (at = text.find(pattern)) != std::string::npos;) text.replace(at, pattern.size(), v);
  }
  return text;
}

// The tuple type written to the PAM header, which tells the reader what the channels mean, for
// instance that the second of two is alpha. CMYK sources are written as raw bytes and do not use
// it.
const char* tupltype(Colour c) {
  switch (c) {
    case Colour::grey: return "GRAYSCALE";
    case Colour::greyAlpha: return "GRAYSCALE_ALPHA";
    case Colour::rgb: return "RGB";
    case Colour::rgba: return "RGB_ALPHA";
    case Colour::cmyk: return "CMYK";
  }
  return "";
}

#define IM "convert-im6.q16 "
// The number is turned into text, so the argument must be a literal: DEPTH(4) gives " -depth 4
// -compress none ". The spaces at both ends separate it from the neighbouring string literals. The
// picture is written uncompressed, leaving compression to a later tiffcp step.
#define DEPTH(n) " -depth " #n " -compress none "

// Tag 262 is the photometric interpretation and 317 the predictor. tiffset changes the tag and
// leaves the samples alone, so a file retagged as white keeps its numbers and only their meaning
// flips. In the same way tag 317 alone makes no differences, which is why that entry sets
// `differenced`, while "lzw:2" has tiffcp compute them.
const Variant kVariants[] = {
    // Grey, every depth, minisblack as written and minisblack retagged white.
    {"grey1", Colour::grey, 1, 1, IM "{src}" DEPTH(1) "{out}"},
    {"grey1_packbits", Colour::grey, 1, 1, IM "{src}" DEPTH(1) "{tmp}; tiffcp -c packbits {tmp} {out}"},
    {"grey1_lzw_tiles", Colour::grey, 1, 1, IM "{src}" DEPTH(1) "{tmp}; tiffcp -c lzw -t -w 16 -l 16 {tmp} {out}"},
    {"grey2", Colour::grey, 2, 1, IM "{src}" DEPTH(2) "{out}"},
    {"grey2_white", Colour::grey, 2, 0, IM "{src}" DEPTH(2) "{out}; tiffset -s 262 0 {out}"},
    {"grey4", Colour::grey, 4, 1, IM "{src}" DEPTH(4) "{out}"},
    {"grey4_lzw", Colour::grey, 4, 1, IM "{src}" DEPTH(4) "{tmp}; tiffcp -c lzw {tmp} {out}"},
    {"grey4_lzw_predictor", Colour::grey, 4, 1,
     IM "{src}" DEPTH(4) "{tmp}; tiffcp -c lzw {tmp} {out}; tiffset -s 317 2 {out}", false, true},
    {"grey8", Colour::grey, 8, 1, IM "{src}" DEPTH(8) "{out}"},
    {"grey8_white", Colour::grey, 8, 0, IM "{src}" DEPTH(8) "{out}; tiffset -s 262 0 {out}"},
    {"grey8_packbits", Colour::grey, 8, 1, IM "{src}" DEPTH(8) "{tmp}; tiffcp -c packbits {tmp} {out}"},
    {"grey8_lzw", Colour::grey, 8, 1, IM "{src}" DEPTH(8) "{tmp}; tiffcp -c lzw {tmp} {out}"},
    {"grey8_lzw_predictor_strips", Colour::grey, 8, 1, IM "{src}" DEPTH(8) "{tmp}; tiffcp -c lzw:2 -r 5 {tmp} {out}"},
    {"grey8_tiles_bigendian", Colour::grey, 8, 1, IM "{src}" DEPTH(8) "{tmp}; tiffcp -B -t -w 32 -l 16 {tmp} {out}"},
    {"grey12", Colour::grey, 12, 1, IM "{src}" DEPTH(12) "{out}", false, false, 60, true},
    {"grey12_white_bigendian", Colour::grey, 12, 0, IM "{src}" DEPTH(12) "{tmp}; tiffcp -B {tmp} {out}; tiffset -s 262 0 {out}",
     false, false, 60, true},
    {"grey16", Colour::grey, 16, 1, IM "{src}" DEPTH(16) "{out}"},
    {"grey16_white", Colour::grey, 16, 0, IM "{src}" DEPTH(16) "{out}; tiffset -s 262 0 {out}"},
    {"grey16_lzw_predictor", Colour::grey, 16, 1, IM "{src}" DEPTH(16) "{tmp}; tiffcp -c lzw:2 {tmp} {out}"},
    {"grey16_lzw_predictor_bigendian", Colour::grey, 16, 1, IM "{src}" DEPTH(16) "{tmp}; tiffcp -B -c lzw:2 {tmp} {out}"},
    {"grey16_tiles", Colour::grey, 16, 1, IM "{src}" DEPTH(16) "{tmp}; tiffcp -c lzw -t -w 16 -l 32 {tmp} {out}"},

    // Grey with alpha.
    {"greyalpha1", Colour::greyAlpha, 1, 1, IM "{src}" DEPTH(1) "{out}", false, false, kWidth, true},
    {"greyalpha2_lzw", Colour::greyAlpha, 2, 1, IM "{src}" DEPTH(2) "{tmp}; tiffcp -c lzw {tmp} {out}", false, false, kWidth, true},
    {"greyalpha4", Colour::greyAlpha, 4, 1, IM "{src}" DEPTH(4) "{out}", false, false, kWidth, true},
    {"greyalpha4_white_packbits", Colour::greyAlpha, 4, 0, IM "{src}" DEPTH(4) "{tmp}; tiffcp -c packbits {tmp} {out}; tiffset -s 262 0 {out}",
     false, false, kWidth, true},
    {"greyalpha8", Colour::greyAlpha, 8, 1, IM "{src}" DEPTH(8) "{out}"},
    {"greyalpha8_lzw_predictor", Colour::greyAlpha, 8, 1, IM "{src}" DEPTH(8) "{tmp}; tiffcp -c lzw:2 {tmp} {out}"},
    {"greyalpha8_planar", Colour::greyAlpha, 8, 1, IM "{src}" DEPTH(8) "{tmp}; tiffcp -p separate {tmp} {out}"},
    {"greyalpha8_planar_packbits_tiles", Colour::greyAlpha, 8, 1,
     IM "{src}" DEPTH(8) "{tmp}; tiffcp -p separate -c packbits -t -w 16 -l 16 {tmp} {out}"},
    {"greyalpha16", Colour::greyAlpha, 16, 1, IM "{src}" DEPTH(16) "{out}"},
    {"greyalpha16_white_lzw_predictor", Colour::greyAlpha, 16, 0,
     IM "{src}" DEPTH(16) "{tmp}; tiffcp -c lzw:2 {tmp} {out}; tiffset -s 262 0 {out}"},

    // RGB and RGBA.
    {"rgb4", Colour::rgb, 4, 2, IM "{src}" DEPTH(4) "{out}"},
    {"rgb4_lzw", Colour::rgb, 4, 2, IM "{src}" DEPTH(4) "{tmp}; tiffcp -c lzw {tmp} {out}"},
    {"rgb4_planar", Colour::rgb, 4, 2, IM "{src} -interlace plane" DEPTH(4) "{out}", true},
    {"rgb8", Colour::rgb, 8, 2, IM "{src}" DEPTH(8) "{out}"},
    {"rgb8_packbits", Colour::rgb, 8, 2, IM "{src}" DEPTH(8) "{tmp}; tiffcp -c packbits {tmp} {out}"},
    {"rgb8_lzw", Colour::rgb, 8, 2, IM "{src}" DEPTH(8) "{tmp}; tiffcp -c lzw {tmp} {out}"},
    {"rgb8_lzw_predictor", Colour::rgb, 8, 2, IM "{src}" DEPTH(8) "{tmp}; tiffcp -c lzw:2 {tmp} {out}"},
    {"rgb8_strips_bigendian", Colour::rgb, 8, 2, IM "{src}" DEPTH(8) "{tmp}; tiffcp -B -r 5 {tmp} {out}"},
    {"rgb8_tiles", Colour::rgb, 8, 2, IM "{src}" DEPTH(8) "{tmp}; tiffcp -t -w 16 -l 16 {tmp} {out}"},
    {"rgb8_tiles_lzw_predictor", Colour::rgb, 8, 2, IM "{src}" DEPTH(8) "{tmp}; tiffcp -c lzw:2 -t -w 32 -l 16 {tmp} {out}"},
    {"rgb8_planar", Colour::rgb, 8, 2, IM "{src}" DEPTH(8) "{tmp}; tiffcp -p separate {tmp} {out}", true},
    {"rgb8_planar_lzw_strips", Colour::rgb, 8, 2, IM "{src}" DEPTH(8) "{tmp}; tiffcp -p separate -c lzw:2 -r 7 {tmp} {out}",
     true},
    {"rgb8_planar_interlace", Colour::rgb, 8, 2, IM "{src} -interlace plane" DEPTH(8) "{out}", true},
    {"rgb8_planar_tiles", Colour::rgb, 8, 2, IM "{src}" DEPTH(8) "{tmp}; tiffcp -p separate -t -w 16 -l 16 {tmp} {out}", true},
    {"rgb16", Colour::rgb, 16, 2, IM "{src}" DEPTH(16) "{out}"},
    {"rgb16_lzw_predictor", Colour::rgb, 16, 2, IM "{src}" DEPTH(16) "{tmp}; tiffcp -c lzw:2 {tmp} {out}"},
    {"rgb16_bigendian_tiles", Colour::rgb, 16, 2, IM "{src}" DEPTH(16) "{tmp}; tiffcp -B -c lzw:2 -t -w 16 -l 16 {tmp} {out}"},
    {"rgba4", Colour::rgba, 4, 2, IM "{src}" DEPTH(4) "{out}", false, false, kWidth, true},
    {"rgba4_lzw_planar", Colour::rgba, 4, 2, IM "{src} -interlace plane" DEPTH(4) "{tmp}; tiffcp -c lzw {tmp} {out}", false,
     false, kWidth, true},
    {"rgba8", Colour::rgba, 8, 2, IM "{src}" DEPTH(8) "{out}"},
    {"rgba8_associated", Colour::rgba, 8, 2, IM "{src} -define tiff:alpha=associated" DEPTH(8) "{out}", false, false, kWidth,
     true},
    {"rgba8_lzw_predictor", Colour::rgba, 8, 2, IM "{src}" DEPTH(8) "{tmp}; tiffcp -c lzw:2 {tmp} {out}"},
    {"rgba8_planar", Colour::rgba, 8, 2, IM "{src}" DEPTH(8) "{tmp}; tiffcp -p separate {tmp} {out}"},
    {"rgba8_tiles_packbits_bigendian", Colour::rgba, 8, 2,
     IM "{src}" DEPTH(8) "{tmp}; tiffcp -B -c packbits -t -w 16 -l 16 {tmp} {out}"},
    {"rgba16", Colour::rgba, 16, 2, IM "{src}" DEPTH(16) "{out}"},
    {"rgba16_lzw_predictor_bigendian", Colour::rgba, 16, 2, IM "{src}" DEPTH(16) "{tmp}; tiffcp -B -c lzw:2 {tmp} {out}"},

    // CMYK: the bytes as stored.
    {"cmyk", Colour::cmyk, 8, 5, IM "-size 61x37 -depth 8 cmyk:{raw} -compress none {out}"},
    {"cmyk_planar", Colour::cmyk, 8, 5, IM "-size 61x37 -depth 8 cmyk:{raw} -compress none {tmp}; tiffcp -p separate {tmp} {out}"},
    {"cmyk_lzw_predictor", Colour::cmyk, 8, 5, IM "-size 61x37 -depth 8 cmyk:{raw} -compress none {tmp}; tiffcp -c lzw:2 {tmp} {out}"},
    {"cmyk_tiles_packbits", Colour::cmyk, 8, 5,
     IM "-size 61x37 -depth 8 cmyk:{raw} -compress none {tmp}; tiffcp -c packbits -t -w 16 -l 16 {tmp} {out}"},
};

class TiffPeerVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(TiffPeerVariants, DecodesTheSourceSamples) {
  const Variant& v = GetParam();
  TempDir dir;
  const uint32_t channels = channelsOf(v.colour);
  // The seed depends on depth and channel count only, 11 + 40 + 3 = 54 for 8-bit RGB, so variants
  // of equal format and width share one picture and differ only in how the file stores it.
  const Source source = makeSource(channels, v.bits, v.width, 11 + v.bits * 5 + channels);
  Source written = source;
  // `written` goes into the file while `source` remains what the decoder should return. Column 0
  // keeps its sample as the start of the running sum. Differences wrap at the sample depth: in 4
  // bits, 3 after 5 is stored as 14, and 5 + 14 = 19 wraps back to 3.
  if (v.differenced) {
    // Horizontal differences, for the predictor tag added afterwards.
    for (uint32_t y = 0; y < source.height; ++y)
      for (uint32_t x = source.width; x-- > 1;)
        for (uint32_t c = 0; c < channels; ++c)
          written.samples[(y * source.width + x) * channels + c] =
              uint16_t((source.at(x, y, c) - source.at(x - 1, y, c)) & source.max());
  }
  // Raw CMYK has no header, so the command must state size and depth. The samples are 8 bits wide
  // and lose nothing when narrowed to bytes, 61 * 37 * 4 = 9028 of them.
  if (v.colour == Colour::cmyk) {
    std::vector<uint8_t> raw(written.samples.begin(), written.samples.end());
    writeFile(dir / "src.cmyk", raw);
  } else {
    writePam(dir / "src.pam", written.width, written.height, channels, written.max(), tupltype(v.colour),
             written.samples);
  }
  const std::string commands = expand(v.commands, {{"src", (dir / "src.pam").string()},
                                                   {"raw", (dir / "src.cmyk").string()},
                                                   {"tmp", (dir / "tmp.tif").string()},
                                                   {"out", (dir / "out.tif").string()}});
  if (!run(commands, dir / "log")) {
    const std::vector<uint8_t> log = readFile(dir / "log");
    FAIL() << commands << "\n" << std::string(log.begin(), log.end());
  }
  const std::vector<uint8_t> file = readFile(dir / "out.tif");
  Source reference = source;
  // The finished file is rewritten as plain strips and its samples replace the generated ones.
  // Layout, compression and byte order are thus still tested against libtiff's reading. The format
  // is checked first because expectedPixels indexes the samples with the source's width and
  // channel count.
  if (v.rawReference) {
    const std::string raw = (dir / "raw.tif").string();
    ASSERT_TRUE(run("tiffcp -c none -s " + (dir / "out.tif").string() + " " + raw, dir / "log"));
    const RawSamples samples = readRawSamples(readFile(raw));
    ASSERT_TRUE(samples.ok && samples.channels == channels && samples.bits == v.bits && samples.width == v.width);
    reference.samples = samples.samples;
  }

  // The same file is decoded twice from 12 bits up, first to the 8-bit layout and then at full
  // depth; shallower files have no deep layout to check.
  for (bool deep : {false, true}) {
    if (deep && v.bits < 12) continue;
    const Decoded d = decodeTiff(file, deep);
    ASSERT_TRUE(d.status.ok()) << v.name << ": " << describe(d.status);
    const std::vector<uint8_t> expected = expectedPixels(reference, v, deep);
    std::vector<uint8_t> actual = d.pixels;
    // Inverted rows invert their padding bits too; only pixels count.
    if (v.colour == Colour::grey && v.bits < 8) clearRowPadding(actual, v.width, kHeight, v.bits);
    // The sizes are compared on their own and do not stop the test, so a short output is reported
    // together with the first differing byte. An index of -1 means no difference.
    EXPECT_EQ(actual.size(), expected.size()) << v.name << (deep ? " deep" : "");
    EXPECT_EQ(firstDifference(actual, expected), -1) << v.name << (deep ? " deep" : "") << "\n"
                                                     << around(actual, expected);
  }
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in Variant's
// namespace. It makes failure messages show the name instead of a dump of the struct.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

INSTANTIATE_TEST_SUITE_P(Peers, TiffPeerVariants, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tifftest
