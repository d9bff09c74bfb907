// The Photoshop importer, Planar RGB codec and exporter through the host
// and the plug-in, on files built field by field: descriptors, image
// counts, matrices, metadata, validation, hostile headers and truncations,
// the codec's fixed answers and the exporter's settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "export/base/exporter_selectors.h"
#include "export/base/settings.h"
#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "psd_builder.h"
#include "tests/interop/support.h"
#include "velumar/bytes.h"
#include "velumar/codec.h"
#include "velumar/userdata.h"

namespace velumar::psdtest {
namespace {

using interop::fs::path;

// Each test gets its own fixture, while the host is started once for the whole suite. Tests get
// their importers from open(), which remembers them for TearDown to close.
class PsdComponents : public ::testing::Test {
 protected:
  // The variable is put in the environment before startHost(), so that it is there when the host
  // starts; the last argument, 1, replaces a value set by the caller's shell.
  static void SetUpTestSuite() {
    ::setenv("VELUMAR_COMPONENTS", VELUMAR_BINARY_DIR "/VelumarImage.vlx", 1);
    host::settings().printMessages = false;
    host::startHost();
  }
  // An importer over `bytes`, written to a file of this test.
  ComponentInstance open(const std::vector<uint8_t>& bytes) {
    // The running number gives each call a file of its own (f0.psd, f1.psd and so on), so a test
    // can hold several importers open without one file overwriting another.
    const path file = dir_ / ("f" + std::to_string(files_++) + ".psd");
    interop::writeFile(file, bytes);
    OSErr error = 0;
    const ComponentInstance importer = host::openImporterForFile(file.string(), &error);
    EXPECT_NE(importer, 0u) << error;
    // A failed open is reported but does not end the test. The zero instance is still returned,
    // and it is kept out of the list that TearDown closes.
    if (importer) opened_.push_back(importer);
    return importer;
  }
  // GoogleTest runs this after a failed ASSERT too, and before the fixture's members are
  // destroyed, so the instances are closed while dir_ still exists.
  void TearDown() override {
    for (ComponentInstance i : opened_) hostapi::CloseComponentInstance(i);
  }

  interop::TempDir dir_;
  int files_ = 0;
  std::vector<ComponentInstance> opened_;
};

// Copies of what the importer answered, holding no handles, so a result stays usable after the
// descriptor is released. An empty `colors` means that there was no colour table.
struct Described {
  ComponentResult result = 0;
  ImageDescriptor record{};
  std::vector<std::pair<OSType, std::vector<uint8_t>>> extensions;
  std::vector<ColorSpec> colors;
};

// Selects an image (counted from 1), asks for its descriptor and copies out the record, the
// extensions and the colours. The importer stays on that image afterwards, which later calls such
// as kDefaultMatrix in LayersCountsMatricesAndMetadata rely on.
Described describe(ComponentInstance importer, int32_t index = 1) {
  Described d;
  host::callComponent(importer, importer_selectors::kSetImageIndex, index);
  Handle descriptor = nullptr;
  d.result = host::callComponent(importer, importer_selectors::kImageDescriptor, &descriptor);
  // Without a descriptor the record stays zeroed and the lists empty, so tests of refused files
  // look at `result` alone.
  if (!descriptor) return d;
  // A handle is a pointer to a pointer, hence the single dereference to reach the data. Only the
  // fixed-size record is copied; extensions and colours are fetched by calls of their own.
  std::memcpy(&d.record, *descriptor, sizeof d.record);
  int32_t count = 0;
  hostapi::CountDescriptorExtensions(descriptor, 0, &count);
  for (int32_t i = 1; i <= count; ++i) {
    OSType type = 0;
    hostapi::GetDescriptorExtensionType(descriptor, i, &type);
    Handle e = nullptr;
    // The colour table is read separately below, so it does not count among the extensions that
    // the tests expect.
    if (type == kColorTableExtension) continue;
    if (hostapi::GetDescriptorExtension(descriptor, &e, type, 1) == kNoError && e) {
      d.extensions.emplace_back(type, std::vector<uint8_t>(*e, *e + hostapi::HandleByteCount(e)));
      hostapi::ReleaseHandle(e);
    }
  }
  Handle table = nullptr;
  if (hostapi::GetDescriptorColorTable(descriptor, &table) == kNoError && table) {
    const auto& h = *reinterpret_cast<const ColorTableHeader*>(*table);
    const auto* specs = reinterpret_cast<const ColorSpec*>(*table + kColorTableHeaderSize);
    // The header's size is the index of the last entry, not the count: 255 stands for 256 colours.
    d.colors.assign(specs, specs + h.size + 1);
    hostapi::ReleaseHandle(table);
  }
  hostapi::ReleaseHandle(descriptor);
  return d;
}

// A four-character code from a run-time string.
OSType code(const char* s) { return OSType(uint8_t(s[0])) << 24 | OSType(uint8_t(s[1])) << 16 | OSType(uint8_t(s[2])) << 8 | uint8_t(s[3]); }

// Gives the data of the first extension of this type. A missing extension and an empty one both
// come back as an empty vector.
std::vector<uint8_t> extension(const Described& d, const char* type) {
  for (const auto& [t, bytes] : d.extensions)
    if (t == code(type)) return bytes;
  return {};
}

// Builds an uncompressed file whose samples are all 0x40. An 8-bit RGB image of 4 x 3 gets 3 * 4 *
// 3 = 36 bytes, and 16 bits double that. One-bit images also get a byte for each pixel, and one
// more per row, which is more than packed rows need.
File image(uint16_t mode, uint16_t bits, uint16_t channels, uint32_t width = 4, uint32_t height = 3) {
  File f;
  f.mode = mode, f.bits = bits, f.channels = channels, f.width = width, f.height = height;
  f.imageData.assign(std::size_t{channels} * width * height * (bits == 16 ? 2 : 1) + (bits == 1 ? height : 0), 0x40);
  // The palette holds 256 reds, then 256 greens, then 256 blues, so byte 1 is the red of entry 1.
  // The red of entry 0 and the green of entry 255, which DescriptorsByMode checks, both stay 0.
  if (mode == 2) f.colorData.assign(768, 0), f.colorData[1] = 0xFF;
  return f;
}

TEST_F(PsdComponents, DescriptorsByMode) {
  struct Case {
    const char* name;
    File file;
    int16_t depth;
    std::vector<std::pair<const char*, std::vector<uint8_t>>> extensions;
    int colourEntry0;  // red of entry 0, -1 for no table
  };
  // The extensions are listed in the order the importer must add them. `chct` carries the file's
  // channel count as a big-endian 16-bit number, even where the depth shows fewer: five RGB
  // channels give {0, 5} at depth 32, and CMYK gives {0, 4} at depth 24.
  const Case cases[] = {
      {"bitmap", image(0, 1, 1, 8), 1, {{"chct", {0, 1}}}, -1},
      {"grayscale: entry 0 black", image(1, 8, 1), 8, {{"rgbs", {0, 8}}, {"chct", {0, 1}}}, 0},
      {"grayscale 16", image(1, 16, 1), 8, {{"rgbs", {0, 16}}, {"cspc", {'b', '1', '6', 'g'}}, {"chct", {0, 1}}}, 0},
      {"grey with alpha 16", image(1, 16, 2), 8, {{"rgbs", {0, 16}}, {"cspc", {'b', '3', '2', 'a'}}, {"chct", {0, 2}}}, 0},
      {"indexed", image(2, 8, 1), 8, {{"chct", {0, 1}}}, 0},
      {"rgb", image(3, 8, 3), 24, {{"rgbs", {0, 8}}, {"chct", {0, 3}}}, -1},
      {"rgb with five channels", image(3, 8, 5), 32, {{"rgbs", {0, 8}}, {"chct", {0, 5}}}, -1},
      {"rgb 16", image(3, 16, 3), 24, {{"rgbs", {0, 16}}, {"cspc", {'b', '4', '8', 'r'}}, {"chct", {0, 3}}}, -1},
      {"rgba 16", image(3, 16, 4), 32, {{"rgbs", {0, 16}}, {"cspc", {'b', '6', '4', 'a'}}, {"chct", {0, 4}}}, -1},
      {"cmyk", image(4, 8, 4), 24, {{"cspc", {'c', 'm', 'y', 'k'}}, {"chct", {0, 4}}}, -1},
      {"duotone", image(8, 8, 1), 40, {{"chct", {0, 1}}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Described d = describe(open(build(c.file)));
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(d.record.codecType, fourcc("8BPS"));
    EXPECT_EQ(d.record.vendor, fourcc("tsly"));
    EXPECT_EQ(d.record.spatialQuality, kLosslessQuality);
    EXPECT_EQ(d.record.version, 0);
    EXPECT_EQ(d.record.width, int16_t(c.file.width));
    EXPECT_EQ(d.record.height, int16_t(c.file.height));
    EXPECT_EQ(d.record.depth, c.depth);
    EXPECT_EQ(d.record.horizontalResolution, k72dpi);
    // The name is a Pascal string: its first byte is the length and the text follows without a
    // terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.record.name + 1), d.record.name[0]), "Planar RGB");
    // This has to be an ASSERT, since the loop below indexes both lists by the expected count.
    ASSERT_EQ(d.extensions.size(), c.extensions.size());
    for (std::size_t i = 0; i < c.extensions.size(); ++i) {
      EXPECT_EQ(d.extensions[i].first, code(c.extensions[i].first));
      EXPECT_EQ(d.extensions[i].second, c.extensions[i].second) << c.extensions[i].first;
    }
    if (c.colourEntry0 < 0) {
      EXPECT_TRUE(d.colors.empty());
    } else {
      ASSERT_EQ(d.colors.size(), 256u);
      EXPECT_EQ(d.colors[0].red, c.colourEntry0);
      // Colour components have 16 bits, so white is 0xFFFF. The grey and duotone tables end in
      // white, while the palette made by image() has no green at all.
      EXPECT_EQ(d.colors[255].green, std::string(c.name) == "indexed" ? 0 : 0xFFFF);
    }
  }
}

// Every case changes one field of an otherwise acceptable 8-bit, three-channel RGB file, so the
// refusal can be put down to that field.
TEST_F(PsdComponents, RefusedModesAndHostileHeaders) {
  struct Case {
    const char* name;
    std::function<void(File&)> change;
    ComponentResult expected;
  };
  // The descriptor holds width and height as signed 16-bit numbers, at most 32767, so a height of
  // 40000 has to be refused rather than wrapped to a negative one. CMYK is refused here because
  // the file has only three channels.
  const Case cases[] = {
      {"multichannel", [](File& f) { f.mode = 7; }, kCodecDataError},
      {"lab", [](File& f) { f.mode = 9; }, kCodecDataError},
      {"32 bits", [](File& f) { f.bits = 32; }, kCodecDataError},
      {"cmyk with three channels", [](File& f) { f.mode = 4; }, kCodecDataError},
      {"a width the descriptor cannot hold", [](File& f) { f.width = 0x7FFFFFFF; }, kCodecDataError},
      {"a height the descriptor cannot hold", [](File& f) { f.height = 40000; }, kCodecDataError},
      {"compression 2", [](File& f) { f.compression = 2; }, kCodecDataError},
      {"version 2", [](File& f) { f.version = 2; }, kCodecDataError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    File f = image(3, 8, 3);
    c.change(f);
    // The file itself must still open, as open() expects an instance; the refusal comes with the
    // request for the descriptor.
    EXPECT_EQ(describe(open(build(f))).result, c.expected);
  }
}

// Draws image `index` into a 32-bit offscreen of its size; the result and
// the pixels.
std::pair<ComponentResult, std::vector<uint8_t>> draw(ComponentInstance importer, int16_t width, int16_t height, int32_t index = 1) {
  host::callComponent(importer, importer_selectors::kSetImageIndex, index);
  // Rect runs top, left, bottom, right, so the height comes before the width.
  const Rect bounds{0, 0, height, width};
  DrawingPort* port = nullptr;
  EXPECT_EQ(hostapi::NewOffscreen(&port, 32, &bounds, nullptr, nullptr, 0), kNoError);
  // The identity matrix puts the image's corner at the offscreen's origin. With its default matrix
  // a layer would be shifted by its place in the composite, out of an offscreen that is only as
  // large as the layer.
  Matrix identity;
  host::callComponent(importer, importer_selectors::kSetMatrix, static_cast<const Matrix*>(&identity));
  host::callComponent(importer, importer_selectors::kSetDrawingTarget, port, static_cast<GraphicsDevice*>(nullptr));
  const ComponentResult result = host::callComponent(importer, importer_selectors::kDraw);
  const auto& map = *reinterpret_cast<const PixelMap*>(*hostapi::OffscreenPixelMap(port));
  std::vector<uint8_t> pixels;
  // Rows in the pixel map may be longer than 4 * width bytes. Copying them one at a time drops the
  // padding, so pixel i starts at byte 4 * i of the result.
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = map.baseAddress + y * hostapi::GetPixelMapRowBytes(&map);
    pixels.insert(pixels.end(), row, row + 4 * width);
  }
  // The importer is used again after this, so it must let go of the offscreen before that is
  // disposed of.
  host::callComponent(importer, importer_selectors::kSetDrawingTarget, static_cast<DrawingPort*>(nullptr),
                      static_cast<GraphicsDevice*>(nullptr));
  hostapi::DisposeOffscreen(port);
  return {result, pixels};
}

// A packed RGB composite with known pixels; the layouts a hostile file
// claims fail cleanly, truncations anywhere fail, and a second draw is the
// same as the first.
TEST_F(PsdComponents, DrawingTruncationsAndHostileTables) {
  constexpr uint32_t w = 9, h = 5;
  std::vector<std::vector<uint8_t>> planes(3);
  // Every fourth sample is 200 and the others differ by plane, so swapped planes or shifted rows
  // show up: pixel 5 is 5, 75 and 145. The largest value, 200, fits a byte.
  for (uint32_t c = 0; c < 3; ++c)
    for (uint32_t i = 0; i < w * h; ++i) planes[c].push_back(uint8_t(i % 4 == 0 ? 200 : c * 70 + i));
  File f = image(3, 8, 3, w, h);
  // Compression 1 is PackBits: a table with a two-byte length for each row of each plane, followed
  // by the packed rows.
  f.compression = 1;
  f.imageData = packedData(planes, w);
  const auto bytes = build(f);
  const ComponentInstance importer = open(bytes);
  const auto first = draw(importer, w, h);
  ASSERT_EQ(first.first, 0);
  for (uint32_t i = 0; i < w * h; ++i) {
    // A 32-bit pixel is laid out as alpha, red, green, blue, and alpha must come out opaque for a
    // file without an alpha channel.
    ASSERT_EQ(first.second[4 * i], 0xFF);
    for (uint32_t c = 0; c < 3; ++c) ASSERT_EQ(first.second[4 * i + 1 + c], planes[c][i]) << i;
  }
  EXPECT_EQ(draw(importer, w, h), first) << "a second draw";

  // `valid` starts as the opposite of the expected answer, here and below, so a call that never
  // writes it fails the test.
  bool valid = false;
  EXPECT_EQ(host::callComponent(importer, importer_selectors::kValidate, &valid), 0);
  EXPECT_TRUE(valid);
  auto wrongMagic = bytes;
  wrongMagic[1] = 'X';
  valid = true;
  // A wrong signature is an answer and not an error: the call returns 0 and the verdict is in
  // `valid`.
  EXPECT_EQ(host::callComponent(open(wrongMagic), importer_selectors::kValidate, &valid), 0);
  EXPECT_FALSE(valid);

  // Cut in the header, the sections, the row tables and the rows.
  for (std::size_t keep : {std::size_t{20}, std::size_t{30}, std::size_t{39}, std::size_t{42}, std::size_t{60}, bytes.size() - 3}) {
    // The file has no palette, resources or layers, so the compression field is at bytes 38 and 39
    // and the row table at 40 to 69. A cut to 39 splits the field, 42 and 60 end inside the table,
    // and the last cut drops the final three bytes.
    SCOPED_TRACE(testing::Message() << "cut to " << keep);
    const ComponentInstance cut = open(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep)));
    const Described d = describe(cut);
    // A short file may fail at the descriptor or only when drawn, but one of the two has to fail.
    if (d.result != 0) continue;
    EXPECT_NE(draw(cut, w, h).first, 0);
  }

  // Claims the data cannot hold: 65535 channels, row lengths past the end.
  struct Hostile {
    const char* name;
    // The change is made to the finished bytes and not to a File, so that the header and the
    // tables can contradict the data that follows.
    std::function<void(std::vector<uint8_t>&)> change;
  };
  // Byte 12 is the channel count, byte 22 the bits per channel and byte 40 the first row length.
  // The table takes 3 * 5 * 2 = 30 bytes, so byte 70 begins the first packed row; there 0x7F
  // announces 128 literal bytes for a row of 9 pixels.
  const Hostile hostile[] = {
      {"65535 channels", [](auto& b) { storeU16be(b.data() + 12, 0xFFFF); }},
      {"a row length past the data", [](auto& b) { storeU16be(b.data() + 40, 0xFFFF); }},
      {"a row that overruns its length", [&](auto& b) { b[40 + 3 * h * 2] = 0x7F; }},
      {"a 16-bit claim for 8-bit rows", [](auto& b) { storeU16be(b.data() + 22, 16); }},
  };
  for (const auto& c : hostile) {
    SCOPED_TRACE(c.name);
    auto changed = bytes;
    c.change(changed);
    const ComponentInstance bad = open(changed);
    if (describe(bad).result != 0) continue;
    EXPECT_EQ(draw(bad, w, h).first, kCodecDataError);
  }
}

TEST_F(PsdComponents, LayersCountsMatricesAndMetadata) {
  // Layer bounds run top, left, bottom, right: {20, 10, 22, 13} is 3 wide and 2 high, hence planes
  // of six samples. The second layer lies above and to the left of the canvas, with negative
  // coordinates.
  File f = image(3, 8, 3, 40, 30);
  const std::vector<uint8_t> plane(6, 9);
  f.layers = {{20, 10, 22, 13, {layerChannel(plane, 3, true), layerChannel(plane, 3, false), layerChannel(plane, 3, true)},
               fourcc("mul "), 128, 1, 2, "Shadow", u""},
              {-2, -3, 0, 0, {layerChannel(plane, 3, false), layerChannel(plane, 3, false), layerChannel(plane, 3, false)},
               fourcc("norm"), 255, 0, 0, "", u"\u00e9"},
              {0, 0, 1, 1, {layerChannel({1}, 1, false), layerChannel({1}, 1, false), layerChannel({1}, 1, false)}}};
  // A negative count in the file is a flag about the composite's transparency. Its absolute value
  // is the number of layers, so three layers must still be found.
  f.negativeLayerCount = true;
  // Each IPTC entry is the marker 0x1C, the record number, the entry's number, a two-byte length
  // and the text. Entry 105 holds "Title", which is looked up below under 0xA96E616D.
  std::vector<uint8_t> iptc = {0x1C, 2, 105, 0, 5, 'T', 'i', 't', 'l', 'e', 0x1C, 2, 120, 0, 4, 'N', 'o', 't', 'e'};
  addResource(f.resources, 0x0404, iptc);
  // Resolutions are 16.16 fixed-point numbers. The two differ so that an exchange of horizontal
  // and vertical would be noticed.
  addResource(f.resources, 0x03ED, resolutionData(300 << 16, 150 << 16));
  const ComponentInstance importer = open(build(f));

  int32_t count = 0;
  EXPECT_EQ(host::callComponent(importer, importer_selectors::kImageCount, &count), 0);
  // The composite is image 1 and the three layers are images 2 to 4.
  EXPECT_EQ(count, 4);
  EXPECT_EQ(host::callComponent(importer, importer_selectors::kImageCount, static_cast<int32_t*>(nullptr)), kParamError);

  const Described composite = describe(importer, 1);
  EXPECT_EQ(composite.record.horizontalResolution, 300 << 16);
  EXPECT_EQ(composite.record.verticalResolution, 150 << 16);
  const Described layer = describe(importer, 2);
  ASSERT_EQ(layer.result, 0);
  EXPECT_EQ(layer.record.version, 3);
  EXPECT_EQ(layer.record.width, 3);
  EXPECT_EQ(layer.record.height, 2);
  // Three big-endian 16-bit numbers, 0, 1 and 2, for the layer's three channels.
  EXPECT_EQ(extension(layer, "chid"), (std::vector<uint8_t>{0, 0, 0, 1, 0, 2}));
  Matrix matrix;
  EXPECT_EQ(host::callComponent(importer, importer_selectors::kDefaultMatrix, &matrix), 0);
  // The translation is the layer's left edge, then its top edge. The scale stays at one although
  // the file has different resolutions across and down.
  EXPECT_EQ(matrix.m[2][0], 10 << 16);
  EXPECT_EQ(matrix.m[2][1], 20 << 16);
  EXPECT_EQ(matrix.m[0][0], kFixedOne);
  const auto drawn = draw(importer, 3, 2, 2);
  ASSERT_EQ(drawn.first, 0);
  // Byte 1 is the red of the first pixel, after its alpha; the layer's planes are 9 throughout.
  EXPECT_EQ(drawn.second[1], 9);

  // The composite: the resources whole and the IPTC texts.
  UserData list = nullptr;
  ASSERT_EQ(hostapi::NewUserDataList(&list), kNoError);
  host::callComponent(importer, importer_selectors::kSetImageIndex, int32_t{1});
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kMetadata, list), 0);
  EXPECT_EQ(hostapi::CountUserDataItems(list, fourcc("iptc")), 1);
  // This one handle takes every text read below. Each read replaces its contents and size, and it
  // is released after the last list.
  Handle text = hostapi::AllocHandle(0);
  ASSERT_EQ(hostapi::ReadUserDataText(list, text, 0xA96E616D, 1, 0), kNoError);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*text), hostapi::HandleByteCount(text)), "Title");
  ASSERT_EQ(hostapi::ReadUserDataText(list, text, 0xA9696E66, 1, 0), kNoError);
  // Layer properties must not appear on the composite, even in a file that has layers.
  EXPECT_EQ(hostapi::CountUserDataItems(list, fourcc("lmod")), 0);
  hostapi::DisposeUserDataList(list);

  // A layer: its properties too.
  ASSERT_EQ(hostapi::NewUserDataList(&list), kNoError);
  host::callComponent(importer, importer_selectors::kSetImageIndex, int32_t{2});
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kMetadata, list), 0);
  uint8_t bytes[4] = {};
  ASSERT_EQ(hostapi::FetchUserDataBytes(list, fourcc("nth?"), 1, bytes, 4), kNoError);
  EXPECT_EQ(loadU32be(bytes), fourcc("n=ly"));
  ASSERT_EQ(hostapi::FetchUserDataBytes(list, fourcc("lmod"), 1, bytes, 4), kNoError);
  EXPECT_EQ(loadU32be(bytes), fourcc("mul "));
  // Each is a single byte, and together they are the 128, 1 and 2 given to the first layer above.
  for (const auto& [type, value] : {std::pair{"lopa", 128}, {"lclp", 1}, {"lflg", 2}}) {
    ASSERT_EQ(hostapi::FetchUserDataBytes(list, code(type), 1, bytes, 1), kNoError);
    EXPECT_EQ(bytes[0], value) << type;
  }
  ASSERT_EQ(hostapi::ReadUserDataText(list, text, 0xA96C6E6D, 1, 0), kNoError);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*text), hostapi::HandleByteCount(text)), "Shadow");
  EXPECT_EQ(hostapi::ReadUserDataText(list, text, 0xA9696E66, 1, 0), kNoError) << "the file's texts as well";
  hostapi::DisposeUserDataList(list);

  ASSERT_EQ(hostapi::NewUserDataList(&list), kNoError);
  // Image 3 is the second layer, which has an empty plain name and a Unicode one. The latter comes
  // back as bare big-endian UTF-16, so U+00E9 is 00 E9 with no length in front.
  host::callComponent(importer, importer_selectors::kSetImageIndex, int32_t{3});
  ASSERT_EQ(host::callComponent(importer, importer_selectors::kMetadata, list), 0);
  EXPECT_EQ(hostapi::ReadUserDataItem(list, text, fourcc("luni"), 1), kNoError);
  EXPECT_EQ(std::vector<uint8_t>(*text, *text + hostapi::HandleByteCount(text)), (std::vector<uint8_t>{0x00, 0xE9}));
  EXPECT_EQ(hostapi::CountUserDataItems(list, 0xA96C6E6D), 0) << "no name of its own";
  hostapi::DisposeUserDataList(list);
  hostapi::ReleaseHandle(text);

  // One past the last of the four images: the request for a descriptor must fail and leave the
  // caller's handle untouched.
  host::callComponent(importer, importer_selectors::kSetImageIndex, int32_t{5});
  Handle none = nullptr;
  EXPECT_EQ(host::callComponent(importer, importer_selectors::kImageDescriptor, &none), kParamError);
  EXPECT_EQ(none, nullptr);
}

// The single resource has the resolution's number, 0x03ED, but only two bytes of data, too few for
// even one 32-bit resolution, so the default has to remain.
TEST_F(PsdComponents, SmallResourcesGiveNoMetadataAndKeep72Dpi) {
  File f = image(3, 8, 3);
  f.resources = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 2, 0, 0};  // 14 bytes
  const ComponentInstance importer = open(build(f));
  EXPECT_EQ(describe(importer).record.horizontalResolution, k72dpi);
  UserData list = nullptr;
  ASSERT_EQ(hostapi::NewUserDataList(&list), kNoError);
  EXPECT_EQ(host::callComponent(importer, importer_selectors::kMetadata, list), 0);
  // Asking for the type after 0 gives the first type in the list; 0 in return means that the list
  // is empty.
  EXPECT_EQ(hostapi::FollowingUserDataType(list, 0), 0u);
  hostapi::DisposeUserDataList(list);
}

TEST_F(PsdComponents, CodecFixedAnswers) {
  ComponentInstance codec = 0;
  ASSERT_EQ(hostapi::OpenDefaultInto(fourcc("imco"), fourcc("8BPS"), &codec), kNoError);
  uint8_t info[72] = {};
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kGetCodecInfo, info), 0);
  EXPECT_EQ(info[0], 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info + 1), 10), "Planar RGB");
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kGetCodecInfo, static_cast<uint8_t*>(nullptr)), kParamError);
  uint32_t spatial = 0;
  // The answer depends on neither picture nor rectangle, so both may be null, as may the outputs
  // the caller does not want. The quality is an output too: 0 goes in and normal quality comes
  // back.
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kGetCompressionTime, static_cast<const PixelMap*>(nullptr),
                                static_cast<const Rect*>(nullptr), int16_t{0}, &spatial, static_cast<uint32_t*>(nullptr),
                                static_cast<uint32_t*>(nullptr)),
            0);
  EXPECT_EQ(spatial, kNormalQuality);
  const Rect rect{0, 0, 10, 300};
  struct Size {
    int16_t depth;
    ComponentResult result;
    int32_t size;
  };
  // A plane of 10 rows by 300 needs 427 / 127 = 3 spare bytes per row in integer division, so 10 *
  // 303 + 20 = 3050 bytes. Depths 8 and 40 hold one plane, 24 holds three (9150) and 32 holds four
  // (12200). Depth 16 is refused and the size stays 0.
  for (const Size s : {Size{8, 0, 10 * (300 + 427 / 127) + 20}, Size{40, 0, 10 * (300 + 427 / 127) + 20},
                       Size{24, 0, 3 * (10 * (300 + 427 / 127) + 20)}, Size{32, 0, 4 * (10 * (300 + 427 / 127) + 20)},
                       Size{16, kParamError, 0}}) {
    int32_t size = 0;
    EXPECT_EQ(host::callComponent(codec, codec_selectors::kGetMaxCompressionSize, static_cast<const PixelMap*>(nullptr), &rect,
                                  s.depth, kLosslessQuality, &size),
              s.result)
        << s.depth;
    EXPECT_EQ(size, s.size) << s.depth;
  }
  EXPECT_EQ(host::callComponent(codec, codec_selectors::kGetCompressedImageSize, static_cast<Handle>(nullptr),
                                static_cast<const uint8_t*>(nullptr), int32_t{0}, static_cast<const DataLoadingRecord*>(nullptr),
                                static_cast<int32_t*>(nullptr)),
            kCodecUnimplementedError);
  hostapi::CloseComponentInstance(codec);
}

TEST_F(PsdComponents, ExporterSettingsAndBestDepth) {
  namespace sel = exporter_selectors;
  ComponentInstance exporter = 0;
  ASSERT_EQ(hostapi::OpenDefaultInto(fourcc("grex"), fourcc("8BPS"), &exporter), kNoError);
  Handle settings = nullptr;
  ASSERT_EQ(host::callComponent(exporter, sel::kGetSettingsAsAtomContainer, &settings), 0);
  export_settings::Spatial spatial;
  ASSERT_EQ(export_settings::readSpatial(settings, &spatial), kNoError);
  EXPECT_EQ(spatial.codecType, fourcc("8BPS"));
  // Codec 0 names no particular component, and depth 0 is what the text form below calls "Best
  // Depth".
  EXPECT_EQ(spatial.codec, 0);
  EXPECT_EQ(spatial.depth, 0);
  EXPECT_EQ(spatial.quality, kLosslessQuality);
  export_settings::Resolution resolution;
  // No resolution is stored until one is chosen, so the reader reports that there is none.
  EXPECT_FALSE(export_settings::readResolution(settings, &resolution));
  hostapi::ReleaseAtomContainer(settings);

  Handle text = nullptr;
  ASSERT_EQ(host::callComponent(exporter, sel::kGetSettingsAsText, &text), 0);
  // The line ends in a carriage return, not a newline.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*text), hostapi::HandleByteCount(text)), "Depth: Best Depth\r");
  hostapi::ReleaseHandle(text);
  EXPECT_EQ(host::callComponent(exporter, sel::kSetDepth, int32_t{16}), kParamError);
  OSType type = 0, extensionCode = 0;
  EXPECT_EQ(host::callComponent(exporter, sel::kDefaultFileTypeAndCreator, &type, static_cast<OSType*>(nullptr)), 0);
  EXPECT_EQ(type, fourcc("8BPS"));
  EXPECT_EQ(host::callComponent(exporter, sel::kDefaultFileNameExtension, &extensionCode), 0);
  // The extension is a four-character code, so the three letters are padded with a space.
  EXPECT_EQ(extensionCode, fourcc("PSD "));

  // The best depth by the input's: 16-bit colour to millions of colours,
  // 4-bit to 256 colours, 4-bit grey to 256 greys.
  for (const auto& [input, expected] : {std::pair{16, 24}, {4, 8}, {36, 40}, {32, 32}}) {
    // Depths above 32 mean grey with 32 added, so 36 is 4-bit grey and 40 is 8-bit grey. The same
    // exporter serves all inputs, so each new offscreen must replace the depth worked out for the
    // one before.
    SCOPED_TRACE(testing::Message() << "input depth " << input);
    const Rect bounds{0, 0, 2, 2};
    DrawingPort* port = nullptr;
    ASSERT_EQ(hostapi::NewOffscreen(&port, static_cast<OSType>(input), &bounds, nullptr, nullptr, 0), kNoError);
    ASSERT_EQ(host::callComponent(exporter, sel::kSetInputOffscreen, port), 0);
    bool canUse = false;
    Handle filled = nullptr;
    // The call returns a filled-in settings container along with its verdict. The caller owns the
    // container and releases it in every round.
    ASSERT_EQ(host::callComponent(exporter, sel::kCanUseCompressor, &canUse, &filled), 0);
    EXPECT_TRUE(canUse);
    ASSERT_EQ(export_settings::readSpatial(filled, &spatial), kNoError);
    EXPECT_EQ(spatial.depth, expected);
    hostapi::ReleaseAtomContainer(filled);
    hostapi::DisposeOffscreen(port);
  }
  hostapi::CloseComponentInstance(exporter);
}

}  // namespace
}  // namespace velumar::psdtest
