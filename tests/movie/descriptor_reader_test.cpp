// The text descriptor grammar as read: the magic word, descriptors and their
// arguments, time stamps, and the split of files into samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "movie/text/descriptor_reader.h"

namespace velumar::movie {
namespace {

using namespace std::string_literals;

struct Event {
  std::string text;  // sample text, or "{keyword@offset}" for a descriptor
  int64_t duration = 0;
  bool timed = false;
  friend bool operator==(const Event&, const Event&) = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{\"" << e.text << "\", " << e.duration << ", " << e.timed << "}";
}

// Records what the reader reports, carrying out the keywords that change
// reading itself the way the importer does.
class RecordingSink : public TextSink {
 public:
  // The timing is the same object that parse() hands to the reader, held by reference, so it must
  // outlive the sink.
  explicit RecordingSink(ReadTiming& timing) : timing_(timing) {}
  void descriptor(const Descriptor& d, int32_t offset) override {
    descriptors.push_back(d);
    events.push_back({"{" + std::string(KeywordList().name(d.keyword)) + "@" + std::to_string(offset) + "}", 0, false});
    // Changing the shared timing while the file is still being read lets {timeScale} and
    // {timeStamps} govern the stamps that follow them. A scale of zero or less leaves the previous
    // weight in place.
    if (d.keyword == Keyword::timeScale && d.numbers[0] > 0) timing_.fractionWeight = fractionWeightOf(d.numbers[0]);
    if (d.keyword == Keyword::timeStamps) timing_.relative = d.word == "relative";
  }
  int32_t sample(std::span<const uint8_t> text, int64_t duration, bool timed) override {
    events.push_back({std::string(text.begin(), text.end()), duration, timed});
    return 0;
  }
  std::vector<Event> events;
  std::vector<Descriptor> descriptors;

 private:
  ReadTiming& timing_;
};

struct Parsed {
  ReadResult result;
  std::vector<Event> events;
  std::vector<Descriptor> descriptors;
  ReadTiming timing;
};

// Line ends are normalised before the reader is built, so test files may use CR, LF or CR LF. The
// default scale makes one second 600 units in the expected durations. The returned timing holds
// whatever the reader and the sink left in it.
Parsed parse(std::string file, int32_t mediaScale = 600) {
  std::vector<uint8_t> bytes(file.begin(), file.end());
  normaliseLineEnds(bytes);
  Parsed p;
  p.timing.mediaScale = mediaScale;
  KeywordList keywords;
  RecordingSink sink(p.timing);
  TextFileReader reader(bytes, keywords, p.timing);
  p.result = reader.read(sink);
  p.events = sink.events;
  p.descriptors = sink.descriptors;
  return p;
}

// Keyword values follow the order of kKeywordNames, shifted by one: the name at index 0 has the
// value 1. The list and the enum must therefore change together.
TEST(TextDescriptorKeywords, EveryNameIsFoundByItsIndexInAnyLetterCase) {
  KeywordList list;
  for (std::size_t i = 0; i < kKeywordNames.size(); ++i) {
    std::string upper(kKeywordNames[i]);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(list.find(kKeywordNames[i]), static_cast<Keyword>(i + 1));
    EXPECT_EQ(list.find(upper), static_cast<Keyword>(i + 1)) << upper;
  }
  // The whole name has to match: "bolder" is not taken for "bold" plus extra letters.
  EXPECT_EQ(list.find("bolder"), Keyword::unknown);
  EXPECT_EQ(list.find("VLtextX"), Keyword::unknown);
}

TEST(TextDescriptorReader, LineEndsBecomeSingleCarriageReturns) {
  // Each break maps to one CR. In the closing CR CR LF the first CR stands alone and the other two
  // bytes form one break, which leaves two CRs.
  std::vector<uint8_t> text = {'a', '\r', '\n', 'b', '\n', 'c', '\n', '\n', 'd', '\r', '\r', '\n'};
  normaliseLineEnds(text);
  EXPECT_EQ(std::string(text.begin(), text.end()), "a\rb\rc\r\rd\r\r");
  // Little-endian UTF-16 line ends keep their CR.
  std::vector<uint8_t> wide = {'a', 0, '\r', 0, '\n', 0, 'b', 0, '\n', 0};
  normaliseLineEnds(wide);
  EXPECT_EQ(wide, (std::vector<uint8_t>{'a', 0, '\r', 0, 'b', 0, '\r', 0}));
}

// Reading ends without an error at the first character that does not fit, so "-7x" is -7 and an
// empty string is 0. Values beyond 32 bits stick at the limit instead of wrapping.
TEST(TextDescriptorReader, IntegersTakeASignAndStopAtOtherCharacters) {
  EXPECT_EQ(parseInteger("12"), 12);
  EXPECT_EQ(parseInteger("-7x"), -7);
  EXPECT_EQ(parseInteger("+3 "), 3);
  EXPECT_EQ(parseInteger(""), 0);
  EXPECT_EQ(parseInteger("99999999999999"), INT32_MAX);
  EXPECT_EQ(parseInteger("-99999999999999"), INT32_MIN);
}

// A break ends a sample rather than separating two, so "one\rtwo\r" has no empty third sample. Two
// breaks in a row do give an empty one, and an empty file still gives one empty sample.
TEST(TextDescriptorReader, PlainTextIsOneSamplePerLine) {
  struct Case {
    std::string file;
    std::vector<std::string> samples;
  } cases[] = {
      {"one\rtwo\r", {"one", "two"}},
      {"one\r\rtwo", {"one", "", "two"}},
      {"", {""}},
      {"last line without a break", {"last line without a break"}},
      {"a\r\nb\nc", {"a", "b", "c"}},
      // A '{' beyond the first 50 characters does not make a descriptor file.
      {std::string(50, 'x') + "{VLtext}\r", {std::string(50, 'x') + "{VLtext}"}},
      // Descriptors in plain text are text.
      {"{bold}x", {"{bold}x"}},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.file);
    EXPECT_FALSE(p.result.descriptorFile) << c.file;
    std::vector<Event> expected;
    for (const std::string& s : c.samples) expected.push_back({s, 0, false});
    EXPECT_EQ(p.events, expected) << c.file;
  }
}

TEST(TextDescriptorReader, PlainTextEncodingComesFromAByteOrderMark) {
  // The literal is split after \xFE because a hex escape takes in all hex digits that follow, and
  // 'a' is one. The s suffix keeps the NUL byte, where a plain C string would end.
  EXPECT_EQ(parse("\xFF\xFE" "a\0"s).timing.textEncoding, kUtf16LittleEndianEncoding);
  EXPECT_EQ(parse("\xFE\xFF" "\0a"s).timing.textEncoding, kUtf16BigEndianEncoding);
  EXPECT_EQ(parse("ab").timing.textEncoding, kRomanEncoding);
  EXPECT_EQ(parse("{VLtext}\r\xFF\xFE").timing.textEncoding, kRomanEncoding);
}

// Blanks and line breaks may come before the magic word, but another descriptor may not: in the
// third case the first brace opens {bold}, so the file is plain text.
TEST(TextDescriptorReader, MagicWordIsFoundInAnyLetterCaseWithinTheWindow) {
  EXPECT_TRUE(parse("{vltext}\r[00:00:00]\rx\r[00:00:01]\r").result.descriptorFile);
  EXPECT_TRUE(parse("  \r{VLTEXT}").result.descriptorFile);
  EXPECT_FALSE(parse("{bold}{VLtext}").result.descriptorFile);
  EXPECT_FALSE(parse("{VLtéxt}").result.descriptorFile);
}

// A duration is the distance between the stamps around a sample, in media units. With
// {timeScale:600} the fraction has three places filled from the left, so .150 and .15 both mean
// 150 and .5 means 500. [00:00:02.150] is 2 * 600 + 150 = 1350, and from there to [00:00:03.15] is
// 1950 - 1350 = 600.
TEST(TextDescriptorReader, TimedBodiesSplitAtTimeStamps) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<Event> samples;
    // This is the media scale in which durations are counted. {timeScale} inside the file sets the
    // weight of the fraction digits instead.
    int32_t scale = 600;
  } cases[] = {
      {"one sample, its text up to the stamp", "{VLtext}\r[00:00:00.00]\rHello\r[00:00:02.00]\r", {{"Hello\r", 1200, true}}},
      {"no fraction, short fraction",
       "{VLtext}{timeScale:600}\r[00:00:00]\ra\r[00:00:02]\rb\r[00:00:02.5]\r",
       {{"a\r", 1200, true}, {"b\r", 500, true}}},
      {"fraction read left-aligned by the declared scale",
       "{VLtext}{timeScale:600}\r[00:00:00]\ra\r[00:00:02.150]\rb\r[00:00:03.15]\r",
       {{"a\r", 1350, true}, {"b\r", 600, true}}},
      {"five minutes", "{VLtext}\r[00:00:00]\rx\r[00:05]\r", {{"x\r", 300 * 600, true}}},
      {"relative stamps",
       "{VLtext}{timeStamps:relative}\r[00:00:00.00]\ra\r[00:00:01.00]\rb\r[00:00:03.00]\r",
       {{"a\r", 600, true}, {"b\r", 1800, true}}},
      {"a first stamp not zero adds a blank sample",
       "{VLtext}\r[00:00:05.00]\rx\r[00:00:07.00]\r",
       {{" ", 3000, true}, {"x\r", 1200, true}}},
      {"text after the last stamp is dropped", "{VLtext}\r[00:00:00]\ra\r[00:00:01]\rtrailing", {{"a\r", 600, true}}},
      {"a stamp not ending its line is text",
       "{VLtext}\r[00:00:00]\ra [00:00:02.15]xyz\r[00:00:03]\r",
       {{"a [00:00:02.15]xyz\r", 1800, true}}},
      {"a stamp at the very end needs no line break", "{VLtext}\r[00:00:00]\ra\r[00:00:01]", {{"a\r", 600, true}}},
      {"a bad separator leaves the bytes in the text",
       "{VLtext}\r[00:00:00]\r[00-00:01]\r[00:00:01]\r",
       {{"[00-00:01]\r", 600, true}}},
      {"a fifth fraction digit is no stamp",
       "{VLtext}{timeScale:10000}\r[00:00:00]\r[00:00:01.12345]\r[00:00:01]\r",
       {{"[00:00:01.12345]\r", 10000, true}},
       10000},
      {"a bracket restarts a stamp", "{VLtext}\r[00:00:00]\r[[00:00:01]\r", {{"[", 600, true}}},
      {"an untimed descriptor body drops its first byte",
       "{VLtext}{bold}\r" + std::string(60, 'o') + "\rtwo {bold} x\r",
       {{std::string(60, 'o'), 0, false}, {"two {bold} x", 0, false}}},
      {"a zero duration joins the next text", "{VLtext}\r[00:00:00]\ra\r[00:00:00]\rb\r[00:00:01]\r", {{"a\rb\r", 600, true}}},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.file, c.scale);
    EXPECT_TRUE(p.result.descriptorFile) << c.what;
    std::vector<Event> samples;
    // Descriptors are told from samples by the '@' in their text, so an untimed sample in the
    // table must not contain one.
    for (const Event& e : p.events)
      if (e.timed || e.text.find('@') == std::string::npos) samples.push_back(e);
    EXPECT_EQ(samples, c.samples) << c.what;
  }
}

TEST(TextDescriptorReader, InlineDescriptorsTakeEffectAtTheirOffsetAndLeaveNoText) {
  Parsed p = parse("{VLtext}\r[00:00:00]\rab{bold}cd{unknown}e{size:18}\r[00:00:01]\r");
  // Offsets count the text that is kept. {bold} leaves nothing behind, but the unknown keyword
  // stays with its braces, so {size} lands at 2 + 2 + 9 + 1 = 14. Both descriptors reach the sink
  // before the sample, which is complete once its closing stamp is read.
  const std::vector<Event> expected = {
      {"{bold@2}", 0, false}, {"{size@14}", 0, false}, {"ab" "cd{unknown}e\r", 600, true}};
  EXPECT_EQ(p.events, expected);
  EXPECT_EQ(p.descriptors.back().numbers[0], 18);
}

TEST(TextDescriptorReader, ArgumentsFollowEachKeywordsGrammar) {
  Parsed p = parse(
      "{VLtext}{font:Courier New}{textColor: 65535, 0, 0}{backColor:1,2,3}{textBox: 0, -5, 48, 160}"
      "{hilite:4,3}{dropShadowOffset: 2, 3}{karaoke: 2; 0, 0, 5; 300, 6, 11;}{HREF: http://x.org/a b}"
      "{justify:center}{doNotDisplay:on}{size:-3}{textColor:70000,-1}\r[00:00:00]\r");
  ASSERT_EQ(p.descriptors.size(), 12u);
  const auto& d = p.descriptors;
  EXPECT_EQ(d[0].keyword, Keyword::font);
  EXPECT_EQ(d[0].word, "Courier New");
  // The extra parentheses stop the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(d[1].color, (Color16{65535, 0, 0}));
  EXPECT_EQ(d[2].color, (Color16{1, 2, 3}));
  EXPECT_EQ((std::array<int32_t, 4>{0, -5, 48, 160}), d[3].numbers);
  EXPECT_EQ(d[4].numbers[0], 4);
  EXPECT_EQ(d[4].numbers[1], 3);
  EXPECT_EQ(d[5].numbers[0], 2);
  EXPECT_EQ(d[5].numbers[1], 3);
  // The count comes first, then groups of three numbers. The flag is set here because two groups
  // were found for a count of 2.
  EXPECT_TRUE(d[6].karaokeComplete);
  EXPECT_EQ(d[6].karaoke, (std::vector<KaraokeEntry>{{0, 0, 5}, {300, 6, 11}}));
  EXPECT_EQ(d[7].word, "http://x.org/a b");
  EXPECT_EQ(d[8].word, "center");
  EXPECT_EQ(d[9].word, "on");
  EXPECT_EQ(d[10].numbers[0], -3);
  // Out-of-range colour components are clamped; a missing one reads 0.
  EXPECT_EQ(d[11].color, (Color16{65535, 0, 0}));
}

// Bad input changes what is reported, never the status. A timed sample needs a closing stamp, so
// bodies without one yield nothing. In the karaoke case ended by a brace, reading passes the first
// '}' and goes on to the ';' after "ab"; the next '}' ends the descriptor and "cd" is the one
// sample left.
TEST(TextDescriptorReader, MalformedInputReadsLenientlyAndEnds) {
  struct Case {
    const char* what;
    std::string file;
    bool descriptorFile;
    std::size_t samples;
  } cases[] = {
      {"unterminated magic", "{VLtext", false, 1},
      {"unterminated header descriptor", "{VLtext}{font:Geneva", true, 0},
      {"unknown header keyword", "{VLtext}{colour:1,2,3}\r[00:00:00]\rx\r[00:00:01]\r", true, 1},
      {"keyword longer than the window", "{VLtext}{" + std::string(300, 'k') + "}\rx\r", true, 2},
      {"field longer than 255", "{VLtext}{font:" + std::string(5000, 'f') + "}\r[00:00:00]\rx\r[00:00:01]\r", true, 1},
      {"huge karaoke count", "{VLtext}{karaoke:2000000000;1,2,3;}\r", true, 0},
      {"karaoke ended by a brace reads on to the next ';'", "{VLtext}{karaoke:1;1,2,3}\rab;}\rcd\r", true, 1},
      {"negative karaoke count", "{VLtext}{karaoke:-5;}\rx\r", true, 1},
      {"bad digits count as their code", "{VLtext}\r[00:00:00]\rx\r[0a:00:00]\r", true, 1},
      {"descriptor at the end of a timed body", "{VLtext}\r[00:00:00]\rx{bold", true, 0},
      {"lone brackets and braces", "{VLtext}\r[\r]{\r}[", true, 0},
      {"UTF-16 text, one line with its line end", "\xFF\xFEh\0i\0\r\0\n\0"s, false, 1},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.file);
    EXPECT_EQ(p.result.status, 0) << c.what;
    EXPECT_EQ(p.result.descriptorFile, c.descriptorFile) << c.what;
    std::size_t samples = 0;
    for (const Event& e : p.events) samples += e.text.find('@') == std::string::npos || e.timed;
    EXPECT_EQ(samples, c.samples) << c.what;
  }
  // The karaoke entries that a file claims but does not hold are not there.
  Parsed huge = parse("{VLtext}{karaoke:2000000000;1,2,3;}");
  ASSERT_EQ(huge.descriptors.size(), 1u);
  EXPECT_FALSE(huge.descriptors[0].karaokeComplete);
  EXPECT_LE(huge.descriptors[0].karaoke.size(), 1u);
}

// The 40000 bytes exceed what one timed sample may hold. Reading ends there, so "b" is missing
// too, although its own stamps are well formed.
TEST(TextDescriptorReader, ALongTimedSampleStopsReadingAndIsDropped) {
  Parsed p = parse("{VLtext}\r[00:00:00]\ra\r[00:00:01]\r" + std::string(40000, 'x') + "\r[00:00:02]\rb\r[00:00:03]\r");
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0].text, "a\r");
}

// Unlike a timed sample, an overlong line loses nothing: the ten bytes past the limit become a
// second sample.
TEST(TextDescriptorReader, ALongUntimedLineContinuesAsTheNextLine) {
  Parsed p = parse(std::string(kMaxUntimedLineBytes + 10, 'x'));
  ASSERT_EQ(p.events.size(), 2u);
  EXPECT_EQ(p.events[0].text.size(), kMaxUntimedLineBytes);
  EXPECT_EQ(p.events[1].text.size(), 10u);
}

}  // namespace
}  // namespace velumar::movie
