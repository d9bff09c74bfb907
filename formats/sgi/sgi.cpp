/*
 * Reads, checks and writes big-endian SGI headers, and codes rows of samples into run-length
 * packets. A parsed Header is plain data that the checks take by reference, and parsing itself
 * rejects nothing. No state is kept between calls, so rows can be coded in any order.
 */
#include "formats/sgi/sgi.h"

#include <algorithm>
#include <cstring>

#include "velumar/bytes.h"

namespace velumar::sgi {

// The reader advances with each call, so the order of these lines is the file layout. They use the
// first 20 of the 108 bytes.
Header readHeader(std::span<const uint8_t, kReadHeaderSize> bytes) {
  ByteReader r(bytes, ByteOrder::big);
  Header h;
  h.magic = r.u16();
  h.storage = r.u8();
  h.bytesPerChannel = r.u8();
  h.dimension = r.u16();
  h.width = r.u16();
  h.height = r.u16();
  h.channels = r.u16();
  h.minimum = r.u32();
  h.maximum = r.u32();
  return h;
}

bool looksValid(const Header& h) { return h.magic == kMagic && h.channels <= kMaxChannels; }

// Bad data is tested first, so a file with both a bad storage byte and two bytes per channel
// answers kCodecDataError. The size limit is the largest int16_t.
OSErr checkHeader(const Header& h) {
  if (!looksValid(h) || h.storage > 1) return kCodecDataError;
  if (h.bytesPerChannel != 1) return kCodecConditionError;
  if (h.width == 0 || h.height == 0 || h.width > 32767 || h.height > 32767) return kCodecConditionError;
  return kNoError;
}

// Sums are 64-bit, so no header value can overflow them. Ten rows of three channels need 30 * 8 +
// 1 = 241 bytes run-length coded, or 3000 verbatim at width 100.
bool dataFits(const Header& h, uint64_t available) {
  const uint64_t rows = uint64_t{h.height} * h.channels;
  const uint64_t needed = h.storage == 0 ? rows * h.width : rows * 8 + 1;
  return needed <= available;
}

int16_t hostDepth(uint16_t channels) {
  switch (channels) {
    case 1: return 8;
    case 3: return 24;
    case 4: return 32;
    default: return 0;
  }
}

// Clears all 512 bytes first, so fields not set below are zero.
void writeHeader(uint8_t* out, uint16_t width, uint16_t height, uint16_t channels) {
  std::memset(out, 0, kHeaderSize);
  storeU16be(out, kMagic);
  out[2] = 1;  // run-length
  out[3] = 1;  // one byte per channel
  storeU16be(out + 4, channels == 1 ? 2 : 3);
  storeU16be(out + 6, width);
  storeU16be(out + 8, height);
  storeU16be(out + 10, channels);
  storeU32be(out + 12, 0);
  storeU32be(out + 16, 255);
}

std::size_t encodeRow(const uint8_t* samples, std::size_t stride, std::size_t width, uint8_t* out) {
  const auto at = [&](std::size_t x) { return samples[x * stride]; };
  uint8_t* const start = out;
  std::size_t x = 0;
  while (x < width) {
    // Finds where the next three equal samples start; what lies before goes out as literals. 5 5 7
    // 7 7 becomes 0x82 5 5, 3 7, 0.
    std::size_t run = x;
    while (run + 2 < width && !(at(run) == at(run + 1) && at(run) == at(run + 2))) ++run;
    // Fewer than three samples remain, so no run can start and all of them are literals.
    if (run + 2 >= width) run = width;
    while (x < run) {
      const std::size_t n = std::min<std::size_t>(run - x, kMaxPacket);
      *out++ = static_cast<uint8_t>(0x80 | n);
      for (std::size_t i = 0; i < n; ++i) *out++ = at(x + i);
      x += n;
    }
    // A longer run is split: 128 equal samples give 127 v, then 0x81 v for the one left over.
    if (run < width) {
      std::size_t n = 1;
      while (x + n < width && n < kMaxPacket && at(x + n) == at(x)) ++n;
      *out++ = static_cast<uint8_t>(n);
      *out++ = at(x);
      x += n;
    }
  }
  *out++ = 0;
  return static_cast<std::size_t>(out - start);
}

}  // namespace velumar::sgi
