// The compressor path (selector 5): the exporter settings container, the
// codec it names, the source pixels at the asked depth, and the search for a
// quality whose result fits a target data size.
#include "tests/export/support.h"

namespace velumar::export_test {
namespace {

class CompressorPath : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    setMode(modes::kCompressor);
  }

  // A progress procedure that counts the compressions it sees open.
  static OSErr countOpens(int16_t message, Fixed, void* refCon) {
    if (message == kProgressOpen) ++*static_cast<int*>(refCon);
    return 0;
  }
};

TEST_F(CompressorPath, WritesTheCompressorsResult) {
  ASSERT_EQ(call(kSetInputOffscreen, pictureOffscreen(13, 7)), 0);
  ComponentResult result = -1;
  const Bytes bytes = exportToHandle(&result);
  ASSERT_EQ(result, 0);
  const QualityHeader h = qualityHeader(bytes);
  EXPECT_EQ(h.width, 13);
  EXPECT_EQ(h.height, 7);
  EXPECT_EQ(h.quality, kLosslessQuality);
  EXPECT_EQ(h.depth, 32) << "depth 0 is the input's depth";
  EXPECT_EQ(h.pixelSize, 32);
  EXPECT_GT(h.settingsBytes, 20u) << "the 'copa' container reached the codec";
  EXPECT_EQ(h.horizontalResolution, k72dpi);
  ASSERT_EQ(bytes.size(), kQualityHeaderSize + size_t{qualityPayload(kLosslessQuality)});
  // The payload starts with the first row's ARGB pixels.
  for (int x = 0; x < 13; ++x)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(bytes[kQualityHeaderSize + 4 * x + 1 + c], sample(x, 0, c)) << x;
}

// The search lowers the quality by 32 while the result is above the target:
// at most 33 compressions, or until the quality would reach 0, and the last
// result is written. Each compression reports progress once.
TEST_F(CompressorPath, QualitySearchForATargetSize) {
  struct Case {
    uint32_t quality;
    uint32_t targetSize;  // 0: none
    uint32_t finalQuality;
    int attempts;
  };
  const uint32_t header = kQualityHeaderSize;
  const Case cases[] = {
      {0x400, 0, 0x400, 1},                                   // no target: one compression
      {0x400, header + qualityPayload(0x400), 0x400, 1},      // fits at once, exactly
      {0x400, header + qualityPayload(512), 512, 17},         // fits after 16 steps down
      {0x1000, 1, 0x1000 - 32 * 32, 33},                      // never fits: 33 attempts
      {0x200, 1, 32, 16},                                     // never fits: stops before quality 0
      {0x230, 1, 0x10, 18},                                   // not a multiple of the step: stops above 0
  };
  ASSERT_EQ(call(kSetInputOffscreen, pictureOffscreen(6, 4)), 0);
  for (const Case& c : cases) {
    int opens = 0;
    const ProgressRecord progress{&countOpens, &opens};
    ASSERT_EQ(call(kSetProgressProcedure, &progress), 0);
    ASSERT_EQ(call(kSetCompressionQuality, c.quality), 0);
    ASSERT_EQ(call(kSetTargetDataSize, c.targetSize), 0);
    ComponentResult result = -1;
    const Bytes bytes = exportToHandle(&result);
    ASSERT_EQ(result, 0) << c.quality << " " << c.targetSize;
    EXPECT_EQ(qualityHeader(bytes).quality, c.finalQuality) << c.quality << " " << c.targetSize;
    EXPECT_EQ(bytes.size(), header + size_t{qualityPayload(c.finalQuality)});
    EXPECT_EQ(opens, c.attempts) << c.quality << " " << c.targetSize;
  }
}

// The source pixels are drawn at the 'sptl' depth; the host converts them
// to what the compressor asks for.
TEST_F(CompressorPath, DepthAndResolutionOfTheSource) {
  DrawingPort* input = pictureOffscreen(8, 3);
  ASSERT_EQ(call(kSetInputOffscreen, input), 0);
  ASSERT_EQ(call(kSetDepth, int32_t{40}), 0);
  ASSERT_EQ(call(kSetResolution, Fixed{150 << 16}, Fixed{300 << 16}), 0);
  ComponentResult result = -1;
  const Bytes bytes = exportToHandle(&result);
  ASSERT_EQ(result, 0);
  const QualityHeader h = qualityHeader(bytes);
  EXPECT_EQ(h.depth, 40);
  EXPECT_EQ(h.pixelSize, 8) << "grey pixels for depth 40";
  EXPECT_EQ(h.horizontalResolution, 150 << 16) << "'reso' is the pixel map's resolution while compressing";
  // The input's own resolution comes back afterwards.
  const auto* map = reinterpret_cast<const PixelMap*>(*hostapi::OffscreenPixelMap(input));
  EXPECT_EQ(map->horizontalResolution, k72dpi);
  EXPECT_EQ(map->verticalResolution, k72dpi);
}

// Data inputs are drawn into an offscreen made for their descriptor, and
// importer inputs into one of the importer's destination size.
TEST_F(CompressorPath, DataAndImporterInputsAreDrawnFirst) {
  const Bytes file = rowsFile(20, 9);
  Handle descriptor = rowsDescriptor(20, 9);
  ASSERT_EQ(call(kSetInputMemory, static_cast<const uint8_t*>(file.data()), static_cast<uint32_t>(file.size()), descriptor), 0);
  ASSERT_EQ(call(kSetInputOffsetAndLimit, uint32_t{kRowsHeaderSize}, kNoLimit), 0);
  ComponentResult result = -1;
  Bytes bytes = exportToHandle(&result);
  ASSERT_EQ(result, 0);
  QualityHeader h = qualityHeader(bytes);
  EXPECT_EQ(h.width, 20);
  EXPECT_EQ(h.height, 9);
  EXPECT_EQ(h.depth, 24);
  EXPECT_EQ(bytes[kQualityHeaderSize + 4 * 19 + 3], sample(19, 0, 2));

  const fs::path rows = path("image.fxst");
  writeFile(rows, file);
  OSErr err = 0;
  const ComponentInstance importer = host::openImporterForFile(rows.string(), &err);
  ASSERT_NE(importer, 0u) << err;
  Matrix matrix;
  ASSERT_EQ(hostapi::ScaleMatrixBy(&matrix, 2 * kFixedOne, kFixedOne, 0, 0), kNoError);
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kSetMatrix, static_cast<const Matrix*>(&matrix)), 0);
  ASSERT_EQ(call(kSetInputImporter, importer), 0);
  bytes = exportToHandle(&result);
  EXPECT_EQ(result, 0);
  h = qualityHeader(bytes);
  EXPECT_EQ(h.width, 40) << "the importer's destination rectangle";
  EXPECT_EQ(h.height, 9);
  EXPECT_EQ(call(kSetInputImporter, ComponentInstance{0}), 0);
  hostapi::CloseComponentInstance(importer);
}

TEST_F(CompressorPath, SettingsContainerMustNameTheCodec) {
  ASSERT_EQ(call(kSetInputOffscreen, pictureOffscreen(4, 4)), 0);
  Handle output = own(hostapi::AllocHandle(0));
  ASSERT_EQ(call(kSetOutputHandle, output), 0);
  Handle descriptor = reinterpret_cast<Handle>(1);
  EXPECT_EQ(call(kUseCompressor, static_cast<Handle>(nullptr), &descriptor), kParamError);
  EXPECT_EQ(descriptor, nullptr);

  auto container = [&](bool withVideo, int32_t spatialSize) {
    Handle c = nullptr;
    EXPECT_EQ(hostapi::CreateAtomContainer(&c), kNoError);
    int32_t video = 0;
    if (withVideo) {
      EXPECT_EQ(hostapi::InsertChildAtom(c, 0, fourcc("vide"), 1, 0, 0, nullptr, &video), kNoError);
    }
    uint8_t spatial[14] = {};
    storeU32be(spatial, kQualityCodec);
    storeU16be(spatial + 8, 32);
    storeU32be(spatial + 10, 0x200);
    EXPECT_EQ(hostapi::InsertChildAtom(c, withVideo ? video : 0, fourcc("sptl"), 1, 0, spatialSize, spatial, nullptr), kNoError);
    return c;
  };
  struct Case {
    bool video;
    int32_t spatialSize;
    ComponentResult result;
  };
  for (const Case& c : {Case{false, 14, kParamError}, Case{true, 10, kParamError}, Case{true, 14, 0}}) {
    Handle settings = container(c.video, c.spatialSize);
    descriptor = nullptr;
    EXPECT_EQ(call(kUseCompressor, settings, &descriptor), c.result) << c.video << " " << c.spatialSize;
    hostapi::ReleaseAtomContainer(settings);
    if (c.result != 0) {
      EXPECT_EQ(descriptor, nullptr);
      continue;
    }
    // The caller asked for the descriptor of what was written.
    ASSERT_NE(descriptor, nullptr);
    const auto& d = *reinterpret_cast<const ImageDescriptor*>(*descriptor);
    EXPECT_EQ(d.codecType, kQualityCodec);
    EXPECT_EQ(d.dataSize, static_cast<int32_t>(hostapi::HandleByteCount(output)));
    EXPECT_EQ(d.version, 1);
    hostapi::ReleaseHandle(descriptor);
  }
}

// 0 to -3 choose among the compressors of the type; any other value is the
// component itself.
TEST_F(CompressorPath, CodecChoiceOrComponent) {
  ASSERT_EQ(call(kSetInputOffscreen, pictureOffscreen(4, 2)), 0);
  const Component compressor = host::findComponent({fourcc("imco"), kQualityCodec});
  ASSERT_NE(compressor, 0u);
  for (int32_t choice : {0, -1, -2, -3, static_cast<int32_t>(compressor)}) {
    ASSERT_EQ(call(kSetSettingsFromAtomContainer, handleOf(containerOf({{kCodecChoiceAtom, static_cast<uint32_t>(choice)}}))), 0);
    ComponentResult result = -1;
    EXPECT_EQ(qualityHeader(exportToHandle(&result)).width, 4) << choice;
    EXPECT_EQ(result, 0) << choice;
  }
  // A component that is not there cannot be opened.
  ASSERT_EQ(call(kSetSettingsFromAtomContainer, handleOf(containerOf({{kCodecChoiceAtom, 0x7FFF0001u}}))), 0);
  ComponentResult result = 0;
  EXPECT_TRUE(exportToHandle(&result).empty());
  EXPECT_EQ(result, kCannotOpenHandlerError);
}

}  // namespace
}  // namespace velumar::export_test
