// Playing pictures into the current drawing target: the picture's frame is
// mapped onto the caller's rectangle, and every operation that draws goes
// through the host's own pixel copy and decompression, clipped to the
// picture's clip and the port's.
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "host/operations.h"
#include "host/pictures/picture_reader.h"
#include "host/pictures/pictures.h"

namespace velumar::host::pictures {
namespace {

// The owning pointer's element type is uint8_t*, so get() yields the handle itself and a double
// dereference of the owner yields the start of the block's bytes.
struct HandleReleaser {
  void operator()(uint8_t** handle) const {
    if (handle) hostops::ReleaseHandle(handle);
  }
};
using OwnedHandle = std::unique_ptr<uint8_t*, HandleReleaser>;

struct RegionReleaser {
  void operator()(uint8_t** region) const {
    if (region) hostops::ReleaseRegion(region);
  }
};
using OwnedRegion = std::unique_ptr<uint8_t*, RegionReleaser>;

// srcCopy, alone or with the dither flag, is the only transfer mode drawn.
bool isCopyMode(int16_t mode) { return (mode & ~kDitherModeFlag) == kCopyMode; }

// A colour table of the host for a picture's pixel values.
OSErr newColorTable(const std::vector<RGBColor>& colors, OwnedHandle* table) {
  const auto count = static_cast<int64_t>(colors.size());
  table->reset(hostops::AllocClearedHandle(kColorTableHeaderSize + 8 * count));
  // The fallback keeps a null handle from being returned as success when the memory error reads as
  // zero.
  if (!*table) return hostops::GetMemoryError() ? hostops::GetMemoryError() : kMemoryFullError;
  // The last field is the entry count minus one: a 1-bit picture with two colours stores 1,
  // followed by 16 bytes of entries.
  ColorTableHeader header{hostops::NewColorTableSeed(), 0, static_cast<int16_t>(count - 1)};
  std::memcpy(**table, &header, sizeof header);
  for (int64_t i = 0; i < count; ++i) {
    const RGBColor& c = colors[static_cast<std::size_t>(i)];
    const ColorSpec spec{static_cast<uint16_t>(i), c.red, c.green, c.blue};
    std::memcpy(**table + kColorTableHeaderSize + 8 * i, &spec, sizeof spec);
  }
  return kNoError;
}

// The visitor readPicture drives. The clip persists from one operation to the next, and the error
// that ended the walk is kept for the caller to fetch.
class Player {
 public:
  Player(PixelMap* destination, const Rect& frame, const Rect& rect) : destination_(destination), frame_(frame), rect_(rect) {}

  OSErr error() const { return error_; }

  // Answering false makes readPicture stop at once, so error_ is not overwritten by a later
  // operation.
  bool operator()(const PictureOperation& operation) {
    error_ = std::visit([this](const auto& o) { return draw(o); }, operation);
    return error_ == kNoError;
  }

 private:
  // A picture rectangle in the destination's coordinates.
  OSErr mapped(Rect r, Rect* out) const {
    if (OSErr err = hostops::MapRectBetweenRects(&r, &frame_, &rect_)) return err;
    *out = r;
    return kNoError;
  }

  // The picture's clip, and a mask of the operation's own, as one region.
  OSErr maskFor(const std::optional<Rect>& own, OwnedRegion* mask) const {
    mask->reset(hostops::NewRegion());
    if (!*mask) return kMemoryFullError;
    // Until the picture sets a clip, its frame bounds the drawing.
    Rect area = clip_.value_or(frame_);
    if (own && !hostops::IntersectRectangles(&area, &*own, &area)) area = {};
    Rect destination{};
    if (area.bottom > area.top && area.right > area.left)
      if (OSErr err = mapped(area, &destination)) return err;
    return hostops::RectRegion(mask->get(), &destination);
  }

  // A new clip replaces the previous one instead of narrowing it. It stays in picture coordinates
  // until maskFor maps it.
  OSErr draw(const PictureClip& clip) {
    clip_ = clip.bounds;
    return kNoError;
  }

  OSErr draw(const PictureBits& bits) {
    if (!isCopyMode(bits.mode)) return kCodecDataError;
    Rect destination{};
    if (OSErr err = mapped(bits.destination, &destination)) return err;
    // Declared before the pixel map that refers to it, and kept by this owner, so the table lives
    // until the copy has returned.
    OwnedHandle table;
    if (!bits.colors.empty())
      if (OSErr err = newColorTable(bits.colors, &table)) return err;
    PixelMap source;
    if (OSErr err = hostops::InitPixelMap(&source, bits.format, &bits.bounds, const_cast<uint8_t*>(bits.pixels.data()),
                                          bits.rowBytes, table.get()))
      return err;
    OwnedRegion mask;
    if (OSErr err = maskFor(bits.mask, &mask)) return err;
    // The mode passed is plain copy, so a dither flag accepted above is dropped here; compressed
    // images pass theirs on.
    return hostops::CopyPixels(&source, destination_, &bits.source, &destination, kCopyMode, mask.get());
  }

  OSErr draw(const PictureCompressed& image) {
    if (!isCopyMode(image.mode)) return kCodecDataError;
    Handle loaded = nullptr;
    if (OSErr err = hostops::LoadStoredDescriptor(image.description.data(), static_cast<int64_t>(image.description.size()), &loaded))
      return err;
    // Owned straight after loading, so each early return below releases it.
    OwnedHandle descriptor(loaded);
    reinterpret_cast<ImageDescriptor*>(*loaded)->dataSize = static_cast<int32_t>(image.data.size());
    // The record's matrix places the image in the picture; the frame's
    // mapping places the picture in the destination.
    Matrix placement, matrix;
    if (OSErr err = hostops::MatrixFromRects(&frame_, &rect_, &placement)) return err;
    // The record's matrix applies first. If it puts image x = 0 at picture x = 10, and a frame
    // spanning 0 to 100 maps onto 0 to 200, the pixel lands at 20; the reverse order would give
    // 10.
    if (OSErr err = hostops::ConcatenateMatrices(&image.matrix, &placement, &matrix)) return err;
    OwnedRegion mask;
    if (OSErr err = maskFor(std::nullopt, &mask)) return err;
    // A stored accuracy of zero selects kHighAccuracy.
    return hostops::DecompressImageData(image.data.data(), loaded, destination_, &image.source, &matrix, image.mode, mask.get(),
                                        nullptr, image.accuracy ? image.accuracy : kHighAccuracy, 0,
                                        static_cast<int32_t>(image.data.size()), nullptr, nullptr);
  }

  // Borrowed: valid only while the caller keeps the pixel map's handle pinned.
  PixelMap* destination_;
  Rect frame_;
  Rect rect_;
  std::optional<Rect> clip_;
  OSErr error_ = kNoError;
};

}  // namespace
}  // namespace velumar::host::pictures

namespace velumar::hostops {

OSErr DrawPictureInRect(Handle picture, const Rect* rect) {
  using namespace host::pictures;
  if (!picture || !rect || rect->bottom <= rect->top || rect->right <= rect->left) return kParamError;
  const int64_t size = HandleByteCount(picture);
  if (size <= 0) return kParamError;
  DrawingPort* port = nullptr;
  if (OSErr err = GetDrawingTarget(&port, nullptr)) return err;
  Handle pixelMap = port ? GetPortPixelMap(port) : nullptr;
  if (!pixelMap) return kParamError;

  // The byte span, and the description and data spans readPicture hands out, point straight into
  // this block, so it must not move during the walk.
  PinHandle(picture);
  const std::span<const uint8_t> bytes(*picture, static_cast<std::size_t>(size));
  Rect frame;
  int version = 0;
  // The header is read ahead of the walk because Player needs the frame to map anything.
  OSErr result = readPictureHeader(bytes, &frame, &version) ? kNoError : kParamError;
  if (result == kNoError) {
    PinHandle(pixelMap);
    Player player(reinterpret_cast<PixelMap*>(*pixelMap), frame, *rect);
    const PictureResult walked = readPicture(bytes, [&player](const PictureOperation& o) { return player(o); });
    // Only the player's refusal yields stopped, so its error is nonzero here. Other failures
    // become kCodecDataError, and operations drawn before them remain in the target.
    if (walked.status == PictureStatus::stopped) result = player.error();
    else if (walked.status != PictureStatus::ok) result = kCodecDataError;
    UnpinHandle(pixelMap);
  }
  // Failures after pinning set result instead of returning, so both handles are unpinned on every
  // path.
  UnpinHandle(picture);
  return result;
}

}  // namespace velumar::hostops
