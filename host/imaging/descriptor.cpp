// Image descriptors: typed extensions, the attached colour table, the
// big-endian stored form, and descriptors of pixel maps.
//
// In a handle the extensions occupy the bytes after the 86-byte record up
// to the record's size field when that lies between 86 and the handle's
// length, else up to the handle's length (a zero-filled 86-byte handle has
// none). Every change rewrites the size field to the new length.
//
// The stored form ('idsc') is the same bytes with the record's numeric
// fields and the extension headers big-endian; extension data are copied as
// they are. The colour table extension ('clut') holds the table big-endian:
// seed, flags, size, then value, red, green, blue of each entry.
#include <bit>
#include <cstring>
#include <limits>

#include "velumar/bytes.h"
#include "host/imaging/internal.h"
#include "host/imaging/pixel_format.h"

namespace velumar::host::imaging {
namespace {

// Offset and width of every numeric field of the record; the name (bytes
// 50-81) is text.
struct Field {
  uint8_t offset, width;
};
constexpr Field kFields[] = {{0, 4},  {4, 4},  {8, 4},  {12, 2}, {14, 2}, {16, 2}, {18, 2}, {20, 4}, {24, 4},
                             {28, 4}, {32, 2}, {34, 2}, {36, 4}, {40, 4}, {44, 4}, {48, 2}, {82, 2}, {84, 2}};

constexpr bool kSwapNeeded = std::endian::native == std::endian::little;
constexpr int64_t kMaxDescriptorSize = std::numeric_limits<int32_t>::max();

void swapBytes(uint8_t* p, int width) {
  if (width == 4) std::swap(p[0], p[3]), std::swap(p[1], p[2]);
  else std::swap(p[0], p[1]);
}

uint32_t loadNative32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void storeNative32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// True when the extension headers, read in the given order, tile exactly the
// bytes from 86 to `size`.
bool chainIsSound(const uint8_t* p, int64_t size, bool bigEndian) {
  int64_t offset = kImageDescriptorSize;
  while (offset < size) {
    if (size - offset < kDescriptorExtensionHeaderSize) return false;
    const int64_t length = bigEndian ? loadU32be(p + offset) : loadNative32(p + offset);
    if (length < kDescriptorExtensionHeaderSize || length > size - offset) return false;
    offset += length;
  }
  return true;
}

// Converts between native and big-endian order in place. `fromBigEndian`
// says in which order the size fields are found now.
OSErr swapDescriptor(uint8_t* p, int64_t available, bool fromBigEndian) {
  const int64_t size = fromBigEndian ? loadU32be(p) : loadNative32(p);
  if (size < kImageDescriptorSize || size > available || !chainIsSound(p, size, fromBigEndian)) return kParamError;
  if (!kSwapNeeded) return kNoError;
  int64_t offset = kImageDescriptorSize;
  while (offset < size) {
    const int64_t length = fromBigEndian ? loadU32be(p + offset) : loadNative32(p + offset);
    swapBytes(p + offset, 4);
    swapBytes(p + offset + 4, 4);
    offset += length;
  }
  for (const Field& f : kFields) swapBytes(p + f.offset, f.width);
  return kNoError;
}

struct Extension {
  int64_t offset;  // of the header
  int64_t length;  // header included
  OSType type;
};

// The extensions of a descriptor handle, or none when the handle is not a
// sound descriptor; `extent` receives the end of the last one.
std::optional<std::vector<Extension>> extensionsOf(Handle descriptor, int64_t* extent) {
  const auto size = handleSize(descriptor);
  if (!size || *size < kImageDescriptorSize) return std::nullopt;
  const uint8_t* p = *descriptor;
  const int64_t field = static_cast<int32_t>(loadNative32(p));
  const int64_t end = field >= kImageDescriptorSize && field <= *size ? field : *size;
  if (!chainIsSound(p, end, false)) return std::nullopt;
  std::vector<Extension> list;
  for (int64_t offset = kImageDescriptorSize; offset < end;) {
    const int64_t length = loadNative32(p + offset);
    list.push_back({offset, length, loadNative32(p + offset + 4)});
    offset += length;
  }
  if (extent) *extent = end;
  return list;
}

// The index-th (1-based) extension of `type`, 0 meaning any type.
const Extension* findExtension(const std::vector<Extension>& list, OSType type, int32_t index) {
  if (index < 1) return nullptr;
  for (const Extension& e : list)
    if ((type == 0 || e.type == type) && --index == 0) return &e;
  return nullptr;
}

void setSizeField(Handle descriptor, int64_t size) { storeNative32(*descriptor, static_cast<uint32_t>(size)); }

OSErr append(Handle descriptor, int64_t extent, OSType type, const uint8_t* data, int64_t count) {
  const int64_t length = kDescriptorExtensionHeaderSize + count;
  if (extent + length > kMaxDescriptorSize) return kParamError;
  if (OSErr err = hostops::ResizeHandle(descriptor, extent + length)) return err;
  uint8_t* p = *descriptor + extent;
  storeNative32(p, static_cast<uint32_t>(length));
  storeNative32(p + 4, type);
  if (count > 0) std::memcpy(p + kDescriptorExtensionHeaderSize, data, static_cast<size_t>(count));
  setSizeField(descriptor, extent + length);
  return kNoError;
}

// The size field is rewritten before the handle shrinks, so that should the
// shrink fail the descriptor is still whole, with unused bytes at its end.
void removeExtension(Handle descriptor, int64_t extent, const Extension& e) {
  uint8_t* p = *descriptor;
  std::memmove(p + e.offset, p + e.offset + e.length, static_cast<size_t>(extent - e.offset - e.length));
  setSizeField(descriptor, extent - e.length);
  hostops::ResizeHandle(descriptor, extent - e.length);
}

std::vector<uint8_t> storedColorTable(const ColorTableContents& table) {
  ByteWriter w;
  w.i32be(table.header.seed);
  w.u16be(table.header.flags);
  w.i16be(table.header.size);
  for (const ColorSpec& e : table.entries) w.u16be(e.value), w.u16be(e.red), w.u16be(e.green), w.u16be(e.blue);
  return w.take();
}

// Reads a stored colour table: the header, then as many entries as its
// size field says, all of which must be there.
std::optional<ColorTableContents> loadColorTable(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  ColorTableContents table;
  table.header.seed = r.i32be();
  table.header.flags = r.u16be();
  table.header.size = r.i16be();
  const int64_t count = int64_t{table.header.size} + 1;
  if (!r.ok() || count < 0 || !r.has(static_cast<size_t>(count) * 8)) return std::nullopt;
  for (int64_t i = 0; i < count; ++i) table.entries.push_back({r.u16be(), r.u16be(), r.u16be(), r.u16be()});
  return table;
}

// Depth and pixel format extension that describe a pixel map's pixels.
struct DepthChoice {
  int16_t depth;
  OSType extension;  // 0 for none
};

DepthChoice depthFor(const FormatInfo& format, const PixelMap& map) {
  switch (format.layout) {
    case Layout::indexed: {
      // One bit is depth 1 whatever its table: 1 means black either way.
      bool grey = false;
      if (map.colorTable && format.pixelSize > 1) {
        auto table = readColorTable(map.colorTable);
        grey = table && isGreyRamp(table->entries, format.pixelSize);
      }
      return {static_cast<int16_t>(grey ? 32 + format.pixelSize : format.pixelSize), 0};
    }
    case Layout::greyRamp: return {static_cast<int16_t>(format.code), 0};
    case Layout::xrgb1555be: return {16, 0};
    case Layout::xrgb1555le:
    case Layout::rgb565le: return {16, format.code};
    case Layout::xrgb32: return {24, 0};
    case Layout::argb32: return {32, 0};
    case Layout::grey16: return {40, format.code};
    case Layout::greyAlpha16:
    case Layout::argb64: return {32, format.code};
    case Layout::rgb48:
    case Layout::cmyk32: return {24, format.code};
  }
  return {32, 0};
}

}  // namespace
}  // namespace velumar::host::imaging

namespace velumar::hostops {
using namespace host::imaging;

// Appends a copy of the extension handle's bytes (which may be none).
OSErr AddDescriptorExtension(Handle descriptor, Handle extension, OSType type) {
  int64_t extent = 0;
  const auto list = extensionsOf(descriptor, &extent);
  const auto count = handleSize(extension);
  if (!list || !count || type == 0) return kParamError;
  // The data may lie in the descriptor itself; copy it before the block moves.
  std::vector<uint8_t> data(*extension, *extension + *count);
  return append(descriptor, extent, type, data.data(), *count);
}

// An absent extension answers -50 and no handle.
OSErr GetDescriptorExtension(Handle descriptor, Handle* extension, OSType type, int32_t index) {
  if (!extension) return kParamError;
  *extension = nullptr;
  const auto list = extensionsOf(descriptor, nullptr);
  if (!list) return kParamError;
  const Extension* e = findExtension(*list, type, index);
  if (!e) return kParamError;
  return NewHandleFromBytes(*descriptor + e->offset + kDescriptorExtensionHeaderSize,
                            e->length - kDescriptorExtensionHeaderSize, extension);
}

OSErr RemoveDescriptorExtension(Handle descriptor, OSType type, int32_t index) {
  int64_t extent = 0;
  const auto list = extensionsOf(descriptor, &extent);
  if (!list) return kParamError;
  const Extension* e = findExtension(*list, type, index);
  if (!e) return kParamError;
  removeExtension(descriptor, extent, *e);
  return kNoError;
}

OSErr CountDescriptorExtensions(Handle descriptor, OSType type, int32_t* count) {
  if (!count) return kParamError;
  *count = 0;
  const auto list = extensionsOf(descriptor, nullptr);
  if (!list) return kParamError;
  for (const Extension& e : *list) *count += type == 0 || e.type == type;
  return kNoError;
}

OSErr GetDescriptorExtensionType(Handle descriptor, int32_t index, OSType* type) {
  if (!type) return kParamError;
  *type = 0;
  const auto list = extensionsOf(descriptor, nullptr);
  if (!list) return kParamError;
  const Extension* e = findExtension(*list, 0, index);
  if (!e) return kParamError;
  *type = e->type;
  return kNoError;
}

// Replaces any table the descriptor carries; the colour table id is left as
// it is (-1 for descriptors that importers build). The new table is added
// before the old one goes, so a failure leaves the descriptor as it was.
OSErr SetDescriptorColorTable(Handle descriptor, Handle table) {
  const auto contents = readColorTable(table);
  int64_t extent = 0;
  if (!contents || !extensionsOf(descriptor, &extent)) return kParamError;
  const std::vector<uint8_t> stored = storedColorTable(*contents);
  if (OSErr err = append(descriptor, extent, kColorTableExtension, stored.data(), static_cast<int64_t>(stored.size())))
    return err;
  int32_t tables = 0;
  CountDescriptorExtensions(descriptor, kColorTableExtension, &tables);
  for (; tables > 1; --tables) RemoveDescriptorExtension(descriptor, kColorTableExtension, 1);
  return kNoError;
}

// A new table for the caller: the attached one, else the standard table the
// colour table id names; -50 when there is neither.
OSErr GetDescriptorColorTable(Handle descriptor, Handle* table) {
  if (!table) return kParamError;
  *table = nullptr;
  const auto list = extensionsOf(descriptor, nullptr);
  if (!list) return kParamError;
  if (const Extension* e = findExtension(*list, kColorTableExtension, 1)) {
    const auto contents = loadColorTable(std::span<const uint8_t>(
        *descriptor + e->offset + kDescriptorExtensionHeaderSize,
        static_cast<size_t>(e->length - kDescriptorExtensionHeaderSize)));
    if (!contents) return kParamError;
    *table = newColorTable(contents->header.seed, contents->header.flags, contents->entries);
    return *table ? kNoError : GetMemoryError();
  }
  int16_t id;
  std::memcpy(&id, *descriptor + offsetof(ImageDescriptor, colorTableId), sizeof id);
  if (id == kNoColorTableId) return kParamError;
  return GetStandardColorTable(id, table);
}

// The size field says how many bytes the caller's block holds.
OSErr SwapDescriptorToNative(void* descriptor) {
  if (!descriptor) return kParamError;
  return swapDescriptor(static_cast<uint8_t*>(descriptor), kMaxDescriptorSize, true);
}

OSErr SwapDescriptorToBigEndian(void* descriptor) {
  if (!descriptor) return kParamError;
  return swapDescriptor(static_cast<uint8_t*>(descriptor), kMaxDescriptorSize, false);
}

// A new handle with the stored form of the descriptor and its extensions.
OSErr StoreDescriptor(Handle descriptor, Handle* stored) {
  if (!stored) return kParamError;
  *stored = nullptr;
  int64_t extent = 0;
  if (!extensionsOf(descriptor, &extent)) return kParamError;
  Handle copy = nullptr;
  if (OSErr err = NewHandleFromBytes(*descriptor, extent, &copy)) return err;
  setSizeField(copy, extent);
  swapDescriptor(*copy, extent, false);
  *stored = copy;
  return kNoError;
}

// Reads a stored descriptor from `count` bytes: its size field must lie
// within them (bytes after it are not read) and its extensions must tile it
// exactly; anything else is bad data (-8969).
OSErr LoadStoredDescriptor(const void* bytes, int64_t count, Handle* descriptor) {
  if (!descriptor) return kParamError;
  *descriptor = nullptr;
  if (!bytes || count < kImageDescriptorSize) return bytes ? kCodecDataError : kParamError;
  const auto* p = static_cast<const uint8_t*>(bytes);
  const int64_t size = loadU32be(p);
  if (size < kImageDescriptorSize || size > count || !chainIsSound(p, size, true)) return kCodecDataError;
  Handle copy = nullptr;
  if (OSErr err = NewHandleFromBytes(p, size, &copy)) return err;
  swapDescriptor(*copy, size, true);
  *descriptor = copy;
  return kNoError;
}

// Describes uncompressed pixels ('raw ', lossless, one frame, no name) at the
// map's resolution. Indexed maps of 2, 4 or 8 bits whose table is the grey
// ramp get the grey depth; formats that a depth alone cannot name add a 'cspc' extension (as
// importers do: 'b16g' depth 40, 'b48r' and 'cmyk' 24, 'b32a' and 'b64a' 32,
// 'L555' and 'L565' 16). Maps of 8 bits or less carry their colour table.
OSErr DescriptorForPixelMap(const PixelMap* pixelMap, Handle* descriptor) {
  if (!descriptor) return kParamError;
  *descriptor = nullptr;
  const FormatInfo* format = pixelMap ? formatOf(*pixelMap) : nullptr;
  if (!format || isEmpty(pixelMap->bounds)) return kParamError;
  // The record's width and height are 16-bit.
  if (widthOf(pixelMap->bounds) > INT16_MAX || heightOf(pixelMap->bounds) > INT16_MAX) return kParamError;
  if (pixelMap->colorTable && !readColorTable(pixelMap->colorTable)) return kParamError;

  OwnedHandle handle(AllocClearedHandle(kImageDescriptorSize));
  if (!handle) return GetMemoryError();
  const DepthChoice choice = depthFor(*format, *pixelMap);
  ImageDescriptor d{};
  d.size = kImageDescriptorSize;
  d.codecType = kRawCodecType;
  d.spatialQuality = kLosslessQuality;
  d.width = static_cast<int16_t>(widthOf(pixelMap->bounds));
  d.height = static_cast<int16_t>(heightOf(pixelMap->bounds));
  d.horizontalResolution = pixelMap->horizontalResolution ? pixelMap->horizontalResolution : k72dpi;
  d.verticalResolution = pixelMap->verticalResolution ? pixelMap->verticalResolution : k72dpi;
  d.frameCount = 1;
  d.depth = choice.depth;
  d.colorTableId = kNoColorTableId;
  std::memcpy(*handle, &d, sizeof d);

  if (choice.extension) {
    uint8_t code[4];
    storeU32be(code, choice.extension);
    if (OSErr err = append(handle.get(), kImageDescriptorSize, kPixelFormatExtension, code, 4)) return err;
  }
  if (format->layout == Layout::indexed || format->layout == Layout::greyRamp) {
    OwnedHandle table;
    Handle own = pixelMap->colorTable;
    if (!own) {
      const auto id = static_cast<int16_t>(format->layout == Layout::indexed ? format->pixelSize : format->code);
      if (OSErr err = GetStandardColorTable(id, &own)) return err;
      table.reset(own);
    }
    if (OSErr err = SetDescriptorColorTable(handle.get(), own)) return err;
  }
  *descriptor = handle.release();
  return kNoError;
}

}  // namespace velumar::hostops
