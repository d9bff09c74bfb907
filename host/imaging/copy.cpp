// Copying and filling pixels between pixel maps of any two formats.
//
// A copy maps the source rectangle onto the destination rectangle with
// nearest-neighbour sampling at pixel centres: destination column i of a
// rectangle w wide takes source column floor((i + 1/2) * sw / w), as Pillow's
// nearest filter does (rows alike). What is written is the destination
// rectangle cut to the destination's bounds, to the mask region when one is
// given, and to the clip of the current drawing port when the destination is
// that port's pixel map; destination pixels whose source falls outside the
// source's bounds are left alone.
//
// Pixels whose values mean the same colours in both maps are copied as they
// are; everything else converts through 16-bit A, R, G, B (pixel_format.h).
// That is the general path. Plain copies between the formats that decoding
// and export meet take a row kernel chosen once per copy (copy_kernels.h),
// which writes the same bytes faster.
#include <algorithm>
#include <cstring>

#include "host/imaging/copy_kernels.h"
#include "host/imaging/internal.h"
#include "host/imaging/pixel_format.h"

namespace velumar::host::imaging {
namespace {

constexpr uint32_t kMax = 65535;

bool validMode(int16_t mode) {
  const int base = mode & ~kDitherModeFlag;
  return base == kCopyMode || base == kStraightAlphaMode || base == kPremultipliedWhiteAlphaMode ||
         base == kPremultipliedBlackAlphaMode;
}

// The map's pixels are addressable: a base address and rows long enough for
// its bounds.
bool validStorage(const PixelMap& map, const FormatInfo& format) {
  return map.baseAddress && !isEmpty(map.bounds) && map.rowBytes > 0 &&
         map.rowBytes >= packedRowBytes(format, widthOf(map.bounds));
}

int64_t storageBytes(const PixelMap& map) { return int64_t{map.rowBytes} * heightOf(map.bounds); }

uint8_t* rowOf(const PixelMap& map, int32_t y) { return map.baseAddress + int64_t{y - map.bounds.top} * map.rowBytes; }

// The rectangles a drawing into `map` may touch inside `area`.
OSErr drawableRects(const PixelMap& map, const Rect& area, Handle mask, std::vector<Rect>* rects) {
  const Rect target = intersection(area, map.bounds);
  *rects = isEmpty(target) ? std::vector<Rect>{} : std::vector<Rect>{target};
  if (mask) {
    auto maskRects = readRegion(mask);
    if (!maskRects) return kParamError;
    *rects = intersectRects(*rects, *maskRects);
  }
  if (DrawingPort* port = currentPort(); port && port->pixelMap && pixelMapOf(port->pixelMap) == &map) {
    auto clip = readRegion(port->clip);
    if (clip) *rects = intersectRects(*rects, *clip);
  }
  return kNoError;
}

void compositePixel(int mode, const uint16_t* s, uint16_t* d) {
  const uint32_t a = s[0];
  if (a == kMax) return std::memcpy(d, s, 8), void();
  if (a == 0) return;
  const uint64_t rest = kMax - a;
  for (int k = 1; k < 4; ++k) {
    const uint64_t sc = s[k], dc = d[k];
    uint64_t c;
    switch (mode) {
      case kPremultipliedWhiteAlphaMode:
        c = (dc * rest + (sc > rest ? sc - rest : 0) * kMax + kMax / 2) / kMax;
        break;
      case kPremultipliedBlackAlphaMode:
        c = std::min<uint64_t>(kMax, (dc * rest + sc * kMax + kMax / 2) / kMax);
        break;
      default:  // straight alpha
        c = (sc * a + dc * rest + kMax / 2) / kMax;
        break;
    }
    d[k] = static_cast<uint16_t>(c);
  }
  d[0] = static_cast<uint16_t>(a + (d[0] * rest + kMax / 2) / kMax);
}

struct CopyJob {
  PixelCodec from, to;
  int mode = kCopyMode;
  bool scaled = false;
  bool samePixels = false;
  bool fast = false;  // copier holds a kernel for this copy
  RowCopier copier;
  std::vector<uint16_t> sourceArgb, destinationArgb, underArgb;

  // Converts `count` pixels of one row: source columns xs (from the
  // source row's start) into destination columns dx onwards.
  void row(const uint8_t* sourceRow, const int32_t* xs, uint8_t* destinationRow, int32_t dx, int32_t count) {
    if (fast) return copier.run(sourceRow, xs, destinationRow, dx, count);
    if (mode == kCopyMode && samePixels)
      return copyRawPixels(sourceRow, xs, destinationRow, dx, count, from.format().pixelSize);

    const int32_t first = xs[0], span = xs[count - 1] - xs[0] + 1;
    sourceArgb.resize(4 * static_cast<size_t>(std::max(span, count)));
    destinationArgb.resize(4 * static_cast<size_t>(count));
    uint16_t* pixels = sourceArgb.data();
    if (scaled) {
      from.decode(sourceRow, first, span, pixels);
      // Gather in place is unsafe when upscaling, so pick into the second buffer.
      for (int32_t i = 0; i < count; ++i) std::memcpy(&destinationArgb[4 * size_t(i)], &pixels[4 * size_t(xs[i] - first)], 8);
      pixels = destinationArgb.data();
    } else {
      from.decode(sourceRow, first, count, pixels);
    }
    if (mode != kCopyMode) {
      underArgb.resize(4 * static_cast<size_t>(count));
      to.decode(destinationRow, dx, count, underArgb.data());
      for (int32_t i = 0; i < count; ++i) compositePixel(mode, &pixels[4 * size_t(i)], &underArgb[4 * size_t(i)]);
      to.encode(destinationRow, dx, count, underArgb.data());
      return;
    }
    to.encode(destinationRow, dx, count, pixels);
  }
};

}  // namespace

OSErr copyPixels(const PixelMap* source, PixelMap* destination, const Rect* sourceRect, const Rect* destinationRect,
                 int16_t mode, Handle mask, CopyPaths paths) {
  if (!source || !destination || !sourceRect || !destinationRect || !validMode(mode)) return kParamError;
  if (isEmpty(*sourceRect) || isEmpty(*destinationRect)) return kParamError;
  CopyJob job;
  if (OSErr err = job.from.open(*source, false)) return err;
  if (OSErr err = job.to.open(*destination, true)) return err;
  if (!validStorage(*source, job.from.format()) || !validStorage(*destination, job.to.format())) return kParamError;
  job.mode = mode & ~kDitherModeFlag;
  job.samePixels = job.from.samePixels(job.to);

  std::vector<Rect> pieces;
  if (OSErr err = drawableRects(*destination, *destinationRect, mask, &pieces)) return err;
  if (pieces.empty()) return kNoError;

  // Copying within one block of pixels reads from a snapshot of the source,
  // so that rows are not overwritten before they are read.
  PixelMap sourceView = *source;
  std::vector<uint8_t> snapshot;
  const auto s0 = reinterpret_cast<uintptr_t>(source->baseAddress);
  const auto d0 = reinterpret_cast<uintptr_t>(destination->baseAddress);
  if (s0 < d0 + uint64_t(storageBytes(*destination)) && d0 < s0 + uint64_t(storageBytes(*source))) {
    snapshot.assign(source->baseAddress, source->baseAddress + storageBytes(*source));
    sourceView.baseAddress = snapshot.data();
  }

  const int32_t sw = widthOf(*sourceRect), sh = heightOf(*sourceRect);
  const int32_t dw = widthOf(*destinationRect), dh = heightOf(*destinationRect);
  job.scaled = sw != dw;
  if (paths == CopyPaths::fastest && job.mode == kCopyMode)
    job.fast = job.copier.prepare(job.from, job.to, job.scaled, int64_t{dw} * dh);
  // Source column of every destination column, from the source row's start.
  std::vector<int32_t> xs(static_cast<size_t>(dw));
  for (int32_t i = 0; i < dw; ++i)
    xs[size_t(i)] = sourceRect->left + static_cast<int32_t>((int64_t{2 * i + 1} * sw) / (2 * int64_t{dw})) -
                    source->bounds.left;
  const int32_t sourceColumns = widthOf(source->bounds);

  for (const Rect& piece : pieces) {
    // Columns of the piece whose source lies inside the source's bounds:
    // source columns grow with destination columns, so they are one run.
    int32_t begin = piece.left - destinationRect->left, end = piece.right - destinationRect->left;
    while (begin < end && xs[size_t(begin)] < 0) ++begin;
    while (end > begin && xs[size_t(end - 1)] >= sourceColumns) --end;
    if (begin >= end) continue;
    const int32_t dx = destinationRect->left + begin - destination->bounds.left;
    for (int32_t y = piece.top; y < piece.bottom; ++y) {
      const int32_t j = y - destinationRect->top;
      const int32_t sy = sourceRect->top + static_cast<int32_t>((int64_t{2 * j + 1} * sh) / (2 * int64_t{dh}));
      if (sy < source->bounds.top || sy >= source->bounds.bottom) continue;
      job.row(rowOf(sourceView, sy), &xs[size_t(begin)], rowOf(*destination, y), dx, end - begin);
    }
  }
  return kNoError;
}

namespace {

OSErr fill(PixelMap* map, const Rect& area, const RGBColor& color, Handle clip) {
  PixelCodec codec;
  if (OSErr err = codec.open(*map, true)) return err;
  if (!validStorage(*map, codec.format())) return kParamError;
  std::vector<Rect> pieces;
  if (OSErr err = drawableRects(*map, area, clip, &pieces)) return err;
  std::vector<uint16_t> argb;
  for (const Rect& piece : pieces) {
    const int32_t count = widthOf(piece);
    argb.resize(4 * static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      uint16_t* p = &argb[4 * size_t(i)];
      p[0] = 0xFFFF, p[1] = color.red, p[2] = color.green, p[3] = color.blue;
    }
    for (int32_t y = piece.top; y < piece.bottom; ++y)
      codec.encode(rowOf(*map, y), piece.left - map->bounds.left, count, argb.data());
  }
  return kNoError;
}

thread_local OSErr tDrawingError = kNoError;

}  // namespace

OSErr setDrawingError(OSErr error) { return tDrawingError = error; }

}  // namespace velumar::host::imaging

namespace velumar::hostops {
using namespace host::imaging;

OSErr CopyPixels(const PixelMap* source, PixelMap* destination, const Rect* sourceRect, const Rect* destinationRect,
                 int16_t mode, Handle mask) {
  return setDrawingError(copyPixels(source, destination, sourceRect, destinationRect, mode, mask, CopyPaths::fastest));
}

// A null colour fills with white.
OSErr FillPixelMapRect(PixelMap* pixelMap, const Rect* rect, const RGBColor* color, Handle clip) {
  if (!pixelMap || !rect || isEmpty(*rect)) return setDrawingError(kParamError);
  return setDrawingError(fill(pixelMap, *rect, color ? *color : RGBColor{0xFFFF, 0xFFFF, 0xFFFF}, clip));
}

// Erases to the current port's background colour inside its port rectangle
// and clip. A port without pixels (a measuring port) has nothing to erase.
OSErr ClearRectToBackground(const Rect* rect) {
  DrawingPort* port = currentPort();
  if (!port || !rect || isEmpty(*rect)) return setDrawingError(kParamError);
  if (!port->pixelMap) return setDrawingError(kNoError);
  PixelMap* map = pixelMapOf(port->pixelMap);
  if (!map) return setDrawingError(kParamError);
  return setDrawingError(fill(map, intersection(*rect, port->portRect), port->backColor, nullptr));
}

OSErr GetDrawingError() { return tDrawingError; }

}  // namespace velumar::hostops
