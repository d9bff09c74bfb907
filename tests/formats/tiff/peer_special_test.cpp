// Peer-made files whose reference is not a plain picture: palettes (indices
// and colour map as Pillow reads them), palette with alpha (Pillow writes
// it), bilevel fax pages (libtiff and Pillow encode a known page) and
// subsampled YCbCr (written through libtiff itself, rendered by tiff2rgba).
#include <gtest/gtest.h>

#include <string>

#include "tiff_support.h"

namespace tifftest {
namespace {

std::string str(const fs::path& p) { return p.string(); }

// Streamed into the assertions on `run`. gtest evaluates the message only on failure, so a passing
// test does not read the log.
std::string logText(const fs::path& log) {
  const std::vector<uint8_t> bytes = readFile(log);
  return std::string(bytes.begin(), bytes.end());
}

// ---- Palettes ----------------------------------------------------------------

void writeRgbSource(const fs::path& path, uint32_t w, uint32_t h) {
  std::mt19937 rng(5);
  std::vector<uint16_t> samples(size_t(w) * h * 3);
  // `i / 3` is the pixel number, so all three samples of every seventh pixel are 40, a grey that
  // repeats among random colours. The fixed seed gives the same picture on each run.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t((i / 3 % 7 == 0) ? 40 : rng() % 256);
  writePam(path, w, h, 3, 255, "RGB", samples);
}

// `bits` sets both the depth and the number of colours asked for, 1 << bits.
struct PaletteCase {
  const char* name;
  uint32_t bits;
  const char* tiffcp;  // further conversion, or ""
};

class TiffPeerPalette : public ::testing::TestWithParam<PaletteCase> {};

// Pillow reads the same out.tif that is decoded here, so it does not matter which colours
// ImageMagick picks or how it numbers them: both sides see the same indices and map.
TEST_P(TiffPeerPalette, IndicesAndColourTableMatchPillow) {
  const PaletteCase& c = GetParam();
  TempDir dir;
  writeRgbSource(dir / "src.pam", 61, 37);
  const uint32_t colours = 1u << c.bits;
  std::string cmd = "convert-im6.q16 " + str(dir / "src.pam") + " -colors " + std::to_string(colours) +
                    " -type palette -depth " + std::to_string(c.bits) + " -compress none " + str(dir / "a.tif");
  // An empty `tiffcp` copies the file unchanged. With ";" between the steps, the shell's status is
  // that of the last one, the Python script, which fails if there is no out.tif to open.
  cmd += std::string(c.tiffcp).empty() ? "; cp " + str(dir / "a.tif") + " " + str(dir / "out.tif")
                                       : "; tiffcp " + std::string(c.tiffcp) + " " + str(dir / "a.tif") + " " + str(dir / "out.tif");
  // Pillow's view: one index per byte, then the palette as 8-bit values.
  cmd += std::string("; ") + kPython + " -c \"from PIL import Image; im = Image.open('" + str(dir / "out.tif") +
         "'); open('" + str(dir / "ref") + "', 'wb').write(bytes(im.getdata()) + bytes(im.getpalette()))\"";
  ASSERT_TRUE(run(cmd, dir / "log")) << logText(dir / "log");
  const std::vector<uint8_t> ref = readFile(dir / "ref");
  // The 61 * 37 = 2257 index bytes come first and the palette follows, so this covers each read of
  // an index below.
  ASSERT_GE(ref.size(), 61u * 37u);

  const Decoded d = decodeTiff(readFile(dir / "out.tif"));
  ASSERT_TRUE(d.status.ok()) << describe(d.status);
  EXPECT_EQ(d.description.depth, int16_t(c.bits));
  ASSERT_EQ(d.description.colorTable.size(), colours);
  // Pillow may return fewer colours than the table holds, so the loop stops where its palette
  // ends. Entry 1 needs the bytes up to 2257 + 3 + 2 = 2262.
  for (uint32_t i = 0; i < colours && 61u * 37u + 3 * i + 2 < ref.size(); ++i) {
    const ColorEntry& e = d.description.colorTable[i];
    // Table components are 16 bits wide and Pillow's are 8, so the high bytes are compared.
    EXPECT_EQ(e.red >> 8, ref[61 * 37 + 3 * i]) << i;
    EXPECT_EQ(e.green >> 8, ref[61 * 37 + 3 * i + 1]) << i;
    EXPECT_EQ(e.blue >> 8, ref[61 * 37 + 3 * i + 2]) << i;
  }
  // The destination holds the indices, packed at the image's depth.
  const size_t rowBytes = (61 * c.bits + 7) / 8;
  for (uint32_t y = 0; y < 37; ++y)
    for (uint32_t x = 0; x < 61; ++x) {
      const size_t bit = size_t(x) * c.bits;
      // The leftmost pixel is in the high bits. At 4 bits, x = 2 starts at bit 8: byte 1, shifted
      // right by 4. x = 3 starts at bit 12: the same byte, shift 0. Depths of 1, 2, 4 and 8 divide
      // a byte, so no index spans two.
      const uint32_t index = (d.pixels[y * rowBytes + bit / 8] >> (8 - c.bits - bit % 8)) & (colours - 1);
      ASSERT_EQ(index, ref[y * 61 + x]) << "pixel " << x << "," << y;
    }
}

const PaletteCase kPalettes[] = {
    {"bits1", 1, ""},        {"bits2", 2, ""},          {"bits4", 4, ""},
    {"bits4_lzw", 4, "-c lzw"}, {"bits8", 8, ""},       {"bits8_packbits_tiles", 8, "-c packbits -t -w 16 -l 16"},
    {"bits8_bigendian_lzw_predictor", 8, "-B -c lzw:2"},
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of the type.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.name; }
// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, TiffPeerPalette, ::testing::ValuesIn(kPalettes),
                         [](const ::testing::TestParamInfo<PaletteCase>& p) { return std::string(p.param.name); });

TEST(TiffPeerPaletteAlpha, PillowPaletteWithAlphaDecodesThroughTheMap) {
  TempDir dir;
  // Pillow stores each 8-bit palette value v as v * 256 in the ColorMap.
  const std::string script =
      "import random\nfrom PIL import Image\nrandom.seed(3)\nw, h = 61, 37\n"
      "data = bytes(random.randrange(256) for _ in range(w * h * 2))\n"
      "palette = [random.randrange(256) for _ in range(768)]\n"
      "im = Image.frombytes('PA', (w, h), data)\nim.putpalette(palette)\n"
      "im.save('" + str(dir / "pa.tif") + "')\n"
      "open('" + str(dir / "ref") + "', 'wb').write(data + bytes(palette))\n";
  // Run from a file, the script's quotes and line breaks need no escaping for the shell.
  writeFile(dir / "make.py", std::vector<uint8_t>(script.begin(), script.end()));
  ASSERT_TRUE(run(std::string(kPython) + " " + str(dir / "make.py"), dir / "log")) << logText(dir / "log");
  const std::vector<uint8_t> ref = readFile(dir / "ref");
  const Decoded d = decodeTiff(readFile(dir / "pa.tif"));
  ASSERT_TRUE(d.status.ok()) << describe(d.status);
  EXPECT_EQ(d.description.depth, 32);
  ASSERT_EQ(d.pixels.size(), 61u * 37u * 4u);
  for (size_t p = 0; p < 61 * 37; ++p) {
    // The reference holds index and alpha pairs for 2257 pixels, then the palette from byte 4514.
    // Index 10 finds its red at 4514 + 30 = 4544.
    const uint8_t index = ref[2 * p], alpha = ref[2 * p + 1];
    const uint8_t* pal = &ref[61 * 37 * 2 + 3 * index];
    // The output is ARGB with the colour straight from the map, not multiplied by alpha. A map
    // value of v * 256 has v as its high byte, so the match is exact.
    const std::vector<uint8_t> want = {alpha, pal[0], pal[1], pal[2]};
    ASSERT_EQ(std::vector<uint8_t>(d.pixels.begin() + long(4 * p), d.pixels.begin() + long(4 * p + 4)), want) << p;
  }
}

// ---- Fax -------------------------------------------------------------------

enum class Page { runs, white, longRuns };

// A bilevel page as PBM rows (1 = black): runs whose edges drift from row to
// row, as on a scanned page, so that both vertical and horizontal codes
// occur.
std::vector<uint8_t> makePage(uint32_t w, uint32_t h, Page kind) {
  // Rows are padded to whole bytes and start out all zero, which is white. The generator is seeded
  // from the size, so a case gets the same page on each run.
  const size_t rowBytes = (w + 7) / 8;
  std::vector<uint8_t> rows(rowBytes * h, 0);
  std::mt19937 rng(w + h);
  std::vector<uint32_t> edges;
  for (uint32_t y = 0; y < h; ++y) {
    if (kind == Page::white) break;
    // Every 23rd row draws new edges unrelated to the row above; the rows between only shift the
    // ones they have.
    if (y % 23 == 0) {
      edges.clear();
      // The first edge falls in columns 0 to 6. Later gaps are 1 to 40 pixels, or up to w / 2 + 1
      // for long runs: 1241 at a width of 2480.
      for (uint32_t x = rng() % 7; x < w; x += 1 + rng() % (kind == Page::longRuns ? w / 2 + 1 : 40)) edges.push_back(x);
    } else {
      // Each edge moves by -2 to +2, within the reach of 3 that vertical codes have. The sum is
      // done in signed integers because an edge at 0 or 1 may go below zero before the clamp. An
      // edge clamped to w paints nothing.
      for (uint32_t& e : edges) e = std::min<uint32_t>(w, uint32_t(std::max<int>(0, int(e) + int(rng() % 5) - 2)));
      // Drift can swap neighbours: 10 and 12 may become 12 and 10. The painting loop below passes
      // over the edges once, left to right, and needs them ascending.
      std::sort(edges.begin(), edges.end());
    }
    bool black = false;
    uint32_t next = 0;
    // Each edge flips the colour from its column on, so edges 3 and 5 blacken columns 3 and 4.
    // Edges on the same column are all consumed at once, and a pair of them cancels out.
    for (uint32_t x = 0; x < w; ++x) {
      while (next < edges.size() && edges[next] <= x) black = !black, ++next;
      if (black) rows[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    }
  }
  return rows;
}

// Binary PBM wants what `makePage` returns, rows padded to bytes with the leftmost pixel in the
// top bit and 1 for black, so the rows follow the header as they are.
void writePbm(const fs::path& path, uint32_t w, uint32_t h, const std::vector<uint8_t>& rows) {
  const std::string head = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  std::vector<uint8_t> bytes(head.begin(), head.end());
  bytes.insert(bytes.end(), rows.begin(), rows.end());
  writeFile(path, bytes);
}

struct FaxCase {
  const char* name;
  uint32_t width, height;
  Page page;
  const char* commands;  // {pbm} the page, {g4} a Group 4 TIFF of it, {out}
};

// Joined to the string literal after it, so a case that starts with it first makes the Group 4
// file that its next command reads.
#define G4 "convert-im6.q16 {pbm} -compress Group4 {g4}; "
// The last case goes through Pillow alone. It saves the page inverted, and tiffset then sets the
// photometric tag (262) to 0, where zero means white. The two cancel out, so the expected page is
// the same as for the others.
const FaxCase kFaxCases[] = {
    {"group4_61", 61, 50, Page::runs, G4 "cp {g4} {out}"},
    {"group4_1728", 1728, 120, Page::runs, G4 "tiffcp -c g4 {g4} {out}"},
    {"group4_white_page", 1728, 200, Page::white, G4 "tiffcp -c g4 {g4} {out}"},
    {"group4_long_runs_2480", 2480, 60, Page::longRuns, G4 "tiffcp -c g4 {g4} {out}"},
    {"group4_fill_order_2", 101, 70, Page::runs, G4 "tiffcp -c g4 -f lsb2msb {g4} {out}"},
    {"group4_tiles", 200, 90, Page::runs, G4 "tiffcp -c g4 -t -w 64 -l 64 {g4} {out}"},
    {"group3_1d", 101, 70, Page::runs, G4 "tiffcp -c g3:1d {g4} {out}"},
    {"group3_1d_fill", 1728, 80, Page::runs, G4 "tiffcp -c g3:1d:fill {g4} {out}"},
    {"group3_2d", 61, 70, Page::runs, G4 "tiffcp -c g3:2d {g4} {out}"},
    {"group3_2d_fill_strips", 1728, 100, Page::runs, G4 "tiffcp -c g3:2d:fill -r 16 {g4} {out}"},
    {"group3_2d_fill_order_2", 101, 70, Page::longRuns, G4 "tiffcp -c g3:2d -f lsb2msb {g4} {out}"},
    {"modified_huffman", 61, 40, Page::runs,
     "PYTHON -c \"from PIL import Image, ImageOps; im = Image.open('{pbm}').convert('L'); "
     "ImageOps.invert(im).convert('1').save('{out}', compression='tiff_ccitt')\"; tiffset -s 262 0 {out}"},
};

class TiffPeerFax : public ::testing::TestWithParam<FaxCase> {};

TEST_P(TiffPeerFax, DecodesThePage) {
  const FaxCase& c = GetParam();
  TempDir dir;
  const std::vector<uint8_t> page = makePage(c.width, c.height, c.page);
  writePbm(dir / "page.pbm", c.width, c.height, page);
  std::string cmd = c.commands;
  // Each key is replaced until none is left, as {g4} occurs twice in most commands. A replacement
  // must not contain its own key, or the inner loop would not end.
  for (auto [k, v] : {std::pair<std::string, std::string>{"{pbm}", str(dir / "page.pbm")},
                      {"{g4}", str(dir / "g4.tif")}, {"{out}", str(dir / "out.tif")}, {"PYTHON", kPython}})
    for (size_t at; (at = cmd.find(k)) != std::string::npos;) cmd.replace(at, k.size(), v);
  ASSERT_TRUE(run(cmd, dir / "log")) << cmd << "\n" << logText(dir / "log");
  const Decoded d = decodeTiff(readFile(dir / "out.tif"));
  ASSERT_TRUE(d.status.ok()) << describe(d.status);
  EXPECT_EQ(d.description.depth, 1);
  std::vector<uint8_t> actual = d.pixels;
  // A width of 61 leaves 3 unused bits in the last byte of a row. They are zero in the reference
  // page, so they are cleared here too and only real pixels are compared.
  clearRowPadding(actual, c.width, c.height, 1);
  EXPECT_EQ(firstDifference(actual, page), -1) << around(actual, page);
}

void PrintTo(const FaxCase& c, std::ostream* os) { *os << c.name; }
INSTANTIATE_TEST_SUITE_P(Peers, TiffPeerFax, ::testing::ValuesIn(kFaxCases),
                         [](const ::testing::TestParamInfo<FaxCase>& p) { return std::string(p.param.name); });

// ---- YCbCr -------------------------------------------------------------------

struct YCbCrCase {
  // `h` and `v` are the luma samples across and down that share one Cb and one Cr, as written to
  // tag 530.
  uint32_t width, height, h, v;
};

class TiffPeerYCbCr : public ::testing::TestWithParam<YCbCrCase> {};

// libtiff writes the raw blocks (no packaged tool writes uncompressed
// subsampled YCbCr); tiff2rgba is libtiff's own conversion to RGB, which
// rounds differently from the fixed-point one here: within 2.
TEST_P(TiffPeerYCbCr, MatchesTiff2rgbaWithinTwo) {
  const YCbCrCase& c = GetParam();
  TempDir dir;
  // Each block holds h * v luma samples and one Cb and Cr pair, and partial blocks at the right
  // and bottom count as whole, which is what the negated divisions round up to. 61 x 37 at 2 x 2
  // gives 19 * 31 blocks of 6 bytes, 3534 in all. Tag 278 puts all rows in one strip, so a single
  // raw write fills the image. The pointer return type has to be declared, since ctypes otherwise
  // takes it for an int and would cut a 64-bit pointer.
  const std::string script =
      "import ctypes, random\nrandom.seed(9)\nW, H, h, v = " + std::to_string(c.width) + ", " + std::to_string(c.height) +
      ", " + std::to_string(c.h) + ", " + std::to_string(c.v) +
      "\nlt = ctypes.CDLL('libtiff.so.6'); lt.TIFFOpen.restype = ctypes.c_void_p\n"
      "t = ctypes.c_void_p(lt.TIFFOpen(b'" + str(dir / "y.tif") + "', b'w')); I = ctypes.c_int\n"
      "def sf(tag, *vals): assert lt.TIFFSetField(t, I(tag), *map(I, vals)) == 1\n"
      "sf(256, W); sf(257, H); sf(258, 8); sf(277, 3); sf(259, 1); sf(262, 6); sf(284, 1); sf(530, h, v); sf(278, H)\n"
      "n = -(-H // v) * -(-W // h) * (h * v + 2)\n"
      "blocks = bytes(random.randrange(16, 240) for _ in range(n))\n"
      "assert lt.TIFFWriteRawStrip(t, I(0), blocks, ctypes.c_long(n)) == n\nlt.TIFFClose(t)\n";
  writeFile(dir / "make.py", std::vector<uint8_t>(script.begin(), script.end()));
  ASSERT_TRUE(run(std::string(kPython) + " " + str(dir / "make.py") + " && tiff2rgba -c none " + str(dir / "y.tif") + " " +
                      str(dir / "rgba.tif"),
                  dir / "log"))
      << logText(dir / "log");
  const RawSamples rgba = readRawSamples(readFile(dir / "rgba.tif"));
  // The comparison below indexes both pictures with the same pixel number, so the size and the
  // four channels have to agree first.
  ASSERT_TRUE(rgba.ok && rgba.channels == 4 && rgba.width == c.width && rgba.height == c.height);

  const Decoded d = decodeTiff(readFile(dir / "y.tif"));
  ASSERT_TRUE(d.status.ok()) << describe(d.status);
  EXPECT_EQ(d.description.depth, 24);
  // Sizes that are not whole blocks tell the decompressor the block size.
  const bool whole = c.width % c.h == 0 && c.height % c.v == 0;
  // 61 x 37 at 2 x 2 leaves a partial block, so 2 and 2 are expected; 100 x 98 divides evenly and
  // gives 0 and 0.
  EXPECT_EQ(d.description.tileWidth, whole ? 0u : c.h);
  EXPECT_EQ(d.description.tileHeight, whole ? 0u : c.v);
  int worst = 0;
  for (size_t p = 0; p < size_t(c.width) * c.height; ++p) {
    ASSERT_EQ(d.pixels[4 * p], 0xFF);
    // The decoder writes alpha first and tiff2rgba writes it last, so colour k is at 4p + 1 + k on
    // one side and 4p + k on the other. Only the largest difference is kept, which gives one
    // failure instead of one for each sample.
    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(d.pixels[4 * p + 1 + k]) - int(rgba.samples[4 * p + k])));
  }
  EXPECT_LE(worst, 2);
}

INSTANTIATE_TEST_SUITE_P(Peers, TiffPeerYCbCr,
                         ::testing::Values(YCbCrCase{61, 37, 2, 2}, YCbCrCase{101, 99, 2, 2}, YCbCrCase{100, 98, 2, 2},
                                           YCbCrCase{61, 37, 2, 1}, YCbCrCase{61, 37, 1, 1}, YCbCrCase{61, 37, 4, 2}),
                         [](const ::testing::TestParamInfo<YCbCrCase>& p) {
                           // Four of the cases are 61 x 37, so the subsampling has to be in the
                           // name to keep it unique.
                           return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) + "_" +
                                  std::to_string(p.param.h) + "x" + std::to_string(p.param.v);
                         });

}  // namespace
}  // namespace tifftest
