// The horizontal-differencing predictor (TIFF 6.0, section 14).
#pragma once
#include <cstdint>

#include "velumar/bytes.h"

namespace velumar::tiff {

// The sample layout the predictor works on: `components` interleaved
// samples of `bits` bits per pixel (1, 2, 4, 8 or 16). bits 0 = no predictor.
struct PredictorLayout {
  uint8_t bits = 0;
  uint8_t components = 1;
  bool vector = true;  // false keeps to the scalar loops (to check the vector ones)
};

// Undoes horizontal differencing in one row of `width` pixels: every sample
// becomes (its left neighbour of the same component + itself) modulo 2^bits.
// 16-bit samples are taken and stored in the file's byte order; samples of
// 1, 2 and 4 bits from the most significant bits of each byte.
void undoHorizontalPredictor(const PredictorLayout& layout, ByteOrder order, uint8_t* row, uint32_t width);
// The same from `source` into `row`, which must not overlap: the row's
// ceil(width x components x bits / 8) bytes are written.
void undoHorizontalPredictor(const PredictorLayout& layout, ByteOrder order, const uint8_t* source, uint8_t* row,
                             uint32_t width);

}  // namespace velumar::tiff
