/*
 * Enlarges planes of 8-bit samples by two or four in each direction and adds signed corrections to
 * rows of them. The enlargements differ mainly in whether a sample is rounded once from its
 * sources or in several steps, so one cannot replace another without changing the output. Each
 * resizes its output, which clears it, before reading the input, so the two planes must be
 * distinct objects.
 */
#include "formats/photocd/planes.h"

#include <algorithm>

namespace velumar::photocd {
namespace {

inline uint8_t avg2(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }
inline uint8_t avg4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return static_cast<uint8_t>((a + b + c + d + 2) >> 2); }

// One row doubled across: out[2i] = a[i], out[2i + 1] = avg(a[i], a[i + 1]).
void doubleRow(const uint8_t* a, uint32_t n, uint8_t* out) {
  // The test i + 1 < n rather than i < n - 1 keeps n = 0 from wrapping to a huge count.
  for (uint32_t i = 0; i + 1 < n; ++i) {
    out[2 * i] = a[i];
    out[2 * i + 1] = avg2(a[i], a[i + 1]);
  }
  if (n) out[2 * n - 2] = out[2 * n - 1] = a[n - 1];
}

// Halfway between rows a and b, doubled across.
void betweenRows(const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* out) {
  for (uint32_t i = 0; i + 1 < n; ++i) {
    out[2 * i] = avg2(a[i], b[i]);
    // The four samples are summed and rounded once: 0, 1 over 0, 0 gives (1 + 2) >> 2 = 0, where
    // averaging two rounded averages would give 1.
    out[2 * i + 1] = avg4(a[i], a[i + 1], b[i], b[i + 1]);
  }
  if (n) out[2 * n - 2] = out[2 * n - 1] = avg2(a[n - 1], b[n - 1]);
}

// The quarter-position value between a and b (k = 0..3) by halving.
inline uint8_t halving(uint32_t a, uint32_t b, uint32_t k) {
  // Rounding up twice pulls the quarter points upward: a = 0, b = 1, k = 1 gives avg2(1, 0) = 1,
  // while the 3 : 1 weighting gives 0.
  switch (k) {
    case 0: return static_cast<uint8_t>(a);
    case 1: return avg2(avg2(a, b), a);
    case 2: return avg2(a, b);
    default: return avg2(avg2(a, b), b);
  }
}

}  // namespace

void chromaToPixels(const Plane& blocks, Plane& pixels) {
  pixels.resize(blocks.width * 2, blocks.height * 2);
  for (uint32_t p = 0; p < blocks.height; ++p) {
    const uint8_t* a = blocks.row(p);
    doubleRow(a, blocks.width, pixels.row(2 * p));
    if (p + 1 < blocks.height) betweenRows(a, blocks.row(p + 1), blocks.width, pixels.row(2 * p + 1));
    else doubleRow(a, blocks.width, pixels.row(2 * p + 1));
  }
}

void enlarge2(const Plane& in, Plane& out) {
  out.resize(in.width * 2, in.height * 2);
  for (uint32_t y = 0; y < in.height; ++y) doubleRow(in.row(y), in.width, out.row(2 * y));
  // A second pass, because each odd row needs the doubled row below it to be finished already.
  for (uint32_t y = 0; y < in.height; ++y) {
    const uint8_t* a = out.row(2 * y);
    uint8_t* mid = out.row(2 * y + 1);
    if (y + 1 == in.height) {
      std::copy(a, a + out.width, mid);
      continue;
    }
    const uint8_t* b = out.row(2 * y + 2);
    for (uint32_t x = 0; x < out.width; ++x) mid[x] = avg2(a[x], b[x]);
  }
}

void enlarge4Weighted(const Plane& in, Plane& out) {
  out.resize(in.width * 4, in.height * 4);
  for (uint32_t y = 0; y < out.height; ++y) {
    const uint32_t sy = y / 4, fy = y % 4;
    const uint8_t* a = in.row(sy);
    const uint8_t* b = in.row(std::min(sy + 1, in.height - 1));
    const uint32_t wa = 4 - fy, wb = fy;
    uint8_t* o = out.row(y);
    for (uint32_t x = 0; x < out.width; ++x) {
      const uint32_t sx = x / 4, fx = x % 4;
      const uint32_t nx = std::min(sx + 1, in.width - 1);
      const uint32_t top = (4 - fx) * a[sx] + fx * a[nx];
      const uint32_t bottom = (4 - fx) * b[sx] + fx * b[nx];
      // The weights add up to 16, so the largest sum is 16 * 255 + 8 = 4088, which shifts to 255
      // and fits the byte.
      o[x] = static_cast<uint8_t>((wa * top + wb * bottom + 8) >> 4);
    }
  }
}

void enlarge4Halving(const Plane& in, Plane& out) {
  out.resize(in.width * 4, in.height * 4);
  // Holds the input columns blended for the current output row; going down before across fixes the
  // order of the rounding.
  std::vector<uint8_t> column(in.width);
  for (uint32_t y = 0; y < out.height; ++y) {
    const uint32_t sy = y / 4, fy = y % 4;
    const uint8_t* a = in.row(sy);
    const uint8_t* b = in.row(std::min(sy + 1, in.height - 1));
    for (uint32_t x = 0; x < in.width; ++x) column[x] = halving(a[x], b[x], fy);
    uint8_t* o = out.row(y);
    for (uint32_t x = 0; x < out.width; ++x) {
      const uint32_t sx = x / 4;
      o[x] = halving(column[sx], column[std::min(sx + 1, in.width - 1)], x % 4);
    }
  }
}

void addCorrections(uint8_t* row, const int8_t* corrections, std::size_t count) {
  // The sum is formed as int, so 250 + 10 reaches the clamp as 260 and becomes 255 instead of
  // wrapping to 4.
  for (std::size_t i = 0; i < count; ++i) row[i] = static_cast<uint8_t>(std::clamp(row[i] + corrections[i], 0, 255));
}

}  // namespace velumar::photocd
