// Pixel maps, offscreens, drawing ports and the drawing target.
//
// An offscreen is a drawing port that owns three handles: its pixel map
// record, its pixels and (for indexed and grey formats) a copy of its colour
// table; the caller's table stays the caller's. Rows are padded to a
// multiple of 16 bytes so that every row starts on a 16-byte boundary;
// callers read the row length with GetPixelMapRowBytes. New pixels are all
// zero: white for indexed maps with the standard tables and for grey,
// transparent black for 32-bit A, R, G, B.
//
// Pixels are locked by pinning their handle. The host never resizes an
// offscreen's pixels, so the base address stays valid either way; the lock
// state is kept for callers that save and restore it.
//
// The drawing target (port and device) belongs to the calling thread. Ports
// are checked against a registry of open ones, so a disposed or foreign
// port is refused rather than followed; disposing an offscreen that is the
// calling thread's target leaves that thread without a target.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "velumar/bytes.h"
#include "host/imaging/imaging.h"
#include "host/imaging/internal.h"
#include "host/imaging/pixel_format.h"
#include "host/limits.h"
#include "host/memory/memory.h"

namespace velumar::host::imaging {
namespace {

constexpr int64_t kRowAlignment = 16;
// A clip that lets everything through.
constexpr Rect kWideOpen{-32768, -32768, 32767, 32767};

struct Registry {
  std::mutex mutex;
  std::unordered_set<const DrawingPort*> ports;
  std::unordered_map<Handle, DrawingPort*> offscreenByPixelMap;
  GraphicsDevice mainDevice{kGraphicsDeviceSignature, Rect{0, 0, 1080, 1920}};
};
Registry& registry() {
  static Registry r;
  return r;
}

thread_local DrawingPort* tPort = nullptr;
thread_local GraphicsDevice* tDevice = nullptr;

void registerPort(DrawingPort* port) {
  std::lock_guard lock(registry().mutex);
  registry().ports.insert(port);
  if (port->kind == kOffscreenPort) registry().offscreenByPixelMap[port->pixelMap] = port;
}

void unregisterPort(DrawingPort* port) {
  std::lock_guard lock(registry().mutex);
  registry().ports.erase(port);
  registry().offscreenByPixelMap.erase(port->pixelMap);
}

DrawingPort* offscreenOf(Handle pixelMap) {
  if (!pixelMap) return nullptr;
  std::lock_guard lock(registry().mutex);
  auto it = registry().offscreenByPixelMap.find(pixelMap);
  return it == registry().offscreenByPixelMap.end() ? nullptr : it->second;
}

bool isLiveOffscreen(const DrawingPort* port) { return isLivePort(port) && port->kind == kOffscreenPort; }

Rect displayBounds() {
  std::lock_guard lock(registry().mutex);
  return registry().mainDevice.bounds;
}

// Fills a pixel map record for `format`, referring to `table` without owning it.
void describe(PixelMap* map, const FormatInfo& format, const Rect& bounds, uint8_t* base, int32_t rowBytes,
              Handle table) {
  *map = PixelMap{};
  map->baseAddress = base;
  map->rowBytes = rowBytes;
  map->rowFlags = kPixelMapRowFlag;
  map->bounds = bounds;
  map->pixelType = format.layout == Layout::indexed || format.layout == Layout::greyRamp ? kIndexedPixelType
                                                                                          : kDirectPixelType;
  map->pixelSize = format.pixelSize;
  map->componentCount = format.componentCount;
  map->componentSize = format.componentSize;
  map->pixelFormat = format.code;
  map->colorTable = table;
}

struct PortDeleter {
  void operator()(DrawingPort* port) const { delete port; }
};

void releasePortHandles(DrawingPort* port) {
  if (PixelMap* map = pixelMapOf(port->pixelMap)) hostops::ReleaseHandle(map->colorTable);
  hostops::ReleaseHandle(port->pixelMap);
  hostops::ReleaseHandle(port->pixels);
  hostops::ReleaseHandle(port->clip);
}

// A new region holding `rect`. The error is returned rather than left in
// the memory error, which releasing the half-made region would reset.
OSErr newClip(const Rect& rect, Handle* out) {
  OwnedHandle clip(hostops::NewRegion());
  if (!clip) return hostops::GetMemoryError();
  if (OSErr err = hostops::RectRegion(clip.get(), &rect)) return err;
  *out = clip.release();
  return kNoError;
}

OSErr newOffscreen(DrawingPort** out, const FormatInfo& format, const Rect& bounds, Handle table, uint32_t flags,
                   GraphicsDevice* device) {
  // The table the pixel map keeps: the standard grey ramp for grey formats,
  // a copy of the caller's table (or the standard one) for indexed ones.
  OwnedHandle ownTable;
  if (format.layout == Layout::greyRamp) {
    ownTable.reset(hostops::GetGreyColorTable(static_cast<int16_t>(format.code)));
    if (!ownTable) return hostops::GetMemoryError();
  } else if (format.layout == Layout::indexed) {
    Handle copy = nullptr;
    const OSErr err = table ? hostops::CloneHandle(table, &copy)
                            : hostops::GetStandardColorTable(static_cast<int16_t>(format.code), &copy);
    if (err) return err;
    ownTable.reset(copy);
  }

  const int64_t rowBytes = (packedRowBytes(format, widthOf(bounds)) + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
  if (OSErr err = checkImageBudget(widthOf(bounds), heightOf(bounds), rowBytes * heightOf(bounds))) return err;
  OwnedHandle pixels(hostops::AllocClearedHandle(rowBytes * heightOf(bounds)));
  if (!pixels) return hostops::GetMemoryError();
  OwnedHandle mapHandle(hostops::AllocClearedHandle(sizeof(PixelMap)));
  if (!mapHandle) return hostops::GetMemoryError();
  PixelMap* map = new (*mapHandle) PixelMap;
  describe(map, format, bounds, *pixels, static_cast<int32_t>(rowBytes), ownTable.get());
  Handle clipHandle = nullptr;
  if (OSErr err = newClip(kWideOpen, &clipHandle)) return err;
  OwnedHandle clip(clipHandle);

  std::unique_ptr<DrawingPort, PortDeleter> port(new (std::nothrow) DrawingPort);
  if (!port) return kMemoryFullError;
  port->signature = kDrawingPortSignature;
  port->kind = kOffscreenPort;
  port->portRect = bounds;
  port->device = device;
  port->offscreenFlags = flags;
  port->pixels = pixels.release();
  port->pixelMap = mapHandle.release();
  port->clip = clip.release();
  ownTable.release();
  registerPort(port.get());
  *out = port.release();
  return kNoError;
}

}  // namespace

std::optional<int64_t> handleSize(Handle handle) {
  if (!handle || !host::isLiveHandle(handle)) return std::nullopt;
  return hostops::HandleByteCount(handle);
}

PixelMap* pixelMapOf(Handle pixelMap) {
  const auto size = handleSize(pixelMap);
  if (!size || *size < static_cast<int64_t>(sizeof(PixelMap))) return nullptr;
  return reinterpret_cast<PixelMap*>(*pixelMap);
}

bool isLivePort(const DrawingPort* port) {
  if (!port) return false;
  std::lock_guard lock(registry().mutex);
  return registry().ports.count(port) != 0;
}

DrawingPort* currentPort() { return isLivePort(tPort) ? tPort : nullptr; }

}  // namespace velumar::host::imaging

namespace velumar::host {

void setMainDisplayBounds(const Rect& bounds) {
  std::lock_guard lock(imaging::registry().mutex);
  imaging::registry().mainDevice.bounds = bounds;
}

int64_t liveDrawingPortCount() {
  std::lock_guard lock(imaging::registry().mutex);
  return static_cast<int64_t>(imaging::registry().ports.size());
}

}  // namespace velumar::host

namespace velumar::hostops {
using namespace host::imaging;

// Describes pixels the caller owns. The colour table is referred to, not
// copied; indexed formats without one use the standard table of their depth.
OSErr InitPixelMap(PixelMap* pixelMap, OSType format, const Rect* bounds, void* baseAddress, int32_t rowBytes,
                   Handle colorTable) {
  const FormatInfo* info = findFormat(format);
  if (!pixelMap || !info || !bounds || isEmpty(*bounds) || !baseAddress) return kParamError;
  if (rowBytes < packedRowBytes(*info, widthOf(*bounds))) return kParamError;
  if (colorTable && !readColorTable(colorTable)) return kParamError;
  describe(pixelMap, *info, *bounds, static_cast<uint8_t*>(baseAddress), rowBytes, colorTable);
  return kNoError;
}

OSErr NewOffscreen(DrawingPort** offscreen, OSType depth, const Rect* bounds, Handle colorTable, GraphicsDevice* device,
                   uint32_t flags) {
  if (!offscreen) return kParamError;
  *offscreen = nullptr;
  const FormatInfo* format = findFormat(depth == 0 ? 32 : depth);
  if (!format || !bounds || isEmpty(*bounds)) return kParamError;
  if (colorTable && !readColorTable(colorTable)) return kParamError;
  return newOffscreen(offscreen, *format, *bounds, colorTable, flags, device);
}

// Sized as the descriptor says, at its resolution (72 dpi when it gives
// none). Its depth chooses the format, except that a 'cspc' extension naming
// a 16-bit-per-sample or little-endian format chooses that format; a 'cspc'
// of 'cmyk' is drawn through its depth. Indexed depths take the descriptor's
// colour table when it has one.
OSErr NewOffscreenForDescriptor(DrawingPort** offscreen, Handle descriptor, uint32_t flags) {
  if (!offscreen) return kParamError;
  *offscreen = nullptr;
  const auto size = handleSize(descriptor);
  if (!size || *size < kImageDescriptorSize) return kParamError;
  ImageDescriptor d;
  std::memcpy(&d, *descriptor, sizeof d);
  if (d.width <= 0 || d.height <= 0) return kParamError;

  OSType code = static_cast<OSType>(d.depth);
  Handle extension = nullptr;
  if (GetDescriptorExtension(descriptor, &extension, kPixelFormatExtension, 1) == kNoError) {
    OwnedHandle owned(extension);
    if (HandleByteCount(extension) >= 4) {
      const OSType named = loadU32be(*extension);
      static constexpr OSType kByName[] = {kGrey16PixelFormat, kGreyAlpha32PixelFormat, kRGB48PixelFormat,
                                           kARGB64PixelFormat, kL555PixelFormat,        kL565PixelFormat};
      if (std::find(std::begin(kByName), std::end(kByName), named) != std::end(kByName)) code = named;
    }
  }
  const FormatInfo* format = findFormat(code);
  if (!format) return kParamError;

  OwnedHandle table;
  if (format->layout == Layout::indexed) {
    Handle found = nullptr;
    if (GetDescriptorColorTable(descriptor, &found) == kNoError) table.reset(found);
  }
  const Rect bounds{0, 0, d.height, d.width};
  if (OSErr err = newOffscreen(offscreen, *format, bounds, table.get(), flags, nullptr)) return err;
  PixelMap* map = pixelMapOf((*offscreen)->pixelMap);
  map->horizontalResolution = d.horizontalResolution ? d.horizontalResolution : k72dpi;
  map->verticalResolution = d.verticalResolution ? d.verticalResolution : k72dpi;
  return kNoError;
}

OSErr DisposeOffscreen(DrawingPort* offscreen) {
  if (!isLiveOffscreen(offscreen)) return kParamError;
  unregisterPort(offscreen);
  if (tPort == offscreen) tPort = nullptr, tDevice = nullptr;
  if (offscreen->pixelsState & kPixelsLocked) UnpinHandle(offscreen->pixels);
  releasePortHandles(offscreen);
  offscreen->signature = 0;
  delete offscreen;
  return kNoError;
}

Handle OffscreenPixelMap(DrawingPort* offscreen) { return isLiveOffscreen(offscreen) ? offscreen->pixelMap : nullptr; }

// True when the pixels can be addressed: always for a pixel map the host
// did not allocate pixels for, since nothing moves them.
bool PinPixels(Handle pixelMap) {
  PixelMap* map = pixelMapOf(pixelMap);
  if (!map) return false;
  if (DrawingPort* port = offscreenOf(pixelMap)) {
    if (!(port->pixelsState & kPixelsLocked)) PinHandle(port->pixels), port->pixelsState |= kPixelsLocked;
    map->baseAddress = *port->pixels;
  }
  return map->baseAddress != nullptr;
}

OSErr UnpinPixels(Handle pixelMap) {
  if (!pixelMapOf(pixelMap)) return kParamError;
  if (DrawingPort* port = offscreenOf(pixelMap); port && (port->pixelsState & kPixelsLocked)) {
    UnpinHandle(port->pixels);
    port->pixelsState &= ~kPixelsLocked;
  }
  return kNoError;
}

// Pixels the host did not allocate never move and count as locked.
uint32_t GetPixelsState(Handle pixelMap) {
  if (!pixelMapOf(pixelMap)) return 0;
  DrawingPort* port = offscreenOf(pixelMap);
  return port ? port->pixelsState : kPixelsLocked;
}

OSErr SetPixelsState(Handle pixelMap, uint32_t state) {
  if (!pixelMapOf(pixelMap)) return kParamError;
  if (state & kPixelsLocked) return PinPixels(pixelMap) ? kNoError : kParamError;
  return UnpinPixels(pixelMap);
}

uint8_t* GetPixelsAddress(Handle pixelMap) {
  PixelMap* map = pixelMapOf(pixelMap);
  if (!map) return nullptr;
  if (DrawingPort* port = offscreenOf(pixelMap)) map->baseAddress = *port->pixels;
  return map->baseAddress;
}

int32_t GetPixelMapRowBytes(const PixelMap* pixelMap) { return pixelMap ? pixelMap->rowBytes : 0; }

int32_t GetPixelMapHandleRowBytes(Handle pixelMap) { return GetPixelMapRowBytes(pixelMapOf(pixelMap)); }

// Makes caller-allocated memory (kDrawingPortRecordSize bytes) a port with
// no pixels, the display's bounds as port rectangle and a clip that lets
// everything through: what measuring and recording ports start from.
OSErr OpenDrawingPort(DrawingPort* port) {
  if (!port || isLivePort(port)) return kParamError;
  Handle clip = nullptr;
  if (OSErr err = newClip(kWideOpen, &clip)) return err;
  new (port) DrawingPort;
  port->signature = kDrawingPortSignature;
  port->kind = kPlainPort;
  port->portRect = displayBounds();
  port->clip = clip;
  registerPort(port);
  return kNoError;
}

OSErr CloseDrawingPort(DrawingPort* port) {
  if (!isLivePort(port) || port->kind != kPlainPort) return kParamError;
  unregisterPort(port);
  if (tPort == port) tPort = nullptr, tDevice = nullptr;
  ReleaseHandle(port->clip);
  port->clip = nullptr;
  port->signature = 0;
  return kNoError;
}

OSErr GetDrawingTarget(DrawingPort** port, GraphicsDevice** device) {
  if (!port) return kParamError;
  *port = currentPort();
  if (device) *device = *port ? tDevice : nullptr;
  return kNoError;
}

// A null port leaves the thread without a target, so that a remembered
// "none" can be restored.
OSErr SetDrawingTarget(DrawingPort* port, GraphicsDevice* device) {
  if (port && !isLivePort(port)) return kParamError;
  tPort = port;
  tDevice = port ? device : nullptr;
  return kNoError;
}

OSErr CurrentDrawingPort(DrawingPort** port) { return GetDrawingTarget(port, nullptr); }

OSErr SelectDrawingPort(DrawingPort* port) {
  if (port && !isLivePort(port)) return kParamError;
  tPort = port;
  if (!port) tDevice = nullptr;
  return kNoError;
}

GraphicsDevice* GetMainDevice() { return &registry().mainDevice; }

// One display serves every port.
OSErr GetDisplayBounds(DrawingPort* port, Rect* bounds) {
  if (!bounds || (port && !isLivePort(port))) return kParamError;
  *bounds = displayBounds();
  return kNoError;
}

OSErr GetPortBounds(DrawingPort* port, Rect* bounds) {
  if (!bounds || !isLivePort(port)) return kParamError;
  *bounds = port->portRect;
  return kNoError;
}

Handle GetPortPixelMap(DrawingPort* port) { return isLivePort(port) ? port->pixelMap : nullptr; }

OSErr GetPortClip(DrawingPort* port, Handle region) {
  if (!isLivePort(port)) return kParamError;
  return CopyRegion(port->clip, region);
}

OSErr SetPortClip(DrawingPort* port, Handle region) {
  if (!isLivePort(port)) return kParamError;
  return CopyRegion(region, port->clip);
}

OSErr ClipPortToRect(DrawingPort* port, const Rect* rect) {
  if (!isLivePort(port)) return kParamError;
  return RectRegion(port->clip, rect);
}

}  // namespace velumar::hostops
