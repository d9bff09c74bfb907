// Paint files built from the format's definition, drawn through the
// importer and decompressor into 1-bit offscreens; the exporter's fixed
// answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "export/base/exporter_selectors.h"
#include "velumar/selectors.h"

namespace velumar {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// 576 one-bit pixels fill exactly 72 bytes, so rows need no padding.
constexpr int kWidth = 576, kHeight = 720, kRowBytes = 72;

// Starts the host once for the suite with the component under test, and gives each test its own
// scratch folder. draw is the whole path of a picture: open an importer for the file, point it at
// an offscreen, draw and copy the pixels out.
class ScriblexComponents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("VELUMAR_COMPONENTS", VELUMAR_BINARY_DIR "/VelumarImage.vlx", 1);
    // The environment variable and this setting come before startHost, so that they are in place
    // when the host starts.
    host::settings().printMessages = false;
    host::startHost();
  }
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("velumar-scriblex-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    // The stream is a temporary, so it is closed and the file complete when this statement ends,
    // before an importer opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Draws the file into a white 1-bit page; the page's rows of 72 bytes.
  ComponentResult draw(const fs::path& file, Bytes& page) {
    OSErr error = 0;
    const ComponentInstance importer = host::openImporterForFile(file.string(), &error);
    EXPECT_NE(importer, 0u) << error;
    // EXPECT doesn't stop the function, so it returns here with page untouched; the caller's size
    // check then fails.
    if (!importer) return error;
    // The order is top, left, bottom, right, hence height before width.
    const Rect bounds{0, 0, kHeight, kWidth};
    DrawingPort* port = nullptr;
    EXPECT_EQ(hostapi::NewOffscreen(&port, OSType{1}, &bounds, nullptr, nullptr, 0u), kNoError);
    // The target has to be set before kDraw, which takes no port of its own.
    host::callComponent(importer, importer_selectors::kSetDrawingTarget, port, static_cast<GraphicsDevice*>(nullptr));
    const ComponentResult result = host::callComponent(importer, importer_selectors::kDraw);
    const auto& map = *reinterpret_cast<const PixelMap*>(*hostapi::OffscreenPixelMap(port));
    page.clear();
    for (int y = 0; y < kHeight; ++y) {
      // Rows of the map may be longer than 72 bytes, so the start uses the map's own row length
      // and only the visible 72 bytes are copied.
      const uint8_t* row = map.baseAddress + y * hostapi::GetPixelMapRowBytes(&map);
      page.insert(page.end(), row, row + kRowBytes);
    }
    // The pixels belong to the offscreen and must be copied out before this.
    hostapi::DisposeOffscreen(port);
    hostapi::CloseComponentInstance(importer);
    return result;
  }

  fs::path dir_;
};

// A header of anything, then the rows.
Bytes paintFile(const std::vector<Bytes>& rows) {
  Bytes file(512);
  // A varied pattern rather than zeros, to show that the 512 header bytes have no influence on the
  // result.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 37 + 11);
  for (const Bytes& r : rows) file.insert(file.end(), r.begin(), r.end());
  return file;
}

TEST_F(ScriblexComponents, EveryFileHasTheSameDescriptor) {
  // One row is enough here: the descriptor reports 576 by 720 whatever the file holds.
  const fs::path file = write("any.scrb", paintFile({{0xB9, 0x00}}));
  OSErr error = 0;
  const ComponentInstance importer = host::openImporterForFile(file.string(), &error);
  ASSERT_NE(importer, 0u);
  Handle descriptor = nullptr;
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kImageDescriptor, &descriptor), 0);
  const auto& d = *reinterpret_cast<const ImageDescriptor*>(*descriptor);
  EXPECT_EQ(d.size, kImageDescriptorSize);
  EXPECT_EQ(d.codecType, fourcc("SCRB"));
  EXPECT_EQ(d.vendor, fourcc("tsly"));
  EXPECT_EQ(d.width, kWidth);
  EXPECT_EQ(d.height, kHeight);
  EXPECT_EQ(d.depth, 1);
  EXPECT_EQ(d.horizontalResolution, k72dpi);
  EXPECT_EQ(d.verticalResolution, k72dpi);
  EXPECT_EQ(d.spatialQuality, kLosslessQuality);
  EXPECT_EQ(d.frameCount, 1);
  EXPECT_EQ(d.colorTableId, -1);
  // The name is a Pascal string: its length in the first byte, the characters after it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.name + 1), d.name[0]), "Scriblex");
  hostapi::ReleaseHandle(descriptor);
  EXPECT_EQ(host::callComponent(importer, importer_selectors::kImageDescriptor, static_cast<Handle*>(nullptr)), kParamError);

  int64_t offset = 0, size = 0;
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kDataOffsetAndSize, &offset, &size), 0);
  EXPECT_EQ(offset, 512);
  // The two bytes of the single coded row, which is the file size less the 512-byte header.
  EXPECT_EQ(size, 2);
  // Both results are optional; asking for neither still succeeds.
  EXPECT_EQ(host::callComponent(importer, importer_selectors::kDataOffsetAndSize, static_cast<int64_t*>(nullptr),
                                static_cast<int64_t*>(nullptr)),
            0);
  hostapi::CloseComponentInstance(importer);
}

TEST_F(ScriblexComponents, RowsDrawAsCodedAndBadRunsFail) {
  // A control byte below 128 announces that many literal bytes plus one: 71 stands for the 72 of a
  // full row.
  Bytes literalRow = {71};
  for (int i = 0; i < kRowBytes; ++i) literalRow.push_back(static_cast<uint8_t>(i * 3));
  // A control byte above 128 repeats the next byte 257 minus its value times: 0xB9 is 185, so 72
  // copies, a full row.
  const Bytes white = {0xB9, 0x00};
  const Bytes black = {0xB9, 0xFF};
  const Bytes split = {0xC9, 0xFF, 0xF1, 0x0F};  // 56 of 0xFF then 16 of 0x0F

  struct Case {
    const char* name;
    std::vector<Bytes> rows;  // the first rows; the rest of 720 white
    ComponentResult result;
    int decodedRows;  // on success, rows equal to the coded ones (the rest white)
  };
  // Each fault sits in the second row, behind a good one. 0xB8 asks for 257 - 184 = 73 copies, one
  // more than the row holds, and 0x80 is refused as a control byte. A file that merely stops
  // between rows draws successfully and leaves the rest white.
  const Case cases[] = {
      {"rows", {black, split, literalRow}, 0, 3},
      {"run-past-row", {black, {0xB8, 0x00}}, kCodecDataError, 1},
      {"control-128", {black, {0x80, 0x00}}, kCodecDataError, 1},
      {"ends-early", {black, split}, 0, 2},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> rows = c.rows;
    // The early end: only the listed rows are in the file.
    if (std::string(c.name) != "ends-early")
      while (rows.size() < static_cast<std::size_t>(kHeight)) rows.push_back(white);
    Bytes page;
    EXPECT_EQ(draw(write(std::string(c.name) + ".scrb", paintFile(rows)), page), c.result) << c.name;
    // Also holds for failed draws, as draw copies the page whatever the result.
    ASSERT_EQ(page.size(), std::size_t{kHeight} * kRowBytes);
    // White is 0 in a 1-bit page, so rows that are not decoded need no further work.
    Bytes expected(std::size_t{kHeight} * kRowBytes, 0);
    for (int y = 0; y < c.decodedRows; ++y) {
      Bytes row(kRowBytes);
      const Bytes& coded = c.rows[static_cast<std::size_t>(y)];
      // Rebuilds each row from its meaning instead of running a second decoder over it.
      if (coded == black) row.assign(kRowBytes, 0xFF);
      else if (coded == split) std::fill(row.begin(), row.begin() + 56, 0xFF), std::fill(row.begin() + 56, row.end(), 0x0F);
      else std::copy(coded.begin() + 1, coded.end(), row.begin());
      std::copy(row.begin(), row.end(), expected.begin() + y * kRowBytes);
    }
    // After an error only the result code is checked, not what is on the page.
    if (c.result == 0) {
      EXPECT_EQ(page, expected) << c.name;
    }
  }
}

TEST_F(ScriblexComponents, ExporterFileTypeAndExtension) {
  const ComponentInstance exporter = host::openInstance(host::findComponent({fourcc("grex"), fourcc("SCRB")}));
  ASSERT_NE(exporter, 0u);
  OSType type = fourcc("none"), creator = 0;
  // Either pointer may be null on its own, and the other value is still delivered; with both null
  // there is nothing to answer and the call fails with kParamError.
  EXPECT_EQ(host::callComponent(exporter, exporter_selectors::kDefaultFileTypeAndCreator, static_cast<OSType*>(nullptr), &creator), 0);
  EXPECT_EQ(creator, fourcc("dspl"));
  EXPECT_EQ(type, fourcc("none"));
  EXPECT_EQ(host::callComponent(exporter, exporter_selectors::kDefaultFileTypeAndCreator, static_cast<OSType*>(nullptr),
                                static_cast<OSType*>(nullptr)),
            kParamError);
  OSType extension = 0;
  EXPECT_EQ(host::callComponent(exporter, exporter_selectors::kDefaultFileNameExtension, &extension), 0);
  EXPECT_EQ(extension, fourcc("SCRB"));
  hostapi::CloseComponentInstance(exporter);
}

}  // namespace
}  // namespace velumar
