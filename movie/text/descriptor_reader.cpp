/*
 * Turns the bytes of a text file into descriptors, such as {keyword:argument}, and text samples,
 * and hands both to a TextSink. One cursor, pos_, moves through text_. readHeader consumes the
 * leading descriptors and settles the text encoding and descriptorFile_, and readBody then picks
 * the timed or the untimed loop. readRest relies on the cursor and flag that readHeader left,
 * while read runs both steps itself. elapsed_ sums the durations of timed samples so that absolute
 * stamps can be turned into durations. A non-zero status from the sink's sample or progress call
 * ends the reading, and kStopReading is reported as 0.
 */
#include "movie/text/descriptor_reader.h"

#include <algorithm>
#include <limits>

namespace velumar::movie {
namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

uint8_t foldCase(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + ('a' - 'A')) : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (foldCase(static_cast<uint8_t>(a[i])) != foldCase(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

// The shape of the argument after the colon. It decides which delimiters readArguments looks for
// and which fields of the Descriptor it fills.
enum class Grammar { none, word, url, number, color, rect, pair, karaoke };

Grammar grammarOf(Keyword k) {
  switch (k) {
    case Keyword::font:
    case Keyword::timeStamps:
    case Keyword::justify:
      return Grammar::word;
    case Keyword::href:
      return Grammar::url;
    case Keyword::size:
    case Keyword::height:
    case Keyword::width:
    case Keyword::timeScale:
    case Keyword::language:
    case Keyword::scrollDelay:
    case Keyword::dropShadowTransparency:
    case Keyword::textEncoding:
      return Grammar::number;
    case Keyword::textColor:
    case Keyword::backColor:
    case Keyword::hiliteColor:
      return Grammar::color;
    case Keyword::textBox:
      return Grammar::rect;
    case Keyword::hilite:
    case Keyword::dropShadowOffset:
      return Grammar::pair;
    case Keyword::karaoke:
      return Grammar::karaoke;
    // Keywords with a display flag take a word. What remains has no argument to keep, so
    // readArguments skips to the closing brace.
    default:
      return displayFlagOf(k) ? Grammar::word : Grammar::none;
  }
}

// Out-of-range values are clamped rather than wrapped: 70000 becomes 65535 and -1 becomes 0.
uint16_t colorComponent(int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 0xFFFF)); }
int16_t coordinate(int32_t v) {
  return static_cast<int16_t>(std::clamp(v, int32_t{std::numeric_limits<int16_t>::min()},
                                         int32_t{std::numeric_limits<int16_t>::max()}));
}

// Weight of each position of a time stamp after '[' (position 2 is the
// first hour digit): seconds positions in units of S, fraction positions
// in units of W. Separator positions and the bracket weigh nothing.
struct StampPosition {
  // 64 bits wide, so that the product with the media scale is computed in 64 bits.
  int64_t secondsWeight;
  int32_t fractionDivisor;  // W / divisor; 0 when not a fraction digit
  uint8_t separator;        // required character, or 0
};
// Indexed by state minus kFirstStampState. With a media scale of 600, "[00:01:02" gives 1 * 60 + 2
// * 1 = 62 seconds, or 37200 units; a first fraction digit of 5 then adds 5 * W, and a second one
// would count in W / 10.
constexpr StampPosition kStampPositions[] = {
    {36000, 0, 0}, {3600, 0, 0}, {0, 0, ':'}, {600, 0, 0}, {60, 0, 0}, {0, 0, ':'}, {10, 0, 0},
    {1, 0, 0},     {0, 0, '.'},  {0, 1, 0},   {0, 10, 0},  {0, 100, 0}, {0, 1000, 0}, {0, 0, ']'},
};
constexpr int kFirstStampState = 2;
constexpr int kBracketState = 15;
// One past the table: this state has no entry, so it must be handled before kStampPositions is
// indexed.
constexpr int kLineEndState = 16;

}  // namespace

KeywordList::KeywordList() : names_(kKeywordNames.begin(), kKeywordNames.end()) {}

// Compares without regard to ASCII case, and the first match wins. The cast needs the Keyword
// values to run from 1 in the order of kKeywordNames; name() reverses it with index - 1.
Keyword KeywordList::find(std::string_view text) const {
  for (std::size_t i = 0; i < names_.size() && i < kKeywordNames.size(); ++i) {
    if (equalIgnoringCase(names_[i], text)) return static_cast<Keyword>(i + 1);
  }
  return Keyword::unknown;
}

std::string_view KeywordList::name(Keyword k) const {
  const auto index = static_cast<std::size_t>(k);
  return index == 0 || index > names_.size() ? std::string_view{} : std::string_view(names_[index - 1]);
}

// Compacts in place: out never gets ahead of i, so no byte is overwritten before it is read. A
// lone LF becomes CR, and CR LF becomes a single CR.
void normaliseLineEnds(std::vector<uint8_t>& text) {
  std::size_t out = 0;
  uint8_t previous = 0;  // the character before, as it was in the file
  for (std::size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = text[i];
    // CR LF of little-endian UTF-16 text (0D 00 0A 00) keeps its CR.
    if (c == kLF && previous == 0 && i >= 2 && text[i - 2] == kCR && i + 1 < text.size() && text[i + 1] == 0) {
      // Steps over the line feed's zero byte too, so 0D 00 0A 00 shrinks to 0D 00 and the 16-bit
      // units stay aligned.
      ++i;
      previous = 0;
      continue;
    }
    const bool pairedLineFeed = c == kLF && previous == kCR;
    // Remembers the byte as read, not as written. Otherwise the second LF of 0A 0A would look
    // paired with a CR, and an empty line would vanish.
    previous = c;
    if (pairedLineFeed) continue;
    text[out++] = c == kLF ? kCR : c;
  }
  text.resize(out);
}

// Reads an optional sign and the digits after it, and stops at the first other byte: "-12px" gives
// -12, and a field without digits gives 0. Values beyond 32 bits saturate, so "99999999999" gives
// 2147483647.
int32_t parseInteger(std::string_view field) {
  std::size_t i = 0;
  bool negative = false;
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  int64_t value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10 + (field[i] - '0');
    // Holding the value at 2^32 keeps the next multiplication by ten far from the 64-bit limit,
    // however many digits follow.
    if (value > int64_t{1} << 32) value = int64_t{1} << 32;  // saturates below
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The end is -1, which no byte can equal, and the cursor stays put there.
int TextFileReader::readByte() { return atEnd() ? -1 : text_[pos_++]; }

void TextFileReader::skipZeroByte() {
  // UTF-16 text of a descriptor file is little-endian whichever of the two
  // encodings it declares (the exporter writes it so): the zero byte of a
  // line end's character follows it.
  const bool wide = timing_.textEncoding == kUtf16LittleEndianEncoding || timing_.textEncoding == kUtf16BigEndianEncoding;
  if (wide && !atEnd() && text_[pos_] == 0) ++pos_;
}

void TextFileReader::consumeLineFeed() {
  if (!atEnd() && text_[pos_] == kLF) ++pos_;
}

// Skips leading bytes up to 0x21 (controls, space and '!'), then collects up to the delimiter,
// which is consumed but not returned. The delimiter is tested before the brace, so closed is set
// only by a brace that ends the field early or by the end of the text; otherwise it keeps its
// value.
std::string TextFileReader::readField(uint8_t delimiter, bool endsAtBrace, bool* closed) {
  std::string field;
  while (!atEnd() && text_[pos_] <= 0x21 && text_[pos_] != delimiter) ++pos_;
  while (!atEnd()) {
    const uint8_t c = text_[pos_++];
    if (c == delimiter) return field;
    if (endsAtBrace && c == '}') {
      if (closed) *closed = true;
      return field;
    }
    // Bytes past the maximum are dropped but still consumed, so the cursor always ends up behind
    // the delimiter.
    if (field.size() < kMaxFieldLength) field.push_back(static_cast<char>(c));
  }
  if (closed) *closed = true;  // the end of the text closes everything
  return field;
}

void TextFileReader::skipToBrace() {
  while (!atEnd() && text_[pos_++] != '}') {
  }
}

void TextFileReader::readArguments(Descriptor& d, bool hasArgument) {
  const Grammar grammar = grammarOf(d.keyword);
  if (!hasArgument) return;  // {size} and the like: no argument, nothing read past the brace
  // Numbers separated by ',': a '}' closes the descriptor early rather than
  // letting one missing comma swallow the text that follows.
  auto numbers = [&](int count) {
    bool closed = false;
    for (int i = 0; i < count && !closed; ++i) {
      const bool last = i == count - 1;
      // For a rect given as "10, 20}", the second field ends at the brace and sets closed. The
      // loop stops there, and the last two numbers keep their initial values.
      d.numbers[static_cast<std::size_t>(i)] = parseInteger(readField(last ? '}' : ',', true, &closed));
      if (last) closed = true;
    }
  };
  switch (grammar) {
    case Grammar::none:
      skipToBrace();
      break;
    case Grammar::word:
      d.word = readField('}', false, nullptr);
      break;
    case Grammar::url:
      d.word = readField('}', false, nullptr);
      if (d.word.size() > kMaxUrlLength) d.word.resize(kMaxUrlLength);
      break;
    case Grammar::number:
      d.numbers[0] = parseInteger(readField('}', false, nullptr));
      break;
    case Grammar::color:
      numbers(3);
      d.color = {colorComponent(d.numbers[0]), colorComponent(d.numbers[1]), colorComponent(d.numbers[2])};
      break;
    case Grammar::rect:
      numbers(4);
      for (auto& n : d.numbers) n = coordinate(n);
      break;
    case Grammar::pair:
      numbers(2);
      d.numbers[0] = coordinate(d.numbers[0]);
      d.numbers[1] = coordinate(d.numbers[1]);
      break;
    case Grammar::karaoke: {
      // count; then count entries "t, s, e;" and the closing brace. Each
      // entry needs at least three delimiters, so the loop ends with the
      // text however large the count claims to be.
      const int32_t count = parseInteger(readField(';', false, nullptr));
      int32_t read = 0;
      for (; read < count && !atEnd(); ++read) {
        KaraokeEntry e;
        e.startTime = parseInteger(readField(',', false, nullptr));
        e.firstChar = coordinate(parseInteger(readField(',', false, nullptr)));
        e.endChar = coordinate(parseInteger(readField(';', false, nullptr)));
        if (text_[pos_ - 1] != ';') break;  // the text ended inside the entry
        d.karaoke.push_back(e);
      }
      // True only if as many entries were read as were announced: a count of 3 with text that ends
      // inside the second entry leaves read at 1. A count of 0 is complete, and a negative one is
      // not.
      d.karaokeComplete = read == count && count >= 0;
      skipToBrace();
      break;
    }
  }
}

// Searches for '{' and reads the keyword, both within kDescriptorWindow bytes; the arguments do
// not count towards it. Found::none puts the cursor back where it was, and Found::bodyStart leaves
// it on the '['. With an unknown keyword the result is still Found::descriptor, with the cursor
// just past the ':' or '}', so callers must check the keyword as well.
TextFileReader::Found TextFileReader::readDescriptor(Descriptor& out, bool header) {
  out = Descriptor{};
  const std::size_t start = pos_;
  std::size_t counted = 0;
  while (true) {
    if (atEnd() || counted >= kDescriptorWindow) {
      pos_ = start;
      return Found::none;
    }
    const uint8_t c = text_[pos_];
    if (c == '{') break;
    if (header && c == '[') return Found::bodyStart;
    ++pos_;
    ++counted;
  }
  ++pos_;
  ++counted;
  std::string keyword;
  uint8_t terminator = 0;
  while (true) {
    if (atEnd() || counted >= kDescriptorWindow) {
      pos_ = start;
      return Found::none;
    }
    const uint8_t c = text_[pos_++];
    ++counted;
    if (c == ':' || c == '}') {
      terminator = c;
      break;
    }
    keyword.push_back(static_cast<char>(c));
  }
  out.keyword = keywords_.find(keyword);
  if (out.keyword != Keyword::unknown) {
    readArguments(out, terminator == ':');
    // In UTF-16 text, a zero byte after the closing brace goes with the descriptor instead of
    // starting the sample text.
    skipZeroByte();
  }
  return Found::descriptor;
}

// The file counts as a descriptor file only if the first descriptor found is the magic keyword. An
// encoding already set is kept; -1 means that none is.
bool TextFileReader::readHeader(TextSink& sink) {
  pos_ = 0;
  Descriptor d;
  const bool descriptorFile = readDescriptor(d, true) == Found::descriptor && d.keyword == Keyword::magic;
  if (descriptorFile) {
    // Ends at the first '[' or when no descriptor completes within the window. In the second case
    // the cursor is back just behind the last descriptor.
    while (readDescriptor(d, true) == Found::descriptor) {
      if (d.keyword != Keyword::unknown) sink.descriptor(d, 0);
    }
    if (timing_.textEncoding == -1) timing_.textEncoding = kRomanEncoding;
  } else {
    // Rewinds so that the whole file is read as plain text. The encoding then comes from a byte
    // order mark in the first two bytes, or defaults to Roman.
    pos_ = 0;
    if (timing_.textEncoding == -1) {
      timing_.textEncoding = kRomanEncoding;
      if (text_.size() >= 2 && text_[0] == 0xFF && text_[1] == 0xFE) timing_.textEncoding = kUtf16LittleEndianEncoding;
      if (text_.size() >= 2 && text_[0] == 0xFE && text_[1] == 0xFF) timing_.textEncoding = kUtf16BigEndianEncoding;
    }
  }
  descriptorFile_ = descriptorFile;
  return descriptorFile;
}

int32_t TextFileReader::readRest(TextSink& sink) {
  elapsed_ = 0;
  const int32_t status = readBody(sink, descriptorFile_);
  return status == kStopReading ? 0 : status;
}

ReadResult TextFileReader::read(TextSink& sink) {
  ReadResult result;
  elapsed_ = 0;
  result.descriptorFile = readHeader(sink);
  result.status = readBody(sink, result.descriptorFile);
  if (result.status == kStopReading) result.status = 0;
  return result;
}

// The span points into the caller's buffer, which the body loops clear for the next sample, so a
// sink must copy what it wants to keep. elapsed_ grows only after the sink has accepted a timed
// sample.
int32_t TextFileReader::emit(TextSink& sink, std::span<const uint8_t> text, int64_t duration, bool timed) {
  if (int32_t status = sink.sample(text, duration, timed)) return status;
  if (timed) elapsed_ += duration;
  return sink.progress(pos_, text_.size());
}

int64_t TextFileReader::readFirstTimeStamp() {
  // By position only: separators are not checked.
  int64_t value = 0;
  // The cursor is already past the '['. A ']' ends the stamp early, so the fraction may be shorter
  // or absent.
  for (int state = kFirstStampState; state <= kBracketState; ++state) {
    const int c = readByte();
    if (c < 0 || c == ']') break;
    const StampPosition& p = kStampPositions[state - kFirstStampState];
    value += (c - 0x30) * (p.secondsWeight * timing_.mediaScale +
                           (p.fractionDivisor ? timing_.fractionWeight / p.fractionDivisor : 0));
  }
  const int c = readByte();
  if (c == kCR) {
    skipZeroByte();
    consumeLineFeed();
  } else if (c >= 0) {
    // Puts back a byte that is not a line end: it is the first byte of the text after the stamp.
    --pos_;
  }
  return value;
}

int32_t TextFileReader::readBody(TextSink& sink, bool descriptorFile) {
  std::vector<uint8_t> buffer;
  if (!descriptorFile) return readUntimed(sink, buffer);
  // Called only for descriptor files, before any sample of the body reaches the sink.
  sink.beginBody();
  const int c = readByte();
  if (c < 0) return 0;
  if (c == '{') {
    --pos_;
    Descriptor d;
    if (readDescriptor(d, false) == Found::descriptor && d.keyword != Keyword::unknown) sink.descriptor(d, 0);
    return readUntimed(sink, buffer);
  }
  if (c != '[') return readUntimed(sink, buffer);
  // A start after zero is a blank sample; a stamp whose unchecked digits
  // make it negative starts at zero.
  if (const int64_t v = readFirstTimeStamp(); v > 0) {
    static constexpr uint8_t kSpace[] = {' '};
    if (int32_t status = emit(sink, kSpace, v, true)) return status;
  }
  return readTimed(sink, buffer);
}

// Text gathers in buffer until a time stamp on its own line end closes the sample, so a stamp
// marks the end of the text before it. Descriptors met on the way go to the sink at once.
int32_t TextFileReader::readTimed(TextSink& sink, std::vector<uint8_t>& buffer) {
  // Tested after bytes are added. A rejected stamp adds up to 16 at once, so the buffer can end
  // slightly above this limit.
  constexpr std::size_t kLimit = kMaxTimedSampleBytes - kDescriptorWindow;
  while (!atEnd()) {
    const uint8_t c = text_[pos_];
    if (c == '[') {
      // A time stamp, read position by position; what fails to be one
      // stays in the text.
      const std::size_t start = pos_;
      // Looks ahead with i and leaves pos_ alone until the stamp is accepted or rejected.
      std::size_t i = pos_ + 1;
      int64_t value = 0;
      bool valid = false;
      std::size_t resume = 0;
      for (int state = kFirstStampState;; ++state, ++i) {
        if (i >= text_.size()) {
          valid = state == kLineEndState;  // the end of the text ends the line
          resume = text_.size();
          break;
        }
        uint8_t b = text_[i];
        if (b == '[') {
          // The new '[' may start a real stamp, so scanning resumes on it; only the bytes before
          // it become text.
          resume = i;
          break;
        }
        if (state == kLineEndState) {
          // A stamp counts only if a CR follows the ']' directly. Brackets within a line therefore
          // stay in the text.
          valid = b == kCR;
          resume = i + 1;
          break;
        }
        // Jumps ahead so that shorter forms such as [00:00:05] or [00:00:05.5] match the bracket
        // entry; the next state is then the line end.
        if (b == ']') state = kBracketState;
        const StampPosition& p = kStampPositions[state - kFirstStampState];
        if (p.separator) {
          if (b != p.separator) {
            resume = i + 1;
            break;
          }
        } else {
          value += (b - 0x30) * (p.secondsWeight * timing_.mediaScale +
                                 (p.fractionDivisor ? timing_.fractionWeight / p.fractionDivisor : 0));
        }
      }
      if (!valid) {
        buffer.insert(buffer.end(), text_.begin() + static_cast<std::ptrdiff_t>(start),
                      text_.begin() + static_cast<std::ptrdiff_t>(resume));
        pos_ = resume;
        if (buffer.size() >= kLimit) return 0;
        continue;
      }
      pos_ = resume;
      // The zero byte belongs to the CR just passed, so it has to go before a line feed is looked
      // for.
      skipZeroByte();
      consumeLineFeed();
      // With absolute stamps, a stamp of 4800 after 3000 elapsed units gives a duration of 1800.
      // With relative stamps, the value is the duration itself.
      const int64_t duration = timing_.relative ? value : value - elapsed_;
      if (duration == 0) continue;  // the text goes on into the same sample
      if (int32_t status = emit(sink, buffer, duration, true)) return status;
      buffer.clear();
      continue;
    }
    if (c == '{') {
      const std::size_t start = pos_;
      Descriptor d;
      if (readDescriptor(d, false) == Found::descriptor && d.keyword != Keyword::unknown) {
        // The offset is the byte length gathered so far, which ties the descriptor to its place
        // within the current sample.
        sink.descriptor(d, static_cast<int32_t>(buffer.size()));
        continue;
      }
      // An unknown keyword has moved the cursor, so it returns to just behind the brace. The brace
      // and what follows are then kept as ordinary text.
      pos_ = start + 1;
    } else {
      ++pos_;
    }
    buffer.push_back(c);
    if (buffer.size() >= kLimit) return 0;  // the unfinished sample is dropped
  }
  return 0;  // text after the last time stamp is no sample
}

// Makes one sample of each line, with duration 0 and marked as untimed; '{' and '[' are ordinary
// characters here. Empty lines become empty samples, and so does an empty text.
int32_t TextFileReader::readUntimed(TextSink& sink, std::vector<uint8_t>& line) {
  while (true) {
    line.clear();
    bool ended = false;
    while (true) {
      const int c = readByte();
      if (c < 0) {
        ended = true;
        break;
      }
      if (c == kCR) {
        skipZeroByte();
        consumeLineFeed();
        break;
      }
      line.push_back(static_cast<uint8_t>(c));
      if (line.size() >= kMaxUntimedLineBytes) break;  // the rest continues as the next line
    }
    if (int32_t status = emit(sink, line, 0, false)) return status;
    // Checking atEnd here keeps a final CR from adding an empty sample: "a", CR, "b", CR gives two
    // samples.
    if (ended || atEnd()) return 0;
  }
}

}  // namespace velumar::movie
