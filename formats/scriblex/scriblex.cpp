#include "formats/scriblex/scriblex.h"

#include <algorithm>
#include <cstring>

namespace velumar::scriblex {

// A repeat of two is as short as a literal of two but ends the literal
// packet before it: repeats start at three equal bytes, or at two when no
// literal packet is open, so no row grows past 73 bytes.
std::size_t encodeRow(const uint8_t* row, uint8_t* out) {
  uint8_t* const start = out;
  std::size_t x = 0;
  std::size_t literalStart = 0;
  const auto flushLiteral = [&](std::size_t end) {
    while (literalStart < end) {
      const std::size_t n = std::min<std::size_t>(end - literalStart, 128);
      *out++ = static_cast<uint8_t>(n - 1);
      std::memcpy(out, row + literalStart, n);
      out += n;
      literalStart += n;
    }
  };
  while (x < kRowBytes) {
    std::size_t run = 1;
    while (x + run < kRowBytes && run < 127 && row[x + run] == row[x]) ++run;
    const bool literalOpen = literalStart < x;
    if (run >= 3 || (run == 2 && !literalOpen)) {
      flushLiteral(x);
      *out++ = static_cast<uint8_t>(static_cast<int8_t>(1 - static_cast<int>(run)));
      *out++ = row[x];
      x += run;
      literalStart = x;
    } else {
      x += run;
    }
  }
  flushLiteral(kRowBytes);
  return static_cast<std::size_t>(out - start);
}

}  // namespace velumar::scriblex
