// The base exporter's input sources (0x25-0x36) and what it answers about
// the input (0x37-0x3D): reads with offsets and limits, one input at a
// time, importers that may or may not be read plainly, pictures, pixel maps
// and offscreens, and undecoded data streamed to the decompressor.
#include "tests/export/support.h"

namespace velumar::export_test {
namespace {

// Fill byte for read buffers. It lies outside the values 0 to 63 that counting(64) yields, so a
// byte that still holds it was not written by the read.
constexpr uint8_t kUntouched = 0xEE;

// Byte i holds i modulo 256, so up to 256 bytes each value names its own position and a read from
// the wrong place shows up.
Bytes counting(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i);
  return data;
}

// Reads of memory and of a file through its data handler give the same
// answers: what the input holds between its offset and its limit, and -39
// with what there is when a read passes the end.
TEST_F(ExportTest, ReadsStopAtTheEndOfTheInput) {
  const Bytes data = counting(64);
  const fs::path file = path("data.bin");
  writeFile(file, data);
  Handle descriptor = own(hostapi::AllocClearedHandle(kImageDescriptorSize));
  // inputOffset and limit are both positions in the whole input, with limit exclusive, while
  // offset counts from inputOffset. copied is how many bytes must arrive even when the result is
  // an error.
  struct Case {
    uint32_t inputOffset, limit, offset, size;
    ComponentResult result;
    uint32_t copied;
  };
  // With the window 10 to 40 there are 30 bytes to read. Reading 10 from offset 25 leaves 5, so
  // bytes 35 to 39 of the input arrive along with the error. A start at or far past the end, such
  // as 1000, gives the same error with nothing copied.
  const Case cases[] = {
      {0, kNoLimit, 0, 64, 0, 64},       {0, kNoLimit, 60, 8, kEndOfDataError, 4},
      {0, kNoLimit, 64, 4, kEndOfDataError, 0}, {0, kNoLimit, 1000, 4, kEndOfDataError, 0},
      {10, 40, 0, 30, 0, 30},            {10, 40, 25, 10, kEndOfDataError, 5},
      {10, 40, 30, 1, kEndOfDataError, 0},
  };
  for (bool fromFile : {false, true}) {
    ASSERT_EQ(fromFile ? setInputFile(file, descriptor) : call(kSetInputMemory, data.data(), uint32_t{64}, descriptor), 0);
    for (const Case& c : cases) {
      ASSERT_EQ(call(kSetInputOffsetAndLimit, c.inputOffset, c.limit), 0);
      uint32_t size = 0;
      ASSERT_EQ(call(kGetInputDataSize, &size), 0);
      // The limit counts only where it lies below the real size: 40 - 10 gives 30, while kNoLimit
      // gives the full 64.
      EXPECT_EQ(size, std::min(64u, c.limit) - c.inputOffset);
      // Four bytes beyond the requested size act as a guard against a read that writes too much.
      Bytes out(c.size + 4, kUntouched);
      EXPECT_EQ(call(kReadInputData, static_cast<void*>(out.data()), c.offset, c.size), c.result)
          << fromFile << " " << c.inputOffset << " " << c.offset;
      // For a read of 8 at offset 60, the first 4 bytes must be 60 to 63 and the other 8, guard
      // included, must be untouched. The data is indexed only below c.copied, so the case at
      // offset 1000 never reaches outside it.
      for (uint32_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < c.copied ? data[c.inputOffset + c.offset + i] : kUntouched) << fromFile << " byte " << i;
    }
    // The window 10 to 40 of the last case is still set and has data at offset 0, so the null
    // buffer here and the zero size below are refused for themselves and not as reads past the
    // end.
    EXPECT_EQ(call(kReadInputData, static_cast<void*>(nullptr), uint32_t{0}, uint32_t{4}), kParamError);
    uint8_t byte = 0;
    EXPECT_EQ(call(kReadInputData, static_cast<void*>(&byte), uint32_t{0}, uint32_t{0}), kParamError);
  }
  EXPECT_EQ(call(kSetInputOffsetAndLimit, uint32_t{10}, uint32_t{9}), kParamError);
}

// One exporter is given a file, an offscreen, a handle and then a missing file. After each change
// the getters of the former kind must fail, and the instance count shows whether the file's data
// handler was closed.
TEST_F(ExportTest, EachInputReplacesTheOneBefore) {
  const fs::path file = path("data.bin");
  writeFile(file, counting(16));
  Handle descriptor = own(hostapi::AllocClearedHandle(kImageDescriptorSize));
  // Taken before any input is set, so the later counts differ from it only by what the inputs hold
  // open.
  const int64_t before = host::liveInstanceCount();
  ASSERT_EQ(setInputFile(file, descriptor), 0);
  EXPECT_EQ(host::liveInstanceCount(), before + 1) << "the input's data handler";
  // A window other than the default, so that the check after the offscreen is set can tell a reset
  // from values that never changed.
  ASSERT_EQ(call(kSetInputOffsetAndLimit, uint32_t{2}, uint32_t{8}), 0);
  FileSpec spec{};
  ASSERT_EQ(call(kGetInputFile, &spec), 0);
  EXPECT_EQ(std::string(spec.path), file.string());
  Handle data = nullptr;
  EXPECT_EQ(call(kGetInputHandle, &data), kParamError) << "not a handle input";

  DrawingPort* port = pictureOffscreen(3, 3);
  ASSERT_EQ(call(kSetInputOffscreen, port), 0);
  // The count is back at its start: replacing the file input closed its data handler.
  EXPECT_EQ(host::liveInstanceCount(), before);
  EXPECT_EQ(call(kGetInputFile, &spec), kParamError);
  Handle reference = nullptr;
  OSType type = 1;
  EXPECT_EQ(call(kGetInputDataReference, &reference, &type), kParamError);
  EXPECT_EQ(reference, nullptr);
  // Both start at 1, a value neither may end with, so the getter must really have written 0 and
  // kNoLimit.
  uint32_t offset = 1, limit = 1;
  ASSERT_EQ(call(kGetInputOffsetAndLimit, &offset, &limit), 0);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(limit, kNoLimit);
  DrawingPort* got = nullptr;
  ASSERT_EQ(call(kGetInputOffscreen, &got), 0);
  EXPECT_EQ(got, port);
  Handle map = nullptr;
  EXPECT_EQ(call(kGetInputPixelMap, &map), kParamError);
  const uint8_t* memory = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(call(kGetInputMemory, &memory, &size), kParamError);
  uint8_t byte = 0;
  // An input without undecoded data answers a read and a size request with different errors: no
  // handler can be opened for the read, but the size request is a parameter error.
  EXPECT_EQ(call(kReadInputData, static_cast<void*>(&byte), uint32_t{0}, uint32_t{1}), kCannotOpenHandlerError);
  EXPECT_EQ(call(kGetInputDataSize, &size), kParamError);
  bool may = true;
  ASSERT_EQ(call(kMayExporterReadInputData, &may), 0);
  EXPECT_FALSE(may);

  Handle bytes = handleOf(counting(5));
  ASSERT_EQ(call(kSetInputHandle, bytes, descriptor), 0);
  ASSERT_EQ(call(kGetInputHandle, &data), 0);
  EXPECT_EQ(data, bytes);
  EXPECT_EQ(call(kGetInputOffscreen, &got), kParamError);

  // An input file that is not there is no input.
  EXPECT_EQ(setInputFile(path("missing.bin"), descriptor), kFileNotFoundError);
  // The failed set still dropped the handle input; the exporter does not fall back to the one
  // before.
  EXPECT_EQ(call(kGetInputHandle, &data), kParamError);
  EXPECT_EQ(host::liveInstanceCount(), before);
  EXPECT_EQ(call(kSetInputMemory, static_cast<const uint8_t*>(nullptr), uint32_t{4}, descriptor), kParamError);
  // A missing descriptor is refused as well as a missing data pointer. The size of 4 is within the
  // 5 bytes of the handle.
  EXPECT_EQ(call(kSetInputMemory, data ? *data : nullptr, uint32_t{4}, static_cast<Handle>(nullptr)), kParamError);
}

// An importer that draws its image unchanged may be read for its data;
// one with a matrix, a clip or another graphics mode may not.
TEST_F(ExportTest, ImporterInputIsReadOnlyWhenItDrawsPlainly) {
  const Bytes file = rowsFile(7, 5);
  const fs::path rows = path("image.fxst");
  writeFile(rows, file);
  OSErr err = 0;
  const ComponentInstance importer = host::openImporterForFile(rows.string(), &err);
  ASSERT_NE(importer, 0u) << err;
  ASSERT_EQ(call(kSetInputImporter, importer), 0);
  // For an importer input, size and read offsets count from the image data, not from the start of
  // its file, so the header is cut off for the comparison.
  const Bytes data(file.begin() + kRowsHeaderSize, file.end());

  bool may = false;
  ASSERT_EQ(call(kMayExporterReadInputData, &may), 0);
  EXPECT_TRUE(may);
  uint32_t size = 0;
  ASSERT_EQ(call(kGetInputDataSize, &size), 0);
  EXPECT_EQ(size, data.size());
  // Reading 8 bytes from 3 before the end must fill 3, report the end of the data and leave the
  // fourth byte as it was.
  Bytes tail(8, kUntouched);
  EXPECT_EQ(call(kReadInputData, static_cast<void*>(tail.data()), static_cast<uint32_t>(data.size() - 3), uint32_t{8}),
            kEndOfDataError);
  EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 3), Bytes(data.end() - 3, data.end()));
  EXPECT_EQ(tail[3], kUntouched);
  // Transcoding passes the data on as it is: the result equals the importer's data with no header
  // added.
  setMode(modes::kTranscode);
  ComponentResult result = -1;
  EXPECT_EQ(exportToHandle(&result), data);
  EXPECT_EQ(result, 0);

  Handle descriptor = nullptr;
  ASSERT_EQ(call(kGetInputImageDescriptor, &descriptor), 0);
  EXPECT_EQ(reinterpret_cast<const ImageDescriptor*>(*descriptor)->codecType, kRowsCodec);
  // The descriptor handed back belongs to the caller, who must release it.
  hostapi::ReleaseHandle(descriptor);
  int32_t depth = 0;
  ASSERT_EQ(call(kGetInputImageDepth, &depth), 0);
  EXPECT_EQ(depth, 24);

  // Shares may and size with the test body. An ASSERT that fails in here leaves only the lambda,
  // and the test goes on.
  auto expectNotPlain = [&](const char* why) {
    ASSERT_EQ(call(kMayExporterReadInputData, &may), 0);
    EXPECT_FALSE(may) << why;
    EXPECT_EQ(call(kGetInputDataSize, &size), kParamError) << why;
  };
  Handle clip = own(hostapi::NewRegion());
  // Rect runs top, left, bottom, right, so this is 3 wide and 5 high and cuts columns 3 to 6 off
  // the 7 x 5 image.
  const Rect part{0, 0, 5, 3};
  ASSERT_EQ(hostapi::RectRegion(clip, &part), kNoError);
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kSetClip, clip), 0);
  expectNotPlain("a clip inside the image");
  // What counts is whether the clip cuts anything off, not whether one is set. It also lifts the
  // narrow clip, so the graphics mode below is tried alone.
  const Rect all{-10, -10, 50, 50};
  ASSERT_EQ(hostapi::RectRegion(clip, &all), kNoError);
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kSetClip, clip), 0);
  ASSERT_EQ(call(kMayExporterReadInputData, &may), 0);
  EXPECT_TRUE(may) << "a clip around the whole image";
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kSetGraphicsMode, int32_t{0}, static_cast<const RGBColor*>(nullptr)), 0);
  expectNotPlain("copy mode without dither");
  // Replaces mode 0 before the matrix is set, so the copy mode is no longer there to explain the
  // next refusal.
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kSetGraphicsMode, int32_t{0x40}, static_cast<const RGBColor*>(nullptr)), 0);
  Matrix matrix;
  ASSERT_EQ(hostapi::ScaleMatrixBy(&matrix, 2 * kFixedOne, 2 * kFixedOne, 0, 0), kNoError);
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kSetMatrix, static_cast<const Matrix*>(&matrix)), 0);
  expectNotPlain("a scaling matrix");

  // Drawn through its matrix: twice the size, each pixel doubled.
  setMode(modes::kStandalone);
  // Not being readable bars only the plain use of the data; the standalone export draws the
  // importer and still works.
  const Bytes drawn = exportToHandle(&result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(drawn.size(), size_t{kStandaloneHeaderSize} + 14 * 10 * 3);
  EXPECT_EQ(loadU32be(&drawn[4]), 14u);
  // Compares the first of the three samples of each pixel. Output pixel (13, 9) must come from
  // source pixel (6, 4).
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 14; ++x) ASSERT_EQ(drawn[kStandaloneHeaderSize + (y * 14 + x) * 3], sample(x / 2, y / 2, 0)) << x << "," << y;
  // Zero is accepted and takes the importer out as input. This comes before the close, so the
  // exporter is not left with a closed instance.
  EXPECT_EQ(call(kSetInputImporter, ComponentInstance{0}), 0);
  hostapi::CloseComponentInstance(importer);
}

// What the base exporter reads from a picture itself: the frame at bytes
// 2-9 and, in a version 2 picture with the extended header, the
// resolutions at bytes 20 and 24.
TEST_F(ExportTest, PictureFrameAndResolution) {
  // Builds only as much as fits: below 10 bytes all stays zero, below 28 there is a frame but no
  // version or header. The resolutions are 16.16 fixed-point numbers, and differ so that a swap of
  // the two would be noticed.
  auto picture = [](Rect frame, uint16_t version, uint16_t headerVersion, size_t size) {
    Bytes p(size, 0);
    if (size >= 10) {
      storeU16be(&p[2], static_cast<uint16_t>(frame.top));
      storeU16be(&p[4], static_cast<uint16_t>(frame.left));
      storeU16be(&p[6], static_cast<uint16_t>(frame.bottom));
      storeU16be(&p[8], static_cast<uint16_t>(frame.right));
    }
    if (size >= 28) {
      storeU16be(&p[10], 0x0011);
      storeU16be(&p[12], version);
      storeU16be(&p[14], 0x0C00);
      storeU16be(&p[16], headerVersion);
      storeU32be(&p[20], 150u << 16);
      storeU32be(&p[24], 300u << 16);
    }
    return p;
  };
  struct Case {
    Bytes bytes;
    ComponentResult result;
    int16_t width, height;
    Fixed horizontal, vertical;
  };
  const Rect frame{10, 20, 110, 220};
  // The frame gives a width of 220 - 20 = 200 and a height of 110 - 10 = 100. Each of the next
  // three cases changes one condition of the first and must fall back to 72 dpi.
  const Case cases[] = {
      {picture(frame, 0x02FF, 0xFFFE, 40), 0, 200, 100, 150 << 16, 300 << 16},
      {picture(frame, 0x02FF, 0xFFFF, 40), 0, 200, 100, k72dpi, k72dpi},   // no extended header
      {picture(frame, 0x0200, 0xFFFE, 40), 0, 200, 100, k72dpi, k72dpi},   // version word not above 0x0200
      {picture(frame, 0x02FF, 0xFFFE, 28), 0, 200, 100, k72dpi, k72dpi},   // shorter than 40 bytes
      {picture(frame, 0, 0, 12), 0, 200, 100, k72dpi, k72dpi},
      {picture(frame, 0, 0, 8), kParamError, 0, 0, 0, 0},                  // no room for the frame
      {picture({5, 5, 5, 9}, 0, 0, 12), kParamError, 0, 0, 0, 0},          // empty frame
  };
  for (const Case& c : cases) {
    // Setting a picture succeeds even when it is too short or its frame is empty; the error comes
    // when its descriptor or dimensions are asked for. The depth is 24 in either case.
    ASSERT_EQ(call(kSetInputPicture, handleOf(c.bytes)), 0);
    Handle descriptor = nullptr;
    ASSERT_EQ(call(kGetInputImageDescriptor, &descriptor), c.result) << c.bytes.size();
    Rect dimensions{};
    EXPECT_EQ(call(kGetInputImageDimensions, &dimensions), c.result);
    int32_t depth = 0;
    EXPECT_EQ(call(kGetInputImageDepth, &depth), 0);
    EXPECT_EQ(depth, 24);
    // On an error there is no descriptor to look into or release.
    if (c.result) continue;
    const auto& d = *reinterpret_cast<const ImageDescriptor*>(*descriptor);
    EXPECT_EQ(d.codecType, fourcc("vpic"));
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.horizontalResolution, c.horizontal) << c.bytes.size();
    EXPECT_EQ(d.verticalResolution, c.vertical);
    EXPECT_EQ(d.depth, 24);
    EXPECT_EQ(d.spatialQuality, kLosslessQuality);
    EXPECT_EQ(d.frameCount, 1);
    EXPECT_EQ(d.colorTableId, kNoColorTableId);
    hostapi::ReleaseHandle(descriptor);
    // The frame's position is dropped: {10, 20, 110, 220} is answered as {0, 0, 100, 200}.
    EXPECT_EQ(dimensions.top, 0);
    EXPECT_EQ(dimensions.left, 0);
    EXPECT_EQ(dimensions.bottom, c.height);
    EXPECT_EQ(dimensions.right, c.width);
  }
}

// Pixel maps and offscreens are referred to, described by the host and
// copied by it; a pixel map's coordinates need not start at the origin.
TEST_F(ExportTest, PixelMapAndOffscreenInputs) {
  struct Case {
    OSType format;
    Rect bounds;
    int32_t depth;
    bool exact;  // the format holds the picture's colours exactly
  };
  // All bounds are 9 wide and 6 high wherever they start, for example 19 - 10 and 11 - 5. The
  // plain formats are answered with their own number as the depth, and so is kRGB48PixelFormat,
  // whose depth is the format code itself.
  const Case cases[] = {
      {32, {0, 0, 6, 9}, 32, true},
      {32, {5, 10, 11, 19}, 32, true},
      {24, {0, 0, 6, 9}, 24, true},
      {kRGB48PixelFormat, {-3, -4, 3, 5}, static_cast<int32_t>(kRGB48PixelFormat), true},
      {8, {0, 0, 6, 9}, 8, false},
  };
  for (const Case& c : cases) {
    for (bool asPixelMap : {false, true}) {
      DrawingPort* port = pictureOffscreen(9, 6, c.format, c.bounds);
      ASSERT_EQ(asPixelMap ? call(kSetInputPixelMap, hostapi::OffscreenPixelMap(port)) : call(kSetInputOffscreen, port), 0);
      const std::string what = fourccText(c.format) + (asPixelMap ? " pixel map" : " offscreen");
      Rect dimensions{};
      ASSERT_EQ(call(kGetInputImageDimensions, &dimensions), 0);
      // Unlike a picture's frame, the bounds keep their top left corner, negative values included.
      EXPECT_EQ(dimensions.top, c.bounds.top) << what;
      EXPECT_EQ(dimensions.left, c.bounds.left) << what;
      int32_t depth = 0;
      ASSERT_EQ(call(kGetInputImageDepth, &depth), 0);
      EXPECT_EQ(depth, c.depth) << what;
      Handle descriptor = nullptr;
      ASSERT_EQ(call(kGetInputImageDescriptor, &descriptor), 0);
      EXPECT_EQ(reinterpret_cast<const ImageDescriptor*>(*descriptor)->width, 9) << what;
      EXPECT_EQ(reinterpret_cast<const ImageDescriptor*>(*descriptor)->height, 6) << what;
      hostapi::ReleaseHandle(descriptor);

      ComponentResult result = -1;
      const Bytes bytes = exportToHandle(&result);
      ASSERT_EQ(result, 0) << what;
      ASSERT_EQ(bytes.size(), size_t{kStandaloneHeaderSize} + 9 * 6 * 3) << what;
      // The 8-bit format cannot hold the colours exactly, so for it only the size of the output is
      // checked.
      if (c.exact) {
        EXPECT_EQ(Bytes(bytes.begin() + kStandaloneHeaderSize, bytes.end()), rgbRows(9, 6)) << what;
      }
    }
  }
}

// Undecoded input reaches the decompressor straight from memory or a
// handle, or from a file through the 32 768-byte read-ahead window, which
// slides for inputs larger than itself and grows for a row that is.
TEST_F(ExportTest, UndecodedInputIsDrawnByItsDecompressor) {
  struct Size {
    int16_t width, height;
  };
  // At 3 bytes a pixel, 5 x 3 is 45 bytes and fits the window, 301 x 203 is 183,309 bytes and
  // makes it slide, and one row of 11,000 pixels is 33,000 bytes, more than the window's 32,768.
  for (const Size size : {Size{5, 3}, Size{301, 203}, Size{11000, 3}}) {
    const Bytes file = rowsFile(size.width, size.height);
    const fs::path stored = path("image.fxst");
    writeFile(stored, file);
    Handle descriptor = rowsDescriptor(size.width, size.height);
    const Bytes expected = standaloneFile(size.width, size.height, 0, rgbRows(size.width, size.height));
    Handle inHandle = handleOf(file);
    for (int kind = 0; kind < 3; ++kind) {
      const ComponentResult set = kind == 0   ? setInputFile(stored, descriptor)
                                  : kind == 1 ? call(kSetInputHandle, inHandle, descriptor)
                                              : call(kSetInputMemory, file.data(), static_cast<uint32_t>(file.size()), descriptor);
      ASSERT_EQ(set, 0) << kind;
      // The descriptor covers the rows alone, so the header must be skipped. This has to follow
      // each set of an input, which puts the offset back to 0.
      ASSERT_EQ(call(kSetInputOffsetAndLimit, uint32_t{kRowsHeaderSize}, kNoLimit), 0);
      ComponentResult result = -1;
      const Bytes bytes = exportToHandle(&result);
      EXPECT_EQ(result, 0) << kind << " " << size.width;
      EXPECT_TRUE(bytes == expected) << kind << " " << size.width << "x" << size.height;
    }
    // The input ends a row early: the decompressor is told so.
    writeFile(stored, Bytes(file.begin(), file.end() - 3 * size.width));
    // Set again after the file was shortened, and then the offset too. For 5 x 3, 30 of the 45
    // bytes remain, so two rows can be drawn and the third is missing.
    ASSERT_EQ(setInputFile(stored, descriptor), 0);
    ASSERT_EQ(call(kSetInputOffsetAndLimit, uint32_t{kRowsHeaderSize}, kNoLimit), 0);
    ComponentResult result = 0;
    exportToHandle(&result);
    EXPECT_EQ(result, kEndOfDataError) << size.width;
  }
}

}  // namespace
}  // namespace velumar::export_test
