// CMYK pixels to the host's 32-bit ARGB: four ink bytes per pixel (cyan,
// magenta, yellow, black; 0 no ink, 255 full ink), each colour channel
// 255 - ink - black, not below 0; alpha always 255.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velumar::cmyk {

void convertRow(const uint8_t* cmyk, uint8_t* argb, std::size_t width);

}  // namespace velumar::cmyk
