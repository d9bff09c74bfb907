// The Photo CD decompressor ('imdc' 'kpcd'): draws any of the five
// resolutions of a Photo CD image pack, or raw PhotoYCC data, as 32-bit
// ARGB, 16-bit RGB or 8-bit grey. The first band of a frame reads the data
// it needs through the request's data-loading callback and decodes the
// resolution; the following bands of the frame convert their rows from it.
// The colour tables and the codec record are built once per component and
// kept as its reference value until the host unregisters it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "formats/photocd/colour.h"
#include "formats/photocd/decoder.h"
#include "formats/photocd/output.h"
#include "formats/photocd/pack.h"
#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "resources/ids.h"

namespace velumar::photocd {
namespace {

using namespace codec_selectors;

constexpr int16_t kCodecInfoId = ids::kPhotoCDCodecInfo;
constexpr int32_t kMinimumDataBuffer = 32768;
constexpr int32_t kLoadChunk = 32768;
constexpr int16_t kGreyDepth8 = 40;
constexpr Fixed kQuarter = 0x4000, kHalf = 0x8000, kOne = 0x10000;

// One per component, shared by its instances.
struct Shared {
  uint8_t codecInfo[codec_info::kSize];
  bool haveCodecInfo;
  bool tablesBuilt;
  ConversionTables tables;
};

// The resolution decoded by the first band of a frame.
struct Frame {
  YccImage image;
  unsigned factor = 1;
};

struct Storage {
  CodecWords words;
  Shared* shared;
  Frame* frame;
  int32_t step;     // 1, -2, -4 (reduction) or 2, 4 (enlargement)
  Fixed scale;      // the scale taken over, else 1.0
  uint8_t level;    // 0 stored levels, 1 4Base, 2 16Base

  void release() {
    delete frame;
    frame = nullptr;
  }
};

const ImageDescriptor& descriptorOf(Handle descriptor) { return *reinterpret_cast<const ImageDescriptor*>(*descriptor); }


Shared* sharedRecord(ComponentInstance self) {
  const Component component = host::ComponentOfInstance(self);
  return reinterpret_cast<Shared*>(host::GetComponentReferenceValue(component));
}

ComponentResult open(void*, ComponentInstance self) {
  auto* storage = static_cast<Storage*>(host::AllocClearedPointer(static_cast<int64_t>(sizeof(Storage))));
  if (!storage) return detail::allocationError();
  host::SetInstanceStorage(self, storage);
  storage->words.self = self;
  storage->step = 1;
  storage->scale = kOne;
  Shared* shared = sharedRecord(self);
  if (!shared) {
    shared = static_cast<Shared*>(host::AllocClearedPointer(static_cast<int64_t>(sizeof(Shared))));
    if (!shared) return detail::allocationError();
    host::SetComponentReferenceValue(host::ComponentOfInstance(self), reinterpret_cast<intptr_t>(shared));
  }
  storage->shared = shared;
  if (!shared->haveCodecInfo) {
    Handle resource = nullptr;
    if (OSErr err = host::LoadComponentResource(self, fourcc("cdci"), kCodecInfoId, &resource)) return err;
    const bool complete = host::HandleByteCount(resource) >= static_cast<int64_t>(codec_info::kSize);
    if (complete) std::memcpy(shared->codecInfo, *resource, codec_info::kSize);
    host::ReleaseHandle(resource);
    if (!complete) return kResourceNotFoundError;
    shared->haveCodecInfo = true;
  }
  return 0;
}

// The shared record outlives the instances: it goes with the unregister call.
ComponentResult close(Storage* storage, ComponentInstance) {
  if (!storage) return 0;
  storage->release();
  host::DisposePointer(storage);
  return 0;
}

ComponentResult unregister(void*, Component component) {
  if (auto* shared = reinterpret_cast<Shared*>(host::GetComponentReferenceValue(component))) host::DisposePointer(shared);
  host::SetComponentReferenceValue(component, 0);
  return 0;
}

ComponentResult codecInfo(Storage* storage, uint8_t* record) {
  if (!storage || !storage->shared) return kMemoryFullError;
  if (!record) return kParamError;
  std::memcpy(record, storage->shared->codecInfo, codec_info::kSize);
  return 0;
}

// The data of a request, read from its start: straight from memory, or
// through the data-loading callback, which makes each piece available at
// the (possibly moved) data pointer as the reading moves on.
class RequestData {
 public:
  RequestData(uint8_t* data, int32_t bufferSize, const DataLoadingRecord* loading)
      : pointer_(data), bufferSize_(std::max(bufferSize, 0)), loading_(loading && loading->procedure ? loading : nullptr) {}

  // Makes the first `count` bytes available in bytes(); fewer when the
  // data ends first.
  ComponentResult fill(uint64_t count) {
    if (!loading_) {
      // In memory: the buffer is the whole of the data.
      if (pointer_) memory_ = std::span<const uint8_t>(pointer_, static_cast<std::size_t>(bufferSize_));
      if (memory_.size() > count) memory_ = memory_.first(static_cast<std::size_t>(count));
      return 0;
    }
    while (copy_.size() < count) {
      const auto piece = static_cast<int32_t>(std::min<uint64_t>(count - copy_.size(), kLoadChunk));
      const OSErr err = loading_->procedure(&pointer_, piece, loading_->refCon);
      if (err == kEndOfDataError) break;
      if (err || !pointer_) return kCodecFlushError;
      copy_.insert(copy_.end(), pointer_, pointer_ + piece);
      pointer_ += piece;
    }
    return 0;
  }
  std::span<const uint8_t> bytes() const { return loading_ ? std::span<const uint8_t>(copy_) : memory_; }

 private:
  uint8_t* pointer_;
  int32_t bufferSize_;
  const DataLoadingRecord* loading_;
  std::span<const uint8_t> memory_;
  std::vector<uint8_t> copy_;
};

// What the data is: raw PhotoYCC (no header), or an image pack.
struct Identity {
  bool raw = false;
  PackHeader header;
};

ComponentResult identify(const ImageDescriptor& d, RequestData& data, Identity& out) {
  const uint64_t rawSize = storedSize(static_cast<uint32_t>(std::max<int16_t>(d.width, 0)), static_cast<uint32_t>(std::max<int16_t>(d.height, 0)));
  if (d.dataSize > 0 && static_cast<uint64_t>(d.dataSize) == rawSize) return out.raw = true, 0;
  if (ComponentResult err = data.fill(kHeaderSize)) return err;
  if (auto header = readHeader(data.bytes())) return out.header = *header, 0;
  // Base/16 data on its own, of no stated size.
  if (d.dataSize == 0 && d.width == 192 && d.height == 128) return out.raw = true, 0;
  return kCodecDataError;
}

ComponentResult compressedImageSize(Storage*, Handle descriptor, uint8_t* data, int32_t dataSize, const DataLoadingRecord* loading,
                                    int32_t* size) {
  if (!size) return kParamError;
  if (!descriptor) return kParamError;
  const ImageDescriptor& d = descriptorOf(descriptor);
  RequestData request(data, dataSize, loading);
  Identity identity;
  if (identify(d, request, identity)) return kCodecDataError;
  if (identity.raw) return *size = d.width * d.height * 3 / 2, 0;
  const auto level = levelForWidth(static_cast<uint32_t>(std::max<int16_t>(d.width, 0)));
  if (!level) return kParamError;
  const auto extent = packExtent(identity.header, level->level, static_cast<uint32_t>(std::max<int16_t>(d.height, 0)));
  if (!extent || *extent > INT32_MAX) return kCodecDataError;
  *size = static_cast<int32_t>(*extent);
  return 0;
}

OSType formatOf(const PixelMap& map) { return map.pixelFormat ? map.pixelFormat : static_cast<OSType>(map.pixelSize); }

bool isScaling(const Matrix& m) {
  return host::GetMatrixKind(&m) == kScaleMatrixKind && m.m[0][0] == m.m[1][1] && m.m[0][0] > 0;
}

// The correction level the descriptor's width needs at the scale taken
// over.
uint8_t correctionLevel(int32_t width, Fixed scale) {
  if ((width <= 768 || scale < kOne) && (width <= 1536 || scale <= kQuarter)) return 0;
  if ((width == 1536 && scale > kOne) || (width > 1536 && scale > kQuarter)) return 2;
  return 1;
}

ComponentResult preDecompress(Storage* storage, DecompressRequest* request) {
  if (!request || !request->capabilities || !request->descriptor) return kParamError;
  Shared& shared = *storage->shared;
  if (!shared.tablesBuilt) {
    buildTables(shared.tables);
    shared.tablesBuilt = true;
  }
  const ImageDescriptor& d = descriptorOf(request->descriptor);
  if (d.depth != 24 && d.depth != 32) return kCodecConditionError;
  CapabilityRecord& c = *request->capabilities;
  c.flags = 0;
  c.extendWidth = c.extendHeight = 0;

  // Scales of one half and one quarter come from the lower stored levels,
  // and two and four times from enlarging; other scales are the host's.
  int32_t step = 1;
  Fixed scale = kOne;
  bool takenOver = false;
  if (request->matrix && isScaling(*request->matrix)) {
    const Fixed s = request->matrix->m[0][0];
    if (s <= kQuarter) {
      step = -4;
      takenOver = s == kQuarter && d.width > 384;
    } else if (s <= kHalf) {
      step = -2;
      takenOver = s == kHalf && d.width > 192 && d.width < 3072;
    } else if (s >= kOne) {
      step = s >> 16;
      takenOver = (s == 2 * kOne || s == 4 * kOne) && d.width < 1536;
    }
  }

  // The pixels written: 32-bit unless the destination is 16-bit at a
  // stored level or grey; only 32-bit, stored-level 16-bit and 8-bit grey
  // destinations keep the scaling.
  const OSType destination = formatOf(request->destination);
  const int16_t destinationDepth = host::PixelFormatDepth(destination);
  const bool grey = destination == 40 || destination == 36 || destination == 34 || destination == 33 || destinationDepth == 1;
  if (takenOver) scale = step < 0 ? kOne / -step : kOne * step;
  uint8_t level = correctionLevel(d.width, scale);
  c.wantedPixelSize = 32;
  if (destination == 16) {
    if (level == 0) c.wantedPixelSize = 16;
    else takenOver = false;
  } else if (grey) {
    c.wantedPixelSize = kGreyDepth8;
    if (destination != 40) takenOver = false;
  } else if (destination != 32) {
    takenOver = false;
  }
  if (!takenOver) scale = kOne, step = 1;
  level = correctionLevel(d.width, scale);
  if (takenOver) c.flags |= kCodecScalingTakenOver;
  storage->step = step;
  storage->scale = scale;
  storage->level = level;

  c.bandMinimum = c.bandIncrement = level == 0 && !takenOver ? 2 : 8;
  if (destination == 40 && d.colorTableId != kNoColorTableId && d.colorTableId != kGreyDepth8) c.flags |= kCodecCanRemapColor;
  return 0;
}

// Decodes the resolution the descriptor and the prepared scale call for.
ComponentResult decodeFrame(Storage* storage, const ImageDescriptor& d, RequestData& data, Frame& frame) {
  Identity identity;
  if (ComponentResult err = identify(d, data, identity)) return err;
  const uint32_t width = static_cast<uint32_t>(std::max<int16_t>(d.width, 0));
  const uint32_t height = static_cast<uint32_t>(std::max<int16_t>(d.height, 0));
  frame.factor = storage->step > 1 ? static_cast<unsigned>(storage->step) : 1;
  if (identity.raw) {
    if (ComponentResult err = data.fill(storedSize(width, height))) return err;
    return toResult(decodeRaw(data.bytes(), width, height, frame.image));
  }
  const uint32_t reduction = storage->step < 0 ? static_cast<uint32_t>(-storage->step) : 1;
  const auto level = levelForWidth(width / reduction);
  if (!level || width % reduction) return kCodecConditionError;
  const auto extent = packExtent(identity.header, level->level, level->height);
  if (!extent) return kCodecDataError;
  if (ComponentResult err = data.fill(*extent)) return err;
  if (data.bytes().size() < *extent) return kCodecDataError;
  return toResult(decodeLevel(data.bytes(), identity.header, level->level, frame.image));
}

PixelKind kindOf(int16_t pixelSize) {
  return pixelSize == 16 ? PixelKind::rgb16 : pixelSize == 8 ? PixelKind::grey8 : PixelKind::argb32;
}

ComponentResult bandDecompress(Storage* storage, DecompressRequest* request) {
  if (!request || !request->descriptor) return kParamError;
  const int16_t pixelSize = request->destination.pixelSize;
  if (pixelSize != 8 && pixelSize != 16 && pixelSize != 32) return -8960;
  return runDecompressBand(*request, [&](bool) -> ComponentResult {
    const ImageDescriptor& d = descriptorOf(request->descriptor);
    if ((request->conditionFlags & kConditionFirstBand) || !storage->frame) {
      storage->release();
      auto frame = std::unique_ptr<Frame>(new (std::nothrow) Frame);
      if (!frame) return kMemoryFullError;
      const int32_t bufferSize = std::max(request->bufferSize, kMinimumDataBuffer);
      RequestData data(request->data, request->dataLoading.procedure ? bufferSize : request->bufferSize, &request->dataLoading);
      if (ComponentResult err = decodeFrame(storage, d, data, *frame)) return err;
      storage->frame = frame.release();
    }
    const Frame& frame = *storage->frame;

    // Band lines count the descriptor's rows; a scale taken over maps them
    // onto the rows of the decoded resolution.
    const auto mapLine = [&](int32_t line) -> uint32_t {
      const int64_t scaled = int64_t{std::max(line, 0)} * storage->scale >> 16;
      return static_cast<uint32_t>(std::min<int64_t>(scaled, int64_t{frame.image.height()} * frame.factor));
    };
    const uint32_t first = mapLine(request->firstLine);
    const uint32_t last = mapLine(request->lastLine);
    const Rect& r = request->destinationRect;
    OutputWindow window;
    window.firstRow = first;
    window.rows = last > first ? last - first : 0;
    window.firstColumn = 0;
    window.columns = static_cast<uint32_t>(std::max(r.right - r.left, 0));
    window.destination = bandDestination(*request, pixelSize);
    window.rowBytes = host::GetPixelMapRowBytes(&request->destination);
    window.rows = std::min<uint32_t>(window.rows, static_cast<uint32_t>(std::max(r.bottom - r.top, 0)));
    writePixels(storage->shared->tables, frame.image, frame.factor, kindOf(pixelSize), window);

    const ProgressRecord& progress = request->progress;
    if (progress.procedure && progress.procedure != kDefaultProgressProc) {
      const int32_t total = std::max<int32_t>(d.height, 1);
      const Fixed done = host::MakeFixedRatio(std::min<int32_t>(request->lastLine, total), total);
      if (progress.procedure(kProgressUpdate, done, progress.refCon) != kNoError) return kCodecAbortError;
    }
    return 0;
  });
}

constexpr SelectorTable kTable{
    layouts::kCodec,
    DispatchVariant::plain,
    DelegateWord::none,
    genericRows<kTable, ids::kPhotoCDDecompressor.reports, &open, &close>(),
    {
        {selectors::kUnregister, routine<&unregister>()},
        {kGetCodecInfo, routine<&codecInfo>()},
        {kPreDecompress, routine<&preDecompress>()},
        {kBandDecompress, routine<&bandDecompress>()},
        {kBusy, routine<&notBusy>()},
        {kGetCompressedImageSize, routine<&compressedImageSize>()},
        {9, routine<&compressedSizeNotImplemented>()},
        {0x0A, routine<&compressedSizeNotImplemented>()},
    }};

}  // namespace
}  // namespace velumar::photocd

extern "C" VELUMAR_EXPORT velumar::ComponentResult PhotoCD_CDComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::photocd::kTable, params, storage);
}
