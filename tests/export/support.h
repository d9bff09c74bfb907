// The host with the library and the export fixtures loaded, and what the
// base exporter's tests share: the fixture exporter, inputs of every kind,
// and the bytes it writes.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "export/base/exporter_selectors.h"
#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "host/control.h"
#include "tests/export/fixtures/formats.h"
#include "velumar/bytes.h"
#include "velumar/data.h"

namespace velumar::export_test {

namespace fs = std::filesystem;
using namespace exporter_selectors;
using namespace export_fixtures;
using Bytes = std::vector<uint8_t>;

inline uint8_t sample(int x, int y, int c) { return static_cast<uint8_t>((x * 7 + y * 13 + c * 101 + ((x * y) >> 3)) & 0xFF); }

// RGB rows of the test picture.
inline Bytes rgbRows(int width, int height) {
  Bytes rows;
  rows.reserve(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rows.push_back(sample(x, y, c));
  return rows;
}

// A rows file: "FXST", width, height, then the RGB rows.
inline Bytes rowsFile(int width, int height) {
  Bytes bytes = {'F', 'X', 'S', 'T', 0, 0, 0, 0, 0, 0, 0, 0};
  storeU32be(bytes.data() + 4, static_cast<uint32_t>(width));
  storeU32be(bytes.data() + 8, static_cast<uint32_t>(height));
  const Bytes rows = rgbRows(width, height);
  bytes.insert(bytes.end(), rows.begin(), rows.end());
  return bytes;
}

inline void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the standalone mode writes for an RGB image.
inline Bytes standaloneFile(int width, int height, int32_t depth, const Bytes& rows) {
  Bytes bytes(kStandaloneHeaderSize + rows.size());
  std::memcpy(bytes.data(), "FXEX", 4);
  storeU32be(bytes.data() + 4, static_cast<uint32_t>(width));
  storeU32be(bytes.data() + 8, static_cast<uint32_t>(height));
  storeU32be(bytes.data() + 12, static_cast<uint32_t>(depth));
  std::copy(rows.begin(), rows.end(), bytes.begin() + kStandaloneHeaderSize);
  return bytes;
}

// The quality compressor's header fields.
struct QualityHeader {
  uint16_t width = 0, height = 0;
  uint32_t quality = 0;
  uint16_t pixelSize = 0, depth = 0;
  uint32_t settingsBytes = 0, payload = 0;
  Fixed horizontalResolution = 0;
};
inline QualityHeader qualityHeader(const Bytes& bytes) {
  QualityHeader h;
  if (bytes.size() < static_cast<size_t>(kQualityHeaderSize) || std::memcmp(bytes.data(), "FXCQ", 4) != 0) return h;
  h.width = loadU16be(&bytes[4]);
  h.height = loadU16be(&bytes[6]);
  h.quality = loadU32be(&bytes[8]);
  h.pixelSize = loadU16be(&bytes[12]);
  h.depth = loadU16be(&bytes[14]);
  h.settingsBytes = loadU32be(&bytes[16]);
  h.payload = loadU32be(&bytes[20]);
  h.horizontalResolution = static_cast<Fixed>(loadU32be(&bytes[24]));
  return h;
}

// The host with the plug-in and the export fixtures, once per program; a
// fresh exporter per test, and everything a test allocated released after it.
class ExportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string path = std::string(VELUMAR_IMAGE_PLUGIN) + ":" + VELUMAR_EXPORT_FIXTURES;
    ::setenv("VELUMAR_COMPONENTS", path.c_str(), 1);
    host::settings().printMessages = false;
    for (const auto& load : host::startHost()) ASSERT_TRUE(load.loaded) << load.path << ": " << load.error;
  }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("velumar-export-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Every resize of an unpinned handle moves it, so that a stale pointer
    // into one shows; and what a test leaves allocated shows at its end.
    host::moveHandlesOnResize(true);
    blocksBefore_ = host::liveBlocks();
    instancesBefore_ = host::liveInstanceCount();
    exporter = open(kExporterType, kExporterSubtype);
    ASSERT_NE(exporter, 0u);
  }

  void TearDown() override {
    for (auto it = instances_.rbegin(); it != instances_.rend(); ++it) hostapi::CloseComponentInstance(*it);
    for (DrawingPort* port : offscreens_) hostapi::DisposeOffscreen(port);
    for (Handle h : handles_) hostapi::ReleaseHandle(h);
    instances_.clear();
    offscreens_.clear();
    handles_.clear();
    host::moveHandlesOnResize(false);
    EXPECT_EQ(host::liveInstanceCount(), instancesBefore_) << "instances left open";
    EXPECT_EQ(host::liveBlocks(), blocksBefore_) << "blocks left allocated";
    fs::remove_all(dir_);
  }

  ComponentInstance open(OSType type, OSType subtype) {
    const Component c = host::findComponent({type, subtype});
    if (!c) return 0;
    const ComponentInstance instance = host::openInstance(c);
    if (instance) instances_.push_back(instance);
    return instance;
  }

  Handle own(Handle h) {
    if (h) handles_.push_back(h);
    return h;
  }
  Handle handleOf(const Bytes& bytes) {
    Handle h = nullptr;
    EXPECT_EQ(hostapi::NewHandleFromBytes(bytes.data(), static_cast<int64_t>(bytes.size()), &h), kNoError);
    return own(h);
  }
  static Bytes bytesOf(Handle h) {
    if (!h) return {};
    return Bytes(*h, *h + hostapi::HandleByteCount(h));
  }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // The descriptor of rows data of this size.
  Handle rowsDescriptor(int16_t width, int16_t height) {
    Handle descriptor = own(hostapi::AllocClearedHandle(kImageDescriptorSize));
    auto& d = *reinterpret_cast<ImageDescriptor*>(*descriptor);
    d.size = kImageDescriptorSize;
    d.codecType = kRowsCodec;
    d.width = width;
    d.height = height;
    d.depth = 24;
    d.frameCount = 1;
    d.horizontalResolution = d.verticalResolution = k72dpi;
    return descriptor;
  }

  ComponentResult setInputFile(const fs::path& file, Handle descriptor) {
    FileSpec spec;
    EXPECT_EQ(hostapi::FileSpecFromPath(file.c_str(), &spec), kNoError);
    return call(kSetInputFile, static_cast<const FileSpec*>(&spec), descriptor);
  }

  template <class... A>
  ComponentResult call(int16_t selector, A... args) {
    return host::callComponent(exporter, selector, args...);
  }

  void setMode(OSType mode) { ASSERT_EQ(call(kSetCompressionMethod, mode), 0); }

  // An offscreen of `format` holding the test picture (32-bit ARGB
  // pixels are written; other formats are drawn from them by the host).
  DrawingPort* pictureOffscreen(int width, int height, OSType format = 32, Rect bounds = {}) {
    if (bounds.bottom == 0) bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    DrawingPort* argb = nullptr;
    const Rect origin{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    EXPECT_EQ(hostapi::NewOffscreen(&argb, 32, &origin, nullptr, nullptr, 0), kNoError);
    if (!argb) return nullptr;
    offscreens_.push_back(argb);
    Handle map = hostapi::OffscreenPixelMap(argb);
    hostapi::PinPixels(map);
    uint8_t* base = hostapi::GetPixelsAddress(map);
    const int32_t rowBytes = hostapi::GetPixelMapHandleRowBytes(map);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint8_t* p = base + static_cast<int64_t>(y) * rowBytes + 4 * x;
        p[0] = 0xFF;
        for (int c = 0; c < 3; ++c) p[1 + c] = sample(x, y, c);
      }
    if (format == 32 && bounds.top == 0 && bounds.left == 0) return argb;
    DrawingPort* port = nullptr;
    EXPECT_EQ(hostapi::NewOffscreen(&port, format, &bounds, nullptr, nullptr, 0), kNoError);
    if (!port) return nullptr;
    offscreens_.push_back(port);
    Handle target = hostapi::OffscreenPixelMap(port);
    hostapi::PinPixels(target);
    EXPECT_EQ(hostapi::CopyPixels(reinterpret_cast<const PixelMap*>(*map), reinterpret_cast<PixelMap*>(*target), &origin,
                                  &bounds, kCopyMode, nullptr),
              kNoError);
    return port;
  }

  // Exports into a new handle; the handle's bytes, or empty on failure.
  Bytes exportToHandle(ComponentResult* result, uint32_t* written = nullptr) {
    Handle output = own(hostapi::AllocHandle(0));
    EXPECT_EQ(call(kSetOutputHandle, output), 0);
    uint32_t size = 0;
    *result = call(kExport, &size);
    if (written) *written = size;
    return bytesOf(output);
  }

  ComponentInstance exporter = 0;

 private:
  fs::path dir_;
  int64_t blocksBefore_ = 0;
  int64_t instancesBefore_ = 0;
  std::vector<ComponentInstance> instances_;
  std::vector<DrawingPort*> offscreens_;
  std::vector<Handle> handles_;
};

// An atom container of 32-bit leaf atoms under the root, in the host's byte
// format, built by hand so that the tests do not depend on the host's
// atom operations to make their inputs.
inline Bytes containerOf(const std::vector<std::pair<OSType, uint32_t>>& atoms) {
  Bytes bytes(12 + 20, 0);
  const uint32_t total = static_cast<uint32_t>(20 + atoms.size() * 24);
  storeU32be(&bytes[12], total);
  storeU32be(&bytes[16], fourcc("sean"));
  storeU32be(&bytes[20], 1);
  storeU16be(&bytes[26], static_cast<uint16_t>(atoms.size()));
  for (const auto& [type, value] : atoms) {
    uint8_t atom[24] = {};
    storeU32be(atom, 24);
    storeU32be(atom + 4, type);
    storeU32be(atom + 8, 1);
    storeU32be(atom + 20, value);
    bytes.insert(bytes.end(), atom, atom + 24);
  }
  return bytes;
}

}  // namespace velumar::export_test
