// The 'imdc' 'kpcd' decompressor through the host: its records, sizes and
// shared tables, the three destination formats, raw PhotoYCC, the scales it
// takes over, and the failures it reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/photocd/colour.h"
#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "velumar/selectors.h"
#include "tests/formats/photocd/synthetic_pack.h"

namespace velumar::photocd {
namespace {

using testing::synthetic;

// Loads the built component into the host and drives it by two paths. One is the host's
// decompression call, which draws at 1:1 or through a matrix. The other sends selectors straight
// to an open instance, which lets a test see the capability flags and state data sizes of its own
// choosing. The pixels are compared between the two paths, between levels, and with values
// computed from the synthetic pack's planes. The fixture starts the host once, and this must
// happen before an instance is opened.
constexpr OSType kPhotoCD = fourcc("kpcd");

class PhotoCDDecompressor : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The component path and the message setting are in
  // place before the host starts, and the last argument of setenv replaces a value already in the
  // environment.
  static void SetUpTestSuite() {
    ::setenv("VELUMAR_COMPONENTS", VELUMAR_BINARY_DIR "/VelumarImage.vlx", 1);
    host::settings().printMessages = false;
    host::startHost();
  }
};

// Owns an image description for the length of a test and releases it at the end of the scope. The
// handle starts cleared, so fields not set here are zero. It must not be copied, as both copies
// would release the same handle.
struct OwnedDescriptor {
  Handle handle;
  OwnedDescriptor(int16_t width, int16_t height, int32_t dataSize, int16_t depth = 24) {
    handle = hostapi::AllocClearedHandle(kImageDescriptorSize);
    auto& d = *reinterpret_cast<ImageDescriptor*>(*handle);
    d.size = kImageDescriptorSize;
    d.codecType = kPhotoCD;
    d.width = width;
    d.height = height;
    d.depth = depth;
    d.dataSize = dataSize;
    d.colorTableId = kNoColorTableId;
  }
  ~OwnedDescriptor() { hostapi::ReleaseHandle(handle); }
};

// Opens the decompressor on construction and closes it at the end of the scope. An id of 0 means
// that opening failed, and then there is nothing to close.
struct Instance {
  ComponentInstance id = hostapi::OpenDefaultInstance(fourcc("imdc"), kPhotoCD);
  ~Instance() {
    if (id) hostapi::CloseComponentInstance(id);
  }
};

// Pixels of `format` drawn by the host's decompression at 1:1.
struct Drawn {
  OSErr result = 0;
  int32_t rowBytes = 0;
  std::vector<uint8_t> pixels;
  // The bytes per pixel must match the format drawn: 4, 2 or 1. In a 16-bit image 384 pixels wide,
  // pixel (3, 2) starts at 2 x 768 + 3 x 2 = 1542.
  const uint8_t* at(int x, int y, int bytesPerPixel) const { return pixels.data() + y * rowBytes + x * bytesPerPixel; }
};

// The stated size goes into the descriptor, while the call itself gets the true length of the
// data. Keeping them apart lets a test claim a size that the data does not have.
Drawn draw(const std::vector<uint8_t>& data, int16_t width, int16_t height, int32_t dataSize, OSType format) {
  OwnedDescriptor descriptor(width, height, dataSize);
  Drawn out;
  // Format 40 is the grey one, with one byte per pixel.
  const int bytes = format == 32 ? 4 : format == 16 ? 2 : 1;
  out.rowBytes = width * bytes;
  // A fill of 0xAB makes pixels that were left undrawn stand out in the comparisons.
  out.pixels.assign(static_cast<std::size_t>(out.rowBytes) * height, 0xAB);
  PixelMap destination;
  const Rect bounds{0, 0, height, width};
  Handle grey = format == 40 ? hostapi::GetGreyColorTable(40) : nullptr;
  hostapi::InitPixelMap(&destination, format, &bounds, out.pixels.data(), out.rowBytes, grey);
  out.result = hostapi::DecompressImageData(data.data(), descriptor.handle, &destination, nullptr, nullptr, 0, nullptr, nullptr,
                                            kHighAccuracy, 0, static_cast<int32_t>(data.size()), nullptr, nullptr);
  // Released only after decompression, because the destination was set up with this colour table.
  if (grey) hostapi::ReleaseHandle(grey);
  return out;
}

const ConversionTables& tables() {
  static const ConversionTables t = [] {
    ConversionTables built;
    buildTables(built);
    return built;
  }();
  return t;
}

TEST_F(PhotoCDDecompressor, RecordsAndSelectors) {
  Instance codec;
  ASSERT_NE(codec.id, 0u);
  EXPECT_EQ(hostapi::GetComponentVersion(codec.id), 0x00020018);
  uint8_t record[72] = {};
  EXPECT_EQ(host::callComponent(codec.id, codec_selectors::kGetCodecInfo, record), 0);
  // The name is stored with its length in front: record[0] holds 8 and the characters follow from
  // record[1].
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 1), record[0]), "Photo CD");
  EXPECT_EQ(host::callComponent(codec.id, codec_selectors::kGetCodecInfo, static_cast<uint8_t*>(nullptr)), kParamError);
  EXPECT_EQ(host::callComponent(codec.id, codec_selectors::kBusy), 0);
  for (int16_t selector : {int16_t{9}, int16_t{0x0A}}) EXPECT_EQ(host::callComponent(codec.id, selector), kCodecUnimplementedError);
}

TEST_F(PhotoCDDecompressor, CompressedSizes) {
  Instance codec;
  const auto& pack = synthetic().bytes;
  // The end of the 4Base data as a big-endian sector number. Bytes 0x01 and 0x86 would mean sector
  // 390, so the data would end at 390 x 2048 = 798720.
  const uint16_t fourBaseEnd = static_cast<uint16_t>(pack[5635] << 8 | pack[5636]);
  const uint16_t sixteenBaseEnd = static_cast<uint16_t>(pack[5637] << 8 | pack[5638]);
  std::vector<uint8_t> noSixteen = pack;
  // An end sector of 0 stands for a pack without 16Base data, so asking for 3072 x 2048 must fail.
  noSixteen[5637] = noSixteen[5638] = 0;
  std::vector<uint8_t> unsigned_ = pack;
  unsigned_[2048] = 'X';
  struct Case {
    int16_t width, height;
    int32_t dataSize;
    const std::vector<uint8_t>* data;
    ComponentResult result;
    int32_t size;
  };
  // For a pack, the size is where the level's data ends, counted from the start of the pack. A row
  // of 192 luma samples needs 192 x 3 / 2 = 288 bytes with its chroma, so Base/16 ends at 8192 +
  // 128 x 288 = 45056. The size 589824 is exactly 768 x 512 x 3 / 2, which marks raw data.
  const Case cases[] = {
      {768, 512, 589824, nullptr, 0, 589824},  // raw: no header read
      {192, 128, int32_t(pack.size()), &pack, 0, 8192 + 128 * 288},
      {384, 256, int32_t(pack.size()), &pack, 0, 194560},
      {768, 512, int32_t(pack.size()), &pack, 0, 196608 + 512 * 1152},
      {1536, 1024, int32_t(pack.size()), &pack, 0, fourBaseEnd * 2048},
      {3072, 2048, int32_t(pack.size()), &pack, 0, sixteenBaseEnd * 2048},
      {3072, 2048, int32_t(pack.size()), &noSixteen, kCodecDataError, 0},
      {500, 512, int32_t(pack.size()), &pack, kParamError, 0},
      {768, 512, int32_t(pack.size()), &unsigned_, kCodecDataError, 0},
  };
  for (const Case& c : cases) {
    OwnedDescriptor d(c.width, c.height, c.dataSize);
    // Starts at a value no case expects, so a success that leaves the size unwritten is noticed.
    int32_t size = -1;
    const uint8_t* data = c.data ? c.data->data() : nullptr;
    const int32_t available = c.data ? static_cast<int32_t>(c.data->size()) : 0;
    EXPECT_EQ(host::callComponent(codec.id, codec_selectors::kGetCompressedImageSize, d.handle, data, available,
                                  static_cast<const DataLoadingRecord*>(nullptr), &size),
              c.result)
        << c.width;
    if (c.result == 0) {
      EXPECT_EQ(size, c.size) << c.width;
    }
  }
  OwnedDescriptor d(768, 512, 589824);
  EXPECT_EQ(host::callComponent(codec.id, codec_selectors::kGetCompressedImageSize, d.handle, pack.data(), int32_t(pack.size()),
                                static_cast<const DataLoadingRecord*>(nullptr), static_cast<int32_t*>(nullptr)),
            kParamError);
}

TEST_F(PhotoCDDecompressor, TablesSharedUntilUnregistered) {
  Instance first, second;
  const Component component = hostapi::ComponentOfInstance(first.id);
  // The component's reference value stands for the record its instances share.
  const intptr_t shared = hostapi::GetComponentReferenceValue(component);
  EXPECT_NE(shared, 0);
  EXPECT_EQ(hostapi::CountComponentInstances(component), 2);
  {
    // Opening a third instance must find the existing record, and closing it must leave that
    // record in place for the other two.
    Instance third;
    EXPECT_EQ(hostapi::GetComponentReferenceValue(component), shared);
  }
  // Sent while two instances are still open. The shared record must go at once, yet the component
  // can still be opened afterwards.
  EXPECT_EQ(host::callComponent(first.id, selectors::kUnregister, component), 0);
  EXPECT_EQ(hostapi::GetComponentReferenceValue(component), 0);
  // A later instance builds a new record and decodes as before.
  Instance later;
  EXPECT_NE(hostapi::GetComponentReferenceValue(component), 0);
  const auto& p = synthetic();
  EXPECT_EQ(draw(p.bytes, 192, 128, int32_t(p.bytes.size()), 32).result, kNoError);
}

TEST_F(PhotoCDDecompressor, ThreeDestinationFormats) {
  const auto& p = synthetic();
  const auto argb = draw(p.bytes, 384, 256, int32_t(p.bytes.size()), 32);
  const auto rgb16 = draw(p.bytes, 384, 256, int32_t(p.bytes.size()), 16);
  const auto grey = draw(p.bytes, 384, 256, int32_t(p.bytes.size()), 40);
  ASSERT_EQ(argb.result, kNoError);
  ASSERT_EQ(rgb16.result, kNoError);
  ASSERT_EQ(grey.result, kNoError);
  for (int y = 0; y < 256; ++y) {
    // The carried error starts again at zero on each row.
    int error[3] = {0, 0, 0};
    for (int x = 0; x < 384; ++x) {
      const uint8_t yv = p.base4.y[y * 384 + x];
      const uint8_t* a = argb.at(x, y, 4);
      // Chroma has half the width and height, so only even positions have a stored sample to
      // compute the exact colour from; the others are interpolated.
      if (x % 2 == 0 && y % 2 == 0) {
        const Rgb expected = toRgb<Green::tables>(tables(), yv, p.base4.c1[(y / 2) * 192 + x / 2], p.base4.c2[(y / 2) * 192 + x / 2]);
        ASSERT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{255, expected.r, expected.g, expected.b})) << x << "," << y;
      }
      // Grey depends on luma alone, so it can be checked at every pixel.
      ASSERT_EQ(*grey.at(x, y, 1), toGreyIndex(tables(), yv)) << x << "," << y;
      // 16-bit: each channel nudged by what the pixel before lost.
      const uint8_t* q = rgb16.at(x, y, 2);
      // The 16-bit pixel is big-endian, with five bits each for red, green and blue at shifts 10,
      // 5 and 0.
      const uint16_t word = static_cast<uint16_t>(q[0] << 8 | q[1]);
      for (int c = 0; c < 3; ++c) {
        const int adjusted = std::clamp(a[1 + c] + error[c], 0, 255);
        ASSERT_EQ((word >> (10 - 5 * c)) & 31, adjusted >> 3) << x << "," << y << " channel " << c;
        // The low three bits that were dropped, centred on zero, go to the next pixel. A run of
        // 135 gives 16 with error 3, then 138 gives 17 with error -2, then 133 gives 16, so the
        // dropped part evens out along the row.
        error[c] = (adjusted & 7) - 4;
      }
    }
  }
}

TEST_F(PhotoCDDecompressor, BrokenPacks) {
  const auto& p = synthetic();
  struct Case {
    std::size_t keep;
    int16_t width, height;
  };
  // Each length ends before the data its level needs. Base/16 starts at 8192 and ends at 45056, so
  // 4000 bytes hold none of it and 9000 only its beginning; 900000 bytes hold the whole Base but
  // not all of the 4Base rows.
  const Case cases[] = {{4000, 192, 128}, {9000, 192, 128}, {700000, 768, 512}, {900000, 1536, 1024}, {3000000, 3072, 2048}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> cut(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(c.keep));
    EXPECT_EQ(draw(cut, c.width, c.height, int32_t(cut.size()), 32).result, kCodecDataError) << c.keep;
  }
  // A depth of 8 instead of 24 must be refused at the prepare step, before data is handed over.
  OwnedDescriptor deep(768, 512, int32_t(p.bytes.size()), 8);
  Instance codec;
  CapabilityRecord capabilities{};
  DecompressRequest request;
  request.descriptor = deep.handle;
  request.capabilities = &capabilities;
  EXPECT_EQ(host::callComponent(codec.id, codec_selectors::kPreDecompress, &request), kCodecConditionError);
}

// One band of the whole image straight through the component, with a
// scaling matrix, into a destination of the scaled size.
struct Scaled {
  ComponentResult prepared = 0, decoded = 0;
  int32_t flags = 0;
  std::vector<uint8_t> pixels;
};

// The scale is 16.16 fixed point, so 0x8000 is one half and 768 becomes 384. A negative dataSize
// means the true length; 0 is passed on as it stands, for a descriptor that states no size.
Scaled drawScaled(const std::vector<uint8_t>& data, int16_t width, int16_t height, Fixed scale, int32_t dataSize = -1) {
  Scaled out;
  Instance codec;
  OwnedDescriptor descriptor(width, height, dataSize < 0 ? int32_t(data.size()) : dataSize);
  const int16_t w = static_cast<int16_t>(int64_t{width} * scale >> 16), h = static_cast<int16_t>(int64_t{height} * scale >> 16);
  out.pixels.assign(std::size_t(w) * h * 4, 0);
  Matrix matrix;
  matrix.m[0][0] = matrix.m[1][1] = scale;
  CapabilityRecord capabilities{};
  DecompressRequest request;
  request.descriptor = descriptor.handle;
  request.data = const_cast<uint8_t*>(data.data());
  request.bufferSize = int32_t(data.size());
  request.capabilities = &capabilities;
  request.matrix = &matrix;
  const Rect bounds{0, 0, h, w};
  hostapi::InitPixelMap(&request.destination, 32, &bounds, out.pixels.data(), w * 4, nullptr);
  request.sourceRect = {0, 0, height, width};
  request.destinationRect = bounds;
  // Preparing comes first, because it is the step that sets the capability flags and settles
  // whether the component does the scaling.
  out.prepared = host::callComponent(codec.id, codec_selectors::kPreDecompress, &request);
  out.flags = capabilities.flags;
  request.firstLine = 0;
  // Band lines count rows of the source, so the one band runs to the unscaled height. It is marked
  // as both the first and the last.
  request.lastLine = height;
  request.conditionFlags = kConditionFirstBand | kConditionLastBand;
  // Sent whatever the prepare step returned, so a test has to look at both results.
  out.decoded = host::callComponent(codec.id, codec_selectors::kBandDecompress, &request);
  return out;
}

TEST_F(PhotoCDDecompressor, RawPhotoYCC) {
  const auto& p = synthetic();
  // Without a header: the stored Base, the Base/16 with no stated size.
  const std::vector<uint8_t> base(p.bytes.begin() + 196608, p.bytes.begin() + 196608 + 589824);
  // A raw Base/16 is 192 x 128 luma bytes and two chroma planes of 96 x 64: 24576 + 12288 = 36864.
  const std::vector<uint8_t> base16(p.bytes.begin() + 8192, p.bytes.begin() + 8192 + 36864);
  EXPECT_EQ(draw(base, 768, 512, 589824, 32).pixels, draw(p.bytes, 768, 512, int32_t(p.bytes.size()), 32).pixels);
  // (A descriptor of no size goes straight to the component: the host's
  // decompression has no other way to say how much data there is.)
  EXPECT_EQ(drawScaled(base16, 192, 128, 0x10000, 0).pixels, draw(p.bytes, 192, 128, int32_t(p.bytes.size()), 32).pixels);
  // Any other size without the signature is not Photo CD data.
  EXPECT_EQ(draw(base, 768, 512, 589823, 32).result, kCodecDataError);
  // An image of 384 x 256 needs 147456 bytes, far more than the 36864 given, so the data cannot be
  // taken as raw.
  EXPECT_EQ(drawScaled(base16, 384, 256, 0x10000, 0).decoded, kCodecDataError);
}

TEST_F(PhotoCDDecompressor, HalfAndQuarterScalesUseTheLowerLevels) {
  const auto& p = synthetic();
  struct Case {
    int16_t width, height;
    Fixed scale;
    int16_t lowerWidth, lowerHeight;  // the level drawn 1:1 that the scaled draw equals
  };
  const Case cases[] = {
      {768, 512, 0x8000, 384, 256},
      {768, 512, 0x4000, 192, 128},
      {384, 256, 0x8000, 192, 128},
      {1536, 1024, 0x8000, 768, 512},  // Base alone, no corrections read
      {3072, 2048, 0x4000, 768, 512},
  };
  for (const Case& c : cases) {
    const Scaled scaled = drawScaled(p.bytes, c.width, c.height, c.scale);
    ASSERT_EQ(scaled.prepared, 0) << c.width;
    EXPECT_EQ(scaled.flags & kCodecScalingTakenOver, kCodecScalingTakenOver) << c.width;
    ASSERT_EQ(scaled.decoded, 0) << c.width;
    const auto lower = draw(p.bytes, c.lowerWidth, c.lowerHeight, int32_t(p.bytes.size()), 32);
    // The match must be exact: the scaled draw has to take the stored lower level, not shrink the
    // larger one.
    EXPECT_EQ(scaled.pixels, lower.pixels) << c.width << " at " << c.scale;
  }
  // 1536 at one half reads no correction data: a pack whose 4Base area is
  // garbage still draws it.
  std::vector<uint8_t> broken = p.bytes;
  // Overwrites sectors 388 to 399, which hold the code table and the beginning of the 4Base rows.
  std::fill(broken.begin() + 388 * 2048, broken.begin() + 400 * 2048, 0xFF);
  EXPECT_EQ(drawScaled(broken, 1536, 1024, 0x8000).decoded, 0);
  // The same pack at full size must fail, which shows that the damage is real and that the
  // half-size draw did not read it.
  EXPECT_EQ(drawScaled(broken, 1536, 1024, 0x10000).decoded, kCodecDataError);
  // Scales it does not take over are the host's.
  EXPECT_EQ(drawScaled(p.bytes, 384, 256, 0x4000).flags & kCodecScalingTakenOver, 0);
  // This would be 1536 x 1024, a level that needs corrections. The same image at one quarter is
  // taken over, as it comes down to Base.
  EXPECT_EQ(drawScaled(p.bytes, 3072, 2048, 0x8000).flags & kCodecScalingTakenOver, 0);
}

TEST_F(PhotoCDDecompressor, ScaledDrawsThroughTheHost) {
  // The host's decompression with a scaling matrix: at one half and one
  // quarter the codec draws the lower level itself, and the destination
  // gets exactly that level's pixels.
  const auto& p = synthetic();
  struct Case {
    Fixed scale;
    int16_t width, height;
  };
  for (const Case& c : {Case{0x8000, 384, 256}, Case{0x4000, 192, 128}}) {
    OwnedDescriptor descriptor(768, 512, int32_t(p.bytes.size()));
    std::vector<uint8_t> pixels(std::size_t(c.width) * c.height * 4, 0);
    PixelMap destination;
    const Rect bounds{0, 0, c.height, c.width};
    hostapi::InitPixelMap(&destination, 32, &bounds, pixels.data(), c.width * 4, nullptr);
    Matrix matrix;
    matrix.m[0][0] = matrix.m[1][1] = c.scale;
    // Unlike drawScaled, this leaves it to the host to prepare the codec and hand over the matrix.
    ASSERT_EQ(hostapi::DecompressImageData(p.bytes.data(), descriptor.handle, &destination, nullptr, &matrix, 0, nullptr, nullptr,
                                           kHighAccuracy, 0, int32_t(p.bytes.size()), nullptr, nullptr),
              kNoError);
    EXPECT_EQ(pixels, draw(p.bytes, c.width, c.height, int32_t(p.bytes.size()), 32).pixels) << c.scale;
  }
}

TEST_F(PhotoCDDecompressor, TwiceAndFourTimes) {
  const auto& p = synthetic();
  const auto base = draw(p.bytes, 192, 128, int32_t(p.bytes.size()), 32);
  for (Fixed scale : {Fixed{0x20000}, Fixed{0x40000}}) {
    // The factor as a whole number, 2 or 4. Source pixel (x, y) lands at (x * f, y * f) in rows of
    // 192 x f pixels: with f = 2, pixel (3, 1) is at index 2 x 384 + 6 = 774.
    const int f = scale >> 16;
    const Scaled big = drawScaled(p.bytes, 192, 128, scale);
    ASSERT_EQ(big.decoded, 0);
    EXPECT_EQ(big.flags & kCodecScalingTakenOver, kCodecScalingTakenOver);
    // Every f-th pixel of every f-th row is the 1:1 pixel.
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 192; ++x)
        ASSERT_EQ(std::memcmp(big.pixels.data() + (std::size_t(y * f) * 192 * f + x * f) * 4, base.at(x, y, 4), 4), 0) << x << "," << y;
    // Twice: the in-between pixel of a row is (p >> 1) + (q >> 1).
    if (f != 2) continue;
    // Stops one short, as the last pixel has no right-hand neighbour. Each value is halved before
    // adding, so two pixels of 255 give 127 + 127 = 254. Byte 0 is alpha and is left out.
    for (int x = 0; x + 1 < 192; ++x)
      for (int c = 1; c < 4; ++c)
        ASSERT_EQ(big.pixels[(2 * x + 1) * 4 + c], (base.at(x, 0, 4)[c] >> 1) + (base.at(x + 1, 0, 4)[c] >> 1)) << x;
  }
}

// Fails on every call. The test expects kCodecFlushError, so the loader's own -36 is not what the
// caller sees.
OSErr failingLoad(uint8_t**, int32_t, void*) { return -36; }
// Lets the other progress messages pass and stops only at an update, when drawing is already under
// way.
OSErr stopAtUpdate(int16_t message, Fixed, void*) { return message == kProgressUpdate ? -128 : 0; }

TEST_F(PhotoCDDecompressor, CallbackFailures) {
  const auto& p = synthetic();
  OwnedDescriptor descriptor(192, 128, int32_t(p.bytes.size()));
  std::vector<uint8_t> pixels(192 * 128 * 4);
  PixelMap destination;
  const Rect bounds{0, 0, 128, 192};
  hostapi::InitPixelMap(&destination, 32, &bounds, pixels.data(), 192 * 4, nullptr);
  // The window is shorter than the 45056 bytes that Base/16 reaches to, so the component has to
  // ask the loader for more.
  uint8_t window[32768] = {};
  const DataLoadingRecord loading{&failingLoad, nullptr};
  EXPECT_EQ(hostapi::DecompressImageData(window, descriptor.handle, &destination, nullptr, nullptr, 0, nullptr, nullptr,
                                         kHighAccuracy, 0, 32768, &loading, nullptr),
            kCodecFlushError);
  // Here the whole pack is in memory and no loader is given, so only the progress callback can
  // stop the draw.
  const ProgressRecord progress{&stopAtUpdate, nullptr};
  EXPECT_EQ(hostapi::DecompressImageData(p.bytes.data(), descriptor.handle, &destination, nullptr, nullptr, 0, nullptr, nullptr,
                                         kHighAccuracy, 0, int32_t(p.bytes.size()), nullptr, &progress),
            kCodecAbortError);
}

}  // namespace
}  // namespace velumar::photocd
