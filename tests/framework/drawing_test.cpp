// The drawing path end to end: the host picks the fixture importer by
// validate, the base importer draws, the host's decompression negotiates
// bands with the fixture decompressor, which pulls its rows through the
// data-loading window.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "host/imaging/imaging.h"
#include "tests/framework/host_fixture.h"

namespace velumar {
namespace {

namespace fs = std::filesystem;

// The factors for x and y differ, so swapped axes are noticed: sample(5, 7, 0) = 35 + 91 + 0 + 4 =
// 130, while sample(7, 5, 0) = 49 + 65 + 0 + 4 = 118. The channel term sets the three colours
// apart.
uint8_t sample(int x, int y, int c) { return static_cast<uint8_t>((x * 7 + y * 13 + c * 101 + ((x * y) >> 3)) & 0xFF); }

fs::path writeRawImage(const fs::path& dir, int width, int height) {
  // The file is a four-byte tag, width and height as big-endian 32-bit numbers, then RGB rows
  // without padding. A width of 1500 is stored as 00 00 05 DC.
  std::vector<uint8_t> bytes = {'F', 'X', 'R', 'W'};
  for (int v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(v >> shift));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) bytes.push_back(sample(x, y, c));
  const fs::path path = dir / "image.bin";  // no extension: found by content
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Owns its port and disposes of it on scope exit, which also covers a test that an ASSERT ends
// early.
struct Offscreen {
  DrawingPort* port = nullptr;
  ~Offscreen() {
    if (port) hostapi::DisposeOffscreen(port);
  }
  // The pixel map is reached through its handle on each call instead of keeping a pointer into it.
  const PixelMap& map() const { return *reinterpret_cast<const PixelMap*>(*hostapi::OffscreenPixelMap(port)); }
  const uint8_t* pixel(int x, int y) const {
    // The row stride comes from the host and may exceed 4 * width. The cast widens the product
    // before the multiplication.
    return map().baseAddress + static_cast<int64_t>(y) * hostapi::GetPixelMapRowBytes(&map()) + 4 * x;
  }
};

class Drawing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("VELUMAR_COMPONENTS", testing::fixturePluginPath().c_str(), 1);
    host::settings().printMessages = false;
    host::startHost();
  }
  void SetUp() override {
    dir = fs::temp_directory_path() / ("velumar-drawing-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(Drawing, LargeImageDrawsThroughSmallBands) {
  constexpr int kWidth = 1500, kHeight = 1001;  // more rows than one band, an odd last band
  const fs::path file = writeRawImage(dir, kWidth, kHeight);
  OSErr err = 0;
  const ComponentInstance importer = host::openImporterForFile(file.string(), &err);
  ASSERT_NE(importer, 0u) << err;
  // The file's extension says nothing about its format, so this subtype shows that the importer
  // was chosen by content.
  EXPECT_EQ(host::componentInfo(hostapi::ComponentOfInstance(importer))->description.subtype, fourcc("FXRW"));

  Offscreen full;
  // A Rect lists top, left, bottom, right, so the height comes before the width.
  const Rect bounds{0, 0, kHeight, kWidth};
  ASSERT_EQ(hostapi::NewOffscreen(&full.port, 32, &bounds, nullptr, nullptr, 0), kNoError);
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kSetDrawingTarget, full.port, static_cast<GraphicsDevice*>(nullptr)), 0);
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kDraw), 0);
  for (int y = 0; y < kHeight; y += 7)
    for (int x = 0; x < kWidth; x += 5) {
      // A 32-bit pixel is stored as opacity, red, green, blue.
      const uint8_t* p = full.pixel(x, y);
      ASSERT_EQ(p[0], 0xFF);
      ASSERT_EQ(p[1], sample(x, y, 0)) << x << "," << y;
      ASSERT_EQ(p[2], sample(x, y, 1));
      ASSERT_EQ(p[3], sample(x, y, 2));
    }

  // Half size through the importer's matrix: each destination pixel takes
  // the source pixel under its centre, (x + 0.5) * 2 = 2x + 1.
  Offscreen half;
  const Rect halfBounds{0, 0, kHeight / 2, kWidth / 2};
  ASSERT_EQ(hostapi::NewOffscreen(&half.port, 32, &halfBounds, nullptr, nullptr, 0), kNoError);
  Matrix matrix;
  // The source is cut to 1000 rows, because 1001 rows onto 500 would not be an exact half and the
  // expected source pixels would drift.
  const Rect imageRect{0, 0, static_cast<int16_t>(kHeight / 2 * 2), static_cast<int16_t>(kWidth / 2 * 2)};
  ASSERT_EQ(hostapi::MatrixFromRects(&imageRect, &halfBounds, &matrix), kNoError);
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kSetMatrix, static_cast<const Matrix*>(&matrix)), 0);
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kSetSourceRect, &imageRect), 0);
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kSetDrawingTarget, half.port, static_cast<GraphicsDevice*>(nullptr)), 0);
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kDraw), 0);
  for (int y = 0; y < kHeight / 2; y += 3)
    for (int x = 0; x < kWidth / 2; x += 11) {
      const uint8_t* p = half.pixel(x, y);
      // Destination pixel (11, 3), for example, must show source pixel (23, 7).
      ASSERT_EQ(p[1], sample(2 * x + 1, 2 * y + 1, 0)) << x << "," << y;
      ASSERT_EQ(p[3], sample(2 * x + 1, 2 * y + 1, 2));
    }
  // The importer is closed before the two ports it drew into go out of scope and are disposed of.
  hostapi::CloseComponentInstance(importer);
}

TEST_F(Drawing, NotAnImageFindsNoImporter) {
  const fs::path file = dir / "notes.bin";
  std::ofstream(file) << "just some text";
  OSErr err = 0;
  // The two failures stay distinct: a readable file that no importer accepts gives -2003, a
  // missing file gives kFileNotFoundError.
  EXPECT_EQ(host::openImporterForFile(file.string(), &err), 0u);
  EXPECT_EQ(err, -2003);
  EXPECT_EQ(host::openImporterForFile((dir / "missing").string(), &err), 0u);
  EXPECT_EQ(err, kFileNotFoundError);
}

}  // namespace
}  // namespace velumar
