/*
 * Turns host pixel rows into TIFF strips and assembles a complete file in memory. writeImageFile
 * has the directories built first, then calls encodeStrip strip by strip; that checks the source
 * bounds and passes each row through convertRow into one reused row buffer. Strip offsets and byte
 * counts are patched into IFD0 as the sizes become known, so the header is serialised after the
 * last strip although it comes first in the file.
 */
#include "formats/tiff/write_strips.h"

#include <algorithm>

#include "formats/common/packbits.h"

namespace velumar::tiff {
namespace {

uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void store16(uint8_t* p, uint16_t v, ByteOrder order) {
  if (order == ByteOrder::big) p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
  else p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
}

// Adding 127 before the division rounds to the nearest value: c = 200, a = 128 gives (25600 + 127)
// / 255 = 100. With a = 255 the sample comes back unchanged.
uint8_t premultiplied8(uint32_t c, uint32_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }
uint16_t premultiplied16(uint64_t c, uint64_t a) { return static_cast<uint16_t>((c * a + 32767) / 65535); }

}  // namespace

// Rounds up to whole bytes: 10 pixels of depth 1 take (10 + 7) / 8 = 2. An unknown depth gives 0,
// which encodeStrip refuses.
uint64_t sourceRowBytes(uint32_t depth, uint32_t width) {
  PixelLayout layout;
  if (!pixelLayoutFor(depth, layout).ok()) return 0;
  // Depth 24 comes from 32-bit pixels; the rest are as wide as the file's.
  const uint32_t bits = depth == 24 ? 32 : layout.bitsPerPixel;
  return (uint64_t(width) * bits + 7) / 8;
}

void convertRow(const PixelLayout& layout, ByteOrder order, bool premultiply, std::span<const uint8_t> source,
                uint32_t width, std::span<uint8_t> out) {
  const uint8_t* s = source.data();
  uint8_t* d = out.data();
  switch (layout.depth) {
    case 24:
      for (uint32_t x = 0; x < width; ++x, s += 4, d += 3) d[0] = s[1], d[1] = s[2], d[2] = s[3];
      return;
    case 32:
      for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
        const uint8_t a = s[0];
        for (int c = 0; c < 3; ++c) d[c] = premultiply ? premultiplied8(s[c + 1], a) : s[c + 1];
        // Alpha moves from first to last and is not multiplied itself.
        d[3] = a;
      }
      return;
    case kDepthGrey16:
    case kDepthRgb16:
      for (uint32_t i = 0; i < width * layout.samplesPerPixel; ++i, s += 2, d += 2) store16(d, load16(s), order);
      return;
    case kDepthGreyA16:
      for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
        const uint16_t a = load16(s), v = load16(s + 2);
        store16(d, premultiply ? premultiplied16(v, a) : v, order);
        store16(d + 2, a, order);
      }
      return;
    case kDepthRgba16:
      for (uint32_t x = 0; x < width; ++x, s += 8, d += 8) {
        const uint16_t a = load16(s);
        for (int c = 0; c < 3; ++c) {
          const uint16_t v = load16(s + 2 + 2 * c);
          store16(d + 2 * c, premultiply ? premultiplied16(v, a) : v, order);
        }
        store16(d + 6, a, order);
      }
      return;
    default:
      // The length comes from the file row, so the source must hold at least out.size() bytes.
      std::copy_n(s, out.size(), d);
  }
}

Status encodeStrip(const ImageDirectories& built, ByteOrder order, std::span<const uint8_t> source,
                   uint64_t sourceStride, uint32_t width, uint32_t rows, std::vector<uint8_t>& out) {
  const uint64_t need = sourceRowBytes(built.pixels.depth, width);
  if (need == 0 || rows == 0) return badRequest("nothing to encode");
  // The last row needs only its pixels, not a full stride: 3 rows of 60 bytes, 64 apart, need 2 *
  // 64 + 60 = 188 bytes.
  if (sourceStride < need || (rows - 1) * sourceStride + need > source.size())
    return badRequest("source rows shorter than the image");
  std::vector<uint8_t> row(built.strips.rowBytes);
  for (uint32_t y = 0; y < rows; ++y) {
    convertRow(built.pixels, order, built.associatedAlpha, source.subspan(y * sourceStride, need), width, row);
    if (built.compression == kCompressionPackBits) appendPackBits(row, out);
    else out.insert(out.end(), row.begin(), row.end());
  }
  return Status::success();
}

Status writeImageFile(const DirectoryInput& input, ByteOrder order, std::span<const uint8_t> source,
                      uint64_t sourceStride, std::vector<uint8_t>& file) {
  TiffFileWriter w;
  ImageDirectories built;
  VELUMAR_TRY(buildDirectories(w, input, built));
  std::vector<uint8_t> strips;
  uint32_t position = w.dataStart();
  for (uint32_t s = 0, y = 0; s < built.strips.stripCount; ++s) {
    // The last strip takes what is left: height 10 at 4 rows per strip gives 4, 4 and 2.
    const uint32_t rows = std::min(built.strips.rowsPerStrip, input.height - y);
    const std::size_t before = strips.size();
    // subspan requires an offset inside the span, so this test has to come before the call below.
    if (uint64_t(y) * sourceStride > source.size()) return badRequest("source rows shorter than the image");
    VELUMAR_TRY(encodeStrip(built, order, source.subspan(y * sourceStride), sourceStride, input.width, rows, strips));
    const uint64_t size = strips.size() - before;
    // The sum is 64-bit; testing it here keeps the 32-bit position from wrapping.
    if (position + size > UINT32_MAX) return badRequest("file beyond 4 GB");
    VELUMAR_TRY(w.setLong(built.ifd0, tag::kStripOffsets, s, position));
    VELUMAR_TRY(w.setLong(built.ifd0, tag::kStripByteCounts, s, static_cast<uint32_t>(size)));
    position += static_cast<uint32_t>(size);
    y += rows;
  }
  // Replaces whatever file held with bytes that end at dataStart, exactly where the first strip's
  // offset points.
  VELUMAR_TRY(w.writeHeaderAndDirectories(order, file));
  file.insert(file.end(), strips.begin(), strips.end());
  return Status::success();
}

}  // namespace velumar::tiff
