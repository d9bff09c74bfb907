// Regions as unions of rectangles.
#include <vector>

#include "support.h"

namespace velumar {
namespace {

using test::HandlePtr;

// Makes a region the caller owns. RectRegion must succeed even for an empty or inverted rectangle,
// for which it gives an empty region.
HandlePtr rectRegion(Rect r) {
  HandlePtr region(hostops::NewRegion());
  EXPECT_EQ(hostops::RectRegion(region.get(), &r), kNoError);
  return region;
}

// Copies the rectangles that lie directly behind the header and checks the stored size against
// their number. One rectangle gives 16 + 8 = 24 bytes, and an empty region is the 16-byte header
// alone.
std::vector<Rect> rectsOf(Handle region) {
  RegionHeader header;
  std::memcpy(&header, *region, sizeof header);
  std::vector<Rect> rects(static_cast<size_t>(header.count));
  std::memcpy(rects.data(), *region + sizeof header, rects.size() * sizeof(Rect));
  EXPECT_EQ(header.size, static_cast<int32_t>(16 + 8 * rects.size()));
  return rects;
}

// Every point of a small grid: is it inside?
std::vector<bool> membership(Handle region) {
  std::vector<bool> inside;
  for (int16_t v = -2; v < 24; ++v)
    for (int16_t h = -2; h < 24; ++h) inside.push_back(hostops::PointInRegion(Point{v, h}, region));
  return inside;
}

// The same for a rule in place of a region. Both overloads go through v outside and h inside over
// -2 to 23, so entry n is the same point in both vectors and they can be compared directly. The
// range leaves a margin around shapes that lie within 0 to 20.
std::vector<bool> membership(bool (*rule)(int, int)) {
  std::vector<bool> inside;
  for (int v = -2; v < 24; ++v)
    for (int h = -2; h < 24; ++h) inside.push_back(rule(v, h));
  return inside;
}

// Top and left belong to the rectangle, bottom and right do not: in kA, row 9 is inside and row 10
// is outside.
bool in(int v, int h, Rect r) { return r.top <= v && v < r.bottom && r.left <= h && h < r.right; }

constexpr Rect kA{0, 0, 10, 10};
// Overlaps kA in rows and columns 5 to 9, and sticks out below and to the right, so union,
// intersection and difference all give different shapes.
constexpr Rect kB{5, 5, 20, 15};

TEST(Regions, SetOperationsMatchPointMembership) {
  HandlePtr a = rectRegion(kA), b = rectRegion(kB), out(hostops::NewRegion());
  ASSERT_EQ(hostops::UnionRegions(a.get(), b.get(), out.get()), kNoError);
  EXPECT_EQ(membership(out.get()), membership([](int v, int h) { return in(v, h, kA) || in(v, h, kB); }));
  Rect bounds;
  ASSERT_EQ(hostops::GetRegionBounds(out.get(), &bounds), kNoError);
  EXPECT_EQ(bounds.top, 0);
  EXPECT_EQ(bounds.left, 0);
  EXPECT_EQ(bounds.bottom, 20);
  EXPECT_EQ(bounds.right, 15);

  // The same output region is used for each operation, so each one must replace the old contents
  // and not add to them.
  ASSERT_EQ(hostops::IntersectRegions(a.get(), b.get(), out.get()), kNoError);
  EXPECT_EQ(membership(out.get()), membership([](int v, int h) { return in(v, h, kA) && in(v, h, kB); }));
  ASSERT_EQ(hostops::DifferenceRegions(a.get(), b.get(), out.get()), kNoError);
  EXPECT_EQ(membership(out.get()), membership([](int v, int h) { return in(v, h, kA) && !in(v, h, kB); }));

  // A hole: the outer rectangle minus an inner one.
  HandlePtr outer = rectRegion(Rect{0, 0, 20, 20}), inner = rectRegion(Rect{5, 5, 15, 15});
  ASSERT_EQ(hostops::DifferenceRegions(outer.get(), inner.get(), out.get()), kNoError);
  EXPECT_EQ(rectsOf(out.get()).size(), 4u);  // top band, two side spans, bottom band
  EXPECT_FALSE(hostops::PointInRegion(Point{10, 10}, out.get()));
  EXPECT_TRUE(hostops::PointInRegion(Point{10, 2}, out.get()));

  // The result may be an operand.
  ASSERT_EQ(hostops::UnionRegions(out.get(), inner.get(), out.get()), kNoError);
  EXPECT_EQ(rectsOf(out.get()).size(), 1u);
}

// Comparing bytes works as a test for equality only if neighbouring rectangles are merged both
// across and down, whatever the order of the operands. The second union passes the bottom half
// first for that reason.
TEST(Regions, CanonicalFormMakesEqualRegionsEqualBytes) {
  // Two halves side by side and two halves stacked both make one rectangle.
  HandlePtr left = rectRegion(Rect{0, 0, 10, 5}), right = rectRegion(Rect{0, 5, 10, 10});
  HandlePtr top = rectRegion(Rect{0, 0, 5, 10}), bottom = rectRegion(Rect{5, 0, 10, 10});
  HandlePtr across(hostops::NewRegion()), down(hostops::NewRegion()), whole = rectRegion(Rect{0, 0, 10, 10});
  ASSERT_EQ(hostops::UnionRegions(left.get(), right.get(), across.get()), kNoError);
  ASSERT_EQ(hostops::UnionRegions(bottom.get(), top.get(), down.get()), kNoError);
  EXPECT_EQ(test::handleBytes(across.get()), test::handleBytes(whole.get()));
  EXPECT_EQ(test::handleBytes(down.get()), test::handleBytes(whole.get()));

  // "Destination minus clip is empty" when the clip covers the destination.
  HandlePtr rest(hostops::NewRegion());
  ASSERT_EQ(hostops::DifferenceRegions(whole.get(), across.get(), rest.get()), kNoError);
  EXPECT_TRUE(hostops::RegionIsEmpty(rest.get()));
  // Filled with ones so that a 0 afterwards shows that the bounds of an empty region are really
  // written.
  Rect bounds{1, 1, 1, 1};
  ASSERT_EQ(hostops::GetRegionBounds(rest.get(), &bounds), kNoError);
  EXPECT_EQ(bounds.bottom, 0);
}

TEST(Regions, EmptyRectanglesOffsetAndCopy) {
  HandlePtr empty = rectRegion(Rect{5, 5, 5, 10});
  EXPECT_TRUE(hostops::RegionIsEmpty(empty.get()));
  HandlePtr inverted = rectRegion(Rect{10, 10, 0, 0});
  EXPECT_TRUE(hostops::RegionIsEmpty(inverted.get()));

  HandlePtr r = rectRegion(kA), copy(hostops::NewRegion());
  // The horizontal distance comes first. kA moves to rows -2 to 7 and columns 3 to 12, so (-2, 3)
  // is its new top left corner and (8, 3) lies just below it.
  ASSERT_EQ(hostops::OffsetRegion(r.get(), 3, -2), kNoError);
  EXPECT_TRUE(hostops::PointInRegion(Point{-2, 3}, r.get()));
  EXPECT_FALSE(hostops::PointInRegion(Point{8, 3}, r.get()));
  ASSERT_EQ(hostops::CopyRegion(r.get(), copy.get()), kNoError);
  EXPECT_EQ(test::handleBytes(copy.get()), test::handleBytes(r.get()));
  ASSERT_EQ(hostops::SetEmptyRegion(copy.get()), kNoError);
  EXPECT_TRUE(hostops::RegionIsEmpty(copy.get()));
}

TEST(Regions, BadParameters) {
  HandlePtr r = rectRegion(kA);
  HandlePtr garbage(hostops::AllocClearedHandle(16));  // size field 0: not a region
  Rect bounds;
  EXPECT_EQ(hostops::RectRegion(nullptr, &kA), kParamError);
  EXPECT_EQ(hostops::RectRegion(r.get(), nullptr), kParamError);
  EXPECT_EQ(hostops::UnionRegions(r.get(), nullptr, r.get()), kParamError);
  EXPECT_EQ(hostops::IntersectRegions(r.get(), garbage.get(), r.get()), kParamError);
  EXPECT_EQ(hostops::GetRegionBounds(garbage.get(), &bounds), kParamError);
  EXPECT_EQ(hostops::GetRegionBounds(r.get(), nullptr), kParamError);
  EXPECT_EQ(hostops::OffsetRegion(nullptr, 1, 1), kParamError);
  // These two calls return no error code, so bad input has to map to an answer: a null region
  // counts as empty, and a malformed one contains no point.
  EXPECT_TRUE(hostops::RegionIsEmpty(nullptr));
  EXPECT_FALSE(hostops::PointInRegion(Point{1, 1}, garbage.get()));
}

}  // namespace
}  // namespace velumar
