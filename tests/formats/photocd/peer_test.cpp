// Photo CD image packs against ImageMagick's reader: packs made by
// ImageMagick and GraphicsMagick and the public sample decode to the
// stored luma and chroma that `PCDS:` (the YCC planes, unconverted) gives,
// and to the RGB that the colour conversion makes of those planes; a
// synthetic pack's 4Base level agrees with ImageMagick's reconstruction;
// the velumar command lists and writes every resolution.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "tests/corpus.h"
#include "formats/photocd/colour.h"
#include "formats/photocd/decoder.h"
#include "tests/formats/photocd/synthetic_pack.h"
#include "tests/interop/support.h"

namespace velumar::photocd {
namespace {

using interop::quote;
using interop::run;
using interop::TempDir;

constexpr char kImageMagick[] = "convert-im6.q16";

const ConversionTables& tables() {
  static const ConversionTables t = [] {
    ConversionTables built;
    buildTables(built);
    return built;
  }();
  return t;
}

// ImageMagick's YCC planes of resolution N (1-based), interleaved Y C1 C2.
std::vector<uint8_t> imagemagickPlanes(const TempDir& dir, const interop::fs::path& pack, int n) {
  const auto out = dir / ("planes" + std::to_string(n) + ".ycc");
  const auto r = run(std::string(kImageMagick) + " " + quote("PCDS:" + pack.string() + "[" + std::to_string(n) + "]") +
                     " -depth 8 " + quote("rgb:" + out.string()));
  return interop::readFile(out);
}

// The velumar command's RGB of resolution N, read back from a PPM.
std::optional<interop::Netpbm> velumarPixels(const TempDir& dir, const interop::fs::path& pack, int n) {
  const auto out = dir / ("velumar" + std::to_string(n) + ".ppm");
  const auto r = run(interop::velumar() + " convert --image " + std::to_string(n) + " " + quote(pack) + " " + quote(out));
  EXPECT_EQ(r.status, 0) << r.output;
  return interop::readNetpbm(out);
}

struct Difference {
  int largest = 0;
  std::size_t beyond = 0;  // samples past the tolerance
};

// ImageMagick's interpolation alters the fourth sample of the first row of
// every level it enlarges (its chroma, and the 4Base luma), whatever the
// data: that sample is left out of the comparisons.
constexpr std::size_t kImageMagickQuirk = 3;

// Our RGB against the colour conversion of ImageMagick's planes.
Difference compareRgb(const interop::Netpbm& ours, const std::vector<uint8_t>& planes, int tolerance) {
  Difference d;
  for (std::size_t i = 0; i * 3 + 2 < planes.size() && i * 3 + 2 < ours.samples.size(); ++i) {
    if (i == kImageMagickQuirk) continue;
    const Rgb rgb = toRgb<Green::tables>(tables(), planes[3 * i], planes[3 * i + 1], planes[3 * i + 2]);
    const uint8_t expected[3] = {rgb.r, rgb.g, rgb.b};
    for (int c = 0; c < 3; ++c) {
      const int diff = std::abs(int{ours.samples[3 * i + c]} - expected[c]);
      d.largest = std::max(d.largest, diff);
      d.beyond += diff > tolerance;
    }
  }
  return d;
}

class PhotoCDPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!interop::haveTool(kImageMagick)) GTEST_SKIP() << "ImageMagick is not installed";
  }
  TempDir dir;
};

TEST_F(PhotoCDPeers, StoredLevelsOfPeerPacks) {
  struct Source {
    const char* name;
    std::string make;  // command writing the pack to $OUT, or empty for the corpus file
  };
  const interop::fs::path corpus = ::velumar::test::corpusDir() / "pillow-tests" / "hopper.pcd";
  std::vector<Source> sources = {
      {"imagemagick.pcd", std::string(kImageMagick) + " rose: -resize 768x512! \"$OUT\""},
      {"imagemagick-gradient.pcd", std::string(kImageMagick) + " -size 300x200 gradient:yellow-navy -resize 768x512! \"$OUT\""},
  };
  if (interop::haveTool("gm")) sources.push_back({"graphicsmagick.pcd", "gm convert rose: -resize 768x512! \"$OUT\""});
  if (interop::fs::exists(corpus)) sources.push_back({"hopper.pcd", ""});
  for (const Source& s : sources) {
    interop::fs::path pack = corpus;
    if (!s.make.empty()) {
      pack = dir / s.name;
      const auto r = run("OUT=" + quote(pack) + "; " + s.make);
      ASSERT_EQ(r.status, 0) << s.name << ": " << r.output;
    }
    const std::vector<uint8_t> bytes = interop::readFile(pack);
    const auto header = readHeader(bytes);
    ASSERT_TRUE(header) << s.name;
    ASSERT_EQ(levelCount(*header, bytes.size()), 3u) << s.name;
    for (int n = 1; n <= 3; ++n) {
      const LevelInfo& info = kLevels[n - 1];
      YccImage image;
      ASSERT_TRUE(decodeLevel(bytes, *header, info.level, image).ok()) << s.name << " " << n;
      const auto planes = imagemagickPlanes(dir, pack, n);
      ASSERT_EQ(planes.size(), std::size_t{info.width} * info.height * 3) << s.name << " " << n;
      for (uint32_t y = 0; y < info.height; ++y)
        for (uint32_t x = 0; x < info.width; ++x) {
          const uint8_t* p = planes.data() + (std::size_t{y} * info.width + x) * 3;
          ASSERT_EQ(image.luma.row(y)[x], p[0]) << s.name << " " << n << " at " << x << "," << y;
          if (x % 2 || y % 2) continue;  // chroma is stored at even positions only
          ASSERT_EQ(image.chroma1.row(y)[x], p[1]) << s.name << " " << n << " at " << x << "," << y;
          ASSERT_EQ(image.chroma2.row(y)[x], p[2]) << s.name << " " << n << " at " << x << "," << y;
        }
      // The interpolated chroma of the two agrees too, so the RGB is the
      // conversion of ImageMagick's planes exactly.
      const auto ours = velumarPixels(dir, pack, n);
      ASSERT_TRUE(ours) << s.name << " " << n;
      EXPECT_EQ(ours->width, info.width);
      EXPECT_EQ(ours->height, info.height);
      EXPECT_EQ(compareRgb(*ours, planes, 0).beyond, 0u) << s.name << " " << n;
    }
  }
}

TEST_F(PhotoCDPeers, FourBaseOfASyntheticPack) {
  // The pack ends with its 4Base area: ImageMagick's 4Base reader goes on
  // decoding rows past the area's end, and would take the 16Base luma rows
  // that follow for 4Base ones.
  const auto& p = testing::synthetic();
  const std::size_t fourBaseEnd = std::size_t{p.bytes[5635]} << 8 | p.bytes[5636];
  std::vector<uint8_t> bytes(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(fourBaseEnd * kSectorSize));
  bytes[5637] = bytes[5638] = 0;
  const auto pack = dir / "synthetic.pcd";
  interop::writeFile(pack, bytes);
  YccImage four;
  ASSERT_TRUE(decodeLevel(bytes, *readHeader(bytes), Level::fourBase, four).ok());
  const auto planes = imagemagickPlanes(dir, pack, 4);
  ASSERT_EQ(planes.size(), std::size_t{1536} * 1024 * 3);
  // Luma: exact where both take a Base sample plus its correction, within
  // one elsewhere (ImageMagick averages four samples on the diagonal, and
  // the weights of four-times chroma round differently from halving twice).
  for (uint32_t y = 0; y < 1024; ++y)
    for (uint32_t x = 0; x < 1536; ++x) {
      if (y == 0 && x == kImageMagickQuirk) continue;
      const uint8_t* q = planes.data() + (std::size_t{y} * 1536 + x) * 3;
      const int dy = std::abs(int{four.luma.row(y)[x]} - q[0]);
      if (x % 2 == 0 && y % 2 == 0) {
        ASSERT_EQ(dy, 0) << x << "," << y;
      }
      ASSERT_LE(dy, 1) << x << "," << y;
      ASSERT_LE(std::abs(int{four.chroma1.row(y)[x]} - q[1]), 1) << x << "," << y;
      ASSERT_LE(std::abs(int{four.chroma2.row(y)[x]} - q[2]), 1) << x << "," << y;
    }
  // RGB: within the chroma difference carried through the conversion.
  const auto ours = velumarPixels(dir, pack, 4);
  ASSERT_TRUE(ours);
  ASSERT_EQ(ours->width, 1536);
  const Difference d = compareRgb(*ours, planes, 3);
  EXPECT_EQ(d.beyond, 0u) << "largest " << d.largest;
}

TEST_F(PhotoCDPeers, VelumarListsAndWritesEveryResolution) {
  const auto& p = testing::synthetic();
  const auto pack = dir / "synthetic.pcd";
  interop::writeFile(pack, p.bytes);
  const auto info = run(interop::velumar() + " info " + quote(pack));
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_TRUE(std::regex_search(info.output, std::regex("images:\\s+5\\n"))) << info.output;
  const int sizes[][2] = {{192, 128}, {384, 256}, {768, 512}, {1536, 1024}, {3072, 2048}};
  for (int n = 1; n <= 5; ++n) {
    const std::string w = std::to_string(sizes[n - 1][0]), h = std::to_string(sizes[n - 1][1]);
    const std::regex described("image " + std::to_string(n) + " of 5:\\n\\s+width:\\s+" + w + "\\n\\s+height:\\s+" + h + "\\n");
    EXPECT_TRUE(std::regex_search(info.output, described)) << n << "\n" << info.output;
    const auto png = dir / ("level" + std::to_string(n) + ".png");
    const auto converted = run(interop::velumar() + " convert --image " + std::to_string(n) + " " + quote(pack) + " " + quote(png));
    ASSERT_EQ(converted.status, 0) << converted.output;
    const auto identified = run(std::string("identify-im6.q16 -format '%w x %h' ") + quote(png));
    EXPECT_EQ(identified.output, w + " x " + h);
  }
  // Without a choice the Base image is drawn.
  const auto natural = dir / "natural.png";
  ASSERT_EQ(run(interop::velumar() + " convert " + quote(pack) + " " + quote(natural)).status, 0);
  EXPECT_EQ(run(std::string("identify-im6.q16 -format '%w x %h' ") + quote(natural)).output, "768 x 512");
  // The pack's attributes: ImageMagick records a portrait source as turned
  // a quarter; the importer says so beside the stored samples' model.
  const auto portrait = dir / "portrait.pcd";
  ASSERT_EQ(run(std::string(kImageMagick) + " -size 200x300 gradient:red-blue " + quote(portrait)).status, 0);
  const auto turned = run(interop::velumar() + " info " + quote(portrait)).output;
  EXPECT_TRUE(std::regex_search(turned, std::regex("rotation:\\s+1 quarter turn\\n"))) << turned;
  EXPECT_TRUE(std::regex_search(turned, std::regex("colour model:\\s+PhotoYCC\\n"))) << turned;
  EXPECT_TRUE(std::regex_search(info.output, std::regex("rotation:\\s+none\\n"))) << info.output;

  // A pack cut inside its 4Base area lists the three stored levels and
  // refuses the others.
  std::vector<uint8_t> cut(p.bytes.begin(), p.bytes.begin() + 1000000);
  const auto short_ = dir / "short.pcd";
  interop::writeFile(short_, cut);
  EXPECT_TRUE(std::regex_search(run(interop::velumar() + " info " + quote(short_)).output, std::regex("images:\\s+3\\n")));
  EXPECT_NE(run(interop::velumar() + " convert --image 4 " + quote(short_) + " " + quote(dir / "x.ppm")).status, 0);
}

}  // namespace
}  // namespace velumar::photocd
