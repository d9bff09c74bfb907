// Fuzz target of the BMP writer core: the first bytes choose a depth and a
// width, the rest are one source row of host pixels, repeated as needed.
// The stored row must have the padded size, hold the pixels (indices as
// they are, 32-bit pixels as blue, green, red) and end in zeros; the header
// must say what was chosen. Any disagreement traps.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/bmp/bmp.h"

namespace {

using namespace velumar::bmp;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr int32_t kDepths[] = {1, 4, 8, 24, 32, 33, 36, 40, 0, 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t depth = kDepths[data[0] % std::size(kDepths)];
  const std::size_t width = 1 + ((std::size_t{data[1]} << 8 | data[2]) % 5000);
  data += 3, size -= 3;
  const int bits = bitsForDepth(depth);
  if (bits == 0) {
    check(depth == 0 || depth == 16);
    return 0;
  }
  const bool argb = bits == 24;
  const std::size_t sourceBytes = argb ? width * 4 : bits == 1 ? (width + 7) / 8 : bits == 4 ? (width + 1) / 2 : width;
  std::vector<uint8_t> source(sourceBytes);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = size ? data[i % size] : 0;
  const auto rowBytes = static_cast<std::size_t>(rowSize(width, bits));
  check(rowBytes % 4 == 0);
  std::vector<uint8_t> row(rowBytes + 8, 0xEE);
  storeRow(source.data(), width, bits, argb, row.data());
  for (std::size_t i = rowBytes; i < row.size(); ++i) check(row[i] == 0xEE);
  const std::size_t used = argb ? width * 3 : sourceBytes;
  check(used <= rowBytes && rowBytes - used < 4);
  for (std::size_t x = 0; argb && x < width; ++x)
    check(row[3 * x] == source[4 * x + 3] && row[3 * x + 1] == source[4 * x + 2] && row[3 * x + 2] == source[4 * x + 1]);
  for (std::size_t i = 0; !argb && i < used; ++i) check(row[i] == source[i]);
  for (std::size_t i = used; i < rowBytes; ++i) check(row[i] == 0);

  uint8_t header[kFileHeaderSize + kInfoHeaderSize];
  writeHeaders(header, {static_cast<int32_t>(width), 3, bits, 2835, 2835});
  check(header[0] == 'B' && header[1] == 'M' && header[28] == bits);
  check(headerBytes(bits) == kFileHeaderSize + kInfoHeaderSize + (bits <= 8 ? (std::size_t{4} << bits) : 0));
  return 0;
}
