// Decoded PhotoYCC planes into destination pixels: 32-bit ARGB, 16-bit
// RGB or the host's 8-bit grey, optionally enlarged two or four times.
#pragma once
#include <cstddef>
#include <cstdint>

#include "formats/photocd/colour.h"
#include "formats/photocd/decoder.h"

namespace velumar::photocd {

enum class PixelKind : uint8_t {
  argb32,  // A = 255, R, G, B
  rgb16,   // 0RRRRRGGGGGBBBBB big-endian, each channel carrying the error of the pixel before
  grey8,   // 255 - luma: 0 is white
};

struct OutputWindow {
  uint32_t firstRow = 0;   // in enlarged image rows
  uint32_t rows = 0;
  uint32_t firstColumn = 0;
  uint32_t columns = 0;
  uint8_t* destination = nullptr;  // the first pixel of the first row
  std::ptrdiff_t rowBytes = 0;
};

// Writes the window of the image enlarged by `factor` (1, 2 or 4). Rows
// and columns past the enlarged image are left alone. Enlarged rows are
// made from the samples (a new row between a and b is (a + b + 1) >> 1 for
// twice, and the quarter weights for four times); enlarged columns from
// the converted pixels ((p >> 1) + (q >> 1) per channel for twice).
void writePixels(const ConversionTables& tables, const YccImage& image, unsigned factor, PixelKind kind, const OutputWindow& window);

}  // namespace velumar::photocd
