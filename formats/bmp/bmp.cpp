/*
 * Lays out the pieces of a BMP file in buffers the caller supplies, without allocating or checking
 * their size. A caller turns a depth into a bit count, sizes its buffers with the two size
 * functions, then writes headers and rows with that same bit count.
 */
#include "formats/bmp/bmp.h"

#include <cstring>

namespace velumar::bmp {

namespace {
void put16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

int bitsForDepth(int32_t depth) {
  switch (depth) {
    case 1: case 33: return 1;
    case 4: case 36: return 4;
    case 8: case 40: return 8;
    case 24: case 32: return 24;
    default: return 0;
  }
}

uint64_t rowSize(uint64_t width, int bits) {
  // Bits round up to whole bytes, then to 4: 10 pixels at 1 bit take 2 bytes, stored as 4; 5
  // pixels at 24 bits take 15, stored as 16.
  const uint64_t bytes = bits == 1 ? (width + 7) / 8 : bits == 4 ? (width + 1) / 2 : bits == 8 ? width : 3 * width;
  return (bytes + 3) / 4 * 4;
}

std::size_t headerBytes(int bits) {
  // At 8 bits, 4 << 8 is 1024, so rows start at 1078.
  const std::size_t table = bits <= 8 ? (std::size_t{4} << bits) : 0;
  return kFileHeaderSize + kInfoHeaderSize + table;
}

void writeHeaders(uint8_t* out, const InfoFields& f) {
  std::memset(out, 0, kFileHeaderSize + kInfoHeaderSize);
  out[0] = 'B', out[1] = 'M';
  uint8_t* info = out + kFileHeaderSize;
  put32(info, kInfoHeaderSize);
  put32(info + 4, static_cast<uint32_t>(f.width));
  put32(info + 8, static_cast<uint32_t>(f.height));  // positive: rows bottom-up
  put16(info + 12, 1);
  put16(info + 14, static_cast<uint16_t>(f.bits));
  put32(info + 24, f.horizontalPixelsPerMetre);
  put32(info + 28, f.verticalPixelsPerMetre);
}

void storeRow(const uint8_t* pixels, std::size_t width, int bits, bool argbSource, uint8_t* out) {
  const auto size = static_cast<std::size_t>(rowSize(width, bits));
  std::size_t n = 0;
  if (argbSource) {
    // The leading alpha byte of each pixel is dropped.
    for (std::size_t x = 0; x < width; ++x, pixels += 4) out[n++] = pixels[3], out[n++] = pixels[2], out[n++] = pixels[1];
  } else {
    n = bits == 1 ? (width + 7) / 8 : bits == 4 ? (width + 1) / 2 : width;
    std::memcpy(out, pixels, n);
  }
  std::memset(out + n, 0, size - n);
}

}  // namespace velumar::bmp
