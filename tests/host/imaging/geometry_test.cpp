// Fixed-point numbers, rectangles and matrices.
#include <cmath>
#include <limits>

#include "support.h"

namespace velumar {
namespace {

// Just under 32768.0 in 16.16. It also serves as the upper limit for fractions, where the same
// bits are just under 2.0.
constexpr Fixed kMaxFixed = std::numeric_limits<int32_t>::max();
constexpr Fixed kMinFixed = std::numeric_limits<int32_t>::min();

// The result is the quotient times 65536. In the first case the numerator is 72 scaled by 2^16 and
// the denominator 0.0254 scaled by 2^32, so the scales cancel and the raw result is a whole count.
// Of the saturating cases, 0x8000 is the first whole number too large, and -0x8001 the first too
// small, since -0x8000 is exactly kMinFixed.
TEST(FixedPoint, MakeFixedRatioRoundsToNearest) {
  struct Case {
    int32_t numerator, denominator;
    Fixed expected;
  } cases[] = {
      // 72 dpi in pixels per metre: 72 / 0.0254 = 2834.6.
      {k72dpi, 0x06809D49, 2835},
      {1, 3, 21845},        // 21845.33
      {2, 3, 43691},        // 43690.67
      {-2, 3, -43691},
      {1, 131072, 1},       // exactly one half: away from zero
      {-1, 131072, -1},
      {3, -131072, -2},     // -1.5
      {0x7FFF, 1, 0x7FFF0000},
      {0x8000, 1, kMaxFixed},   // saturates
      {-0x8001, 1, kMinFixed},
      {5, 0, kMaxFixed},        // division by zero goes to the dividend's side
      {-5, 0, kMinFixed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostops::MakeFixedRatio(c.numerator, c.denominator), c.expected) << c.numerator << " / " << c.denominator;
  }
  EXPECT_EQ(hostops::FixedRatioOfShorts(299, 1000), 19595);  // 19595.26
  EXPECT_EQ(hostops::FixedRatioOfShorts(587, 1000), 38470);  // 38469.63
  // Both operands carry the same scale, which cancels, so 1.0 / 3.0 gives the same bits as the
  // plain ratio 1 / 3.
  EXPECT_EQ(hostops::FixedDivide(kFixedOne, 3 * kFixedOne), 21845);
}

TEST(FixedPoint, MultiplyAndRealConversions) {
  EXPECT_EQ(hostops::FixedMultiply(0x8000, 0x8000), 0x4000);          // 0.5 * 0.5
  EXPECT_EQ(hostops::FixedMultiply(0x38000, -2 * kFixedOne), -0x70000);  // 3.5 * -2
  // The raw product is 0x8000, half of the 65536 it is divided by. Halves go away from zero, so
  // the negative case below gives -1, not 0.
  EXPECT_EQ(hostops::FixedMultiply(1, 0x8000), 1);                     // half a unit rounds away
  EXPECT_EQ(hostops::FixedMultiply(-1, 0x8000), -1);
  EXPECT_EQ(hostops::FixedMultiply(kMaxFixed, kMaxFixed), kMaxFixed);
  EXPECT_EQ(hostops::FixedMultiply(kMaxFixed, kMinFixed), kMinFixed);

  EXPECT_EQ(hostops::RealToFixed(1.5), 0x18000);
  EXPECT_EQ(hostops::RealToFixed(-0.25), -0x4000);
  EXPECT_EQ(hostops::RealToFixed(1e10), kMaxFixed);
  // Converting NaN to an integer is undefined in C++, so it needs its own answer ahead of the
  // cast.
  EXPECT_EQ(hostops::RealToFixed(std::nan("")), 0);
  // Fractions have 30 bits after the point, so one is 0x40000000 and the range stops just short of
  // 2; that is why 3.0 saturates below.
  EXPECT_EQ(hostops::RealToFraction(-0.5), -0x20000000);
  EXPECT_EQ(hostops::RealToFraction(1.0), kFractionOne);
  EXPECT_EQ(hostops::RealToFraction(3.0), kMaxFixed);
  EXPECT_DOUBLE_EQ(hostops::FixedToReal(0x00480000), 72.0);
  EXPECT_DOUBLE_EQ(hostops::FractionToReal(0x20000000), 0.5);
  EXPECT_EQ(hostops::SwapBytes64(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(Rectangles, SetShiftIntersectUnion) {
  Rect r;
  // The arguments go left, top, right, bottom, whereas a braced Rect lists top, left, bottom,
  // right. The four checks that follow catch a mix-up.
  ASSERT_EQ(hostops::SetRectangle(&r, /*left*/ 1, /*top*/ 2, /*right*/ 30, /*bottom*/ 40), kNoError);
  EXPECT_EQ(r.top, 2);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.bottom, 40);
  EXPECT_EQ(r.right, 30);
  ASSERT_EQ(hostops::ShiftRectangle(&r, -1, 5), kNoError);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 7);
  EXPECT_EQ(r.right, 29);
  EXPECT_EQ(r.bottom, 45);
  Rect edge{0, 0, 10, 32760};
  // 32760 + 100 is past the 16-bit limit; wrapping would put the right edge far to the left of the
  // left one.
  hostops::ShiftRectangle(&edge, 100, 0);
  EXPECT_EQ(edge.right, 32767) << "shifts saturate";

  const Rect a{0, 0, 10, 10}, b{5, 5, 20, 20}, far{50, 50, 60, 60}, inverted{10, 10, 0, 0};
  Rect out;
  EXPECT_TRUE(hostops::IntersectRectangles(&a, &b, &out));
  EXPECT_EQ(out.top, 5);
  EXPECT_EQ(out.right, 10);
  EXPECT_FALSE(hostops::IntersectRectangles(&a, &far, &out));
  // The previous intersection left 10 here, so zero shows that a miss clears the output as well as
  // returning false.
  EXPECT_EQ(out.bottom, 0);
  ASSERT_EQ(hostops::UnionRectangles(&a, &far, &out), kNoError);
  EXPECT_EQ(out.top, 0);
  EXPECT_EQ(out.right, 60);
  ASSERT_EQ(hostops::UnionRectangles(&inverted, &b, &out), kNoError);
  EXPECT_EQ(out.top, 5) << "an empty rectangle adds nothing";
  EXPECT_TRUE(hostops::RectangleIsEmpty(&inverted));
  // Null counts as empty here, while the calls that return an error code refuse it.
  EXPECT_TRUE(hostops::RectangleIsEmpty(nullptr));
  EXPECT_FALSE(hostops::RectangleIsEmpty(&a));

  // A frame mapped from a 100-pixel-wide space onto a 50-pixel-wide one.
  Rect frame{10, 20, 30, 41};
  const Rect from{0, 0, 100, 100}, to{0, 0, 50, 50};
  ASSERT_EQ(hostops::MapRectBetweenRects(&frame, &from, &to), kNoError);
  EXPECT_EQ(frame.top, 5);
  EXPECT_EQ(frame.left, 10);
  EXPECT_EQ(frame.bottom, 15);
  EXPECT_EQ(frame.right, 21);  // 20.5 rounds up

  EXPECT_EQ(hostops::SetRectangle(nullptr, 0, 0, 1, 1), kParamError);
  EXPECT_EQ(hostops::UnionRectangles(&a, &b, nullptr), kParamError);
  // An inverted source has no usable size to scale from, so it is refused.
  EXPECT_EQ(hostops::MapRectBetweenRects(&frame, &inverted, &to), kParamError);
}

Matrix identity() {
  Matrix m;
  hostops::MakeIdentityMatrix(&m);
  return m;
}

TEST(Matrices, KindOfEachShape) {
  Matrix translate = identity();
  hostops::OffsetMatrix(&translate, 3 * kFixedOne, 0);
  Matrix scale = identity();
  hostops::ScaleMatrixBy(&scale, 2 * kFixedOne, kFixedOne, 0, 0);
  Matrix linear = identity();
  // An off-diagonal entry of 0.5 adds half of y to x, which scaling and offset alone cannot
  // express.
  linear.m[1][0] = kFixedOne / 2;
  Matrix perspective = identity();
  // The third column holds fractions with 30 bits after the point, so 1 << 20 is 1/1024. Even so
  // small a value must count as perspective.
  perspective.m[0][2] = 1 << 20;
  Matrix weight = identity();
  // The corner weight alone, 0.5 instead of 1, is enough to leave the simpler kinds.
  weight.m[2][2] = kFractionOne / 2;

  EXPECT_EQ(hostops::GetMatrixKind(nullptr), kIdentityMatrixKind);
  const Matrix m = identity();
  EXPECT_EQ(hostops::GetMatrixKind(&m), kIdentityMatrixKind);
  EXPECT_EQ(hostops::GetMatrixKind(&translate), kTranslateMatrixKind);
  EXPECT_EQ(hostops::GetMatrixKind(&scale), kScaleMatrixKind);
  EXPECT_EQ(hostops::GetMatrixKind(&linear), kLinearMatrixKind);
  EXPECT_EQ(hostops::GetMatrixKind(&perspective), kPerspectiveMatrixKind);
  EXPECT_EQ(hostops::GetMatrixKind(&weight), kPerspectiveMatrixKind);
}

TEST(Matrices, ScaleAboutAPointAndOffset) {
  // Scale by 3 about (10, 20), then move by (1, -1).
  Matrix m = identity();
  ASSERT_EQ(hostops::ScaleMatrixBy(&m, 3 * kFixedOne, kFixedOne / 2, 10 * kFixedOne, 20 * kFixedOne), kNoError);
  // The offset applies after the scale and is not multiplied by it: tx becomes -20 + 1 = -19, not
  // -20 + 3.
  ASSERT_EQ(hostops::OffsetMatrix(&m, kFixedOne, -kFixedOne), kNoError);
  EXPECT_EQ(m.m[0][0], 3 * kFixedOne);
  EXPECT_EQ(m.m[1][1], kFixedOne / 2);
  EXPECT_EQ(m.m[2][0], (10 - 30 + 1) * kFixedOne);  // tx = about * (1 - s) + dx
  EXPECT_EQ(m.m[2][1], (20 - 10 - 1) * kFixedOne);
  // A point lists v before h, so this is x = 10, y = 20.
  Point p{20, 10};  // the centre stays put before the offset
  ASSERT_EQ(hostops::MapPointThroughMatrix(&m, &p), kNoError);
  EXPECT_EQ(p.h, 11);
  EXPECT_EQ(p.v, 19);
  Point q{24, 12};  // (12, 24) -> (10 + 3 * 2 + 1, 20 + 0.5 * 4 - 1)
  hostops::MapPointThroughMatrix(&m, &q);
  EXPECT_EQ(q.h, 17);
  EXPECT_EQ(q.v, 21);
}

TEST(Matrices, FromRectsInvertAndMap) {
  const Rect source{0, 0, 100, 200}, destination{10, 20, 60, 420};  // scale 2 across, 0.5 down
  Matrix m;
  ASSERT_EQ(hostops::MatrixFromRects(&source, &destination, &m), kNoError);
  // The scale kind also covers a scale combined with an offset, as here.
  EXPECT_EQ(hostops::GetMatrixKind(&m), kScaleMatrixKind);
  Rect r = source;
  EXPECT_TRUE(hostops::MapRectThroughMatrix(&m, &r));
  EXPECT_EQ(r.top, destination.top);
  EXPECT_EQ(r.left, destination.left);
  EXPECT_EQ(r.bottom, destination.bottom);
  EXPECT_EQ(r.right, destination.right);

  Matrix inverse;
  ASSERT_TRUE(hostops::InvertMatrix(&m, &inverse));
  EXPECT_EQ(inverse.m[0][0], kFixedOne / 2);
  EXPECT_EQ(inverse.m[1][1], 2 * kFixedOne);
  // The inverse offset is the old one negated and divided by the scale: -20 / 2 = -10 across and
  // -10 / 0.5 = -20 down.
  EXPECT_EQ(inverse.m[2][0], -10 * kFixedOne);
  EXPECT_EQ(inverse.m[2][1], -20 * kFixedOne);
  Matrix product;
  ASSERT_EQ(hostops::ConcatenateMatrices(&m, &inverse, &product), kNoError);
  // Scales of 2 and 0.5 and whole offsets are exact in fixed point, so the product is the identity
  // to the last bit.
  EXPECT_EQ(hostops::GetMatrixKind(&product), kIdentityMatrixKind);

  // A quarter turn: (x, y) -> (-y, x). The box of the turned rectangle is
  // not the turned shape's equal in general, so the answer is false.
  Matrix turn;
  turn.m[0][0] = turn.m[1][1] = 0;
  turn.m[0][1] = kFixedOne;
  turn.m[1][0] = -kFixedOne;
  // Twenty wide and ten high. With x' = -y and y' = x, the box spans -10 to 0 across and 0 to 20
  // down.
  Rect box{0, 0, 10, 20};
  EXPECT_FALSE(hostops::MapRectThroughMatrix(&turn, &box));
  EXPECT_EQ(box.top, 0);
  EXPECT_EQ(box.left, -10);
  EXPECT_EQ(box.bottom, 20);
  EXPECT_EQ(box.right, 0);

  Matrix singular = identity();
  // A zero vertical scale flattens the plane onto a line, so there is no way back.
  singular.m[1][1] = 0;
  EXPECT_FALSE(hostops::InvertMatrix(&singular, &inverse));
  // Wide but with no height: as a source it would mean dividing by zero, and it is refused as a
  // destination too.
  const Rect empty{5, 5, 5, 9};
  EXPECT_EQ(hostops::MatrixFromRects(&empty, &destination, &m), kParamError);
  EXPECT_EQ(hostops::MatrixFromRects(&source, &empty, &m), kParamError);
  EXPECT_EQ(hostops::MatrixFromRects(&source, &destination, nullptr), kParamError);
  EXPECT_EQ(hostops::MakeIdentityMatrix(nullptr), kParamError);
  EXPECT_EQ(hostops::ScaleMatrixBy(nullptr, kFixedOne, kFixedOne, 0, 0), kParamError);
  EXPECT_FALSE(hostops::InvertMatrix(nullptr, &inverse));
}

}  // namespace
}  // namespace velumar
