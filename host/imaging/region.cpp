// Regions: any union of rectangles, kept in canonical band form (see
// RegionHeader). Set operations cut both operands into bands at every top
// and bottom edge, combine the spans of each band, and merge bands that
// turn out equal; regions met here are a handful of rectangles, so the
// quadratic work is immaterial.
#include <algorithm>
#include <cstring>

#include "host/imaging/internal.h"

namespace velumar::host::imaging {
namespace {

constexpr int64_t kHeaderSize = sizeof(RegionHeader);
constexpr int32_t kMaxRegionRects = 1 << 20;

struct Span {
  int16_t left, right;
};

// The union of the spans of `rects` that cover the band [top, bottom). Every
// rectangle either covers a band fully or misses it, because bands are cut
// at all edges.
std::vector<Span> spansIn(const std::vector<Rect>& rects, int16_t top, int16_t bottom) {
  std::vector<Span> spans;
  for (const Rect& r : rects)
    if (r.top <= top && r.bottom >= bottom && r.left < r.right) spans.push_back({r.left, r.right});
  std::sort(spans.begin(), spans.end(), [](Span a, Span b) { return a.left < b.left; });
  std::vector<Span> merged;
  for (Span s : spans) {
    if (!merged.empty() && s.left <= merged.back().right) merged.back().right = std::max(merged.back().right, s.right);
    else merged.push_back(s);
  }
  return merged;
}

bool covered(const std::vector<Span>& spans, int16_t x) {
  for (Span s : spans)
    if (s.left <= x && x < s.right) return true;
  return false;
}

enum class Op { unite, intersect, subtract };

std::vector<Span> combine(const std::vector<Span>& a, const std::vector<Span>& b, Op op) {
  std::vector<int16_t> xs;
  for (Span s : a) xs.push_back(s.left), xs.push_back(s.right);
  for (Span s : b) xs.push_back(s.left), xs.push_back(s.right);
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::vector<Span> out;
  for (size_t i = 0; i + 1 < xs.size(); ++i) {
    const bool inA = covered(a, xs[i]), inB = covered(b, xs[i]);
    const bool in = op == Op::unite ? (inA || inB) : op == Op::intersect ? (inA && inB) : (inA && !inB);
    if (!in) continue;
    if (!out.empty() && out.back().right == xs[i]) out.back().right = xs[i + 1];
    else out.push_back({xs[i], xs[i + 1]});
  }
  return out;
}

std::vector<Rect> apply(const std::vector<Rect>& a, const std::vector<Rect>& b, Op op) {
  std::vector<int16_t> ys;
  for (const auto* list : {&a, &b})
    for (const Rect& r : *list)
      if (!isEmpty(r)) ys.push_back(r.top), ys.push_back(r.bottom);
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  std::vector<Rect> out;
  std::vector<Span> previous;
  size_t previousStart = 0;  // first rectangle of the previous band in `out`
  for (size_t i = 0; i + 1 < ys.size(); ++i) {
    const int16_t top = ys[i], bottom = ys[i + 1];
    const std::vector<Span> spans = combine(spansIn(a, top, bottom), spansIn(b, top, bottom), op);
    // Bands follow one another without gaps (a gap is a band of no spans),
    // so equal spans continue the previous band.
    const bool extends = !spans.empty() && spans.size() == previous.size() &&
                         std::equal(spans.begin(), spans.end(), previous.begin(),
                                    [](Span x, Span y) { return x.left == y.left && x.right == y.right; });
    if (extends) {
      for (size_t k = previousStart; k < out.size(); ++k) out[k].bottom = bottom;
      continue;
    }
    if (spans.empty()) {
      previous.clear();
      previousStart = out.size();
      continue;
    }
    previousStart = out.size();
    for (Span s : spans) out.push_back(Rect{top, s.left, bottom, s.right});
    previous = spans;
  }
  return out;
}

std::vector<Rect> canonical(const std::vector<Rect>& rects) { return apply(rects, {}, Op::unite); }

Rect boundsOf(const std::vector<Rect>& rects) {
  if (rects.empty()) return Rect{};
  Rect b = rects.front();
  for (const Rect& r : rects) {
    b.top = std::min(b.top, r.top), b.left = std::min(b.left, r.left);
    b.bottom = std::max(b.bottom, r.bottom), b.right = std::max(b.right, r.right);
  }
  return b;
}

RegionHeader headerOf(Handle region) {
  RegionHeader header{};
  std::memcpy(&header, *region, sizeof header);
  return header;
}

OSErr binary(Handle a, Handle b, Handle result, Op op) {
  auto ra = readRegion(a), rb = readRegion(b);
  if (!ra || !rb || !readRegion(result)) return kParamError;
  return writeRegion(result, apply(*ra, *rb, op));
}

}  // namespace

std::optional<std::vector<Rect>> readRegion(Handle region) {
  const auto size = handleSize(region);
  if (!size || *size < kHeaderSize) return std::nullopt;
  const RegionHeader header = headerOf(region);
  if (header.count < 0 || header.count > kMaxRegionRects || header.size != kHeaderSize + 8 * int64_t{header.count} ||
      header.size > *size) {
    return std::nullopt;
  }
  std::vector<Rect> rects(static_cast<size_t>(header.count));
  if (header.count > 0) std::memcpy(rects.data(), *region + kHeaderSize, rects.size() * sizeof(Rect));
  return rects;
}

OSErr writeRegion(Handle region, const std::vector<Rect>& rects) {
  if (rects.size() > static_cast<size_t>(kMaxRegionRects)) return kMemoryFullError;
  const int64_t size = kHeaderSize + 8 * static_cast<int64_t>(rects.size());
  if (OSErr err = hostops::ResizeHandle(region, size)) return err;
  const RegionHeader header{static_cast<int32_t>(size), boundsOf(rects), static_cast<int32_t>(rects.size())};
  std::memcpy(*region, &header, sizeof header);
  if (!rects.empty()) std::memcpy(*region + kHeaderSize, rects.data(), rects.size() * sizeof(Rect));
  return kNoError;
}

std::vector<Rect> intersectRects(const std::vector<Rect>& a, const std::vector<Rect>& b) {
  return apply(a, b, Op::intersect);
}

}  // namespace velumar::host::imaging

namespace velumar::hostops {
using namespace host::imaging;

Handle NewRegion() {
  Handle region = AllocClearedHandle(sizeof(RegionHeader));
  if (region) {
    const RegionHeader header{sizeof(RegionHeader), Rect{}, 0};
    std::memcpy(*region, &header, sizeof header);
  }
  return region;
}

void ReleaseRegion(Handle region) { ReleaseHandle(region); }

OSErr SetEmptyRegion(Handle region) {
  if (!readRegion(region)) return kParamError;
  return writeRegion(region, {});
}

// An empty or inverted rectangle makes the region empty.
OSErr RectRegion(Handle region, const Rect* rect) {
  if (!rect || !readRegion(region)) return kParamError;
  return writeRegion(region, isEmpty(*rect) ? std::vector<Rect>{} : std::vector<Rect>{*rect});
}

OSErr CopyRegion(Handle source, Handle destination) {
  auto rects = readRegion(source);
  if (!rects || !readRegion(destination)) return kParamError;
  return writeRegion(destination, canonical(*rects));
}

OSErr UnionRegions(Handle a, Handle b, Handle result) { return binary(a, b, result, Op::unite); }
OSErr IntersectRegions(Handle a, Handle b, Handle result) { return binary(a, b, result, Op::intersect); }
OSErr DifferenceRegions(Handle a, Handle b, Handle result) { return binary(a, b, result, Op::subtract); }

// Rectangles pushed past the coordinate range are cut at its end.
OSErr OffsetRegion(Handle region, int16_t dh, int16_t dv) {
  auto rects = readRegion(region);
  if (!rects) return kParamError;
  for (Rect& r : *rects) ShiftRectangle(&r, dh, dv);
  return writeRegion(region, canonical(*rects));
}

// A null or malformed region holds no points.
bool RegionIsEmpty(Handle region) {
  auto rects = readRegion(region);
  return !rects || rects->empty();
}

OSErr GetRegionBounds(Handle region, Rect* bounds) {
  auto rects = readRegion(region);
  if (!rects || !bounds) return kParamError;
  *bounds = boundsOf(*rects);
  return kNoError;
}

bool PointInRegion(Point point, Handle region) {
  auto rects = readRegion(region);
  if (!rects) return false;
  return std::any_of(rects->begin(), rects->end(), [&](const Rect& r) {
    return r.left <= point.h && point.h < r.right && r.top <= point.v && point.v < r.bottom;
  });
}

}  // namespace velumar::hostops
