// The host's compression sequence (CompressPixelMap) and the compressor's
// size bound (MaxCompressedByteCount).
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "host/components/owned.h"
#include "host/components/registry.h"
#include "host/limits.h"
#include "host/memory/memory.h"
#include "host/operations.h"
#include "velumar/bytes.h"
#include "velumar/checked.h"
#include "velumar/codec.h"

namespace velumar::host {
namespace {

constexpr OSType kCompressorType = fourcc("imco");
constexpr OSErr kNoCodecError = -8961;
// Source rows converted for one band at most; bands are cut smaller only
// when the compressor asks for bands and the whole image would exceed it.
constexpr int64_t kBandBudget = int64_t{8} << 20;

bool isEmptyRect(const Rect& r) { return r.bottom <= r.top || r.right <= r.left; }

bool contains(const Rect& outer, const Rect& inner) {
  return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom && inner.right <= outer.right;
}

OSType formatOf(const PixelMap& map) { return map.pixelFormat ? map.pixelFormat : static_cast<OSType>(map.pixelSize); }

bool isIndexedFormat(OSType format) { return format == 1 || format == 2 || format == 4 || format == 8; }
bool isGreyFormat(OSType format) { return format == 33 || format == 34 || format == 36 || format == 40; }

// The compressor: the caller's instance, or one opened for the codec type
// and closed again when the sequence ends.
OSErr compressorFor(OSType codecType, ComponentInstance given, OwnedInstance& owned, ComponentInstance* instance) {
  if (given) return *instance = given, kNoError;
  const Component component = hostops::FindCodecComponent(codecType, 0);
  if (!component) return kNoCodecError;
  ComponentResult opened = 0;
  owned.reset(new ComponentInstance(openInstance(component, &opened)));
  if (!*owned) return opened ? static_cast<OSErr>(opened) : kCannotOpenHandlerError;
  *instance = *owned;
  return kNoError;
}

// The pixel map the compressor reads: the rectangle's pixels with bounds
// starting at 0, 0, so that band lines count from the rectangle's top.
PixelMap rectangleOf(const PixelMap& source, const Rect& rect) {
  PixelMap map = source;
  const int64_t rowBytes = hostops::GetPixelMapRowBytes(&source);
  map.baseAddress = source.baseAddress + int64_t{rect.top - source.bounds.top} * rowBytes +
                    int64_t{rect.left - source.bounds.left} * source.pixelSize / 8;
  map.bounds = {0, 0, static_cast<int16_t>(rect.bottom - rect.top), static_cast<int16_t>(rect.right - rect.left)};
  return map;
}

// The colour table a pixel map of this format is read with: its own when
// it has one of its depth, else the host's standard table of the depth.
OSErr tableFor(OSType format, const PixelMap* like, OwnedHandle& owned, Handle* table) {
  *table = nullptr;
  if (isIndexedFormat(format)) {
    if (like && like->colorTable && formatOf(*like) == format) return *table = like->colorTable, kNoError;
    Handle standard = nullptr;
    if (OSErr err = hostops::GetStandardColorTable(static_cast<int16_t>(format), &standard)) return err;
    owned.reset(standard);
    *table = standard;
  } else if (isGreyFormat(format)) {
    if (like && like->colorTable && formatOf(*like) == format) return *table = like->colorTable, kNoError;
    Handle grey = hostops::GetGreyColorTable(static_cast<int16_t>(format));
    if (!grey) return hostops::GetMemoryError() ? hostops::GetMemoryError() : kMemoryFullError;
    owned.reset(grey);
    *table = grey;
  }
  return kNoError;
}

// The source pixel layout the compressor asked for in prepare: a pixel
// type it names, else the format of its wanted pixel size, else none.
OSErr wantedFormat(const CompressRequest& request, const CapabilityRecord& capabilities, OSType* format) {
  *format = 0;
  if (request.wantedSourcePixelType) return *format = request.wantedSourcePixelType, kNoError;
  switch (capabilities.wantedPixelSize) {
    case 0:
      return kNoError;
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: case 33: case 34: case 36: case 40:
      *format = static_cast<OSType>(capabilities.wantedPixelSize);
      return kNoError;
    default:
      return kCodecConditionError;
  }
}

// The rectangle of the source redrawn in another format.
struct ConvertedSource {
  std::vector<uint8_t> pixels;
  OwnedHandle table;
  PixelMap map;
};

OSErr convertSource(const PixelMap& source, const Rect& rect, OSType format, Handle given, ConvertedSource* out) {
  const int16_t pixelSize = hostops::PixelFormatPixelSize(format);
  if (pixelSize <= 0) return kCodecConditionError;
  const int32_t width = rect.right - rect.left;
  const int32_t height = rect.bottom - rect.top;
  const int64_t rowBytes = ((int64_t{width} * pixelSize + 7) / 8 + 3) & ~int64_t{3};
  const auto bytes = checkedMul<int64_t>(rowBytes, height);
  if (!bytes || *bytes > kMaxBlockSize || rowBytes > INT32_MAX) return kMemoryFullError;
  if (OSErr err = checkImageBudget(width, height, *bytes)) return err;
  // The caller's colour table, when it gave one, is the table the pixels
  // are reduced to.
  Handle table = (isIndexedFormat(format) || isGreyFormat(format)) ? given : nullptr;
  if (!table)
    if (OSErr err = tableFor(format, &source, out->table, &table)) return err;
  out->pixels.assign(static_cast<std::size_t>(*bytes), 0);
  const Rect bounds{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
  if (OSErr err = hostops::InitPixelMap(&out->map, format, &bounds, out->pixels.data(), static_cast<int32_t>(rowBytes), table))
    return err;
  out->map.horizontalResolution = source.horizontalResolution;
  out->map.verticalResolution = source.verticalResolution;
  return hostops::CopyPixels(&source, &out->map, &rect, &bounds, kCopyMode, nullptr);
}

// The descriptor's fields that do not depend on the compressor's answers.
void describe(ImageDescriptor& d, const PixelMap& source, const Rect& rect, int16_t depth, uint32_t quality,
              OSType codecType, const uint8_t* info) {
  d = ImageDescriptor{};
  d.size = kImageDescriptorSize;
  d.codecType = codecType;
  d.spatialQuality = quality;
  d.width = static_cast<int16_t>(rect.right - rect.left);
  d.height = static_cast<int16_t>(rect.bottom - rect.top);
  d.horizontalResolution = source.horizontalResolution ? source.horizontalResolution : k72dpi;
  d.verticalResolution = source.verticalResolution ? source.verticalResolution : k72dpi;
  d.frameCount = 1;
  d.depth = depth;
  d.colorTableId = kNoColorTableId;
  if (info) {
    const uint8_t nameLength = std::min<uint8_t>(info[codec_info::kTypeName], 31);
    d.name[0] = nameLength;
    std::memcpy(d.name + 1, info + codec_info::kTypeName + 1, nameLength);
    d.version = static_cast<int16_t>(loadU16be(info + codec_info::kVersion));
    d.revisionLevel = static_cast<int16_t>(loadU16be(info + codec_info::kRevisionLevel));
    d.vendor = loadU32be(info + codec_info::kVendor);
  }
}

// Replaces any colour table of the descriptor with the one of the pixels
// the compressor reads, for formats of 8 bits or less.
OSErr attachTable(Handle descriptor, const PixelMap& pixels, Handle given) {
  const OSType format = formatOf(pixels);
  if (!isIndexedFormat(format) && !isGreyFormat(format)) return kNoError;
  OwnedHandle owned;
  Handle table = given;
  if (!table)
    if (OSErr err = tableFor(format, &pixels, owned, &table)) return err;
  int32_t count = 0;
  if (hostops::CountDescriptorExtensions(descriptor, kColorTableExtension, &count) == kNoError)
    while (count-- > 0) hostops::RemoveDescriptorExtension(descriptor, kColorTableExtension, 1);
  return hostops::SetDescriptorColorTable(descriptor, table);
}

// Bytes the caller's buffer holds from `data` on, when it lies in a handle
// the host handed out; 0 when that cannot be known.
int64_t bufferRoom(const uint8_t* data) {
  Handle block = hostops::HandleFromPointer(data);
  if (!block) return 0;
  return hostops::HandleByteCount(block) - (data - *block);
}

// Band height: the whole image unless the compressor works in bands and the
// whole image would not fit the budget.
int32_t bandHeightFor(const CapabilityRecord& c, const PixelMap& source, int32_t height) {
  const int64_t rowBytes = std::max<int64_t>(hostops::GetPixelMapRowBytes(&source), 1);
  if (c.bandMinimum <= 0 || c.bandIncrement <= 0 || c.bandMinimum >= height || rowBytes * height <= kBandBudget)
    return height;
  int32_t rows = static_cast<int32_t>(std::max<int64_t>(kBandBudget / rowBytes, 1));
  rows = std::max<int32_t>(rows / c.bandIncrement * c.bandIncrement, c.bandIncrement);
  return std::clamp<int32_t>(std::max<int32_t>(rows, c.bandMinimum), 1, height);
}

}  // namespace
}  // namespace velumar::host

namespace velumar::hostops {
using namespace host;

OSErr CompressPixelMap(const PixelMap* source, const Rect* sourceRect, int16_t depth, uint32_t quality, OSType codecType,
                       ComponentInstance codec, Handle colorTable, int32_t, int32_t bufferSize, const FlushRecord* flush,
                       const ProgressRecord* progress, Handle descriptor, uint8_t* data) {
  if (!source || !sourceRect || !descriptor || !data || !isLiveHandle(descriptor) || bufferSize < 0) return kParamError;
  if (!source->baseAddress || isEmptyRect(*sourceRect) || !contains(source->bounds, *sourceRect)) return kParamError;
  const Rect rect = *sourceRect;
  const int32_t height = rect.bottom - rect.top;

  OwnedInstance owned;
  ComponentInstance compressor = 0;
  if (OSErr err = compressorFor(codecType, codec, owned, &compressor)) return err;
  // An instance given without a type names the type: its subtype.
  if (!codecType)
    if (const auto info = componentInfo(ComponentOfInstance(compressor))) codecType = info->description.subtype;

  // The descriptor, named after the codec: its information record gives
  // the version the codec reads back (bit 0 is a format flag for some).
  CodecInfoRecord info{};
  const bool haveInfo = host::callComponent(compressor, codec_selectors::kGetCodecInfo, static_cast<uint8_t*>(info)) == 0;
  if (OSErr err = ResizeHandle(descriptor, kImageDescriptorSize)) return err;
  auto& d = *reinterpret_cast<ImageDescriptor*>(*descriptor);
  describe(d, *source, rect, depth, quality, codecType, haveInfo ? info : nullptr);

  PixelMap pixels = rectangleOf(*source, rect);
  const bool subByteOffset = (int64_t{rect.left - source->bounds.left} * source->pixelSize) % 8 != 0;
  if (OSErr err = attachTable(descriptor, pixels, colorTable)) return err;

  CapabilityRecord capabilities{};
  CompressRequest request;
  request.sequence = 1;
  request.descriptor = descriptor;
  request.data = data;
  request.capabilities = &capabilities;
  if (progress && progress->procedure != kDefaultProgressProc) request.progress = *progress;
  if (flush) request.flush = *flush;
  request.source = pixels;
  request.firstLine = 0;
  request.lastLine = height;
  // With no flush procedure the codec writes into the caller's buffer: tell
  // it how much room there is when the caller did not.
  int64_t room = bufferSize;
  if (room == 0) room = bufferRoom(data);
  if (room == 0) {
    int32_t bound = 0;
    if (OSErr err = MaxCompressedByteCount(source, &rect, depth, quality, codecType, compressor, &bound)) return err;
    room = bound;
  }
  request.bufferSize = static_cast<int32_t>(std::clamp<int64_t>(room, 0, INT32_MAX));

  if (ComponentResult err = host::callComponent(compressor, codec_selectors::kPreCompress, &request))
    return static_cast<OSErr>(err);

  OSType wanted = 0;
  if (OSErr err = wantedFormat(request, capabilities, &wanted)) return err;
  ConvertedSource converted;
  if ((wanted && wanted != formatOf(*source)) || subByteOffset) {
    if (OSErr err = convertSource(*source, rect, wanted ? wanted : formatOf(*source), colorTable, &converted)) return err;
    request.source = converted.map;
    if (OSErr err = attachTable(descriptor, converted.map, colorTable)) return err;
  }

  const int32_t bandHeight = bandHeightFor(capabilities, request.source, height);
  for (int32_t top = 0; top < height; top += bandHeight) {
    const int32_t bottom = std::min(top + bandHeight, height);
    request.firstLine = top;
    request.lastLine = bottom;
    request.conditionFlags = (top == 0 ? kConditionFirstBand : 0) | (bottom == height ? kConditionLastBand : 0);
    if (ComponentResult err = host::callComponent(compressor, codec_selectors::kBandCompress, &request))
      return static_cast<OSErr>(err);
  }

  // The descriptor handle may have grown with extensions the codec added.
  const int32_t produced = reinterpret_cast<const ImageDescriptor*>(*descriptor)->dataSize;
  if (produced < 0) return kCodecDataError;
  // Without a flush procedure everything went into the buffer: more than
  // it holds means the codec wrote past its end.
  if (!request.flush.procedure && produced > request.bufferSize) return kCodecFlushError;
  return kNoError;
}

OSErr MaxCompressedByteCount(const PixelMap* source, const Rect* sourceRect, int16_t depth, uint32_t quality,
                             OSType codecType, ComponentInstance codec, int32_t* size) {
  if (!size) return kParamError;
  *size = 0;
  if (!source || !sourceRect || isEmptyRect(*sourceRect)) return kParamError;
  OwnedInstance owned;
  ComponentInstance compressor = 0;
  if (OSErr err = compressorFor(codecType, codec, owned, &compressor)) return err;
  const ComponentResult result =
      host::callComponent(compressor, codec_selectors::kGetMaxCompressionSize, source, sourceRect, depth, quality, size);
  if (result == 0 && *size < 0) return *size = 0, kCodecDataError;
  return static_cast<OSErr>(result);
}

}  // namespace velumar::hostops
