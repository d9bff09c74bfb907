// The host's movies: edits and times of interest, text samples built from
// layouts, and movie files that ffprobe reads and that open again the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/api.h"
#include "host/app.h"
#include "velumar/bytes.h"
#include "velumar/movies.h"

namespace velumar {
namespace {

// The process id keeps test programs that run at the same time from writing to each other's files.
std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/velumar_movies_" + std::to_string(::getpid()) + "_" + name;
}

// Collects what the command writes to its standard output. If the shell cannot be started the
// result is an empty string, the same as for a command that prints nothing.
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

// The shell's command -v prints something only for a command it can find, so any output means that
// the tool is there.
bool haveTool(const char* tool) { return run(std::string("command -v ") + tool + " 2>/dev/null").size() > 0; }

// Gives each test a new, empty movie and disposes it afterwards. Movies that a test opens itself
// are its own to dispose.
class MovieTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::settings().printMessages = false;
    host::startHost();
    ASSERT_EQ(hostapi::NewMovie(&movie_), kNoError);
  }
  void TearDown() override { hostapi::DisposeMovie(movie_); }

  // A text track whose samples have these texts and durations (scale 600),
  // inserted at track time 0.
  Track textTrack(const std::vector<std::pair<std::string, int32_t>>& samples) {
    // Width and height are in 16.16 fixed point, so this is 160 by 48. The media below counts 600
    // units to the second.
    Track track = hostapi::CreateMovieTrack(movie_, 160 << 16, 48 << 16, 0);
    Media media = hostapi::CreateTrackMedia(track, kTextMediaType, 600, nullptr, 0);
    EXPECT_EQ(hostapi::StartMediaEdits(media), kNoError);
    ComponentInstance handler = hostapi::MediaHandlerOf(media);
    EXPECT_NE(handler, 0u);
    int32_t total = 0;
    for (const auto& [text, duration] : samples) {
      // The layout's own rectangle is one unit wide and lies off at -100. The sample gets its box
      // from the box argument instead, as the right edge of 160 read back in a later test shows.
      Rect dest{-100, -100, -99, -99};
      TextLayout layout = hostapi::NewTextLayout(&dest);
      hostapi::SetTextLayoutText(layout, text.data(), static_cast<int32_t>(text.size()));
      RGBColor black{0, 0, 0};
      Rect box{0, 0, 48, 160};
      int32_t at = -1;
      EXPECT_EQ(hostapi::AddTextLayoutSample(handler, layout, &black, 1, &box, 0, 0, 0, 0, nullptr, duration, &at), kNoError);
      // Each sample must start where the one before it ended, so total is compared before the new
      // duration is added. For durations 600 and 1200 the starts are 0 and 600.
      EXPECT_EQ(at, total);
      total += duration;
      // The layout goes away as soon as the sample is added, so the sample must not depend on it.
      hostapi::DisposeTextLayout(layout);
    }
    EXPECT_EQ(hostapi::FinishMediaEdits(media), kNoError);
    // Adding samples fills only the media. This call places media time 0 to total at track time 0,
    // and it comes after the edits are finished.
    EXPECT_EQ(hostapi::InsertMediaSegment(track, 0, 0, total, kNormalRate), kNoError);
    return track;
  }

  Movie movie_ = nullptr;
};

TEST_F(MovieTest, TextSamplesHoldTheirTextAndStylesAsTheTextSampleLayout) {
  Track track = textTrack({{"Hello", 1200}});
  Media media = hostapi::TrackMedia(track);
  Handle data = hostapi::AllocHandle(0);
  Handle description = hostapi::AllocHandle(0);
  int32_t start = -1, duration = 0;
  int16_t flags = -1;
  // Time 600 is in the middle of the only sample. The call must return the start of the sample, 0,
  // and not the time asked for.
  ASSERT_EQ(hostapi::ReadMediaSample(media, 600, data, description, &start, &duration, &flags), kNoError);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(duration, 1200);
  EXPECT_EQ(flags, 0);
  ByteReader r(*data, static_cast<std::size_t>(hostapi::HandleByteCount(data)));
  ASSERT_EQ(r.u16be(), 5);
  auto text = r.bytes(5);
  EXPECT_EQ(std::string(text.begin(), text.end()), "Hello");
  // One style record makes the atom 30 bytes long: 8 for its size and type, 2 for the count and 20
  // for the style.
  EXPECT_EQ(r.u32be(), 8u + 2u + 20u);
  EXPECT_EQ(r.u32be(), fourcc("styl"));
  EXPECT_EQ(r.u16be(), 1);
  // The sample data is big-endian on any machine, but the description handle is in the byte order
  // of the host, so the decoder has to be told which one that is.
  auto d = decodeTextDescription({*description, static_cast<std::size_t>(hostapi::HandleByteCount(description))},
                                 std::endian::native == std::endian::little ? ByteOrder::little : ByteOrder::big);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->dataFormat, kTextSampleFormat);
  EXPECT_EQ(d->textJustification, 1);
  EXPECT_EQ(d->defaultTextBox.right, 160);
  EXPECT_EQ(d->defaultStyle.size, 12);
  hostapi::ReleaseHandle(data);
  hostapi::ReleaseHandle(description);
}

TEST_F(MovieTest, TimesOfInterestFollowSamplesAndEmptyEdits) {
  // The track now holds a from 0 to 600 and b from 600 to 1800. With the segment below it has a
  // gap up to 2400 and then a again until 3000.
  Track track = textTrack({{"a", 600}, {"b", 1200}});
  // A second segment after a one-second gap: media 0..600 again at 2400.
  ASSERT_EQ(hostapi::InsertMediaSegment(track, 2400, 0, 600, kNormalRate), kNoError);
  EXPECT_EQ(hostapi::TrackDuration(track), 3000);
  // Each row asks for the next sample start from a time, forwards or backwards by the sign of the
  // rate. From 600 forwards the answer is 1800, where the gap of 600 begins. With kEdgeIncluded
  // the time itself counts, so 600 gives 600. Backwards from 900 it is 600, the start of b. After
  // the last start the answer is -1 with duration 0.
  struct Case {
    int16_t flags;
    int32_t time;
    Fixed rate;
    int32_t next;
    int32_t duration;
  } cases[] = {
      {kNextMediaSample | kWholeTrack, 0, kNormalRate, 600, 1200},
      {kNextMediaSample | kWholeTrack, 600, kNormalRate, 1800, 600},  // the empty edit
      {kNextMediaSample | kWholeTrack, 1800, kNormalRate, 2400, 600},
      {kNextMediaSample | kWholeTrack, 2400, kNormalRate, -1, 0},
      {static_cast<int16_t>(kNextMediaSample | kWholeTrack | kEdgeIncluded), 600, kNormalRate, 600, 1200},
      {static_cast<int16_t>(kNextMediaSample | kEdgeIncluded), 900, -kNormalRate, 600, 1200},
      {kNextMediaSample, 600, -kNormalRate, 0, 600},
  };
  for (const Case& c : cases) {
    int32_t next = 0, duration = 0;
    ASSERT_EQ(hostapi::NextTrackTimeOfInterest(track, c.flags, c.time, c.rate, &next, &duration), kNoError);
    EXPECT_EQ(next, c.next) << c.time << " flags " << c.flags;
    EXPECT_EQ(duration, c.duration) << c.time << " flags " << c.flags;
  }
  // Time 2000 is in the gap and has no media time. Time 2500 is 100 into the second segment, which
  // starts again at media time 0.
  EXPECT_EQ(hostapi::MapTrackTimeToMedia(2000, track), -1);
  EXPECT_EQ(hostapi::MapTrackTimeToMedia(2500, track), 100);
  // The range is a start and a length. 1700 to 1900 still touches the last 100 units of b, while
  // 1800 to 2400 is exactly the gap.
  EXPECT_TRUE(hostapi::TrackRangeInUse(track, 2, 1700, 200));
  EXPECT_FALSE(hostapi::TrackRangeInUse(track, 2, 1800, 600));
}

TEST_F(MovieTest, SavedMoviesOpenAgainTheSameAndInPeerTools) {
  Track track = textTrack({{"Hello", 1200}, {"World, again", 1800}, {"x", 300}});
  hostapi::SetMediaLanguageCode(hostapi::TrackMedia(track), 0);
  const std::string path = tempPath("saved.mov");
  ASSERT_EQ(hostapi::SaveMovieFile(movie_, path.c_str()), kNoError);

  Movie reopened = nullptr;
  ASSERT_EQ(hostapi::OpenMovieFile(path.c_str(), &reopened), kNoError);
  ASSERT_EQ(hostapi::CountMovieTracks(reopened), 1);
  Track t = hostapi::MovieTrackAt(reopened, 1);
  Media m = hostapi::TrackMedia(t);
  EXPECT_EQ(hostapi::MediaTypeOf(m), kTextMediaType);
  EXPECT_EQ(hostapi::MediaSampleCount(m), 3);
  EXPECT_EQ(hostapi::MediaDuration(m), 3300);
  EXPECT_EQ(hostapi::TrackDuration(t), 3300);
  Fixed w = 0, h = 0;
  hostapi::ReadTrackSize(t, &w, &h);
  EXPECT_EQ(w, 160 << 16);
  EXPECT_EQ(h, 48 << 16);
  // These are the starts of the three samples: 0, then 1200, then 1200 + 1800 = 3000. Data and
  // description must both match byte for byte.
  for (int32_t time : {0, 1200, 3000}) {
    Handle a = hostapi::AllocHandle(0), b = hostapi::AllocHandle(0), da = hostapi::AllocHandle(0), db = hostapi::AllocHandle(0);
    ASSERT_EQ(hostapi::ReadMediaSample(hostapi::TrackMedia(track), time, a, da, nullptr, nullptr, nullptr), kNoError);
    ASSERT_EQ(hostapi::ReadMediaSample(m, time, b, db, nullptr, nullptr, nullptr), kNoError);
    EXPECT_EQ(std::vector<uint8_t>(*a, *a + hostapi::HandleByteCount(a)), std::vector<uint8_t>(*b, *b + hostapi::HandleByteCount(b)));
    EXPECT_EQ(std::vector<uint8_t>(*da, *da + hostapi::HandleByteCount(da)),
              std::vector<uint8_t>(*db, *db + hostapi::HandleByteCount(db)));
    for (Handle x : {a, b, da, db}) hostapi::ReleaseHandle(x);
  }
  hostapi::DisposeMovie(reopened);

  // Without the tool the test ends here as skipped, after the comparison with the reopened movie
  // has already been made.
  if (!haveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  const std::string probe = run("ffprobe -v error -select_streams s:0 -show_entries packet=pts,duration -of csv=p=0 '" + path + "'");
  // One line per sample, with its start and duration in the media's own units, which the 1/600
  // time base below confirms.
  EXPECT_EQ(probe, "0,1200\n1200,1800\n3000,300\n");
  const std::string stream = run("ffprobe -v error -show_entries stream=codec_type,codec_tag_string,time_base -of csv=p=0 '" + path + "'");
  EXPECT_EQ(stream, "subtitle,text,1/600\n");
  std::remove(path.c_str());
}

TEST_F(MovieTest, DamagedMovieFilesAreRefused) {
  textTrack({{"Hello", 1200}, {"World", 600}});
  const std::string path = tempPath("damaged.mov");
  ASSERT_EQ(hostapi::SaveMovieFile(movie_, path.c_str()), kNoError);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  in.close();
  const std::string bad = tempPath("bad.mov");
  auto attempt = [&](const std::vector<char>& b) {
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before OpenMovieFile reads it.
    std::ofstream(bad, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    Movie m = nullptr;
    const OSErr err = hostapi::OpenMovieFile(bad.c_str(), &m);
    if (m) hostapi::DisposeMovie(m);
    return err;
  };
  // The cuts range from an empty file, through one too short for a single 8-byte box header, to
  // one that lacks just its last byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{40}, bytes.size() / 2, bytes.size() - 1}) {
    std::vector<char> truncated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_NE(attempt(truncated), kNoError) << "cut at " << cut;
  }
  // Every single byte of the header boxes flipped: an error or a movie, never a crash.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::vector<char> flipped = bytes;
    flipped[i] = static_cast<char>(flipped[i] ^ 0xFF);
    // The result is not checked, because a flip in the sample text, for example, can still leave a
    // movie that opens.
    attempt(flipped);
  }
  Movie none = nullptr;
  EXPECT_EQ(hostapi::OpenMovieFile((path + ".missing").c_str(), &none), kFileNotFoundError);
  std::remove(path.c_str());
  std::remove(bad.c_str());
}

}  // namespace
}  // namespace velumar
