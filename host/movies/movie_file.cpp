// Movie files in the ISO base media file format (ISO/IEC 14496-12): 'ftyp',
// 'mdat' with every sample, and 'moov' with 'mvhd' and per track 'tkhd',
// 'edts'/'elst', 'mdia' ('mdhd', 'hdlr', 'minf' with 'stbl': 'stsd',
// 'stts', 'stss', 'stsc', 'stsz', 'stco'). Text media are a 'text'
// handler whose sample entries are the text sample descriptions, stored
// big-endian.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>

#include "host/movies/movie_model.h"
#include "velumar/bytes.h"

namespace velumar::host {
namespace {

// Sample descriptions are kept in this order in memory but in big-endian order in the file, so
// storedEntry and nativeEntry convert between the two on the way out and in.
constexpr ByteOrder kNative = std::endian::native == std::endian::little ? ByteOrder::little : ByteOrder::big;
// Shared by the movie header, the track headers and the text media header through matrix(). Its
// nine 32-bit values take 36 bytes, which readTrack skips without looking at them.
constexpr uint32_t kMatrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
// Files larger than this are not read (every byte is held in memory).
constexpr std::size_t kMaxMovieFileBytes = std::size_t{1} << 31;
constexpr OSType kHandlerReference = fourcc("mhlr");

// A box around what `body` writes; the size is patched afterwards.
template <class F>
void box(ByteWriter& w, OSType type, F&& body) {
  // The start is kept as an offset, not a pointer, so it stays valid while the body makes the
  // buffer grow and while boxes nest inside one another.
  const std::size_t start = w.size();
  w.u32be(0);
  w.u32be(type);
  body();
  // The size counts the 8 header bytes as well: a body of 12 bytes, as in 'ftyp', gives 20.
  w.patch32be(start, static_cast<uint32_t>(w.size() - start));
}

// Version and flags share one 32-bit word, with the version in the top byte. Flags must therefore
// fit in 24 bits, or they would alter the version.
void fullBoxHeader(ByteWriter& w, uint8_t version, uint32_t flags) { w.u32be((uint32_t{version} << 24) | flags); }
void matrix(ByteWriter& w) {
  for (uint32_t v : kMatrix) w.u32be(v);
}

// The stored (big-endian) entry of a description kept in native order.
std::vector<uint8_t> storedEntry(const std::vector<uint8_t>& native) {
  // At least 8 bytes are needed to look at the format, which follows the 4-byte size. A text
  // description that fails to decode falls through to the generic path below and keeps its bytes.
  if (native.size() >= 8) {
    ByteReader r(native, kNative);
    r.skip(4);
    if (r.u32() == kTextSampleFormat) {
      if (auto d = decodeTextDescription(native, kNative)) {
        d->descriptionSize = 0;
        d->dataRefIndex = 1;
        return encodeTextDescription(*d, ByteOrder::big);
      }
    }
  }
  // Other formats keep their own bytes; only the entry header is ours.
  std::vector<uint8_t> stored = native;
  // The 16-byte entry header is copied over the front further down, so a shorter description is
  // padded with zeros first. A 10-byte one is stored as 16 bytes.
  if (stored.size() < 16) stored.resize(16, 0);
  ByteReader r(stored, kNative);
  r.skip(4);
  const uint32_t format = r.u32();
  // The entry header is 4 bytes of size, 4 of format, 6 of zeros and a 2-byte data reference
  // index. Index 1 refers to the single 'dref' entry that writeTrack emits.
  ByteWriter h(ByteOrder::big);
  h.u32(static_cast<uint32_t>(stored.size()));
  h.u32(format);
  h.zeros(6);
  h.u16(1);
  std::copy(h.bytes().begin(), h.bytes().end(), stored.begin());
  return stored;
}

// The reverse of storedEntry. The caller must pass at least 16 bytes, because the generic path
// overwrites that many at the front without checking; readTrack refuses shorter entries before
// calling.
std::vector<uint8_t> nativeEntry(std::span<const uint8_t> stored) {
  ByteReader r(stored);
  r.skip(4);
  const uint32_t format = r.u32();
  if (format == kTextSampleFormat) {
    if (auto d = decodeTextDescription(stored, ByteOrder::big)) {
      d->descriptionSize = 0;
      return encodeTextDescription(*d, kNative);
    }
  }
  std::vector<uint8_t> native(stored.begin(), stored.end());
  ByteWriter h(kNative);
  h.u32(static_cast<uint32_t>(native.size()));
  h.u32(format);
  h.zeros(6);
  h.u16(1);
  std::copy(h.bytes().begin(), h.bytes().end(), native.begin());
  return native;
}

// Writes one 'trak'. The samples must already lie back to back in the file from firstOffset on, in
// the order of the media's sample list, since the chunk offsets are computed from the sizes and
// not looked up.
void writeTrack(ByteWriter& w, const MovieRecord& movie, const TrackRecord& t, uint32_t firstOffset) {
  const MediaRecord* m = t.media.get();
  box(w, fourcc("trak"), [&] {
    box(w, fourcc("tkhd"), [&] {
      // Bit 0 marks the track as enabled, and readTrack tests that same bit. The other bit is set
      // either way.
      fullBoxHeader(w, 0, t.enabled ? 0x3 : 0x2);
      w.u32be(0);
      w.u32be(0);
      w.u32be(static_cast<uint32_t>(t.id));
      w.u32be(0);
      w.u32be(static_cast<uint32_t>(t.duration()));
      w.zeros(8);
      w.u16be(0);  // layer
      w.u16be(0);  // alternate group
      w.u16be(static_cast<uint16_t>(t.volume));
      w.u16be(0);
      matrix(w);
      w.u32be(static_cast<uint32_t>(t.width));
      w.u32be(static_cast<uint32_t>(t.height));
    });
    if (!t.edits.empty()) {
      box(w, fourcc("edts"), [&] {
        box(w, fourcc("elst"), [&] {
          fullBoxHeader(w, 0, 0);
          w.u32be(static_cast<uint32_t>(t.edits.size()));
          for (const EditEntry& e : t.edits) {
            w.u32be(static_cast<uint32_t>(e.duration));
            w.i32be(e.mediaTime);
            w.u32be(static_cast<uint32_t>(e.rate));
          }
        });
      });
    }
    // This leaves just the 'trak' lambda, so the box size is still patched. A track without media
    // consists of its header and any edits.
    if (!m) return;
    box(w, fourcc("mdia"), [&] {
      box(w, fourcc("mdhd"), [&] {
        fullBoxHeader(w, 0, 0);
        w.u32be(0);
        w.u32be(0);
        w.u32be(static_cast<uint32_t>(m->scale));
        w.u32be(static_cast<uint32_t>(m->duration()));
        w.u16be(static_cast<uint16_t>(m->language));
        w.u16be(0);
      });
      box(w, fourcc("hdlr"), [&] {
        fullBoxHeader(w, 0, 0);
        w.u32be(kHandlerReference);
        w.u32be(m->type);
        w.zeros(12);
        static constexpr char kName[] = "Text Media Handler";
        // The name is stored as a length byte followed by its characters. Subtracting 1 drops the
        // terminating NUL, which leaves 18.
        w.u8(sizeof kName - 1);
        w.append(kName, sizeof kName - 1);
      });
      box(w, fourcc("minf"), [&] {
        box(w, fourcc("gmhd"), [&] {
          box(w, fourcc("gmin"), [&] {
            fullBoxHeader(w, 0, 0);
            w.u16be(0x40);
            w.u16be(0x8000);
            w.u16be(0x8000);
            w.u16be(0x8000);
            w.u16be(0);
            w.u16be(0);
          });
          // The extra header box with its matrix belongs to text media; other types get 'gmin'
          // alone.
          if (m->type == kTextMediaType) box(w, fourcc("text"), [&] { matrix(w); });
        });
        box(w, fourcc("dinf"), [&] {
          box(w, fourcc("dref"), [&] {
            fullBoxHeader(w, 0, 0);
            w.u32be(1);
            box(w, fourcc("url "), [&] { fullBoxHeader(w, 0, 1); });  // data in this file
          });
        });
        box(w, fourcc("stbl"), [&] {
          box(w, fourcc("stsd"), [&] {
            fullBoxHeader(w, 0, 0);
            w.u32be(static_cast<uint32_t>(m->descriptions.size()));
            for (const auto& d : m->descriptions) w.append(storedEntry(d));
          });
          box(w, fourcc("stts"), [&] {
            fullBoxHeader(w, 0, 0);
            // Neighbouring samples of equal duration are merged into runs of count and duration.
            // Durations 10, 10, 20 become (2, 10) and (1, 20).
            std::vector<std::pair<uint32_t, int32_t>> runs;
            for (const SampleEntry& s : m->samples) {
              if (!runs.empty() && runs.back().second == s.duration)
                ++runs.back().first;
              else
                runs.emplace_back(1, s.duration);
            }
            w.u32be(static_cast<uint32_t>(runs.size()));
            for (auto [count, duration] : runs) {
              w.u32be(count);
              w.u32be(static_cast<uint32_t>(duration));
            }
          });
          // By the format's rule, a missing 'stss' means that every sample is a sync sample, so
          // the table is written as soon as one sample is not. If none is, it is written with a
          // count of 0.
          if (std::any_of(m->samples.begin(), m->samples.end(), [](const SampleEntry& s) { return !s.sync; })) {
            box(w, fourcc("stss"), [&] {
              fullBoxHeader(w, 0, 0);
              const auto count = std::count_if(m->samples.begin(), m->samples.end(), [](const SampleEntry& s) { return s.sync; });
              w.u32be(static_cast<uint32_t>(count));
              // Sample numbers in the file start at 1, hence i + 1.
              for (std::size_t i = 0; i < m->samples.size(); ++i)
                if (m->samples[i].sync) w.u32be(static_cast<uint32_t>(i + 1));
            });
          }
          // One chunk per sample, so that each keeps its own description.
          box(w, fourcc("stsc"), [&] {
            fullBoxHeader(w, 0, 0);
            std::vector<std::pair<uint32_t, int32_t>> entries;
            // An entry holds until the first chunk of the next one, so a new entry is needed just
            // where the description changes. As chunk and sample numbers coincide, descriptions 1,
            // 1, 2 give entries starting at chunks 1 and 3.
            for (std::size_t i = 0; i < m->samples.size(); ++i)
              if (entries.empty() || entries.back().second != m->samples[i].description)
                entries.emplace_back(static_cast<uint32_t>(i + 1), m->samples[i].description);
            w.u32be(static_cast<uint32_t>(entries.size()));
            for (auto [chunk, description] : entries) {
              w.u32be(chunk);
              w.u32be(1);
              w.u32be(static_cast<uint32_t>(description));
            }
          });
          box(w, fourcc("stsz"), [&] {
            fullBoxHeader(w, 0, 0);
            // A uniform size of 0 announces that a table with one size per sample follows.
            w.u32be(0);
            w.u32be(static_cast<uint32_t>(m->samples.size()));
            for (const SampleEntry& s : m->samples) w.u32be(s.size);
          });
          box(w, fourcc("stco"), [&] {
            fullBoxHeader(w, 0, 0);
            w.u32be(static_cast<uint32_t>(m->samples.size()));
            // With one chunk per sample, each offset is the previous one plus the previous size.
            // The first track starts at 28, after 20 bytes of 'ftyp' and 8 of 'mdat' header;
            // samples of 10 and 5 bytes then get offsets 28 and 38.
            uint32_t offset = firstOffset;
            for (const SampleEntry& s : m->samples) {
              w.u32be(offset);
              offset += s.size;
            }
          });
        });
      });
    });
  });
  (void)movie;
}

// ---- Reading ---------------------------------------------------------------

struct BoxView {
  OSType type = 0;
  // A view into the caller's buffer, without the box header. The buffer must outlive it.
  std::span<const uint8_t> body;
};

// The boxes of a span, stopping at the first that does not fit.
std::vector<BoxView> boxesOf(std::span<const uint8_t> data) {
  std::vector<BoxView> boxes;
  ByteReader r(data);
  while (r.remaining() >= 8) {
    uint64_t size = r.u32be();
    const OSType type = r.u32be();
    std::size_t header = 8;
    // A size of 1 means a 64-bit size follows the type, which makes the header 16 bytes long.
    if (size == 1) {
      if (!r.has(8)) break;
      size = (uint64_t{r.u32be()} << 32) | r.u32be();
      header = 16;
    } else if (size == 0) {
      // A size of 0 means the box runs to the end of its parent. The 8 header bytes are already
      // consumed, so they are added back to match the sizes read from the file.
      size = r.remaining() + 8;
    }
    // The first test must come first: it keeps size - header from wrapping round to a huge number
    // when the stated size is smaller than the header.
    if (size < header || size - header > r.remaining()) break;
    boxes.push_back({type, r.bytes(static_cast<std::size_t>(size - header))});
  }
  return boxes;
}

// Returns the first box of that type. A missing box and one with no content both give an empty
// span, so lookups can be nested without checks and the callers detect the gap when they read.
std::span<const uint8_t> child(std::span<const uint8_t> parent, OSType type) {
  for (const BoxView& b : boxesOf(parent))
    if (b.type == type) return b.body;
  return {};
}

// Builds the track apart from the movie and adds it at the very end, so an error return leaves no
// half-read track in the list. Sample data are copied out of `file`, because chunk offsets count
// from the start of the whole file and not from the 'trak' box.
OSErr readTrack(std::span<const uint8_t> file, std::span<const uint8_t> trak, MovieRecord& movie) {
  auto track = std::make_unique<TrackRecord>();
  track->movie = &movie;
  ByteReader tkhd(child(trak, fourcc("tkhd")));
  const uint8_t version = tkhd.u8();
  const uint32_t flags = (uint32_t{tkhd.u8()} << 16) | tkhd.u16be();
  // Version 1 headers store times and durations in 8 bytes instead of 4, so the skips here and in
  // 'mdhd' depend on the version.
  tkhd.skip(version == 1 ? 16 : 8);
  track->id = static_cast<int32_t>(tkhd.u32be());
  tkhd.skip(4 + (version == 1 ? 8 : 4) + 8 + 4);
  track->volume = tkhd.i16be();
  tkhd.skip(2 + 36);
  track->width = static_cast<Fixed>(tkhd.u32be());
  track->height = static_cast<Fixed>(tkhd.u32be());
  if (!tkhd.ok()) return kInvalidTrackError;
  track->enabled = flags & 1;
  // The next ID stored in 'mvhd' is not read; the counter is worked out from the tracks
  // themselves. A track with ID 3 raises it to at least 4.
  movie.nextTrackId = std::max(movie.nextTrackId, track->id + 1);

  auto mdia = child(trak, fourcc("mdia"));
  ByteReader mdhd(child(mdia, fourcc("mdhd")));
  const uint8_t mv = mdhd.u8();
  mdhd.skip(3 + (mv == 1 ? 16 : 8));
  const auto scale = static_cast<int32_t>(mdhd.u32be());
  mdhd.skip(mv == 1 ? 8 : 4);
  const int16_t language = mdhd.i16be();
  ByteReader hdlr(child(mdia, fourcc("hdlr")));
  hdlr.skip(8);
  OSType mediaType = hdlr.u32be();
  // The scale must be positive because it is a divisor when the default edit is made below. Stored
  // values of 2^31 and more turn negative in the cast and are refused here too.
  if (!mdhd.ok() || !hdlr.ok() || scale <= 0) return kInvalidMediaError;
  // Both subtitle handler types are treated as text media from here on, and would be saved as
  // such.
  if (mediaType == fourcc("sbtl") || mediaType == fourcc("subt")) mediaType = kTextMediaType;
  MediaRecord* media = newMediaOf(track.get(), mediaType, scale);
  media->language = language;

  auto stbl = child(child(mdia, fourcc("minf")), fourcc("stbl"));
  ByteReader stsd(child(stbl, fourcc("stsd")));
  stsd.skip(4);
  const uint32_t entries = stsd.u32be();
  for (uint32_t i = 0; i < entries && stsd.ok() && stsd.remaining() >= 16; ++i) {
    const uint32_t size = stsd.u32be();
    // The 4 size bytes have been consumed, so just size - 4 more must be present. The minimum of
    // 16 is what nativeEntry requires, and it also keeps the subtraction from wrapping.
    if (size < 16 || size - 4 > stsd.remaining()) return kInvalidMediaError;
    // Steps back over the size field so that the span passed on holds the whole entry, header
    // included.
    stsd.seek(stsd.offset() - 4);
    media->descriptions.push_back(nativeEntry(stsd.bytes(size)));
  }

  // Sample sizes, durations, sync flags, descriptions and offsets.
  ByteReader stsz(child(stbl, fourcc("stsz")));
  stsz.skip(4);
  const uint32_t uniformSize = stsz.u32be();
  const uint32_t count = stsz.u32be();
  // The samples must fit the file: a size table of 4 bytes each, or a
  // uniform size whose total the file holds.
  if (!stsz.ok() || (uniformSize == 0 && count > stsz.remaining() / 4) ||
      (uniformSize != 0 && uint64_t{count} * uniformSize > file.size()))
    return kInvalidMediaError;
  std::vector<SampleEntry>& samples = media->samples;
  // Safe to size from the file's count only after the check above, which ties the count to bytes
  // that are really there.
  samples.resize(count);

  ByteReader stts(child(stbl, fourcc("stts")));
  stts.skip(4);
  uint32_t runs = stts.u32be();
  std::size_t k = 0;
  // Kept in 64 bits so that the sum can pass the 32-bit limit and be caught. Runs (2, 10) and (1,
  // 20) give start times 0, 10 and 20 and leave 40 here.
  int64_t time = 0;
  for (uint32_t i = 0; i < runs && stts.has(8) && k < count; ++i) {
    const uint32_t n = stts.u32be();
    const uint32_t d = stts.u32be();
    for (uint32_t j = 0; j < n && k < count; ++j, ++k) {
      samples[k].duration = static_cast<int32_t>(std::min<uint32_t>(d, std::numeric_limits<int32_t>::max()));
      samples[k].time = static_cast<int32_t>(time);
      time += samples[k].duration;
      if (time > std::numeric_limits<int32_t>::max()) return kInvalidMediaError;
    }
  }
  // A time table that covers fewer samples than 'stsz' lists is an error; surplus entries are
  // ignored.
  if (k != count) return kInvalidMediaError;

  if (auto stssBody = child(stbl, fourcc("stss")); !stssBody.empty()) {
    ByteReader stss(stssBody);
    stss.skip(4);
    const uint32_t n = stss.u32be();
    // The table names the sync samples, so all flags are cleared first and the listed ones set
    // again. Numbers outside 1 to count are skipped.
    for (SampleEntry& s : samples) s.sync = false;
    for (uint32_t i = 0; i < n && stss.has(4); ++i) {
      const uint32_t index = stss.u32be();
      if (index >= 1 && index <= count) samples[index - 1].sync = true;
    }
  }

  // Offsets come from 'stco', or from 'co64' if there is no 'stco'. The stated count is limited by
  // the bytes present; too few chunks show up later as missing samples.
  std::vector<uint64_t> chunkOffsets;
  if (auto stco = child(stbl, fourcc("stco")); !stco.empty()) {
    ByteReader r(stco);
    r.skip(4);
    const uint32_t n = r.u32be();
    for (uint32_t i = 0; i < n && r.has(4); ++i) chunkOffsets.push_back(r.u32be());
  } else if (auto co64 = child(stbl, fourcc("co64")); !co64.empty()) {
    ByteReader r(co64);
    r.skip(4);
    const uint32_t n = r.u32be();
    for (uint32_t i = 0; i < n && r.has(8); ++i) chunkOffsets.push_back((uint64_t{r.u32be()} << 32) | r.u32be());
  }
  ByteReader stsc(child(stbl, fourcc("stsc")));
  stsc.skip(4);
  const uint32_t stscEntries = stsc.u32be();
  struct ChunkRun {
    uint32_t first, perChunk, description;
  };
  std::vector<ChunkRun> chunkRuns;
  // The braces matter: an initializer list is evaluated left to right, so the three reads fill
  // first, perChunk and description in file order.
  for (uint32_t i = 0; i < stscEntries && stsc.has(12); ++i) chunkRuns.push_back({stsc.u32be(), stsc.u32be(), stsc.u32be()});
  k = 0;
  for (std::size_t c = 0; c < chunkOffsets.size() && k < count; ++c) {
    const auto chunk = static_cast<uint32_t>(c + 1);
    const ChunkRun* run = nullptr;
    // Picks the last run that starts at or before this chunk, which relies on runs in ascending
    // order. With runs starting at 1 and 3, chunk 2 uses the first and chunk 3 the second.
    for (const ChunkRun& cr : chunkRuns)
      if (cr.first <= chunk) run = &cr;
    if (!run) return kInvalidMediaError;
    uint64_t offset = chunkOffsets[c];
    for (uint32_t j = 0; j < run->perChunk && k < count; ++j, ++k) {
      // The 'stsz' reader still stands at the start of its table, and sizes are taken from it one
      // by one across all chunks. Samples must therefore be visited in order.
      const uint32_t size = uniformSize ? uniformSize : stsz.u32be();
      // Comparing the size with what is left after the offset avoids adding the two, which could
      // wrap for a huge 64-bit offset.
      if (!stsz.ok() || offset > file.size() || size > file.size() - offset) return kInvalidMediaError;
      // From here on the offset refers to the media's own bytes, not to the file. Samples of 10
      // and 5 bytes get 0 and 10, wherever their chunks were.
      samples[k].offset = media->bytes.size();
      samples[k].size = size;
      media->bytes.insert(media->bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset),
                          file.begin() + static_cast<std::ptrdiff_t>(offset + size));
      // Description numbers start at 1, so 0 is refused as well as numbers past the end of the
      // list.
      if (run->description < 1 || run->description > media->descriptions.size()) return kInvalidMediaError;
      samples[k].description = static_cast<int32_t>(run->description);
      offset += size;
    }
  }
  // The chunks must account for every sample; otherwise some would be left without data or a
  // description.
  if (k != count) return kInvalidMediaError;

  if (auto elst = child(child(trak, fourcc("edts")), fourcc("elst")); !elst.empty()) {
    ByteReader r(elst);
    const uint8_t ev = r.u8();
    r.skip(3);
    const uint32_t n = r.u32be();
    int32_t start = 0;
    for (uint32_t i = 0; i < n && r.has(ev == 1 ? 20 : 12); ++i) {
      EditEntry e;
      const uint64_t d = ev == 1 ? (uint64_t{r.u32be()} << 32) | r.u32be() : r.u32be();
      const int64_t mt = ev == 1 ? static_cast<int64_t>((uint64_t{r.u32be()} << 32) | r.u32be()) : r.i32be();
      e.rate = static_cast<Fixed>(r.u32be());
      // Comparing with the room left above `start` keeps the running sum within 32 bits, so every
      // edit's start and end can be represented.
      if (d > static_cast<uint64_t>(std::numeric_limits<int32_t>::max() - start)) return kInvalidTrackError;
      e.trackStart = start;
      e.duration = static_cast<int32_t>(d);
      // A negative media time marks an edit that shows no media and is normalised to -1. Times
      // beyond 32 bits get the same value.
      e.mediaTime = mt < 0 || mt > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(mt);
      start += e.duration;
      // Edits of zero length are dropped; they would not move `start` anyway.
      if (e.duration > 0) track->edits.push_back(e);
    }
  } else if (media->duration() > 0) {
    // Without an edit list the whole media plays once from the start. Its duration is converted
    // from media to movie units: 500 at a media scale of 1000 becomes 300 at a movie scale of 600.
    // The product is taken in 64 bits before dividing.
    track->edits.push_back({0, static_cast<int32_t>(int64_t{media->duration()} * movie.scale / media->scale), 0, kNormalRate});
  }
  movie.tracks.push_back(std::move(track));
  return kNoError;
}

}  // namespace

// Builds the whole file in memory, then saves it. The samples go before 'moov', so their offsets
// are known by the time the chunk tables are written and nothing needs a second pass.
OSErr writeMovieFile(const MovieRecord& movie, const std::string& path) {
  ByteWriter w(ByteOrder::big);
  box(w, fourcc("ftyp"), [&] {
    w.u32be(fourcc("qt  "));
    w.u32be(0x200);
    w.u32be(fourcc("qt  "));
  });
  // Every sample in one 'mdat', track by track.
  std::vector<uint32_t> firstOffsets;
  // Starts at 8 for the box's own header. The total is worked out before any sample is copied, so
  // a movie whose offsets would not fit in 32 bits is refused early.
  uint64_t mdatSize = 8;
  for (const auto& t : movie.tracks)
    if (t->media)
      for (const SampleEntry& s : t->media->samples) mdatSize += s.size;
  if (mdatSize + w.size() > std::numeric_limits<uint32_t>::max()) return kParamError;
  w.u32be(static_cast<uint32_t>(mdatSize));
  w.u32be(fourcc("mdat"));
  for (const auto& t : movie.tracks) {
    // Recorded for tracks without media too, so that the list keeps the same indexes as
    // movie.tracks for the loop that calls writeTrack.
    firstOffsets.push_back(static_cast<uint32_t>(w.size()));
    if (t->media)
      for (const SampleEntry& s : t->media->samples) w.append(t->media->dataOf(s));
  }
  box(w, fourcc("moov"), [&] {
    box(w, fourcc("mvhd"), [&] {
      fullBoxHeader(w, 0, 0);
      w.u32be(0);
      w.u32be(0);
      w.u32be(static_cast<uint32_t>(movie.scale));
      w.u32be(static_cast<uint32_t>(movie.duration()));
      w.u32be(0x10000);
      w.u16be(0x100);
      w.zeros(10);
      matrix(w);
      w.zeros(24);
      w.u32be(static_cast<uint32_t>(movie.nextTrackId));
    });
    for (std::size_t i = 0; i < movie.tracks.size(); ++i) writeTrack(w, movie, *movie.tracks[i], firstOffsets[i]);
  });
  // Written beside the target and renamed over it, so a failed save leaves
  // an existing file as it was.
  const std::string temporary = path + ".part";
  {
    // The enclosing block ends the stream's life, so the file is flushed and closed before it is
    // renamed.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return kFileNotFoundError;
    out.write(reinterpret_cast<const char*>(w.bytes().data()), static_cast<std::streamsize>(w.size()));
    if (!out) {
      std::remove(temporary.c_str());
      return kIOError;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return kIOError;
  }
  return kNoError;
}

OSErr readMovieFile(const std::string& path, std::unique_ptr<MovieRecord>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return kFileNotFoundError;
  in.seekg(0, std::ios::end);
  // A failed position query gives -1, which is clamped to 0 so that it does not become an enormous
  // length. An empty file then fails in parseMovieFile for lack of a 'moov'.
  const auto length = static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0));
  if (length > kMaxMovieFileBytes) return kInvalidMovieError;
  in.seekg(0);
  std::vector<uint8_t> file(length);
  in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(length));
  if (!in) return kInvalidMovieError;
  return parseMovieFile(file, out);
}

// Works on bytes already in memory. The finished movie holds copies and no views, so `file` may be
// released afterwards. `out` is assigned on success alone and keeps its old value on any error.
OSErr parseMovieFile(std::span<const uint8_t> file, std::unique_ptr<MovieRecord>& out) {
  auto moov = child(file, fourcc("moov"));
  ByteReader mvhd(child(moov, fourcc("mvhd")));
  const uint8_t version = mvhd.u8();
  mvhd.skip(3 + (version == 1 ? 16 : 8));
  const auto scale = static_cast<int32_t>(mvhd.u32be());
  if (moov.empty() || !mvhd.ok() || scale <= 0) return kInvalidMovieError;
  auto movie = std::make_unique<MovieRecord>();
  movie->scale = scale;
  for (const BoxView& b : boxesOf(moov)) {
    if (b.type != fourcc("trak")) continue;
    // One unreadable track rejects the whole movie; boxes of other types are passed over.
    if (OSErr err = readTrack(file, b.body, *movie)) return err;
  }
  for (const auto& t : movie->tracks) {
    // Track sizes are 16.16 fixed point, so the shift keeps the whole pixels: 0x1400000 becomes
    // 320. The movie box grows to the largest width and the largest height, which may come from
    // different tracks.
    const auto w = static_cast<int16_t>(t->width >> 16), h = static_cast<int16_t>(t->height >> 16);
    movie->box.right = std::max(movie->box.right, w);
    movie->box.bottom = std::max(movie->box.bottom, h);
  }
  out = std::move(movie);
  return kNoError;
}

}  // namespace velumar::host
