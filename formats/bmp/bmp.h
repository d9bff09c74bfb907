// The BMP file layout this library writes: a 14-byte file header, the
// 40-byte information header, a colour table for 1, 4 and 8 bits per
// pixel, then uncompressed rows, bottom row first, each padded to a
// multiple of 4 bytes. All numbers little-endian. No host calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace velumar::bmp {

inline constexpr std::size_t kFileHeaderSize = 14;
inline constexpr std::size_t kInfoHeaderSize = 40;
inline constexpr std::size_t kFileSizeOffset = 2;
inline constexpr std::size_t kDataOffsetOffset = 10;

// Bits per pixel written for a host depth (32 and 24 -> 24; grey 33, 36,
// 40 -> 1, 4, 8; 1, 4, 8 stay); 0 for depths not written.
int bitsForDepth(int32_t depth);

// Bytes of one stored row, padded to 4.
uint64_t rowSize(uint64_t width, int bits);

// Bytes before the rows: the headers and the colour table of 2^bits
// entries for 1, 4 and 8 bits.
std::size_t headerBytes(int bits);

struct InfoFields {
  int32_t width = 0;
  int32_t height = 0;
  int bits = 0;
  uint32_t horizontalPixelsPerMetre = 0;
  uint32_t verticalPixelsPerMetre = 0;
};

// The file header with its size and data offset left 0 (filled in once
// known), then the information header.
void writeHeaders(uint8_t* out, const InfoFields& fields);

// One stored row from a row of host pixels: indices copied as they are,
// 32-bit ARGB pixels as blue, green, red; then zeros up to the padded size.
void storeRow(const uint8_t* pixels, std::size_t width, int bits, bool argbSource, uint8_t* out);

}  // namespace velumar::bmp
