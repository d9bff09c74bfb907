// The TGA codec, the BMP compressor and the TGA and BMP exporters through
// the host: 16-bit pixels kept as stored, compressor outputs byte for byte,
// and the exporters' depth settings, containers and texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "export/base/exporter_selectors.h"
#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "velumar/bytes.h"
#include "velumar/selectors.h"

namespace velumar {
namespace {

using Bytes = std::vector<uint8_t>;
namespace sel = exporter_selectors;

class RasterComponents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("VELUMAR_COMPONENTS", VELUMAR_BINARY_DIR "/VelumarImage.vlx", 1);
    host::settings().printMessages = false;
    host::startHost();
  }
  void TearDown() override {
    for (ComponentInstance i : instances_) hostapi::CloseComponentInstance(i);
    for (Handle h : handles_) hostapi::ReleaseHandle(h);
  }
  ComponentInstance open(OSType type, OSType subtype) {
    const ComponentInstance i = host::openInstance(host::findComponent({type, subtype}));
    if (i) instances_.push_back(i);
    return i;
  }
  Handle own(Handle h) {
    if (h) handles_.push_back(h);
    return h;
  }

  // The compressor's bytes for a pixel map at a depth; the descriptor it
  // filled in when asked for.
  Bytes compress(const PixelMap& map, int16_t depth, OSType codecType, ComponentInstance codec, Handle* descriptorOut = nullptr) {
    int32_t bound = 0;
    EXPECT_EQ(hostapi::MaxCompressedByteCount(&map, &map.bounds, depth, kLosslessQuality, codecType, codec, &bound), kNoError);
    Handle descriptor = own(hostapi::AllocClearedHandle(kImageDescriptorSize));
    Bytes buffer(static_cast<std::size_t>(bound));
    EXPECT_EQ(hostapi::CompressPixelMap(&map, &map.bounds, depth, kLosslessQuality, codecType, codec, nullptr, 0, bound, nullptr,
                                        nullptr, descriptor, buffer.data()),
              kNoError);
    if (descriptorOut) *descriptorOut = descriptor;
    buffer.resize(static_cast<std::size_t>(reinterpret_cast<const ImageDescriptor*>(*descriptor)->dataSize));
    return buffer;
  }

  std::string text(ComponentInstance exporter) {
    Handle lines = nullptr;
    EXPECT_EQ(host::callComponent(exporter, sel::kGetSettingsAsText, &lines), 0);
    own(lines);
    return lines ? std::string(reinterpret_cast<const char*>(*lines), static_cast<std::size_t>(hostapi::HandleByteCount(lines))) : "";
  }

  std::vector<ComponentInstance> instances_;
  std::vector<Handle> handles_;
};

// The 14 bytes of 'sptl' under 'vide' (codec type, codec, depth, quality),
// and whether the container has a 'reso' there.
struct Spatial {
  OSType codecType = 0;
  int16_t depth = -1;
  uint32_t quality = 0;
  bool hasResolution = false;
};
Spatial spatialOf(Handle container) {
  Spatial s;
  const int32_t video = hostapi::ChildAtomByIndex(container, 0, fourcc("vide"), int16_t{1}, nullptr);
  const int32_t atom = video ? hostapi::ChildAtomByIndex(container, video, fourcc("sptl"), int16_t{1}, nullptr) : 0;
  uint8_t b[14] = {};
  int32_t copied = 0;
  if (atom && hostapi::CopyAtomDataOut(container, atom, 14, b, &copied) == kNoError && copied == 14) {
    s.codecType = loadU32be(b);
    s.depth = static_cast<int16_t>(loadU16be(b + 8));
    s.quality = loadU32be(b + 10);
  }
  s.hasResolution = video && hostapi::ChildAtomByIndex(container, video, fourcc("reso"), int16_t{1}, nullptr) != 0;
  return s;
}

// A settings container holding only 'vide' / 'sptl' of a depth.
Handle spatialContainer(OSType codecType, int16_t depth) {
  Handle c = nullptr;
  EXPECT_EQ(hostapi::CreateAtomContainer(&c), kNoError);
  int32_t video = 0;
  EXPECT_EQ(hostapi::InsertChildAtom(c, 0, fourcc("vide"), 1, int16_t{0}, 0, nullptr, &video), kNoError);
  uint8_t b[14] = {};
  storeU32be(b, codecType);
  storeU16be(b + 8, static_cast<uint16_t>(depth));
  storeU32be(b + 10, kLosslessQuality);
  EXPECT_EQ(hostapi::InsertChildAtom(c, video, fourcc("sptl"), 1, int16_t{0}, 14, b, nullptr), kNoError);
  return c;
}

PixelMap pixelMap(OSType format, int16_t width, int16_t height, Bytes& pixels, int32_t rowBytes) {
  PixelMap map;
  const Rect bounds{0, 0, height, width};
  EXPECT_EQ(hostapi::InitPixelMap(&map, format, &bounds, pixels.data(), rowBytes, nullptr), kNoError);
  return map;
}

// 16-bit pixels: the TGA compressor stores the host's big-endian words
// little-endian, and the decompressor gives the same words back.
TEST_F(RasterComponents, SixteenBitPixelsKeepTheirWords) {
  constexpr int16_t kWidth = 5, kHeight = 3;
  Bytes pixels(kWidth * 2 * kHeight);
  for (std::size_t i = 0; i < pixels.size(); i += 2) storeU16be(&pixels[i], static_cast<uint16_t>(0x8000 | (i * 2731) % 0x7FFF));
  pixels[2] = pixels[0], pixels[3] = pixels[1];  // two equal pixels do not make a run
  const PixelMap source = pixelMap(16, kWidth, kHeight, pixels, kWidth * 2);
  const ComponentInstance codec = open(fourcc("imco"), fourcc("tga "));
  ASSERT_NE(codec, 0u);
  Handle descriptor = nullptr;
  const Bytes file = compress(source, 16, fourcc("tga "), codec, &descriptor);
  ASSERT_GT(file.size(), 18u);
  EXPECT_EQ(file[2], 10);
  EXPECT_EQ(file[16], 16);
  EXPECT_EQ(file[17], 0x20);
  // Each row: one literal packet of five pixels, little-endian words.
  for (int y = 0; y < kHeight; ++y) {
    const std::size_t at = 18 + static_cast<std::size_t>(y) * 11;
    EXPECT_EQ(file[at], 4) << y;
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t p = static_cast<std::size_t>(y * kWidth + x) * 2;
      EXPECT_EQ(file[at + 1 + 2 * x], pixels[p + 1]);
      EXPECT_EQ(file[at + 2 + 2 * x], pixels[p]);
    }
  }

  auto& d = *reinterpret_cast<ImageDescriptor*>(*descriptor);
  d.codecType = fourcc("tga ");
  d.width = kWidth, d.height = kHeight, d.depth = 16;
  Bytes back(pixels.size(), 0);
  PixelMap destination = pixelMap(16, kWidth, kHeight, back, kWidth * 2);
  const Rect rect{0, 0, kHeight, kWidth};
  d.dataSize = static_cast<int32_t>(file.size());
  ASSERT_EQ(hostapi::DecompressImageData(file.data(), descriptor, &destination, &rect, nullptr, 0, nullptr, nullptr, 0, 0,
                                         static_cast<int32_t>(file.size()), nullptr, nullptr),
            kNoError);
  EXPECT_EQ(back, pixels);
}

TEST_F(RasterComponents, BmpCompressorRowsAndFiles) {
  const ComponentInstance codec = open(fourcc("imco"), fourcc("WRLE"));
  ASSERT_NE(codec, 0u);
  // Flag clear: a 2 x 2 32-bit image is two rows of 6 bytes and 2 of
  // padding, bottom row first, alpha dropped.
  Bytes argb = {0x10, 1, 2, 3, 0x20, 4, 5, 6, 0x30, 7, 8, 9, 0x40, 10, 11, 12};
  const Bytes rows = compress(pixelMap(32, 2, 2, argb, 8), 24, fourcc("WRLE"), codec);
  EXPECT_EQ(rows, (Bytes{9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}));

  // Flag set: a 1 x 1 1-bit image is a 66-byte file.
  ASSERT_EQ(host::callComponent(codec, int16_t{0x100}, int16_t{1}), 0);
  Bytes bit = {0x80, 0, 0, 0};
  PixelMap map = pixelMap(1, 1, 1, bit, 4);
  Handle table = nullptr;
  ASSERT_EQ(hostapi::GetStandardColorTable(1, &table), kNoError);
  map.colorTable = own(table);
  const Bytes file = compress(map, 1, fourcc("WRLE"), codec);
  ASSERT_EQ(file.size(), 66u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(loadU32le(&file[2]), 66u);
  EXPECT_EQ(loadU32le(&file[10]), 62u);
  EXPECT_EQ(file[28], 1);
  EXPECT_EQ(file[62], 0x80);

  // Settings: 'bmeh' round-trips; foreign settings change nothing.
  Handle settings = own(hostapi::AllocHandle(0));
  ASSERT_EQ(host::callComponent(codec, codec_selectors::kGetSettings, settings), 0);
  ASSERT_EQ(host::callComponent(codec, int16_t{0x100}, int16_t{0}), 0);
  Handle foreign = own(hostapi::AllocClearedHandle(8));
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kSetSettings, foreign), 0);
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kSetSettings, settings), 0);
  EXPECT_EQ(compress(map, 1, fourcc("WRLE"), codec).size(), 66u);  // the flag came back
}

TEST_F(RasterComponents, ExporterDepthsContainersAndTexts) {
  const ComponentInstance tga = open(fourcc("grex"), fourcc("TPIC"));
  const ComponentInstance bmp = open(fourcc("grex"), fourcc("BMPf"));
  ASSERT_NE(tga, 0u);
  ASSERT_NE(bmp, 0u);
  EXPECT_EQ(text(tga), "Depth: Best Depth\r");
  EXPECT_EQ(text(bmp), "Depth: Best Depth\r");
  struct Case {
    ComponentInstance exporter;
    int32_t depth;
    ComponentResult result;
    const char* text;
  };
  const Case cases[] = {
      {tga, 1, kParamError, nullptr},       {tga, 40, 0, "Depth: 256 Grays\r"},   {tga, 16, 0, "Depth: Thousands of Colors\r"},
      {tga, 32, 0, "Depth: Millions of Colors+\r"}, {bmp, 16, kParamError, nullptr}, {bmp, 36, 0, "Depth: 16 Grays\r"},
      {bmp, 33, 0, "Depth: Black and White\r"},     {bmp, 32, 0, "Depth: Millions of Colors\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::callComponent(c.exporter, sel::kSetDepth, c.depth), c.result) << c.depth;
    if (c.text) {
      EXPECT_EQ(text(c.exporter), c.text) << c.depth;
    }
  }

  // BMP right after open: 'sptl' names the compressor at the best depth,
  // and there is no 'reso' until a resolution is set.
  const ComponentInstance fresh = open(fourcc("grex"), fourcc("BMPf"));
  Handle settings = nullptr;
  ASSERT_EQ(host::callComponent(fresh, sel::kGetSettingsAsAtomContainer, &settings), 0);
  own(settings);
  Spatial spatial = spatialOf(settings);
  EXPECT_EQ(spatial.codecType, fourcc("WRLE"));
  EXPECT_EQ(spatial.depth, 0);
  EXPECT_EQ(spatial.quality, kLosslessQuality);
  EXPECT_FALSE(spatial.hasResolution);
  ASSERT_EQ(host::callComponent(fresh, sel::kSetResolution, Fixed{0x00960000}, Fixed{0x00960000}), 0);
  Handle withResolution = nullptr;
  ASSERT_EQ(host::callComponent(fresh, sel::kGetSettingsAsAtomContainer, &withResolution), 0);
  EXPECT_TRUE(spatialOf(own(withResolution)).hasResolution);
  // A container whose depth set depth refuses fails with that error.
  EXPECT_EQ(host::callComponent(fresh, sel::kSetSettingsFromAtomContainer, own(spatialContainer(fourcc("WRLE"), 16))), kParamError);
  EXPECT_EQ(host::callComponent(fresh, sel::kSetSettingsFromAtomContainer, own(spatialContainer(fourcc("WRLE"), 8))), 0);
  int32_t depth = 0;
  EXPECT_EQ(host::callComponent(fresh, sel::kGetDepth, &depth), 0);
  EXPECT_EQ(depth, 8);

  Handle tgaSettings = nullptr;
  ASSERT_EQ(host::callComponent(tga, sel::kGetSettingsAsAtomContainer, &tgaSettings), 0);
  spatial = spatialOf(own(tgaSettings));
  EXPECT_EQ(spatial.codecType, fourcc("tga "));
  EXPECT_EQ(spatial.depth, 32);
}

}  // namespace
}  // namespace velumar
