// Palette TIFFs drawn through the importer into indexed offscreens: a
// destination with the image's own colours takes its indices as they are;
// one with other colours gets, for each pixel, the index of its colour there.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "tests/formats/tiff/tiff_support.h"
#include "velumar/selectors.h"

namespace tifftest {
namespace {

constexpr uint32_t kWidth = 4, kHeight = 2;

class PaletteDrawing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("VELUMAR_COMPONENTS", VELUMAR_BINARY_DIR "/VelumarImage.vlx", 1);
    host::settings().printMessages = false;
    host::startHost();
  }
};

struct Colour {
  uint16_t r, g, b;
};

std::vector<Colour> standardColours() {
  Handle table = nullptr;
  EXPECT_EQ(hostapi::GetStandardColorTable(8, &table), kNoError);
  std::vector<Colour> colours;
  const auto* entries = reinterpret_cast<const ColorSpec*>(*table + kColorTableHeaderSize);
  for (int i = 0; i < 256; ++i) colours.push_back({entries[i].red, entries[i].green, entries[i].blue});
  hostapi::ReleaseHandle(table);
  return colours;
}

// Pixels draw into an 8-bit offscreen holding `table` (the standard table
// when null); answers the offscreen's indices row by row.
std::vector<uint8_t> draw(const fs::path& file, Handle table) {
  OSErr error = 0;
  const ComponentInstance importer = host::openImporterForFile(file.string(), &error);
  EXPECT_NE(importer, 0u) << error;
  if (!importer) return {};
  const Rect bounds{0, 0, kHeight, kWidth};
  DrawingPort* port = nullptr;
  EXPECT_EQ(hostapi::NewOffscreen(&port, 8, &bounds, table, nullptr, 0), kNoError);
  EXPECT_EQ(host::callComponent(importer, importer_selectors::kSetDrawingTarget, port, static_cast<GraphicsDevice*>(nullptr)), 0);
  EXPECT_EQ(host::callComponent(importer, importer_selectors::kDraw), 0);
  const auto& map = *reinterpret_cast<const PixelMap*>(*hostapi::OffscreenPixelMap(port));
  std::vector<uint8_t> indices;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) indices.push_back(map.baseAddress[y * hostapi::GetPixelMapRowBytes(&map) + x]);
  hostapi::DisposeOffscreen(port);
  hostapi::CloseComponentInstance(importer);
  return indices;
}

TEST_F(PaletteDrawing, SameColoursKeepIndicesOtherColoursAreMatched) {
  // The palette's first four entries are colours of the standard table at
  // other places, the rest black.
  const std::vector<Colour> standard = standardColours();
  const std::array<int, 4> places = {215, 35, 180, 5};
  std::vector<uint32_t> colourMap(3 * 256, 0);
  for (int i = 0; i < 4; ++i) {
    const Colour c = standard[static_cast<size_t>(places[static_cast<size_t>(i)])];
    colourMap[static_cast<size_t>(i)] = c.r, colourMap[256 + static_cast<size_t>(i)] = c.g, colourMap[512 + static_cast<size_t>(i)] = c.b;
  }
  const std::vector<uint8_t> pixels = {0, 1, 2, 3, 3, 2, 1, 0};
  TiffBuilder b;
  b.simpleImage(kWidth, kHeight, {8}, 3, pixels);
  b.add(tag::kColorMap, kShort, colourMap);
  TempDir dir;
  const fs::path file = dir.path() / "palette.tif";
  writeFile(file, b.build());

  // The image's own table.
  std::vector<uint8_t> tableBytes(kColorTableHeaderSize + 256 * sizeof(ColorSpec), 0);
  auto* header = reinterpret_cast<ColorTableHeader*>(tableBytes.data());
  header->seed = 9000;
  header->size = 255;
  auto* entries = reinterpret_cast<ColorSpec*>(tableBytes.data() + kColorTableHeaderSize);
  for (int i = 0; i < 256; ++i)
    entries[i] = {static_cast<uint16_t>(i), static_cast<uint16_t>(colourMap[static_cast<size_t>(i)]),
                  static_cast<uint16_t>(colourMap[256 + static_cast<size_t>(i)]), static_cast<uint16_t>(colourMap[512 + static_cast<size_t>(i)])};
  Handle own = nullptr;
  ASSERT_EQ(hostapi::NewHandleFromBytes(tableBytes.data(), static_cast<int64_t>(tableBytes.size()), &own), kNoError);
  EXPECT_EQ(draw(file, own), pixels);
  hostapi::ReleaseHandle(own);

  std::vector<uint8_t> matched;
  for (uint8_t p : pixels) matched.push_back(static_cast<uint8_t>(places[p]));
  EXPECT_EQ(draw(file, nullptr), matched);
}

}  // namespace
}  // namespace tifftest
