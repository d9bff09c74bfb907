/*
 * Converts a window of a decoded image to destination pixels, one output row at a time. Each row
 * is first blended from two source rows while still luma and chroma, then converted to colour or
 * grey, then widened from the converted pixels, and finally packed in the destination's format.
 * The row and column blends round differently, so the two steps are not interchangeable.
 */
#include "formats/photocd/output.h"

#include <algorithm>
#include <vector>

#include "velumar/bytes.h"

namespace velumar::photocd {
namespace {

// The sample at quarter position k (0..3 of `factor` steps) between a and b.
inline uint8_t between(uint32_t a, uint32_t b, unsigned k, unsigned factor) {
  if (k == 0) return static_cast<uint8_t>(a);
  if (factor == 2) return static_cast<uint8_t>((a + b + 1) >> 1);
  return static_cast<uint8_t>(((4 - k) * a + k * b + 2) >> 2);
}

// One converted pixel, as channel values.
struct Pixel {
  uint8_t c[3];
};

// Halves each value before adding, unlike the row blend: 11 and 21 give 5 + 10 = 15, where
// between() gives 16. For four times, k = 1 weights the pixels 3 to 1.
inline uint8_t acrossPixels(uint8_t p, uint8_t q, unsigned k, unsigned factor) {
  if (k == 0) return p;
  if (factor == 2) return static_cast<uint8_t>((p >> 1) + (q >> 1));
  return static_cast<uint8_t>(((4 - k) * p + k * q + 2) >> 2);
}

}  // namespace

void writePixels(const ConversionTables& tables, const YccImage& image, unsigned factor, PixelKind kind, const OutputWindow& w) {
  const uint32_t width = image.width() * factor;
  const uint32_t height = image.height() * factor;
  // This return must precede the subtractions below, which are unsigned and would wrap to huge
  // counts for a window starting outside the image.
  if (w.firstRow >= height || w.firstColumn >= width) return;
  const uint32_t rows = std::min(w.rows, height - w.firstRow);
  const uint32_t columns = std::min(w.columns, width - w.firstColumn);
  const uint32_t sourceWidth = image.width();
  std::vector<uint8_t> y(sourceWidth), c1(sourceWidth), c2(sourceWidth);
  std::vector<Pixel> converted(sourceWidth);
  std::vector<Pixel> line(width);

  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t oy = w.firstRow + r;
    const uint32_t sy = oy / factor, k = oy % factor;
    // The last source row has no successor and is blended with itself. With factor 4, output row 7
    // lies between source rows 1 and 2 with k = 3, so row 2 weighs three quarters.
    const uint32_t ny = std::min(sy + 1, image.height() - 1);
    const uint8_t* ya = image.luma.row(sy);
    const uint8_t* yb = image.luma.row(ny);
    const uint8_t* c1a = image.chroma1.row(sy);
    const uint8_t* c1b = image.chroma1.row(ny);
    const uint8_t* c2a = image.chroma2.row(sy);
    const uint8_t* c2b = image.chroma2.row(ny);
    for (uint32_t x = 0; x < sourceWidth; ++x) {
      y[x] = between(ya[x], yb[x], k, factor);
      c1[x] = between(c1a[x], c1b[x], k, factor);
      c2[x] = between(c2a[x], c2b[x], k, factor);
    }
    for (uint32_t x = 0; x < sourceWidth; ++x) {
      if (kind == PixelKind::grey8) {
        // Grey uses the first channel alone; the other two stay zero and are not written out.
        converted[x].c[0] = toGreyIndex(tables, y[x]);
        continue;
      }
      const Rgb rgb = image.green == Green::tables ? toRgb<Green::tables>(tables, y[x], c1[x], c2[x])
                                                   : toRgb<Green::products>(tables, y[x], c1[x], c2[x]);
      converted[x] = {{rgb.r, rgb.g, rgb.b}};
    }
    if (factor == 1) {
      std::copy(converted.begin(), converted.end(), line.begin());
    } else {
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t sx = x / factor, kx = x % factor;
        const Pixel& p = converted[sx];
        const Pixel& q = converted[std::min(sx + 1, sourceWidth - 1)];
        for (int c = 0; c < 3; ++c) line[x].c[c] = acrossPixels(p.c[c], q.c[c], kx, factor);
      }
    }

    uint8_t* out = w.destination + w.rowBytes * static_cast<std::ptrdiff_t>(r);
    // The line is built at full enlarged width, so the window's first column is a plain offset
    // into it.
    const Pixel* in = line.data() + w.firstColumn;
    switch (kind) {
      case PixelKind::argb32:
        for (uint32_t x = 0; x < columns; ++x, out += 4) {
          out[0] = 255;
          out[1] = in[x].c[0];
          out[2] = in[x].c[1];
          out[3] = in[x].c[2];
        }
        break;
      case PixelKind::rgb16: {
        // Each channel is nudged by the three bits the pixel before lost,
        // less half their range, so that flat areas do not band.
        int error[3] = {0, 0, 0};
        // The error starts at zero on each row and at the window's first column, then stays within
        // -4 to 3. A flat 103 gives 12 with error 3, then 106 gives 13 with error -2, then 101
        // gives 12, so neighbouring pixels alternate around the true level.
        for (uint32_t x = 0; x < columns; ++x, out += 2) {
          uint32_t v[3];
          for (int c = 0; c < 3; ++c) {
            const uint8_t adjusted = saturate(in[x].c[c] + error[c]);
            v[c] = adjusted >> 3;
            error[c] = (adjusted & 7) - 4;
          }
          storeU16be(out, static_cast<uint16_t>(v[0] << 10 | v[1] << 5 | v[2]));
        }
        break;
      }
      case PixelKind::grey8:
        for (uint32_t x = 0; x < columns; ++x) out[x] = in[x].c[0];
        break;
    }
  }
}

}  // namespace velumar::photocd
