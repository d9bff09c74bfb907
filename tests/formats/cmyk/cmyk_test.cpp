// The CMYK decompressor, through the host's base decompressor: CMYK pixels
// in, 32-bit ARGB out, by the ink formula.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"

namespace velumar {
namespace {

// Loads the built plug-in into the host once for both tests. The results of the load are not
// looked at here; each test starts by asserting that the codec can be found or opened.
class CMYK : public ::testing::Test {
 protected:
  // The variable and the settings come before startHost, so that they are in place when the
  // components load.
  static void SetUpTestSuite() {
    ::setenv("VELUMAR_COMPONENTS", VELUMAR_BINARY_DIR "/VelumarImage.vlx", 1);
    host::settings().printMessages = false;
    host::startHost();
  }
};

// Describes tightly packed 32-bit CMYK, so 3 x 2 pixels give a dataSize of 24. Fields not set here
// stay zero from the cleared allocation. The caller releases the handle.
Handle cmykDescriptor(int16_t width, int16_t height) {
  Handle h = hostapi::AllocClearedHandle(kImageDescriptorSize);
  auto& d = *reinterpret_cast<ImageDescriptor*>(*h);
  d.size = kImageDescriptorSize;
  d.codecType = kCMYKPixelFormat;
  d.width = width;
  d.height = height;
  d.depth = 32;
  d.dataSize = width * height * 4;
  d.colorTableId = kNoColorTableId;
  return h;
}

TEST_F(CMYK, InkFormulaThroughTheBaseDecompressor) {
  ASSERT_NE(host::findComponent({fourcc("imdc"), kCMYKPixelFormat}), 0u);
  struct Pixel {
    uint8_t c, m, y, k;
    uint8_t a, r, g, b;
  };
  // Each colour is 255 - ink - black, held at 0. In the fifth pixel red is 255 - 10 - 40 = 205; in
  // the fourth it would be 255 - 100 - 200 = -45 and becomes 0, while green is 255 - 50 - 200 = 5.
  const Pixel pixels[] = {
      {0, 0, 0, 0, 255, 255, 255, 255},      // no ink: white
      {0, 0, 0, 255, 255, 0, 0, 0},          // full black
      {255, 0, 0, 0, 255, 0, 255, 255},      // full cyan
      {100, 50, 0, 200, 255, 0, 5, 55},      // 255 - 100 is not above 200
      {10, 20, 30, 40, 255, 205, 195, 185},
      {255, 255, 255, 255, 255, 0, 0, 0},
  };
  // Width times height must equal the number of pixels listed above, as the checking loop indexes
  // the table by position.
  constexpr int16_t kWidth = 3, kHeight = 2;
  std::vector<uint8_t> data;
  for (const auto& p : pixels) data.insert(data.end(), {p.c, p.m, p.y, p.k});
  Handle descriptor = cmykDescriptor(kWidth, kHeight);

  // Rows longer than 4 x width keep the bytes past each row.
  constexpr int32_t kRowBytes = 32;
  // The fill value marks bytes that the decompressor did not touch, which the last loop relies on.
  std::vector<uint8_t> pixelsOut(kRowBytes * kHeight, 0xAB);
  PixelMap destination;
  const Rect bounds{0, 0, kHeight, kWidth};
  ASSERT_EQ(hostapi::InitPixelMap(&destination, 32, &bounds, pixelsOut.data(), kRowBytes, nullptr), kNoError);
  ASSERT_EQ(hostapi::DecompressImageData(data.data(), descriptor, &destination, nullptr, nullptr, 0, nullptr, nullptr,
                                         kHighAccuracy, 0, 0, nullptr, nullptr),
            kNoError);
  // Pixel i sits at row i / 3 and column i % 3, so pixel 4 starts at byte 32 + 4 = 36 and not at
  // 16 as in the packed input.
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const uint8_t* out = pixelsOut.data() + (i / kWidth) * kRowBytes + (i % kWidth) * 4;
    const Pixel& p = pixels[i];
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{p.a, p.r, p.g, p.b})) << i;
  }
  // Bytes 12 to 31 of each row lie past the three pixels and must keep the fill.
  for (int y = 0; y < kHeight; ++y)
    for (int x = kWidth * 4; x < kRowBytes; ++x) EXPECT_EQ(pixelsOut[y * kRowBytes + x], 0xAB);
  hostapi::ReleaseHandle(descriptor);
}

// Calls the codec by selector on an instance of its own, without the host's decompression call, to
// check the size, buffer and information requests one by one.
TEST_F(CMYK, CompressedSizeAndBuffers) {
  const ComponentInstance codec = hostapi::OpenDefaultInstance(fourcc("imdc"), kCMYKPixelFormat);
  ASSERT_NE(codec, 0u);
  Handle descriptor = cmykDescriptor(3, 2);
  int32_t size = 0;
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kGetCompressedImageSize, descriptor, static_cast<const uint8_t*>(nullptr),
                                int32_t{0}, static_cast<const DataLoadingRecord*>(nullptr), &size),
            0);
  // 3 x 2 pixels of 4 bytes, worked out with no data pointer and a data size of 0.
  EXPECT_EQ(size, 24);
  // With nowhere to put the size the codec must return an error and not write through the null
  // pointer.
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kGetCompressedImageSize, descriptor, static_cast<const uint8_t*>(nullptr),
                                int32_t{0}, static_cast<const DataLoadingRecord*>(nullptr), static_cast<int32_t*>(nullptr)),
            kParamError);
  // The codec supplies the buffer and fills in its address and row bytes: 3 pixels of 4 bytes give
  // 12, so the two rows span 24 bytes.
  DecompressRequest request;
  request.descriptor = descriptor;
  ASSERT_EQ(host::callComponent(codec, codec_selectors::kProvideImageBuffer, &request), 0);
  ASSERT_NE(request.destination.baseAddress, nullptr);
  EXPECT_EQ(request.destination.rowBytes, 12);
  std::memset(request.destination.baseAddress, 0, 24);  // the whole buffer is writable
  // The buffer is handed back by its base address while the instance that provided it is still
  // open.
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kReleaseImageBuffer, static_cast<void*>(request.destination.baseAddress)), 0);
  uint8_t record[72] = {};
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kGetCodecInfo, record), 0);
  // The record opens with a counted string: the first byte is the length and the characters follow
  // without a terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 1), record[0]), "CMYK");
  EXPECT_EQ(hostapi::GetComponentVersion(codec), 0x0003000D);
  hostapi::CloseComponentInstance(codec);
  hostapi::ReleaseHandle(descriptor);
}

}  // namespace
}  // namespace velumar
