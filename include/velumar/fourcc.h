// Four-character codes: 32-bit values written most significant character first.
#pragma once
#include <cstdint>
#include <string>

namespace velumar {

using OSType = uint32_t;

constexpr OSType fourcc(const char (&text)[5]) {
  return (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) |
         (OSType(uint8_t(text[2])) << 8) | OSType(uint8_t(text[3]));
}

namespace literals {
constexpr OSType operator""_4cc(const char* text, std::size_t length) {
  // A four-character code must have exactly four characters; anything else
  // fails constant evaluation.
  if (length != 4) throw "four-character code needs four characters";
  return (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) |
         (OSType(uint8_t(text[2])) << 8) | OSType(uint8_t(text[3]));
}
}  // namespace literals

// Printable form for diagnostics and listings: 'grex', or 0x... when a byte
// is not printable ASCII.
inline std::string fourccText(OSType code) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(code >> (24 - 8 * i));
    if (c < 0x20 || c > 0x7E) {
      char hex[11];
      static const char digits[] = "0123456789abcdef";
      hex[0] = '0';
      hex[1] = 'x';
      for (int d = 0; d < 8; ++d) hex[2 + d] = digits[(code >> (28 - 4 * d)) & 0xF];
      hex[10] = 0;
      return hex;
    }
    text[static_cast<size_t>(i)] = static_cast<char>(c);
  }
  return text;
}

}  // namespace velumar
