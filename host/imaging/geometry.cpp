// Fixed-point numbers, rectangles and matrices.
//
// Fixed results are rounded to nearest with halves away from zero, so that
// MakeFixedRatio (72 dpi, 0x06809D49) gives 2835 pixels per metre, and they
// saturate at the ends of the 32-bit range instead of wrapping; a division by
// zero saturates towards the sign of the dividend (0 / 0 gives the largest
// value). Matrix products are formed in double precision, whose 53 bits hold
// every 16.16 and 2.30 value exactly, and rounded once when stored back.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "host/imaging/internal.h"

namespace velumar::host::imaging {
namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

int32_t saturate32(int64_t value) { return static_cast<int32_t>(std::clamp(value, kInt32Min, kInt32Max)); }

int16_t saturate16(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, std::numeric_limits<int16_t>::min(),
                                                  std::numeric_limits<int16_t>::max()));
}

// numerator * 2^shift / denominator, rounded and saturated.
int32_t ratio(int64_t numerator, int64_t denominator, int shift) {
  if (denominator == 0) return numerator < 0 ? static_cast<int32_t>(kInt32Min) : static_cast<int32_t>(kInt32Max);
  const bool negative = (numerator < 0) != (denominator < 0);
  // |numerator| < 2^31 and shift <= 16 keep the product below 2^47.
  const uint64_t n = static_cast<uint64_t>(numerator < 0 ? -numerator : numerator) << shift;
  const uint64_t d = static_cast<uint64_t>(denominator < 0 ? -denominator : denominator);
  const uint64_t q = (n + d / 2) / d;
  return saturate32(negative ? -static_cast<int64_t>(q) : static_cast<int64_t>(q));
}

int32_t fromReal(double value, double scale) {
  if (std::isnan(value)) return 0;
  const double scaled = std::round(value * scale);
  if (scaled >= static_cast<double>(kInt32Max)) return static_cast<int32_t>(kInt32Max);
  if (scaled <= static_cast<double>(kInt32Min)) return static_cast<int32_t>(kInt32Min);
  return static_cast<int32_t>(scaled);
}

// A matrix as real numbers, column 2 in units of one (not 2^30).
struct Real3 {
  double m[3][3];
};

Real3 toReal(const Matrix& matrix) {
  Real3 r{};
  for (int i = 0; i < 3; ++i) {
    r.m[i][0] = matrix.m[i][0] / 65536.0;
    r.m[i][1] = matrix.m[i][1] / 65536.0;
    r.m[i][2] = matrix.m[i][2] / 1073741824.0;
  }
  return r;
}

// False when a value does not fit its column.
bool fromReal(const Real3& r, Matrix* matrix) {
  Matrix out;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double scale = j == 2 ? 1073741824.0 : 65536.0;
      const double scaled = std::round(r.m[i][j] * scale);
      if (!std::isfinite(scaled) || scaled > static_cast<double>(kInt32Max) ||
          scaled < static_cast<double>(kInt32Min)) {
        return false;
      }
      out.m[i][j] = static_cast<int32_t>(scaled);
    }
  }
  *matrix = out;
  return true;
}

Real3 multiply(const Real3& a, const Real3& b) {
  Real3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return r;
}

// Saturating store for operations that cannot report overflow otherwise.
void storeSaturated(const Real3& r, Matrix* matrix) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) matrix->m[i][j] = fromReal(r.m[i][j], j == 2 ? 1073741824.0 : 65536.0);
}

Real3 translation(double dx, double dy) { return Real3{{{1, 0, 0}, {0, 1, 0}, {dx, dy, 1}}}; }

// Maps (x, y); false when the point goes to infinity.
bool mapPoint(const Real3& r, double x, double y, double* mx, double* my) {
  const double w = r.m[0][2] * x + r.m[1][2] * y + r.m[2][2];
  if (w == 0) return false;
  *mx = (r.m[0][0] * x + r.m[1][0] * y + r.m[2][0]) / w;
  *my = (r.m[0][1] * x + r.m[1][1] * y + r.m[2][1]) / w;
  return true;
}

int16_t roundToShort(double value) {
  if (std::isnan(value)) return 0;
  return saturate16(static_cast<int64_t>(std::clamp(std::round(value), -1e9, 1e9)));
}

}  // namespace

Rect intersection(const Rect& a, const Rect& b) {
  Rect r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom), std::min(a.right, b.right)};
  return isEmpty(r) ? Rect{} : r;
}

}  // namespace velumar::host::imaging

namespace velumar::hostops {
using namespace host::imaging;

Fixed MakeFixedRatio(int32_t numerator, int32_t denominator) { return ratio(numerator, denominator, 16); }
Fixed FixedRatioOfShorts(int16_t numerator, int16_t denominator) { return ratio(numerator, denominator, 16); }
Fixed FixedDivide(Fixed dividend, Fixed divisor) { return ratio(dividend, divisor, 16); }

Fixed FixedMultiply(Fixed a, Fixed b) {
  const int64_t product = int64_t{a} * b;  // below 2^62 in magnitude
  return saturate32(roundedDivide(product, 65536));
}

double FixedToReal(Fixed value) { return value / 65536.0; }
Fixed RealToFixed(double value) { return fromReal(value, 65536.0); }
int32_t RealToFraction(double value) { return fromReal(value, 1073741824.0); }
double FractionToReal(int32_t value) { return value / 1073741824.0; }

uint64_t SwapBytes64(uint64_t value) { return __builtin_bswap64(value); }

OSErr SetRectangle(Rect* rect, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  if (!rect) return kParamError;
  *rect = Rect{top, left, bottom, right};
  return kNoError;
}

OSErr ShiftRectangle(Rect* rect, int16_t dh, int16_t dv) {
  if (!rect) return kParamError;
  rect->top = saturate16(int32_t{rect->top} + dv);
  rect->bottom = saturate16(int32_t{rect->bottom} + dv);
  rect->left = saturate16(int32_t{rect->left} + dh);
  rect->right = saturate16(int32_t{rect->right} + dh);
  return kNoError;
}

bool RectangleIsEmpty(const Rect* rect) { return !rect || isEmpty(*rect); }

bool IntersectRectangles(const Rect* a, const Rect* b, Rect* result) {
  if (!a || !b) {
    if (result) *result = Rect{};
    return false;
  }
  const Rect r = intersection(*a, *b);
  if (result) *result = r;
  return !isEmpty(r);
}

// An empty rectangle adds nothing to a union; the union of two empty ones
// is all zero.
OSErr UnionRectangles(const Rect* a, const Rect* b, Rect* result) {
  if (!a || !b || !result) return kParamError;
  if (isEmpty(*a)) return *result = isEmpty(*b) ? Rect{} : *b, kNoError;
  if (isEmpty(*b)) return *result = *a, kNoError;
  *result = Rect{std::min(a->top, b->top), std::min(a->left, b->left), std::max(a->bottom, b->bottom),
                 std::max(a->right, b->right)};
  return kNoError;
}

// Each edge moves to where it lies in `to` relative to its place in `from`,
// rounded to the nearest pixel.
OSErr MapRectBetweenRects(Rect* rect, const Rect* from, const Rect* to) {
  if (!rect || !from || !to || isEmpty(*from) || isEmpty(*to)) return kParamError;
  auto map = [](int16_t value, int16_t fromStart, int32_t fromSize, int16_t toStart, int32_t toSize) {
    return saturate16(toStart + roundedDivide((int64_t{value} - fromStart) * toSize, fromSize));
  };
  const Rect r = *rect;
  rect->top = map(r.top, from->top, heightOf(*from), to->top, heightOf(*to));
  rect->bottom = map(r.bottom, from->top, heightOf(*from), to->top, heightOf(*to));
  rect->left = map(r.left, from->left, widthOf(*from), to->left, widthOf(*to));
  rect->right = map(r.right, from->left, widthOf(*from), to->left, widthOf(*to));
  return kNoError;
}

OSErr MakeIdentityMatrix(Matrix* matrix) {
  if (!matrix) return kParamError;
  *matrix = Matrix{};
  return kNoError;
}

// A null matrix stands for the identity, as it does in drawing requests.
int16_t GetMatrixKind(const Matrix* matrix) {
  if (!matrix) return kIdentityMatrixKind;
  const auto& m = matrix->m;
  if (m[0][2] != 0 || m[1][2] != 0 || m[2][2] != kFractionOne) return kPerspectiveMatrixKind;
  if (m[0][1] != 0 || m[1][0] != 0) return kLinearMatrixKind;
  if (m[0][0] != kFixedOne || m[1][1] != kFixedOne) return kScaleMatrixKind;
  if (m[2][0] != 0 || m[2][1] != 0) return kTranslateMatrixKind;
  return kIdentityMatrixKind;
}

// Appends a scaling about (aboutX, aboutY) to what the matrix already does.
OSErr ScaleMatrixBy(Matrix* matrix, Fixed sx, Fixed sy, Fixed aboutX, Fixed aboutY) {
  if (!matrix) return kParamError;
  const double ax = aboutX / 65536.0, ay = aboutY / 65536.0;
  const Real3 scale{{{sx / 65536.0, 0, 0}, {0, sy / 65536.0, 0}, {0, 0, 1}}};
  const Real3 about = multiply(multiply(translation(-ax, -ay), scale), translation(ax, ay));
  storeSaturated(multiply(toReal(*matrix), about), matrix);
  return kNoError;
}

OSErr OffsetMatrix(Matrix* matrix, Fixed dx, Fixed dy) {
  if (!matrix) return kParamError;
  storeSaturated(multiply(toReal(*matrix), translation(dx / 65536.0, dy / 65536.0)), matrix);
  return kNoError;
}

// The result maps a point as `first` and then `second` would. It may be one
// of the operands.
OSErr ConcatenateMatrices(const Matrix* first, const Matrix* second, Matrix* result) {
  if (!first || !second || !result) return kParamError;
  storeSaturated(multiply(toReal(*first), toReal(*second)), result);
  return kNoError;
}

// False, leaving the output unchanged, for a singular matrix or an inverse
// whose values do not fit. A projective inverse is scaled so that w is 1.
bool InvertMatrix(const Matrix* matrix, Matrix* inverse) {
  if (!matrix || !inverse) return false;
  const Real3 r = toReal(*matrix);
  const auto& m = r.m;
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return false;
  Real3 inv{};
  inv.m[0][0] = c00 / det;
  inv.m[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  inv.m[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  inv.m[1][0] = c01 / det;
  inv.m[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  inv.m[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  inv.m[2][0] = c02 / det;
  inv.m[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  inv.m[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  if (inv.m[2][2] != 0 && inv.m[2][2] != 1) {
    const double w = inv.m[2][2];
    for (auto& row : inv.m)
      for (double& value : row) value /= w;
  }
  return fromReal(inv, inverse);
}

// The matrix that takes `source` onto `destination`: scale by the ratio of
// their sizes, then move the corners together.
OSErr MatrixFromRects(const Rect* source, const Rect* destination, Matrix* matrix) {
  if (!source || !destination || !matrix || isEmpty(*source) || isEmpty(*destination)) return kParamError;
  const Fixed sx = ratio(widthOf(*destination), widthOf(*source), 16);
  const Fixed sy = ratio(heightOf(*destination), heightOf(*source), 16);
  Matrix m;
  m.m[0][0] = sx;
  m.m[1][1] = sy;
  m.m[2][0] = saturate32(int64_t{destination->left} * kFixedOne - int64_t{source->left} * sx);
  m.m[2][1] = saturate32(int64_t{destination->top} * kFixedOne - int64_t{source->top} * sy);
  *matrix = m;
  return kNoError;
}

OSErr MapPointThroughMatrix(const Matrix* matrix, Point* point) {
  if (!point) return kParamError;
  if (!matrix) return kNoError;
  double x = 0, y = 0;
  if (!mapPoint(toReal(*matrix), point->h, point->v, &x, &y)) return kParamError;
  point->h = roundToShort(x);
  point->v = roundToShort(y);
  return kNoError;
}

// The rectangle becomes the bounding box of its mapped corners, each edge
// rounded to nearest. True when that box is exactly the mapped shape, that is
// when the matrix only scales and translates.
bool MapRectThroughMatrix(const Matrix* matrix, Rect* rect) {
  if (!rect) return false;
  if (!matrix) return true;
  const Real3 r = toReal(*matrix);
  const double xs[2] = {double(rect->left), double(rect->right)};
  const double ys[2] = {double(rect->top), double(rect->bottom)};
  double left = HUGE_VAL, top = HUGE_VAL, right = -HUGE_VAL, bottom = -HUGE_VAL;
  for (double x : xs) {
    for (double y : ys) {
      double mx = 0, my = 0;
      if (!mapPoint(r, x, y, &mx, &my)) return false;
      left = std::min(left, mx), right = std::max(right, mx);
      top = std::min(top, my), bottom = std::max(bottom, my);
    }
  }
  *rect = Rect{roundToShort(top), roundToShort(left), roundToShort(bottom), roundToShort(right)};
  return GetMatrixKind(matrix) <= kScaleMatrixKind;
}

}  // namespace velumar::hostops
