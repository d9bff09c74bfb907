/*
 * Turns text samples into the bytes of the descriptor format: keywords in braces, the text itself
 * and time stamps in brackets. The append functions build descriptors in a string, and the track
 * writer passes such strings and the sample text to its output along with the encoding then in
 * force. The header records the values it wrote, and a later sample writes its background,
 * justification, flags and style just where they differ from the recorded ones. So the header has
 * to come first and the samples have to follow in track order. Text-only output uses neither
 * descriptors nor stamps.
 */
#include "movie/text/descriptor_writer.h"

#include <algorithm>
#include <set>

namespace velumar::movie {
namespace {

constexpr uint8_t kCR = 0x0D;
constexpr uint8_t kLF = 0x0A;

// Two digit positions. Hours of 100 and more put the character '0' + tens
// in the first: the reader takes any character's code minus '0' as a digit.
void appendTwoDigits(std::string& out, int64_t v) {
  // The cap of 207 keeps '0' + tens within one byte. For 123 hours tens is 12, which gives the
  // character '<', and the stamp begins "<3". The second digit is v modulo 10 even when the cap
  // applies.
  const int64_t tens = std::min<int64_t>(v / 10, 0xFF - '0');
  out += static_cast<char>('0' + tens);
  out += static_cast<char>('0' + (v - 10 * tens) % 10);
}

// The thresholds match those of fractionWeightOf in the reader, so both sides agree on the value
// of the first digit. Base 1000 needs three digits, as the largest remainder is 999; base 1001
// takes four.
int fractionDigits(int32_t base) { return base > 1000 ? 4 : base > 100 ? 3 : base > 10 ? 2 : 1; }

}  // namespace

int64_t rescale(int64_t value, int32_t from, int32_t to) {
  // A source scale of zero or less returns the value unchanged, which also avoids a division by
  // zero.
  if (from == to || from <= 0) return value;
  // Multiplying before dividing keeps the precision: 250 at scale 600 becomes 250 * 1000 / 600 =
  // 416 at scale 1000, while dividing first would give 0.
  return value * to / from;
}

void appendKeyword(std::string& out, std::string_view keyword) {
  out += '{';
  out += keyword;
  out += '}';
}

void appendWord(std::string& out, std::string_view keyword, std::string_view word) {
  out += '{';
  out += keyword;
  out += ':';
  out += word;
  out += '}';
}

void appendNumber(std::string& out, std::string_view keyword, int64_t n) { appendWord(out, keyword, std::to_string(n)); }

// A list has a space after the colon and after each comma, as in {textColor: 65535, 0, 0}; a
// single number goes through appendWord and has none, as in {size:12}.
void appendNumbers(std::string& out, std::string_view keyword, std::span<const int32_t> numbers) {
  out += '{';
  out += keyword;
  out += ':';
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    out += i ? ", " : " ";
    out += std::to_string(numbers[i]);
  }
  out += '}';
}

// The count comes before the entries, so a reader can tell whether all of them arrived. Two
// entries look like {karaoke: 2; 0, 0, 3; 300, 3, 6;}.
void appendKaraoke(std::string& out, std::string_view keyword, std::span<const KaraokeEntry> entries) {
  out += '{';
  out += keyword;
  out += ": ";
  out += std::to_string(entries.size());
  out += ';';
  for (const KaraokeEntry& e : entries) {
    out += ' ' + std::to_string(e.startTime) + ", " + std::to_string(e.firstChar) + ", " + std::to_string(e.endChar) + ';';
  }
  out += '}';
}

// The fraction counts units of fractionBase and is not a decimal part of a second. With a media
// scale of 600 and a base of 1000, t = 2250 is 3 seconds with 450 left over, and 450 * 1000 / 600
// gives [00:00:03.750].
void appendTimeStamp(std::string& out, int64_t t, int32_t mediaScale, int32_t fractionBase) {
  if (mediaScale <= 0) mediaScale = 1;
  if (t < 0) t = 0;
  const int64_t seconds = t / mediaScale;
  const int64_t remainder = t - seconds * mediaScale;
  out += '[';
  appendTwoDigits(out, seconds / 3600);
  out += ':';
  appendTwoDigits(out, seconds / 60 % 60);
  out += ':';
  appendTwoDigits(out, seconds % 60);
  out += '.';
  const int digits = fractionDigits(fractionBase);
  std::string fraction = std::to_string(rescale(remainder, mediaScale, fractionBase));
  // Leading zeros keep each digit at its place value: 30 units of base 600 must read "030", since
  // "30" would be taken as 300.
  if (fraction.size() < static_cast<std::size_t>(digits)) fraction.insert(0, static_cast<std::size_t>(digits) - fraction.size(), '0');
  out += fraction.substr(0, static_cast<std::size_t>(digits));
  out += ']';
}

void DescriptorTrackWriter::putText(std::span<const uint8_t> text) {
  if (encoding_ != kUtf16BigEndianEncoding) {
    // Every line of the text ends with CR LF, as the lines the writer makes
    // do; the reader turns them back into the CR of the text.
    std::vector<uint8_t> lines;
    lines.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
      lines.push_back(text[i]);
      // A CR that already has its LF is left alone, so CR LF in the text does not become CR LF LF.
      if (text[i] == kCR && (i + 1 == text.size() || text[i + 1] != kLF)) lines.push_back(kLF);
    }
    out_.write(lines, encoding_);
    return;
  }
  // UTF-16 text is written little-endian, its lines ended the same way.
  std::vector<uint8_t> swapped;
  swapped.reserve(text.size() + 8);
  // The loop takes whole two-byte units, so an odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    swapped.push_back(text[i + 1]);
    swapped.push_back(text[i]);
    // Both bytes are tested, because a low byte of 0x0D also occurs in other characters, such as
    // U+010D.
    const bool cr = text[i] == 0 && text[i + 1] == kCR;
    const bool lfFollows = i + 3 < text.size() && text[i + 2] == 0 && text[i + 3] == kLF;
    if (cr && !lfFollows) {
      swapped.push_back(kLF);
      swapped.push_back(0);
    }
  }
  out_.write(swapped, encoding_);
}

// A sample's text that ends with a line break has ended its line already:
// another would add an empty line to the sample each time a file is read
// and written again.
void DescriptorTrackWriter::endTextLine(std::span<const uint8_t> text) {
  const bool wide = encoding_ == kUtf16BigEndianEncoding;
  // The text is examined in its own big-endian order, with the high byte first. Empty text counts
  // as not ended, so an empty sample still gets a line.
  const bool ended = wide ? text.size() >= 2 && text[text.size() - 2] == 0 &&
                                (text.back() == kCR || text.back() == kLF)
                          : !text.empty() && (text.back() == kCR || text.back() == kLF);
  if (!ended) lineEnd();  // putText has completed a final CR
}

void DescriptorTrackWriter::lineEnd() {
  static constexpr uint8_t kWide[] = {kCR, 0, kLF, 0};
  static constexpr uint8_t kNarrow[] = {kCR, kLF};
  if (encoding_ == kUtf16BigEndianEncoding)
    out_.write(kWide, encoding_);
  else
    out_.write(kNarrow, encoding_);
}

void DescriptorTrackWriter::putFace(std::string& s, uint8_t face) const {
  if (face == 0) {
    appendKeyword(s, kw(Keyword::plain));
    return;
  }
  // Writes one keyword per set bit, lowest first: face 3 gives {bold}{italic}.
  for (Keyword k : kFaceKeywords)
    if (face & faceBitOf(k)) appendKeyword(s, kw(k));
}

void DescriptorTrackWriter::stampLine(int64_t stamp, bool lineFeed) {
  std::string s;
  appendTimeStamp(s, stamp, facts_.mediaScale, facts_.fractionBase);
  s += static_cast<char>(kCR);
  put(s);
  if (lineFeed) {
    if (encoding_ == kUtf16BigEndianEncoding) {
      static constexpr uint8_t kWideLF[] = {kLF, 0};
      out_.write(kWideLF, encoding_);
    } else {
      static constexpr uint8_t kNarrowLF[] = {kLF};
      out_.write(kNarrowLF, encoding_);
    }
  }
}

void DescriptorTrackWriter::header(const TrackSample& first, int64_t startTime) {
  // Without runs the header falls back on the StyleRunValue defaults: font 1, size 12, plain and
  // white.
  const StyleRunValue run = first.runs.empty() ? StyleRunValue{} : first.runs.front();
  std::string s;
  appendKeyword(s, kw(Keyword::magic));
  appendWord(s, kw(Keyword::font), facts_.fontName ? facts_.fontName(run.font) : std::string());
  putFace(s, run.face);
  for (const auto& d : kDisplayFlagKeywords)
    if (first.displayFlags & d.flag) appendWord(s, kw(d.keyword), kw(Keyword::on));
  appendNumber(s, kw(Keyword::size), run.size);
  const int32_t textColor[] = {run.color.red, run.color.green, run.color.blue};
  appendNumbers(s, kw(Keyword::textColor), textColor);
  const int32_t back[] = {first.background.red, first.background.green, first.background.blue};
  appendNumbers(s, kw(Keyword::backColor), back);
  // A value missing from the table writes no justify descriptor.
  for (const auto& j : kJustifyWords)
    if (j.value == first.justification) appendWord(s, kw(Keyword::justify), kw(j.word));
  // The declared time scale is the fraction base, not the media scale, because the fractions of
  // the stamps count in it.
  appendNumber(s, kw(Keyword::timeScale), facts_.fractionBase);
  const Rect& box = first.defaultTextBox;
  appendNumber(s, kw(Keyword::width), facts_.width ? facts_.width : box.right - box.left);
  appendNumber(s, kw(Keyword::height), facts_.height ? facts_.height : box.bottom - box.top);
  appendWord(s, kw(Keyword::timeStamps), kw(facts_.relative ? Keyword::relative : Keyword::absolute));
  appendNumber(s, kw(Keyword::language), facts_.language);
  appendNumber(s, kw(Keyword::textEncoding), first.encoding.value_or(encoding_));
  put(s);
  lineEnd();
  stampLine(startTime, true);
  // These become the baseline for sample(), which would otherwise repeat the header's settings or
  // compare against the member defaults.
  background_ = first.background;
  justification_ = first.justification;
  flags_ = first.displayFlags;
  style_ = run;
  started_ = true;
}

void DescriptorTrackWriter::sample(const TrackSample& smp, int64_t stamp) {
  // Set before anything is written, since put and putText pass the current encoding along. A
  // sample that names none keeps the previous one.
  if (smp.encoding) encoding_ = *smp.encoding;
  std::string s;
  if (smp.background != background_) {
    const int32_t back[] = {smp.background.red, smp.background.green, smp.background.blue};
    appendNumbers(s, kw(Keyword::backColor), back);
    background_ = smp.background;
  }
  if (smp.justification != justification_) {
    for (const auto& j : kJustifyWords)
      if (j.value == smp.justification) appendWord(s, kw(Keyword::justify), kw(j.word));
    justification_ = smp.justification;
  }
  // Flags that were switched on are written before those switched off. Going from 0x21 to 0x41
  // gives {scrollOut:on}{scrollIn:off}, and the shared bit 0x1 writes nothing.
  for (const auto& d : kDisplayFlagKeywords)
    if ((smp.displayFlags & d.flag) && !(flags_ & d.flag)) appendWord(s, kw(d.keyword), kw(Keyword::on));
  for (const auto& d : kDisplayFlagKeywords)
    if (!(smp.displayFlags & d.flag) && (flags_ & d.flag)) appendWord(s, kw(d.keyword), kw(Keyword::off));
  flags_ = smp.displayFlags;
  if (smp.textBox) {
    const int32_t box[] = {smp.textBox->top, smp.textBox->left, smp.textBox->bottom, smp.textBox->right};
    appendNumbers(s, kw(Keyword::textBox), box);
  }
  if (smp.hilite) {
    // The format takes a start and a length, while the sample holds a start and an end: 5 to 12 is
    // written as {hilite: 5, 7}.
    const int32_t h[] = {smp.hilite->first, smp.hilite->second - smp.hilite->first};
    appendNumbers(s, kw(Keyword::hilite), h);
  }
  if (smp.hiliteColor && *smp.hiliteColor != hiliteColor_) {
    const int32_t c[] = {smp.hiliteColor->red, smp.hiliteColor->green, smp.hiliteColor->blue};
    appendNumbers(s, kw(Keyword::hiliteColor), c);
    hiliteColor_ = *smp.hiliteColor;
  }
  if (smp.scrollDelay)
    appendNumber(s, kw(Keyword::scrollDelay), rescale(*smp.scrollDelay, facts_.mediaScale, facts_.fractionBase));
  if (smp.dropShadowOffset) {
    const int32_t o[] = {smp.dropShadowOffset->h, smp.dropShadowOffset->v};
    appendNumbers(s, kw(Keyword::dropShadowOffset), o);
  }
  if (smp.dropShadowTransparency && *smp.dropShadowTransparency != transparency_) {
    appendNumber(s, kw(Keyword::dropShadowTransparency), *smp.dropShadowTransparency);
    transparency_ = *smp.dropShadowTransparency;
  }
  if (smp.karaoke) {
    // Works on a copy because the sample is const. Start times move to the declared time scale, as
    // the scroll delay does; character positions stay as they are.
    std::vector<KaraokeEntry> entries = *smp.karaoke;
    for (KaraokeEntry& e : entries)
      e.startTime = static_cast<int32_t>(rescale(e.startTime, facts_.mediaScale, facts_.fractionBase));
    appendKaraoke(s, kw(Keyword::karaoke), entries);
  }
  put(s);

  // The text, cut at style runs and link boundaries.
  const auto length = static_cast<int32_t>(smp.text.size());
  // The set sorts the cut points and merges equal ones. Ten bytes with runs at 0 and 4 and a link
  // from 4 to 7 give 0, 4, 7, 10, and so three pieces. Clamping keeps out-of-range offsets from
  // reaching subspan.
  std::set<int32_t> cuts{0, length};
  for (const StyleRunValue& r : smp.runs) cuts.insert(std::clamp(r.start, 0, length));
  for (const HyperLink& l : smp.links) {
    cuts.insert(std::clamp(l.start, 0, length));
    if (l.end >= 0) cuts.insert(std::clamp(l.end, 0, length));
  }
  std::vector<int32_t> points(cuts.begin(), cuts.end());
  // Empty text leaves the single point 0. The second condition then runs the loop once with an
  // empty piece, so that style changes are still written.
  for (std::size_t i = 0; i + 1 < points.size() || (i == 0 && points.size() == 1); ++i) {
    const int32_t from = points[i];
    const int32_t to = i + 1 < points.size() ? points[i + 1] : from;
    std::string d;
    for (const StyleRunValue& r : smp.runs) {
      if (std::clamp(r.start, 0, length) != from) continue;
      if (r.font != style_.font) {
        appendWord(d, kw(Keyword::font), facts_.fontName ? facts_.fontName(r.font) : std::string());
        // The encoding switches before this piece is put out, so its descriptors and text both go
        // out under the new font's encoding.
        if (facts_.encodingForFont) encoding_ = facts_.encodingForFont(r.font);
      }
      if (r.size != style_.size) appendNumber(d, kw(Keyword::size), r.size);
      if (r.face != style_.face) {
        // Face keywords name just the bits that are set, so {plain} first clears the old ones:
        // bold to italic gives {plain}{italic}. The check on r.face avoids a second {plain}.
        appendKeyword(d, kw(Keyword::plain));
        if (r.face) putFace(d, r.face);
      }
      if (r.color != style_.color) {
        const int32_t c[] = {r.color.red, r.color.green, r.color.blue};
        appendNumbers(d, kw(Keyword::textColor), c);
      }
      style_ = r;
    }
    for (const HyperLink& l : smp.links)
      if (std::clamp(l.start, 0, length) == from && from < length) appendWord(d, kw(Keyword::href), l.url);
    put(d);
    putText(std::span(smp.text).subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    std::string e;
    // Links are closed straight after the piece that ends them, before the next piece can open
    // another. A link with end -1 gets no endHref and runs to the end of the sample.
    for (const HyperLink& l : smp.links)
      if (l.end >= 0 && std::clamp(l.end, 0, length) == to && to > from) appendKeyword(e, kw(Keyword::endHref));
    put(e);
  }
  endTextLine(smp.text);
  stampLine(stamp, true);
}

// Leaves the recorded values alone, so the next sample is compared with the one before the gap.
void DescriptorTrackWriter::gap(int64_t stamp) {
  std::string s(" \r");
  put(s);
  stampLine(stamp, true);
}

// Writes the highlight colour whenever it is present, without comparing or recording it. Links
// appear as an href and endHref pair with no text between, so their offsets are not written.
void DescriptorTrackWriter::overrideSample(const TrackSample& smp, int64_t stamp) {
  std::string s;
  appendKeyword(s, kw(Keyword::overrideSample));
  if (smp.hilite) {
    const int32_t h[] = {smp.hilite->first, smp.hilite->second - smp.hilite->first};
    appendNumbers(s, kw(Keyword::hilite), h);
  }
  if (smp.hiliteColor) {
    const int32_t c[] = {smp.hiliteColor->red, smp.hiliteColor->green, smp.hiliteColor->blue};
    appendNumbers(s, kw(Keyword::hiliteColor), c);
  }
  for (const HyperLink& l : smp.links) {
    appendWord(s, kw(Keyword::href), l.url);
    appendKeyword(s, kw(Keyword::endHref));
  }
  put(s);
  lineEnd();
  stampLine(stamp, false);
}

void DescriptorTrackWriter::textOnly(const TrackSample& smp) {
  if (smp.encoding) encoding_ = *smp.encoding;
  putText(smp.text);
  endTextLine(smp.text);
}

}  // namespace velumar::movie
