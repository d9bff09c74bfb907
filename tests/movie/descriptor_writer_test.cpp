// The text descriptor format as written: canonical forms, time stamps with
// a fraction base, and tracks written in descriptor form read back by the
// reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "movie/text/descriptor_writer.h"

namespace velumar::movie {
namespace {

class StringOutput : public TextOutput {
 public:
  void write(std::span<const uint8_t> bytes, int32_t) override { text.append(bytes.begin(), bytes.end()); }
  std::string text;
};

std::string stamp(int64_t t, int32_t scale, int32_t base) {
  std::string s;
  appendTimeStamp(s, t, scale, base);
  return s;
}

// The fraction is the remainder scaled to the base, cut off and padded to as many digits as base -
// 1 has. At scale 600, 1500 leaves 300: base 30 gives 300 * 30 / 600 = 15, base 1001 gives 500.5,
// written 0500, and base 5 gives 2.5, written 2.
TEST(TextDescriptorWriter, TimeStampsHaveTheDigitsOfTheFractionBase) {
  struct Case {
    int64_t t;
    int32_t scale;
    int32_t base;
    const char* expected;
  } cases[] = {
      {1350, 600, 600, "[00:00:02.150]"},  // 2.25 s
      {1500, 600, 30, "[00:00:02.15]"},    // 2.5 s
      {1500, 600, 10, "[00:00:02.5]"},
      {1500, 600, 1000, "[00:00:02.500]"},
      {1500, 600, 1001, "[00:00:02.0500]"},
      {1500, 600, 5, "[00:00:02.2]"},
      {0, 600, 600, "[00:00:00.000]"},
      {(3600 * 12 + 60 * 34 + 56) * 600LL + 1, 600, 600, "[12:34:56.001]"},
      {90, 90, 100, "[00:00:01.00]"},
      {(3600 * 123 + 4) * 600LL, 600, 600, "[<3:00:04.000]"},  // 123 hours: '0' + 12 in the tens position
  };
  for (const Case& c : cases) EXPECT_EQ(stamp(c.t, c.scale, c.base), c.expected) << c.t << " " << c.base;
}

// A single value follows its colon directly, while a list has a space after the colon and after
// each comma. Karaoke leads with the number of entries and closes each entry with ';', the last
// one included.
TEST(TextDescriptorWriter, CanonicalForms) {
  std::string s;
  appendKeyword(s, "bold");
  appendNumber(s, "size", 12);
  appendWord(s, "justify", "center");
  const int32_t color[] = {65535, 65535, 65535};
  appendNumbers(s, "textColor", color);
  const int32_t box[] = {0, 0, 48, 160};
  appendNumbers(s, "textBox", box);
  const KaraokeEntry entries[] = {{0, 0, 5}, {300, 6, 11}};
  appendKaraoke(s, "karaoke", entries);
  EXPECT_EQ(s,
            "{bold}{size:12}{justify:center}{textColor: 65535, 65535, 65535}{textBox: 0, 0, 48, 160}"
            "{karaoke: 2; 0, 0, 5; 300, 6, 11;}");
}

// The one default style run is what the header test sees as Geneva, plain, size 12 and white.
// Justification 1 is written as "center".
TrackSample sampleOf(std::string text) {
  TrackSample s;
  s.text.assign(text.begin(), text.end());
  s.runs = {StyleRunValue{}};
  s.justification = 1;
  s.defaultTextBox = {0, 0, 48, 160};
  return s;
}

// Scale and base are both 600, so the fraction in a stamp equals the leftover media units. Font 1
// has a real name and others get "Font" plus their number, which is where Font2 comes from below.
TrackFacts facts(bool relative) {
  TrackFacts f;
  f.mediaScale = 600;
  f.fractionBase = 600;
  f.width = 160;
  f.height = 48;
  f.relative = relative;
  f.fontName = [](int16_t font) { return font == 1 ? std::string("Geneva") : "Font" + std::to_string(font); };
  return f;
}

TEST(TextDescriptorWriter, TwoSamplesInAbsoluteAndRelativeTime) {
  for (bool relative : {false, true}) {
    StringOutput out;
    KeywordList keywords;
    DescriptorTrackWriter writer(keywords, facts(relative), out);
    TrackSample a = sampleOf("Hello"), b = sampleOf("World");
    // The header must come first: it writes the opening stamp as well as the descriptors, and
    // sample() adds just the text and the closing stamp.
    writer.header(a, 0);
    writer.sample(a, 1200);
    // The second argument is the value of the closing stamp: the sample's end in absolute time,
    // its duration in relative time. World runs from 1200 to 3000, hence 3000 or 1800.
    writer.sample(b, relative ? 1800 : 3000);
    const std::string expected = std::string(
        "{VLtext}{font:Geneva}{plain}{size:12}{textColor: 65535, 65535, 65535}{backColor: 0, 0, 0}"
        "{justify:center}{timeScale:600}{width:160}{height:48}{timeStamps:") +
        (relative ? "relative" : "absolute") +
        "}{language:0}{textEncoding:0}\r\n"
        "[00:00:00.000]\r\n"
        "Hello\r\n[00:00:02.000]\r\n" +
        "World\r\n" + (relative ? "[00:00:03.000]" : "[00:00:05.000]") + "\r\n";
    EXPECT_EQ(out.text, expected);
  }
}

TEST(TextDescriptorWriter, ChangesAreWrittenOnlyWhenTheyHappen) {
  StringOutput out;
  KeywordList keywords;
  DescriptorTrackWriter writer(keywords, facts(false), out);
  TrackSample a = sampleOf("ab");
  a.displayFlags = 0x1000;
  writer.header(a, 0);
  // This discards the header text, but the writer still remembers the state of sample a, against
  // which b is compared.
  out.text.clear();
  TrackSample b = sampleOf("xyz");
  b.displayFlags = 0x2000;  // dropShadow cleared, anti-alias set
  b.justification = -2;
  // The first run equals the state already written, so nothing precedes "x". The second starts at
  // offset 1, and its style is written as {plain} followed by {bold}. The link covers offsets 1 up
  // to but not including 3, so {endHREF} comes after "z".
  b.runs = {StyleRunValue{0, 1, 0, 12, {0xFFFF, 0xFFFF, 0xFFFF}}, StyleRunValue{1, 2, 1, 18, {0xFFFF, 0, 0}}};
  b.links = {HyperLink{1, 3, "http://a.example/"}};
  b.hilite = {{0, 2}};
  b.hiliteColor = Color16{1, 1, 1};  // the initial last-written colour: not written
  writer.sample(b, 600);
  EXPECT_EQ(out.text,
            "{justify:left}{anti-alias:on}{dropShadow:off}{hilite: 0, 2}"
            "x{font:Font2}{size:18}{plain}{bold}{textColor: 65535, 0, 0}{HREF:http://a.example/}yz{endHREF}\r\n"
            "[00:00:01.000]\r\n");
}

TEST(TextDescriptorWriter, GapsAndOverrideSamples) {
  StringOutput out;
  KeywordList keywords;
  DescriptorTrackWriter writer(keywords, facts(false), out);
  // A gap is written as a single blank with its end stamp, the same form in which the reader
  // reports a late first stamp. The highlight of the override sample is kept at 0 to 5 although
  // its text is empty.
  writer.gap(1200);
  TrackSample o = sampleOf("");
  o.hilite = {{0, 5}};
  writer.overrideSample(o, 1800);
  EXPECT_EQ(out.text, " \r[00:00:02.000]\r\n{overrideSample}{hilite: 0, 5}\r\n[00:00:03.000]\r");
}

TEST(TextDescriptorWriter, UnicodeTextIsWrittenLittleEndianWithWideLineEnds) {
  StringOutput out;
  KeywordList keywords;
  DescriptorTrackWriter writer(keywords, facts(false), out);
  TrackSample s;
  s.text = {0, 'h', 0, 'i'};
  s.encoding = kUtf16BigEndianEncoding;
  writer.textOnly(s);
  // The length is given because the literal contains NUL bytes, at which the one-argument
  // constructor would stop.
  EXPECT_EQ(out.text, std::string("h\0i\0\r\0\n\0", 8));
}

}  // namespace
}  // namespace velumar::movie

namespace velumar::movie {
namespace {

// Each CR in the text becomes CR LF, and one at the end is not doubled. A lone LF passes through
// unchanged, and empty text still produces one line end.
TEST(TextDescriptorWriter, TextLinesEndWithCarriageReturnLineFeedOnce) {
  struct Case {
    std::string text;
    const char* written;
  } cases[] = {
      {"Hello", "Hello\r\n"},
      {"Hello\r", "Hello\r\n"},
      {"two\rlines\r", "two\r\nlines\r\n"},
      {"peer\nline", "peer\nline\r\n"},
      {"", "\r\n"},
  };
  for (const Case& c : cases) {
    StringOutput out;
    KeywordList keywords;
    DescriptorTrackWriter writer(keywords, facts(false), out);
    writer.textOnly(sampleOf(c.text));
    EXPECT_EQ(out.text, c.written) << c.text;
  }
}

}  // namespace
}  // namespace velumar::movie
