// Writing the text descriptor format: the canonical form of every element,
// time stamps with a chosen fraction base, and a text track written sample
// by sample with only what changed since the last sample. Works over an
// output interface and calls no host operation.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "movie/text/descriptor_reader.h"
#include "velumar/types.h"

namespace velumar::movie {

// Receives what the writer produces, with the text encoding in force (the
// component passes Roman text through the host's conversion).
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  virtual void write(std::span<const uint8_t> bytes, int32_t encoding) = 0;
};

// Canonical forms, appended to a string.
void appendKeyword(std::string& out, std::string_view keyword);
void appendWord(std::string& out, std::string_view keyword, std::string_view word);
void appendNumber(std::string& out, std::string_view keyword, int64_t n);
void appendNumbers(std::string& out, std::string_view keyword, std::span<const int32_t> numbers);
void appendKaraoke(std::string& out, std::string_view keyword, std::span<const KaraokeEntry> entries);
// [hh:mm:ss.f] of time t in the media scale m, fraction digits by base f.
void appendTimeStamp(std::string& out, int64_t t, int32_t mediaScale, int32_t fractionBase);

// Rescales a time value between scales, rounding toward zero as the host's
// conversion does.
int64_t rescale(int64_t value, int32_t from, int32_t to);

struct StyleRunValue {
  int32_t start = 0;
  int16_t font = 1;
  uint8_t face = 0;
  int16_t size = 12;
  Color16 color{0xFFFF, 0xFFFF, 0xFFFF};
};

struct HyperLink {
  int32_t start = 0;
  int32_t end = -1;  // -1: to the end of the sample
  std::string url;
};

// One sample of a text track as the writer needs it.
struct TrackSample {
  std::vector<uint8_t> text;
  std::vector<StyleRunValue> runs;  // at least one
  uint32_t displayFlags = 0;
  int32_t justification = 1;
  Color16 background;
  Rect defaultTextBox;
  std::optional<Rect> textBox;
  std::optional<std::pair<int32_t, int32_t>> hilite;  // start, end
  std::optional<Color16> hiliteColor;
  std::optional<int32_t> scrollDelay;
  std::optional<Point> dropShadowOffset;
  std::optional<int16_t> dropShadowTransparency;
  std::optional<std::vector<KaraokeEntry>> karaoke;
  std::vector<HyperLink> links;
  std::optional<int32_t> encoding;
};

struct TrackFacts {
  int32_t mediaScale = 600;
  int32_t fractionBase = 600;
  int32_t width = 0;
  int32_t height = 0;
  int32_t language = 0;
  bool relative = false;
  std::function<std::string(int16_t)> fontName;          // name of a font number
  std::function<int32_t(int16_t)> encodingForFont;       // text encoding of a font
};

// Writes a text track in descriptor form.
class DescriptorTrackWriter {
 public:
  DescriptorTrackWriter(const KeywordList& keywords, TrackFacts facts, TextOutput& out)
      : keywords_(keywords), facts_(std::move(facts)), out_(out) {}

  // Header line and the start time stamp (before the first sample).
  void header(const TrackSample& first, int64_t startTime);
  // One sample: what changed, its text, its time stamp (`stamp`: elapsed
  // time, or its duration when relative).
  void sample(const TrackSample& s, int64_t stamp);
  // A gap of the track: a line of one space and the time stamp.
  void gap(int64_t stamp);
  // An override sample of the previous one: its highlight and links.
  void overrideSample(const TrackSample& s, int64_t stamp);
  // Text only: the text and a line end.
  void textOnly(const TrackSample& s);

  int32_t encoding() const { return encoding_; }

 private:
  std::string_view kw(Keyword k) const { return keywords_.name(k); }
  void put(std::string_view s) { out_.write({reinterpret_cast<const uint8_t*>(s.data()), s.size()}, encoding_); }
  void putText(std::span<const uint8_t> text);
  void lineEnd();  // WriteCR, WriteLF
  void endTextLine(std::span<const uint8_t> text);
  void putFace(std::string& s, uint8_t face) const;
  void stampLine(int64_t stamp, bool lineFeed);

  const KeywordList& keywords_;
  TrackFacts facts_;
  TextOutput& out_;
  int32_t encoding_ = kRomanEncoding;
  bool started_ = false;
  // Last written values.
  Color16 background_;
  int32_t justification_ = 0;
  uint32_t flags_ = 0;
  StyleRunValue style_;
  Color16 hiliteColor_{1, 1, 1};
  int16_t transparency_ = 1;
};

}  // namespace velumar::movie
