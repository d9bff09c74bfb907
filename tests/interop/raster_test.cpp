// TGA, SGI, BMP and paint files against the peers: files the peers make
// draw to the pixels Pillow decodes; the public corpus decodes the same or
// fails with a clear error; what the exporters write reads back identically
// in Pillow, ImageMagick, netpbm and our own importers.
#include <cstring>
#include <set>

#include "tests/corpus.h"
#include "tests/interop/support.h"

namespace velumar::interop {
namespace {

const std::string kPython = "/usr/bin/python3";

std::string peerScript() { return quote(fs::path(VELUMAR_SOURCE_DIR) / "tests/interop/peer_samples.py"); }

bool havePeers(std::initializer_list<const char*> tools) {
  if (run(kPython + " -c 'import PIL'").status != 0) return false;
  for (const char* t : tools)
    if (!haveTool(t)) return false;
  return true;
}

// A source picture as PPM: gradients, texture and flat stretches (so that
// run-length coders meet runs and literals).
fs::path sourcePpm(const fs::path& path, int width, int height) {
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const bool flat = (y / 4) % 3 == 1 || (x > width / 2 && x < width / 2 + 9);
        bytes.push_back(flat ? static_cast<uint8_t>(40 * c + 30) : static_cast<uint8_t>((x * 7 + y * 13 + c * 101 + ((x * y) >> 3)) & 0xFF));
      }
  writeFile(path, bytes);
  return path;
}

std::string expand(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values)
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// What velumar draws from a file, as netpbm samples (PAM: grey, RGB, alpha
// as the image has them).
std::optional<Netpbm> ours(const fs::path& file, const fs::path& out, std::string* output = nullptr) {
  const auto r = run(velumar() + " convert " + quote(file) + " " + quote(out));
  if (output) *output = r.output;
  if (r.status != 0) return std::nullopt;
  return readNetpbm(out);
}

// Pillow's decoding at a channel count; nothing when Pillow refuses.
std::optional<std::vector<uint8_t>> pillow(const fs::path& file, int channels, const fs::path& raw) {
  const auto r = run(kPython + " " + peerScript() + " " + quote(file) + " " + std::to_string(channels) + " " + quote(raw));
  if (r.status != 0) return std::nullopt;
  return readFile(raw);
}

// ImageMagick's decoding, honouring the file's orientation.
std::vector<uint8_t> magick(const fs::path& file, int channels, const fs::path& raw) {
  const char* map = channels == 1 ? "gray" : channels == 3 ? "rgb" : "rgba";
  const auto r = run("convert-im6.q16 " + quote(file) + " -auto-orient -depth 8 " + map + ":" + quote(raw));
  EXPECT_EQ(r.status, 0) << r.output;
  return readFile(raw);
}

struct Variant {
  const char* name;
  const char* make;  // {src} the source PPM, {out} the file to make, {py} the Pillow helper
  int channels;      // of what velumar draws
};

const Variant kTgaVariants[] = {
    {"pillow-rgb", "{py} --make RGB {src} {out}", 3},
    {"pillow-rgb-rle", "{py} --make RGB-rle {src} {out}", 3},
    {"pillow-rgb-rle-topleft", "{py} --make RGB-rle-topleft {src} {out}", 3},
    {"pillow-rgba", "{py} --make RGBA {src} {out}", 4},
    {"pillow-rgba-rle-topleft", "{py} --make RGBA-rle-topleft {src} {out}", 4},
    {"pillow-grey", "{py} --make L {src} {out}", 1},
    {"pillow-grey-rle", "{py} --make L-rle {src} {out}", 1},
    {"pillow-grey-alpha-rle", "{py} --make LA-rle {src} {out}", 4},
    {"pillow-palette", "{py} --make P {src} {out}", 3},
    {"pillow-palette-rle-topleft", "{py} --make P-rle-topleft {src} {out}", 3},
    {"magick-rgb-topleft", "convert-im6.q16 {src} -orient TopLeft {out}", 3},
    {"magick-rgb-rle-flipped", "convert-im6.q16 {src} -flip -compress RLE {out}", 3},
    {"magick-palette-rle", "convert-im6.q16 {src} -colors 200 -type palette -compress RLE -orient TopLeft {out}", 3},
    {"magick-grey", "convert-im6.q16 {src} -colorspace gray -orient TopLeft {out}", 1},
    {"netpbm-rgb-rle", "ppmtotga -quiet -rgb {src} > {out}", 3},
    {"netpbm-rgb", "ppmtotga -quiet -rgb -norle {src} > {out}", 3},
    {"netpbm-colormap", "pnmquant -quiet 100 {src} | ppmtotga -quiet -cmap > {out}", 3},
    {"netpbm-grey", "ppmtopgm -quiet {src} | ppmtotga -quiet -mono > {out}", 1},
};

const Variant kSgiVariants[] = {
    {"magick-rgb-rle", "convert-im6.q16 {src} -depth 8 -compress RLE {out}", 3},
    {"magick-rgb-verbatim", "convert-im6.q16 {src} -depth 8 -compress none {out}", 3},
    {"magick-rgba-rle", "convert-im6.q16 {src} -alpha set -channel A -fx 'i/w' -depth 8 -compress RLE {out}", 4},
    {"magick-grey-rle", "convert-im6.q16 {src} -colorspace gray -depth 8 -compress RLE {out}", 3},
    {"netpbm-rgb-rle", "pnmtosgi -quiet -rle {src} > {out}", 3},
    {"netpbm-grey-verbatim", "ppmtopgm -quiet {src} | pnmtosgi -quiet -verbatim -imagename test > {out}", 3},
    {"pillow-rgb", "{py} --make RGB {src} {out}", 3},
    {"pillow-rgba", "{py} --make RGBA {src} {out}", 4},
};

void decodeLikePillow(const Variant* begin, const Variant* end, const char* extension) {
  for (auto [width, height] : {std::pair{61, 37}, std::pair{300, 7}}) {
    TempDir dir;
    const fs::path source = sourcePpm(dir / "src.ppm", width, height);
    for (const Variant* v = begin; v != end; ++v) {
      const fs::path file = dir / (std::string(v->name) + extension);
      const auto made = run(expand(v->make, {{"{py}", kPython + " " + peerScript()}, {"{src}", quote(source)}, {"{out}", quote(file)}}));
      ASSERT_EQ(made.status, 0) << v->name << ": " << made.output;
      std::string output;
      const auto image = ours(file, dir / (std::string(v->name) + ".pam"), &output);
      ASSERT_TRUE(image) << v->name << ": " << output;
      EXPECT_EQ(image->width, width) << v->name;
      EXPECT_EQ(image->height, height) << v->name;
      EXPECT_EQ(image->depth, v->channels) << v->name;
      const auto reference = pillow(file, v->channels, dir / "ref.raw");
      ASSERT_TRUE(reference) << v->name;
      EXPECT_TRUE(image->samples == *reference) << v->name << " " << width << "x" << height;
    }
  }
}

TEST(Tga, PeerFilesDecodeLikePillow) {
  if (!havePeers({"convert-im6.q16", "ppmtotga", "pnmquant", "ppmtopgm"})) GTEST_SKIP() << "peer tools missing";
  decodeLikePillow(std::begin(kTgaVariants), std::end(kTgaVariants), ".tga");
}

TEST(Sgi, PeerFilesDecodeLikePillow) {
  if (!havePeers({"convert-im6.q16", "pnmtosgi", "ppmtopgm"})) GTEST_SKIP() << "peer tools missing";
  decodeLikePillow(std::begin(kSgiVariants), std::end(kSgiVariants), ".sgi");
}

// Every TGA and SGI file of the public corpus, the fuzz regressions among
// them: what Pillow decodes we decode the same, except 2-byte samples,
// which are refused; what Pillow refuses ends without a crash.
TEST(Raster, CorpusDecodesLikePillowOrFailsCleanly) {
  if (!havePeers({})) GTEST_SKIP() << "Pillow missing";
  const fs::path corpus = test::corpusDir() / "pillow-tests";
  VELUMAR_REQUIRE_CORPUS(corpus);
  const std::set<std::string> extensions = {".tga", ".sgi", ".rgb", ".bw", ".bin"};
  const std::set<std::string> twoBytesPerSample = {"tv16.sgi", "hopper16.rgb"};
  TempDir dir;
  int compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    const fs::path& file = entry.path();
    const std::string name = file.filename().string();
    if (!entry.is_regular_file() || !extensions.count(file.extension().string())) continue;
    if (file.extension() == ".bin" && name.rfind("sgi_", 0) != 0) continue;
    std::string output;
    const auto image = ours(file, dir / "out.pam", &output);
    EXPECT_EQ(output.find("ignal"), std::string::npos) << name << ": " << output;
    if (twoBytesPerSample.count(name)) {
      EXPECT_FALSE(image) << name;
      EXPECT_NE(output.find("(-8972)"), std::string::npos) << name << ": " << output;
      continue;
    }
    const int channels = image ? image->depth : 3;
    const auto reference = pillow(file, channels, dir / "ref.raw");
    if (!reference) continue;  // Pillow refuses it: not crashing is the answer
    ASSERT_TRUE(image) << name << ": " << output;
    // 5-bit samples: the host widens them its own way; the bits must agree.
    const auto bytes = readFile(file);
    const bool fiveBits = file.extension() == ".tga" && bytes.size() > 17 && bytes[16] == 16 && (bytes[2] & 7) != 3;
    if (fiveBits) {
      ASSERT_EQ(image->samples.size(), reference->size()) << name;
      for (size_t i = 0; i < reference->size(); ++i)
        if (channels != 4 || i % 4 != 3) {
          ASSERT_EQ(image->samples[i] >> 3, (*reference)[i] >> 3) << name << " at " << i;
        }
    } else {
      EXPECT_TRUE(image->samples == *reference) << name;
    }
    ++compared;
  }
  EXPECT_GT(compared, 30);
}

// Headers that claim what the file cannot hold, and data that breaks its
// own rules, end with the error and no crash (the claims before anything
// is allocated for them).
std::vector<uint8_t> tgaFile(uint8_t mapType, uint8_t imageType, uint16_t mapLength, uint16_t width, uint16_t height,
                             uint8_t depth, std::vector<uint8_t> data) {
  const uint8_t header[18] = {0, mapType, imageType, 0, 0, static_cast<uint8_t>(mapLength), static_cast<uint8_t>(mapLength >> 8),
                              static_cast<uint8_t>(mapLength ? 24 : 0), 0, 0, 0, 0, static_cast<uint8_t>(width),
                              static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), depth, 0x20};
  data.insert(data.begin(), std::begin(header), std::end(header));
  return data;
}

std::vector<uint8_t> sgiFile(uint8_t storage, uint8_t bytesPerChannel, uint16_t width, uint16_t height, uint16_t channels,
                             std::vector<uint8_t> data) {
  data.insert(data.begin(), 512, 0);
  data[0] = 0x01, data[1] = 0xDA, data[2] = storage, data[3] = bytesPerChannel, data[5] = 3;
  data[6] = static_cast<uint8_t>(width >> 8), data[7] = static_cast<uint8_t>(width);
  data[8] = static_cast<uint8_t>(height >> 8), data[9] = static_cast<uint8_t>(height);
  data[10] = static_cast<uint8_t>(channels >> 8), data[11] = static_cast<uint8_t>(channels);
  return data;
}

// Run-length data of one channel, rows of width 4: the tables (starts
// from the file's start, then lengths), then the coded rows.
std::vector<uint8_t> sgiRows(uint32_t start0, uint32_t start1, std::vector<uint8_t> rows) {
  std::vector<uint8_t> d;
  for (uint32_t v : {start0, start1, 3u, 3u})
    for (int shift = 24; shift >= 0; shift -= 8) d.push_back(static_cast<uint8_t>(v >> shift));
  d.insert(d.end(), rows.begin(), rows.end());
  return d;
}

TEST(Raster, HostileFilesFailWithTheirError) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  const std::vector<uint8_t> some(100, 7);
  const Case cases[] = {
      {"huge-raw.tga", tgaFile(0, 2, 0, 32767, 32767, 24, some), "(-8969)"},
      {"huge-rle.tga", tgaFile(0, 10, 0, 32767, 32767, 32, some), "(-8969)"},
      {"too-wide.tga", tgaFile(0, 2, 0, 40000, 1, 24, some), "(-8969)"},
      {"map-past-end.tga", tgaFile(1, 1, 256, 2, 2, 8, {1, 2, 3}), "(-8969)"},
      {"bad-type.tga", tgaFile(0, 7, 0, 2, 2, 24, some), "(-50)"},
      {"bad-depth.tga", tgaFile(0, 2, 0, 2, 2, 12, some), "(-50)"},
      {"rle-ends-early.tga", tgaFile(0, 10, 0, 4, 4, 24, {0x83, 1, 2, 3, 0x7F, 1, 2}), "(-8969)"},
      {"huge-verbatim.sgi", sgiFile(0, 1, 32767, 32767, 3, some), "(-8969)"},
      {"five-channels.sgi", sgiFile(1, 1, 4, 2, 5, some), "(-8969)"},
      {"two-channels.sgi", sgiFile(1, 1, 4, 2, 2, some), "(-8969)"},
      {"storage-2.sgi", sgiFile(2, 1, 4, 2, 1, some), "(-8969)"},
      {"two-bytes.sgi", sgiFile(1, 2, 4, 2, 1, some), "(-8972)"},
      {"row-past-end.sgi", sgiFile(1, 1, 4, 2, 1, sgiRows(528, 900000, {0x04, 9, 0})), "(-8969)"},
      {"run-past-row.sgi", sgiFile(1, 1, 4, 2, 1, sgiRows(528, 528, {0x05, 9, 0})), "(-8969)"},
      {"row-ends-short.sgi", sgiFile(1, 1, 4, 2, 1, sgiRows(528, 528, {0x03, 9, 0})), "(-8969)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const fs::path file = dir / c.name;
    writeFile(file, c.bytes);
    const auto r = run(velumar() + " convert " + quote(file) + " " + quote(dir / "out.pam"));
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.error), std::string::npos) << c.name << ": " << r.output;
  }
  // The control: the same small files, well formed, convert.
  writeFile(dir / "fine.sgi", sgiFile(1, 1, 4, 2, 1, sgiRows(528, 528, {0x04, 9, 0})));
  EXPECT_EQ(run(velumar() + " convert " + quote(dir / "fine.sgi") + " " + quote(dir / "out.pam")).status, 0);
  writeFile(dir / "fine.tga", tgaFile(0, 10, 0, 4, 4, 24, {0x8F, 1, 2, 3}));
  EXPECT_EQ(run(velumar() + " convert " + quote(dir / "fine.tga") + " " + quote(dir / "out.pam")).status, 0);
}

// A run of pixels of the velumar drawing of a file.
std::vector<uint8_t> drawn(const fs::path& file, const fs::path& out) {
  const auto image = ours(file, out);
  EXPECT_TRUE(image) << file;
  return image ? image->samples : std::vector<uint8_t>{};
}

struct Input {
  const char* name;
  const char* make;  // {src} PPM, {out} the input file
  int channels;
};

const Input kInputs[] = {
    {"rgb.tif", "convert-im6.q16 {src} -compress lzw {out}", 3},
    {"rgba.tif", "convert-im6.q16 {src} -alpha set -channel A -fx 'i/w' -depth 8 {out}", 4},
    {"grey.tif", "convert-im6.q16 {src} -colorspace gray -depth 8 {out}", 1},
    {"palette.tif", "convert-im6.q16 {src} -colors 60 -type palette {out}", 3},
    {"photo.jpg", "convert-im6.q16 {src} -quality 90 {out}", 3},
};

// Writes every input at every depth; each output must decode the same in
// the peers and in our importer, and, where the depth keeps the input's
// pixels, equal the input as velumar draws it.
struct Output {
  int depth;
  const char* lossless;  // inputs whose pixels this depth keeps ("" none, "*" all)
};

bool keeps(const Output& o, const Input& in) {
  return std::strcmp(o.lossless, "*") == 0 || std::strstr(o.lossless, in.name) != nullptr;
}

// Samples equal in their top five bits (16-bit pixels keep five per colour).
bool sameTopBits(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] >> 3) != (b[i] >> 3)) return false;
  return true;
}

// `ourImporter`: whether the format has one here to read the output back.
void exportAndReadBack(const char* extension, const std::vector<Output>& outputs,
                       const std::vector<std::string>& peerDecoders, bool ourImporter) {
  TempDir dir;
  const fs::path source = sourcePpm(dir / "src.ppm", 67, 29);
  for (const Input& in : kInputs) {
    const fs::path input = dir / in.name;
    ASSERT_EQ(run(expand(in.make, {{"{src}", quote(source)}, {"{out}", quote(input)}})).status, 0) << in.name;
    // The input's pixels: Pillow's for TIFF (palette colours as their high
    // bytes), ours for JPEG.
    std::vector<uint8_t> drawnInput = drawn(input, dir / "in.pam");
    const int inputChannels = readNetpbm(dir / "in.pam")->depth;
    const bool tiff = fs::path(in.name).extension() == ".tif";
    const std::vector<uint8_t> original = tiff ? *pillow(input, inputChannels, dir / "in.raw") : drawnInput;
    for (const Output& o : outputs) {
      const std::string label = std::string(in.name) + " at depth " + std::to_string(o.depth);
      const fs::path file = dir / ("out" + std::string(extension));
      fs::remove(file);
      const std::string depth = o.depth ? " --depth " + std::to_string(o.depth) : "";
      const auto written = run(velumar() + " convert" + depth + " " + quote(input) + " " + quote(file));
      ASSERT_EQ(written.status, 0) << label << ": " << written.output;
      // What the file holds, as Pillow decodes it at the input's channels
      // (grey outputs of colour inputs at one).
      const int channels = o.depth == 40 || o.depth == 36 || o.depth == 1 ? 1 : inputChannels;
      const auto decoded = pillow(file, channels, dir / "ref.raw");
      ASSERT_TRUE(decoded) << label;
      const std::vector<uint8_t>& reference = *decoded;
      // Indexed outputs keep the palette's high bytes, direct ones the
      // colours as the host draws them.
      if (keeps(o, in)) {
        EXPECT_TRUE(reference == original || reference == drawnInput) << label << ": the input's pixels";
      }
      if (ourImporter) {
        const auto back = ours(file, dir / "back.pam");
        ASSERT_TRUE(back) << label;
        if (back->depth == channels) {
          // 16-bit pixels keep five bits per colour, which the host widens
          // its own way.
          if (o.depth == 16) EXPECT_TRUE(sameTopBits(back->samples, reference)) << label << ": our importer";
          else EXPECT_TRUE(back->samples == reference) << label << ": our importer";
        }
      }
      EXPECT_TRUE(magick(file, channels, dir / "im.raw") == reference) << label << ": ImageMagick";
      for (const std::string& decoder : peerDecoders) {
        const fs::path pnm = dir / "peer.pnm";
        ASSERT_EQ(run(decoder + " " + quote(file) + " > " + quote(pnm)).status, 0) << label << ": " << decoder;
        auto peer = readNetpbm(pnm);
        ASSERT_TRUE(peer) << label << ": " << decoder;
        // netpbm leaves alpha out: compare the colour channels.
        std::vector<uint8_t> colours;
        for (size_t i = 0; i < reference.size(); ++i)
          if (channels != 4 || i % 4 != 3) colours.push_back(reference[i]);
        if (channels == 1 && peer->depth == 3) {
          std::vector<uint8_t> grey;
          for (size_t i = 0; i < peer->samples.size(); i += 3) grey.push_back(peer->samples[i]);
          peer->samples = grey;
        }
        // tgatoppm keeps 5-bit samples as they are (maxval 31).
        if (peer->maxval == 31)
          for (uint8_t& c : colours) c = static_cast<uint8_t>(c >> 3);
        EXPECT_TRUE(peer->samples == colours) << label << ": " << decoder;
      }
    }
  }
}

TEST(Tga, WrittenFilesReadBackInEveryPeer) {
  if (!havePeers({"convert-im6.q16", "tgatoppm"})) GTEST_SKIP() << "peer tools missing";
  exportAndReadBack(".tga",
                    {{0, "rgb.tif rgba.tif grey.tif palette.tif photo.jpg"},
                     {16, ""},
                     {24, "rgb.tif photo.jpg"},
                     {32, "rgba.tif"},
                     {40, "grey.tif"},
                     {8, "palette.tif"}},
                    {"tgatoppm -quiet"}, true);
}

TEST(Sgi, WrittenFilesReadBackInEveryPeer) {
  if (!havePeers({"convert-im6.q16", "sgitopnm"})) GTEST_SKIP() << "peer tools missing";
  // The exporter picks the channels from the input: grey one, RGB three,
  // everything else four.
  exportAndReadBack(".sgi", {{0, "*"}}, {"sgitopnm -quiet"}, true);
}

TEST(Bmp, WrittenFilesReadBackInEveryPeer) {
  if (!havePeers({"convert-im6.q16", "bmptopnm"})) GTEST_SKIP() << "peer tools missing";
  exportAndReadBack(".bmp",
                    {{0, "rgb.tif grey.tif palette.tif photo.jpg"},
                     {1, ""},
                     {4, ""},
                     {8, "palette.tif"},
                     {24, "rgb.tif photo.jpg"},
                     {32, "rgb.tif photo.jpg"},
                     {36, ""},
                     {40, "grey.tif"}},
                    {"bmptopnm -quiet"}, false);
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(Bmp, HeaderFields) {
  if (!havePeers({"convert-im6.q16"})) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  const fs::path input = dir / "in.tif";
  ASSERT_EQ(run("convert-im6.q16 " + quote(sourcePpm(dir / "src.ppm", 13, 5)) + " -units PixelsPerInch -density 72 " + quote(input)).status, 0);
  struct Case {
    int depth, bits;
    uint32_t offset, rowSize;
  };
  for (const Case& c : {Case{1, 1, 62, 4}, Case{4, 4, 118, 8}, Case{8, 8, 1078, 16}, Case{24, 24, 54, 40}, Case{32, 24, 54, 40}}) {
    const fs::path file = dir / ("d" + std::to_string(c.depth) + ".bmp");
    ASSERT_EQ(run(velumar() + " convert --depth " + std::to_string(c.depth) + " " + quote(input) + " " + quote(file)).status, 0);
    const auto b = readFile(file);
    ASSERT_GE(b.size(), 54u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(b, 2), b.size()) << c.depth;
    EXPECT_EQ(le32(b, 10), c.offset) << c.depth;
    EXPECT_EQ(le32(b, 14), 40u);
    EXPECT_EQ(le32(b, 18), 13u);
    EXPECT_EQ(le32(b, 22), 5u);  // positive: bottom-up
    EXPECT_EQ(b[28], c.bits) << c.depth;
    EXPECT_EQ(le32(b, 30), 0u);  // uncompressed
    // 72 dpi: 2834.6 pixels per metre, rounded.
    EXPECT_EQ(le32(b, 38), 2835u);
    EXPECT_EQ(le32(b, 42), 2835u);
    EXPECT_EQ(b.size(), c.offset + 5 * c.rowSize) << c.depth;
  }
}

// The paint format, which no peer reads: exports checked through our
// importer and against the format's definition.
TEST(Scriblex, ExportsPlaceTheImageOnAWhitePage) {
  if (!havePeers({"convert-im6.q16"})) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  struct Case {
    int width, height;
  };
  for (const Case& c : {Case{100, 100}, Case{1000, 1000}}) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const fs::path input = dir / ("in" + size + ".tif");
    // Black and white noise, so that every pixel shows where it went.
    ASSERT_EQ(run("convert-im6.q16 -size " + size + " xc: +noise Random -colorspace gray -threshold 50% -depth 1 " + quote(input)).status, 0);
    const fs::path paint = dir / ("out" + size + ".scrb");
    ASSERT_EQ(run(velumar() + " convert " + quote(input) + " " + quote(paint)).status, 0);
    const auto bytes = readFile(paint);
    ASSERT_GE(bytes.size(), 512u);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 512, [](uint8_t b) { return b == 0; }));

    ASSERT_EQ(run(velumar() + " convert " + quote(input) + " " + quote(dir / "in.pbm")).status, 0);
    ASSERT_EQ(run(velumar() + " convert " + quote(paint) + " " + quote(dir / "page.pbm")).status, 0);
    const auto original = readNetpbm(dir / "in.pbm");
    const auto page = readNetpbm(dir / "page.pbm");
    ASSERT_TRUE(original && page);
    ASSERT_EQ(page->width, 576);
    ASSERT_EQ(page->height, 720);
    for (int y = 0; y < 720; ++y)
      for (int x = 0; x < 576; ++x) {
        const uint8_t expected = x < c.width && y < c.height ? original->samples[size_t(y) * size_t(c.width) + size_t(x)] : 255;
        ASSERT_EQ(page->samples[size_t(y) * 576 + size_t(x)], expected) << size << " at " << x << "," << y;
      }
  }
  // A white page in the shortest form: 720 rows of 0xB9 0x00.
  const fs::path white = dir / "white.tif";
  ASSERT_EQ(run("convert-im6.q16 -size 10x10 xc:white -depth 1 " + quote(white)).status, 0);
  ASSERT_EQ(run(velumar() + " convert " + quote(white) + " " + quote(dir / "white.scrb")).status, 0);
  const auto bytes = readFile(dir / "white.scrb");
  ASSERT_EQ(bytes.size(), 1952u);
  for (size_t at = 512; at < bytes.size(); at += 2) {
    EXPECT_EQ(bytes[at], 0xB9) << at;
    EXPECT_EQ(bytes[at + 1], 0x00) << at;
  }
}

// The options dialogs, answered on the terminal: the pop-up's item becomes
// the depth; Cancel leaves the settings.
TEST(Raster, OptionsDialogsChooseTheDepth) {
  struct Case {
    const char* exporter;
    const char* answers;
    int status;
    const char* settings;
  };
  const Case cases[] = {
      {"TPIC", "choose 3 5\\nok\\n", 0, "Depth: Thousands of Colors"},
      {"TPIC", "choose 3 3\\nok\\n", 0, "Depth: 256 Grays"},
      {"BMPf", "choose 3 4\\nok\\n", 0, "Depth: 16 Grays"},
      {"BMPf", "choose 3 8\\nok\\n", 0, "Depth: Millions of Colors"},
      {"BMPf", "choose 3 4\\ncancel\\n", 1, "cancelled"},
  };
  for (const Case& c : cases) {
    const auto r = run("printf '" + std::string(c.answers) + "' | " + velumar() + " convert --to " + c.exporter + " --dialog --print-settings");
    EXPECT_EQ(r.status, c.status) << c.exporter << " " << c.answers << ": " << r.output;
    EXPECT_NE(r.output.find(c.settings), std::string::npos) << c.exporter << " " << c.answers << ": " << r.output;
  }
}

TEST(Raster, ConvertListsTheExporters) {
  const auto help = run(velumar() + " convert --help");
  ASSERT_EQ(help.status, 0);
  for (const char* line : {".tga", ".sgi", ".bmp", ".scrb"}) EXPECT_NE(help.output.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace velumar::interop
