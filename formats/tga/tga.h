// The TGA format core: the 18-byte header, the colour map, the pixel
// layouts on both sides, and run-length coding of rows (Truevision TGA 2.0,
// "Image Data Field"). No host calls: the components feed it bytes and rows.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velumar/errors.h"

namespace velumar::tga {

inline constexpr std::size_t kHeaderSize = 18;
inline constexpr uint8_t kRunLengthBit = 0x08;
inline constexpr uint8_t kTopToBottomBit = 0x20;
inline constexpr uint8_t kRightToLeftBit = 0x10;
inline constexpr int kMaxPacket = 128;
// The host's descriptor holds 16-bit signed sizes.
inline constexpr uint32_t kMaxDimension = 32767;

// Host depth codes the codec reads and writes: indexed 8, direct 16/24/32,
// and the 8-bit grey scale (depth 40, 0 = white in host pixels).
inline constexpr int16_t kGreyDepth = 40;
// Not a host depth: the layout of grey-and-alpha files (image types 3 and
// 11 at 16 bits per pixel), which the host sees as 32-bit ARGB.
inline constexpr int16_t kGreyAlphaLayout = 0x7F10;

struct Header {
  uint8_t idLength = 0;
  uint8_t colorMapType = 0;
  uint8_t imageType = 0;
  uint16_t mapFirst = 0;
  uint16_t mapLength = 0;
  uint8_t mapEntryBits = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t pixelDepth = 0;
  uint8_t descriptor = 0;

  bool runLength() const { return (imageType & kRunLengthBit) != 0; }
  bool topToBottom() const { return (descriptor & kTopToBottomBit) != 0; }
  bool rightToLeft() const { return (descriptor & kRightToLeftBit) != 0; }
  // Bytes of one colour map entry; an entry is never shorter than a byte.
  std::size_t mapEntryBytes() const { return mapEntryBits / 8 > 0 ? mapEntryBits / 8u : 1u; }
  // Bytes between the header and the pixel data.
  std::size_t bytesBeforePixels() const { return std::size_t{idLength} + std::size_t{mapLength} * mapEntryBytes(); }
};

// The header's fields, unchecked (the decompressor takes its sizes from the
// descriptor).
Header readHeader(std::span<const uint8_t, kHeaderSize> bytes);

// The header as the importer accepts it: colour map type 0 or 1, image type
// 1, 2, 3, 9, 10 or 11, pixel depth 8, 16, 24 or 32. Anything else is a
// parameter error (-50); sizes the host cannot describe (0, or above
// kMaxDimension) are bad data (-8969).
OSErr checkHeader(const Header& header);

// Whether `available` bytes after the colour map can hold the pixels the
// header claims: every pixel for uncompressed data, at least a packet of
// 128 pixels per 128 for run-length data (the best coding there is).
bool pixelsFit(const Header& header, uint64_t available);

// The host depth of the image: the pixel depth, except 8-bit grey images
// without a colour map, which are depth 40, and 16-bit grey images, whose
// second byte is alpha (TGA 2.0, image descriptor bits 0-3), which are 32.
int16_t hostDepth(const Header& header);

// The layout of the file's pixels for an image of a host depth: the depth
// itself, or kGreyAlphaLayout for 32-bit images stored as grey and alpha.
int16_t fileLayout(const Header& header, int16_t depth);

// One colour table entry in the host's 16-bit components.
struct Color {
  uint16_t red = 0, green = 0, blue = 0;
};

// The colour map's entries, each at the index it has in the file (the first
// index counts: pixel values address entries from 0, entries below the
// first are black). Entries of 15 and 16 bits are 1-5-5-5, of 24 and 32
// bits blue, green, red (and alpha, unused). At most 256 entries are kept:
// pixels of an indexed image are bytes.
std::vector<Color> readColorMap(const Header& header, std::span<const uint8_t> map);

// Bytes of one file pixel of a layout (0 for layouts the codec does not
// handle).
std::size_t filePixelBytes(int16_t depth);
// Bytes of one host pixel of a host depth.
std::size_t hostPixelBytes(int16_t depth);

// Converts one row of file pixels of a layout into host pixels; with
// reverse, the row's pixels are mirrored.
void fileRowToHost(int16_t depth, const uint8_t* in, uint8_t* out, std::size_t width, bool reverse);

// Run-length packets fill rows one after another; a packet may run on from
// the end of one row into the next. The state carries the packet across
// rows.
struct RunState {
  int pending = 0;       // pixels of the current packet still to emit
  bool repeat = false;   // the current packet repeats one pixel
  uint8_t pixel[4] = {};
};

// Fills one row from a run-length packet stream. `Stream` is a byte source with take(count, const uint8_t**) -> OSErr that
// advances past the bytes it returns.
template <class Stream>
OSErr decodeRunLengthRow(Stream& stream, RunState& state, std::size_t pixelBytes, uint8_t* row, std::size_t width) {
  std::size_t x = 0;
  while (x < width) {
    if (state.pending == 0) {
      const uint8_t* h = nullptr;
      if (OSErr err = stream.take(1, &h)) return err;
      state.pending = (h[0] & 0x7F) + 1;
      state.repeat = (h[0] & 0x80) != 0;
      if (state.repeat) {
        const uint8_t* p = nullptr;
        if (OSErr err = stream.take(pixelBytes, &p)) return err;
        for (std::size_t i = 0; i < pixelBytes; ++i) state.pixel[i] = p[i];
      }
    }
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(state.pending), width - x);
    uint8_t* out = row + x * pixelBytes;
    if (state.repeat) {
      for (std::size_t i = 0; i < n; ++i, out += pixelBytes)
        for (std::size_t b = 0; b < pixelBytes; ++b) out[b] = state.pixel[b];
    } else {
      const uint8_t* p = nullptr;
      if (OSErr err = stream.take(n * pixelBytes, &p)) return err;
      std::copy(p, p + n * pixelBytes, out);
    }
    x += n;
    state.pending -= static_cast<int>(n);
  }
  return kNoError;
}

// ---- Writing ------------------------------------------------------------

// The header written for an image of a host depth: colour-mapped run-length
// (type 9, 256 entries of 24 bits) for depth 8, grey run-length (type 11,
// 8 bits) for depth 40, true-colour run-length (type 10) otherwise, rows
// top to bottom.
void writeHeader(uint8_t* out, int16_t depth, uint16_t width, uint16_t height);

// Worst-case bytes of one run-length coded row.
uint64_t maxEncodedRow(std::size_t width, std::size_t pixelBytes);

// Converts a row of host pixels into file pixels for a host depth (8: the
// index; 40: the inverted grey; 16: little-endian; 32-bit host pixels to
// blue, green, red for 24 and blue, green, red, alpha for 32).
void hostRowToFile(int16_t depth, const uint8_t* in, uint8_t* out, std::size_t width);

// Run-length codes one row of file pixels of pixelBytes each into out (room
// for maxEncodedRow bytes); answers the bytes written. A run starts where a
// pixel equals the next two; runs and literal packets hold at most 128
// pixels.
std::size_t encodeRow(const uint8_t* pixels, std::size_t width, std::size_t pixelBytes, uint8_t* out);

}  // namespace velumar::tga
