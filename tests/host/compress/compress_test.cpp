// The host's image compression services through compressors registered in
// this program: the compression sequence of CompressPixelMap (descriptor,
// prepare, the source converted to what the compressor asks for, bands,
// flush), MaxCompressedByteCount, and finding compressors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "host/api.h"
#include "host/components/registry.h"
#include "velumar/bytes.h"
#include "velumar/codec.h"

namespace velumar {
namespace {

// Drives the host's compression calls against compressors whose dispatch functions live in this
// program. The fixture registers them once for the suite; a test then sets answers in gRecorder,
// compresses, and checks the descriptor, the buffer and what recorderDispatch noted down.
// gRecorder is the one state shared by tests and compressor, so SetUp replaces it before each
// test, and answers must be set before the call they are meant for. The ranked compressors only
// describe themselves and serve the lookup tests.
constexpr OSType kCompressorType = fourcc("imco");
constexpr OSType kRecorderType = fourcc("tcmp");
constexpr OSType kRankedType = fourcc("trnk");

using Bytes = std::vector<uint8_t>;

// What the recording compressor does and what it saw.
struct Band {
  int32_t firstLine, lastLine, conditionFlags;
  PixelMap source;
  Bytes firstRow;
  bool hadProgress;
  bool hadFlush;
};

// A test sets the first half before it compresses; recorderDispatch fills in the second. The
// defaults make a compressor that takes 32-bit pixels, succeeds at prepare and produces five
// bytes, so a test changes only the answer it is about.
struct Recorder {
  // Prepare's answers.
  int16_t wantedPixelSize = 32;
  // Zero leaves the choice to wantedPixelSize.
  OSType wantedSourceType = 0;
  int16_t bandMinimum = 0;
  ComponentResult prepareResult = 0;
  // Band output: these bytes, through the flush procedure when there is one
  // (in pieces of `flushPiece`, each followed by a step back of 0).
  Bytes output = {1, 2, 3, 4, 5};
  int32_t claimedSize = -1;  // data size written to the descriptor; -1: the output's size
  // Seen.
  int prepares = 0;
  ImageDescriptor descriptorAtPrepare{};
  // Owned by the recorder. It is released before the next prepare replaces it, and again in SetUp
  // and TearDown, so code that overwrites this field or the whole recorder has to release the
  // handle first.
  Handle tableAtPrepare = nullptr;
  int32_t bufferSize = 0;
  std::vector<Band> bands;
  int32_t maxSizeQueries = 0;
};
// The dispatch functions reach this object by name and ignore their second argument, so what it
// holds does not depend on an instance still being open.
Recorder gRecorder;

// The codec information record of a compressor: name, version 3,
// revision 7, vendor 'test', and the three figures the choices rank by.
void codecInfo(uint8_t* record, const char* name, uint16_t speed, uint8_t accuracy, uint8_t level) {
  // Clearing comes first, so fields not set here read as zero. The name is a Pascal string: its
  // length in the first byte, then the characters without a terminator. Fields wider than a byte
  // are stored big-endian.
  std::memset(record, 0, codec_info::kSize);
  record[0] = static_cast<uint8_t>(std::strlen(name));
  std::memcpy(record + 1, name, record[0]);
  storeU16be(record + codec_info::kVersion, 3);
  storeU16be(record + codec_info::kRevisionLevel, 7);
  storeU32be(record + codec_info::kVendor, fourcc("test"));
  record[codec_info::kCompressionAccuracy] = accuracy;
  storeU16be(record + codec_info::kCompressionSpeed, speed);
  record[codec_info::kCompressionLevel] = level;
}

// The caller has to name the type that argument i has for the selector being handled; nothing here
// checks it.
template <class T>
T arg(const ComponentParamBlock* p, int i) {
  return unpackArgument<T>(p->arguments[i]);
}

// Handles each request to the recording compressor: it copies what it is shown into gRecorder and
// answers from the fields a test has set. Selectors not listed get kBadSelectorError.
ComponentResult recorderDispatch(ComponentParamBlock* p, void*) {
  Recorder& r = gRecorder;
  switch (p->selector) {
    case -1:
      // The storage is the global recorder, so all instances share one state and selector -2 has
      // nothing to free.
      hostapi::SetInstanceStorage(arg<ComponentInstance>(p, 0), &gRecorder);
      return 0;
    case -2:
      return 0;
    case codec_selectors::kGetCodecInfo:
      codecInfo(arg<uint8_t*>(p, 0), "Test codec", 10, 10, 10);
      return 0;
    case codec_selectors::kGetMaxCompressionSize: {
      ++r.maxSizeQueries;
      // Adding the depth to the area makes the answer depend on both arguments: 4 by 6 pixels at
      // depth 24 give 24 + 24 = 48, and at depth 8 they give 32.
      const Rect* rect = arg<const Rect*>(p, 1);
      *arg<int32_t*>(p, 4) = (rect->bottom - rect->top) * (rect->right - rect->left) + arg<int16_t>(p, 2);
      return 0;
    }
    case codec_selectors::kPreCompress: {
      auto* request = arg<CompressRequest*>(p, 0);
      ++r.prepares;
      // Copied by value, because the band step later writes the data size into this same
      // descriptor.
      std::memcpy(&r.descriptorAtPrepare, *request->descriptor, sizeof r.descriptorAtPrepare);
      // One test may compress several times, so the table of an earlier prepare is released here.
      // The field is then cleared, so that a descriptor without a table leaves null behind and not
      // a released handle.
      if (r.tableAtPrepare) hostapi::ReleaseHandle(r.tableAtPrepare);
      r.tableAtPrepare = nullptr;
      hostapi::GetDescriptorColorTable(request->descriptor, &r.tableAtPrepare);
      r.bufferSize = request->bufferSize;
      request->capabilities->wantedPixelSize = r.wantedPixelSize;
      request->capabilities->bandMinimum = r.bandMinimum;
      request->wantedSourcePixelType = r.wantedSourceType;
      return r.prepareResult;
    }
    case codec_selectors::kBandCompress: {
      auto* request = arg<CompressRequest*>(p, 0);
      const PixelMap& source = request->source;
      const int32_t width = source.bounds.right - source.bounds.left;
      // Rounds the bits of a row up to whole bytes, without any padding at the row's end: 5 pixels
      // of 4 bits are 20 bits, and (20 + 7) / 8 gives 3 bytes.
      const auto rowLength = static_cast<size_t>((width * source.pixelSize + 7) / 8);
      // The copied pixel map still points at pixels owned elsewhere, so the first row is copied
      // while the call lasts. Tests compare the recorded baseAddress but do not read through it.
      r.bands.push_back({request->firstLine, request->lastLine, request->conditionFlags, source,
                         Bytes(source.baseAddress, source.baseAddress + rowLength), request->progress.procedure != nullptr,
                         request->flush.procedure != nullptr});
      const FlushRecord& flush = request->flush;
      if (flush.procedure) {
        // Seven bytes of output go out as pieces of 2, 2, 2 and 1. With the null call after each
        // piece, the procedure runs 8 times.
        for (size_t at = 0; at < r.output.size(); at += 2) {
          const auto n = static_cast<int32_t>(std::min<size_t>(2, r.output.size() - at));
          // Any nonzero answer ends the band with kCodecFlushError, whatever the code was. A sink
          // that answers -36 is therefore seen by the caller as kCodecFlushError, after its first
          // call.
          if (flush.procedure(r.output.data() + at, n, flush.refCon)) return kCodecFlushError;
          if (flush.procedure(nullptr, 0, flush.refCon)) return kCodecFlushError;
        }
      } else {
        // Copies no more than the room stated in the request. The data size written below does not
        // depend on how much was copied.
        std::memcpy(request->data, r.output.data(), std::min<size_t>(r.output.size(), static_cast<size_t>(request->bufferSize)));
      }
      auto& d = *reinterpret_cast<ImageDescriptor*>(*request->descriptor);
      // Lets a test report a size that differs from the bytes written. Only a negative claim falls
      // back to the output's size; 0 counts as a claim.
      d.dataSize = r.claimedSize >= 0 ? r.claimedSize : static_cast<int32_t>(r.output.size());
      return 0;
    }
    default:
      return kBadSelectorError;
  }
}

// Three compressors of one type that differ only in their record.
template <uint16_t Speed, uint8_t Accuracy, uint8_t Level>
ComponentResult rankedDispatch(ComponentParamBlock* p, void*) {
  // Prepare and band requests end in kBadSelectorError here, so these compressors can be found and
  // ranked but not used to compress. Taking the figures as template arguments gives each
  // registration a plain function of its own.
  switch (p->selector) {
    case -1:
      hostapi::SetInstanceStorage(arg<ComponentInstance>(p, 0), &gRecorder);
      return 0;
    case -2:
      return 0;
    case codec_selectors::kGetCodecInfo:
      codecInfo(arg<uint8_t*>(p, 0), "Ranked", Speed, Accuracy, Level);
      return 0;
    default:
      return kBadSelectorError;
  }
}

// The vendor is 'test' for each registration, which the lookups that filter by vendor rely on.
// Passing another type registers a component that a search for compressors must pass over.
Component registerCompressor(OSType subtype, ComponentDispatch dispatch, OSType type = kCompressorType) {
  host::ComponentInfo info;
  info.description = {type, subtype, fourcc("test")};
  info.name = "Test compressor";
  info.source = "test";
  return host::registerComponent(info, dispatch);
}

// Gives each test a cleared descriptor, a 4096-byte buffer and a list of offscreens to dispose of.
// The components are static because registration happens once for the suite, while the handles are
// made anew for each test.
class Compression : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    recorder = registerCompressor(kRecorderType, recorderDispatch);
    // The order of registration is part of the test: choice 0 and ties between equal figures are
    // both expected to give the component registered first.
    ranked[0] = registerCompressor(kRankedType, rankedDispatch<100, 50, 10>);
    ranked[1] = registerCompressor(kRankedType, rankedDispatch<300, 20, 50>);
    ranked[2] = registerCompressor(kRankedType, rankedDispatch<200, 90, 30>);
    ranked[3] = registerCompressor(kRankedType, rankedDispatch<300, 90, 50>);
    // Shares the subtype but has another type, with figures above those of all four ranked
    // compressors. A ranking that ignored the type would pick this one.
    notACompressor = registerCompressor(kRankedType, rankedDispatch<999, 255, 255>, fourcc("imdc"));
  }

  void SetUp() override {
    if (gRecorder.tableAtPrepare) hostapi::ReleaseHandle(gRecorder.tableAtPrepare);
    gRecorder = Recorder{};
    descriptor = hostapi::AllocClearedHandle(kImageDescriptorSize);
    buffer = hostapi::AllocHandle(4096);
    ASSERT_TRUE(descriptor && buffer);
  }
  void TearDown() override {
    if (gRecorder.tableAtPrepare) hostapi::ReleaseHandle(gRecorder.tableAtPrepare);
    // The recorder outlives the fixture object, so without this the next SetUp would release the
    // same handle a second time.
    gRecorder.tableAtPrepare = nullptr;
    hostapi::ReleaseHandle(descriptor);
    hostapi::ReleaseHandle(buffer);
    for (DrawingPort* port : ports) hostapi::DisposeOffscreen(port);
  }

  // An offscreen of `format` whose pixel (x, y) has the colour of `colour`.
  PixelMap* offscreen(OSType format, Rect bounds, Handle table = nullptr) {
    // The pixels are not coloured here; a test that looks at colours calls paint() on the result.
    DrawingPort* port = nullptr;
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the caller gets null.
    EXPECT_EQ(hostapi::NewOffscreen(&port, format, &bounds, table, nullptr, 0), kNoError);
    if (!port) return nullptr;
    ports.push_back(port);
    Handle map = hostapi::OffscreenPixelMap(port);
    // Pinned before the map is handed out, since tests keep its baseAddress and compare it with
    // what the compressor saw.
    hostapi::PinPixels(map);
    return reinterpret_cast<PixelMap*>(*map);
  }

  static RGBColor colour(int x, int y) {
    // Both bytes of a sample are equal, so shifting right by 8 gives the 8-bit value: colour(1, 0)
    // has red 0x1111, which becomes 0x11, and blue 0x80. This holds up to x = 15 and y = 7; beyond
    // that the product no longer fits 16 bits.
    return {static_cast<uint16_t>(x * 0x1111), static_cast<uint16_t>(y * 0x2222), static_cast<uint16_t>(0x8080)};
  }
  // Fills one-pixel rectangles through the host, so the test needs no knowledge of how a format
  // stores its pixels. Colours count from the top left corner of the bounds. A failing ASSERT
  // leaves only this function, and the calling test goes on.
  static void paint(PixelMap* map) {
    for (int y = map->bounds.top; y < map->bounds.bottom; ++y)
      for (int x = map->bounds.left; x < map->bounds.right; ++x) {
        const Rect pixel{static_cast<int16_t>(y), static_cast<int16_t>(x), static_cast<int16_t>(y + 1), static_cast<int16_t>(x + 1)};
        const RGBColor c = colour(x - map->bounds.left, y - map->bounds.top);
        ASSERT_EQ(hostapi::FillPixelMapRect(map, &pixel, &c, nullptr), kNoError);
      }
  }

  // Passes quality 0x300 and no instance, so the compressor is found by type. The room in the
  // buffer is not an argument: only the pointer is passed, and the compressor is still expected to
  // be told 4096.
  OSErr compress(const PixelMap* source, const Rect& rect, int16_t depth, OSType type = kRecorderType,
                 const FlushRecord* flush = nullptr, const ProgressRecord* progress = nullptr, Handle table = nullptr) {
    return hostapi::CompressPixelMap(source, &rect, depth, 0x300, type, 0, table, 0, 0, flush, progress, descriptor, *buffer);
  }

  // Reads through the handle at each call. Take the reference after the compression it should
  // describe, since a handle that moves leaves an older reference stale.
  const ImageDescriptor& described() const { return *reinterpret_cast<const ImageDescriptor*>(*descriptor); }

  static inline Component recorder = 0;
  static inline Component ranked[4] = {};
  static inline Component notACompressor = 0;
  Handle descriptor = nullptr;
  Handle buffer = nullptr;
  std::vector<DrawingPort*> ports;
};

TEST_F(Compression, DescriptorIsFilledFromTheSourceAndTheCodec) {
  PixelMap* source = offscreen(32, {0, 0, 6, 10});
  paint(source);
  // Two different values, so that swapped or default resolutions would show in the descriptor.
  // They are 16.16 fixed-point numbers, hence the shift.
  source->horizontalResolution = 150 << 16;
  source->verticalResolution = 200 << 16;
  // The order is top, left, bottom, right, so the width is 9 - 2 = 7 and the height 5 - 1 = 4.
  const Rect rect{1, 2, 5, 9};
  ASSERT_EQ(compress(source, rect, 24), kNoError);
  const ImageDescriptor& d = described();
  EXPECT_EQ(d.size, kImageDescriptorSize);
  EXPECT_EQ(d.codecType, kRecorderType);
  EXPECT_EQ(d.width, 7);
  EXPECT_EQ(d.height, 4);
  EXPECT_EQ(d.depth, 24);
  EXPECT_EQ(d.horizontalResolution, 150 << 16);
  EXPECT_EQ(d.verticalResolution, 200 << 16);
  EXPECT_EQ(d.spatialQuality, 0x300u);
  EXPECT_EQ(d.frameCount, 1);
  EXPECT_EQ(d.version, 3);
  EXPECT_EQ(d.revisionLevel, 7);
  EXPECT_EQ(d.vendor, fourcc("test"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.name + 1), d.name[0]), "Test codec");
  EXPECT_EQ(d.colorTableId, kNoColorTableId);
  EXPECT_EQ(d.dataSize, 5) << "what the compressor produced";
  EXPECT_EQ(Bytes(*buffer, *buffer + 5), gRecorder.output);
  EXPECT_EQ(gRecorder.tableAtPrepare, nullptr) << "no colour table for direct pixels";
  EXPECT_EQ(gRecorder.bufferSize, 4096) << "the room left in the caller's handle";

  // One band of the rectangle, first and last, read from the rectangle's
  // pixels with bounds at the origin.
  ASSERT_EQ(gRecorder.bands.size(), 1u);
  const Band& band = gRecorder.bands[0];
  EXPECT_EQ(band.firstLine, 0);
  EXPECT_EQ(band.lastLine, 4);
  EXPECT_EQ(band.conditionFlags, kConditionFirstBand | kConditionLastBand);
  EXPECT_EQ(band.source.bounds.bottom, 4);
  EXPECT_EQ(band.source.bounds.right, 7);
  // Byte 0 of a 32-bit pixel holds no colour sample; red is byte 1 and green byte 2. The rectangle
  // starts at left 2 and top 1, so the band's first pixel has to be the source's pixel (2, 1).
  EXPECT_EQ(band.firstRow[1], colour(2, 1).red >> 8);
  EXPECT_EQ(band.firstRow[2], colour(2, 1).green >> 8);
  EXPECT_FALSE(band.hadFlush);
}

TEST_F(Compression, IndexedSourcesCarryTheirColourTable) {
  Handle table = nullptr;
  ASSERT_EQ(hostapi::GetStandardColorTable(4, &table), kNoError);
  PixelMap* source = offscreen(4, {0, 0, 3, 5}, table);
  paint(source);
  // With the default of 32 the 4-bit source would be redrawn, and the comparison of addresses at
  // the end would fail.
  gRecorder.wantedPixelSize = 4;
  ASSERT_EQ(compress(source, {0, 0, 3, 5}, 4), kNoError);
  ASSERT_NE(gRecorder.tableAtPrepare, nullptr);
  EXPECT_EQ(hostapi::HandleByteCount(gRecorder.tableAtPrepare), hostapi::HandleByteCount(table));
  // Compares the entries only, so a difference in the header fields does not count.
  EXPECT_EQ(0, std::memcmp(*gRecorder.tableAtPrepare + kColorTableHeaderSize, *table + kColorTableHeaderSize,
                           static_cast<size_t>(hostapi::HandleByteCount(table) - kColorTableHeaderSize)));
  ASSERT_EQ(gRecorder.bands.size(), 1u);
  EXPECT_EQ(gRecorder.bands[0].source.baseAddress, source->baseAddress) << "the source's own pixels";
  hostapi::ReleaseColorTable(table);
}

// The source is redrawn in the layout prepare asked for, a pixel type
// before a pixel size; a layout it already has is read as it is.
TEST_F(Compression, SourceIsConvertedToTheWantedLayout) {
  struct Case {
    OSType sourceFormat;
    int16_t wantedSize;
    OSType wantedType;
    OSType seenFormat;  // as the compressor's pixel map says it: pixel format, else pixel size
    int16_t seenPixelSize;
    bool converted;
  };
  // Format and pixel size are checked apart because wanted sizes 40 and 8 both arrive with 8-bit
  // pixels and differ only in format. In the last row neither a size nor a type is wanted, and the
  // source is read as it is.
  const Case cases[] = {
      {32, 32, 0, 32, 32, false},
      {32, 40, 0, 40, 8, true},
      {24, 32, 0, 32, 32, true},
      {32, 0, kRGB48PixelFormat, kRGB48PixelFormat, 48, true},
      {kRGB48PixelFormat, 32, kRGB48PixelFormat, kRGB48PixelFormat, 48, false},
      {32, 8, 0, 8, 8, true},
      {32, 0, 0, 32, 32, false},
  };
  for (const Case& c : cases) {
    // One recorder serves all the cases, so the band of the previous case has to go before the
    // count below can mean this compression.
    gRecorder.bands.clear();
    gRecorder.wantedPixelSize = c.wantedSize;
    gRecorder.wantedSourceType = c.wantedType;
    PixelMap* source = offscreen(c.sourceFormat, {0, 0, 2, 3});
    paint(source);
    ASSERT_EQ(compress(source, {0, 0, 2, 3}, 24), kNoError) << fourccText(c.sourceFormat);
    ASSERT_EQ(gRecorder.bands.size(), 1u);
    const PixelMap& seen = gRecorder.bands[0].source;
    const OSType format = seen.pixelFormat ? seen.pixelFormat : static_cast<OSType>(seen.pixelSize);
    EXPECT_EQ(format, c.seenFormat) << fourccText(c.sourceFormat) << " " << c.wantedSize;
    EXPECT_EQ(seen.pixelSize, c.seenPixelSize);
    EXPECT_EQ(seen.baseAddress != source->baseAddress, c.converted) << fourccText(c.sourceFormat) << " " << c.wantedSize;
    // Only this layout has its bytes checked. The second pixel starts at byte 4, so its red is
    // byte 5, expected as 0x11, and its blue byte 7, expected as 0x80.
    if (c.seenFormat == 32) {
      // Colours survive the conversion (8 bits of each 16-bit sample).
      EXPECT_EQ(gRecorder.bands[0].firstRow[4 + 1], colour(1, 0).red >> 8);
      EXPECT_EQ(gRecorder.bands[0].firstRow[4 + 3], colour(1, 0).blue >> 8);
    }
  }
  gRecorder.wantedPixelSize = 12;
  // A type would win over the size, and the 12 would then not be looked at.
  gRecorder.wantedSourceType = 0;
  EXPECT_EQ(compress(offscreen(32, {0, 0, 2, 3}), {0, 0, 2, 3}, 24), kCodecConditionError) << "a size no layout has";
}

TEST_F(Compression, FlushProcedureTakesTheOutput) {
  struct Sink {
    Bytes bytes;
    int calls = 0;
    OSErr answer = 0;
  } sink;
  // A lambda without captures converts to the plain function pointer the record holds, so the sink
  // has to travel through refCon. A call with null data is counted but adds no bytes.
  const FlushRecord flush{[](uint8_t* data, int32_t count, void* refCon) -> OSErr {
                            auto& s = *static_cast<Sink*>(refCon);
                            ++s.calls;
                            if (data) s.bytes.insert(s.bytes.end(), data, data + count);
                            return s.answer;
                          },
                          &sink};
  // A known pattern, so that a write to the buffer would show.
  std::memset(*buffer, 0xEE, 16);
  gRecorder.output = {9, 8, 7, 6, 5, 4, 3};
  gRecorder.claimedSize = 7;
  PixelMap* source = offscreen(32, {0, 0, 2, 2});
  ASSERT_EQ(compress(source, {0, 0, 2, 2}, 32, kRecorderType, &flush), kNoError);
  EXPECT_EQ(sink.bytes, gRecorder.output);
  EXPECT_EQ(sink.calls, 8);
  EXPECT_EQ((*buffer)[0], 0xEE) << "the buffer is not written with a flush procedure";
  EXPECT_EQ(described().dataSize, 7);
  ASSERT_EQ(gRecorder.bands.size(), 1u);
  EXPECT_TRUE(gRecorder.bands[0].hadFlush);

  sink.answer = -36;
  EXPECT_EQ(compress(source, {0, 0, 2, 2}, 32, kRecorderType, &flush), kCodecFlushError);
}

TEST_F(Compression, ProgressIsPassedOnExceptTheDefaultMarker) {
  PixelMap* source = offscreen(32, {0, 0, 2, 2});
  const ProgressRecord mine{[](int16_t, Fixed, void*) -> OSErr { return 0; }, nullptr};
  // The marker is a special value and not a procedure of this test, so the compressor is expected
  // to see no progress procedure at all.
  const ProgressRecord marker{kDefaultProgressProc, nullptr};
  ASSERT_EQ(compress(source, {0, 0, 2, 2}, 32, kRecorderType, nullptr, &mine), kNoError);
  ASSERT_EQ(compress(source, {0, 0, 2, 2}, 32, kRecorderType, nullptr, &marker), kNoError);
  ASSERT_EQ(gRecorder.bands.size(), 2u);
  EXPECT_TRUE(gRecorder.bands[0].hadProgress);
  EXPECT_FALSE(gRecorder.bands[1].hadProgress);
}

TEST_F(Compression, BadRequestsAreRefused) {
  PixelMap* source = offscreen(32, {0, 0, 4, 4});
  const Rect rect{0, 0, 4, 4};
  EXPECT_EQ(hostapi::CompressPixelMap(nullptr, &rect, 32, 0, kRecorderType, 0, nullptr, 0, 0, nullptr, nullptr, descriptor, *buffer),
            kParamError);
  EXPECT_EQ(hostapi::CompressPixelMap(source, &rect, 32, 0, kRecorderType, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, *buffer),
            kParamError);
  EXPECT_EQ(hostapi::CompressPixelMap(source, &rect, 32, 0, kRecorderType, 0, nullptr, 0, 0, nullptr, nullptr, descriptor, nullptr),
            kParamError);
  EXPECT_EQ(compress(source, {0, 0, 5, 4}, 32), kParamError) << "a rectangle outside the pixels";
  EXPECT_EQ(compress(source, {2, 2, 2, 4}, 32), kParamError) << "an empty rectangle";
  EXPECT_EQ(compress(source, rect, 32, fourcc("none")), -8961) << "no compressor of the type";
  // Covers all the calls above: each must be refused before the compressor is asked to prepare.
  EXPECT_EQ(gRecorder.prepares, 0);

  gRecorder.prepareResult = kCodecConditionError;
  EXPECT_EQ(compress(source, rect, 32), kCodecConditionError);
  EXPECT_TRUE(gRecorder.bands.empty());
  // Without this the next call would already fail at prepare and never reach the size claimed in
  // the band step.
  gRecorder.prepareResult = 0;
  // A compressor that says it produced more than the buffer holds.
  gRecorder.claimedSize = 5000;
  EXPECT_EQ(compress(source, rect, 32), kCodecFlushError);
}

TEST_F(Compression, MaxCompressedByteCountAsksTheCompressor) {
  PixelMap* source = offscreen(32, {0, 0, 4, 6});
  const Rect rect{0, 0, 4, 6};
  int32_t size = -1;
  ASSERT_EQ(hostapi::MaxCompressedByteCount(source, &rect, 24, 0x200, kRecorderType, 0, &size), kNoError);
  EXPECT_EQ(size, 24 + 24);
  EXPECT_EQ(gRecorder.maxSizeQueries, 1);
  // With an instance given, that instance answers.
  const ComponentInstance instance = host::openInstance(recorder);
  ASSERT_NE(instance, 0u);
  // The type is 0, so the compressor can be known only through the instance. Depth 8 gives 32,
  // which cannot be confused with the 48 left from the first query.
  ASSERT_EQ(hostapi::MaxCompressedByteCount(source, &rect, 8, 0x200, 0, instance, &size), kNoError);
  EXPECT_EQ(size, 24 + 8);
  ASSERT_EQ(hostapi::CompressPixelMap(source, &rect, 32, 0, 0, instance, nullptr, 0, 0, nullptr, nullptr, descriptor, *buffer),
            kNoError);
  EXPECT_EQ(described().codecType, kRecorderType) << "the type of the instance given";
  EXPECT_EQ(described().version, 3);
  hostapi::CloseComponentInstance(instance);
  EXPECT_EQ(hostapi::MaxCompressedByteCount(source, &rect, 24, 0, fourcc("none"), 0, &size), -8961);
  // A failed query sets the size to 0; the 32 of the earlier query must not survive.
  EXPECT_EQ(size, 0);
  EXPECT_EQ(hostapi::MaxCompressedByteCount(source, &rect, 24, 0, kRecorderType, 0, nullptr), kParamError);
}

// The last argument is either a choice from 0 down to -3 or a component. In order of registration
// the speeds are 100, 300, 200, 300, the accuracies 50, 20, 90, 90 and the levels 10, 50, 30, 50.
// So -1 and -3 give ranked[1] and -2 gives ranked[2], each time the earlier of two equals.
TEST_F(Compression, FindCodecComponentByChoice) {
  EXPECT_EQ(hostapi::FindCodecComponent(kRankedType, 0), ranked[0]) << "any: the first registered";
  EXPECT_EQ(hostapi::FindCodecComponent(kRankedType, -1), ranked[1]) << "fastest; the first of equals";
  EXPECT_EQ(hostapi::FindCodecComponent(kRankedType, -2), ranked[2]) << "best fidelity";
  EXPECT_EQ(hostapi::FindCodecComponent(kRankedType, -3), ranked[1]) << "smallest";
  EXPECT_EQ(hostapi::FindCodecComponent(kRankedType, static_cast<int32_t>(ranked[2])), ranked[2]);
  EXPECT_EQ(hostapi::FindCodecComponent(0, static_cast<int32_t>(ranked[2])), ranked[2]) << "any type";
  EXPECT_EQ(hostapi::FindCodecComponent(kRecorderType, static_cast<int32_t>(ranked[2])), 0u) << "of another type";
  EXPECT_EQ(hostapi::FindCodecComponent(kRankedType, static_cast<int32_t>(notACompressor)), 0u) << "not a compressor";
  EXPECT_EQ(hostapi::FindCodecComponent(fourcc("none"), -1), 0u);

  std::vector<Component> found;
  // Passing each result back in walks on to the next match, and 0 ends the walk. A zero in a
  // filter field matches anything. The matches have to come in order of registration, without the
  // component of the other type.
  for (Component c = 0; (c = hostapi::NextMatchingComponent(c, kCompressorType, kRankedType, 0, 0, 0));) found.push_back(c);
  EXPECT_EQ(found, std::vector<Component>(std::begin(ranked), std::end(ranked)));
  EXPECT_EQ(hostapi::NextMatchingComponent(0, 0, kRankedType, fourcc("test"), 0, 0), ranked[0]);
  EXPECT_EQ(hostapi::NextMatchingComponent(0, fourcc("imdc"), kRankedType, 0, 0, 0), notACompressor);
  EXPECT_EQ(hostapi::NextMatchingComponent(0, kCompressorType, kRankedType, fourcc("othr"), 0, 0), 0u);
}

}  // namespace
}  // namespace velumar
