// The text importer and exporter through the host: descriptor files that use
// every keyword come back the same, plain text is one sample per line,
// settings containers round trip, and saved movies open in ffprobe and
// ffmpeg with the same texts and times.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "velumar/bytes.h"
#include "velumar/data.h"
#include "velumar/movies.h"

namespace velumar {
namespace {

// The blank in 'eat ' is part of the four-character code. The importer and exporter share the
// 'TEXT' field and differ in the first one.
const host::ComponentDescription kImporter{fourcc("eat "), fourcc("TEXT"), 0};
const host::ComponentDescription kExporter{fourcc("spit"), fourcc("TEXT"), 0};

// The process id keeps two runs of the test program apart. Within one run the same name gives the
// same path, so a second write under that name replaces the first.
std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/velumar_text_" + std::to_string(::getpid()) + "_" + name;
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// importer opens the file. Binary mode rules out newline translation, which matters because the
// tests compare CR and LF exactly.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that can't be opened reads as an empty string, so a missing export shows up as a failed
// text comparison in the caller.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Collects standard output until the pipe ends and drops the exit status. A command that can't be
// started also gives an empty string, so callers that need to know about success use std::system
// instead.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// The shell's "command -v" prints something for a tool it finds and nothing otherwise, so
// non-empty output means the tool is there.
bool haveTool(const char* tool) { return !run(std::string("command -v ") + tool + " 2>/dev/null").empty(); }

// Every keyword of the format, in the exporter's canonical forms, so that a
// file read and written again is the same file.
const std::string kEveryKeyword =
    "{VLtext}{font:Sans}{plain}{shrinkTextBox:on}{anti-alias:on}{size:12}{textColor: 65535, 65535, 65535}"
    "{backColor: 0, 0, 0}{justify:center}{timeScale:600}{width:320}{height:60}{timeStamps:absolute}"
    "{language:5}{textEncoding:0}\r\n"
    "[00:00:00.000]\r\n"
    "{textBox: 0, 0, 60, 320}Hello {font:Courier}{size:18}{plain}{bold}{italic}{textColor: 65535, 0, 0}World\r\n"
    "second line\r\n"
    "[00:00:02.000]\r\n"
    "{backColor: 0, 0, 10000}{justify:left}{dropShadow:on}{anti-alias:off}{textBox: 0, 0, 60, 320}{hilite: 0, 5}"
    "{hiliteColor: 1000, 2000, 3000}{dropShadowOffset: 3, 4}{dropShadowTransparency:100}"
    "{karaoke: 2; 0, 0, 5; 300, 6, 11;}{HREF:http://example.com/a}click{endHREF} here{plain}{underline} now\r\n"
    "[00:00:05.150]\r\n"
    "{overrideSample}{hilite: 1, 2}\r\n"
    "[00:00:06.000]\r"
    "{textBox: 0, 0, 60, 320}{scrollDelay:60}last\r\n"
    "[00:00:08.000]\r\n";

// Gives a test its own importer, exporter and empty movie, plus a list of temporary files to
// delete. The helpers work on movie_, so a test that wants another movie has to put it there
// first.
class TextComponentTest : public ::testing::Test {
 protected:
  // The host is started before the components are looked up. open() reports failures without
  // stopping, while a movie that can't be made ends the test before its body runs.
  void SetUp() override {
    host::settings().printMessages = false;
    host::startHost();
    importer_ = open(kImporter);
    exporter_ = open(kExporter);
    ASSERT_EQ(hostapi::NewMovie(&movie_), kNoError);
  }
  // GoogleTest calls this even when SetUp stopped early, hence the checks for a null movie and for
  // instances that are 0.
  void TearDown() override {
    if (movie_) hostapi::DisposeMovie(movie_);
    for (ComponentInstance i : {importer_, exporter_})
      if (i) hostapi::CloseComponentInstance(i);
    // A path is listed before its file exists, and a reused name is listed twice. The result of
    // remove is ignored, so neither case matters.
    for (const std::string& p : files_) std::remove(p.c_str());
  }

  // The instance is not recorded for clean-up. SetUp stores its two in fields that TearDown
  // closes, but a test that opens a further one must close it itself.
  ComponentInstance open(const host::ComponentDescription& d) {
    ComponentResult result = 0;
    const ComponentInstance instance = host::openInstance(host::findComponent(d), &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(instance, 0u) << "the plug-in registers no text component";
    return instance;
  }

  // Records the path for TearDown and returns a copy, because a reference into files_ could dangle
  // once the vector grows.
  std::string file(const std::string& name) {
    files_.push_back(tempPath(name));
    return files_.back();
  }

  // Also used for files that don't exist yet, as when exportText names its output.
  FileSpec spec(const std::string& path) {
    FileSpec s;
    EXPECT_EQ(hostapi::FileSpecFromPath(path.c_str(), &s), kNoError);
    return s;
  }

  // Imports through selector 2 with no target track, at time 0. The component's result is returned
  // unchecked so that tests can expect errors, and *used stays null when the importer reports no
  // track.
  ComponentResult importFile(const std::string& path, Track* used = nullptr, int32_t inFlags = 0) {
    const FileSpec s = spec(path);
    Track track = nullptr;
    TimeValue added = 0;
    int32_t outFlags = 0;
    const ComponentResult r = host::callComponent(importer_, 2, &s, movie_, static_cast<Track>(nullptr), &track, TimeValue{0},
                                                  &added, inFlags, &outFlags);
    if (used) *used = track;
    return r;
  }

  // Exports the movie's text track with a settings value (0 text only, 1
  // absolute stamps, 2 relative) and a fraction base.
  std::string exportText(int32_t value, int32_t fraction) {
    // Both settings stay in the exporter between calls, so they are set afresh before an export.
    // Otherwise the result would depend on what the test exported earlier.
    EXPECT_EQ(host::callComponent(exporter_, 0x104, value), 0);
    EXPECT_EQ(host::callComponent(exporter_, 0x102, fraction), 0);
    // Repeated exports in one test go to this same file. A short export after a longer one
    // compares equal only if the exporter replaces the old contents, so earlier results are kept
    // as strings.
    const std::string out = file("export.txt");
    const FileSpec s = spec(out);
    // The null track leaves it to the exporter to find the text track. The range runs from 0 to
    // the movie's end, which takes in gaps as well as samples.
    EXPECT_EQ(host::callComponent(exporter_, 0x81, &s, movie_, static_cast<Track>(nullptr), TimeValue{0},
                                  hostapi::MovieDuration(movie_)),
              0);
    return readFile(out);
  }

  // 0 stands for an instance that was not opened, which TearDown skips.
  ComponentInstance importer_ = 0;
  ComponentInstance exporter_ = 0;
  // Owned by the fixture. A test that disposes of it must store a new movie or null here, or
  // TearDown would dispose of it a second time.
  Movie movie_ = nullptr;
  std::vector<std::string> files_;
};

// The file ends with a stamp that has no text after it. That stamp closes the last sample, so four
// texts need five stamps.
TEST_F(TextComponentTest, DescriptorFilesWithEveryKeywordComeBackTheSame) {
  const std::string in = file("every.txt");
  writeFile(in, kEveryKeyword);
  Track track = nullptr;
  ASSERT_EQ(importFile(in, &track), 0);
  ASSERT_NE(track, nullptr);
  Media media = hostapi::TrackMedia(track);
  EXPECT_EQ(hostapi::MediaSampleCount(media), 4);  // three samples and the override
  // The last stamp is 8 seconds, and {timeScale:600} makes that 4800 units.
  EXPECT_EQ(hostapi::TrackDuration(track), 8 * 600);
  EXPECT_EQ(hostapi::MediaLanguage(media), 5);
  // The fraction base must match the file's {timeScale:600}. The stamp 05.150 means 5 + 150/600 =
  // 5.25 seconds, and another base would write that fraction with other digits.
  EXPECT_EQ(exportText(1, 600), kEveryKeyword);
}

// The header and stamps are single-byte text while the sample texts are UTF-16 with the low byte
// first, so one file mixes both widths.
TEST_F(TextComponentTest, UnicodeDescriptorFilesComeBackTheSame) {
  using namespace std::string_literals;
  const std::string header =
      "{VLtext}{font:Sans}{plain}{size:12}{textColor: 65535, 65535, 65535}{backColor: 0, 0, 0}{justify:center}"
      "{timeScale:600}{width:160}{height:48}{timeStamps:absolute}{language:0}{textEncoding:256}\r\n[00:00:00.000]\r\n";
  // The s suffix keeps the zero bytes; built from a plain literal, the string would end at the
  // first one. The later stamps are followed by one extra zero byte, unlike the first stamp, which
  // closes the header.
  const std::string file = header + "H\0i\0\r\0\n\0"s + "[00:00:01.000]\r\n\0"s + "\xE9\0t\0\r\0\n\0\xE9\0\r\0\n\0"s +
                           "[00:00:03.000]\r\n\0"s;
  // The local string named file hides the fixture's method, hence this->.
  const std::string in = this->file("utf16.txt");
  writeFile(in, file);
  Track track = nullptr;
  ASSERT_EQ(importFile(in, &track), 0);
  Media media = hostapi::TrackMedia(track);
  ASSERT_EQ(hostapi::MediaSampleCount(media), 2);
  // Kept big-endian, as the encoding says.
  Handle data = hostapi::AllocHandle(0);
  ASSERT_EQ(hostapi::ReadMediaSample(media, 0, data, nullptr, nullptr, nullptr, nullptr), kNoError);
  // The two bytes skipped come before the text. What follows is H, i and CR with the high byte
  // first, although the file held them low byte first.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*data) + 2, 6), "\0H\0i\0\r"s);
  hostapi::ReleaseHandle(data);
  const std::string out = exportText(1, 600);
  // The samples are stored high byte first, so equality here also shows that the exporter swaps
  // them back.
  EXPECT_EQ(out, file);
}

TEST_F(TextComponentTest, RelativeStampsAndOtherFractionBases) {
  const std::string in = file("relative.txt");
  // With relative stamps a stamp gives the length of the text before it: a lasts 1 second and b
  // lasts 2 + 300/600 = 2.5 seconds. The file names no time scale, so its fractions count in
  // 600ths.
  writeFile(in, "{VLtext}{timeStamps:relative}\r\n[00:00:00.00]\r\na\r\n[00:00:01.00]\r\nb\r\n[00:00:02.300]\r\n");
  ASSERT_EQ(importFile(in), 0);
  const std::string relative = exportText(2, 30);
  EXPECT_NE(relative.find("{timeScale:30}"), std::string::npos);
  // At base 30 the half second of b is written as 15. The fraction has as many digits as its
  // largest value needs: two for 29, three for 599 and four for 1000.
  EXPECT_NE(relative.find("\r\n[00:00:00.00]\r\na\r\n[00:00:01.00]\r\nb\r\n[00:00:02.15]\r\n"), std::string::npos) << relative;
  const std::string absolute = exportText(1, 1001);
  // Absolute stamps add the lengths up, so b ends at 1 + 2.5 = 3.5 seconds. Half of 1001 is 500.5,
  // which is written as 0500.
  EXPECT_NE(absolute.find("a\r\n[00:00:01.0000]\r\nb\r\n[00:00:03.0500]\r\n"), std::string::npos) << absolute;
  EXPECT_EQ(exportText(0, 600), "a\r\nb\r\n");
}

TEST_F(TextComponentTest, PlainTextIsOneTwoSecondSamplePerLine) {
  const std::string in = file("plain.txt");
  // Mixes CR LF and bare LF, has an empty line and leaves the last line without an ending, so the
  // import must find four lines.
  writeFile(in, "one\r\ntwo\n\nthree");
  Track track = nullptr;
  ASSERT_EQ(importFile(in, &track), 0);
  Media media = hostapi::TrackMedia(track);
  EXPECT_EQ(hostapi::MediaSampleCount(media), 4);
  // 2 seconds at 600 units per second are 1200 units for a line, 4800 for the four.
  EXPECT_EQ(hostapi::TrackDuration(track), 4 * 1200);
  // The empty line comes back as a single space, and "three" gains the CR LF it lacked in the
  // file.
  EXPECT_EQ(exportText(0, 600), "one\r\ntwo\r\n \r\nthree\r\n");
  const std::string timed = exportText(1, 600);
  EXPECT_NE(timed.find("one\r\n[00:00:02.000]\r\ntwo\r\n[00:00:04.000]\r\n \r\n[00:00:06.000]\r\nthree\r\n[00:00:08.000]\r\n"),
            std::string::npos)
      << timed;
  // Into a handle: the text of each sample and CR LF.
  Handle h = hostapi::AllocHandle(0);
  // Selector 0x80 fills a handle in place of a file. The exporter still holds value 1 from the
  // export above, yet the handle receives neither header nor stamps.
  ASSERT_EQ(host::callComponent(exporter_, 0x80, h, movie_, static_cast<Track>(nullptr), TimeValue{0}, hostapi::MovieDuration(movie_)), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*h), static_cast<std::size_t>(hostapi::HandleByteCount(h))), "one\r\ntwo\r\n \r\nthree\r\n");
  hostapi::ReleaseHandle(h);
}

TEST_F(TextComponentTest, GapsInTheTrackAreBlankLines) {
  const std::string in = file("gap.txt");
  writeFile(in, "a\nb\n");
  Track track = nullptr;
  ASSERT_EQ(importFile(in, &track), 0);
  // A second showing of the first sample after one second of nothing.
  ASSERT_EQ(hostapi::InsertMediaSegment(track, 3000, 0, 1200, kNormalRate), kNoError);
  const std::string timed = exportText(1, 600);
  // The two samples end at 2400 and the repeat starts at 3000, so the gap covers seconds 4 to 5.
  // It is written as a space and a lone CR, whereas a blank sample ends in CR LF.
  EXPECT_NE(timed.find("a\r\n[00:00:02.000]\r\nb\r\n[00:00:04.000]\r\n \r[00:00:05.000]\r\na\r\n[00:00:07.000]\r\n"),
            std::string::npos)
      << timed;
  // The same timeline as lengths: b for 2 seconds, the gap for 1 and the repeated a for 2.
  EXPECT_NE(exportText(2, 600).find("b\r\n[00:00:02.000]\r\n \r[00:00:01.000]\r\na\r\n[00:00:02.000]\r\n"), std::string::npos);
  EXPECT_EQ(exportText(0, 600), "a\r\nb\r\n \r\na\r\n");
  // Read back, the gap is a blank sample of its own.
  const std::string again = file("gap_again.txt");
  writeFile(again, timed);
  // A new movie keeps the tracks of the first import out of the counts below.
  hostapi::DisposeMovie(movie_);
  ASSERT_EQ(hostapi::NewMovie(&movie_), kNoError);
  ASSERT_EQ(importFile(again, &track), 0);
  // The texts a, b, blank and a again. The repeat showed the first sample a second time before;
  // read from a file it is a sample of its own.
  EXPECT_EQ(hostapi::MediaSampleCount(hostapi::TrackMedia(track)), 4);
  // 2 + 2 + 1 + 2 seconds.
  EXPECT_EQ(hostapi::TrackDuration(track), 7 * 600);
}

TEST_F(TextComponentTest, TargetTracksMustHoldText) {
  const std::string in = file("target.txt");
  writeFile(in, "x\n");
  // Track sizes are 16.16 fixed point, so 100 << 16 is 100 pixels.
  Track video = hostapi::CreateMovieTrack(movie_, 100 << 16, 100 << 16, 0);
  ASSERT_NE(hostapi::CreateTrackMedia(video, fourcc("vide"), 600, nullptr, 0), nullptr);
  const FileSpec s = spec(in);
  Track used = nullptr;
  TimeValue added = 0;
  int32_t outFlags = 0;
  EXPECT_EQ(host::callComponent(importer_, 2, &s, movie_, video, &used, TimeValue{0}, &added, kImportUseTargetTrack, &outFlags),
            kInvalidTrackError);
  // The video track is still the single track, so the refused import added none.
  EXPECT_EQ(hostapi::CountMovieTracks(movie_), 1);
  // Into an existing text track, after its end.
  Track text = nullptr;
  ASSERT_EQ(importFile(in, &text), 0);
  // 1200 is the end of the first x, a plain line of 2 seconds at 600 units per second, so the new
  // text follows without a gap.
  ASSERT_EQ(host::callComponent(importer_, 2, &s, movie_, text, &used, TimeValue{1200}, &added, kImportUseTargetTrack, &outFlags), 0);
  EXPECT_EQ(used, text);
  EXPECT_EQ(outFlags & kImportCreatedTrack, 0);
  // The length of what this import added. The track itself is 2400 units long by now.
  EXPECT_EQ(added, 1200);
  EXPECT_EQ(hostapi::TrackDuration(text), 2400);
  // The movie also holds the video track, so the exporter has to pick the text track itself.
  EXPECT_EQ(exportText(0, 600), "x\r\nx\r\n");
}

TEST_F(TextComponentTest, AHandleIsPastedAsOneSampleUpToItsFirstZero) {
  Handle text = nullptr;
  // The length is given because the literal holds a zero byte: 3 + 1 + 3 = 7.
  ASSERT_EQ(hostapi::NewHandleFromBytes("abc\0def", 7, &text), kNoError);
  Track track = nullptr;
  TimeValue added = 0;
  int32_t outFlags = 0;
  ASSERT_EQ(host::callComponent(importer_, 1, text, movie_, static_cast<Track>(nullptr), &track, TimeValue{0}, &added, int32_t{0}, &outFlags), 0);
  // The import shortens the caller's own handle to the bytes before the zero. The handle still
  // belongs to the test, which releases it at the end.
  EXPECT_EQ(hostapi::HandleByteCount(text), 3);
  EXPECT_EQ(outFlags & kImportCreatedTrack, kImportCreatedTrack);
  EXPECT_EQ(added, 1200);
  EXPECT_EQ(hostapi::MediaSampleCount(hostapi::TrackMedia(track)), 1);
  EXPECT_EQ(exportText(0, 600), "abc\r\n");
  hostapi::ReleaseHandle(text);
}

TEST_F(TextComponentTest, PastedTextTakesTheMovieBoxAndIsCentredInIt) {
  const Rect box{0, 0, 200, 320};
  ASSERT_EQ(hostapi::WriteMovieBox(movie_, &box), kNoError);
  // Pastes at the movie's current end, which is 0 the first time and 1200 the second. The handle
  // is released right after the call, so the track can't depend on it later.
  auto paste = [&](const char* text, Track* used) {
    Handle h = nullptr;
    EXPECT_EQ(hostapi::NewHandleFromBytes(text, static_cast<int64_t>(std::strlen(text)), &h), kNoError);
    TimeValue added = 0;
    int32_t outFlags = 0;
    const ComponentResult r = host::callComponent(importer_, 1, h, movie_, static_cast<Track>(nullptr), used,
                                                  hostapi::MovieDuration(movie_), &added, int32_t{0}, &outFlags);
    hostapi::ReleaseHandle(h);
    return r;
  };
  Track first = nullptr, second = nullptr;
  ASSERT_EQ(paste("abc", &first), 0);
  Fixed w = 0, h = 0;
  hostapi::ReadTrackSize(first, &w, &h);
  EXPECT_EQ(w >> 16, 320);
  EXPECT_EQ(h >> 16, 200);
  Handle description = hostapi::AllocHandle(0);
  ASSERT_EQ(hostapi::ReadMediaSample(hostapi::TrackMedia(first), 0, nullptr, description, nullptr, nullptr, nullptr), kNoError);
  // The description is in the machine's own byte order here, so the decoder is told which order
  // that is.
  const auto d = decodeTextDescription({*description, static_cast<std::size_t>(hostapi::HandleByteCount(description))},
                                       std::endian::native == std::endian::little ? ByteOrder::little : ByteOrder::big);
  hostapi::ReleaseHandle(description);
  ASSERT_TRUE(d);
  // The text (12-point lines of 12 pixels, 16 with the margin) sits in the
  // middle of the 200 pixels: the box (2, 2, 198, 318) moves down by 92.
  EXPECT_EQ(d->defaultTextBox.top, 94);
  // 198 + 92. The box is moved, not shrunk: it keeps its height of 196, and its bottom lies below
  // the 200-pixel track.
  EXPECT_EQ(d->defaultTextBox.bottom, 290);
  EXPECT_EQ(d->textJustification, 1);
  // A second paste goes on in the same track.
  ASSERT_EQ(paste("def", &second), 0);
  // The paste passed a null target track, so it is the importer that found the existing text
  // track.
  EXPECT_EQ(second, first);
  EXPECT_EQ(hostapi::CountMovieTracks(movie_), 1);
  EXPECT_EQ(exportText(0, 600), "abc\r\ndef\r\n");
}

TEST_F(TextComponentTest, MalformedFilesGiveErrorsOrTheLenientReading) {
  // The rows separate files read leniently, with result 0, from files refused. The overflow row
  // asks for 99 * 3600 + 99 * 60 + 99 = 362439 seconds at 2000000000 units each, far beyond a
  // 32-bit time.
  struct Case {
    const char* what;
    // A std::string, because the UTF-16 row holds zero bytes and gives its length of 6 explicitly.
    std::string file;
    ComponentResult result;
    // Compared when the result is 0. A lenient reading may still give 0 samples, as for the
    // unterminated brace: there is a track, but nothing in it.
    int32_t samples;
  } cases[] = {
      {"unknown keywords stay text", "{VLtext}\r[00:00:00]\r{nokeyword}x\r[00:00:01]\r", 0, 1},
      {"unterminated brace", "{VLtext}{font:Sans", 0, 0},
      {"time going backwards", "{VLtext}\r[00:00:00]\ra\r[00:00:05]\rb\r[00:00:01]\r", kParamError, 0},
      {"huge karaoke count", "{VLtext}{karaoke:2147483647;1,2,3;}\r[00:00:00]\rx\r[00:00:01]\r", 0, 0},
      {"huge size", "{VLtext}{size:99999999}{width:99999999}\r[00:00:00]\rx\r[00:00:01]\r", 0, 1},
      {"stamp overflow", "{VLtext}{timeScale:2000000000}\r[00:00:00]\rx\r[99:99:99]\r", kParamError, 0},
      {"UTF-16 plain text", std::string("\xFF\xFEh\0i\0", 6), 0, 1},
  };
  for (const Case& c : cases) {
    Movie movie = nullptr;
    ASSERT_EQ(hostapi::NewMovie(&movie), kNoError);
    // importFile works on movie_, so the new movie takes its place and the fixture's waits in the
    // local variable. The swap at the end of the loop puts it back before the new one is disposed
    // of.
    std::swap(movie, movie_);
    const std::string in = file("bad.txt");
    writeFile(in, c.file);
    Track track = nullptr;
    EXPECT_EQ(importFile(in, &track), c.result) << c.what;
    if (c.result == 0) {
      ASSERT_NE(track, nullptr) << c.what;
      EXPECT_EQ(hostapi::MediaSampleCount(hostapi::TrackMedia(track)), c.samples) << c.what;
    } else {
      EXPECT_EQ(hostapi::CountMovieTracks(movie_), 0) << c.what << ": a failed import leaves no track";
    }
    std::swap(movie, movie_);
    hostapi::DisposeMovie(movie);
  }
}

TEST_F(TextComponentTest, SettingsContainersRoundTrip) {
  // Exporter: the settings value and the fraction base.
  ASSERT_EQ(host::callComponent(exporter_, 0x104, int32_t{2}), 0);
  ASSERT_EQ(host::callComponent(exporter_, 0x102, int32_t{30}), 0);
  Handle settings = nullptr;
  // Selector 0x8C packs the settings into a new container and 0x8D reads one. Loading it into a
  // second exporter shows that the values travel in the container and not in the instance.
  ASSERT_EQ(host::callComponent(exporter_, 0x8C, &settings), 0);
  const ComponentInstance other = open(kExporter);
  ASSERT_EQ(host::callComponent(other, 0x8D, settings), 0);
  // Neither setting can be -1, so a getter that wrote nothing would be noticed.
  int32_t value = -1, fraction = -1;
  host::callComponent(other, 0x103, &value);
  host::callComponent(other, 0x101, &fraction);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(fraction, 30);
  hostapi::ReleaseAtomContainer(settings);
  for (int32_t v : {0, 1, 2, 7}) {
    host::callComponent(other, 0x104, v);
    host::callComponent(other, 0x103, &value);
    // 7 is not one of the three forms and is taken as 0, text only.
    EXPECT_EQ(value, v == 7 ? 0 : v);
  }
  hostapi::CloseComponentInstance(other);

  // Importer: the size and the sample description.
  const std::string in = file("header.txt");
  writeFile(in, "{VLtext}{justify:right}{backColor: 1, 2, 3}{dropShadow:on}\r\n[00:00:00]\r\nx\r\n[00:00:01]\r\n");
  ASSERT_EQ(importFile(in), 0);
  ASSERT_EQ(host::callComponent(importer_, 6, Fixed{200 << 16}, Fixed{40 << 16}), 0);
  // Selector 20 hands out a new container in the variable whose old one was released above;
  // selector 21 loads it into the second importer.
  ASSERT_EQ(host::callComponent(importer_, 20, &settings), 0);
  const ComponentInstance second = open(kImporter);
  ASSERT_EQ(host::callComponent(second, 21, settings), 0);
  Handle a = nullptr, b = nullptr;
  OSType type = 0;
  ASSERT_EQ(host::callComponent(importer_, 17, &a, &type), 0);
  ASSERT_EQ(host::callComponent(second, 17, &b, &type), 0);
  EXPECT_EQ(type, kTextMediaType);
  ASSERT_TRUE(a && b);
  // Compares the descriptions byte for byte, so a setting lost on the way through the container
  // would show even if no field is named here.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(*a), static_cast<std::size_t>(hostapi::HandleByteCount(a))),
            std::string(reinterpret_cast<char*>(*b), static_cast<std::size_t>(hostapi::HandleByteCount(b))));
  // A container without 'text' changes nothing.
  Handle empty = nullptr;
  hostapi::CreateAtomContainer(&empty);
  EXPECT_EQ(host::callComponent(second, 21, empty), 0);
  for (Handle h : {a, b}) hostapi::ReleaseHandle(h);
  hostapi::ReleaseAtomContainer(empty);
  hostapi::ReleaseAtomContainer(settings);
  hostapi::CloseComponentInstance(second);
  EXPECT_EQ(host::callComponent(importer_, 4, a, fourcc("vide")), kInvalidSampleDescriptionError);
  EXPECT_EQ(host::callComponent(importer_, 9, a, fourcc("xxxx")), kBadAuxiliaryDataError);
}

TEST_F(TextComponentTest, SavedMoviesReadInPeerToolsWithTheSameTextsAndTimes) {
  const std::string in = file("peer.txt");
  // The fraction counts in 600ths, so 01.300 is 1.5 seconds. {bold} is a style keyword and must
  // not reach the text that the tools print.
  writeFile(in, "{VLtext}\r\n[00:00:00.000]\r\nHello there\r\n[00:00:01.300]\r\nSecond {bold}line\r\n[00:00:04.000]\r\n");
  ASSERT_EQ(importFile(in), 0);
  const std::string mov = file("peer.mov");
  ASSERT_EQ(hostapi::SaveMovieFile(movie_, mov.c_str()), kNoError);
  // The skip comes after the import and the save, so those two are checked even where the tools
  // are not installed.
  if (!haveTool("ffprobe") || !haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // The text track appears as the first subtitle stream. The columns are start and length: 0 to
  // 1.5 seconds, then 2.5 seconds up to the closing stamp at 4.
  EXPECT_EQ(run("ffprobe -v error -select_streams s:0 -show_entries packet=pts_time,duration_time -of csv=p=0 '" + mov + "'"),
            "0.000000,1.500000\n1.500000,2.500000\n");
  const std::string srt = file("peer.srt");
  // std::system gives the exit status, which run() would drop.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + mov + "' '" + srt + "'").c_str()), 0);
  EXPECT_EQ(readFile(srt),
            "1\n00:00:00,000 --> 00:00:01,500\nHello there\n\n"
            "2\n00:00:01,500 --> 00:00:04,000\nSecond line\n\n");
}

TEST_F(TextComponentTest, SubtitlesMadeByAPeerExportWithTheirTextsAndTimes) {
  if (!haveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const std::string srt = file("peer_in.srt");
  writeFile(srt, "1\n00:00:01,000 --> 00:00:02,500\nHello there\n\n2\n00:00:03,000 --> 00:00:05,000\nSecond line\ntwo rows\n\n");
  const std::string mov = file("peer_in.mov");
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + srt + "' -c:s mov_text '" + mov + "'").c_str()), 0);
  hostapi::DisposeMovie(movie_);
  // If the open below fails, TearDown must find null here and not the movie just disposed of.
  movie_ = nullptr;
  ASSERT_EQ(hostapi::OpenMovieFile(mov.c_str(), &movie_), kNoError);
  // Base 1000 makes the fractions milliseconds, as in the subtitle file, so 2.5 seconds is written
  // 02.500.
  const std::string text = exportText(1, 1000);
  const std::size_t body = text.find("\r\n[00:00:00.000]\r\n");
  ASSERT_NE(body, std::string::npos) << text;
  // Adding 2 skips the CR LF that ends the header. The silences from 0 to 1 and from 2.5 to 3
  // seconds come out as empty texts, not as the space and CR of a track gap, and the LF inside the
  // second subtitle is kept.
  EXPECT_EQ(text.substr(body + 2),
            "[00:00:00.000]\r\n\r\n[00:00:01.000]\r\nHello there\r\n[00:00:02.500]\r\n\r\n[00:00:03.000]\r\n"
            "Second line\ntwo rows\r\n[00:00:05.000]\r\n");
}

}  // namespace
}  // namespace velumar
