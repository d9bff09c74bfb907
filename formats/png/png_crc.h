// CRC-32 as PNG uses it for chunks (PNG section 5.5; ISO 3309 / ITU-T V.42):
// reflected polynomial 0xEDB88320, register preset to all ones, result
// complemented.
#pragma once
#include <cstdint>
#include <span>

namespace velumar::png {

// A running CRC over data given in pieces; the value of the pieces fed so
// far is value().
class Crc32 {
 public:
  void update(std::span<const uint8_t> data);
  uint32_t value() const { return ~state_; }

 private:
  uint32_t state_ = 0xFFFFFFFFu;
};

uint32_t crc32(std::span<const uint8_t> data);

}  // namespace velumar::png
