// Expected bytes written by hand in tests: hex digits (spaces ignored) and
// plain text, concatenated field by field.
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace velumar::testing {

// The appending methods return the object itself, so the fields of an expected record can be
// chained in order.
class Bytes {
 public:
  Bytes& hex(std::string_view digits) {
    // The first digit of a pair waits here; -1 means none is waiting. For "4a", 4 waits, then 4 <<
    // 4 | 10 gives 0x4a.
    int high = -1;
    for (char c : digits) {
      if (c == ' ') continue;
      const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) throw std::invalid_argument("not a hex digit");
      if (high < 0) {
        high = v;
      } else {
        bytes_.push_back(static_cast<uint8_t>(high << 4 | v));
        high = -1;
      }
    }
    // A pair can't be split over two calls: a digit left waiting throws.
    if (high >= 0) throw std::invalid_argument("odd number of hex digits");
    return *this;
  }
  Bytes& text(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& zeros(std::size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  const std::vector<uint8_t>& get() const { return bytes_; }
  operator const std::vector<uint8_t>&() const { return bytes_; }
  // The span points into this object and is invalid once the object is gone or grows.
  operator std::span<const uint8_t>() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

inline Bytes hex(std::string_view digits) { return Bytes().hex(digits); }

}  // namespace velumar::testing
