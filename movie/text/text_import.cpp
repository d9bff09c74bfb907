// The text importer's work: keyword effects, sample building through the
// host's text layout and text media, track and media creation, and the
// file and paste imports.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "framework/atoms.h"
#include "framework/host.h"
#include "framework/owners.h"
#include "movie/text/text_importer.h"
#include "velumar/bytes.h"

namespace velumar::movie {
namespace {

// Turns text, with or without keyword descriptors, into samples of a text track. Descriptors do
// not act on samples directly: handleDescriptor writes them into the shared TextImporterState, and
// the next sample is built from that state as a host text layout. importText reads the header
// first, because it can set the track's size and time scale, then finds or creates the track and
// lets the same reader feed the body to ImportSink. pasteText skips the descriptors and adds one
// sample, if possible to a text track already in the movie. In both, samples go into the media
// first and the new media segment is then inserted into the track.
constexpr ByteOrder kNative = std::endian::native == std::endian::little ? ByteOrder::little : ByteOrder::big;
constexpr int32_t kDefaultTimeScale = 600;
constexpr RGBColor kDefaultHiliteColor{45000, 45000, 45000};
constexpr RGBColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};
constexpr RGBColor kBlack{0, 0, 0};
constexpr int16_t kDefaultFont = 1;
constexpr int16_t kDefaultSize = 12;
constexpr int32_t kLayoutTextLimit = 32000;
// Serves as the end of a range that covers the entire text, which works because layout text is cut
// at 32,000 bytes, below this value.
constexpr int32_t kWholeText = 32767;
constexpr int16_t kDefaultTrackWidth = 160;
// Sizes are 16.16 fixed point, so this is 48 pixels. importText gives a new track this height when
// none is set, and the track then grows with its samples.
constexpr Fixed kCreationHeight = 48 << 16;
// The height of the display the host shows movies on; tracks grow to it,
// less 48 pixels.
constexpr int32_t kDisplayHeight = 768;
constexpr int32_t kDisplayMargin = 48;
constexpr int32_t kUrlActionCode = 6146;

// A rectangle whose sides meet or cross counts as empty, so an all-zero default text box reads as
// not given.
bool emptyRect(const Rect& r) { return r.bottom <= r.top || r.right <= r.left; }

// Line height is the sum of the three metrics: ascent 12, descent 3 and leading 1 give 16. Colour
// is left at the StyleRun default, so callers that need another one set it afterwards.
StyleRun measuredStyle(int16_t font, int16_t size, uint8_t face) {
  StyleRun s;
  s.font = font;
  s.size = size;
  s.face = face;
  int16_t ascent = 0, descent = 0, leading = 0;
  host::MeasureFontMetrics(font, size, face, &ascent, &descent, &leading);
  s.ascent = ascent;
  s.lineHeight = static_cast<int16_t>(ascent + descent + leading);
  return s;
}

// The table is a 16-bit count followed by the records, all in native byte order. The loop ends at
// the count or when too few bytes remain for a whole record, whichever comes first, and a null
// table gives an empty list.
std::vector<StyleRun> readRuns(Handle table) {
  std::vector<StyleRun> runs;
  if (!table || !*table) return runs;
  ByteReader r(*table, static_cast<std::size_t>(host::HandleByteCount(table)), kNative);
  const int16_t count = r.i16();
  for (int16_t i = 0; i < count && r.has(kStyleRunSize); ++i) runs.push_back(readStyleRun(r));
  return runs;
}

// A null table gets a new handle, which the caller then owns; an existing one is resized and
// overwritten in place.
OSErr writeRuns(Handle& table, const std::vector<StyleRun>& runs) {
  ByteWriter w(kNative);
  w.u16(static_cast<uint16_t>(runs.size()));
  for (const StyleRun& r : runs) writeStyleRun(w, r);
  if (!table) return host::NewHandleFromBytes(w.bytes().data(), static_cast<int64_t>(w.size()), &table);
  if (OSErr err = host::ResizeHandle(table, static_cast<int64_t>(w.size()))) return err;
  // Resizing may move the block, so the data pointer is taken from the handle only after the
  // resize.
  std::memcpy(*table, w.bytes().data(), w.size());
  return kNoError;
}

// The reference is cleared as well, because the rest of the code reads a null handle as "nothing
// set" and because release may meet the same field twice.
void releaseHandle(Handle& h) {
  if (h) host::ReleaseHandle(h);
  h = nullptr;
}

}  // namespace

// The time scale and its fraction weight are set as a pair and must stay in step. An encoding of
// -1 means none was given, and attachExtras then attaches no encoding. Fields not set here keep
// what they held.
void TextImporterState::initialize() {
  timeScale = kDefaultTimeScale;
  fractionWeight = fractionWeightOf(kDefaultTimeScale);
  hiliteColor = kDefaultHiliteColor;
  textEncoding = -1;
  dataLimit = 0xFFFFFFFF;
}

// The hypertext is an atom container rather than a plain handle, so it goes back through its own
// host call.
void TextImporterState::release() {
  releaseHandle(keywordList);
  releaseHandle(sampleDescription);
  releaseHandle(mediaFile);
  releaseHandle(styleRuns);
  releaseHandle(text);
  releaseHandle(karaoke);
  if (hypertext) host::ReleaseAtomContainer(hypertext);
  hypertext = nullptr;
}

// Gives a decoded copy, so a change to it has no effect until storeDescription writes it back. The
// result is empty when there is no description or it does not decode.
std::optional<TextSampleDescription> currentDescription(const TextImporterState& s) {
  if (!s.sampleDescription || !*s.sampleDescription) return std::nullopt;
  return decodeTextDescription({*s.sampleDescription, static_cast<std::size_t>(host::HandleByteCount(s.sampleDescription))},
                               kNative);
}

OSErr storeDescription(TextImporterState& s, const TextSampleDescription& d) {
  const std::vector<uint8_t> bytes = encodeTextDescription(d, kNative);
  if (!s.sampleDescription) return host::NewHandleFromBytes(bytes.data(), static_cast<int64_t>(bytes.size()), &s.sampleDescription);
  if (OSErr err = host::ResizeHandle(s.sampleDescription, static_cast<int64_t>(bytes.size()))) return err;
  std::memcpy(*s.sampleDescription, bytes.data(), bytes.size());
  return kNoError;
}

// The old description is released first, so a failure here leaves the state with none. The default
// is white text on black in font 1 at size 12.
OSErr buildDefaultDescription(TextImporterState& s) {
  releaseHandle(s.sampleDescription);
  TextSampleDescription d;
  d.descriptionSize = 0;
  d.textJustification = 1;
  d.background = kBlack;
  d.defaultStyle = measuredStyle(kDefaultFont, kDefaultSize, 0);
  d.defaultStyle.color = kWhite;
  return storeDescription(s, d);
}

// Unlike the style run table, this block has a big-endian count, followed by names that each start
// with a length byte. A name that runs past the end stops the loop and is dropped, and with no
// block the default KeywordList is used.
KeywordList keywordsOf(const TextImporterState& s) {
  if (!s.keywordList || !*s.keywordList) return KeywordList();
  ByteReader r(*s.keywordList, static_cast<std::size_t>(host::HandleByteCount(s.keywordList)));
  const uint16_t count = r.u16be();
  std::vector<std::string> names;
  for (uint16_t i = 0; i < count && r.ok(); ++i) {
    auto text = r.bytes(r.u8());
    if (r.ok()) names.emplace_back(text.begin(), text.end());
  }
  return KeywordList(std::move(names));
}

// Arguments left empty keep their attribute. The changed style becomes the new default and also
// overwrites the last run in the table, so beginStyleRun must have appended a run for this keyword
// first; otherwise the style of earlier text would be lost.
void changeDefaultStyle(TextImporterState& s, int32_t offset, std::optional<int16_t> font, std::optional<int16_t> size,
                        std::optional<uint8_t> face, std::optional<RGBColor> color) {
  auto d = currentDescription(s);
  if (!d) return;
  StyleRun& style = d->defaultStyle;
  if (font) style.font = *font;
  if (size) style.size = *size;
  // Faces add up until a zero clears them: face bit 1 followed by face bit 2 gives 3, and a plain
  // keyword brings it back to 0.
  if (face) style.face = *face == 0 ? uint8_t{0} : static_cast<uint8_t>(style.face | *face);
  if (color) style.color = *color;
  // Line height and ascent were measured for the old font and size, so they are taken again when
  // either changes.
  if (font || size) {
    const StyleRun m = measuredStyle(style.font, style.size, style.face);
    style.lineHeight = m.lineHeight;
    style.ascent = m.ascent;
    style.start = 0;
  }
  storeDescription(s, *d);
  if (s.styleRuns) {
    std::vector<StyleRun> runs = readRuns(s.styleRuns);
    if (!runs.empty()) {
      runs.back() = style;
      runs.back().start = offset;
      writeRuns(s.styleRuns, runs);
    }
  }
}

namespace {

// A style keyword starts a new run at its offset, a copy of the default
// style, before the one attribute changes.
void beginStyleRun(TextImporterState& s) {
  auto d = currentDescription(s);
  // A default style of size 0 counts as unusable, and the whole description is then replaced by
  // the default one.
  if (!d || d->defaultStyle.size == 0) {
    buildDefaultDescription(s);
    d = currentDescription(s);
    if (!d) return;
  }
  std::vector<StyleRun> runs = readRuns(s.styleRuns);
  // The first keyword creates two entries. For a size keyword at offset 5, the first copy stays as
  // the style of the text before it, and the second is the one changeDefaultStyle overwrites with
  // the new size and start 5. Later keywords append one entry each.
  if (!s.styleRuns) runs.push_back(d->defaultStyle);
  runs.push_back(d->defaultStyle);
  writeRuns(s.styleRuns, runs);
}

// Decodes, changes and stores the description again in one step. Without a description the change
// is silently dropped, which is why handleDescriptor builds one first.
void setDescriptionField(TextImporterState& s, auto&& change) {
  if (auto d = currentDescription(s)) {
    change(*d);
    storeDescription(s, *d);
  }
}

RGBColor colorOf(const Descriptor& d) { return {d.color.red, d.color.green, d.color.blue}; }

// The first link creates the container with its 'wtxt' atom; further links for the same sample are
// appended to it, numbered from 1. Each 'htxt' holds its start offset and a click event whose
// action carries the URL. The end offset is missing until addHyperlinkEnd supplies it.
OSErr addHyperlinkStart(TextImporterState& s, int32_t offset, const std::string& url) {
  if (!s.hypertext) {
    if (OSErr err = host::CreateAtomContainer(&s.hypertext)) return err;
    if (OSErr err = host::InsertChildAtom(s.hypertext, atoms::kRoot, fourcc("wtxt"), 1, atoms::kAppend, 0, nullptr, nullptr))
      return err;
  }
  const int32_t wtxt = host::ChildAtomByIndex(s.hypertext, atoms::kRoot, fourcc("wtxt"), atoms::kFirst, nullptr);
  const int16_t links = host::CountChildAtoms(s.hypertext, wtxt, fourcc("htxt"));
  int32_t htxt = 0, evnt = 0, actn = 0;
  if (OSErr err = host::InsertChildAtom(s.hypertext, wtxt, fourcc("htxt"), links + 1, atoms::kAppend, 0, nullptr, &htxt)) return err;
  if (OSErr err = atoms::insertU32(s.hypertext, htxt, fourcc("strt"), static_cast<uint32_t>(offset))) return err;
  if (OSErr err = host::InsertChildAtom(s.hypertext, htxt, fourcc("evnt"), static_cast<int32_t>(fourcc("clik")),
                                        atoms::kAppend, 0, nullptr, &evnt))
    return err;
  if (OSErr err = host::InsertChildAtom(s.hypertext, evnt, fourcc("actn"), 1, atoms::kAppend, 0, nullptr, &actn)) return err;
  if (OSErr err = atoms::insertU32(s.hypertext, actn, fourcc("whic"), kUrlActionCode)) return err;
  // The URL is stored with a terminating zero, so an address of 10 characters takes 11 bytes.
  std::vector<char> parm(url.begin(), url.end());
  parm.push_back(0);
  return host::InsertChildAtom(s.hypertext, actn, fourcc("parm"), 1, atoms::kAppend, static_cast<int32_t>(parm.size()),
                               parm.data(), nullptr);
}

// Links are appended, so the atom at index links is the one started last, and that is the one
// closed. An end with no link before it is ignored.
void addHyperlinkEnd(TextImporterState& s, int32_t offset) {
  if (!s.hypertext) return;
  const int32_t wtxt = host::ChildAtomByIndex(s.hypertext, atoms::kRoot, fourcc("wtxt"), atoms::kFirst, nullptr);
  const int16_t links = host::CountChildAtoms(s.hypertext, wtxt, fourcc("htxt"));
  if (links < 1) return;
  const int32_t htxt = host::ChildAtomByIndex(s.hypertext, wtxt, fourcc("htxt"), links, nullptr);
  atoms::insertU32(s.hypertext, htxt, fourcc("end "), static_cast<uint32_t>(offset));
}

}  // namespace

// Works in two stages. Time scale, override, link and karaoke keywords take effect in any case;
// the rest are accepted but ignored when the dialog settings take precedence. Returns false only
// for an unknown keyword or when no description could be built, so true does not mean that
// something changed. The timing argument may be null.
bool handleDescriptor(TextImporterState& s, const Descriptor& d, int32_t offset, ReadTiming* timing) {
  if (d.keyword == Keyword::unknown) return false;
  // The description must exist before the dispatch, since the functions that change one of its
  // fields do nothing without it.
  if (!s.sampleDescription && buildDefaultDescription(s) != kNoError) return false;
  const Keyword k = d.keyword;
  const bool overridden = s.dialogOverride != 0;
  switch (k) {
    case Keyword::timeScale:
      // A scale of zero or less is ignored. The fraction weight goes into the state and also into
      // the timing of the current read, which would otherwise keep the old weight.
      if (d.numbers[0] > 0) {
        s.timeScale = d.numbers[0];
        s.fractionWeight = fractionWeightOf(d.numbers[0]);
        if (timing) timing->fractionWeight = s.fractionWeight;
      }
      return true;
    case Keyword::overrideSample:
      s.overrideSample = 1;
      return true;
    case Keyword::href:
      addHyperlinkStart(s, offset, d.word);
      return true;
    case Keyword::endHref:
      addHyperlinkEnd(s, offset);
      return true;
    // The previous list is dropped before the new one is checked, so an incomplete keyword also
    // cancels an earlier list. The block is a 32-bit count and 8 bytes per entry: three entries
    // take 4 + 24 = 28 bytes. The flag is set only once the handle exists.
    case Keyword::karaoke: {
      releaseHandle(s.karaoke);
      s.karaokeGiven = 0;
      if (!d.karaokeComplete) return true;
      ByteWriter w(kNative);
      w.u32(static_cast<uint32_t>(d.karaoke.size()));
      for (const KaraokeEntry& e : d.karaoke) {
        w.u32(static_cast<uint32_t>(e.startTime));
        w.u16(static_cast<uint16_t>(e.firstChar));
        w.u16(static_cast<uint16_t>(e.endChar));
      }
      if (host::NewHandleFromBytes(w.bytes().data(), static_cast<int64_t>(w.size()), &s.karaoke) == kNoError) s.karaokeGiven = 1;
      return true;
    }
    default:
      break;
  }
  if (overridden) return true;  // the user's dialog settings win over the file's
  if (k == Keyword::font || k == Keyword::size || k == Keyword::textColor || faceBitOf(k) || k == Keyword::plain) {
    // Has to run before the change below, which overwrites the last run in the table.
    beginStyleRun(s);
    if (k == Keyword::font) {
      // The host takes the font name with a leading length byte, so "Arial" is stored as 5 and its
      // five letters. Names longer than 255 bytes are cut to fit that byte.
      uint8_t name[256] = {};
      const std::size_t n = std::min<std::size_t>(d.word.size(), 255);
      name[0] = static_cast<uint8_t>(n);
      std::memcpy(name + 1, d.word.data(), n);
      changeDefaultStyle(s, offset, host::FontNumberFromName(name), {}, {}, {});
    } else if (k == Keyword::size) {
      // Zero and negative sizes become 12, and larger ones are capped to fit 16 bits.
      changeDefaultStyle(s, offset, {}, static_cast<int16_t>(d.numbers[0] <= 0 ? 12 : std::min(d.numbers[0], 32767)), {}, {});
    } else if (k == Keyword::textColor) {
      changeDefaultStyle(s, offset, {}, {}, {}, colorOf(d));
    } else {
      changeDefaultStyle(s, offset, {}, {}, k == Keyword::plain ? uint8_t{0} : faceBitOf(k), {});
    }
    return true;
  }
  if (const uint32_t flag = displayFlagOf(k)) {
    // Only the word for "on" sets the flag; every other word clears it. With flags 5 and flag 4,
    // on leaves 5 and anything else gives 1.
    const bool on = keywordsOf(s).find(d.word) == Keyword::on;
    setDescriptionField(s, [&](TextSampleDescription& x) { x.displayFlags = on ? x.displayFlags | flag : x.displayFlags & ~flag; });
    return true;
  }
  const KeywordList keywords = keywordsOf(s);
  switch (k) {
    case Keyword::justify:
      // The word is compared by its keyword, so the list held in the state decides the spelling. A
      // word that matches no entry leaves the justification as it was.
      for (const auto& j : kJustifyWords)
        if (keywords.find(d.word) == j.word) setDescriptionField(s, [&](TextSampleDescription& x) { x.textJustification = j.value; });
      break;
    case Keyword::backColor:
      setDescriptionField(s, [&](TextSampleDescription& x) { x.background = colorOf(d); });
      break;
    case Keyword::height:
      // The upper limit keeps the shift inside 32 bits: 120 becomes 7,864,320, while 32,768 would
      // overflow. A result of 0 stands for a height not given, and the track's height is then
      // worked out from the text.
      s.height = std::clamp(d.numbers[0], 0, 32767) << 16;
      break;
    case Keyword::width:
      s.width = std::clamp(d.numbers[0], 0, 32767) << 16;
      break;
    case Keyword::timeStamps:
      s.relativeTimeStamps = keywords.find(d.word) == Keyword::relative;
      if (timing) timing->relative = s.relativeTimeStamps;
      break;
    case Keyword::language:
      s.language = d.numbers[0];
      break;
    case Keyword::textEncoding:
      s.textEncoding = d.numbers[0];
      if (timing) timing->textEncoding = d.numbers[0];
      break;
    case Keyword::scrollDelay:
      s.scrollDelay = d.numbers[0];
      break;
    case Keyword::textBox:
      // The numbers are taken as top, left, bottom and right. The box waits in the state until a
      // sample is added while the shrink flag is on.
      s.textBox = {static_cast<int16_t>(d.numbers[0]), static_cast<int16_t>(d.numbers[1]), static_cast<int16_t>(d.numbers[2]),
                   static_cast<int16_t>(d.numbers[3])};
      s.textBoxGiven = 1;
      break;
    case Keyword::hilite:
      s.hiliteStart = d.numbers[0];
      // The second number is added to the first: 4 and 6 highlight from 4 to 10.
      s.hiliteEnd = d.numbers[0] + d.numbers[1];
      s.hiliteGiven = 1;
      break;
    case Keyword::hiliteColor:
      s.hiliteColor = colorOf(d);
      s.hiliteColorGiven = 1;
      break;
    case Keyword::dropShadowOffset:
      // The two numbers are stored in reverse order: 3 and 5 are kept as {5, 3}.
      s.dropShadowOffset = {static_cast<int16_t>(d.numbers[1]), static_cast<int16_t>(d.numbers[0])};
      s.dropShadowOffsetGiven = 1;
      break;
    case Keyword::dropShadowTransparency:
      s.dropShadowTransparency = static_cast<int16_t>(d.numbers[0]);
      s.dropShadowTransparencyGiven = 1;
      break;
    default:
      break;  // argument words and the magic word: accepted, no effect
  }
  return true;
}

// ---- Layouts ------------------------------------------------------------------

namespace {

// Lets the early returns further down release the layout through the host.
struct LayoutOwner {
  void operator()(TextLayoutRecord* layout) const { host::DisposeTextLayout(layout); }
};
using OwnedLayout = std::unique_ptr<TextLayoutRecord, LayoutOwner>;

// Styles come from the run table if there is one, else from the description's default style, else
// from the built-in white style. A null result means the layout could not be made or filled.
OwnedLayout buildTextLayout(TextImporterState& s, std::span<const uint8_t> text) {
  const auto description = currentDescription(s);
  std::vector<StyleRun> table;
  const bool fromRuns = s.styleRuns != nullptr;
  if (fromRuns) {
    table = readRuns(s.styleRuns);
  } else if (description && description->defaultStyle.size != 0) {
    table = {description->defaultStyle};
  } else {
    StyleRun run = measuredStyle(kDefaultFont, kDefaultSize, 0);
    run.color = kWhite;
    table = {run};
  }
  if (table.empty()) table = {measuredStyle(kDefaultFont, kDefaultSize, 0)};
  if (table.front().size < 1) table.front().size = kDefaultSize;
  // The layout only carries text and styles here. The sample's real box is passed separately when
  // the sample is added, so a one-pixel rectangle out of view is enough.
  const Rect offscreen{-100, -100, -99, -99};
  OwnedLayout layout(host::NewTextLayout(&offscreen));
  if (!layout) return nullptr;
  // Tabs become five spaces; the layout takes at most 32,000 bytes.
  std::vector<uint8_t> copy;
  copy.reserve(text.size());
  for (uint8_t c : text) {
    if (c == '\t')
      copy.insert(copy.end(), 5, ' ');
    else
      copy.push_back(c);
    if (copy.size() >= kLayoutTextLimit) break;
  }
  // A tab can overshoot the limit: at 31,998 bytes it adds five spaces, giving 32,003, and the
  // loop stops. The excess is cut here.
  if (copy.size() > kLayoutTextLimit) copy.resize(kLayoutTextLimit);
  if (host::SetTextLayoutText(layout.get(), copy.data(), static_cast<int32_t>(copy.size())) != kNoError) return nullptr;
  if (fromRuns || !description) {
    Handle runs = nullptr;
    if (writeRuns(runs, table) != kNoError) return nullptr;
    // The run table is only needed for the call below and is released at the end of this block.
    const OwnedHandle owned(runs);
    host::UseStyleRunsInLayout(layout.get(), 0, kWholeText, runs);
  } else {
    StyleRun style = description->defaultStyle;
    style.flags = (s.textEncoding & 0xFFFF) == 0x100 ? 2 : 0;
    host::SetLayoutStyle(layout.get(), 0, static_cast<int32_t>(copy.size()), kStyleFont | kStyleFace | kStyleSize | kStyleColor, &style);
  }
  host::SetLayoutJustification(layout.get(), description ? static_cast<int16_t>(description->textJustification) : int16_t{1});
  return layout;
}

// Breaks the lines for the given width and adds up their heights; the 100 in the rectangle plays
// no part in the sum. Callers subtract a margin from the width, which can leave nothing on a
// narrow track, so the width is held to at least 1. The layout's own rectangle is put back at the
// end.
int32_t measureTextHeight(TextLayout layout, int32_t width) {
  Rect saved;
  host::ReadLayoutDestination(layout, &saved);
  const Rect measure{0, 0, 100, static_cast<int16_t>(std::clamp(width, 1, 32767))};
  host::WriteLayoutDestination(layout, &measure);
  host::RecalcLayoutLines(layout);
  int32_t height = 0;
  const int32_t lines = host::LayoutLineCount(layout);
  for (int32_t i = 0; i < lines; ++i) height += host::LayoutLineHeight(layout, i);
  host::WriteLayoutDestination(layout, &saved);
  return height;
}

// Text the colour of its background would not show: it becomes white on
// black and black on anything else.
void fixInvisibleText(TextLayout layout, const RGBColor& background) {
  const RGBColor replacement = sameColor(background, kBlack) ? kWhite : kBlack;
  Handle runs = nullptr;
  // Works on a copy of the layout's runs, so the colours in the state stay as they are and only
  // this sample is affected. If a step fails, the layout keeps the runs it has.
  if (host::CopyLayoutStyleRuns(layout, 0, kWholeText, &runs) != kNoError) return;
  const OwnedHandle owned(runs);
  std::vector<StyleRun> table = readRuns(runs);
  bool changed = false;
  for (StyleRun& r : table)
    if (sameColor(r.color, background)) r.color = replacement, changed = true;
  if (!changed) return;
  Handle fixed = nullptr;
  if (writeRuns(fixed, table) != kNoError) return;
  const OwnedHandle ownedFixed(fixed);
  host::UseStyleRunsInLayout(layout, 0, kWholeText, fixed);
}

struct CreatedTrack {
  Track track = nullptr;
  int32_t maxAllowedHeight = 0;
  int32_t measuredHeight = 0;  // paste: the text's height when the track took the movie box's
};

// The width is the state's, else the hint in a parallel import, else the movie box's, else 160.
// The height is the state's or, given a layout, measured from the text. On failure no track is
// left behind for the caller to remove once its media could not be made.
OSErr createTrack(TextImporterState& s, Movie movie, TextLayout layout, int32_t widthHint, int32_t inFlags, CreatedTrack& out) {
  Rect box;
  host::ReadMovieBox(movie, &box);
  const int32_t boxWidth = box.right - box.left, boxHeight = box.bottom - box.top;
  const bool parallel = inFlags & kImportInParallel;
  int32_t width = s.width >> 16;
  if (width == 0) width = parallel && widthHint ? widthHint : boxWidth > 0 ? boxWidth : kDefaultTrackWidth;
  // The limit is 768 - 48 = 720 pixels. In a parallel import the height of the movie is taken off
  // too: a box 240 high leaves 480.
  out.maxAllowedHeight = kDisplayHeight - kDisplayMargin - (parallel ? std::max(boxHeight, 0) : 0);
  int32_t height = s.height >> 16;
  if (height == 0 && layout) {
    // The 4 pixels are two on each side, matching the inset that pasteText gives its default box.
    int32_t measured = measureTextHeight(layout, width - 4) + 4;
    // Text that fits the movie box gets a track of the box's full height. The real height is kept
    // so that pasteText can centre it: text of 40 in a box of 240 gives a track of 240 and a
    // measured height of 40.
    if (!parallel && measured <= boxHeight) {
      out.measuredHeight = measured;
      measured = boxHeight;
    }
    height = std::min(measured, out.maxAllowedHeight);
  }
  out.track = host::CreateMovieTrack(movie, width << 16, std::max(height, 0) << 16, 0);
  if (OSErr err = host::LastMovieError()) return err;
  if (!out.track) return kMemoryFullError;
  host::CreateTrackMedia(out.track, kTextMediaType, s.timeScale, s.mediaFile, s.mediaFile ? kAliasDataReference : 0);
  if (OSErr err = host::LastMovieError()) {
    host::RemoveMovieTrack(out.track);
    out.track = nullptr;
    return err;
  }
  // A movie without a visible area takes the size of its new track.
  if (boxWidth <= 0 || boxHeight <= 0) {
    const Rect movieBox{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    host::WriteMovieBox(movie, &movieBox);
  }
  return kNoError;
}

// The value and the scale belong together, and the caller has to rescale them to the media. A
// duration set in the state is in the movie's scale and comes first, then the sample duration.
// With nothing set the result is two seconds, or 1200 at a movie scale of 600.
TimeValue defaultSampleDuration(const TextImporterState& s, Movie movie, TimeScale* scale) {
  const TimeScale movieScale = host::MovieTimeScale(movie);
  if (s.duration) {
    *scale = movieScale;
    return s.duration;
  }
  *scale = s.sampleDurationScale ? s.sampleDurationScale : movieScale;
  return s.sampleDurationValue ? s.sampleDurationValue : 2 * movieScale;
}

// Both entry points call this before they create or edit anything, so a refused target leaves the
// movie as it was. The target must hold text media and, in a parallel import, be free over the
// range.
OSErr checkTarget(const ImportArguments& a, const TextImporterState& s) {
  if (!(a.inFlags & kImportUseTargetTrack)) return kNoError;
  if (!a.targetTrack || host::MediaTypeOf(host::TrackMedia(a.targetTrack)) != kTextMediaType) return kInvalidTrackError;
  if ((a.inFlags & kImportInParallel) && host::TrackRangeInUse(a.targetTrack, 2, a.insertionTime, s.duration))
    return kInvalidTrackError;
  return kNoError;
}

// Attaches the waiting extras to the next sample.
OSErr attachExtras(TextImporterState& s, ComponentInstance handler) {
  // The temporary handle is released as soon as the host call returns.
  auto attach = [&](const void* bytes, std::size_t size, OSType type) {
    Handle h = nullptr;
    if (OSErr err = host::NewHandleFromBytes(bytes, static_cast<int64_t>(size), &h)) return err;
    const OwnedHandle owned(h);
    return host::SetNextTextSampleData(handler, h, type);
  };
  if (s.dropShadowOffsetGiven)
    if (OSErr err = attach(&s.dropShadowOffset, sizeof s.dropShadowOffset, fourcc("drpo"))) return err;
  if (s.dropShadowTransparencyGiven)
    if (OSErr err = attach(&s.dropShadowTransparency, sizeof s.dropShadowTransparency, fourcc("drpt"))) return err;
  if (s.karaokeGiven && s.karaoke) {
    // The list is released before the error is looked at, so even a failed call does not leave it
    // waiting for a later sample. The hypertext below is treated the same way.
    const OSErr err = host::SetNextTextSampleData(handler, s.karaoke, fourcc("krok"));
    releaseHandle(s.karaoke);
    if (err) return err;
  }
  if (s.hypertext) {
    const OSErr err = host::SetNextTextSampleData(handler, s.hypertext, fourcc("wtxt"));
    host::ReleaseAtomContainer(s.hypertext);
    s.hypertext = nullptr;
    if (err) return err;
  }
  // The encoding stays in the state and is attached to each sample anew, whereas the extras above
  // are used once. Both 0 and -1 mean there is nothing to attach.
  if (s.textEncoding != 0 && s.textEncoding != -1)
    if (OSErr err = attach(&s.textEncoding, sizeof s.textEncoding, fourcc("encd"))) return err;
  return kNoError;
}

// The import of one text: samples from the reader into the track's media.
class ImportSink final : public TextSink {
 public:
  // The state and the timing are held by reference and must outlive the sink.
  ImportSink(TextImporterState& s, Movie movie, Track track, Media media, ReadTiming& timing)
      : s_(s), movie_(movie), track_(track), media_(media), timing_(timing) {}

  Rect textBox;
  // Starts at the track's height and only grows.
  int32_t maxTextHeight = 0;
  int32_t maxAllowedHeight = 0;
  bool automaticTextBox = true;
  bool automaticHeight = false;
  TimeValue defaultDuration = 0;
  // Media time added so far, overrides included; importText uses it as the length of the segment
  // it inserts.
  TimeValue elapsed = 0;
  // Media time of the latest text sample, or -1 before the first. An override needs it to find the
  // description to share.
  TimeValue lastSampleTime = -1;
  // Set when descriptors arrive within the body, which ties the run table to the text now being
  // read.
  bool usedInline = false;
  OSErr error = kNoError;

  void beginBody() override {
    // An override asked for in the header is dropped, since no sample precedes the body for it to
    // add to.
    s_.overrideSample = 0;
    inBody_ = true;
  }

  void descriptor(const Descriptor& d, int32_t offset) override {
    handleDescriptor(s_, d, offset, &timing_);
    if (offset > 0 || inBody_) usedInline = true;
  }

  int32_t sample(std::span<const uint8_t> text, int64_t duration, bool timed) override {
    inBody_ = true;
    const int32_t result = emit(text, timed ? duration : defaultDuration);
    // Only negative results are kept as errors; a positive one goes back to the reader without
    // making the import fail.
    if (result) error = static_cast<OSErr>(result < 0 ? result : 0);
    return result;
  }

  int32_t progress(std::size_t position, std::size_t length) override {
    if (!s_.progressProc) return 0;
    // Both numbers are capped to 32 bits and the length is at least 1, so an empty text does not
    // divide by zero. Position 50 of 200 gives a quarter.
    const Fixed done = host::MakeFixedRatio(static_cast<int32_t>(std::min<std::size_t>(position, INT32_MAX)),
                                            static_cast<int32_t>(std::max<std::size_t>(std::min<std::size_t>(length, INT32_MAX), 1)));
    const OSErr stop = s_.progressProc(movie_, kMovieProgressUpdate, kProgressImport, done, s_.progressRefCon);
    if (stop) error = stop;
    return stop;
  }

 private:
  int32_t emit(std::span<const uint8_t> bytes, int64_t duration) {
    static constexpr uint8_t kSpace[] = {' '};
    // Empty text is replaced by one space, so the sample still has a character to carry its style.
    std::span<const uint8_t> text = bytes.empty() ? std::span<const uint8_t>(kSpace) : bytes;
    if (duration < 0 || duration > INT32_MAX) return kParamError;  // time stamps that go backwards or overflow
    if (s_.overrideSample) {
      const int32_t result = s_.hiliteGiven ? addOverride(static_cast<TimeValue>(duration)) : 0;
      // The override request and its highlight are used up here, even when no highlight was given
      // and nothing was added.
      s_.hiliteGiven = s_.hiliteColorGiven = s_.overrideSample = 0;
      return result;
    }
    // UTF-16 text comes little-endian from the file and is kept big-endian,
    // as its encoding says.
    std::vector<uint8_t> swapped;
    if (s_.textEncoding == kUtf16BigEndianEncoding) {
      swapped.assign(text.begin(), text.end());
      // Bytes are swapped in pairs, so the last byte of an odd length stays where it is: 5 bytes
      // are two swapped pairs and one left over.
      for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
      text = swapped;
    }
    OwnedLayout layout = buildTextLayout(s_, text);
    if (!layout) return kMemoryFullError;
    const auto description = currentDescription(s_);
    const uint32_t flags = description ? description->displayFlags : 0;
    const int16_t justification = description ? static_cast<int16_t>(description->textJustification) : int16_t{1};
    const RGBColor background = description ? description->background : kBlack;
    fixInvisibleText(layout.get(), background);
    // A sample without duration ends the reading. This comes before the extras are attached, as
    // they would otherwise be handed over for a sample that is not added.
    if (duration == 0) return kStopReading;
    const ComponentInstance handler = host::MediaHandlerOf(media_);
    if (OSErr err = attachExtras(s_, handler)) return err;
    Fixed w = 0, h = 0;
    host::ReadTrackSize(track_, &w, &h);
    const int32_t height = measureTextHeight(layout.get(), (w >> 16) - 4);
    // Box and track follow the tallest text so far: from a start of 48, samples of 30, 50 and 40
    // give 48, 50 and 50. The track also stops at its allowed height.
    maxTextHeight = std::max(maxTextHeight, height);
    if (automaticTextBox) textBox.bottom = static_cast<int16_t>(std::min<int32_t>(textBox.top + maxTextHeight, 32767));
    if (automaticHeight) host::WriteTrackSize(track_, w, std::min(maxTextHeight, maxAllowedHeight) << 16);
    Rect box = textBox;
    // A given box is used for one sample, and only while the shrink flag is on. Without the flag
    // it stays in the state for a later sample.
    if (s_.textBoxGiven && (flags & kShrinkTextBoxFlag)) {
      box = s_.textBox;
      s_.textBoxGiven = 0;
    }
    TimeValue sampleTime = 0;
    if (OSErr err = host::AddTextLayoutSample(handler, layout.get(), &background, justification, &box, flags, s_.scrollDelay,
                                              s_.hiliteGiven ? s_.hiliteStart : 0, s_.hiliteGiven ? s_.hiliteEnd : 0,
                                              s_.hiliteGiven ? &s_.hiliteColor : nullptr, static_cast<TimeValue>(duration),
                                              &sampleTime))
      return err;
    elapsed += static_cast<TimeValue>(duration);
    lastSampleTime = sampleTime;
    // Highlight, shadow and karaoke settings apply to one sample, so their flags are cleared once
    // it has been added. The description, encoding and scroll delay stay in force.
    s_.hiliteGiven = 0;
    s_.hiliteStart = s_.hiliteEnd = 0;
    s_.dropShadowOffsetGiven = s_.dropShadowTransparencyGiven = s_.karaokeGiven = s_.hiliteColorGiven = 0;
    // Runs set by inline descriptors hold offsets into this text and would be wrong for the next
    // one. Runs that came from the header alone are kept for the samples that follow.
    if (usedInline && s_.styleRuns) releaseHandle(s_.styleRuns);
    usedInline = false;
    return 0;
  }

  // A text-less sample that adds a highlight to the previous one.
  int32_t addOverride(TimeValue duration) {
    if (lastSampleTime < 0 || duration <= 0) return 0;
    // The sample is a zero text length followed by big-endian atoms whose sizes include their
    // 8-byte headers: 14 for the colour and 16 for the range. With both, it is 2 + 14 + 16 = 32
    // bytes.
    ByteWriter w(ByteOrder::big);
    w.u16(0);
    if (s_.hiliteColorGiven) {
      w.u32(14);
      w.u32(fourcc("hclr"));
      w.u16(s_.hiliteColor.red);
      w.u16(s_.hiliteColor.green);
      w.u16(s_.hiliteColor.blue);
    }
    w.u32(16);
    w.u32(fourcc("hlit"));
    w.u32(static_cast<uint32_t>(s_.hiliteStart));
    w.u32(static_cast<uint32_t>(s_.hiliteEnd));
    Handle data = nullptr;
    if (host::NewHandleFromBytes(w.bytes().data(), static_cast<int64_t>(w.size()), &data) != kNoError) return kMemoryFullError;
    const OwnedHandle ownedData(data);
    const OwnedHandle description(host::AllocHandle(0));
    if (!description) return kMemoryFullError;
    // Only the description of the previous text sample is wanted, so that the override is added
    // under the same one.
    if (OSErr err = host::ReadMediaSample(media_, lastSampleTime, nullptr, description.get(), nullptr, nullptr, nullptr)) return err;
    TimeValue at = 0;
    if (OSErr err = host::AppendMediaSample(media_, data, 0, static_cast<int32_t>(w.size()), duration, description.get(), 1,
                                            kNotSyncSample, &at))
      return err;
    // lastSampleTime is left alone, so several overrides in a row all refer to the same text
    // sample.
    elapsed += duration;
    return 0;
  }

  TextImporterState& s_;
  Movie movie_;
  Track track_;
  Media media_;
  ReadTiming& timing_;
  bool inBody_ = false;
};

// Carries out a file's header descriptors.
class HeaderSink final : public TextSink {
 public:
  HeaderSink(TextImporterState& s, ReadTiming& timing) : s_(s), timing_(timing) {}
  void descriptor(const Descriptor& d, int32_t offset) override { handleDescriptor(s_, d, offset, &timing_); }
  // Text ends the header pass, which therefore adds no samples.
  int32_t sample(std::span<const uint8_t>, int64_t, bool) override { return kStopReading; }

 private:
  TextImporterState& s_;
  ReadTiming& timing_;
};

}  // namespace

// The source handle stays the caller's. Once reading has started, an error removes a track that
// was created here and reports a null track through usedTrack; a target track is not removed.
// Errors before that point return at once and leave usedTrack unwritten.
OSErr importText(TextImporterState& s, Handle source, const ImportArguments& a) {
  if (!a.movie || !source) return kParamError;
  TimeScale durationScale = 0;
  TimeValue defaultDuration = defaultSampleDuration(s, a.movie, &durationScale);
  if (OSErr err = checkTarget(a, s)) return err;

  // The text, line ends normalised, in a copy the import owns.
  std::vector<uint8_t> text(*source, *source + host::HandleByteCount(source));
  normaliseLineEnds(text);
  const KeywordList keywords = keywordsOf(s);
  ReadTiming timing;
  timing.fractionWeight = s.fractionWeight;
  timing.relative = s.relativeTimeStamps;
  timing.textEncoding = s.textEncoding;

  // The header first: it may set the time scale and the track's size.
  HeaderSink header(s, timing);
  // This one reader serves both passes: the header goes to HeaderSink now and the rest to
  // ImportSink once the track is known. It has to stay in scope until then.
  TextFileReader headerReader(text, keywords, timing);
  headerReader.readHeader(header);
  // Sample building reads the encoding from the state, so the value the header pass left in the
  // timing is copied back.
  s.textEncoding = timing.textEncoding;

  Track track = (a.inFlags & kImportUseTargetTrack) ? a.targetTrack : nullptr;
  bool created = false;
  int32_t maxAllowedHeight = kDisplayHeight - kDisplayMargin;
  bool automaticHeight = false;
  if (!track) {
    automaticHeight = s.height == 0;
    const Fixed savedHeight = s.height;
    // createTrack gets no layout to measure here, so it needs a stand-by height. The state's own
    // value is restored before the error check, and 0 goes on meaning automatic.
    if (s.height == 0) s.height = kCreationHeight;
    CreatedTrack c;
    const OSErr err = createTrack(s, a.movie, nullptr, 0, a.inFlags, c);
    s.height = savedHeight;
    if (err) return err;
    track = c.track;
    maxAllowedHeight = c.maxAllowedHeight;
    created = true;
    if (a.outFlags) *a.outFlags |= kImportCreatedTrack;
  }
  Media media = host::TrackMedia(track);
  Fixed w = 0, h = 0;
  host::ReadTrackSize(track, &w, &h);

  // The media's scale is known only now; for a target track it is the track's own scale and not
  // the one named in the header.
  timing.mediaScale = host::MediaTimeScale(media);
  ImportSink sink(s, a.movie, track, media, timing);
  sink.textBox = {0, 0, static_cast<int16_t>(h >> 16), static_cast<int16_t>(w >> 16)};
  sink.maxTextHeight = h >> 16;
  sink.maxAllowedHeight = maxAllowedHeight;
  sink.automaticHeight = automaticHeight;
  sink.automaticTextBox = created;
  // A text box in the description is used as given and switches off the growing box.
  if (const auto d = currentDescription(s); d && !emptyRect(d->defaultTextBox)) {
    sink.textBox = d->defaultTextBox;
    sink.automaticTextBox = false;
  }
  // Two seconds at a movie scale of 600 are 1200; for a media scale of 30 they become 60.
  sink.defaultDuration = host::RescaleTime(defaultDuration, durationScale, timing.mediaScale);

  OSErr result = host::StartMediaEdits(media);
  // Taken before any sample is added, because a target's media may already hold samples. The new
  // segment starts here.
  const TimeValue mediaStart = host::MediaDuration(media);
  if (!result) {
    if (s.progressProc) s.progressProc(a.movie, kMovieProgressOpen, kProgressImport, 0, s.progressRefCon);
    const int32_t status = headerReader.readRest(sink);
    result = status < 0 ? static_cast<OSErr>(status) : sink.error;
  }
  if (!result) {
    // Using the later of track end and insertion point keeps a gap out of the count. Adding 300 at
    // 1500 to a track of 1000 gives a duration of 1800, and 300 is reported, not 800.
    const TimeValue before = std::max(host::TrackDuration(track), a.insertionTime);
    result = host::InsertMediaSegment(track, a.insertionTime, mediaStart, sink.elapsed, kNormalRate);
    TimeValue added = host::TrackDuration(track) - before;
    if (!result && (a.inFlags & kImportInParallel)) {
      if (a.outFlags) *a.outFlags |= kImportWasParallel;
      // The insertion pushed the rest of the track back, so an equal stretch after it is removed.
      // In a track of 1000 with 300 added at 400, the range from 700 to 1000 goes and the track is
      // 1000 long again.
      host::DeleteTrackRange(track, a.insertionTime + added, s.duration ? s.duration : added);
    }
    if (a.addedDuration) *a.addedDuration = added;
    const auto d = currentDescription(s);
    if (!result && sink.automaticTextBox && sink.elapsed > 0 &&
        (automaticHeight || (d && (d->displayFlags & kClipToTextBoxFlag)))) {
      // The first sample was added before the heights of the later ones were known. Its
      // description is read back, given a box that holds the tallest text plus 2 pixels, and
      // replaced in the media.
      const int32_t index = host::MediaSampleDescriptionIndex(media, mediaStart);
      const OwnedHandle description(host::AllocHandle(0));
      if (index > 0 && description &&
          host::ReadMediaSample(media, mediaStart, nullptr, description.get(), nullptr, nullptr, nullptr) == kNoError) {
        auto first = decodeTextDescription({*description.get(), static_cast<std::size_t>(host::HandleByteCount(description.get()))}, kNative);
        if (first) {
          first->defaultTextBox = {sink.textBox.top, sink.textBox.left, static_cast<int16_t>(std::min(sink.maxTextHeight + 2, 32767)),
                                   sink.textBox.right};
          const std::vector<uint8_t> bytes = encodeTextDescription(*first, kNative);
          if (host::ResizeHandle(description.get(), static_cast<int64_t>(bytes.size())) == kNoError) {
            std::memcpy(*description.get(), bytes.data(), bytes.size());
            host::ReplaceSampleDescription(media, index, description.get());
          }
        }
      }
    }
    host::SetMediaLanguageCode(media, static_cast<int16_t>(s.language));
  }
  host::FinishMediaEdits(media);
  if (s.progressProc) s.progressProc(a.movie, kMovieProgressClose, kProgressImport, 0, s.progressRefCon);
  // Descriptors after the last sample can leave runs that no text has used; they are released so
  // that a later import does not pick them up.
  if (s.styleRuns && sink.usedInline) releaseHandle(s.styleRuns);
  if (result && created) {
    host::RemoveMovieTrack(track);
    track = nullptr;
  }
  if (a.usedTrack) *a.usedTrack = track;
  return result;
}

// Applies the header's descriptors to the state without touching a movie. The timing is local and
// is dropped at the end, so only what handleDescriptor stores in the state remains. No source is
// not an error.
OSErr preReadHeader(TextImporterState& s, Handle source) {
  if (!source) return kNoError;
  std::vector<uint8_t> text(*source, *source + host::HandleByteCount(source));
  normaliseLineEnds(text);
  const KeywordList keywords = keywordsOf(s);
  ReadTiming timing;
  timing.textEncoding = s.textEncoding;
  HeaderSink header(s, timing);
  TextFileReader reader(text, keywords, timing);
  reader.readHeader(header);
  return kNoError;
}

// The text is taken literally: keywords in it are not read. Without a target track, and unless a
// new track is asked for, a text track that the paste fits into is looked for first.
OSErr pasteText(TextImporterState& s, Handle text, const ImportArguments& a) {
  if (!a.movie || !text) return kParamError;
  TimeScale durationScale = 0;
  const TimeValue defaultDuration = defaultSampleDuration(s, a.movie, &durationScale);
  if (OSErr err = checkTarget(a, s)) return err;
  std::vector<uint8_t> bytes(*text, *text + host::HandleByteCount(text));
  OwnedLayout layout = buildTextLayout(s, bytes);
  if (!layout) return kNoError;
  // These are the plain defaults. A neighbouring sample in the track that was found replaces them,
  // and the description in the state, if there is one, has the last word.
  Rect box{};
  int16_t justification = 1;
  uint32_t flags = 0;
  RGBColor background = kBlack;
  Track track = (a.inFlags & kImportUseTargetTrack) ? a.targetTrack : nullptr;
  Track lastTextTrack = nullptr;
  const bool parallel = a.inFlags & kImportInParallel;
  if (!track && !(a.inFlags & kImportCreateTrack)) {
    const int32_t count = host::CountMovieTracks(a.movie);
    for (int32_t i = 1; i <= count && !track; ++i) {
      Track t = host::MovieTrackAt(a.movie, i);
      if (host::MediaTypeOf(host::TrackMedia(t)) != kTextMediaType) continue;
      // Remembered even if the track turns out not to fit, because its width serves as the hint
      // when a new track is made.
      lastTextTrack = t;
      Fixed tw = 0, th = 0;
      host::ReadTrackSize(t, &tw, &th);
      if (s.width && s.width != tw) continue;
      int32_t needed = 0;
      if (s.height) {
        if (s.height != th) continue;
        needed = th >> 16;
      } else {
        // Without a set height the text itself must fit: text 36 pixels high needs 40 with the
        // margin and goes into a track of 48.
        needed = measureTextHeight(layout.get(), (tw >> 16) - 4) + 4;
      }
      if (needed > (th >> 16)) continue;
      if (parallel && host::TrackRangeInUse(t, 3, a.insertionTime, defaultDuration)) continue;
      track = t;
    }
    if (track) {
      const TimeValue at = std::min(a.insertionTime, host::TrackDuration(track));
      TimeValue sampleAt = -1, ignored = 0;
      // Searches backwards from the insertion point, or from the track's end if that comes first,
      // for the sample whose look the paste should take on. A result of -1 means there is none.
      host::NextTrackTimeOfInterest(track, static_cast<int16_t>(kNextMediaSample | kEdgeIncluded), at, -kNormalRate, &sampleAt, &ignored);
      const TimeValue mediaTime = sampleAt >= 0 ? host::MapTrackTimeToMedia(sampleAt, track) : -1;
      const OwnedHandle description(host::AllocHandle(0));
      if (mediaTime >= 0 && description &&
          host::ReadMediaSample(host::TrackMedia(track), mediaTime, nullptr, description.get(), nullptr, nullptr, nullptr) == kNoError) {
        if (auto d = decodeTextDescription({*description.get(), static_cast<std::size_t>(host::HandleByteCount(description.get()))}, kNative)) {
          box = d->defaultTextBox;
          justification = static_cast<int16_t>(d->textJustification);
          flags = d->displayFlags;
          background = d->background;
        }
      }
    }
  }
  bool created = false;
  int32_t centring = 0;
  if (!track) {
    Fixed hintWidth = 0, hintHeight = 0;
    if (lastTextTrack) host::ReadTrackSize(lastTextTrack, &hintWidth, &hintHeight);
    CreatedTrack c;
    if (OSErr err = createTrack(s, a.movie, layout.get(), hintWidth >> 16, a.inFlags, c)) return err;
    track = c.track;
    created = true;
    if (a.outFlags) *a.outFlags |= kImportCreatedTrack;
    if (c.measuredHeight) {
      justification = 1;
      Fixed tw = 0, th = 0;
      host::ReadTrackSize(track, &tw, &th);
      // Half the space left over becomes a downward shift of the box: a track of 240 with text of
      // 40 gives 100.
      centring = ((th >> 16) - c.measuredHeight) / 2;
    }
  }
  Media media = host::TrackMedia(track);
  Fixed w = 0, h = 0;
  host::ReadTrackSize(track, &w, &h);
  const TimeValue duration = host::RescaleTime(defaultDuration, durationScale, host::MediaTimeScale(media));
  // The default box is the track less 2 pixels on each side: a track 160 wide and 48 high gives
  // top 2, left 2, bottom 46 and right 158.
  if (emptyRect(box)) box = {2, 2, static_cast<int16_t>((h >> 16) - 2), static_cast<int16_t>((w >> 16) - 2)};
  if (const auto d = currentDescription(s)) {
    flags = d->displayFlags;
    justification = static_cast<int16_t>(d->textJustification);
    background = d->background;
    if (!emptyRect(d->defaultTextBox)) {
      box = d->defaultTextBox;
      // A text box from the description is an exact position, so the shift is dropped.
      centring = 0;
    }
  }
  box.top = static_cast<int16_t>(box.top + centring);
  box.bottom = static_cast<int16_t>(box.bottom + centring);
  OSErr result = host::StartMediaEdits(media);
  TimeValue sampleTime = 0;
  if (!result) {
    fixInvisibleText(layout.get(), background);
    result = host::AddTextLayoutSample(host::MediaHandlerOf(media), layout.get(), &background, justification, &box, flags,
                                       s.scrollDelay, s.hiliteGiven ? s.hiliteStart : 0, s.hiliteGiven ? s.hiliteEnd : 0,
                                       s.hiliteGiven ? &s.hiliteColor : nullptr, duration, &sampleTime);
    s.hiliteGiven = 0;
    s.hiliteStart = s.hiliteEnd = 0;
    // The edits are closed even if the sample could not be added, and the first error is the one
    // kept. The segment is inserted only after that.
    const OSErr finished = host::FinishMediaEdits(media);
    if (!result) result = finished;
  }
  if (!result) {
    const TimeValue before = std::max(host::TrackDuration(track), a.insertionTime);
    result = host::InsertMediaSegment(track, a.insertionTime, sampleTime, duration, kNormalRate);
    const TimeValue added = host::TrackDuration(track) - before;
    if (a.addedDuration) *a.addedDuration = added;
    if (!result && parallel) {
      if (a.outFlags) *a.outFlags |= kImportWasParallel;
      host::DeleteTrackRange(track, a.insertionTime + added, s.duration ? s.duration : added);
    }
  }
  // A track made for this paste is removed before usedTrack is written, so the caller gets null
  // and not a track that is gone.
  if (result && created) {
    host::RemoveMovieTrack(track);
    track = nullptr;
  }
  if (a.usedTrack) *a.usedTrack = track;
  return result;
}

}  // namespace velumar::movie
