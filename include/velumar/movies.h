// Movies, tracks, media, samples and the text media: the records and codes
// that cross the boundary, and the stored form of a text sample description.
//
// Movies, tracks, media and text layouts are host objects reached through
// opaque pointers; operations given one that is not live answer -50.
// Times are 32-bit counts of a time scale: the movie's for track times,
// the media's for media times.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velumar/bytes.h"
#include "velumar/imaging.h"
#include "velumar/types.h"

namespace velumar {

struct MovieRecord;
struct TrackRecord;
struct MediaRecord;
struct TextLayoutRecord;
using Movie = MovieRecord*;
using Track = TrackRecord*;
using Media = MediaRecord*;
using TextLayout = TextLayoutRecord*;
using TimeValue = int32_t;
using TimeScale = int32_t;

inline constexpr OSType kTextMediaType = fourcc("text");
inline constexpr OSType kTextSampleFormat = fourcc("text");
inline constexpr OSType kPlainTextSampleFormat = fourcc("teXt");
inline constexpr OSType kTimedTextSampleFormat = fourcc("tx3g");
inline constexpr OSType kMediaHandlerType = fourcc("mhlr");
inline constexpr OSType kTextConverterType = fourcc("txtc");

// Movie errors the text components rely on.
inline constexpr OSErr kInvalidMediaError = -2008;
inline constexpr OSErr kInvalidMovieError = -2010;
inline constexpr OSErr kInvalidTrackError = -2009;
inline constexpr OSErr kInvalidSampleDescriptionError = -2018;
inline constexpr OSErr kNoSyncSampleError = -2015;
inline constexpr OSErr kBadAuxiliaryDataError = -2057;
inline constexpr OSErr kNoSampleAtTimeError = -2014;

// Flags of the time-of-interest calls.
inline constexpr int16_t kNextMediaSample = 0x0001;
inline constexpr int16_t kNextSyncSample = 0x0008;
inline constexpr int16_t kEdgeIncluded = 0x4000;
inline constexpr int16_t kWholeTrack = static_cast<int16_t>(0x8000);
// FindMovieTrackOfType flags: 1 enabled tracks only, 4 by media type.
inline constexpr int32_t kEnabledTracksOnly = 1;
// Sample flags: 1 = not a sync sample.
inline constexpr int16_t kNotSyncSample = 1;
// Rates are 16.16.
inline constexpr Fixed kNormalRate = 0x00010000;

// Text sample description: 60 bytes as built in a handle, native byte
// order; the same fields big-endian make a 'text' sample entry of a movie
// file.
struct StyleRun {
  int32_t start = 0;
  int16_t lineHeight = 0;
  int16_t ascent = 0;
  int16_t font = 1;
  uint8_t face = 0;
  uint8_t flags = 0;  // 2: the run's text is UTF-16
  int16_t size = 12;
  RGBColor color{0xFFFF, 0xFFFF, 0xFFFF};
};

inline bool sameColor(const RGBColor& a, const RGBColor& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline constexpr std::size_t kStyleRunSize = 20;

struct TextSampleDescription {
  int32_t descriptionSize = 0;
  OSType dataFormat = 0;
  int16_t dataRefIndex = 0;
  uint32_t displayFlags = 0;
  int32_t textJustification = 1;
  RGBColor background{0, 0, 0};
  Rect defaultTextBox;
  StyleRun defaultStyle;
  std::vector<uint8_t> fontName;  // without its length byte
};
inline constexpr std::size_t kTextDescriptionSize = 60;
inline constexpr std::size_t kTextDescriptionFixedSize = 58;  // before the font name

inline void writeStyleRun(ByteWriter& w, const StyleRun& r) {
  w.u32(static_cast<uint32_t>(r.start));
  w.u16(static_cast<uint16_t>(r.lineHeight));
  w.u16(static_cast<uint16_t>(r.ascent));
  w.u16(static_cast<uint16_t>(r.font));
  w.u8(r.face);
  w.u8(r.flags);
  w.u16(static_cast<uint16_t>(r.size));
  w.u16(r.color.red);
  w.u16(r.color.green);
  w.u16(r.color.blue);
}

inline StyleRun readStyleRun(ByteReader& r) {
  StyleRun s;
  s.start = r.i32();
  s.lineHeight = r.i16();
  s.ascent = r.i16();
  s.font = r.i16();
  s.face = r.u8();
  s.flags = r.u8();
  s.size = r.i16();
  s.color.red = r.u16();
  s.color.green = r.u16();
  s.color.blue = r.u16();
  return s;
}

// The description's bytes in a byte order; at least 60 bytes, padded.
inline std::vector<uint8_t> encodeTextDescription(const TextSampleDescription& d, ByteOrder order) {
  ByteWriter w(order);
  const std::size_t nameLength = d.fontName.size() > 255 ? 255 : d.fontName.size();
  std::size_t total = kTextDescriptionFixedSize + 1 + nameLength;
  if (total < kTextDescriptionSize) total = kTextDescriptionSize;
  w.u32(d.descriptionSize ? static_cast<uint32_t>(d.descriptionSize) : static_cast<uint32_t>(total));
  w.u32(d.dataFormat);
  w.u32(0);
  w.u16(0);
  w.u16(static_cast<uint16_t>(d.dataRefIndex));
  w.u32(d.displayFlags);
  w.u32(static_cast<uint32_t>(d.textJustification));
  w.u16(d.background.red);
  w.u16(d.background.green);
  w.u16(d.background.blue);
  w.u16(static_cast<uint16_t>(d.defaultTextBox.top));
  w.u16(static_cast<uint16_t>(d.defaultTextBox.left));
  w.u16(static_cast<uint16_t>(d.defaultTextBox.bottom));
  w.u16(static_cast<uint16_t>(d.defaultTextBox.right));
  writeStyleRun(w, d.defaultStyle);
  w.u8(static_cast<uint8_t>(nameLength));
  w.append(d.fontName.data(), nameLength);
  while (w.size() < total) w.u8(0);
  return w.take();
}

// Reads a description; none when the bytes are too few.
inline std::optional<TextSampleDescription> decodeTextDescription(std::span<const uint8_t> bytes, ByteOrder order) {
  if (bytes.size() < kTextDescriptionFixedSize) return std::nullopt;
  ByteReader r(bytes, order);
  TextSampleDescription d;
  d.descriptionSize = r.i32();
  d.dataFormat = r.u32();
  r.skip(6);
  d.dataRefIndex = r.i16();
  d.displayFlags = r.u32();
  d.textJustification = r.i32();
  d.background = {r.u16(), r.u16(), r.u16()};
  d.defaultTextBox.top = r.i16();
  d.defaultTextBox.left = r.i16();
  d.defaultTextBox.bottom = r.i16();
  d.defaultTextBox.right = r.i16();
  d.defaultStyle = readStyleRun(r);
  if (r.has(1)) {
    const uint8_t length = r.u8();
    if (r.has(length)) {
      auto name = r.bytes(length);
      d.fontName.assign(name.begin(), name.end());
    }
  }
  if (!r.ok()) return std::nullopt;
  return d;
}

// Text layout style modes (SetLayoutStyle).
inline constexpr int16_t kStyleFont = 0x1;
inline constexpr int16_t kStyleFace = 0x2;
inline constexpr int16_t kStyleSize = 0x4;
inline constexpr int16_t kStyleColor = 0x8;

}  // namespace velumar

namespace velumar {

// A movie progress procedure: message 0 open, 1 update (percent done as
// 16.16), 2 close; operation 11 is an import. Non-zero stops the work.
using MovieProgressProc = OSErr (*)(Movie movie, int16_t message, int16_t operation, Fixed percent, intptr_t reference);
inline constexpr int16_t kMovieProgressOpen = 0;
inline constexpr int16_t kMovieProgressUpdate = 1;
inline constexpr int16_t kMovieProgressClose = 2;
inline constexpr int16_t kProgressImport = 11;

// In-flags and out-flags of movie importers.
inline constexpr int32_t kImportCreateTrack = 1;
inline constexpr int32_t kImportInParallel = 2;
inline constexpr int32_t kImportUseTargetTrack = 4;
inline constexpr int32_t kImportCreatedTrack = 1;
inline constexpr int32_t kImportWasParallel = 2;

}  // namespace velumar
