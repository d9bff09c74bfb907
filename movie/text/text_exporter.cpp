// The text exporter component ('spit' 'TEXT'): walks a movie's text track
// sample by sample and writes its text, plain or in the text descriptor
// format, to a file or (plain) into a handle.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "framework/atoms.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/owners.h"
#include "resources/ids.h"
#include "movie/text/descriptor_writer.h"
#include "movie/text/text_exporter.h"
#include "movie/text/text_importer.h"
#include "velumar/bytes.h"
#include "velumar/data.h"

namespace velumar::movie {
namespace {

// Exports a movie's text track as plain text or text descriptors. SpitTextComponentDispatch routes
// a selector through kTable; toHandle and toFile each wrap their destination in a TextOutput and
// hand it to runExport. There parseSample decodes a sample, DescriptorTrackWriter formats it for
// files, and the output object keeps the first error for the caller to collect. The format flags
// and time fraction live in the component's state, set by the dialog or the settings selectors
// before an export; a successful export leaves its display data and encoding there.
constexpr int16_t kShortTypeStrings = -19174;
constexpr int16_t kShortTypeString = 8;
constexpr std::size_t kBufferSize = 1024;
constexpr OSType kTextAtom = fourcc("text");
constexpr OSType kSettingsAtom = fourcc("sttg");
constexpr OSType kFractionAtom = fourcc("timf");
constexpr OSType kFileCreator = fourcc("ttxt");

namespace sel {
// These numbers are used twice: as keys in kTable, and by getSettings and setSettings when they
// call back into their own instance.
constexpr int16_t kToHandle = 0x80;
constexpr int16_t kToFile = 0x81;
constexpr int16_t kGetAuxiliaryData = 0x83;
constexpr int16_t kDialog = 0x86;
constexpr int16_t kValidate = 0x8B;
constexpr int16_t kGetSettings = 0x8C;
constexpr int16_t kSetSettings = 0x8D;
constexpr int16_t kExtension = 0x8E;
constexpr int16_t kShortType = 0x8F;
constexpr int16_t kDisplayData = 0x100;
constexpr int16_t kGetFraction = 0x101;
constexpr int16_t kSetFraction = 0x102;
constexpr int16_t kGetValue = 0x103;
constexpr int16_t kSetValue = 0x104;
}  // namespace sel

using Storage = Handle;
// Storage is a handle, so the state is reached through two pointers. It must already hold the
// state that open sets up; there is no null check.
TextExporterState& stateOf(Storage storage) { return *reinterpret_cast<TextExporterState*>(*storage); }

ComponentResult open(void* storage, ComponentInstance self) {
  if (ComponentResult result = openMovieComponent<TextExporterState>(storage, self)) return result;
  // The state's handle is taken from the instance after openMovieComponent has succeeded, not from
  // the `storage` argument.
  auto* handle = static_cast<Storage>(host::GetInstanceStorage(self));
  Handle keywords = nullptr;
  if (OSErr err = host::LoadComponentResource(self, fourcc("STR#"), kKeywordListId, &keywords)) return err;
  // From here the state owns the list, and TextExporterState::release frees it.
  stateOf(handle).keywordList = keywords;
  return kNoError;
}

ComponentResult close(Storage storage, ComponentInstance self) { return closeMovieComponent<TextExporterState>(storage, self); }

// Decodes a string list resource: a big-endian 16-bit count, then strings with a length byte in
// front. Without a list the result is an empty KeywordList. A list that ends early keeps the
// strings read in full before the break.
KeywordList keywordsOf(const TextExporterState& s) {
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

// The track to export: the given one, which must hold text, or the first
// enabled text track.
OSErr exportTrack(Movie movie, Track given, Track* track, Media* media) {
  *track = given ? given : host::FindMovieTrackOfType(movie, 1, kTextMediaType, kEnabledTracksOnly);
  if (!*track) return kInvalidTrackError;
  *media = host::TrackMedia(*track);
  if (!*media) return kInvalidMediaError;
  // Matters for a track passed in by the caller, since the search above already asks for text. A
  // given track is not tested for being enabled.
  if (host::MediaTypeOf(*media) != kTextMediaType) return kInvalidTrackError;
  return kNoError;
}

// File output through the host's data handler, in 1024-byte pieces; Roman
// text goes through the host's conversion to the platform's text.
class FileOutput final : public TextOutput {
 public:
  // Reserving the full piece up front keeps the buffer from being reallocated as it fills.
  explicit FileOutput(ComponentInstance handler) : handler_(handler) { buffer_.reserve(kBufferSize); }
  void write(std::span<const uint8_t> bytes, int32_t encoding) override {
    while (!bytes.empty() && !error_) {
      // Half the free space, because a Roman byte is allowed to become two. With an empty buffer
      // 600 bytes go in as 512 and then 88: the first pass has room for 512, and if these convert
      // one to one the second has room for 256.
      const std::size_t room = (kBufferSize - buffer_.size()) / 2;
      if (room == 0 || bytes.size() >= room) {
        // Emptying the buffer guarantees room for at least one byte, so the loop always advances.
        // An error ends the write, and later calls do nothing.
        if (flush()) return;
      }
      const std::size_t chunk = std::min(bytes.size(), (kBufferSize - buffer_.size()) / 2);
      if (encoding == kRomanEncoding) {
        const std::size_t at = buffer_.size();
        // Grows to the largest size the conversion may need, then shrinks to what it produced. The
        // clamp turns a negative count into no output and keeps the buffer within the space given
        // to the call.
        buffer_.resize(at + chunk * 2);
        const int32_t produced = host::ConvertRomanToNativeText(bytes.data(), static_cast<int32_t>(chunk), buffer_.data() + at);
        buffer_.resize(at + static_cast<std::size_t>(std::clamp<int32_t>(produced, 0, static_cast<int32_t>(chunk * 2))));
      } else {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(chunk));
      }
      bytes = bytes.subspan(chunk);
    }
  }
  // Writes the buffered bytes at the current offset. The first error is kept and returned from
  // then on, with no further writes. The last partial piece reaches the file just through an
  // explicit call, since there is no destructor to do it.
  OSErr flush() {
    if (error_ || buffer_.empty()) return error_;
    error_ = static_cast<OSErr>(host::callComponent(handler_, data_handler_selectors::kWrite, static_cast<const void*>(buffer_.data()),
                                                    offset_, static_cast<int32_t>(buffer_.size())));
    offset_ += static_cast<int64_t>(buffer_.size());
    buffer_.clear();
    return error_;
  }
  // Counts bytes already passed to the handler, not those still buffered, so flush must come
  // first.
  int64_t size() const { return offset_; }
  OSErr error() const { return error_; }

 private:
  ComponentInstance handler_;
  std::vector<uint8_t> buffer_;
  int64_t offset_ = 0;
  OSErr error_ = kNoError;
};

// Appends the bytes unconverted, whatever their encoding, to a handle that stays the caller's.
// After the first failure it ignores further writes, and the caller must ask for error() since
// write returns nothing.
class HandleOutput final : public TextOutput {
 public:
  explicit HandleOutput(Handle handle) : handle_(handle) {}
  void write(std::span<const uint8_t> bytes, int32_t) override {
    if (!error_) error_ = host::AppendBytesToHandle(bytes.data(), handle_, static_cast<int64_t>(bytes.size()));
  }
  OSErr error() const { return error_; }

 private:
  Handle handle_;
  OSErr error_ = kNoError;
};

// What a 'text' sample holds: its text and its atoms, read big-endian.
struct ReadSample {
  TrackSample sample;
  bool hasStyles = false;
};

// Reads hypertext links from an atom container inside a sample. The bytes are first copied into a
// handle, as the host's atom calls work on one. Bytes that aren't a container, or hold no 'wtxt'
// atom, give an empty list and not an error.
std::vector<HyperLink> linksOf(std::span<const uint8_t> containerBytes) {
  std::vector<HyperLink> links;
  Handle raw = nullptr;
  if (host::NewHandleFromBytes(containerBytes.data(), static_cast<int64_t>(containerBytes.size()), &raw) != kNoError) return links;
  const OwnedHandle container(raw);
  if (!atoms::looksLikeContainer(raw)) return links;
  const int32_t wtxt = host::ChildAtomByIndex(raw, atoms::kRoot, fourcc("wtxt"), atoms::kFirst, nullptr);
  if (!wtxt) return links;
  const int16_t count = host::CountChildAtoms(raw, wtxt, fourcc("htxt"));
  for (int16_t i = 1; i <= count; ++i) {
    const int32_t htxt = host::ChildAtomByIndex(raw, wtxt, fourcc("htxt"), i, nullptr);
    HyperLink link;
    link.start = static_cast<int32_t>(atoms::readU32(raw, htxt, fourcc("strt")).value_or(0));
    // A link without an end atom gets 0xFFFFFFFF, which becomes -1 as a signed value.
    link.end = static_cast<int32_t>(atoms::readU32(raw, htxt, fourcc("end ")).value_or(0xFFFFFFFF));
    const int32_t evnt = host::ChildAtomByIndex(raw, htxt, fourcc("evnt"), atoms::kFirst, nullptr);
    // The URL sits at evnt, actn, parm. A missing level gives 0 and skips the deeper lookups; the
    // link is still kept, with an empty URL.
    const int32_t actn = evnt ? host::ChildAtomByIndex(raw, evnt, fourcc("actn"), atoms::kFirst, nullptr) : 0;
    const int32_t parm = actn ? host::ChildAtomByIndex(raw, actn, fourcc("parm"), atoms::kFirst, nullptr) : 0;
    if (parm) {
      const int32_t size = std::clamp(host::GetAtomDataSize(raw, parm), 0, 256);
      std::vector<char> url(static_cast<std::size_t>(size));
      int32_t copied = 0;
      host::CopyAtomDataOut(raw, parm, size, url.data(), &copied);
      // The URL ends at the first zero byte or at the copied count, whichever comes first, so data
      // without a terminator isn't read past its end.
      link.url.assign(url.data(), strnlen(url.data(), static_cast<std::size_t>(std::clamp(copied, 0, size))));
    }
    links.push_back(std::move(link));
  }
  return links;
}

// Plain samples are text from start to end; the other format has a 16-bit length, the text, and
// then optional atoms. Flags, justification, background and box come from the description. Nullopt
// is returned when the stated length exceeds the data.
std::optional<ReadSample> parseSample(std::span<const uint8_t> data, const TextSampleDescription& d, OSType format) {
  ReadSample out;
  TrackSample& s = out.sample;
  s.displayFlags = d.displayFlags;
  s.justification = d.textJustification;
  s.background = {d.background.red, d.background.green, d.background.blue};
  s.defaultTextBox = d.defaultTextBox;
  if (format == kPlainTextSampleFormat) {
    s.text.assign(data.begin(), data.end());
  } else {
    ByteReader r(data);
    const uint16_t length = r.u16be();
    if (!r.has(length)) return std::nullopt;
    auto text = r.bytes(length);
    s.text.assign(text.begin(), text.end());
    while (r.remaining() >= 8) {
      const uint32_t size = r.u32be();
      const OSType type = r.u32be();
      // The size includes the 8-byte header, so an atom of size 20 has 12 bytes of content.
      // Testing for less than 8 first keeps the subtraction from wrapping round. A bad size ends
      // the atom walk but keeps the text and the atoms read so far.
      if (size < 8 || size - 8 > r.remaining()) break;
      // A reader of its own confines the atom's cases to its content, and `r` already stands at
      // the next atom however much of this one is read.
      ByteReader a(r.bytes(size - 8));
      switch (type) {
        case fourcc("styl"): {
          const uint16_t count = a.u16be();
          // The stored count is not trusted alone: reading also stops when less than one whole run
          // is left.
          for (uint16_t i = 0; i < count && a.has(kStyleRunSize); ++i) {
            const StyleRun run = readStyleRun(a);
            s.runs.push_back({run.start, run.font, run.face, run.size, {run.color.red, run.color.green, run.color.blue}});
          }
          out.hasStyles = !s.runs.empty();
          break;
        }
        case fourcc("hlit"): {
          const auto start = static_cast<int32_t>(a.u32be());
          const auto end = static_cast<int32_t>(a.u32be());
          // Set when both ends could be read; a short atom leaves the sample without a highlight.
          if (a.ok()) s.hilite = std::make_pair(start, end);
          break;
        }
        case fourcc("hclr"):
          // Braces evaluate their parts from left to right, so the reads follow the stored order
          // of red, green and blue. Function-call parentheses would not promise that.
          s.hiliteColor = Color16{a.u16be(), a.u16be(), a.u16be()};
          break;
        case fourcc("drpo"): {
          Point p;
          p.v = a.i16be();
          p.h = a.i16be();
          s.dropShadowOffset = p;
          break;
        }
        case fourcc("drpt"):
          s.dropShadowTransparency = a.i16be();
          break;
        case fourcc("dlay"):
          s.scrollDelay = a.i32be();
          break;
        case fourcc("encd"):
          s.encoding = a.i32be();
          break;
        case fourcc("tbox"): {
          Rect box;
          box.top = a.i16be();
          box.left = a.i16be();
          box.bottom = a.i16be();
          box.right = a.i16be();
          s.textBox = box;
          break;
        }
        case fourcc("krok"): {
          const uint32_t count = a.u32be();
          std::vector<KaraokeEntry> entries;
          // An entry takes 8 bytes, 4 + 2 + 2, so a huge count ends with the atom's content.
          for (uint32_t i = 0; i < count && a.has(8); ++i) entries.push_back({a.i32be(), a.i16be(), a.i16be()});
          s.karaoke = std::move(entries);
          break;
        }
        case fourcc("wtxt"):
        case fourcc("htxt"):
          s.links = linksOf(a.data());
          break;
        default:
          break;
      }
    }
  }
  // Ensures that a parsed sample has at least one run, which here starts at offset 0 in the
  // description's default style.
  if (s.runs.empty()) {
    const StyleRun& run = d.defaultStyle;
    s.runs.push_back({0, run.font, run.face, run.size, {run.color.red, run.color.green, run.color.blue}});
  }
  return out;
}

// Sample descriptions are read in the machine's byte order, unlike the sample data, which
// parseSample reads as big-endian.
constexpr ByteOrder kNative = std::endian::native == std::endian::little ? ByteOrder::little : ByteOrder::big;

// Callers set exactly one of the two pointers. A file allows descriptors; a handle gets plain text
// whatever the format setting.
struct ExportTarget {
  FileOutput* file = nullptr;
  HandleOutput* handle = nullptr;
};

// Walks the track from `start` to `start + duration`, writing each sample and then searching for
// what follows it. Two time scales are in play: positions on the track are in movie time, while
// the times given to the writer are converted to the media's scale.
OSErr runExport(TextExporterState& s, Movie movie, Track given, TimeValue start, TimeValue duration, ExportTarget target) {
  const bool relative = s.relativeToSample;
  const bool descriptors = target.file && !s.textOnly;
  s.encoding = kRomanEncoding;
  Track track = nullptr;
  Media media = nullptr;
  if (OSErr err = exportTrack(movie, given, &track, &media)) return err;
  const TimeScale mediaScale = host::MediaTimeScale(media);
  const TimeScale movieScale = host::MovieTimeScale(movie);
  // Zero means no fraction was chosen. The media's scale is stored in the state, so later exports
  // and getFraction see it too.
  if (s.timeFraction == 0) s.timeFraction = mediaScale;

  const OwnedHandle data(host::AllocHandle(0));
  const OwnedHandle description(host::AllocClearedHandle(static_cast<int64_t>(kTextDescriptionSize)));
  if (!data || !description) return kMemoryFullError;

  TimeValue trackTime = start;
  // A negative media time means the track shows nothing at this point. The export then moves to
  // the next sample, and fails if there is none.
  if (host::MapTrackTimeToMedia(trackTime, track) < 0) {
    TimeValue next = -1, ignored = 0;
    host::NextTrackTimeOfInterest(track, static_cast<int16_t>(kNextMediaSample | kWholeTrack), trackTime, kNormalRate, &next, &ignored);
    if (next < 0) return kNoSyncSampleError;
    trackTime = next;
  }
  TimeValue sync = -1, ignored = 0;
  host::NextMediaTimeOfInterest(media, static_cast<int16_t>(kNextSyncSample | kEdgeIncluded), host::MapTrackTimeToMedia(trackTime, track),
                                -kNormalRate, &sync, &ignored);
  // A check that a sync sample exists at or before the starting point. The position found is not
  // used: the export still begins at trackTime.
  if (sync < 0) return kNoSyncSampleError;
  // A length of at least 1 lets a call with duration 0 still write the sample at `start`.
  if (duration < 1) duration = 1;
  // Summed in 64 bits, so a late start plus a long duration can't overflow.
  const int64_t end = int64_t{start} + duration;

  Fixed width = 0, height = 0;
  host::ReadTrackSize(track, &width, &height);
  TrackFacts facts;
  facts.mediaScale = mediaScale;
  facts.fractionBase = s.timeFraction;
  facts.width = width >> 16;
  facts.height = height >> 16;
  facts.language = host::MediaLanguage(media);
  facts.relative = relative;
  facts.fontName = [](int16_t font) {
    uint8_t name[256] = {};
    host::FontNameFromNumber(font, name);
    return std::string(reinterpret_cast<char*>(name + 1), name[0]);
  };
  facts.encodingForFont = [](int16_t font) { return host::TextEncodingForFont(font); };
  const KeywordList keywords = keywordsOf(s);
  TextOutput* output = target.file ? static_cast<TextOutput*>(target.file) : static_cast<TextOutput*>(target.handle);
  DescriptorTrackWriter writer(keywords, facts, *output);

  int64_t elapsed = 0;
  int samplesWritten = 0;
  // Holds a copy of the sample while exactly one has been written, for the display data at the
  // end. A second sample clears it.
  std::optional<TrackSample> only;
  static constexpr uint8_t kLineEnd[] = {0x0D, 0x0A};
  while (trackTime < end) {
    const TimeValue mediaTime = host::MapTrackTimeToMedia(trackTime, track);
    if (OSErr err = host::ReadMediaSample(media, mediaTime, data.get(), description.get(), nullptr, nullptr, nullptr)) return err;
    const auto descriptionBytes = std::span<const uint8_t>(*description.get(), static_cast<std::size_t>(host::HandleByteCount(description.get())));
    // The format code lies in bytes 4 to 7, so a shorter description can't be examined.
    if (descriptionBytes.size() < 8) return kInvalidSampleDescriptionError;
    const OSType format = ByteReader(descriptionBytes.subspan(4, 4), kNative).u32();
    if (format == kTimedTextSampleFormat) return kCannotOpenHandlerError;  // no text converter in this host
    // An unknown format ends the walk without an error, and what was written before it stands.
    if (format != kTextSampleFormat && format != kPlainTextSampleFormat) break;
    const auto d = format == kTextSampleFormat ? decodeTextDescription(descriptionBytes, kNative) : TextSampleDescription{};
    if (!d) return kInvalidSampleDescriptionError;
    auto parsed = parseSample({*data.get(), static_cast<std::size_t>(host::HandleByteCount(data.get()))}, *d, format);
    if (!parsed) return kInvalidSampleDescriptionError;
    TrackSample& smp = parsed->sample;

    TimeValue next = -1, trackDuration = 0;
    host::NextTrackTimeOfInterest(track, static_cast<int16_t>(kNextMediaSample | kWholeTrack | kEdgeIncluded), trackTime,
                                  kNormalRate, &next, &trackDuration);
    // From movie to media scale: 300 units at 600 per second become 500 at 1000 per second.
    const int64_t sampleDuration = host::RescaleTime(trackDuration, movieScale, mediaScale);
    elapsed += sampleDuration;

    if (target.handle) {
      output->write(smp.text, kRomanEncoding);
      output->write(kLineEnd, kRomanEncoding);
    } else if (descriptors) {
      // The header describes the whole track, so it goes out once, using the first sample's
      // settings.
      if (samplesWritten == 0) writer.header(smp, 0);
      // Relative times give the sample's own length, absolute ones the time at which it ends.
      // Samples of 500 and 300 are written as 500 and 300, or as 500 and 800.
      writer.sample(smp, relative ? sampleDuration : elapsed);
    } else {
      writer.textOnly(smp);
    }
    if (samplesWritten == 0) {
      s.displayData.displayFlags = smp.displayFlags;
      s.displayData.justification = smp.justification;
      s.displayData.background = {smp.background.red, smp.background.green, smp.background.blue};
      s.displayData.textBox = smp.defaultTextBox;
    }
    ++samplesWritten;
    only = samplesWritten == 1 ? std::optional<TrackSample>(smp) : std::nullopt;

    // The next sample, a gap, or an override of this one.
    TimeValue following = -1, followingDuration = 0;
    // Looks past the current sample until it meets an ordinary sample, a gap or the end. Overrides
    // are written on the way and the search goes on behind them. A `following` of -1 ends the
    // export.
    for (;;) {
      host::NextTrackTimeOfInterest(track, static_cast<int16_t>(kNextMediaSample | kWholeTrack), trackTime, kNormalRate, &following,
                                    &followingDuration);
      // Also rejects a time that doesn't move forward, which would keep the loops running on the
      // same sample.
      if (following < 0 || following <= trackTime || following >= end) {
        following = -1;
        break;
      }
      const TimeValue followingMedia = host::MapTrackTimeToMedia(following, track);
      if (followingMedia < 0) {
        if (followingDuration < 1) {
          following = -1;
          break;
        }
        const int64_t gap = host::RescaleTime(followingDuration, movieScale, mediaScale);
        elapsed += gap;
        if (target.file) {
          if (descriptors) {
            // A gap is timed like a sample, so absolute times after it stay in step.
            writer.gap(relative ? gap : elapsed);
          } else {
            // Plain text has no times, so a gap shows up as a line with a single space.
            static constexpr uint8_t kBlankLine[] = {' ', 0x0D, 0x0A};
            output->write(kBlankLine, kRomanEncoding);
          }
        }
        trackTime = following;
        // Resumes where the gap ends; the outer loop tests that time against `end`.
        following = following + followingDuration;
        break;
      }
      int16_t flags = 0;
      const OwnedHandle overrideData(host::AllocHandle(0));
      // An override is a non-sync sample with empty text, which changes the look of the sample
      // before it. Whatever fails a test here is left for the outer loop to read as the next
      // sample.
      if (descriptors && overrideData &&
          host::ReadMediaSample(media, followingMedia, overrideData.get(), nullptr, nullptr, nullptr, &flags) == kNoError &&
          (flags & kNotSyncSample)) {
        auto o = parseSample({*overrideData.get(), static_cast<std::size_t>(host::HandleByteCount(overrideData.get()))}, *d, format);
        if (o && o->sample.text.empty()) {
          const int64_t overrideDuration = host::RescaleTime(followingDuration, movieScale, mediaScale);
          elapsed += overrideDuration;
          writer.overrideSample(o->sample, relative ? overrideDuration : elapsed);
          // The search must continue from the override, or it would find the same one again.
          trackTime = following;
          continue;
        }
      }
      break;
    }
    if (following < 0) break;
    trackTime = following;
  }

  // What the export showed, for selector 0x100.
  TextDisplayData& dd = s.displayData;
  // -1 for both ends stands for no highlight.
  dd.hiliteStart = dd.hiliteEnd = -1;
  dd.useHiliteColor = 0;
  dd.scrollDelay = 0;
  dd.dropShadowOffset = {6, 6};
  dd.dropShadowTransparency = 127;
  // The values above remain when several samples were written. A lone sample puts in whatever
  // settings its own atoms carried, and its text box replaces the description's default box.
  if (samplesWritten == 1 && only) {
    if (only->hilite) {
      dd.hiliteStart = static_cast<int16_t>(only->hilite->first);
      dd.hiliteEnd = static_cast<int16_t>(only->hilite->second);
    }
    if (only->hiliteColor) {
      dd.hiliteColor = {only->hiliteColor->red, only->hiliteColor->green, only->hiliteColor->blue};
      dd.useHiliteColor = 1;
    }
    if (only->scrollDelay) dd.scrollDelay = *only->scrollDelay;
    if (only->dropShadowOffset) dd.dropShadowOffset = *only->dropShadowOffset;
    if (only->dropShadowTransparency) dd.dropShadowTransparency = *only->dropShadowTransparency;
    if (only->textBox) dd.textBox = *only->textBox;
  }
  s.encoding = writer.encoding();
  return kNoError;
}

ComponentResult toHandle(Storage storage, Handle handle, Movie movie, Track track, TimeValue start, TimeValue duration) {
  if (!handle || !movie) return kParamError;
  HandleOutput out(handle);
  if (OSErr err = runExport(stateOf(storage), movie, track, start, duration, {nullptr, &out})) return err;
  // The write calls return nothing, so a failed append surfaces here, after the walk.
  return out.error();
}

ComponentResult toFile(Storage storage, const FileSpec* file, Movie movie, Track track, TimeValue start, TimeValue duration) {
  if (!file || !movie) return kParamError;
  Track checked = nullptr;
  Media media = nullptr;
  // Checked before anything is created, so a movie without a text track leaves no file behind. The
  // track found is passed on, and runExport exports that same one.
  if (OSErr err = exportTrack(movie, track, &checked, &media)) return err;
  Handle alias = nullptr;
  if (OSErr err = host::MakeMinimalFileAlias(file, &alias)) return err;
  const OwnedHandle ownedAlias(alias);
  OwnedInstance handler;
  if (OSErr err = host::OpenDataHandler(alias, kAliasDataReference, kDataHandlerCanWrite, handler.out())) return err;
  if (!handler) return kNoDataHandlerError;
  namespace dh = data_handler_selectors;
  if (ComponentResult r = host::callComponent(handler.get(), dh::kCreateFile, kFileCreator, true)) return r;
  if (ComponentResult r = host::callComponent(handler.get(), dh::kOpenForWrite)) return r;
  // The one query on the open file: its size, which is not used.
  int64_t size = 0;
  ComponentResult result = host::callComponent(handler.get(), dh::kGetFileSize, &size);
  FileOutput out(handler.get());
  if (!result) result = runExport(stateOf(storage), movie, checked, start, duration, {&out, nullptr});
  // Runs after a failed export as well, so the text gathered so far is still written. The earlier
  // error takes precedence over one from the flush.
  const OSErr flushed = out.flush();
  if (!result) result = flushed;
  // Sets the length to what was written, so that a longer file that was there before keeps no old
  // tail. It must follow the flush, as size() leaves out buffered bytes.
  if (!result) result = host::callComponent(handler.get(), dh::kSetFileSize, out.size());
  // Reached after success and failure alike once the file is open; its own result is ignored.
  host::callComponent(handler.get(), dh::kCloseForWrite);
  return result;
}

ComponentResult getAuxiliaryData(Storage, void*, void*) { return kNoError; }

ComponentResult settingsDialog(Storage storage, Movie movie, Track track, TimeValue, TimeValue, bool* cancelled) {
  // runExportDialog sets the flag just for Cancel, so it has to start as false.
  if (cancelled) *cancelled = false;
  TextExporterState& s = stateOf(storage);
  if (!movie) {
    // With no movie there is no media scale to take, so an unset fraction starts at 600. A
    // fraction filled in here or below stays in the state even if the user cancels.
    if (s.timeFraction == 0) s.timeFraction = 600;
  } else {
    Track t = nullptr;
    Media m = nullptr;
    if (OSErr err = exportTrack(movie, track, &t, &m)) return err;
    if (s.timeFraction == 0) s.timeFraction = host::MediaTimeScale(m);
  }
  return runExportDialog(stateOf(storage), cancelled);
}

// Answers through `valid`; a movie or track that doesn't suit is a false answer, not an error. A
// given track is judged by its media type, otherwise the movie is searched for a text track.
ComponentResult validate(Storage, Movie movie, Track track, bool* valid) {
  if (!valid) return kParamError;
  if (track)
    *valid = host::MediaTypeOf(host::TrackMedia(track)) == kTextMediaType;
  else
    *valid = host::FindMovieTrackOfType(movie, 1, kTextMediaType, kEnabledTracksOnly | 4) != nullptr;
  return kNoError;
}

ComponentResult getSettings(Storage storage, Handle* out) {
  if (!out) return kParamError;
  *out = nullptr;
  const ComponentInstance self = stateOf(storage).words.self;
  int32_t value = 0, fraction = 0;
  // The values come from calls to the instance's own selectors, not from the state, so the saved
  // settings match what a client would get from kGetValue and kGetFraction.
  if (ComponentResult r = host::callComponent(self, sel::kGetValue, &value)) return r;
  if (ComponentResult r = host::callComponent(self, sel::kGetFraction, &fraction)) return r;
  Handle raw = nullptr;
  if (OSErr err = host::CreateAtomContainer(&raw)) return err;
  // Frees the container if an insert fails. On success release() hands it to the caller, and `out`
  // stays null until then.
  OwnedContainer container(raw);
  int32_t text = 0;
  if (OSErr err = host::InsertChildAtom(raw, atoms::kRoot, kTextAtom, 1, atoms::kAppend, 0, nullptr, &text)) return err;
  if (OSErr err = atoms::insertU32(raw, text, kSettingsAtom, static_cast<uint32_t>(value))) return err;
  // A fraction of 0 means unset and is left out, so loading these settings elsewhere doesn't clear
  // a fraction chosen there.
  if (fraction)
    if (OSErr err = atoms::insertU32(raw, text, kFractionAtom, static_cast<uint32_t>(fraction))) return err;
  *out = container.release();
  return kNoError;
}

// Reads what getSettings writes: a 'text' atom holding 'sttg' and 'timf'. Missing atoms are no
// error and leave the matching setting as it is, so a container from another component passes
// without effect.
ComponentResult setSettings(Storage storage, Handle container) {
  if (!container) return kParamError;
  const ComponentInstance self = stateOf(storage).words.self;
  const int32_t text = host::ChildAtomByIndex(container, atoms::kRoot, kTextAtom, atoms::kFirst, nullptr);
  if (!text) return kNoError;
  if (auto value = atoms::readU32(container, text, kSettingsAtom))
    if (ComponentResult r = host::callComponent(self, sel::kSetValue, static_cast<int32_t>(*value))) return r;
  if (auto fraction = atoms::readU32(container, text, kFractionAtom))
    if (ComponentResult r = host::callComponent(self, sel::kSetFraction, static_cast<int32_t>(*fraction))) return r;
  return kNoError;
}

ComponentResult getExtension(Storage, OSType* type) {
  if (!type) return kParamError;
  *type = fourcc("txt ");
  return kNoError;
}

ComponentResult getShortType(Storage storage, uint8_t* text) {
  if (!text) return kParamError;
  return host::LoadComponentString(stateOf(storage).words.self, text, kShortTypeStrings, kShortTypeString);
}

// Hands out a copy of what the latest export recorded, so it has to be asked for after the export.
ComponentResult getDisplayData(Storage storage, TextDisplayData* out) {
  if (!out) return kParamError;
  *out = stateOf(storage).displayData;
  return kNoError;
}

ComponentResult getFraction(Storage storage, int32_t* fraction) {
  if (!fraction) return kParamError;
  *fraction = stateOf(storage).timeFraction;
  return kNoError;
}

// Takes the number as it comes, without the range check of the dialog. Zero makes the next export
// use the media's time scale.
ComponentResult setFraction(Storage storage, int32_t fraction) {
  stateOf(storage).timeFraction = fraction;
  return kNoError;
}

// Packs two flags into one number: 0 for plain text, 1 for descriptors with absolute times, 2 for
// descriptors with relative ones. The time choice isn't visible while plain text is set.
ComponentResult getValue(Storage storage, int32_t* value) {
  if (!value) return kParamError;
  const TextExporterState& s = stateOf(storage);
  *value = s.textOnly ? 0 : s.relativeToSample ? 2 : 1;
  return kNoError;
}

ComponentResult setValue(Storage storage, int32_t value) {
  TextExporterState& s = stateOf(storage);
  // Any value but 1 and 2 selects plain text and leaves the time choice alone: after 2 and then 0,
  // relativeToSample is still 1.
  s.textOnly = value != 1 && value != 2;
  s.relativeToSample = value == 2 ? 1 : value == 1 ? 0 : s.relativeToSample;
  return kNoError;
}

// Pairs the selectors with their routines, so a new routine needs an entry here to be reached by a
// call. The table is also the argument of its own kCanDo routine. The value and fraction selectors
// have to stay, since getSettings and setSettings call them.
constexpr SelectorTable kTable{layouts::kTextExporter,
                               DispatchVariant::plain,
                               DelegateWord::none,
                               {
                                   {selectors::kOpen, routine<&open>()},
                                   {selectors::kClose, routine<&close>()},
                                   {selectors::kCanDo, routine<&canDoRoutine<kTable>>()},
                                   {selectors::kVersion, routine<&versionRoutine<ids::kTextMovieExporter.reports>>()},
                                   {sel::kToHandle, routine<&toHandle>()},
                                   {sel::kToFile, routine<&toFile>()},
                                   {sel::kGetAuxiliaryData, routine<&getAuxiliaryData>()},
                                   {sel::kDialog, routine<&settingsDialog>()},
                                   {sel::kValidate, routine<&validate>()},
                                   {sel::kGetSettings, routine<&getSettings>()},
                                   {sel::kSetSettings, routine<&setSettings>()},
                                   {sel::kExtension, routine<&getExtension>()},
                                   {sel::kShortType, routine<&getShortType>()},
                                   {sel::kDisplayData, routine<&getDisplayData>()},
                                   {sel::kGetFraction, routine<&getFraction>()},
                                   {sel::kSetFraction, routine<&setFraction>()},
                                   {sel::kGetValue, routine<&getValue>()},
                                   {sel::kSetValue, routine<&setValue>()},
                               }};

}  // namespace

// A new exporter starts with plain text, so descriptors must be asked for through the dialog or
// setValue.
void TextExporterState::initialize() { textOnly = 1; }

// Frees the list that open loaded. Clearing the pointer makes a second call do nothing and lets
// keywordsOf return an empty list.
void TextExporterState::release() {
  if (keywordList) host::ReleaseHandle(keywordList);
  keywordList = nullptr;
}

}  // namespace velumar::movie

// The exported entry point. C linkage keeps the name unmangled, so it can be looked up as written.
extern "C" VELUMAR_EXPORT velumar::ComponentResult SpitTextComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::movie::kTable, params, storage);
}
