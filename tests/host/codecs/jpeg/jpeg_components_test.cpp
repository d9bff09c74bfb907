// The JPEG importer ('grip' 'JPEG') and decompressor ('imdc' 'jpeg')
// through the host library, as callers reach them: component calls by
// selector, host operations through the host's operation table.
#include <gtest/gtest.h>

#include <cstring>

#include "host/app.h"
#include "host/components/registry.h"
#include "tests/host/codecs/jpeg/jpeg_fixtures.h"
#include "velumar/bytes.h"
#include "velumar/codec.h"
#include "velumar/host_operations.h"
#include "velumar/imaging.h"
#include "velumar/selectors.h"

// The test reaches host operations through this C entry, which hands out a table of functions for
// the requested version.
extern "C" const velumar::HostOperations* theVelumarDispatcher(uint32_t requestedVersion);

namespace velumar {
namespace {

using testing::JpegFixtures;
using testing::Pnm;
using namespace importer_selectors;

constexpr OSType kGrip = fourcc("grip");
constexpr OSType kImdc = fourcc("imdc");

// The table is fetched on the first use and kept for the rest of the program.
const HostOperations& ops() {
  static const HostOperations* table = theVelumarDispatcher(kHostOperationsVersion);
  return *table;
}

class JpegComponents : public ::testing::Test {
 protected:
  // The ASSERT keeps a test's body from running when either component is absent, so the tests can
  // open both without checking again.
  void SetUp() override {
    host::settings().printMessages = false;
    host::startHost();
    ASSERT_TRUE(host::findComponent({kGrip, fourcc("JPEG")}) && host::findComponent({kImdc, fourcc("jpeg")}))
        << "this host does not register the JPEG components";
  }
  // Runs after a failed ASSERT too, so tests leave their instances and handles to it. Instances
  // are closed before the handles they may have been given are released.
  void TearDown() override {
    for (ComponentInstance instance : instances_) ops().CloseComponentInstance(instance);
    for (Handle handle : handles_) ops().ReleaseHandle(handle);
  }

  // Records the instance for TearDown, so a test must not close it itself. A failed open is
  // reported as a test failure and returns 0, which is not recorded.
  ComponentInstance open(OSType type, OSType subtype) {
    ComponentResult result = 0;
    const ComponentInstance instance = host::openInstance(host::findComponent({type, subtype}), &result);
    EXPECT_EQ(result, 0);
    if (instance) instances_.push_back(instance);
    return instance;
  }
  // Takes charge of a handle: from here on TearDown releases it, so the caller must not, and must
  // not pass the same handle twice. A null handle is passed through unrecorded.
  Handle own(Handle handle) {
    if (handle) handles_.push_back(handle);
    return handle;
  }
  // Setting the file is expected to succeed whatever the file holds; the refusal test comes
  // through here with an empty file. Problems with the contents appear in the selectors called
  // afterwards.
  ComponentInstance importerFor(const std::filesystem::path& path) {
    const ComponentInstance importer = open(kGrip, fourcc("JPEG"));
    EXPECT_EQ(host::callComponent(importer, kSetDataFile, path.c_str()), 0);
    return importer;
  }
  // Returns a copy of the fixed part, which stays valid whatever happens to the handle's block.
  // The handle itself is owned by the fixture and can be passed on to a codec through the second
  // argument, which is left alone when no descriptor came back.
  ImageDescriptor descriptorOf(ComponentInstance importer, Handle* handle = nullptr) {
    Handle h = nullptr;
    EXPECT_EQ(host::callComponent(importer, kImageDescriptor, &h), 0);
    ImageDescriptor d{};
    if (!h) return d;
    own(h);
    // The size is checked because the copy below reads sizeof d bytes from the block.
    EXPECT_EQ(ops().HandleByteCount(h), kImageDescriptorSize);
    std::memcpy(&d, *h, sizeof d);
    if (handle) *handle = h;
    return d;
  }

  // The name must be one of the listed cases, which supply the size and the command that makes the
  // file. An unknown name fails the test and yields an empty path.
  static std::filesystem::path fixture(const char* name) {
    for (const auto& c : testing::jpegCases())
      if (std::string(c.name) == name) return JpegFixtures::get().make(c.name, c.width, c.height, c.command);
    ADD_FAILURE() << name;
    return {};
  }

 private:
  std::vector<ComponentInstance> instances_;
  std::vector<Handle> handles_;
};

// Reads a length byte and then that many characters. "Photo - JPEG" is stored as 12 followed by
// its 12 characters.
std::string pascal(const uint8_t* field) { return std::string(reinterpret_cast<const char*>(field + 1), field[0]); }

TEST_F(JpegComponents, ImporterDescribesTheStream) {
  struct Case {
    const char* name;
    int16_t depth;
    Fixed resolution;
  };
  // Resolution is a 16.16 fixed-point number, so 300 dots per inch is 300 << 16 = 19660800. The
  // grey file is described with depth 40, the host's 8-bit grey, and the CMYK file with 24 like
  // the colour ones.
  for (const Case& c : {Case{"cjpeg-420.jpg", 24, k72dpi}, Case{"cjpeg-progressive.jpg", 24, k72dpi},
                        Case{"cjpeg-grey.jpg", 40, k72dpi}, Case{"im-cmyk.jpg", 24, k72dpi},
                        Case{"im-density.jpg", 24, 300 << 16}, Case{"cjpeg-1x1.jpg", 24, k72dpi}}) {
    SCOPED_TRACE(c.name);
    const auto path = fixture(c.name);
    const ComponentInstance importer = importerFor(path);
    bool valid = false;
    EXPECT_EQ(host::callComponent(importer, kValidate, &valid), 0);
    EXPECT_TRUE(valid);

    const ImageDescriptor d = descriptorOf(importer);
    // The expected size comes from a separate decoder's output, not from the importer under test.
    const Pnm reference = JpegFixtures::get().reference(path);
    EXPECT_EQ(d.size, kImageDescriptorSize);
    EXPECT_EQ(d.codecType, fourcc("jpeg"));
    EXPECT_EQ(d.vendor, fourcc("tsly"));
    EXPECT_EQ(d.spatialQuality, kNormalQuality);
    EXPECT_EQ(d.width, reference.width);
    EXPECT_EQ(d.height, reference.height);
    EXPECT_EQ(d.depth, c.depth);
    EXPECT_EQ(d.horizontalResolution, c.resolution);
    EXPECT_EQ(d.verticalResolution, c.resolution);
    // The data size is that of the whole file, headers included.
    EXPECT_EQ(d.dataSize, static_cast<int32_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(d.frameCount, 1);
    EXPECT_EQ(d.colorTableId, -1);
    EXPECT_EQ(pascal(d.name), "Photo - JPEG");

    int32_t count = 0;
    EXPECT_EQ(host::callComponent(importer, kImageCount, &count), 0);
    EXPECT_EQ(count, 1);
    // Natural bounds are the base importer's, from this descriptor.
    Rect bounds{};
    EXPECT_EQ(host::callComponent(importer, kNaturalBounds, &bounds), 0);
    EXPECT_EQ(bounds.bottom, d.height);
    EXPECT_EQ(bounds.right, d.width);
  }
}

TEST_F(JpegComponents, ImporterRefusesWhatIsNotJpeg) {
  const auto folder = JpegFixtures::get().folder();
  const auto jpeg = testing::readFile(fixture("cjpeg-420.jpg"));
  // The two answers are kept apart because they look at different amounts of the file. Validation
  // can accept a file whose descriptor then fails.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
    ComponentResult descriptor;
  };
  // The first three files are not accepted as JPEG at all. The last two begin like one and
  // validate, but one ends before its size can be read and the other uses a kind of JPEG that is
  // refused, so their descriptor errors differ.
  const std::vector<Case> cases = {
      {"png.bin", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13}, false, kCodecDataError},
      {"short.bin", {0xFF, 0xD8}, false, kEndOfDataError},
      {"empty.bin", {}, false, kEndOfDataError},
      {"header-cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40), true, kEndOfDataError},
      {"lossless.jpg", {0xFF, 0xD8, 0xFF, 0xC3, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0}, true, kCodecDataError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(folder / c.name, c.bytes);
    const ComponentInstance importer = importerFor(folder / c.name);
    // Starts as the opposite of the expected answer, so an importer that does not write the result
    // fails the check.
    bool valid = !c.valid;
    EXPECT_EQ(host::callComponent(importer, kValidate, &valid), 0);
    EXPECT_EQ(valid, c.valid);
    // A non-null starting value shows that a failed call clears the caller's handle. The value is
    // compared and not dereferenced.
    Handle descriptor = reinterpret_cast<Handle>(1);
    EXPECT_EQ(host::callComponent(importer, kImageDescriptor, &descriptor), c.descriptor);
    EXPECT_EQ(descriptor, nullptr);
  }
  // A good file is used here, so the errors can come from nothing but the null arguments.
  const ComponentInstance importer = importerFor(fixture("cjpeg-420.jpg"));
  EXPECT_EQ(host::callComponent(importer, kImageDescriptor, static_cast<Handle*>(nullptr)), kParamError);
  EXPECT_EQ(host::callComponent(importer, kValidate, static_cast<bool*>(nullptr)), kParamError);
  EXPECT_EQ(host::callComponent(importer, kImageCount, static_cast<int32_t*>(nullptr)), kParamError);
  // Selector 0 is refused, not forwarded; what the importer does not answer
  // goes to the base importer.
  EXPECT_EQ(host::callComponent(importer, 0), kBadSelectorError);
  // One selector is answered by the base importer and one by the JPEG importer itself; a caller
  // gets the same yes for both.
  EXPECT_EQ(ops().QueryComponentCanDo(importer, kDraw), 1);
  EXPECT_EQ(ops().QueryComponentCanDo(importer, kImageDescriptor), 1);
}

TEST_F(JpegComponents, ImporterMimeList) {
  const ComponentInstance importer = importerFor(fixture("cjpeg-420.jpg"));
  Handle list = nullptr;
  ASSERT_EQ(host::callComponent(importer, kMIMETypeList, &list), 0);
  ASSERT_NE(list, nullptr);
  // The caller owns the returned list, so it is handed to the fixture for release.
  own(list);
  // Looks up the first atom of a type directly under the root, which is parent 0; the index counts
  // from 1. A missing atom becomes "(none)", so that the comparison prints something readable.
  auto text = [&](OSType type) {
    const int32_t atom = ops().ChildAtomByIndex(list, 0, type, 1, nullptr);
    if (!atom) return std::string("(none)");
    // The string takes the atom's full size, so a terminator stored with the text would make the
    // comparison fail.
    std::string value(static_cast<std::size_t>(ops().GetAtomDataSize(list, atom)), '\0');
    int32_t copied = 0;
    ops().CopyAtomDataOut(list, atom, static_cast<int32_t>(value.size()), value.data(), &copied);
    return value;
  };
  EXPECT_EQ(text(fourcc("mime")), "image/jpeg");
  EXPECT_EQ(text(fourcc("ext ")), "jpg,jpeg");
  EXPECT_EQ(text(fourcc("desc")), "JPEG Image");
  EXPECT_EQ(host::callComponent(importer, kMIMETypeList, static_cast<Handle*>(nullptr)), kParamError);
}

// The RGB samples of an ARGB pixel map, or the samples of a grey one.
std::vector<uint8_t> samplesOf(const PixelMap& map, int width, int height, bool grey) {
  std::vector<uint8_t> out;
  // Rows are stepped by the map's own stride, so padding at the end of a row is left out of the
  // samples.
  const int32_t rowBytes = ops().GetPixelMapRowBytes(&map);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = map.baseAddress + static_cast<std::ptrdiff_t>(y) * rowBytes;
    for (int x = 0; x < width; ++x) {
      // A grey pixel is one byte. For a colour pixel, bytes 1 to 3 are taken and the opacity byte
      // 0 is skipped.
      if (grey) out.push_back(row[x]);
      else out.insert(out.end(), row + 4 * x + 1, row + 4 * x + 4);
    }
  }
  return out;
}

TEST_F(JpegComponents, DrawingThroughTheBaseImporterMatchesDjpeg) {
  struct Case {
    const char* name;
    OSType depth;
  };
  // The grey file is drawn twice, once into a grey port and once into a 32-bit one, because the
  // expected pixels differ.
  for (const Case& c : {Case{"cjpeg-420.jpg", 32}, Case{"cjpeg-large.jpg", 32}, Case{"cjpeg-progressive.jpg", 32},
                        Case{"im-cmyk.jpg", 32}, Case{"cjpeg-grey.jpg", 40}, Case{"cjpeg-grey.jpg", 32}}) {
    SCOPED_TRACE(std::string(c.name) + " at depth " + std::to_string(c.depth));
    const auto path = fixture(c.name);
    const Pnm reference = JpegFixtures::get().reference(path);
    const ComponentInstance importer = importerFor(path);
    const Rect bounds{0, 0, static_cast<int16_t>(reference.height), static_cast<int16_t>(reference.width)};
    DrawingPort* port = nullptr;
    ASSERT_EQ(ops().NewOffscreen(&port, c.depth, &bounds, nullptr, nullptr, 0), 0);
    ASSERT_EQ(host::callComponent(importer, kSetDrawingTarget, port, static_cast<GraphicsDevice*>(nullptr)), 0);
    EXPECT_EQ(host::callComponent(importer, kDraw), 0);
    // The structure is copied, but its base address still points into the port's pixels, so the
    // port has to live until the samples are compared.
    const PixelMap map = *reinterpret_cast<PixelMap*>(*ops().OffscreenPixelMap(port));
    const bool grey = c.depth == 40;
    std::vector<uint8_t> want = reference.pixels;
    if (grey) {
      for (auto& v : want) v = static_cast<uint8_t>(255 - v);  // the host's grey: 0 = white
    } else if (reference.channels == 1) {
      // A grey file drawn into a colour port repeats its one sample in red, green and blue, so a
      // reference value of 90 becomes 90, 90, 90.
      want.clear();
      for (uint8_t v : reference.pixels) want.insert(want.end(), {v, v, v});
    }
    EXPECT_EQ(samplesOf(map, reference.width, reference.height, grey), want);
    ops().DisposeOffscreen(port);
  }
}

// Callbacks of the decompress request, recorded.
struct Calls {
  std::vector<int16_t> progress;
  std::vector<std::pair<OSErr, int16_t>> completions;
  std::vector<int32_t> loads;
  // A view, not a copy: the vector it is set from must outlive the calls.
  std::span<const uint8_t> file;
  std::vector<uint8_t> window;
  // The file offset of the window's first byte, which turns a pointer into the window back into a
  // file position.
  std::size_t windowStart = 0;
};

// Returns 0, no error, and just notes the message; the test checks the sequence afterwards.
OSErr recordProgress(int16_t message, Fixed, void* refCon) {
  static_cast<Calls*>(refCon)->progress.push_back(message);
  return 0;
}
void recordCompletion(OSErr result, int16_t flags, void* refCon) {
  static_cast<Calls*>(refCon)->completions.push_back({result, flags});
}
// A data-loading procedure over a window that moves: bytes are copied
// into a fresh buffer on every call, so a reader that kept a pointer into
// an earlier window would read freed memory.
OSErr loadWindow(uint8_t** pointer, int32_t count, void* refCon) {
  auto& calls = *static_cast<Calls*>(refCon);
  // Recorded before the null check, so a refused request appears in the list as well.
  calls.loads.push_back(count);
  if (!pointer) return kParamError;
  std::size_t position = 0;
  // Must run while the old window still exists. If the window starts at file offset 32768 and the
  // pointer is 100 bytes into it, reading continues at 32868. A null pointer, or no window yet,
  // starts at the beginning of the file.
  if (*pointer && !calls.window.empty()) position = calls.windowStart + static_cast<std::size_t>(*pointer - calls.window.data());
  // The inner minimum keeps the subtraction from wrapping when the position lies past the end. For
  // a file of 50000 bytes, position 32868 and count 32768, 17132 bytes are available.
  const std::size_t available = std::min<std::size_t>(static_cast<std::size_t>(count), calls.file.size() - std::min(position, calls.file.size()));
  // The bytes past the end of the file stay zero.
  std::vector<uint8_t> fresh(static_cast<std::size_t>(count), 0);
  if (available) std::memcpy(fresh.data(), calls.file.data() + position, available);
  // The old buffer is freed here, after the new one was allocated, so the two differ in address
  // and a stale pointer cannot be right by accident.
  calls.window = std::move(fresh);
  calls.windowStart = position;
  *pointer = calls.window.data();
  // A short read reports the end of the data although the remaining bytes were delivered and the
  // pointer was set. The codec has to use them, since the last window of a file is usually short.
  return available == static_cast<std::size_t>(count) ? 0 : kEndOfDataError;
}

struct Target {
  // Owns the memory that the map's base address points into. Moving a Target keeps that address; a
  // copy would have a map that still points into the original's pixels.
  std::vector<uint8_t> pixels;
  PixelMap map;
};

// A pixel map whose bounds do not start at 0, filled with a marker byte.
Target targetOf(OSType format, int width, int height) {
  Target t;
  // Formats other than 40 get four bytes per pixel, so the error cases with 16-bit and CMYK
  // destinations have room enough.
  const int bytes = format == 40 ? 1 : 4;
  const int32_t rowBytes = (width + 8) * bytes;
  t.pixels.assign(static_cast<std::size_t>(rowBytes) * (height + 6), 0x5A);
  // The bounds span height + 6 rows and width + 8 columns, matching the buffer. A 64 x 64 image
  // gets 70 rows of 72 pixels; at four bytes each that is 288 bytes a row and 20160 in total.
  const Rect bounds{-2, 10, static_cast<int16_t>(height + 4), static_cast<int16_t>(width + 18)};
  EXPECT_EQ(ops().InitPixelMap(&t.map, format, &bounds, t.pixels.data(), rowBytes, nullptr), 0);
  return t;
}

TEST_F(JpegComponents, DecompressorProtocol) {
  const ComponentInstance codec = open(kImdc, fourcc("jpeg"));

  uint8_t info[codec_info::kSize];
  // The filler makes a field that the codec leaves unwritten visible, such as the private data
  // that must be 0.
  std::memset(info, 0xEE, sizeof info);
  ASSERT_EQ(host::callComponent(codec, codec_selectors::kGetCodecInfo, info), 0);
  EXPECT_EQ(pascal(info), "Photo - JPEG");
  // Numbers in the record are stored big-endian, so they are loaded byte by byte and not through a
  // structure.
  EXPECT_EQ(loadU16be(info + codec_info::kVersion), 1);
  EXPECT_EQ(loadU32be(info + codec_info::kVendor), fourcc("tsly"));
  EXPECT_EQ(loadU32be(info + codec_info::kPrivateData), 0u);
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kGetCodecInfo, static_cast<uint8_t*>(nullptr)), kParamError);
  uint8_t named[codec_info::kSize];
  // The host's lookup by codec type has to give the same name as the component's own record.
  ASSERT_EQ(ops().GetCodecNameForType(named, fourcc("jpeg"), 0), 0);
  EXPECT_EQ(pascal(named), "Photo - JPEG");

  EXPECT_EQ(host::callComponent(codec, codec_selectors::kBusy), 0);
  // The decompressor has no delegate, so the target call and a selector outside its table are
  // refused and not forwarded.
  EXPECT_EQ(host::callComponent(codec, selectors::kTarget, codec), kBadSelectorError);
  EXPECT_EQ(host::callComponent(codec, 0x40), kBadSelectorError);
  EXPECT_EQ(ops().QueryComponentCanDo(codec, codec_selectors::kBandDecompress), 1);
  EXPECT_EQ(ops().QueryComponentCanDo(codec, codec_selectors::kBandCompress), 0);
}

TEST_F(JpegComponents, DecompressorBands) {
  struct Case {
    const char* name;
    OSType format;
    bool loading;
  };
  for (const Case& c : {Case{"cjpeg-420.jpg", 32, false}, Case{"cjpeg-large.jpg", 32, true},
                        Case{"cjpeg-progressive.jpg", 32, true}, Case{"cjpeg-grey.jpg", 40, false},
                        Case{"cjpeg-grey.jpg", 40, true}}) {
    SCOPED_TRACE(std::string(c.name) + (c.loading ? " through a data-loading procedure" : " from memory"));
    const auto path = fixture(c.name);
    const auto file = testing::readFile(path);
    const Pnm reference = JpegFixtures::get().reference(path);
    Handle descriptor = nullptr;
    // The codec is given the descriptor that the importer made, so the two components are tested
    // as a pair. The handle belongs to the fixture and outlives the request.
    const ImageDescriptor d = descriptorOf(importerFor(path), &descriptor);
    const ComponentInstance codec = open(kImdc, fourcc("jpeg"));

    Target t = targetOf(c.format, d.width, d.height);
    CapabilityRecord capabilities{};
    Calls calls;
    calls.file = file;
    DecompressRequest request;
    request.sequence = 77;
    request.descriptor = descriptor;
    request.capabilities = &capabilities;
    // The map is copied into the request, but its base address still refers to the pixels that t
    // owns.
    request.destination = t.map;
    // One pixel in from the bounds' top left corner.
    request.destinationRect = {static_cast<int16_t>(t.map.bounds.top + 1), static_cast<int16_t>(t.map.bounds.left + 1),
                               static_cast<int16_t>(t.map.bounds.top + 1 + d.height),
                               static_cast<int16_t>(t.map.bounds.left + 1 + d.width)};
    request.progress = {&recordProgress, &calls};
    request.completion = {&recordCompletion, &calls};
    // Without data in memory, the null pointer makes the first load start at the beginning of the
    // file.
    uint8_t* const data = c.loading ? nullptr : const_cast<uint8_t*>(file.data());
    request.data = data;
    // With a loading procedure, the size is that of the window and not of the file; the check on
    // the recorded loads holds the codec to it.
    request.bufferSize = c.loading ? 32768 : static_cast<int32_t>(file.size());
    if (c.loading) request.dataLoading = {&loadWindow, &calls};

    // Preparation comes before the band call and fills the capabilities that are checked next.
    ASSERT_EQ(host::callComponent(codec, codec_selectors::kPreDecompress, &request), 0);
    EXPECT_EQ(capabilities.wantedPixelSize, c.format == 40 ? 40 : 32);
    EXPECT_EQ(capabilities.bandMinimum, d.height);
    EXPECT_EQ(capabilities.bandIncrement, d.height);
    EXPECT_EQ(capabilities.extendWidth, 0);

    request.firstLine = 0;
    request.lastLine = d.height;
    request.conditionFlags = kConditionFirstBand | kConditionLastBand;
    ASSERT_EQ(host::callComponent(codec, codec_selectors::kBandDecompress, &request), 0);
    // The codec must leave the caller's data pointer as it found it, even after moving through
    // several windows; in the loading case that is null.
    EXPECT_EQ(request.data, data);
    // Progress is reported as one open and one close with nothing in between, and completion is
    // called exactly once.
    EXPECT_EQ(calls.progress, (std::vector<int16_t>{kProgressOpen, kProgressClose}));
    ASSERT_EQ(calls.completions.size(), 1u);
    EXPECT_EQ(calls.completions[0], (std::pair<OSErr, int16_t>{0, 3}));
    if (c.loading) {
      EXPECT_FALSE(calls.loads.empty());
      // A request larger than the agreed window would ask the procedure for more than the caller
      // promised.
      for (int32_t count : calls.loads) EXPECT_LE(count, 32768);
    }

    // The pixels, one row and one column in; the marker all around.
    const int bytes = c.format == 40 ? 1 : 4;
    const int32_t rowBytes = ops().GetPixelMapRowBytes(&t.map);
    std::vector<uint8_t> got;
    for (int y = 0; y < d.height + 6; ++y) {
      for (int x = 0; x < (d.width + 8); ++x) {
        const uint8_t* p = t.pixels.data() + static_cast<std::ptrdiff_t>(y) * rowBytes + x * bytes;
        // The destination starts one pixel inside the bounds, so image pixel (0, 0) lies at buffer
        // position (1, 1). That leaves a margin of 1 column on the left and 7 on the right, 1 row
        // above and 5 below, where the marker must survive.
        const bool inside = y >= 1 && y < d.height + 1 && x >= 1 && x < d.width + 1;
        if (!inside) {
          ASSERT_EQ(p[0], 0x5A) << x << "," << y;
        } else if (bytes == 1) {
          // The host's grey is the reverse of the reference's, so 0 in the map counts as 255.
          got.push_back(static_cast<uint8_t>(255 - p[0]));
        } else {
          ASSERT_EQ(p[0], 0xFF);
          got.insert(got.end(), p + 1, p + 4);
        }
      }
    }
    EXPECT_EQ(got, reference.pixels);
  }
}

TEST_F(JpegComponents, DecompressorErrors) {
  const auto path = fixture("cjpeg-420.jpg");
  const auto file = testing::readFile(path);
  Handle descriptor = nullptr;
  const ImageDescriptor d = descriptorOf(importerFor(path), &descriptor);
  const ComponentInstance codec = open(kImdc, fourcc("jpeg"));

  struct Case {
    const char* what;
    // How many leading bytes of the good file the case keeps.
    std::size_t keep;
    OSType format;
    ComponentResult result;
  };
  for (const Case& c : {Case{"truncated", file.size() / 2, 32, kCodecDataError},
                        Case{"garbage", 0, 32, kCodecDataError},
                        Case{"16-bit destination", file.size(), 16, kCodecConditionError},
                        Case{"CMYK destination", file.size(), fourcc("cmyk"), kCodecConditionError}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.keep));
    // Keeping nothing stands for garbage: the stream is replaced by 100 equal bytes that do not
    // form a JPEG.
    if (data.empty()) data.assign(100, 0x42);
    Target t = targetOf(c.format, d.width, d.height);
    Calls calls;
    CapabilityRecord capabilities{};
    DecompressRequest request;
    request.descriptor = descriptor;
    request.capabilities = &capabilities;
    request.destination = t.map;
    request.destinationRect = {t.map.bounds.top, t.map.bounds.left, static_cast<int16_t>(t.map.bounds.top + d.height),
                               static_cast<int16_t>(t.map.bounds.left + d.width)};
    request.completion = {&recordCompletion, &calls};
    request.data = data.data();
    request.bufferSize = static_cast<int32_t>(data.size());
    // No preparation call comes first here, so the band call itself has to find the problem and
    // return its error.
    EXPECT_EQ(host::callComponent(codec, codec_selectors::kBandDecompress, &request), c.result);
    // Completion is reported once on failure too, with the same error as the result, so a caller
    // that waits for it learns of the failure.
    ASSERT_EQ(calls.completions.size(), 1u);
    EXPECT_EQ(calls.completions[0].first, c.result);
  }
  // With no request there is no completion callback to call, so the result alone carries the
  // error.
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kBandDecompress, static_cast<DecompressRequest*>(nullptr)), kParamError);
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kPreDecompress, static_cast<DecompressRequest*>(nullptr)), kParamError);
}

TEST_F(JpegComponents, DecompressImageDataFromMemory) {
  const auto path = fixture("cjpeg-444.jpg");
  const auto file = testing::readFile(path);
  const Pnm reference = JpegFixtures::get().reference(path);
  Handle descriptor = nullptr;
  const ImageDescriptor d = descriptorOf(importerFor(path), &descriptor);
  Target t = targetOf(32, d.width, d.height);
  // The bounds now start at 0 and fit the image exactly, while the stride remains that of the
  // wider buffer. The picture therefore lands in the buffer's top left corner, and samplesOf steps
  // over the rest of each row.
  t.map.bounds = {0, 0, d.height, d.width};
  // The host runs the decompressor here, with no codec instance opened by the test.
  ASSERT_EQ(ops().DecompressImageData(file.data(), descriptor, &t.map, nullptr, nullptr, 0, nullptr, nullptr, kHighAccuracy,
                                      0, static_cast<int32_t>(file.size()), nullptr, nullptr),
            0);
  EXPECT_EQ(samplesOf(t.map, d.width, d.height, false), reference.pixels);
}

// FlashPix tiles: 64 x 64 streams described by 'inpx' (the tile's layout)
// and 'dspx' (the working pixel format), written at the destination base
// address, with tables kept from tile to tile.
class JpegTiles : public JpegComponents {
 protected:
  // Builds the descriptor by hand, since no importer describes a tile. The fixed part is written
  // first and the two extensions are added after it; the handle is registered with own(), so
  // TearDown releases it.
  Handle tileDescriptor(uint32_t input, uint32_t working) {
    ImageDescriptor d{};
    d.size = kImageDescriptorSize;
    d.codecType = fourcc("jpeg");
    d.vendor = fourcc("tsly");
    d.temporalQuality = d.spatialQuality = kNormalQuality;
    d.width = d.height = 64;
    d.horizontalResolution = d.verticalResolution = k72dpi;
    d.frameCount = 1;
    d.depth = 32;
    d.colorTableId = -1;
    Handle h = own(ops().AllocClearedHandle(kImageDescriptorSize));
    std::memcpy(*h, &d, sizeof d);
    for (const auto& [type, code] : {std::pair{fourcc("inpx"), input}, std::pair{fourcc("dspx"), working}}) {
      uint8_t bytes[4];
      // The code is stored big-endian whether it is a four-character code or a plain depth: 24
      // becomes 00 00 00 18.
      storeU32be(bytes, code);
      Handle extension = nullptr;
      EXPECT_EQ(ops().NewHandleFromBytes(bytes, 4, &extension), 0);
      EXPECT_EQ(ops().AddDescriptorExtension(h, extension, type), 0);
      // Released straight after it was added, so the descriptor must not depend on this handle.
      ops().ReleaseHandle(extension);
    }
    return h;
  }

  // Prepares once, then decodes each stream as one tile; the pixels of
  // each tile.
  std::vector<std::vector<uint8_t>> decodeTiles(ComponentInstance codec, Handle descriptor, int bytesPerPixel,
                                                const std::vector<std::vector<uint8_t>>& streams, ComponentResult* last = nullptr) {
    CapabilityRecord capabilities{};
    DecompressRequest request;
    request.descriptor = descriptor;
    request.capabilities = &capabilities;
    request.accuracy = kNormalAccuracy;
    Matrix identity;
    // The request holds a pointer, so the matrix has to live as long as the request does.
    request.matrix = &identity;
    // Called once and before a stream is set, so the codec has to prepare from the descriptor
    // alone.
    EXPECT_EQ(host::callComponent(codec, codec_selectors::kPreDecompress, &request), 0);
    EXPECT_EQ(capabilities.wantedPixelSize, bytesPerPixel == 1 ? 40 : 32);
    std::vector<std::vector<uint8_t>> tiles;
    int32_t frame = 0;
    for (const auto& stream : streams) {
      // Exactly one tile, 64 * 64 * 4 = 16384 bytes for colour, and new for each stream. The
      // marker shows up if a stream leaves the tile unwritten, and earlier results cannot be
      // overwritten.
      std::vector<uint8_t> pixels(64 * 64 * static_cast<std::size_t>(bytesPerPixel), 0x5A);
      request.data = const_cast<uint8_t*>(stream.data());
      request.bufferSize = static_cast<int32_t>(stream.size());
      request.frameNumber = ++frame;
      request.conditionFlags = 0x1801;
      // The destination changes from call to call without another preparation, so the codec must
      // take the address and stride from the current request.
      request.destination.baseAddress = pixels.data();
      request.destination.rowBytes = 64 * bytesPerPixel;
      const ComponentResult result = host::callComponent(codec, codec_selectors::kBandDecompress, &request);
      // Without the last argument each stream must decode. With it, errors are left to the caller,
      // who sees the result of the final stream.
      if (last) *last = result;
      else EXPECT_EQ(result, 0);
      tiles.push_back(std::move(pixels));
    }
    return tiles;
  }
};

TEST_F(JpegTiles, TablesStayForTilesThatComeWithout) {
  const auto file = testing::readFile(JpegFixtures::get().make("tile-ycc.jpg", 64, 64, "cjpeg -outfile {out} {in}"));
  auto [tables, image] = testing::splitTables(file);
  // Puts the tables in front of the abbreviated image, giving a stream that can be decoded by
  // itself.
  std::vector<uint8_t> withTables = tables;
  withTables.insert(withTables.end(), image.begin(), image.end());

  // Raw YCC: the first tile carries the tables, the second relies on them.
  const Handle ycc = tileDescriptor(fourcc("YCC "), fourcc("AYCC"));
  const ComponentInstance codec = open(kImdc, fourcc("jpeg"));
  // The order matters: the second stream has no tables and decodes because the same instance has
  // just seen them in the first. The third is the file as it was made, which must give the same
  // pixels.
  const auto tiles = decodeTiles(codec, ycc, 4, {withTables, image, file});
  EXPECT_EQ(tiles[0], tiles[1]);
  EXPECT_EQ(tiles[0], tiles[2]);
  // Samples are as stored: opacity byte 0xFF, then Y, Cb, Cr, which
  // differ from the RGB that djpeg makes of them.
  const Pnm rgb = JpegFixtures::get().reference(JpegFixtures::get().folder() / "tile-ycc.jpg");
  std::vector<uint8_t> samples;
  for (std::size_t i = 0; i < tiles[0].size(); i += 4) {
    ASSERT_EQ(tiles[0][i], 0xFF);
    // Drops the opacity byte of each pixel and keeps the three samples, in the shape of the
    // reference's pixels.
    samples.insert(samples.end(), tiles[0].begin() + static_cast<std::ptrdiff_t>(i) + 1, tiles[0].begin() + static_cast<std::ptrdiff_t>(i) + 4);
  }
  // Equal values would mean that the codec had converted the samples to RGB.
  EXPECT_NE(samples, rgb.pixels);

  // A fresh instance has no tables for the abbreviated stream.
  ComponentResult result = 0;
  // The same abbreviated stream that worked above must now fail, which shows that tables belong to
  // an instance and are not shared between instances.
  decodeTiles(open(kImdc, fourcc("jpeg")), ycc, 4, {image}, &result);
  EXPECT_EQ(result, kCodecDataError);
}

TEST_F(JpegTiles, LayoutsAndWorkingFormats) {
  auto& fixtures = JpegFixtures::get();
  // RGB stored without the colour transform, worked on as 32-bit pixels.
  const auto rgbPath = fixtures.make("tile-rgb.jpg", 64, 64, "cjpeg -rgb -outfile {out} {in}");
  const Pnm rgb = fixtures.reference(rgbPath);
  // The input is described as 24-bit and the working format as 32-bit, and no colour transform may
  // be applied to the stored samples.
  const auto argb = decodeTiles(open(kImdc, fourcc("jpeg")), tileDescriptor(24, 32), 4, {testing::readFile(rgbPath)});
  std::vector<uint8_t> samples;
  for (std::size_t i = 0; i < argb[0].size(); i += 4) samples.insert(samples.end(), argb[0].begin() + static_cast<std::ptrdiff_t>(i) + 1, argb[0].begin() + static_cast<std::ptrdiff_t>(i) + 4);
  EXPECT_EQ(samples, rgb.pixels);

  // YCC with opacity worked on as 32-bit pixels: the colour transform is
  // undone here, as djpeg undoes it (a three-channel stream has opacity
  // 0xFF).
  const auto yccPath = fixtures.make("tile-ycc.jpg", 64, 64, "cjpeg -outfile {out} {in}");
  const Pnm ycc = fixtures.reference(yccPath);
  // The same kind of file as in the table test, but with a 32-bit working format, so the result
  // must now equal the RGB reference.
  const auto ycca = decodeTiles(open(kImdc, fourcc("jpeg")), tileDescriptor(fourcc("YCCA"), 32), 4, {testing::readFile(yccPath)});
  samples.clear();
  for (std::size_t i = 0; i < ycca[0].size(); i += 4) {
    ASSERT_EQ(ycca[0][i], 0xFF);
    samples.insert(samples.end(), ycca[0].begin() + static_cast<std::ptrdiff_t>(i) + 1, ycca[0].begin() + static_cast<std::ptrdiff_t>(i) + 4);
  }
  EXPECT_EQ(samples, ycc.pixels);

  // Grey worked on as the host's 8-bit grey.
  const auto greyPath = fixtures.make("tile-grey.jpg", 64, 64, "cjpeg -grayscale -outfile {out} {in}");
  const Pnm grey = fixtures.reference(greyPath);
  // One byte per pixel on both sides, which makes decodeTiles expect a wanted pixel size of 40.
  const auto eight = decodeTiles(open(kImdc, fourcc("jpeg")), tileDescriptor(8, 8), 1, {testing::readFile(greyPath)});
  std::vector<uint8_t> inverted = grey.pixels;
  // The reference has 255 for white and the host's grey has 0, so a reference value of 200 is
  // expected as 55.
  for (auto& v : inverted) v = static_cast<uint8_t>(255 - v);
  EXPECT_EQ(eight[0], inverted);
}

}  // namespace
}  // namespace velumar
