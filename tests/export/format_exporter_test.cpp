// The format exporter base through a fixture declared on it ('grex'
// 'FXFM'): the rows its description names and no others, its own settings
// in the container and the text, the compressor path it takes, and the
// options it publishes agreeing with what every publishing exporter
// answers.
#include <set>

#include "tests/export/fixtures/format_exporter.h"
#include "tests/export/support.h"

namespace velumar::export_test {
namespace {

namespace co = format_exporter::command_options;

// Runs the shared export tests' helpers against the fixture exporter: `call` goes to whatever
// instance `exporter` holds, so replacing that member redirects every later call, including those
// inside settingsText.
class FormatExporter : public ExportTest {
 protected:
  void SetUp() override {
    ExportTest::SetUp();
    exporter = open(kExporterType, kFormatExporter.subtype);
    // A fatal failure in SetUp keeps the test body from running, so no test calls a null instance.
    ASSERT_NE(exporter, 0u);
  }

  // Asks the current instance for its text each time, so the result shows the settings as they
  // stand at that moment. The exporter ends its lines with carriage returns; they become newlines
  // here so that expected strings can be written with \n.
  std::string settingsText() {
    Handle text = nullptr;
    EXPECT_EQ(call(kGetSettingsAsText, &text), 0);
    own(text);
    Bytes bytes = bytesOf(text);
    std::string lines(bytes.begin(), bytes.end());
    std::replace(lines.begin(), lines.end(), '\r', '\n');
    return lines;
  }
};

TEST_F(FormatExporter, AnswersTheRowsItsDescriptionNames) {
  OSType type = 0, creator = 0, extension = 0;
  EXPECT_EQ(call(kDefaultFileTypeAndCreator, &type, &creator), 0);
  EXPECT_EQ(type, kFormatExporter.fileType);
  EXPECT_EQ(creator, kFormatExporter.creator);
  // With both pointers null there is nothing to answer, which is a parameter error and not a
  // refused selector.
  EXPECT_EQ(call(kDefaultFileTypeAndCreator, static_cast<OSType*>(nullptr), static_cast<OSType*>(nullptr)), kParamError);
  EXPECT_EQ(call(kDefaultFileNameExtension, &extension), 0);
  EXPECT_EQ(extension, kFormatExporter.extension);
  EXPECT_EQ(hostapi::QueryComponentCanDo(exporter, kSetDepth), 1);
  // Not in its rows: the base exporter's refusal.
  EXPECT_EQ(call(kSetResolution, Fixed{k72dpi}, Fixed{k72dpi}), kBadSelectorError);
  EXPECT_EQ(call(kRequestSettings, static_cast<DialogFilterProc>(nullptr), static_cast<void*>(nullptr)), kBadSelectorError);
  EXPECT_EQ(hostapi::GetComponentVersion(exporter), static_cast<int32_t>(kFormatExporter.version));

  struct Case {
    int32_t depth;
    ComponentResult result;
  };
  // Depth 0 is accepted beside the two real depths, 40 and 24; 8 and 16 are refused. After a
  // refusal the getter must still succeed, but the value it returns is not checked.
  for (const Case& c : {Case{40, 0}, Case{24, 0}, Case{0, 0}, Case{8, kParamError}, Case{16, kParamError}}) {
    EXPECT_EQ(call(kSetDepth, c.depth), c.result) << c.depth;
    int32_t depth = -1;
    EXPECT_EQ(call(kGetDepth, &depth), 0);
    if (c.result == 0) {
      EXPECT_EQ(depth, c.depth);
    }
  }
}

TEST_F(FormatExporter, OwnSettingsThroughContainerAndText) {
  // A new instance starts at depth 0, which reads as "Best Depth". Mark is a flag: it has no line
  // at all while it is off.
  EXPECT_EQ(settingsText(), "Depth: Best Depth\nShade: light\nLevel: 0\n");

  // A container holding a depth and the format's atoms under 'vide'.
  Handle container = nullptr;
  ASSERT_EQ(hostapi::CreateAtomContainer(&container), kNoError);
  own(container);
  int32_t video = 0;
  ASSERT_EQ(hostapi::InsertChildAtom(container, 0, fourcc("vide"), 1, 0, 0, nullptr, &video), kNoError);
  // The 14 bytes hold the codec type at 0 and a 16-bit depth at 8, both big-endian; the rest stay
  // zero. Depth 40 comes back in the text as "256 Grays".
  uint8_t spatial[14] = {};
  storeU32be(spatial, kFormatExporter.codecType);
  storeU16be(spatial + 8, 40);
  ASSERT_EQ(hostapi::InsertChildAtom(container, video, fourcc("sptl"), 1, 0, 14, spatial, nullptr), kNoError);
  // The format's own values are siblings of 'sptl', each a 4-byte big-endian number: level 9 is
  // stored as 00 00 00 09.
  for (const auto& [atom, value] : {std::pair{kShadeAtom, kDark}, std::pair{kMarkAtom, 1u}, std::pair{kLevelAtom, 9u}}) {
    uint8_t bytes[4];
    storeU32be(bytes, value);
    ASSERT_EQ(hostapi::InsertChildAtom(container, video, atom, 1, 0, 4, bytes, nullptr), kNoError);
  }
  ASSERT_EQ(call(kSetSettingsFromAtomContainer, container), 0);
  EXPECT_EQ(settingsText(), "Depth: 256 Grays\nShade: dark\nMark\nLevel: 9\n");

  // What it gives out reads back into a fresh instance unchanged.
  Handle saved = nullptr;
  ASSERT_EQ(call(kGetSettingsAsAtomContainer, &saved), 0);
  own(saved);
  EXPECT_NE(hostapi::ChildAtomByIndex(saved, 0, fourcc("vide"), 1, nullptr), 0);
  // The fresh instance must show the defaults before the load; otherwise the final text could
  // match without the saved container having been read.
  exporter = open(kExporterType, kFormatExporter.subtype);
  EXPECT_EQ(settingsText(), "Depth: Best Depth\nShade: light\nLevel: 0\n");
  ASSERT_EQ(call(kSetSettingsFromAtomContainer, saved), 0);
  EXPECT_EQ(settingsText(), "Depth: 256 Grays\nShade: dark\nMark\nLevel: 9\n");
}

TEST_F(FormatExporter, ExportsThroughItsCodec) {
  // The input's own depth is 32, so a 40 in the header can only come from this setting. No quality
  // is set, so the header must carry the one in the description.
  ASSERT_EQ(call(kSetDepth, int32_t{40}), 0);
  ASSERT_EQ(call(kSetInputOffscreen, pictureOffscreen(9, 5)), 0);
  ComponentResult result = -1;
  const Bytes bytes = exportToHandle(&result);
  ASSERT_EQ(result, 0);
  const QualityHeader h = qualityHeader(bytes);
  EXPECT_EQ(h.width, 9);
  EXPECT_EQ(h.height, 5);
  EXPECT_EQ(h.depth, 40);
  EXPECT_EQ(h.quality, kFormatExporter.quality);
}

// The file type and extension an exporter publishes are those it answers;
// the plug-in's PNG exporter and the fixture publish.
TEST_F(FormatExporter, PublishedCodesAreTheAnsweredOnes) {
  // Collects the subtypes that were really compared, since the loop would pass without checking
  // anything if no component published.
  std::set<OSType> publishers;
  for (const auto& c : host::registeredComponents()) {
    if (c.description.type != kExporterType) continue;
    const auto bytes = host::registrationResource(c.id, co::kResourceType, c.resourceId);
    // Publishing is optional: an exporter without this resource is passed over, not failed.
    if (!bytes) continue;
    publishers.insert(c.description.subtype);
    Handle published = handleOf(*bytes);
    // Reads the first root atom of the given type as a big-endian code. The buffer is zeroed so
    // that the value is defined even when the copy fails and is reported.
    auto code = [&](OSType type) {
      uint8_t value[4] = {};
      int32_t copied = 0;
      const int32_t atom = hostapi::ChildAtomByIndex(published, 0, type, 1, nullptr);
      EXPECT_EQ(hostapi::CopyAtomDataOut(published, atom, 4, value, &copied), kNoError);
      return loadU32be(value);
    };
    const ComponentInstance instance = open(c.description.type, c.description.subtype);
    OSType type = 0, creator = 0, extension = 0;
    ASSERT_EQ(host::callComponent(instance, kDefaultFileTypeAndCreator, &type, &creator), 0) << c.name;
    ASSERT_EQ(host::callComponent(instance, kDefaultFileNameExtension, &extension), 0) << c.name;
    EXPECT_EQ(code(co::kFileType), type) << c.name;
    EXPECT_EQ(code(co::kExtension), extension) << c.name;
  }
  EXPECT_TRUE(publishers.count(fourcc("PNGf")) && publishers.count(kFormatExporter.subtype));
}

}  // namespace
}  // namespace velumar::export_test
