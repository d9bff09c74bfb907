#include "formats/photoshop/psd_pack.h"

#include <algorithm>

namespace velumar::photoshop {

namespace {
constexpr std::size_t kLongestPacket = 127;
}  // namespace

std::size_t packRow(const uint8_t* samples, std::size_t n, std::size_t stride, uint8_t* out) {
  uint8_t* const start = out;
  auto at = [&](std::size_t i) { return samples[i * stride]; };
  std::size_t i = 0;  // next sample to pack
  while (i < n) {
    const std::size_t remaining = n - i;
    // The first place where three equal samples start a run.
    std::size_t k = 0;
    while (k < remaining && !(remaining - k > 2 && at(i + k + 1) == at(i + k) && at(i + k + 2) == at(i + k))) ++k;
    // Literals before it, in packets of at most 127.
    while (k > 0) {
      const std::size_t count = std::min(k, kLongestPacket);
      *out++ = static_cast<uint8_t>(count - 1);
      for (std::size_t j = 0; j < count; ++j) *out++ = at(i + j);
      i += count;
      k -= count;
    }
    if (i == n) break;
    const uint8_t value = at(i);
    std::size_t length = 1;
    while (length < n - i && length < kLongestPacket && at(i + length) == value) ++length;
    *out++ = static_cast<uint8_t>(1 - static_cast<int>(length));
    *out++ = value;
    i += length;
  }
  return static_cast<std::size_t>(out - start);
}

}  // namespace velumar::photoshop
