// The text importer's and exporter's settings dialogs, driven by dialog
// scripts through the host's modal loop.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "host/dialogs/dialog_control.h"
#include "velumar/bytes.h"
#include "velumar/data.h"
#include "velumar/movies.h"

namespace velumar {
namespace {

// A test loads a script, calls the component so that its dialog consumes the script, then reads
// the outcome from the transcript and from the component's settings.
class TextDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::settings().printMessages = false;
    host::startHost();
    // The transcript belongs to the host and outlives a test, so sessions left by an earlier one
    // are dropped first.
    host::clearDialogTranscript();
  }
  void TearDown() override {
    // Removes the script, which would otherwise stay in force for whatever runs next in this
    // process.
    host::useDefaultDialogs();
    for (ComponentInstance i : instances_) hostapi::CloseComponentInstance(i);
  }
  ComponentInstance open(OSType type) {
    ComponentResult result = 0;
    const ComponentInstance i = host::openInstance(host::findComponent({type, fourcc("TEXT"), 0}), &result);
    EXPECT_NE(i, 0u);
    instances_.push_back(i);
    return i;
  }
  // The assertion ends this helper alone, not the test that called it. The failure is still
  // recorded, with the parser's error text.
  void script(const std::string& text) {
    std::string error;
    ASSERT_TRUE(host::useDialogScript(text, &error)) << error;
  }
  // Copies the transcript into the fixture so that the returned reference outlives the call. It
  // holds until the next call replaces the copy, and at least one dialog must have run.
  const host::DialogSession& lastSession() {
    transcript_ = host::dialogTranscript();
    return transcript_.sessions.back();
  }
  std::vector<ComponentInstance> instances_;
  host::DialogTranscript transcript_;
};

struct ExportSettings {
  int32_t value;
  int32_t fraction;
};

// Starts from -1, which is not a valid setting, so a getter that wrote nothing would be noticed.
ExportSettings exportSettings(ComponentInstance exporter) {
  ExportSettings s{-1, -1};
  host::callComponent(exporter, 0x103, &s.value);
  host::callComponent(exporter, 0x101, &s.fraction);
  return s;
}

// Runs the dialog with no movie and an empty time range. Cancelling is reported through the
// pointer and is not an error: the result is 0 either way.
ComponentResult runExportDialog(ComponentInstance exporter, bool* cancelled) {
  return host::callComponent(exporter, 0x86, static_cast<Movie>(nullptr), static_cast<Track>(nullptr), TimeValue{0}, TimeValue{0},
                             cancelled);
}

TEST_F(TextDialogTest, ExportDialogChoosesTheFormTheStampsAndTheFractionBase) {
  const ComponentInstance exporter = open(fourcc("spit"));
  // The rows share one exporter and build on each other. The third clicks no stamp item and keeps
  // the 1 of the second, and the cancelled fourth keeps both values of the third. Reordering them
  // changes the expected numbers.
  struct Case {
    const char* script;
    bool cancelled;
    int32_t value;
    int32_t fraction;
  } cases[] = {
      {"click 4\nclick 7\ntype 10 4999\nok\n", false, 2, 4999},
      {"click 4\nclick 8\ntype 10 5000\nok\n", false, 1, 4999},  // 5000 is refused; the old base stays
      {"click 4\nchoose 11 \"30\"\nok\n", false, 1, 30},
      {"click 3\ntype 10 12\ncancel\n", true, 1, 30},
      {"click 3\nok\n", false, 0, 30},
      {"click 4\ntype 10 0\nok\n", false, 1, 30},  // 0 leaves the old value
  };
  for (const Case& c : cases) {
    // Names the dialog by its title; the later scripts also use its number, as in "dialog -19178".
    script(std::string("dialog \"Text Export Settings\"\n") + c.script);
    bool cancelled = false;
    ASSERT_EQ(runExportDialog(exporter, &cancelled), 0) << c.script;
    EXPECT_EQ(cancelled, c.cancelled) << c.script;
    const ExportSettings s = exportSettings(exporter);
    EXPECT_EQ(s.value, c.value) << c.script;
    EXPECT_EQ(s.fraction, c.fraction) << c.script;
  }
  // Text only dims the time stamp items; a letter in the fraction field beeps.
  host::clearDialogTranscript();
  // Text only has to be set first, because the checks below need a dialog that opens with the
  // stamp items dimmed.
  host::callComponent(exporter, 0x104, int32_t{0});
  // Clicking 4 enables the fraction field before the typing. Of "6a0" the letter is refused with
  // one beep, which leaves 60.
  script("dialog -19178\nclick 4\ntype 10 6a0\nok\n");
  bool cancelled = false;
  ASSERT_EQ(runExportDialog(exporter, &cancelled), 0);
  const host::DialogSession& session = lastSession();
  // Stops here if the item is missing, since the next check dereferences it.
  ASSERT_NE(session.initialItem(10), nullptr);
  EXPECT_FALSE(session.initialItem(10)->enabled);
  EXPECT_FALSE(session.initialItem(7)->enabled);
  EXPECT_TRUE(session.finalItem(10)->enabled);
  EXPECT_EQ(session.beeps, 1);
  EXPECT_EQ(exportSettings(exporter).fraction, 60);
}

TEST_F(TextDialogTest, ImportDialogSetsTheStyleTrackSizeAndFeaturesThenOverridesTheFile) {
  const ComponentInstance importer = open(fourcc("eat "));
  // The letter in "18a" is refused with a beep and leaves 18. Item 19 takes a number above the
  // limit, and the colour line answers the picker opened by clicking 15.
  script(
      "dialog \"Text Import Settings\"\n"
      "choose 3 \"Courier\"\n"
      "type 4 18a\n"
      "click 8\n"
      "choose 6 \"Right\"\n"
      "click 18\n"
      "type 19 5000\n"
      "click 25\n"
      "click 15\n"
      "colour 1000 2000 3000\n"
      "ok\n");
  // Starts as true so that the check below shows the component wrote false.
  bool cancelled = true;
  ASSERT_EQ(host::callComponent(importer, 11, static_cast<const FileSpec*>(nullptr), static_cast<Handle>(nullptr), &cancelled), 0);
  EXPECT_FALSE(cancelled);
  const host::DialogSession& session = lastSession();
  EXPECT_EQ(session.beeps, 1);
  EXPECT_EQ(session.finalItem(4)->text, "18");
  EXPECT_FALSE(session.initialItem(11)->enabled);  // outline to extend are always dimmed

  // The settings container holds what the dialog chose.
  Handle settings = nullptr;
  ASSERT_EQ(host::callComponent(importer, 20, &settings), 0);
  // The container is a tree: 'text' is looked up at the root, 0, and 'size' inside it. The index 1
  // asks for the first child of that type.
  const int32_t text = hostapi::ChildAtomByIndex(settings, 0, fourcc("text"), 1, nullptr);
  const int32_t size = hostapi::ChildAtomByIndex(settings, text, fourcc("size"), 1, nullptr);
  uint8_t bytes[8] = {};
  int32_t copied = 0;
  // The atom holds width and then height, four bytes each, high byte first.
  hostapi::CopyAtomDataOut(settings, size, 8, bytes, &copied);
  EXPECT_EQ(loadU32be(bytes), 0u);                 // best-fit width
  EXPECT_EQ(loadU32be(bytes + 4), 2000u << 16);    // 5000 clamped to 2000
  hostapi::ReleaseAtomContainer(settings);

  // A file's style keywords no longer count; its time scale does.
  const std::string path = "/tmp/velumar_text_dialog_" + std::to_string(::getpid()) + ".txt";
  // The font and size differ from the dialog's choices, so the description shows which side won.
  // The time scale is a value the dialog did not set.
  std::ofstream(path, std::ios::binary) << "{VLtext}{font:Times}{size:9}{timeScale:1000}\r\n[00:00:00]\r\nx\r\n[00:00:01]\r\n";
  FileSpec spec;
  ASSERT_EQ(hostapi::FileSpecFromPath(path.c_str(), &spec), kNoError);
  Movie movie = nullptr;
  ASSERT_EQ(hostapi::NewMovie(&movie), kNoError);
  Track track = nullptr;
  TimeValue added = 0;
  int32_t outFlags = 0;
  ASSERT_EQ(host::callComponent(importer, 2, static_cast<const FileSpec*>(&spec), movie, static_cast<Track>(nullptr), &track,
                                TimeValue{0}, &added, int32_t{0}, &outFlags),
            0);
  Media media = hostapi::TrackMedia(track);
  EXPECT_EQ(hostapi::MediaTimeScale(media), 1000);
  Handle description = hostapi::AllocHandle(0);
  ASSERT_EQ(hostapi::ReadMediaSample(media, 0, nullptr, description, nullptr, nullptr, nullptr), kNoError);
  const auto d = decodeTextDescription({*description, static_cast<std::size_t>(hostapi::HandleByteCount(description))},
                                       std::endian::native == std::endian::little ? ByteOrder::little : ByteOrder::big);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->defaultStyle.font, 4);  // Courier
  EXPECT_EQ(d->defaultStyle.size, 18);
  // Set by clicking item 8; the cancelled dialog in the next test clicks it too and expects 0.
  EXPECT_EQ(d->defaultStyle.face, 1);
  EXPECT_EQ(d->defaultStyle.color.red, 1000);
  // -1 is right-justified, the "Right" chosen in item 6.
  EXPECT_EQ(d->textJustification, -1);
  // The flag set by clicking item 25.
  EXPECT_EQ(d->displayFlags, 0x1000u);
  Fixed w = 0, h = 0;
  hostapi::ReadTrackSize(track, &w, &h);
  // The clamped height from the settings reaches the track itself, again as 16.16 fixed point.
  EXPECT_EQ(h, 2000 << 16);
  hostapi::ReleaseHandle(description);
  hostapi::DisposeMovie(movie);
  std::remove(path.c_str());
}

TEST_F(TextDialogTest, CancellingTheImportDialogKeepsTheDescription) {
  const ComponentInstance importer = open(fourcc("eat "));
  // Clicks the face and flag items that took effect in the test above, so the zeros below come
  // from the cancel.
  script("dialog -19180\nclick 8\nclick 25\ncancel\n");
  bool cancelled = false;
  ASSERT_EQ(host::callComponent(importer, 11, static_cast<const FileSpec*>(nullptr), static_cast<Handle>(nullptr), &cancelled), 0);
  EXPECT_TRUE(cancelled);
  Handle description = nullptr;
  OSType type = 0;
  // No file has been imported, so this is the description the importer starts with.
  ASSERT_EQ(host::callComponent(importer, 17, &description, &type), 0);
  ASSERT_NE(description, nullptr);
  const auto d = decodeTextDescription({*description, static_cast<std::size_t>(hostapi::HandleByteCount(description))},
                                       std::endian::native == std::endian::little ? ByteOrder::little : ByteOrder::big);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->defaultStyle.face, 0);
  EXPECT_EQ(d->displayFlags, 0u);
  hostapi::ReleaseHandle(description);
}

}  // namespace
}  // namespace velumar
