// The SGI image format core: the 512-byte header, run-length rows and their
// row tables (SGI Image File Format, version 1.0, P. Haeberli). All numbers
// are big-endian; rows are stored bottom row first, channel after channel.
// No host calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "velumar/errors.h"

namespace velumar::sgi {

inline constexpr std::size_t kHeaderSize = 512;
inline constexpr std::size_t kReadHeaderSize = 108;
inline constexpr uint16_t kMagic = 474;
inline constexpr uint32_t kMaxChannels = 4;
inline constexpr int kMaxPacket = 127;

struct Header {
  uint16_t magic = 0;
  uint8_t storage = 0;          // 0 verbatim, 1 run-length
  uint8_t bytesPerChannel = 0;
  uint16_t dimension = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t channels = 0;
  uint32_t minimum = 0, maximum = 0;
};

Header readHeader(std::span<const uint8_t, kReadHeaderSize> bytes);

// What validate accepts: the magic number and at most four channels.
bool looksValid(const Header& header);

// The header as the importer describes it: bad magic, more than four
// channels or a storage byte other than 0 or 1 are bad data (-8969); two
// bytes per channel, which the decoder does not read, and sizes the host
// cannot hold are refused as a condition the codec cannot handle (-8972).
OSErr checkHeader(const Header& header);

// Whether `available` bytes after the header can hold what it claims:
// every sample of verbatim data; for run-length data the two row tables
// and one coded row (rows may share their coded bytes).
bool dataFits(const Header& header, uint64_t available);

// The host depth for a channel count: 1 grey (8, with a grey table), 3 -> 24,
// 4 -> 32; 0 for others.
int16_t hostDepth(uint16_t channels);

// Unpacks one run-length row into exactly row.size() bytes, reading the
// packets from `Stream` (take(count, const uint8_t**) -> OSErr). Count byte
// c, n = c & 0x7F: c & 0x80 set, n literal bytes follow; clear, the next
// byte n times; n = 0 ends the row. Reading stops once the row is full; a
// packet that would pass the row's end, or a row that ends short, is bad
// data (-8969) and nothing is written past the row.
template <class Stream>
OSErr unpackRow(Stream& stream, std::span<uint8_t> row) {
  std::size_t out = 0;
  while (out < row.size()) {
    const uint8_t* c = nullptr;
    if (OSErr err = stream.take(1, &c)) return err;
    const std::size_t n = c[0] & 0x7F;
    if (n == 0 || n > row.size() - out) return kCodecDataError;
    const uint8_t* bytes = nullptr;
    if (c[0] & 0x80) {
      if (OSErr err = stream.take(n, &bytes)) return err;
      std::memcpy(row.data() + out, bytes, n);
    } else {
      if (OSErr err = stream.take(1, &bytes)) return err;
      std::memset(row.data() + out, bytes[0], n);
    }
    out += n;
  }
  return kNoError;
}

// ---- Writing ------------------------------------------------------------

// The header of a run-length file: dimension 2 for one channel, else 3.
void writeHeader(uint8_t* out, uint16_t width, uint16_t height, uint16_t channels);

// Worst-case coded row: every sample literal, a count byte per 127, and the
// closing 0.
inline constexpr std::size_t maxCodedRow(std::size_t width) { return width + width / kMaxPacket + 2; }

// Run-length codes one row of samples taken every `stride` bytes from
// `samples` into out (room for maxCodedRow); answers the bytes written,
// the closing 0 included. A run starts where a sample equals the next two;
// packets hold at most 127 samples.
std::size_t encodeRow(const uint8_t* samples, std::size_t stride, std::size_t width, uint8_t* out);

}  // namespace velumar::sgi
