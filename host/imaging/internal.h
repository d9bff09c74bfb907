// What the imaging family's source files share with one another.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velumar/imaging.h"
#include "host/operations.h"

namespace velumar::host::imaging {

// ---------------------------------------------------------------------------
// Handles

// The byte count of a handle the host handed out and has not released.
std::optional<int64_t> handleSize(Handle handle);

struct HandleReleaser {
  void operator()(uint8_t** handle) const { hostops::ReleaseHandle(handle); }
};
// A handle owned by the code holding it, released on every path out.
using OwnedHandle = std::unique_ptr<uint8_t*, HandleReleaser>;

// ---------------------------------------------------------------------------
// Rectangles

inline bool isEmpty(const Rect& r) { return r.bottom <= r.top || r.right <= r.left; }
inline int32_t widthOf(const Rect& r) { return int32_t{r.right} - r.left; }
inline int32_t heightOf(const Rect& r) { return int32_t{r.bottom} - r.top; }
// The common part of two rectangles; all zero when they do not meet.
Rect intersection(const Rect& a, const Rect& b);
inline bool operator==(const Rect& a, const Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// Division rounded to nearest, halves away from zero (divisor > 0).
inline int64_t roundedDivide(int64_t numerator, int64_t divisor) {
  return numerator >= 0 ? (numerator + divisor / 2) / divisor : -((-numerator + divisor / 2) / divisor);
}

// ---------------------------------------------------------------------------
// Colour tables

struct ColorTableContents {
  ColorTableHeader header{};
  std::vector<ColorSpec> entries;
};
// The contents of a well-formed colour table handle: at least the header, no
// more than kMaxColorTableEntries entries, all of them inside the handle.
std::optional<ColorTableContents> readColorTable(Handle table);
// A new table handle; none when memory runs out (the memory error says so).
Handle newColorTable(int32_t seed, uint16_t flags, std::span<const ColorSpec> entries);
// The entries of a standard table (ids 1, 2, 4, 8, 33, 34, 36, 40), or null.
const std::vector<ColorSpec>* standardTableEntries(int16_t id);
// True when the first 2^bits entries are the white-to-black grey ramp of
// that many bits (entry i has every component (max - i) * 65535 / max).
bool isGreyRamp(std::span<const ColorSpec> entries, int bits);

// Nearest-colour search over the first entries of a colour table: exact
// matches by lookup, others among the candidates of the colour's cell of a
// 16 x 16 x 16 inverse table. Squared distance over 16-bit components;
// ties go to the lower index.
class ColorMatcher {
 public:
  explicit ColorMatcher(std::span<const ColorSpec> entries);
  uint32_t match(uint16_t red, uint16_t green, uint16_t blue) const;
  bool sameEntries(std::span<const ColorSpec> entries) const;

 private:
  static constexpr int kCellBits = 4;
  static constexpr int kCells = 1 << (3 * kCellBits);
  struct Candidate {
    uint64_t reach;  // squared distance from the entry to the nearest point of the cell
    uint16_t index;
  };
  std::vector<RGBColor> colors_;
  // Exact colours: open addressing over a power-of-two table, empty slots
  // holding kNoKey; a colour key is at most 48 bits.
  static constexpr uint64_t kNoKey = ~uint64_t{0};
  int exactShift_ = 64;
  std::vector<uint64_t> exactKeys_;
  std::vector<uint16_t> exactIndex_;  // lowest index with that colour
  std::vector<uint32_t> cellStart_;                   // kCells + 1 offsets into candidates_
  std::vector<Candidate> candidates_;                 // per cell, by reach
};
// The cached matcher for these entries (keyed by the table's seed, checked
// against the entries themselves), built on first use.
std::shared_ptr<const ColorMatcher> colorMatcherFor(int32_t seed, std::span<const ColorSpec> entries);

// ---------------------------------------------------------------------------
// Regions

// The rectangles of a well-formed region handle.
std::optional<std::vector<Rect>> readRegion(Handle region);
// Rewrites a region handle with rectangles already in canonical band form.
OSErr writeRegion(Handle region, const std::vector<Rect>& rects);
// The intersection of two rectangle lists, in canonical band form.
std::vector<Rect> intersectRects(const std::vector<Rect>& a, const std::vector<Rect>& b);

// ---------------------------------------------------------------------------
// Pixel maps, ports, drawing

// The pixel map record held in a live handle big enough for it.
PixelMap* pixelMapOf(Handle pixelMap);
bool isLivePort(const DrawingPort* port);
DrawingPort* currentPort();
OSErr setDrawingError(OSErr error);

// CopyPixels without touching the drawing error. `generalOnly` leaves out
// every row kernel (copy_kernels.h), so that tests can hold the kernels to
// the general path.
enum class CopyPaths : uint8_t { fastest, generalOnly };
OSErr copyPixels(const PixelMap* source, PixelMap* destination, const Rect* sourceRect, const Rect* destinationRect,
                 int16_t mode, Handle mask, CopyPaths paths);

}  // namespace velumar::host::imaging
