// Reading the text descriptor format: line-end normalisation, the magic
// word, descriptors with their arguments, time stamps, and the split of a
// file into samples. Works over bytes in memory and calls no host
// operation; the text importer turns what it reports into a text track.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "movie/text/keywords.h"

namespace velumar::movie {

// A field is a length-prefixed string of at most 255 characters.
inline constexpr std::size_t kMaxFieldLength = 255;
// Header descriptors and the magic word are looked for within this many
// characters.
inline constexpr std::size_t kDescriptorWindow = 50;
// A URL keeps at most this many characters.
inline constexpr std::size_t kMaxUrlLength = 253;
// Sample text limits of the import's collection buffer.
inline constexpr std::size_t kMaxTimedSampleBytes = 32768;
inline constexpr std::size_t kMaxUntimedLineBytes = 31744;

struct Color16 {
  uint16_t red = 0;
  uint16_t green = 0;
  uint16_t blue = 0;
  friend bool operator==(const Color16&, const Color16&) = default;
};

struct KaraokeEntry {
  int32_t startTime = 0;
  int16_t firstChar = 0;
  int16_t endChar = 0;
  friend bool operator==(const KaraokeEntry&, const KaraokeEntry&) = default;
};

// One descriptor as read: its keyword and its argument, parsed by the
// keyword's grammar.
struct Descriptor {
  Keyword keyword = Keyword::unknown;
  std::string word;                 // font name, on/off, justify and timeStamps words, URL
  std::array<int32_t, 4> numbers{};  // numbers in the order written
  Color16 color;                    // colour keywords
  std::vector<KaraokeEntry> karaoke;
  bool karaokeComplete = false;     // every announced entry was read
};

// The keyword list as the components load it (entries 1..57).
class KeywordList {
 public:
  KeywordList();  // the built-in names
  explicit KeywordList(std::vector<std::string> names) : names_(std::move(names)) {}
  // 1-based index of `text` (letter case ignored), or unknown.
  Keyword find(std::string_view text) const;
  std::string_view name(Keyword k) const;

 private:
  std::vector<std::string> names_;
};

// CR LF becomes CR and a lone LF becomes CR, in place.
void normaliseLineEnds(std::vector<uint8_t>& text);

// Decimal integer with an optional sign; reading stops at the first other
// character; values beyond 32 bits saturate.
int32_t parseInteger(std::string_view field);

// Fraction weight W of a time scale: the value of the first fraction digit.
constexpr int32_t fractionWeightOf(int32_t timeScale) {
  return timeScale > 1000 ? 1000 : timeScale > 100 ? 100 : timeScale > 10 ? 10 : 1;
}

// What the keyword effects change that reading itself depends on.
struct ReadTiming {
  int32_t mediaScale = 600;      // seconds count in units of the receiving media
  int32_t fractionWeight = 100;  // from the declared time scale
  bool relative = false;
  int32_t textEncoding = -1;     // -1 = not determined yet
};

// What the sample split reports.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // Carries out a known keyword; `offset` is its position in the text of
  // the sample being collected (0 in the header).
  virtual void descriptor(const Descriptor& d, int32_t offset) = 0;
  // A sample: its text and its duration in media units (`timed` false:
  // the default duration applies). 0 goes on, kStopReading ends reading
  // normally, a negative host error ends it with that error.
  virtual int32_t sample(std::span<const uint8_t> text, int64_t duration, bool timed) = 0;
  // Called once before the body of a descriptor file.
  virtual void beginBody() {}
  // Progress after each sample: readPosition of textLength. Non-zero stops.
  virtual int32_t progress(std::size_t, std::size_t) { return 0; }
};
inline constexpr int32_t kStopReading = 1;

// Result of reading a whole file.
struct ReadResult {
  int32_t status = 0;         // first error of the sink, or 0
  bool descriptorFile = false;
};

// Reads normalised text: detects the format, carries out the header, splits
// the body into samples.
class TextFileReader {
 public:
  TextFileReader(std::span<const uint8_t> text, const KeywordList& keywords, ReadTiming& timing)
      : text_(text), keywords_(keywords), timing_(timing) {}

  // Format detection and the header only (the import settings dialog shows
  // a file's own header settings).
  bool readHeader(TextSink& sink);
  // The whole file.
  ReadResult read(TextSink& sink);
  // The body, after readHeader (whose sink may differ).
  int32_t readRest(TextSink& sink);

  // Exposed for tests: the descriptor at the current position, after
  // skipping at most the window (header rules when `header`).
  enum class Found { descriptor, bodyStart, none };
  Found readDescriptor(Descriptor& out, bool header);
  void seek(std::size_t position) { pos_ = position; }
  std::size_t position() const { return pos_; }

 private:
  int readByte();  // -1 at the end
  void skipZeroByte();
  void consumeLineFeed();
  bool atEnd() const { return pos_ >= text_.size(); }
  std::string readField(uint8_t delimiter, bool endsAtBrace, bool* closed);
  void readArguments(Descriptor& d, bool hasArgument);
  void skipToBrace();
  int32_t readBody(TextSink& sink, bool descriptorFile);
  int32_t readTimed(TextSink& sink, std::vector<uint8_t>& buffer);
  int32_t readUntimed(TextSink& sink, std::vector<uint8_t>& buffer);
  int64_t readFirstTimeStamp();
  int32_t emit(TextSink& sink, std::span<const uint8_t> text, int64_t duration, bool timed);

  std::span<const uint8_t> text_;
  const KeywordList& keywords_;
  ReadTiming& timing_;
  std::size_t pos_ = 0;
  int64_t elapsed_ = 0;
  bool descriptorFile_ = false;
};

}  // namespace velumar::movie
