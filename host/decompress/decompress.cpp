#include "host/decompress/decompress.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "host/components/owned.h"
#include "host/components/registry.h"
#include "host/decompress/data_window.h"
#include "host/imaging/imaging.h"
#include "host/limits.h"
#include "host/memory/memory.h"
#include "host/operations.h"
#include "velumar/checked.h"

namespace velumar::host {
namespace {

std::atomic<int32_t> gNextSequence{1};

// Completion results reported by codecs, by sequence.
struct Completions {
  std::mutex mutex;
  std::map<int32_t, OSErr> results;
};
Completions& completions() {
  static Completions c;
  return c;
}

std::optional<OSErr> takeCompletion(int32_t sequence) {
  std::lock_guard lock(completions().mutex);
  auto it = completions().results.find(sequence);
  if (it == completions().results.end()) return std::nullopt;
  const OSErr result = it->second;
  completions().results.erase(it);
  return result;
}

bool isIndexed(OSType format) { return format >= 1 && format <= 8; }
bool isGrey(OSType format) { return format >= 33 && format <= 40; }

// The pixel format the codec will write: the first entry of its wanted
// list, else its wanted pixel size, else the destination's own format.
OSType codecFormat(const DecompressRequest& request, const CapabilityRecord& capabilities, OSType destinationFormat) {
  if (request.wantedDestinationPixelTypes && hostops::HandleByteCount(request.wantedDestinationPixelTypes) >= 4) {
    const int64_t count = hostops::HandleByteCount(request.wantedDestinationPixelTypes) / 4;
    for (int64_t i = 0; i < count; ++i) {
      uint32_t entry = 0;
      std::memcpy(&entry, *request.wantedDestinationPixelTypes + 4 * i, 4);
      if (entry == 0) break;
      if (hostops::PixelFormatPixelSize(entry) > 0) return entry;
    }
  }
  if (capabilities.wantedPixelSize > 0) return static_cast<OSType>(capabilities.wantedPixelSize);
  return destinationFormat;
}

OSType formatOf(const PixelMap& map) { return map.pixelFormat ? map.pixelFormat : static_cast<OSType>(map.pixelSize); }

bool isTranslation(const Matrix& m) {
  return hostops::GetMatrixKind(&m) <= kTranslateMatrixKind && (m.m[2][0] & 0xFFFF) == 0 && (m.m[2][1] & 0xFFFF) == 0;
}

// Rows [top, bottom) of the image mapped to destination rows through the
// matrix's vertical scale and offset.
Rect mapRect(const Matrix& matrix, const Rect& source) {
  Rect r = source;
  hostops::MapRectThroughMatrix(&matrix, &r);
  return r;
}

}  // namespace

OSErr decompressImage(const DecompressJob& job);

namespace {

// Rows [top, bottom) of CMYK pixels, decoded by a codec that offers only
// that format, go on to the CMYK decompressor as data of codec type 'cmyk'.
OSErr decompressCMYKBand(const DecompressJob& job, const uint8_t* rows, int32_t width, int32_t top, int32_t bottom,
                         const Rect& bandSource) {
  Handle descriptor = hostops::AllocClearedHandle(kImageDescriptorSize);
  if (!descriptor) return hostops::GetMemoryError();
  OwnedHandle owned(descriptor);
  auto& d = *reinterpret_cast<ImageDescriptor*>(*descriptor);
  d.size = kImageDescriptorSize;
  d.codecType = kCMYKPixelFormat;
  d.vendor = fourcc("tsly");
  d.spatialQuality = kLosslessQuality;
  d.width = static_cast<int16_t>(width);
  d.height = static_cast<int16_t>(bottom - top);
  d.horizontalResolution = d.verticalResolution = k72dpi;
  d.frameCount = 1;
  d.depth = 32;
  d.colorTableId = kNoColorTableId;
  d.dataSize = width * (bottom - top) * 4;
  DecompressJob band = job;
  band.descriptor = descriptor;
  band.memory = rows;
  band.read = nullptr;
  band.callerLoading = {};
  band.size = d.dataSize;
  band.codec = 0;
  band.sourceRect = {static_cast<int16_t>(bandSource.top - top), bandSource.left, static_cast<int16_t>(bandSource.bottom - top),
                     bandSource.right};
  Matrix shift;
  hostops::OffsetMatrix(&shift, 0, top * kFixedOne);
  hostops::ConcatenateMatrices(&shift, &job.matrix, &band.matrix);
  return decompressImage(band);
}

// The codec's own buffer (requested width and height at preflight), drawn
// as one band, then its displayable area copied onto the destination
// rectangle through the matrix's scale.
OSErr decompressRequestedBuffer(ComponentInstance instance, DecompressRequest& request, const DecompressJob& job, OSType format,
                                const Rect& destinationRect) {
  const int32_t width = request.requestedBufferWidth, height = request.requestedBufferHeight;
  if (width > INT16_MAX || height > INT16_MAX) return kCodecConditionError;
  const int16_t pixelSize = hostops::PixelFormatPixelSize(format);
  if (pixelSize <= 0) return kCodecConditionError;
  const int64_t rowBytes = ((int64_t{width} * pixelSize + 7) / 8 + 15) & ~int64_t{15};
  const auto bytes = checkedMul<int64_t>(rowBytes, height);
  if (!bytes || *bytes > (int64_t{1} << 31)) return kMemoryFullError;
  std::vector<uint8_t> pixels(static_cast<std::size_t>(*bytes), 0);
  OwnedHandle colorTable(isGrey(format) ? hostops::GetGreyColorTable(static_cast<int16_t>(format)) : nullptr);
  PixelMap buffer;
  const Rect bounds{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
  if (OSErr err = hostops::InitPixelMap(&buffer, format, &bounds, pixels.data(), static_cast<int32_t>(rowBytes), colorTable.get()))
    return err;
  request.firstLine = 0;
  request.lastLine = height;
  request.conditionFlags = kConditionFirstBand | kConditionLastBand;
  request.destination = buffer;
  request.destinationRect = bounds;
  const ComponentResult band = host::callComponent(instance, codec_selectors::kBandDecompress, &request);
  const auto completion = takeCompletion(request.sequence);
  if (band != 0) return static_cast<OSErr>(band);
  if (completion && *completion != kNoError) return *completion;
  Rect shown = request.displayableArea;
  if (!hostops::IntersectRectangles(&shown, &bounds, &shown)) return kNoError;
  if (destinationRect.bottom <= destinationRect.top || destinationRect.right <= destinationRect.left) return kNoError;
  return hostops::CopyPixels(&buffer, const_cast<PixelMap*>(job.destination), &shown, &destinationRect, job.transferMode, job.clip);
}

}  // namespace

OSErr decompressImage(const DecompressJob& job) {
  if (!job.descriptor || !job.destination || !isLiveHandle(job.descriptor)) return kParamError;
  if (hostops::HandleByteCount(job.descriptor) < kImageDescriptorSize) return kParamError;
  ImageDescriptor desc;
  std::memcpy(&desc, *job.descriptor, sizeof desc);
  if (desc.width <= 0 || desc.height <= 0) return kCodecDataError;

  // The decompressor.
  Component codec = job.codec;
  if (!codec) codec = findComponent({fourcc("imdc"), desc.codecType});
  if (!codec) return kNoCodecError;
  ComponentResult opened = 0;
  OwnedInstance instance(new ComponentInstance(openInstance(codec, &opened)));
  if (!*instance) return opened ? static_cast<OSErr>(opened) : kCannotOpenHandlerError;

  const Rect imageBounds{0, 0, desc.height, desc.width};
  Rect sourceRect = job.sourceRect;
  if (sourceRect.bottom <= sourceRect.top || sourceRect.right <= sourceRect.left) sourceRect = imageBounds;
  if (!hostops::IntersectRectangles(&sourceRect, &imageBounds, &sourceRect)) return kNoError;
  const Rect destinationRect = mapRect(job.matrix, sourceRect);

  // The data, in memory or through a window.
  std::unique_ptr<DataWindow> window;
  CapabilityRecord capabilities{};
  DecompressRequest request;
  request.sequence = gNextSequence++;
  request.descriptor = job.descriptor;
  request.capabilities = &capabilities;
  request.progress = job.progress;
  request.destination = *job.destination;
  request.sourceRect = sourceRect;
  request.matrix = &job.matrix;
  request.matrixType = static_cast<int8_t>(hostops::GetMatrixKind(&job.matrix));
  request.accuracy = job.accuracy;
  request.transferMode = job.transferMode;
  request.mask = job.clip;
  request.destinationRect = destinationRect;
  if (job.read) {
    window = std::make_unique<DataWindow>(job.read, job.size);
    if (OSErr err = window->start(&request.data)) return err;
    request.bufferSize = DataWindow::kWindowSize;
    request.dataLoading = window->record();
  } else {
    request.data = const_cast<uint8_t*>(job.memory);
    request.bufferSize = job.callerLoading.procedure ? job.bufferSize : static_cast<int32_t>(std::min<int64_t>(job.size, INT32_MAX));
    request.dataLoading = job.callerLoading;
  }

  if (ComponentResult err = host::callComponent(*instance, codec_selectors::kPreDecompress, &request)) return static_cast<OSErr>(err);

  const OSType destinationFormat = formatOf(*job.destination);
  const OSType format = codecFormat(request, capabilities, destinationFormat);
  const int16_t width = desc.width;
  const int16_t height = desc.height;
  // A codec that takes over the matrix's scale draws the image at that
  // scale: its bands are the scaled rows, copied to the destination 1:1.
  Fixed scale = kFixedOne;
  if ((capabilities.flags & kCodecScalingTakenOver) && hostops::GetMatrixKind(&job.matrix) == kScaleMatrixKind &&
      job.matrix.m[0][0] == job.matrix.m[1][1] && job.matrix.m[0][0] > 0)
    scale = job.matrix.m[0][0];
  const auto scaled = [scale](int32_t v) { return static_cast<int32_t>(int64_t{v} * scale >> 16); };
  const int32_t codecWidth = scaled(width);

  // A codec that chose its own resolution asks for a buffer of its own
  // size and says which part of it shows the source rectangle: it decodes
  // that buffer as one band, and the part is scaled onto the destination.
  if (request.requestedBufferWidth > 0 && request.requestedBufferHeight > 0)
    return decompressRequestedBuffer(*instance, request, job, format, destinationRect);

  // Decode straight into the destination only when nothing stands between:
  // same format, one-to-one placement, no extra rows or columns, no clip.
  const bool sameSize = destinationRect.right - destinationRect.left == width &&
                        destinationRect.bottom - destinationRect.top == height &&
                        sourceRect.top == 0 && sourceRect.left == 0 && sourceRect.bottom == height && sourceRect.right == width;
  // The colours of the codec's pixels: the image's own table (or the
  // standard one) for indexed formats, the grey ramp for grey ones. An
  // indexed destination with the same colours takes the codec's indices as
  // they are.
  OwnedHandle colorTable;
  {
    Handle table = nullptr;
    if (isIndexed(format)) {
      if (hostops::GetDescriptorColorTable(job.descriptor, &table) != kNoError || !table)
        hostops::GetStandardColorTable(static_cast<int16_t>(format), &table);
    } else if (isGrey(format)) {
      table = hostops::GetGreyColorTable(static_cast<int16_t>(format));
    }
    colorTable.reset(table);
  }
  const bool sameIndices = !isIndexed(format) || sameColors(colorTable.get(), job.destination->colorTable);
  const bool direct = scale == kFixedOne && format == destinationFormat && sameIndices && isTranslation(job.matrix) && sameSize &&
                      capabilities.extendWidth == 0 && capabilities.extendHeight == 0 && !job.clip &&
                      (job.transferMode == 0 || job.transferMode == 0x40) &&
                      !(capabilities.flags & kCodecWantsOffscreenDestination) &&
                      destinationRect.left >= job.destination->bounds.left && destinationRect.top >= job.destination->bounds.top &&
                      destinationRect.right <= job.destination->bounds.right &&
                      destinationRect.bottom <= job.destination->bounds.bottom;

  // Band height: the whole image when it fits the budget, else the tallest
  // multiple of the codec's increment that does, never below its minimum.
  const int32_t bufferWidth = codecWidth + std::max<int16_t>(capabilities.extendWidth, 0);
  const int16_t pixelSize = hostops::PixelFormatPixelSize(format);
  if (pixelSize <= 0) return kCodecConditionError;
  // CMYK bands are handed on as data, rows back to back; other formats get
  // rows rounded up for alignment.
  const bool chainCMYK = format == kCMYKPixelFormat && destinationFormat != kCMYKPixelFormat;
  const int64_t rowBytes = chainCMYK ? int64_t{bufferWidth} * 4 : ((int64_t{bufferWidth} * pixelSize + 7) / 8 + 15) & ~int64_t{15};
  int32_t bandHeight = height;
  const int32_t minimum = std::max<int16_t>(capabilities.bandMinimum, 1);
  const int32_t increment = std::max<int16_t>(capabilities.bandIncrement, 0);
  if (!direct && rowBytes * height > kBandBudget) {
    int32_t rows = static_cast<int32_t>(std::max<int64_t>(kBandBudget / rowBytes, 1));
    if (increment > 0) rows = std::max(rows / increment * increment, increment);
    bandHeight = std::clamp(std::max(rows, minimum), 1, static_cast<int32_t>(height));
  } else if (minimum > height) {
    bandHeight = height;
  }

  // The intermediate buffer of one band, in the codec's format.
  PixelMap intermediate;
  std::vector<uint8_t> pixels;
  const int16_t bufferRows =
      static_cast<int16_t>(std::min<int32_t>(std::max(scaled(bandHeight), 1) + std::max<int16_t>(capabilities.extendHeight, 0), INT16_MAX));
  if (!direct) {
    Handle table = colorTable.get();
    auto bytes = checkedMul<int64_t>(rowBytes, bufferRows);
    if (!bytes || *bytes > (int64_t{1} << 31)) return kMemoryFullError;
    if (OSErr err = checkImageBudget(bufferWidth, bufferRows, *bytes)) return err;
    pixels.assign(static_cast<std::size_t>(*bytes), 0);
    const Rect bounds{0, 0, bufferRows, static_cast<int16_t>(bufferWidth)};
    if (OSErr err = hostops::InitPixelMap(&intermediate, format, &bounds, pixels.data(), static_cast<int32_t>(rowBytes), table))
      return err;
    intermediate.horizontalResolution = desc.horizontalResolution;
    intermediate.verticalResolution = desc.verticalResolution;
  }

  OSErr result = kNoError;
  for (int32_t top = 0; top < height && result == kNoError; top += bandHeight) {
    const int32_t bottom = std::min<int32_t>(top + bandHeight, height);
    request.firstLine = top;
    request.lastLine = bottom;
    request.conditionFlags = (top == 0 ? kConditionFirstBand : 0) | (bottom == height ? kConditionLastBand : 0);
    if (direct) {
      request.destination = *job.destination;
      request.destinationRect = {static_cast<int16_t>(destinationRect.top + top), destinationRect.left,
                                 static_cast<int16_t>(destinationRect.top + bottom), destinationRect.right};
    } else {
      // The band sits at the top of the intermediate: its bounds start at
      // the band's first line.
      intermediate.bounds.top = static_cast<int16_t>(scaled(top));
      intermediate.bounds.bottom = static_cast<int16_t>(scaled(top) + bufferRows);
      request.destination = intermediate;
      request.destinationRect = {static_cast<int16_t>(scaled(top)), 0, static_cast<int16_t>(scaled(bottom)), static_cast<int16_t>(codecWidth)};
    }
    const ComponentResult band = host::callComponent(*instance, codec_selectors::kBandDecompress, &request);
    const auto completion = takeCompletion(request.sequence);
    if (band != 0) result = static_cast<OSErr>(band);
    else if (completion && *completion != kNoError) result = *completion;
    if (result != kNoError || direct) continue;

    // Bring the band's rows that the source rectangle covers into the
    // destination.
    Rect bandSource{static_cast<int16_t>(std::max<int32_t>(top, sourceRect.top)), sourceRect.left,
                    static_cast<int16_t>(std::min<int32_t>(bottom, sourceRect.bottom)), sourceRect.right};
    if (bandSource.bottom <= bandSource.top) continue;
    const Rect bandDestination = mapRect(job.matrix, bandSource);
    if (bandDestination.bottom <= bandDestination.top || bandDestination.right <= bandDestination.left) continue;
    if (chainCMYK) {
      result = decompressCMYKBand(job, pixels.data(), bufferWidth, top, bottom, bandSource);
      continue;
    }
    // The band's rows in the codec's pixels: the source rows, scaled when
    // the codec drew them scaled.
    const Rect codecSource{static_cast<int16_t>(scaled(bandSource.top)), static_cast<int16_t>(scaled(bandSource.left)),
                           static_cast<int16_t>(scaled(bandSource.bottom)), static_cast<int16_t>(scaled(bandSource.right))};
    if (codecSource.bottom <= codecSource.top || codecSource.right <= codecSource.left) continue;
    result = hostops::CopyPixels(&intermediate, const_cast<PixelMap*>(job.destination), &codecSource, &bandDestination,
                                 job.transferMode, job.clip);
  }
  return result;
}

}  // namespace velumar::host

namespace velumar::hostops {

void SignalDecompressComplete(int32_t sequence, OSErr result, int16_t flags, const CompletionRecord* completion) {
  {
    std::lock_guard lock(host::completions().mutex);
    host::completions().results[sequence] = result;
  }
  if (completion && completion->procedure) completion->procedure(result, flags, completion->refCon);
}

OSErr GetCodecNameForType(uint8_t* codecInfo, OSType codecType, Component codec) {
  if (!codecInfo) return kParamError;
  if (!codec) codec = host::findComponent({fourcc("imdc"), codecType});
  if (!codec) codec = host::findComponent({fourcc("imco"), codecType});
  if (!codec) return host::kNoCodecError;
  const ComponentInstance instance = host::openInstance(codec);
  if (!instance) return kCannotOpenHandlerError;
  const ComponentResult result = host::callComponent(instance, codec_selectors::kGetCodecInfo, codecInfo);
  CloseComponentInstance(instance);
  return static_cast<OSErr>(result);
}

OSErr DecompressImageData(const uint8_t* data, Handle descriptor, PixelMap* destination, const Rect* sourceRect,
                          const Matrix* matrix, int16_t transferMode, Handle mask, const PixelMap*, int32_t accuracy,
                          Component codec, int32_t bufferSize, const DataLoadingRecord* dataLoading,
                          const ProgressRecord* progress) {
  if (!descriptor || !destination) return kParamError;
  host::DecompressJob job;
  job.descriptor = descriptor;
  job.memory = data;
  if (HandleByteCount(descriptor) >= kImageDescriptorSize) {
    ImageDescriptor desc;
    std::memcpy(&desc, *descriptor, sizeof desc);
    job.size = desc.dataSize;
  }
  if (dataLoading) job.callerLoading = *dataLoading;
  job.bufferSize = bufferSize;
  job.destination = destination;
  if (sourceRect) job.sourceRect = *sourceRect;
  if (matrix) {
    job.matrix = *matrix;
  } else {
    // No matrix: the image's pixels land on the destination's bounds.
    OffsetMatrix(&job.matrix, destination->bounds.left * kFixedOne, destination->bounds.top * kFixedOne);
  }
  job.clip = mask;
  job.transferMode = transferMode;
  job.accuracy = accuracy;
  job.codec = codec;
  if (progress) job.progress = *progress;
  return host::decompressImage(job);
}

}  // namespace velumar::hostops
