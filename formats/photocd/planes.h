// Sample planes and the enlargements that carry one resolution to the next.
// Every average rounds by adding half its divisor before the shift; at the
// right and bottom edges the last sample stands in for the one beyond.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velumar::photocd {

struct Plane {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> samples;

  void resize(uint32_t w, uint32_t h) {
    width = w, height = h;
    samples.assign(std::size_t{w} * h, 0);
  }
  uint8_t* row(uint32_t y) { return samples.data() + std::size_t{y} * width; }
  const uint8_t* row(uint32_t y) const { return samples.data() + std::size_t{y} * width; }
};

// Chrominance stored once per 2 x 2 block (co-sited with its top-left
// luma sample) brought to one sample per pixel: the upper row of a pair uses
// the pair's row doubled across, the lower row the in-between of this pair's
// row and the next one's; the last pair uses its own row for both.
void chromaToPixels(const Plane& blocks, Plane& pixels);

// Twice as wide and high: in-between samples and rows (a + b + 1) >> 1.
void enlarge2(const Plane& in, Plane& out);

// Four times as wide and high with the weights 1, 3/4 : 1/4, 1/2 : 1/2,
// 1/4 : 3/4 in each direction, taken together and rounded once.
void enlarge4Weighted(const Plane& in, Plane& out);

// Four times as wide and high with the quarter positions made by halving
// twice: a, ((a + b + 1) >> 1) + a + 1) >> 1, (a + b + 1) >> 1, and its
// mirror; rows first, then across.
void enlarge4Halving(const Plane& in, Plane& out);

// Adds signed corrections to a row, saturating to 0..255.
void addCorrections(uint8_t* row, const int8_t* corrections, std::size_t count);

}  // namespace velumar::photocd
