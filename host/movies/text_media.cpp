// Text layout, fonts with deterministic metrics, and the text media handler
// ('mhlr' 'text'), which turns a layout into a 'text' sample: a 16-bit
// length, the text, then atoms (32-bit size including the header, type,
// data; all big-endian): 'styl' with the style runs, the extras given for
// the next sample, and 'hlit', 'hclr', 'dlay' and 'tbox' as asked.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

#include "host/components/host_dispatch.h"
#include "host/components/registry.h"
#include "host/movies/movie_model.h"
#include "host/movies/text_media.h"
#include "host/operations.h"
#include "velumar/bytes.h"

namespace velumar {

// Lays out styled text with simple computed font metrics and turns a layout into a sample of a
// text media. A caller creates a layout, sets its text, styles it and recalculates its lines;
// AddTextLayoutSample then packs text and styles into big-endian bytes and passes them to
// AppendMediaSample. The handler instance from MediaHandlerOf links the two sides, since its
// storage holds the target media and any extra atoms waiting for the next sample. Layouts are
// tracked in a set of live pointers, and the text must be set before styles can reach its
// characters, because setting it resets them.
struct TextLayoutRecord {
  std::vector<uint8_t> text;
  std::vector<StyleRun> styles;  // one per character
  // Also the style given to each character when text is set, so styling an empty layout decides
  // how later text looks.
  StyleRun emptyStyle;           // the style of an empty text
  Rect destination;
  int16_t justification = 0;
  // Holds the result of the last RecalcLayoutLines. Setting text empties it, while style and
  // destination changes leave it as it was, so recalculate after those before reading line counts
  // or heights.
  std::vector<int32_t> lineHeights;
};

namespace host {
namespace {

// Style tables and descriptions exchanged with callers use this order, while sample bytes are
// always written big-endian.
constexpr ByteOrder kNative = std::endian::native == std::endian::little ? ByteOrder::little : ByteOrder::big;

struct FontEntry {
  int16_t number;
  std::string_view name;
};
constexpr std::array<FontEntry, 7> kFonts = {{
    {0, "System"}, {1, "Sans"}, {2, "Serif"}, {3, "Mono"}, {4, "Courier"}, {5, "Times"}, {6, "Helvetica"}}};
constexpr int16_t kDefaultFont = 1;

// Addresses of layouts made by NewTextLayout and not yet disposed of. The lookup compares pointers
// only, so an unknown one is refused without being read.
std::unordered_set<const TextLayoutRecord*>& liveLayouts() {
  static std::unordered_set<const TextLayoutRecord*> layouts;
  return layouts;
}
bool isLive(const TextLayoutRecord* layout) { return layout && liveLayouts().count(layout); }

// Reads a 16-bit count and then that many runs in native order. The count is not relied on alone:
// reading stops when less than a whole run is left. A null or empty handle, or a count of 0 or
// less, gives an empty list.
std::vector<StyleRun> parseRunTable(Handle table) {
  std::vector<StyleRun> runs;
  if (!table || !*table) return runs;
  ByteReader r(*table, static_cast<std::size_t>(hostops::HandleByteCount(table)), kNative);
  const int16_t count = r.i16();
  for (int16_t i = 0; i < count && r.has(kStyleRunSize); ++i) runs.push_back(readStyleRun(r));
  return runs;
}

// The start field is left out on purpose: it differs from character to character, and comparing it
// would give each character a run of its own.
bool sameLook(const StyleRun& a, const StyleRun& b) {
  return a.font == b.font && a.face == b.face && a.flags == b.flags && a.size == b.size && sameColor(a.color, b.color) &&
         a.lineHeight == b.lineHeight && a.ascent == b.ascent;
}

// Runs of a per-character style list: a run starts where the style changes.
std::vector<StyleRun> runsOf(const TextLayoutRecord& l, int32_t start, int32_t end) {
  std::vector<StyleRun> runs;
  for (int32_t i = start; i < end; ++i) {
    StyleRun s = l.styles[static_cast<std::size_t>(i)];
    // Starts are relative to the range, not to the text. For a range from 5 to 8 whose characters
    // have styles A, A, B, the runs start at 0 and 2.
    s.start = i - start;
    if (runs.empty() || !sameLook(runs.back(), s))
      runs.push_back(s);
  }
  // An empty range still yields one run, so callers may take runs.front() without a check.
  if (runs.empty()) {
    StyleRun s = l.emptyStyle;
    s.start = 0;
    runs.push_back(s);
  }
  return runs;
}

// The size field counts its own 8-byte header, so 6 bytes of data are written with a size of 14.
void atom(ByteWriter& w, OSType type, std::span<const uint8_t> data) {
  w.u32be(static_cast<uint32_t>(8 + data.size()));
  w.u32be(type);
  w.append(data);
}

// State of one handler instance. The media is null until MediaHandlerOf fills it in, and nextData
// keeps atoms in the order they were given until a sample uses them.
struct TextHandler {
  ComponentInstance self = 0;
  MediaRecord* media = nullptr;
  std::vector<std::pair<OSType, std::vector<uint8_t>>> nextData;
};

constexpr int32_t kHandlerVersion = 0x00010000;
constexpr SelectorLayout kHandlerLayout{8, 8, 1, {1, 0, 0, 0}};

// Runs when an instance is opened. The state is stored in the instance, where handlerOf finds it
// again, and closeHandler later deletes it.
ComponentResult openHandler(void*, ComponentInstance self) {
  auto* handler = new (std::nothrow) TextHandler;
  if (!handler) return kMemoryFullError;
  handler->self = self;
  hostops::SetInstanceStorage(self, handler);
  return kNoError;
}
ComponentResult closeHandler(void* storage, ComponentInstance) {
  delete static_cast<TextHandler*>(storage);
  return kNoError;
}
ComponentResult handlerVersion(void*) { return kHandlerVersion; }

// The kCanDo routine takes this same table as its argument, so there is no second list of
// selectors to maintain. The text operations further down are not entries here: they are called
// directly and reach the state through handlerOf.
constexpr SelectorTable kHandlerTable{kHandlerLayout,
                                      DispatchVariant::plain,
                                      DelegateWord::none,
                                      {
                                          {selectors::kOpen, routine<&openHandler>()},
                                          {selectors::kClose, routine<&closeHandler>()},
                                          {selectors::kCanDo, routine<&hostCanDo<kHandlerTable>>()},
                                          {selectors::kVersion, routine<&handlerVersion>()},
                                      }};

ComponentResult dispatchTextMediaHandler(ComponentParamBlock* params, void* storage) {
  return hostDispatch(kHandlerTable, params, storage);
}

// Takes the storage to be a TextHandler, which holds only for instances opened through
// openHandler. The result is null for instance 0.
TextHandler* handlerOf(ComponentInstance instance) {
  if (!instance) return nullptr;
  return static_cast<TextHandler*>(hostops::GetInstanceStorage(instance));
}

// Converts the fields after the sample entry header (from the display
// flags on) between native and stored order; the header is the caller's.
OSErr convertDescription(Handle description, ByteOrder from, ByteOrder to) {
  if (!description || !*description) return kParamError;
  const auto size = static_cast<std::size_t>(hostops::HandleByteCount(description));
  auto decoded = decodeTextDescription({*description, size}, from);
  if (!decoded) return kParamError;
  std::vector<uint8_t> encoded = encodeTextDescription(*decoded, to);
  // The handle is rewritten in place and not resized, so an encoding longer than it is refused
  // before anything is written.
  if (encoded.size() > size) return kParamError;
  // Only bytes from 16 on are replaced; the caller's header, and any bytes past the encoded
  // length, stay as they were.
  std::copy(encoded.begin() + 16, encoded.end(), *description + 16);
  return kNoError;
}

}  // namespace

// Must run before MediaHandlerOf can open an instance, as that call asks for the same type and
// subtype pair.
void registerTextMediaHandler() {
  registerHostComponent({{kMediaHandlerType, kTextMediaType, fourcc("tsly")},
                         "Text media handler",
                         "Builds and reads the samples of text media",
                         kHandlerVersion,
                         "dispatchTextMediaHandler",
                         &dispatchTextMediaHandler});
}

// The field is cleared after closing, so a second call does nothing. It has to run before the
// media is destroyed, because the handler's state points back to the media.
void closeMediaHandler(MediaRecord& media) {
  if (media.handler) hostops::CloseComponentInstance(media.handler);
  media.handler = 0;
}

}  // namespace host

namespace hostops {
using namespace host;

// Opens the handler on first use and returns the same instance afterwards. The media owns it, so
// callers should not close it themselves. Media of other types give 0, and if opening yields 0 the
// next call tries again.
ComponentInstance MediaHandlerOf(MediaRecord* media) {
  if (!isLiveMedia(media) || media->type != kTextMediaType) return 0;
  if (!media->handler) {
    media->handler = OpenDefaultInstance(kMediaHandlerType, kTextMediaType);
    if (TextHandler* h = handlerOf(media->handler)) h->media = media;
  }
  return media->handler;
}

// Queues an atom for the next sample, converting known types from native to big-endian order.
// Adding the same type twice queues two atoms, since nothing is replaced. The data is copied, so
// the caller keeps the handle.
OSErr SetNextTextSampleData(ComponentInstance handler, Handle data, OSType type) {
  TextHandler* h = handlerOf(handler);
  if (!h || !data || !*data) return kParamError;
  const auto size = static_cast<std::size_t>(HandleByteCount(data));
  ByteReader r(*data, size, kNative);
  ByteWriter w(ByteOrder::big);
  switch (type) {
    case fourcc("drpo"):
      w.u16(r.u16());
      w.u16(r.u16());
      break;
    case fourcc("drpt"):
      w.u16(r.u16());
      break;
    case fourcc("encd"):
      w.u32(r.u32());
      break;
    case fourcc("krok"): {
      const uint32_t count = r.u32();
      // The read of the count is checked first, because size - 4 would wrap on a shorter handle.
      // The count is then held to what fits: 28 bytes allow (28 - 4) / 8 = 3 entries, so a larger
      // count fails before the loop.
      if (!r.ok() || count > (size - 4) / 8) return kParamError;
      w.u32(count);
      for (uint32_t i = 0; i < count; ++i) {
        w.u32(r.u32());
        w.u16(r.u16());
        w.u16(r.u16());
      }
      break;
    }
    default:  // atom containers ('wtxt') are in the host's own byte format already
      w.append(*data, size);
  }
  // One check after the switch covers all the reads above, so data that is too short is refused
  // before it joins the queue.
  if (!r.ok()) return kParamError;
  h->nextData.emplace_back(type, w.take());
  return kNoError;
}

OSErr AddTextLayoutSample(ComponentInstance handler, TextLayoutRecord* layout, const RGBColor* background,
                          int16_t justification, const Rect* textBox, uint32_t displayFlags, int32_t scrollDelay,
                          int32_t hiliteStart, int32_t hiliteEnd, const RGBColor* hiliteColor, int32_t duration,
                          int32_t* sampleTime) {
  // The steps are fixed: gather the runs, describe the sample, write the text and its atoms, then
  // append through AppendMediaSample. The handler must have come from MediaHandlerOf, since that
  // is what sets h->media.
  TextHandler* h = handlerOf(handler);
  if (!h || !isLiveMedia(h->media) || !isLive(layout) || duration <= 0) return kParamError;
  const auto runs = runsOf(*layout, 0, static_cast<int32_t>(layout->text.size()));
  // The text length is stored in 16 bits. The limit also keeps the run count within its own 16-bit
  // field, because there is at most one run per character, or a single one for empty text.
  if (layout->text.size() > 0xFFFF) return kParamError;

  TextSampleDescription d;
  d.dataFormat = kTextSampleFormat;
  d.dataRefIndex = 1;
  d.displayFlags = displayFlags;
  d.textJustification = justification;
  if (background) d.background = *background;
  if (textBox) d.defaultTextBox = *textBox;
  // The first run doubles as the default style in the description; its start is reset because a
  // default has no position.
  d.defaultStyle = runs.front();
  d.defaultStyle.start = 0;
  // A length byte followed by up to 255 characters, hence 256 bytes. A font number that is not in
  // the table leaves the length 0 and so an empty font name.
  uint8_t name[256] = {};
  FontNameFromNumber(d.defaultStyle.font, name);
  d.fontName.assign(name + 1, name + 1 + name[0]);

  ByteWriter w(ByteOrder::big);
  w.u16(static_cast<uint16_t>(layout->text.size()));
  w.append(layout->text.data(), layout->text.size());
  ByteWriter styl(ByteOrder::big);
  styl.u16(static_cast<uint16_t>(runs.size()));
  for (const StyleRun& r : runs) writeStyleRun(styl, r);
  atom(w, fourcc("styl"), styl.bytes());
  for (const auto& [type, data] : h->nextData) atom(w, type, data);
  // Queued extras belong to one sample only, so the list is emptied once they are written;
  // otherwise the next sample would repeat them.
  h->nextData.clear();
  // Equal ends mean no highlight, and no atom is written. Otherwise the atom takes 16 bytes: 8 of
  // header and two 32-bit offsets.
  if (hiliteStart != hiliteEnd) {
    ByteWriter a(ByteOrder::big);
    a.u32(static_cast<uint32_t>(hiliteStart));
    a.u32(static_cast<uint32_t>(hiliteEnd));
    atom(w, fourcc("hlit"), a.bytes());
  }
  if (hiliteColor) {
    ByteWriter a(ByteOrder::big);
    a.u16(hiliteColor->red);
    a.u16(hiliteColor->green);
    a.u16(hiliteColor->blue);
    atom(w, fourcc("hclr"), a.bytes());
  }
  if (scrollDelay) {
    ByteWriter a(ByteOrder::big);
    a.u32(static_cast<uint32_t>(scrollDelay));
    atom(w, fourcc("dlay"), a.bytes());
  }
  if (textBox && (displayFlags & 0x10)) {  // shrinkTextBox: each sample keeps its own box
    ByteWriter a(ByteOrder::big);
    a.u16(static_cast<uint16_t>(textBox->top));
    a.u16(static_cast<uint16_t>(textBox->left));
    a.u16(static_cast<uint16_t>(textBox->bottom));
    a.u16(static_cast<uint16_t>(textBox->right));
    atom(w, fourcc("tbox"), a.bytes());
  }
  // Encoded in native order, which is how the media keeps its descriptions, unlike the big-endian
  // sample bytes.
  const std::vector<uint8_t> description = encodeTextDescription(d, kNative);
  Handle data = nullptr;
  Handle desc = nullptr;
  if (OSErr err = NewHandleFromBytes(w.bytes().data(), static_cast<int64_t>(w.size()), &data)) return err;
  if (OSErr err = NewHandleFromBytes(description.data(), static_cast<int64_t>(description.size()), &desc)) {
    ReleaseHandle(data);
    return err;
  }
  // AppendMediaSample refuses a media that is not being edited, so editing is switched on for this
  // one call. Restoring the old value keeps a caller's own open editing session open.
  const bool wasEditing = h->media->editing;
  h->media->editing = true;
  const OSErr err = AppendMediaSample(h->media, data, 0, static_cast<int32_t>(w.size()), duration, desc, 1, 0, sampleTime);
  h->media->editing = wasEditing;
  // The sample and description bytes were copied by AppendMediaSample, so both handles are
  // released whether or not it succeeded.
  ReleaseHandle(data);
  ReleaseHandle(desc);
  return err;
}

// Converts in place from native to big-endian order; TextHandlerDescriptionFromStored does the
// reverse. Both leave the instance unused.
OSErr TextHandlerDescriptionToStored(ComponentInstance, Handle description) {
  return convertDescription(description, kNative, ByteOrder::big);
}
OSErr TextHandlerDescriptionFromStored(ComponentInstance, Handle description) {
  return convertDescription(description, ByteOrder::big, kNative);
}

TextLayoutRecord* NewTextLayout(const Rect* destination) {
  auto* layout = new (std::nothrow) TextLayoutRecord;
  if (!layout) return nullptr;
  if (destination) layout->destination = *destination;
  int16_t ascent = 0, descent = 0, leading = 0;
  // At size 12 this gives an ascent of (36 + 3) / 4 = 9 and a descent of 3, so an empty layout
  // starts with a line height of 12.
  MeasureFontMetrics(kDefaultFont, 12, 0, &ascent, &descent, &leading);
  layout->emptyStyle.lineHeight = static_cast<int16_t>(ascent + descent + leading);
  layout->emptyStyle.ascent = ascent;
  liveLayouts().insert(layout);
  return layout;
}

// The address leaves the live set before the delete, after which it no longer passes isLive. Null
// and unknown pointers are ignored.
void DisposeTextLayout(TextLayoutRecord* layout) {
  if (!isLive(layout)) return;
  liveLayouts().erase(layout);
  delete layout;
}

OSErr SetTextLayoutText(TextLayoutRecord* layout, const void* text, int32_t length) {
  if (!isLive(layout) || length < 0 || (length > 0 && !text)) return kParamError;
  const auto* bytes = static_cast<const uint8_t*>(text);
  layout->text.assign(bytes, bytes + length);
  // Keeps the rule that styles has exactly one entry per byte of text, which the other functions
  // rely on when indexing. Earlier per-character styling is lost, and the old line heights no
  // longer apply.
  layout->styles.assign(static_cast<std::size_t>(length), layout->emptyStyle);
  layout->lineHeights.clear();
  return kNoError;
}

int32_t TextLayoutLength(TextLayoutRecord* layout) { return isLive(layout) ? static_cast<int32_t>(layout->text.size()) : 0; }

OSErr UseStyleRunsInLayout(TextLayoutRecord* layout, int32_t start, int32_t end, Handle styleRuns) {
  if (!isLive(layout) || start < 0 || end < start) return kParamError;
  const std::vector<StyleRun> runs = parseRunTable(styleRuns);
  if (runs.empty()) return kParamError;
  const auto length = static_cast<int32_t>(layout->text.size());
  end = std::min(end, length);
  // Done even when the range covers no characters, so runs applied to an empty layout still set
  // the style of text added later.
  layout->emptyStyle = runs.front();
  for (int32_t i = start; i < end; ++i) {
    const int32_t offset = i - start;
    // Picks the last run starting at or before the offset, which needs runs ordered by start.
    // Starts count from the beginning of the range: with runs at 0 and 3 applied from character
    // 10, characters 10 to 12 take the first and 13 onward the second.
    std::size_t r = 0;
    while (r + 1 < runs.size() && runs[r + 1].start <= offset) ++r;
    layout->styles[static_cast<std::size_t>(i)] = runs[r];
  }
  return kNoError;
}

// Changes only the attributes whose bits are set in mode and keeps the rest of each character's
// style. An end past the text is cut to its length.
OSErr SetLayoutStyle(TextLayoutRecord* layout, int32_t start, int32_t end, int16_t mode, const StyleRun* style) {
  if (!isLive(layout) || !style || start < 0 || end < start) return kParamError;
  auto apply = [&](StyleRun& s) {
    if (mode & kStyleFont) s.font = style->font;
    if (mode & kStyleFace) {
      s.face = style->face;
      s.flags = style->flags;
    }
    if (mode & kStyleSize) s.size = style->size;
    if (mode & kStyleColor) s.color = style->color;
    int16_t ascent = 0, descent = 0, leading = 0;
    // Metrics depend on the size, so they are measured again after the change. Size 18 gives (54 +
    // 3) / 4 = 14 and 18 / 4 = 4, a line height of 18.
    MeasureFontMetrics(s.font, s.size, s.face, &ascent, &descent, &leading);
    s.ascent = ascent;
    s.lineHeight = static_cast<int16_t>(ascent + descent + leading);
  };
  end = std::min(end, static_cast<int32_t>(layout->text.size()));
  for (int32_t i = start; i < end; ++i) apply(layout->styles[static_cast<std::size_t>(i)]);
  // A range from 0 also updates the empty style, so a layout can be styled before it has text.
  if (start == 0) apply(layout->emptyStyle);
  return kNoError;
}

// Returns a new handle, which the caller must release, in the form UseStyleRunsInLayout reads: a
// native 16-bit count and then the runs. A range past the end shrinks to an empty one, which gives
// a single run with the empty style.
OSErr CopyLayoutStyleRuns(TextLayoutRecord* layout, int32_t start, int32_t end, Handle* styleRuns) {
  if (!isLive(layout) || !styleRuns || start < 0 || end < start) return kParamError;
  end = std::min(end, static_cast<int32_t>(layout->text.size()));
  start = std::min(start, end);
  const auto runs = runsOf(*layout, start, end);
  ByteWriter w(kNative);
  w.u16(static_cast<uint16_t>(runs.size()));
  for (const StyleRun& r : runs) writeStyleRun(w, r);
  return NewHandleFromBytes(w.bytes().data(), static_cast<int64_t>(w.size()), styleRuns);
}

// Stored on the layout only; AddTextLayoutSample uses the justification passed to it instead.
OSErr SetLayoutJustification(TextLayoutRecord* layout, int16_t justification) {
  if (!isLive(layout)) return kParamError;
  layout->justification = justification;
  return kNoError;
}

OSErr ReadLayoutDestination(TextLayoutRecord* layout, Rect* destination) {
  if (!isLive(layout) || !destination) return kParamError;
  *destination = layout->destination;
  return kNoError;
}

OSErr WriteLayoutDestination(TextLayoutRecord* layout, const Rect* destination) {
  if (!isLive(layout) || !destination) return kParamError;
  layout->destination = *destination;
  return kNoError;
}

// Lines end at CR and wrap at the destination's width, after the last
// space that fits when there is one; a line holds at least one character.
OSErr RecalcLayoutLines(TextLayoutRecord* layout) {
  if (!isLive(layout)) return kParamError;
  // Held to at least 1, so an empty or reversed rectangle still gives a usable width.
  const int32_t width = std::max(1, layout->destination.right - layout->destination.left);
  layout->lineHeights.clear();
  const auto& text = layout->text;
  std::size_t i = 0;
  // Each character is taken as half its font size wide, with a minimum of 1 so the line always
  // fills up. Size 12 gives 6.
  auto charWidth = [&](std::size_t k) { return std::max(1, layout->styles[k].size / 2); };
  while (i < text.size()) {
    std::size_t end = i;
    int32_t used = 0;
    std::size_t lastSpace = SIZE_MAX;
    while (end < text.size() && text[end] != 0x0D) {
      const int32_t w = charWidth(end);
      // The first character of a line is accepted even when it is too wide; without that the line
      // would be empty and the outer loop would not advance.
      if (used + w > width && end > i) break;
      if (text[end] == ' ') lastSpace = end;
      used += w;
      ++end;
    }
    // Applies only when the width stopped the line, not a CR or the end of the text. At width 30
    // and 6 per character, "one two three" first fits "one t", then falls back to just after the
    // space, giving the lines "one ", "two " and "three".
    if (end < text.size() && text[end] != 0x0D && lastSpace != SIZE_MAX && lastSpace > i) end = lastSpace + 1;
    int32_t height = 0;
    // The line is as tall as its tallest character. An empty line holds only its CR, so at least
    // one character is always measured.
    for (std::size_t k = i; k < std::max(end, i + 1) && k < text.size(); ++k)
      height = std::max<int32_t>(height, layout->styles[k].lineHeight);
    layout->lineHeights.push_back(height);
    // The CR is consumed with the line it ends, so it does not start the next one.
    i = end < text.size() && text[end] == 0x0D ? end + 1 : end;
  }
  // Empty text still counts as one line, with the height of the empty style.
  if (layout->lineHeights.empty()) layout->lineHeights.push_back(layout->emptyStyle.lineHeight);
  return kNoError;
}

int32_t LayoutLineCount(TextLayoutRecord* layout) {
  return isLive(layout) ? static_cast<int32_t>(layout->lineHeights.size()) : 0;
}

// Lines count from 0. Before RecalcLayoutLines has run there are none, so the result is 0.
int32_t LayoutLineHeight(TextLayoutRecord* layout, int32_t line) {
  if (!isLive(layout) || line < 0 || line >= static_cast<int32_t>(layout->lineHeights.size())) return 0;
  return layout->lineHeights[static_cast<std::size_t>(line)];
}

// The name starts with a length byte and needs no terminator. Case is ignored, and a null, empty
// or unknown name gives the default font.
int16_t FontNumberFromName(const uint8_t* name) {
  if (!name) return kDefaultFont;
  const std::string_view wanted(reinterpret_cast<const char*>(name + 1), name[0]);
  for (const FontEntry& f : kFonts) {
    if (f.name.size() != wanted.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < wanted.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(f.name[i])) == std::tolower(static_cast<unsigned char>(wanted[i]));
    if (same) return f.number;
  }
  return kDefaultFont;
}

// Writes a length byte and then the characters, without a terminator. The longest name in the
// table has 9 characters, so the buffer needs at least 10 bytes; an unknown number leaves the
// length 0.
void FontNameFromNumber(int16_t font, uint8_t* name) {
  if (!name) return;
  name[0] = 0;
  for (const FontEntry& f : kFonts) {
    if (f.number != font) continue;
    name[0] = static_cast<uint8_t>(f.name.size());
    std::memcpy(name + 1, f.name.data(), f.name.size());
  }
}

// Metrics come from the size alone; font and face are ignored, which makes layouts come out the
// same on every machine. For a positive size, ascent and descent add up to the size itself: 13
// gives 10 and 3. A size of 0 or less is measured as 12.
OSErr MeasureFontMetrics(int16_t, int16_t size, uint8_t, int16_t* ascent, int16_t* descent, int16_t* leading) {
  if (size <= 0) size = 12;
  if (ascent) *ascent = static_cast<int16_t>((size * 3 + 3) / 4);
  if (descent) *descent = static_cast<int16_t>(size / 4);
  if (leading) *leading = 0;
  return kNoError;
}

int32_t TextEncodingForFont(int16_t) { return 0; }

// Copies the bytes unchanged and returns how many were copied. The destination must have room for
// count bytes and must not overlap the source, as memcpy requires.
int32_t ConvertRomanToNativeText(const void* source, int32_t count, void* destination) {
  if (!source || !destination || count <= 0) return 0;
  std::memcpy(destination, source, static_cast<std::size_t>(count));
  return count;
}

}  // namespace hostops
}  // namespace velumar
