// The PNG exporter ('grex' 'PNGf') on the base exporter: the settings it
// keeps and hands to the compressor, the files it exports, its settings
// text and its options dialog.
#include <cstdlib>

#include "host/dialogs/dialog_control.h"
#include "tests/formats/png/components/support.h"

namespace velumar::png::components {
namespace {

using test::TempDir;

namespace sel {
// Here 0x0C sets and 0x0D gets, the reverse of the compressor's numbers. The request for the
// dialog shares 0x0B with the compressor but takes a filter and its data, not a settings handle.
constexpr int16_t kExport = 1;
constexpr int16_t kCanUseCompressor = 4;
constexpr int16_t kFileTypeAndCreator = 7;
constexpr int16_t kFileExtension = 8;
constexpr int16_t kMimeTypeList = 9;
constexpr int16_t kRequestSettings = 0x0B;
constexpr int16_t kSetSettings = 0x0C;
constexpr int16_t kGetSettings = 0x0D;
constexpr int16_t kSettingsAsText = 0x0E;
constexpr int16_t kSetInterlace = 0x11;
constexpr int16_t kGetInterlace = 0x12;
constexpr int16_t kSetResolution = 0x1B;
constexpr int16_t kGetResolution = 0x1C;
constexpr int16_t kSetDepth = 0x1D;
constexpr int16_t kGetDepth = 0x1E;
constexpr int16_t kSetColorProfile = 0x21;
constexpr int16_t kGetColorProfile = 0x22;
constexpr int16_t kSetInputPixelMap = 0x33;
constexpr int16_t kSetOutputHandle = 0x42;
}  // namespace sel

// The exporter's settings are children of this atom, while the compressor keeps its own at the
// root of the container.
constexpr OSType kVideo = fourcc("vide");

// Supplies the exporter with input pixels and an output handle, and reads its nested settings. It
// also keeps the offscreens alive, because an exporter is given a pixel map in one call and
// exports it in a later one.
class Exporter : public PngComponentTest {
 protected:
  void TearDown() override {
    for (DrawingPort* port : offscreens_) hostapi::DisposeOffscreen(port);
    offscreens_.clear();
    PngComponentTest::TearDown();
  }

  // The image in an offscreen of its own format, whose pixel map is the
  // exporter's input.
  Handle inputPixelMap(const SourceImage& image) {
    DrawingPort* port = nullptr;
    const Rect bounds{0, 0, image.height, image.width};
    // The rectangle is given as top, left, bottom, right, so the height comes before the width.
    EXPECT_EQ(hostapi::NewOffscreen(&port, image.format, &bounds, image.colorTable, nullptr, 0), kNoError);
    if (!port) return nullptr;
    // Recorded before the pixels are copied, so TearDown disposes of the port however the rest of
    // the test goes.
    offscreens_.push_back(port);
    Handle map = hostapi::OffscreenPixelMap(port);
    // The pixels must stay pinned while their address is in use, so the base address is read after
    // this call and the copy ends before they are unpinned.
    hostapi::PinPixels(map);
    // The host chooses its own row length, which may include padding, so the rows are copied one
    // at a time, each by the shorter of the two lengths.
    const int32_t rowBytes = hostapi::GetPixelMapHandleRowBytes(map);
    uint8_t* base = reinterpret_cast<PixelMap*>(*map)->baseAddress;
    for (int y = 0; y < image.height; ++y)
      std::memcpy(base + static_cast<std::ptrdiff_t>(y) * rowBytes, image.pixels.data() + static_cast<std::ptrdiff_t>(y) * image.rowBytes,
                  static_cast<std::size_t>(std::min(rowBytes, image.rowBytes)));
    hostapi::UnpinPixels(map);
    return map;
  }

  // Exports the exporter's input into a new handle.
  Bytes exportToHandle(ComponentInstance exporter, ComponentResult* result = nullptr) {
    // A new handle for each export keeps the results apart, so one exporter can be run repeatedly
    // and its files compared.
    Handle output = own(hostapi::AllocHandle(0));
    EXPECT_EQ(host::callComponent(exporter, sel::kSetOutputHandle, output), 0);
    uint32_t written = 0;
    const ComponentResult r = host::callComponent(exporter, sel::kExport, &written);
    // A caller that passes a result pointer judges the outcome itself; without one, an error fails
    // the test here.
    if (result) *result = r;
    else EXPECT_EQ(r, 0);
    Bytes bytes = bytesOf(output);
    // The byte count the exporter reports must agree with the size of the handle. On a failed
    // export both are expected to agree as well, for instance at 0.
    EXPECT_EQ(written, bytes.size());
    return bytes;
  }

  // The exporter makes this handle itself and returns it through the pointer, so none is allocated
  // beforehand as it is for the compressor.
  Handle settingsOf(ComponentInstance exporter) {
    Handle settings = nullptr;
    EXPECT_EQ(host::callComponent(exporter, sel::kGetSettings, &settings), 0);
    return own(settings);
  }
  static int32_t video(Handle settings) { return hostapi::ChildAtomByIndex(settings, 0, kVideo, 1, nullptr); }
  // An exporter settings container: 'vide' holding the given atoms.
  Handle videoContainer(const std::vector<Atom>& atoms) {
    // Built in two steps, because the other atoms need the 'vide' atom as their parent: the first
    // call makes it empty, the second adds the atoms below it in the same handle.
    Handle settings = container({{kVideo, {}}});
    return container(atoms, video(settings), settings);
  }
  // Returns a conspicuous number when the atom is missing or has another size, so the caller's
  // comparison fails too and no bytes are read past the end.
  static uint32_t u32Atom(Handle settings, int32_t parent, OSType type) {
    const auto data = atomData(settings, parent, type);
    EXPECT_TRUE(data && data->size() == 4);
    return data && data->size() == 4 ? test::be32(data->data()) : 0xDEADBEEF;
  }
  // The depth is the big-endian 16-bit number at bytes 8 and 9 of the 14-byte 'sptl' atom. The
  // result is -1 when the atom is missing, which is no valid depth.
  static int16_t depthOf(Handle settings) {
    const auto spatial = atomData(settings, video(settings), fourcc("sptl"));
    EXPECT_TRUE(spatial && spatial->size() == 14);
    return spatial ? static_cast<int16_t>(loadU16be(spatial->data() + 8)) : -1;
  }

 private:
  // Ports made by inputPixelMap, disposed of in TearDown; the pixel maps handed to the exporters
  // belong to them.
  std::vector<DrawingPort*> offscreens_;
};

TEST_F(Exporter, DefaultsAndFixedAnswers) {
  const ComponentInstance exporter = openExporter();
  Handle settings = settingsOf(exporter);
  const int32_t v = video(settings);
  // An atom of 0 stands for the root, so without this check the lookups below would search the
  // wrong level.
  ASSERT_NE(v, 0);
  const auto spatial = atomData(settings, v, fourcc("sptl"));
  ASSERT_TRUE(spatial);
  // The zeros in bytes 8 and 9 are depth 0, which the settings text calls "Best Depth" and which
  // leaves the choice to the input image.
  EXPECT_EQ(*spatial, (Bytes{'p', 'n', 'g', ' ', 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0x00}));
  EXPECT_EQ(u32Atom(settings, v, fourcc("ilac")), 0u);
  EXPECT_EQ(u32Atom(settings, v, fourcc("pngf")), kBestFilter);
  // The resolution appears in the container once it has been set. Until then kGetResolution still
  // answers 72 dpi, as the next test checks.
  EXPECT_FALSE(atomData(settings, v, fourcc("reso")));

  OSType type = 0, creator = 0, extension = 0;
  EXPECT_EQ(host::callComponent(exporter, sel::kFileTypeAndCreator, &type, &creator), 0);
  EXPECT_EQ(type, fourcc("PNGf"));
  EXPECT_EQ(creator, fourcc("dspl"));
  // Either answer can be left out by passing null, but leaving out both is an error.
  EXPECT_EQ(host::callComponent(exporter, sel::kFileTypeAndCreator, static_cast<OSType*>(nullptr), &creator), 0);
  EXPECT_EQ(host::callComponent(exporter, sel::kFileTypeAndCreator, static_cast<OSType*>(nullptr),
                                static_cast<OSType*>(nullptr)),
            kParamError);
  EXPECT_EQ(host::callComponent(exporter, sel::kFileExtension, &extension), 0);
  EXPECT_EQ(extension, fourcc("PNG "));

  Handle mime = nullptr;
  ASSERT_EQ(host::callComponent(exporter, sel::kMimeTypeList, &mime), 0);
  own(mime);
  // The texts are stored as bare characters, with neither a length byte nor a terminating NUL.
  EXPECT_EQ(atomData(mime, 0, fourcc("mime")), (Bytes{'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g'}));
  EXPECT_EQ(atomData(mime, 0, fourcc("desc")), (Bytes{'P', 'N', 'G'}));
}

TEST_F(Exporter, SettersRefuseWhatPngCannotHold) {
  const ComponentInstance exporter = openExporter();
  EXPECT_EQ(host::callComponent(exporter, sel::kSetInterlace, int32_t{2}), kParamError);
  // Setting 1 after the refused 2 shows that the refusal does not block later calls; the value
  // read back must be the accepted one.
  EXPECT_EQ(host::callComponent(exporter, sel::kSetInterlace, int32_t{1}), 0);
  int32_t interlace = 0;
  EXPECT_EQ(host::callComponent(exporter, sel::kGetInterlace, &interlace), 0);
  EXPECT_EQ(interlace, 1);

  // 16 is refused although it is a common pixel depth, because the exporter has no PNG layout for
  // it; such input is exported at 24 instead.
  for (const int32_t depth : {16, 3, 41, -1}) EXPECT_EQ(host::callComponent(exporter, sel::kSetDepth, depth), kParamError) << depth;
  // 0 leaves the choice to the input. Depths above 32 are grey with 32 added to the bits: 33 is
  // 1-bit grey, 36 is 4-bit, 40 is 8-bit.
  for (const int32_t depth : {0, 1, 2, 4, 8, 24, 32, 33, 34, 36, 40}) {
    EXPECT_EQ(host::callComponent(exporter, sel::kSetDepth, depth), 0) << depth;
    // Starts at a value that the setter refuses, so a getter that wrote nothing could not pass for
    // one of the depths.
    int32_t stored = -1;
    EXPECT_EQ(host::callComponent(exporter, sel::kGetDepth, &stored), 0);
    EXPECT_EQ(stored, depth);
  }

  Fixed h = 0, v = 0;
  EXPECT_EQ(host::callComponent(exporter, sel::kGetResolution, &h, &v), 0);
  EXPECT_EQ(h, k72dpi);
  // Resolutions are 16.16 fixed-point numbers, so 300 dpi is 300 << 16. The two axes get different
  // values so that a swap would be noticed.
  EXPECT_EQ(host::callComponent(exporter, sel::kSetResolution, Fixed{300 << 16}, Fixed{150 << 16}), 0);
  EXPECT_EQ(host::callComponent(exporter, sel::kGetResolution, static_cast<Fixed*>(nullptr), &v), 0);
  EXPECT_EQ(v, 150 << 16);
  EXPECT_EQ(host::callComponent(exporter, sel::kGetResolution, static_cast<Fixed*>(nullptr), static_cast<Fixed*>(nullptr)),
            kParamError);

  // The profile is copied in and out.
  const Bytes profile = test::makeIccProfile(2, "Exported");
  Handle given = newHandle(profile);
  EXPECT_EQ(host::callComponent(exporter, sel::kSetColorProfile, given), 0);
  // Empties the handle after it was given. An exporter that had kept the handle instead of a copy
  // would now return an empty profile.
  hostapi::ResizeHandle(given, 0);
  Handle copy = nullptr;
  EXPECT_EQ(host::callComponent(exporter, sel::kGetColorProfile, &copy), 0);
  ASSERT_NE(copy, nullptr);
  own(copy);
  EXPECT_EQ(bytesOf(copy), profile);
  EXPECT_EQ(host::callComponent(exporter, sel::kSetColorProfile, static_cast<Handle>(nullptr)), 0);
  EXPECT_EQ(host::callComponent(exporter, sel::kGetColorProfile, &copy), 0);
  // The variable still held the earlier handle, so the null must have been written by the call: no
  // profile is reported as success with a null handle.
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(host::callComponent(exporter, sel::kGetColorProfile, static_cast<Handle*>(nullptr)), kParamError);
}

TEST_F(Exporter, SettingsContainerRoundTrip) {
  const ComponentInstance first = openExporter();
  ASSERT_EQ(host::callComponent(first, sel::kSetDepth, int32_t{36}), 0);
  ASSERT_EQ(host::callComponent(first, sel::kSetInterlace, int32_t{1}), 0);
  ASSERT_EQ(host::callComponent(first, sel::kSetResolution, Fixed{144 << 16}, Fixed{96 << 16}), 0);
  // The container holds the filter alone, so the depth, interlace and resolution set above have to
  // survive it; settings that are not mentioned stay as they are.
  ASSERT_EQ(host::callComponent(first, sel::kSetSettings, videoContainer({{fourcc("pngf"), u32(4)}})), 0);
  Handle settings = settingsOf(first);
  EXPECT_EQ(u32Atom(settings, video(settings), fourcc("pngf")), 4u);
  const auto reso = atomData(settings, video(settings), fourcc("reso"));
  // Two big-endian 16.16 numbers, horizontal first: 144 << 16 is stored as 0, 144, 0, 0.
  EXPECT_EQ(reso, (Bytes{0, 144, 0, 0, 0, 96, 0, 0}));

  const ComponentInstance second = openExporter();
  ASSERT_EQ(host::callComponent(second, sel::kSetSettings, settings), 0);
  // Compares the whole containers byte for byte, so a setting lost on the way in or out shows even
  // if no check names it.
  EXPECT_EQ(bytesOf(settingsOf(second)), bytesOf(settings));

  // Values outside what the exporter takes are skipped, each on its own.
  Handle odd = videoContainer({{fourcc("sptl"), Bytes{'p', 'n', 'g', ' ', 0, 0, 0, 0, 0, 16, 0, 0, 4, 0}},
                               {fourcc("ilac"), u32(7)},
                               {fourcc("pngf"), u32(9)}});
  // The container asks for depth 16, interlace 7 and filter 9. The call still returns 0, and the
  // comparison shows that none of the three was taken.
  ASSERT_EQ(host::callComponent(second, sel::kSetSettings, odd), 0);
  EXPECT_EQ(bytesOf(settingsOf(second)), bytesOf(settings));
  // No 'vide': nothing to take.
  ASSERT_EQ(host::callComponent(second, sel::kSetSettings, container({{fourcc("pngf"), u32(0)}})), 0);
  // The filter 0 was at the root, where the compressor would have found it. Had the exporter
  // looked there, its stored filter would have changed from 4.
  EXPECT_EQ(bytesOf(settingsOf(second)), bytesOf(settings));
  // Null is an error for the exporter, although the compressor accepts it as no settings.
  EXPECT_EQ(host::callComponent(second, sel::kSetSettings, static_cast<Handle>(nullptr)), kParamError);
}

TEST_F(Exporter, CompressorSettingsNameThePngCompressor) {
  const ComponentInstance exporter = openExporter();
  ASSERT_EQ(host::callComponent(exporter, sel::kSetInterlace, int32_t{1}), 0);
  ASSERT_EQ(host::callComponent(exporter, sel::kSetSettings,
                                videoContainer({{fourcc("pngf"), u32(kAdaptiveFilter)}})),
            0);
  const Bytes profile = test::makeIccProfile(2, "Copa");
  ASSERT_EQ(host::callComponent(exporter, sel::kSetColorProfile, newHandle(profile)), 0);

  // Pairs a format for the input pixel map with the depth the exporter should pass to the
  // compressor when its own depth is 0.
  struct Case {
    OSType inputFormat;
    int16_t expectedDepth;
  };
  // Depth 0 takes the input's depth when PNG can write it, else 24.
  for (const Case c : {Case{40, 40}, Case{8, 8}, Case{32, 32}, Case{16, 24}, Case{kRGB48PixelFormat, 24}}) {
    // The depth argument is the same for all the cases; inputPixelMap builds the offscreen from
    // the format, and that is what the exporter sees.
    SourceImage image = makeImage(c.inputFormat, 24, 4, 4, 1);
    ASSERT_EQ(host::callComponent(exporter, sel::kSetInputPixelMap, inputPixelMap(image)), 0);
    bool canUse = false;
    Handle settings = nullptr;
    ASSERT_EQ(host::callComponent(exporter, sel::kCanUseCompressor, &canUse, &settings), 0);
    own(settings);
    EXPECT_TRUE(canUse);
    // 40, 8 and 32 are depths PNG can write and pass through. Format 16 and the 48-bit format are
    // not in the exporter's list and fall back to 24.
    EXPECT_EQ(depthOf(settings), c.expectedDepth) << c.inputFormat;

    // The data of this atom is a complete container for the compressor. It is put into a handle of
    // its own so that its atoms can be read from the root.
    const auto copa = atomData(settings, video(settings), fourcc("copa"));
    ASSERT_TRUE(copa);
    Handle codec = newHandle(*copa);
    EXPECT_EQ(u32Atom(codec, 0, fourcc("ilac")), 1u);
    EXPECT_EQ(u32Atom(codec, 0, fourcc("pngf")), kAdaptiveFilter);
    // The colour profile was set with a call of its own but must reach the compressor inside the
    // same container as the interlace and the filter.
    EXPECT_EQ(atomData(codec, 0, fourcc("iccp")), profile);
  }

  // A depth that was set is kept.
  ASSERT_EQ(host::callComponent(exporter, sel::kSetDepth, int32_t{34}), 0);
  Handle settings = nullptr;
  ASSERT_EQ(host::callComponent(exporter, sel::kCanUseCompressor, static_cast<bool*>(nullptr), &settings), 0);
  // The input is still the 48-bit image, for which depth 0 gave 24, so 34 can only come from the
  // depth that was set.
  EXPECT_EQ(depthOf(own(settings)), 34);
  bool canUse = false;
  // Either answer can be left out on its own; the call above passed no flag, this one passes no
  // settings.
  EXPECT_EQ(host::callComponent(exporter, sel::kCanUseCompressor, &canUse, static_cast<Handle*>(nullptr)), 0);
  EXPECT_TRUE(canUse);
}

// The exported file is the compressor's, with the exporter's settings.
TEST_F(Exporter, ExportsTheCompressorsFile) {
  // The compressor writes the time into the file, so the clock is fixed before files made one
  // after the other are compared byte by byte.
  ASSERT_EQ(::setenv("SOURCE_DATE_EPOCH", "1234567890", 1), 0);
  SourceImage image = makeImage(32, 32, 45, 21, 9, true);
  const ComponentInstance exporter = openExporter();
  ASSERT_EQ(host::callComponent(exporter, sel::kSetInputPixelMap, inputPixelMap(image)), 0);
  ASSERT_EQ(host::callComponent(exporter, sel::kSetInterlace, int32_t{1}), 0);
  // The source has alpha, but depth 24 has no place for it, so the export is expected to hold the
  // three colours alone.
  ASSERT_EQ(host::callComponent(exporter, sel::kSetDepth, int32_t{24}), 0);
  ASSERT_EQ(host::callComponent(exporter, sel::kSetResolution, Fixed{300 << 16}, Fixed{300 << 16}), 0);
  const Bytes first = exportToHandle(exporter);
  // The same exporter runs again without being set up anew; its input and settings must outlast
  // the first export.
  const Bytes second = exportToHandle(exporter);
  EXPECT_EQ(first, second);

  const ComponentInstance codec = openCompressor();
  // 0x0D is the compressor's selector for taking settings; sel::kSetSettings belongs to the
  // exporter and has another number. The atoms are at the root here, not under 'vide'.
  ASSERT_EQ(host::callComponent(codec, 0x0D, container({{fourcc("ilac"), u32(1)}, {fourcc("pngf"), u32(kBestFilter)}})), 0);
  PixelMap map = pixelMapOf(image);
  // The compressor's settings have no resolution, so it is put on the pixel map, which is where
  // the compressor takes pHYs from.
  map.horizontalResolution = map.verticalResolution = 300 << 16;
  EXPECT_EQ(first, compress(map, 24, codec));
  ::unsetenv("SOURCE_DATE_EPOCH");

  const auto chunks = test::parseChunks(first);
  EXPECT_EQ(chunks.at(0).data[12], 1);  // Adam7
  const test::Chunk* phys = findChunk(chunks, "pHYs");
  ASSERT_NE(phys, nullptr);
  // 300 dots per inch are 300 / 0.0254 = 11811.02 per metre, stored as 11811 or 0x2E23 for each
  // axis. The final 1 says that the unit is the metre.
  EXPECT_EQ(phys->data, (Bytes{0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1}));  // 11811 pixels per metre
  TempDir dir;
  std::string report;
  EXPECT_TRUE(pngcheckAccepts(dir, first, &report)) << report;
  SourceImage rgb = image;
  rgb.samples.clear();
  // Each pixel has four samples with alpha last. Copying the first three gives what the RGB file
  // should decode to.
  for (std::size_t i = 0; i < image.samples.size(); i += 4)
    rgb.samples.insert(rgb.samples.end(), image.samples.begin() + static_cast<std::ptrdiff_t>(i),
                       image.samples.begin() + static_cast<std::ptrdiff_t>(i + 3));
  EXPECT_EQ(decodeWithLibpng(dir, first).samples, rgb.samples);
}

TEST_F(Exporter, ExportsAtTheChosenDepth) {
  SourceImage image = makeImage(32, 32, 16, 8, 2);
  const ComponentInstance exporter = openExporter();
  // The input is set once and stays 32-bit; the cases change the depth alone, so the host has to
  // convert the pixels wherever the two differ.
  ASSERT_EQ(host::callComponent(exporter, sel::kSetInputPixelMap, inputPixelMap(image)), 0);
  struct Case {
    int32_t depth;
    uint8_t colourType, bitDepth;
  };
  // Depth 0 follows the 32-bit input and gives RGBA. Depth 1 becomes 1-bit grey, not a palette,
  // while 8 gives a palette and 40 gives 8-bit grey.
  for (const Case c : {Case{0, 6, 8}, Case{40, 0, 8}, Case{36, 0, 4}, Case{1, 0, 1}, Case{8, 3, 8}, Case{24, 2, 8}}) {
    ASSERT_EQ(host::callComponent(exporter, sel::kSetDepth, c.depth), 0);
    const Bytes file = exportToHandle(exporter);
    const auto chunks = test::parseChunks(file);
    EXPECT_EQ(chunks.at(0).data[8], c.bitDepth) << c.depth;
    EXPECT_EQ(chunks.at(0).data[9], c.colourType) << c.depth;
    TempDir dir;
    EXPECT_TRUE(pngcheckAccepts(dir, file)) << c.depth;
  }
}

TEST_F(Exporter, SettingsAsText) {
  struct Case {
    int32_t depth;
    int32_t interlace;
    uint32_t filter;
    const char* text;
  };
  // The depth line comes first, followed by the two lines the compressor writes. The grey depths
  // are named by their levels: 34 is 2-bit grey, hence "4 Grays".
  const Case cases[] = {
      {0, 0, kBestFilter, "Depth: Best Depth\rNot interlaced\rFilter: Best\r"},
      {33, 1, kAdaptiveFilter, "Depth: Black and White\rInterlaced\rFilter: Adaptive\r"},
      {32, 0, 3, "Depth: Millions of Colors+\rNot interlaced\rFilter: Average\r"},
      {34, 0, 1, "Depth: 4 Grays\rNot interlaced\rFilter: Sub\r"},
      {8, 1, 2, "Depth: 256 Colors\rInterlaced\rFilter: Up\r"},
  };
  const ComponentInstance exporter = openExporter();
  for (const Case& c : cases) {
    ASSERT_EQ(host::callComponent(exporter, sel::kSetDepth, c.depth), 0);
    ASSERT_EQ(host::callComponent(exporter, sel::kSetInterlace, c.interlace), 0);
    // The filter goes in through a container because the selectors above include no setter for it.
    // The depth and interlace set just before stay, as the container does not name them.
    ASSERT_EQ(host::callComponent(exporter, sel::kSetSettings, videoContainer({{fourcc("pngf"), u32(c.filter)}})), 0);
    Handle lines = nullptr;
    ASSERT_EQ(host::callComponent(exporter, sel::kSettingsAsText, &lines), 0);
    EXPECT_EQ(text(bytesOf(own(lines))), c.text);
  }
  EXPECT_EQ(host::callComponent(exporter, sel::kSettingsAsText, static_cast<Handle*>(nullptr)), kParamError);
}

// ---- Dialog ---------------------------------------------------------------

class ExporterDialog : public Exporter {
 protected:
  // The dialog comes from the component's resource file, so the test stops here with a clear
  // message when the host cannot open it, before any script is played.
  void SetUp() override {
    Exporter::SetUp();
    ASSERT_TRUE(hostOpensComponentResources()) << "the host cannot open a component's resource file";
  }
  void TearDown() override {
    // Done before the base class cleans up, so that the host's dialog state is gone before the
    // offscreens are disposed of.
    host::resetDialogs();
    Exporter::TearDown();
  }
  void script(const std::string& text) {
    std::string error;
    ASSERT_TRUE(host::useDialogScript(text, &error)) << error;
  }
  // The request takes no settings handle: the dialog works on the exporter's own settings, which
  // the tests read back with settingsOf. The filter and its data are passed on unchanged.
  ComponentResult request(ComponentInstance exporter, DialogFilterProc filter = nullptr, void* data = nullptr) {
    return host::callComponent(exporter, sel::kRequestSettings, filter, data);
  }
};

TEST_F(ExporterDialog, OkStoresTheChoices) {
  const ComponentInstance exporter = openExporter();
  // Items are numbered differently from the compressor's dialog: 3 is the depth pop-up, 4 the
  // interlace check box and 6 the filter pop-up.
  script("dialog -19119\nchoose 3 \"Millions of Colors\"\nclick 4\nchoose 6 \"Paeth\"\nok\n");
  ASSERT_EQ(request(exporter), 0);
  Handle settings = settingsOf(exporter);
  EXPECT_EQ(depthOf(settings), 24);
  EXPECT_EQ(u32Atom(settings, video(settings), fourcc("ilac")), 1u);
  EXPECT_EQ(u32Atom(settings, video(settings), fourcc("pngf")), 4u);

  const auto transcript = host::dialogTranscript();
  ASSERT_EQ(transcript.sessions.size(), 1u);
  const auto& session = transcript.sessions[0];
  EXPECT_EQ(session.title, "PNG Options");
  // The initial items show the dialog before the script acts on it. The pop-up values are menu
  // positions, so 1 means the first entry and not a depth of 1.
  EXPECT_EQ(itemOf(session.initialItems, 3)->value, 1);  // "Best Depth"
  EXPECT_EQ(itemOf(session.initialItems, 4)->value, 0);
  EXPECT_EQ(itemOf(session.initialItems, 6)->value, 1);  // "Best"
  EXPECT_EQ(host::liveDialogCount(), 0);
}

TEST_F(ExporterDialog, CancelKeepsTheSettings) {
  const ComponentInstance exporter = openExporter();
  // A depth other than the default, so that the test can also see the dialog open on the stored
  // setting.
  ASSERT_EQ(host::callComponent(exporter, sel::kSetDepth, int32_t{40}), 0);
  const Bytes before = bytesOf(settingsOf(exporter));
  // Changes the depth and the interlace before cancelling; either one would alter the container's
  // bytes if it were kept.
  script("dialog -19119\nchoose 3 \"4 Colors\"\nclick 4\ncancel\n");
  EXPECT_EQ(request(exporter), kUserCanceledError);
  EXPECT_EQ(bytesOf(settingsOf(exporter)), before);
  const auto transcript = host::dialogTranscript();
  ASSERT_EQ(transcript.sessions.size(), 1u);
  EXPECT_EQ(itemOf(transcript.sessions[0].initialItems, 3)->value, 8);  // "256 Grays"
}

// The caller's filter sees the events the standard filter leaves, with its
// data.
bool escapeIsOk(DialogRef, DialogEvent* event, int16_t* itemHit, void* data) {
  // Counts each call, including those for events it does not handle; data must point to an int
  // that outlives the dialog.
  ++*static_cast<int*>(data);
  // A press on the check box is reported as a hit on item 1, the OK button. Returning true marks
  // the event as handled; the others go on to the dialog with false.
  if (event->kind == kMouseDownEvent && event->item == 4) {
    *itemHit = 1;
    return true;
  }
  return false;
}

TEST_F(ExporterDialog, CallersFilterRunsAfterTheStandardOne) {
  const ComponentInstance exporter = openExporter();
  // The script has no ok line, so the dialog can close with success only if the filter turns the
  // click into OK.
  script("dialog -19119\nclick 4\n");
  int calls = 0;
  ASSERT_EQ(request(exporter, &escapeIsOk, &calls), 0);
  EXPECT_GE(calls, 1);
  // Starts at -1 so that the 0 expected below must have been written by the getter.
  int32_t interlace = -1;
  EXPECT_EQ(host::callComponent(exporter, sel::kGetInterlace, &interlace), 0);
  EXPECT_EQ(interlace, 0);  // the filter turned the click into OK before the check box saw it
}

}  // namespace
}  // namespace velumar::png::components
