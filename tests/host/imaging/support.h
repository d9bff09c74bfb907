// Helpers shared by the imaging tests: ownership of host objects and a
// plain model of pixel storage, written from the format descriptions rather
// than from the host's code.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "velumar/imaging.h"
#include "host/operations.h"

namespace velumar::test {

struct HandleDeleter {
  void operator()(uint8_t** h) const { hostops::ReleaseHandle(h); }
};
using HandlePtr = std::unique_ptr<uint8_t*, HandleDeleter>;

struct OffscreenDeleter {
  void operator()(DrawingPort* p) const { hostops::DisposeOffscreen(p); }
};
using OffscreenPtr = std::unique_ptr<DrawingPort, OffscreenDeleter>;

inline OffscreenPtr makeOffscreen(OSType depth, Rect bounds, Handle table = nullptr) {
  DrawingPort* port = nullptr;
  EXPECT_EQ(hostops::NewOffscreen(&port, depth, &bounds, table, nullptr, 0x1000), kNoError);
  return OffscreenPtr(port);
}

inline PixelMap& mapOf(const OffscreenPtr& offscreen) {
  return *reinterpret_cast<PixelMap*>(*hostops::OffscreenPixelMap(offscreen.get()));
}

inline uint8_t* rowAt(const PixelMap& map, int y) { return map.baseAddress + (y - map.bounds.top) * map.rowBytes; }

// Stores a raw pixel value of `bits` bits at column x of a row: sub-byte
// pixels most significant bits first, wider ones in the given byte order.
inline void storePixel(uint8_t* row, int x, int bits, uint64_t value, bool littleEndian = false) {
  if (bits < 8) {
    const int bit = x * bits, shift = 8 - bits - bit % 8;
    const int mask = ((1 << bits) - 1) << shift;
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((value << shift) & mask));
    return;
  }
  const int bytes = bits / 8;
  for (int i = 0; i < bytes; ++i) {
    const int shift = littleEndian ? 8 * i : 8 * (bytes - 1 - i);
    row[x * bytes + i] = static_cast<uint8_t>(value >> shift);
  }
}

inline uint64_t loadPixel(const uint8_t* row, int x, int bits, bool littleEndian = false) {
  if (bits < 8) {
    const int bit = x * bits, shift = 8 - bits - bit % 8;
    return (row[bit / 8] >> shift) & ((1 << bits) - 1);
  }
  uint64_t value = 0;
  const int bytes = bits / 8;
  for (int i = 0; i < bytes; ++i) {
    const int index = littleEndian ? bytes - 1 - i : i;
    value = (value << 8) | row[x * bytes + index];
  }
  return value;
}

inline std::vector<uint8_t> handleBytes(Handle h) {
  return std::vector<uint8_t>(*h, *h + hostops::HandleByteCount(h));
}

}  // namespace velumar::test
