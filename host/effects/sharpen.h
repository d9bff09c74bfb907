// The sharpen effect ('imfx' 'shrp').
#pragma once
#include <cstdint>

namespace velumar::host {

// The effect on a block of pixels, in place: each colour sample moves away
// from the mean of its 3 x 3 neighbourhood (edges repeat) by `amount` times
// the difference, rounded and clamped: amount 0 changes nothing, positive
// amounts sharpen, amounts down to -1 blur. Opacity (the first byte of
// 32-bit pixels) is kept. Pixels are 1 byte (grey) or 4 (A, R, G, B).
void sharpenPixels(uint8_t* pixels, int32_t rowBytes, int32_t width, int32_t height, int32_t bytesPerPixel, double amount);

void registerSharpenEffect();

}  // namespace velumar::host
