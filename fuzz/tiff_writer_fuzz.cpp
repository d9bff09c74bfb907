// Fuzz target of the TIFF writer: the first bytes choose a writing depth, a
// size, the byte order, the compression, the EXIF switch and a thumbnail;
// the next ones become metadata items (text, raw, EXIF and GPS values of
// any size) and the rest the source pixels, repeated as needed. The written
// file must read back through the TIFF core's directory reader, and every
// strip must decode to the source rows converted. Any disagreement traps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/common/packbits.h"
#include "formats/tiff/write_strips.h"

namespace {

using namespace velumar;
using namespace velumar::tiff;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Depth 16 is the one entry for which sourceRowBytes must answer 0, so it tests the refusal; the
// others must give a row size.
constexpr uint32_t kDepths[] = {1,  2,  4,  8,  33, 34, 36, 40, 24, 32, kDepthGrey16, kDepthGreyA16,
                                kDepthRgb16, kDepthRgba16, 16};
constexpr OSType kItemTypes[] = {textItemType("mak"), tagItemType('t', 'i', 0x0112), tagItemType('t', 'i', 0x830E),
                                 tagItemType('t', 'i', 531),  tagItemType('e', 'x', 0xA002),
                                 tagItemType('e', 'x', 0x829A), tagItemType('g', 'p', 0x00),
                                 tagItemType('g', 'p', 0x02),  0x616C6D6F /* 'almo' */};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  DirectoryInput in;
  in.depth = kDepths[data[0] % std::size(kDepths)];
  in.width = 1 + data[1] % 200;
  in.height = 1 + data[2] % 120;
  const ByteOrder order = data[3] & 1 ? ByteOrder::little : ByteOrder::big;
  in.compression = data[3] & 2 ? kCompressionPackBits : kCompressionNone;
  in.exif = data[3] & 4;
  const bool thumbnail = data[3] & 8, jpeg = data[3] & 16;
  in.hRes = uint32_t(data[4]) << 16;
  in.dateTime = "2026:01:01 00:00:00";
  std::size_t itemCount = data[5] % 6, at = 6;
  std::vector<MetadataItem> items;
  for (; itemCount > 0 && at + 2 <= size; --itemCount) {
    // The length comes from the input, not from the item type, so values of a wrong size occur
    // too. The loop condition keeps size - at - 2 from wrapping: with size 12, at 6 and a length
    // byte of 15, n is 4 and at ends on 12.
    const std::size_t n = std::min<std::size_t>(data[at + 1] % 20, size - at - 2);
    items.push_back({MetadataItem::Kind::raw, kItemTypes[data[at] % std::size(kItemTypes)],
                     std::vector<uint8_t>(data + at + 2, data + at + 2 + n)});
    at += 2 + n;
  }
  in.metadata = items;
  std::vector<uint8_t> thumb(4 * 3 * 3, 0x55);
  if (thumbnail) in.thumbnail = {thumb, 4, 3, 12, {}};
  const uint8_t stream[4] = {0xFF, 0xD8, 0xFF, 0xD9};
  // Bits 3 and 4 are independent, so this stream can come with or without the pixel thumbnail.
  if (jpeg) in.thumbnail.jpeg = stream;
  const uint8_t* pixels = data + at;
  const std::size_t pixelBytes = size - at;

  const uint64_t stride = sourceRowBytes(in.depth, in.width);
  if (stride == 0) {
    check(in.depth == 16);
    return 0;
  }
  std::vector<uint8_t> source(stride * in.height);
  // When the items used up the input, a counting pattern fills the rows, which also avoids a
  // modulo by zero.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = pixelBytes ? pixels[i % pixelBytes] : uint8_t(i);
  std::vector<uint8_t> file;
  check(writeImageFile(in, order, source, stride, file).ok());

  TiffFileWriter w;
  ImageDirectories built;
  // Built a second time from the same input to learn the strip layout and the compression, to
  // which the checks below hold the written file.
  check(buildDirectories(w, in, built).ok());
  SpanSource bytes(file);
  Header header;
  check(readHeader(bytes, header).ok() && header.order == order);
  Directory d;
  check(readDirectory(bytes, order, header.firstDirectory, d).ok());
  // Strict order also rules out duplicates, as when a metadata item carries a tag that is already
  // in the directory.
  for (std::size_t i = 1; i < d.entries.size(); ++i) check(d.entries[i - 1].tag < d.entries[i].tag);
  const Entry* offsets = d.find(tag::kStripOffsets);
  const Entry* counts = d.find(tag::kStripByteCounts);
  check(offsets && counts && offsets->count == built.strips.stripCount);
  std::vector<uint8_t> row(built.strips.rowBytes), decoded(built.strips.rowBytes);
  // Counts rows across all strips, so the last strip may hold fewer: 10 rows at 4 per strip make
  // 4, 4 and 2.
  uint32_t y = 0;
  for (uint32_t s = 0; s < built.strips.stripCount; ++s) {
    uint32_t offset = 0, count = 0;
    check(readUnsigned(bytes, order, *offsets, s, offset).ok() && readUnsigned(bytes, order, *counts, s, count).ok());
    // Added in 64 bits, since a 32-bit sum could wrap and let the span below run outside the file.
    check(uint64_t(offset) + count <= file.size());
    std::span<const uint8_t> strip(file.data() + offset, count);
    for (uint32_t r = 0; r < built.strips.rowsPerStrip && y < in.height; ++r, ++y) {
      convertRow(built.pixels, order, built.associatedAlpha, std::span(source).subspan(y * stride, stride), in.width, row);
      std::size_t used = row.size();
      if (built.compression == kCompressionPackBits) check(decodePackBits(strip, decoded, used).ok());
      else std::copy_n(strip.begin(), std::min(strip.size(), decoded.size()), decoded.begin());
      // For uncompressed strips used is still the full row size, so a strip that ends early traps
      // here, before subspan is asked for more than is left.
      check(used <= strip.size() && decoded == row);
      strip = strip.subspan(used);
    }
    check(strip.empty());
  }
  // Catches a strip count too small to cover the image, which the checks inside the loop would not
  // notice.
  check(y == in.height);
  return 0;
}
