// PackBits rows as Photoshop image data holds them: runs of 3 to 127 equal
// bytes (header 1 - length), literal packets of at most 127 bytes (header
// count - 1). Headers 0x7F, 0x80, 0x81 and 0xFF are never written.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velumar::photoshop {

// The most bytes one packed row of n samples takes.
constexpr std::size_t packedRowBound(std::size_t n) { return n + (n + 126) / 127; }

// Packs n samples taken every `stride` bytes from `samples` into `out`
// (room for packedRowBound(n) bytes); answers the bytes written.
std::size_t packRow(const uint8_t* samples, std::size_t n, std::size_t stride, uint8_t* out);

}  // namespace velumar::photoshop
