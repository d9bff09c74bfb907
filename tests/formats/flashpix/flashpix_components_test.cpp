// The FlashPix importer and decompressor through the host and the plug-in,
// against independent references: the public sample files' stored tiles
// as olefile (and djpeg) read them, and synthetic files made with
// `gsf createole` whose expected pixels come from the viewing formulas
// (fpx_tools.py beside this file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/corpus.h"
#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "tests/interop/support.h"
#include "velumar/bytes.h"
#include "velumar/selectors.h"
#include "velumar/userdata.h"

namespace velumar {
namespace {

namespace fs = std::filesystem;
using interop::Netpbm;
using interop::readNetpbm;
using interop::run;

const fs::path kCorpus = ::velumar::test::corpusDir() / "pillow-tests";
const std::string kTools = "/usr/bin/python3 " + interop::quote(fs::path(VELUMAR_SOURCE_DIR) / "tests/formats/flashpix/fpx_tools.py");

bool haveTools() {
  return run("/usr/bin/python3 -c 'import olefile, PIL, numpy'").status == 0 && interop::haveTool("gsf") && interop::haveTool("djpeg");
}

class FlashPix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("VELUMAR_COMPONENTS", VELUMAR_BINARY_DIR "/VelumarImage.vlx", 1);
    host::settings().printMessages = false;
    host::startHost();
  }
  void SetUp() override {
    if (!haveTools()) GTEST_SKIP() << "olefile, Pillow, numpy, gsf or djpeg missing";
  }

  // A synthetic file of fpx_tools.py and the pixels it expects (when the
  // case has them).
  fs::path make(const std::string& name, std::optional<Netpbm>* expected = nullptr) {
    const fs::path file = dir_.path() / (name + ".fpx"), pam = dir_.path() / (name + ".pam");
    const auto made = run(kTools + " make " + name + " " + interop::quote(file) + " " + interop::quote(pam));
    EXPECT_EQ(made.status, 0) << made.output;
    if (expected) *expected = readNetpbm(pam);
    return file;
  }

  interop::TempDir dir_;
};

struct Importer {
  ComponentInstance instance = 0;
  explicit Importer(const fs::path& file) {
    OSErr error = 0;
    instance = host::openImporterForFile(file.string(), &error);
    EXPECT_NE(instance, 0u) << file << " " << error;
  }
  ~Importer() {
    if (instance) hostapi::CloseComponentInstance(instance);
  }
  template <class... A>
  ComponentResult call(int16_t selector, A... args) const {
    return host::callComponent(instance, selector, args...);
  }
  ImageDescriptor descriptor(ComponentResult* result = nullptr) const {
    Handle h = nullptr;
    const ComponentResult r = call(importer_selectors::kImageDescriptor, &h);
    if (result) *result = r;
    ImageDescriptor d{};
    if (h) std::memcpy(&d, *h, sizeof d), hostapi::ReleaseHandle(h);
    return d;
  }
};

// The importer's image drawn into an offscreen of the given size (the
// natural size when empty), through a scale matrix, copying pixels as they
// are decoded. Answers netpbm-ordered samples: grey (0 black), RGB or RGBA.
struct Drawn {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
};
Drawn draw(const Importer& importer, int width, int height, bool alpha, double scale = 1.0) {
  const ImageDescriptor d = importer.descriptor();
  const bool grey = d.depth == 40;
  if (width == 0) width = d.width, height = d.height;
  const Rect bounds{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
  DrawingPort* port = nullptr;
  EXPECT_EQ(hostapi::NewOffscreen(&port, grey ? 40 : 32, &bounds, nullptr, nullptr, 0), kNoError);
  EXPECT_EQ(importer.call(importer_selectors::kSetDrawingTarget, port, static_cast<GraphicsDevice*>(nullptr)), 0);
  Matrix m;
  hostapi::MakeIdentityMatrix(&m);
  if (scale != 1.0) hostapi::ScaleMatrixBy(&m, hostapi::RealToFixed(scale), hostapi::RealToFixed(scale), 0, 0);
  EXPECT_EQ(importer.call(importer_selectors::kSetMatrix, static_cast<const Matrix*>(&m)), 0);
  const RGBColor none{};  // dither copy (0x40): pixels as decoded
  EXPECT_EQ(importer.call(importer_selectors::kSetGraphicsMode, int32_t{0x40}, &none), 0);
  EXPECT_EQ(importer.call(importer_selectors::kDraw), 0);
  const auto& map = *reinterpret_cast<const PixelMap*>(*hostapi::OffscreenPixelMap(port));
  const int32_t rowBytes = hostapi::GetPixelMapRowBytes(&map);
  Drawn out{width, height, grey ? 1 : alpha ? 4 : 3, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = map.baseAddress + y * rowBytes + x * (grey ? 1 : 4);
      if (grey) out.samples.push_back(static_cast<uint8_t>(255 - p[0]));  // the host's grey: 0 is white
      else {
        out.samples.insert(out.samples.end(), p + 1, p + 4);
        if (alpha) out.samples.push_back(p[0]);
      }
    }
  hostapi::DisposeOffscreen(port);
  return out;
}

void expectSame(const Drawn& drawn, const Netpbm& expected, const std::string& what) {
  ASSERT_EQ(drawn.width, expected.width) << what;
  ASSERT_EQ(drawn.height, expected.height) << what;
  ASSERT_EQ(drawn.channels, expected.depth) << what;
  std::size_t differ = 0, first = SIZE_MAX;
  for (std::size_t i = 0; i < drawn.samples.size(); ++i)
    if (drawn.samples[i] != expected.samples[i]) differ++, first = std::min(first, i);
  EXPECT_EQ(differ, 0u) << what << ": first at sample " << first;
}

Netpbm storedTiles(const fs::path& file, int resolution, const fs::path& dir) {
  const fs::path out = dir / ("tiles-" + std::to_string(resolution) + ".pam");
  const auto r = run(kTools + " tiles " + interop::quote(file) + " " + std::to_string(resolution) + " " + interop::quote(out));
  EXPECT_EQ(r.status, 0) << r.output;
  auto image = readNetpbm(out);
  return image ? *image : Netpbm{};
}

// The public samples: each resolution decodes to its stored tiles. Image 1
// drawn at full size uses the full resolution, at half size the one below.
TEST_F(FlashPix, SampleFilesDecodeToTheirStoredTiles) {
  for (const char* name : {"input_bw_one_band.fpx", "input_bw_fill.fpx"}) {
    const fs::path file = kCorpus / name;
    if (!fs::exists(file)) GTEST_SKIP() << "corpus missing";
    Importer importer(file);
    bool valid = false;
    EXPECT_EQ(importer.call(importer_selectors::kValidate, &valid), 0);
    EXPECT_TRUE(valid);
    int32_t count = 0;
    EXPECT_EQ(importer.call(importer_selectors::kImageCount, &count), 0);
    EXPECT_EQ(count, 2);
    const Netpbm full = storedTiles(file, 1, dir_.path()), half = storedTiles(file, 0, dir_.path());
    expectSame(draw(importer, 0, 0, false), full, std::string(name) + " full");
    expectSame(draw(importer, half.width, half.height, false, 0.5), half, std::string(name) + " half");
    EXPECT_EQ(importer.call(importer_selectors::kSetImageIndex, int32_t{2}), 0);
    expectSame(draw(importer, 0, 0, false), full, std::string(name) + " image 2");
  }
}

TEST_F(FlashPix, MalformedFiveBandFileFailsCleanly) {
  const fs::path file = kCorpus / "input_bw_five_bands.fpx";
  if (!fs::exists(file)) GTEST_SKIP() << "corpus missing";
  Importer importer(file);
  bool valid = false;
  EXPECT_EQ(importer.call(importer_selectors::kValidate, &valid), 0);
  EXPECT_TRUE(valid);  // a FlashPix file, with a colour descriptor of five channels
  ComponentResult result = 0;
  importer.descriptor(&result);
  EXPECT_EQ(result, -11005);
  const Rect bounds{0, 0, 46, 70};
  DrawingPort* port = nullptr;
  ASSERT_EQ(hostapi::NewOffscreen(&port, 40, &bounds, nullptr, nullptr, 0), kNoError);
  EXPECT_EQ(importer.call(importer_selectors::kSetDrawingTarget, port, static_cast<GraphicsDevice*>(nullptr)), 0);
  EXPECT_EQ(importer.call(importer_selectors::kDraw), -11005);
  hostapi::DisposeOffscreen(port);
  const auto cli = run(interop::velumar() + " convert " + interop::quote(file) + " " + interop::quote(dir_.path() / "x.png"));
  EXPECT_NE(cli.status, 0);
  EXPECT_FALSE(fs::exists(dir_.path() / "x.png"));
}

// Synthetic files: layouts, tile kinds and viewing parameters, drawn at
// full size, against the formulas.
TEST_F(FlashPix, SyntheticFilesDrawTheFormulasPixels) {
  const struct {
    const char* name;
    bool alpha;
  } cases[] = {
      {"rgb-mixed", false},           // raw, single-colour and JPEG tiles, two table sets
      {"mono-contrast", false},       // contrast on grey
      {"ycc", false},                 // PhotoYCC through the integer tables
      {"ycca", true},                 // PhotoYCC with opacity through the matrix
      {"rgba", true},                 // opacity last in the tile, first in the pixel
      {"rgb-twist", false},           // colour twist on RGB
      {"ycc-twist-contrast", false},  // both
      {"rgb-identity", false},        // contrast 1.0 and an identity twist: bytes unchanged
  };
  for (const auto& c : cases) {
    std::optional<Netpbm> expected;
    const fs::path file = make(c.name, &expected);
    ASSERT_TRUE(expected) << c.name;
    Importer importer(file);
    expectSame(draw(importer, 0, 0, c.alpha), *expected, c.name);
  }
}

TEST_F(FlashPix, RegionOfInterestIsTheDefaultSourceRectangle) {
  std::optional<Netpbm> expected;
  Importer importer(make("rgb-region", &expected));
  ASSERT_TRUE(expected);
  Rect source{};
  EXPECT_EQ(importer.call(importer_selectors::kDefaultSourceRect, &source), 0);
  EXPECT_EQ(source.top, 10);
  EXPECT_EQ(source.left, 25);
  EXPECT_EQ(source.bottom, 60);
  EXPECT_EQ(source.right, 125);
  // Drawn with the identity matrix, the region lands where it lies.
  const Drawn whole = draw(importer, 0, 0, false);
  Drawn region{expected->width, expected->height, 3, {}};
  for (int y = source.top; y < source.bottom; ++y)
    region.samples.insert(region.samples.end(), whole.samples.begin() + (y * whole.width + source.left) * 3,
                          whole.samples.begin() + (y * whole.width + source.right) * 3);
  expectSame(region, *expected, "region");
}

TEST_F(FlashPix, ImporterAnswersFromTheFile) {
  Importer display(make("mono-display"));
  int32_t count = 0;
  EXPECT_EQ(display.call(importer_selectors::kImageCount, &count), 0);
  EXPECT_EQ(count, 3);
  // Image 1: 2 x 3 inches at 72 dpi; image k: the resolution k - 1.
  const struct {
    int32_t index;
    int16_t width, height;
  } sizes[] = {{1, 144, 216}, {2, 100, 150}, {3, 200, 300}, {7, 200, 300}};
  for (const auto& s : sizes) {
    EXPECT_EQ(display.call(importer_selectors::kSetImageIndex, s.index), 0);
    const ImageDescriptor d = display.descriptor();
    EXPECT_EQ(d.codecType, fourcc("fpix"));
    EXPECT_EQ(d.width, s.width) << s.index;
    EXPECT_EQ(d.height, s.height) << s.index;
    EXPECT_EQ(d.depth, 40);
    EXPECT_EQ(d.spatialQuality, kNormalQuality);
  }
  // Metadata: the text properties present, as UTF-16 units.
  UserData list = nullptr;
  ASSERT_EQ(hostapi::NewUserDataList(&list), kNoError);
  EXPECT_EQ(display.call(importer_selectors::kMetadata, list), 0);
  const struct {
    OSType type;
    std::u16string text;
  } texts[] = {{fourcc("\xA9" "cpy"), u"(c) Tester"}, {fourcc("\xA9" "nam"), u"A caption"}, {fourcc("\xA9" "man"), u"Maker"}};
  for (const auto& t : texts) {
    Handle h = hostapi::AllocHandle(0);
    EXPECT_EQ(hostapi::ReadUserDataText(list, h, t.type, 1, 0x80), kNoError);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(*h), static_cast<std::size_t>(hostapi::HandleByteCount(h)) / 2), t.text);
    hostapi::ReleaseHandle(h);
  }
  EXPECT_EQ(hostapi::CountUserDataItems(list, fourcc("\xA9" "ART")), 0);
  hostapi::DisposeUserDataList(list);
  Handle profile = nullptr;
  EXPECT_EQ(display.call(importer_selectors::kColorProfile, &profile), 0);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(*profile), static_cast<std::size_t>(hostapi::HandleByteCount(profile))),
            "profile bytes");
  hostapi::ReleaseHandle(profile);

  // Opacity asks for the blend mode with white; no opacity leaves the
  // caller's values.
  Importer rgba(make("rgba")), rgb(make("rgb-identity"));
  int32_t mode = 7;
  RGBColor colour{1, 2, 3};
  EXPECT_EQ(rgba.call(importer_selectors::kDefaultGraphicsMode, &mode, &colour), 0);
  EXPECT_EQ(mode, 256);
  EXPECT_EQ(colour.red, 0xFFFF);
  mode = 7;
  EXPECT_EQ(rgb.call(importer_selectors::kDefaultGraphicsMode, &mode, &colour), 0);
  EXPECT_EQ(mode, 7);
}

// The spatial orientation's inverse, scaled by the image height, is the
// default matrix of image 1.
TEST_F(FlashPix, OrientationGivesTheInverseMatrix) {
  Importer importer(make("rgb-orientation"));
  Matrix m;
  EXPECT_EQ(importer.call(importer_selectors::kDefaultMatrix, &m), 0);
  // m = [0 1 . 0; -1 0 . 1.5]: det 1, inverse rows (0, 1), (-1, 0), and
  // the translation (1.5 x 40, 0).
  EXPECT_EQ(m.m[0][0], 0);
  EXPECT_EQ(m.m[0][1], kFixedOne);
  EXPECT_EQ(m.m[1][0], -kFixedOne);
  EXPECT_EQ(m.m[1][1], 0);
  EXPECT_EQ(m.m[2][0], 60 * kFixedOne);
  EXPECT_EQ(m.m[2][1], 0);
  EXPECT_EQ(importer.call(importer_selectors::kSetImageIndex, int32_t{1}), 0);
}

// Filtering runs the host's sharpen effect over the band: pixels move away
// from their neighbourhood mean by the filtering value (1.5).
TEST_F(FlashPix, FilteringSharpensTheBand) {
  Importer filtered(make("mono-filter"));
  const Drawn out = draw(filtered, 0, 0, false);
  const Netpbm stored = storedTiles(dir_.path() / "mono-filter.fpx", 0, dir_.path());
  ASSERT_EQ(static_cast<int>(stored.samples.size()), out.width * out.height);
  // The effect works on the host's grey (0 white); the mean is symmetric,
  // so the same formula holds on the stored samples.
  auto at = [&](int x, int y) {
    x = std::clamp(x, 0, out.width - 1);
    y = std::clamp(y, 0, out.height - 1);
    return 255 - stored.samples[static_cast<std::size_t>(y * out.width + x)];
  };
  std::size_t differ = 0;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += at(x + dx, y + dy);
      const double p = at(x, y);
      const long v = std::clamp(std::lround(p + 1.5 * (p - sum / 9.0)), 0L, 255L);
      if (255 - v != out.samples[static_cast<std::size_t>(y * out.width + x)]) ++differ;
    }
  EXPECT_EQ(differ, 0u);
}

// The host's data-loading protocol over a file held here: windows of the
// asked length, the mark moved by skips from the start.
struct Loader {
  std::vector<uint8_t> file;
  std::vector<uint8_t> window;
  int64_t mark = 0;
  int calls = 0;
  static OSErr load(uint8_t** pointer, int32_t count, void* refCon) {
    auto& l = *static_cast<Loader*>(refCon);
    ++l.calls;
    if (!pointer) {
      l.mark = count == 0 ? 0 : l.mark + count;
      return 0;
    }
    l.window.assign(static_cast<std::size_t>(count), 0);
    const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(l.file.size()) - l.mark, 0, count);
    std::memcpy(l.window.data(), l.file.data() + l.mark, static_cast<std::size_t>(n));
    *pointer = l.window.data();
    return n < count ? kEndOfDataError : 0;
  }
};

// Drawn from a small buffer, the rest fetched through the caller's
// data-loading procedure, the pixels are those of the whole file in memory.
TEST_F(FlashPix, DrawsFromDataFetchedThroughTheLoadingProcedure) {
  std::optional<Netpbm> expected;
  const fs::path file = make("rgb-mixed", &expected);
  ASSERT_TRUE(expected);
  Importer importer(file);
  Handle descriptor = nullptr;
  ASSERT_EQ(importer.call(importer_selectors::kImageDescriptor, &descriptor), 0);
  reinterpret_cast<ImageDescriptor*>(*descriptor)->dataSize = 0;  // the size is not told
  Loader loader{interop::readFile(file), {}, 0, 0};
  uint8_t* first = nullptr;
  ASSERT_EQ(Loader::load(&first, 2048, &loader), 0);
  const DataLoadingRecord loading{&Loader::load, &loader};
  std::vector<uint8_t> pixels(200 * 150 * 4, 0);
  PixelMap map;
  const Rect bounds{0, 0, 150, 200};
  ASSERT_EQ(hostapi::InitPixelMap(&map, 32, &bounds, pixels.data(), 800, nullptr), kNoError);
  ASSERT_EQ(hostapi::DecompressImageData(first, descriptor, &map, nullptr, nullptr, 0, nullptr, nullptr, kHighAccuracy, 0,
                                         2048, &loading, nullptr),
            kNoError);
  hostapi::ReleaseHandle(descriptor);
  EXPECT_GT(loader.calls, 10);
  Drawn drawn{200, 150, 3, {}};
  for (std::size_t i = 0; i < pixels.size(); i += 4) drawn.samples.insert(drawn.samples.end(), &pixels[i + 1], &pixels[i + 4]);
  expectSame(drawn, *expected, "through the loading procedure");
}

TEST_F(FlashPix, CommandLineDescribesAndConverts) {
  const fs::path file = make("rgb-mixed");
  const auto info = run(interop::velumar() + " info " + interop::quote(file));
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find("FlashPix Image"), std::string::npos) << info.output;
  const fs::path png = dir_.path() / "out.png";
  const auto convert = run(interop::velumar() + " convert " + interop::quote(file) + " " + interop::quote(png));
  EXPECT_EQ(convert.status, 0) << convert.output;
  EXPECT_TRUE(fs::exists(png));
  // What the file stores, for people.
  EXPECT_NE(info.output.find("5 raw, 1 single-colour, 6 JPEG tiles"), std::string::npos) << info.output;
  const auto viewing = run(interop::velumar() + " info " + interop::quote(make("ycc-twist-contrast")));
  EXPECT_NE(viewing.output.find("PhotoYCC"), std::string::npos) << viewing.output;
  EXPECT_NE(viewing.output.find("contrast 0.8, colour twist"), std::string::npos) << viewing.output;
}

}  // namespace
}  // namespace velumar
