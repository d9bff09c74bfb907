// The JPEG decompressor ('imdc' 'jpeg'): the plain codec protocol over the
// JPEG core. Each band call decodes the image's stream afresh into 32-bit
// ARGB or the host's 8-bit grey; the whole image is one band.
//
// FlashPix tiles arrive through the same selectors with descriptors that
// carry 'inpx' (the tile's layout) and 'dspx' (the working pixel format).
// Their streams are decoded by one decoder per instance, so that a tile
// stream without tables uses those of the previous tile, and their samples
// are written without colour conversion, placed by channel count.
#include <cstring>
#include <new>
#include <optional>

#include "host/codecs/jpeg/jpeg_components.h"
#include "host/codecs/jpeg/jpeg_decoder.h"
#include "host/codecs/jpeg/jpeg_glue.h"
#include "host/components/host_dispatch.h"
#include "host/components/registry.h"
#include "velumar/bytes.h"
#include "velumar/codec.h"
#include "velumar/imaging.h"

namespace velumar::jpeg {
namespace {

constexpr int32_t kDecompressorVersion = 0x00010001;

// Information record values. The flag words name the depths the codec
// writes (32-bit colour 0x20, 8-bit grey 0x40); it compresses nothing.
constexpr int16_t kInfoVersion = 1;
constexpr int16_t kInfoRevision = 1;
constexpr uint32_t kDecompressFlags = 0x00000060;
constexpr uint32_t kCompressFlags = 0;
constexpr uint32_t kFormatFlags = 0x00000060;
constexpr uint8_t kDecompressionAccuracy = 128;
constexpr uint16_t kDecompressionSpeed = 200;
constexpr uint8_t kCompressionLevel = 128;

// Data pulled through a data-loading procedure comes in pieces of at most
// this many bytes.
constexpr int32_t kMaxPiece = 32768;

// FlashPix tile extensions: big-endian 32-bit codes.
constexpr OSType kInputCodeExtension = fourcc("inpx");
constexpr OSType kWorkingFormatExtension = fourcc("dspx");
constexpr uint32_t kWorking8Bit = 8;
constexpr uint32_t kWorkingAYCC = fourcc("AYCC");
constexpr uint32_t kInputYCC = fourcc("YCC ");
constexpr uint32_t kInputYCCA = fourcc("YCCA");

struct DecompressorStorage {
  ComponentInstance self;
  Decoder* tiles;  // owned: the decoder of FlashPix tiles, kept for its tables
};

ComponentResult open(void*, ComponentInstance self) {
  auto* storage = static_cast<DecompressorStorage*>(hostops::AllocClearedPointer(sizeof(DecompressorStorage)));
  if (!storage) return allocationError();
  hostops::SetInstanceStorage(self, storage);
  storage->self = self;
  return 0;
}

ComponentResult close(DecompressorStorage* storage, ComponentInstance) {
  if (!storage) return 0;
  delete storage->tiles;
  hostops::DisposePointer(storage);
  return 0;
}

ComponentResult version(void*) { return kDecompressorVersion; }
ComponentResult busy(void*) { return 0; }

ComponentResult codecInfo(DecompressorStorage*, uint8_t* record) {
  if (!record) return kParamError;
  namespace ci = codec_info;
  std::memset(record, 0, ci::kSize);
  storePascalString(record + ci::kTypeName, 32, kCodecName);
  storeU16be(record + ci::kVersion, kInfoVersion);
  storeU16be(record + ci::kRevisionLevel, kInfoRevision);
  storeU32be(record + ci::kVendor, kVendor);
  storeU32be(record + ci::kDecompressFlags, kDecompressFlags);
  storeU32be(record + ci::kCompressFlags, kCompressFlags);
  storeU32be(record + ci::kFormatFlags, kFormatFlags);
  record[ci::kDecompressionAccuracy] = kDecompressionAccuracy;
  storeU16be(record + ci::kDecompressionSpeed, kDecompressionSpeed);
  record[ci::kCompressionLevel] = kCompressionLevel;
  storeU16be(record + ci::kMinimumHeight, 1);
  storeU16be(record + ci::kMinimumWidth, 1);
  return 0;
}

// The descriptor's 86 bytes, or nothing when the handle cannot hold them.
std::optional<ImageDescriptor> descriptorOf(Handle descriptor) {
  if (!descriptor || !*descriptor || hostops::HandleByteCount(descriptor) < kImageDescriptorSize) return std::nullopt;
  ImageDescriptor d;
  std::memcpy(&d, *descriptor, sizeof d);
  return d;
}

// A 32-bit big-endian descriptor extension, when the descriptor has one.
std::optional<uint32_t> codeExtension(Handle descriptor, OSType type) {
  int32_t count = 0;
  if (hostops::CountDescriptorExtensions(descriptor, type, &count) != kNoError || count < 1) return std::nullopt;
  Handle extension = nullptr;
  if (hostops::GetDescriptorExtension(descriptor, &extension, type, 1) != kNoError || !extension) return std::nullopt;
  OwnedHandle owned(extension);
  if (hostops::HandleByteCount(extension) < 4) return std::nullopt;
  return loadU32be(*extension);
}

struct TileCodes {
  uint32_t input;
  uint32_t working;
};
std::optional<TileCodes> tileCodesOf(Handle descriptor) {
  const auto input = codeExtension(descriptor, kInputCodeExtension);
  const auto working = codeExtension(descriptor, kWorkingFormatExtension);
  if (!input && !working) return std::nullopt;
  return TileCodes{input.value_or(0), working.value_or(32)};
}

bool isGreyDestination(const PixelMap& map) { return map.pixelFormat == kGrey8PixelFormat && map.pixelSize == 8; }
// 32-bit A, R, G, B, or x, R, G, B whose x byte is written 0xFF.
bool isArgbDestination(const PixelMap& map) {
  return map.pixelSize == 32 && (map.pixelFormat == 0 || map.pixelFormat == 32 || map.pixelFormat == 24);
}

ComponentResult preDecompress(DecompressorStorage*, DecompressRequest* request) {
  if (!request || !request->capabilities) return kParamError;
  const auto d = descriptorOf(request->descriptor);
  if (!d) return kParamError;
  if (d->width <= 0 || d->height <= 0) return kCodecDataError;
  bool grey = d->depth == kGreyDepth && isGreyDestination(request->destination);
  if (const auto tile = tileCodesOf(request->descriptor)) grey = tile->working == kWorking8Bit;
  CapabilityRecord& c = *request->capabilities;
  c.flags = 0;
  c.wantedPixelSize = grey ? kGreyDepth : 32;
  c.extendWidth = 0;
  c.extendHeight = 0;
  // The stream is decoded whole: one band of the image's height.
  c.bandMinimum = d->height;
  c.bandIncrement = d->height;
  return 0;
}

// The stream pulled through the request's data-loading procedure: before
// each piece the procedure makes it available at the data pointer, which
// is first moved past the piece before (libjpeg has used it up by then).
class LoadingInput final : public Input {
 public:
  LoadingInput(const DataLoadingRecord& loading, uint8_t* first, int64_t total, int32_t pieceLimit)
      : loading_(loading), pointer_(first), total_(total), pieceLimit_(pieceLimit) {}

  std::span<const uint8_t> next() override {
    if (error_ || finished_ || (total_ >= 0 && consumed_ >= total_)) return {};
    int32_t count = pieceLimit_;
    if (total_ >= 0) count = static_cast<int32_t>(std::min<int64_t>(count, total_ - consumed_));
    pointer_ += last_;
    last_ = 0;
    const OSErr err = loading_.procedure(&pointer_, count, loading_.refCon);
    // End of data is taken as success, as every reader of these
    // procedures takes it: the bytes past the end read as the host left
    // them. With no known total it also marks the last piece.
    if (err == kEndOfDataError) {
      if (total_ < 0) finished_ = true;
    } else if (err) {
      error_ = err;
      return {};
    }
    if (!pointer_) {
      error_ = kParamError;
      return {};
    }
    last_ = count;
    consumed_ += count;
    return {pointer_, static_cast<std::size_t>(count)};
  }
  OSErr error() const { return error_; }

 private:
  DataLoadingRecord loading_;
  uint8_t* pointer_;
  int64_t total_;  // -1: unknown
  int32_t pieceLimit_;
  int64_t consumed_ = 0;
  int32_t last_ = 0;
  bool finished_ = false;
  OSErr error_ = kNoError;
};

struct Placement {
  uint8_t* address = nullptr;
  int32_t rowBytes = 0;
  int32_t rows = 0;
  int32_t width = 0;
};

// The band's first destination pixel, from the destination rectangle and
// the pixel map's bounds and row bytes, and how much of the band fits
// inside both.
OSErr placeBand(const DecompressRequest& request, int16_t pixelSize, int32_t bandRows, int32_t imageWidth, Placement* out) {
  const PixelMap& map = request.destination;
  const Rect& r = request.destinationRect;
  const Rect& bounds = map.bounds;
  if (!map.baseAddress) return kParamError;
  const int32_t rowBytes = hostops::GetPixelMapRowBytes(&map);
  if (rowBytes <= 0) return kParamError;
  if (r.top < bounds.top || r.left < bounds.left) return kParamError;
  out->address = map.baseAddress + static_cast<std::ptrdiff_t>(r.top - bounds.top) * rowBytes +
                 static_cast<std::ptrdiff_t>(r.left - bounds.left) * pixelSize / 8;
  out->rowBytes = rowBytes;
  out->rows = std::min({bandRows, r.bottom - r.top, bounds.bottom - r.top});
  out->width = std::min({imageWidth, r.right - r.left, bounds.right - r.left});
  if ((static_cast<int64_t>(r.left - bounds.left) + out->width) * pixelSize / 8 > rowBytes) return kParamError;
  return kNoError;
}

// Decodes the request's stream from its data pointer or its data-loading
// procedure.
OSErr decodeStream(Decoder& decoder, const DecompressRequest& request, const ImageDescriptor& d, const Options& options,
                   const Rows& rows) {
  Status status = Status::ok;
  Limits limits;
  if (d.dataSize > 0) limits.dataSize = static_cast<uint64_t>(d.dataSize);
  if (request.dataLoading.procedure) {
    const int32_t limit = request.bufferSize > 0 ? std::min(request.bufferSize, kMaxPiece) : kMaxPiece;
    LoadingInput input(request.dataLoading, request.data, d.dataSize > 0 ? d.dataSize : -1, limit);
    status = decoder.decode(input, options, rows, limits);
    if (input.error()) return input.error();
  } else {
    if (!request.data) return kParamError;
    int64_t size = request.bufferSize;
    if (d.dataSize > 0) size = size > 0 ? std::min<int64_t>(size, d.dataSize) : d.dataSize;
    if (size <= 0) return kCodecDataError;
    MemoryInput input({request.data, static_cast<std::size_t>(size)});
    limits.dataSize = static_cast<uint64_t>(size);
    status = decoder.decode(input, options, rows, limits);
  }
  return hostError(status);
}

OSErr decodeImageBand(const DecompressRequest& request, const ImageDescriptor& d) {
  const PixelMap& map = request.destination;
  Options options;
  if (isArgbDestination(map)) options.layout = PixelLayout::argb;
  else if (isGreyDestination(map)) options.layout = PixelLayout::whiteZeroGrey;
  else return kCodecConditionError;

  // The band's lines, the whole image unless the request names a part.
  int32_t first = 0, last = d.height;
  if (request.firstLine >= 0 && request.firstLine < request.lastLine && request.lastLine <= d.height)
    first = request.firstLine, last = request.lastLine;
  Placement place;
  if (OSErr err = placeBand(request, map.pixelSize, last - first, d.width, &place)) return err;
  if (place.rows <= 0 || place.width <= 0) return kNoError;

  Rows rows;
  rows.first = place.address;
  rows.rowBytes = place.rowBytes;
  rows.firstRow = first;
  rows.endRow = first + place.rows;
  rows.width = place.width;
  Decoder decoder;
  return decodeStream(decoder, request, d, options, rows);
}

// One FlashPix tile: the whole stream (or the part the source rectangle
// names) at the destination base address.
OSErr decodeTile(DecompressorStorage& storage, const DecompressRequest& request, const ImageDescriptor& d, const TileCodes& codes) {
  Options options;
  int16_t pixelSize = 32;
  if (codes.working == kWorking8Bit) {
    options.layout = PixelLayout::whiteZeroGrey;
    pixelSize = 8;
  }
  // YCC samples become RGB only when the working format is not 'AYCC'.
  const bool ycc = codes.input == kInputYCC || codes.input == kInputYCCA;
  options.rawComponents = !ycc || codes.working == kWorkingAYCC || pixelSize == 8;
  // YCC with opacity (RGBA tiles stored through the colour transform):
  // libjpeg has no four-channel YCbCr output, so the samples are read as
  // stored and transformed here, the opacity kept.
  if (!options.rawComponents && codes.input == kInputYCCA) options.rawComponents = options.yccWithAlpha = true;

  const PixelMap& map = request.destination;
  if (!map.baseAddress) return kParamError;
  const int32_t rowBytes = hostops::GetPixelMapRowBytes(&map);
  if (rowBytes <= 0) return kParamError;
  Rows rows;
  rows.rowBytes = rowBytes;
  rows.endRow = d.height;
  rows.width = d.width;
  const Rect& src = request.sourceRect;
  if (src.bottom > src.top && src.right > src.left) {
    rows.firstRow = src.top;
    rows.endRow = src.bottom;
    rows.firstColumn = src.left;
    rows.width = src.right - src.left;
  }
  if (static_cast<int64_t>(rows.width) * pixelSize / 8 > rowBytes) return kParamError;
  const Rect& r = request.destinationRect;
  if (r.top < map.bounds.top || r.left < map.bounds.left) return kParamError;
  rows.first = map.baseAddress + static_cast<std::ptrdiff_t>(r.top - map.bounds.top) * rowBytes +
               static_cast<std::ptrdiff_t>(r.left - map.bounds.left) * pixelSize / 8;
  if (!storage.tiles) storage.tiles = new (std::nothrow) Decoder;
  if (!storage.tiles) return kMemoryFullError;
  return decodeStream(*storage.tiles, request, d, options, rows);
}

OSErr decodeBand(DecompressorStorage& storage, const DecompressRequest& request) {
  const auto d = descriptorOf(request.descriptor);
  if (!d) return kParamError;
  if (d->width <= 0 || d->height <= 0) return kCodecDataError;
  if (const auto tile = tileCodesOf(request.descriptor)) return decodeTile(storage, request, *d, *tile);
  return decodeImageBand(request, *d);
}

ComponentResult bandDecompress(DecompressorStorage* storage, DecompressRequest* request) {
  if (!request) return kParamError;
  const ProgressRecord progress = request->progress;
  // The host's default progress marker is accepted and has nothing to call.
  const bool reportProgress = progress.procedure && progress.procedure != kDefaultProgressProc;
  if (reportProgress) progress.procedure(kProgressOpen, 0, progress.refCon);
  uint8_t* const data = request->data;
  const OSErr result = decodeBand(*storage, *request);
  hostops::SignalDecompressComplete(request->sequence, result, kCompletionSourceDone | kCompletionDestinationDone,
                                    &request->completion);
  if (reportProgress) progress.procedure(kProgressClose, 0, progress.refCon);
  request->data = data;
  return result;
}

constexpr SelectorTable kDecompressorTable{
    layouts::kCodec,
    DispatchVariant::plain,
    DelegateWord::none,
    {
        {selectors::kOpen, routine<&open>()},
        {selectors::kClose, routine<&close>()},
        {selectors::kCanDo, routine<&host::hostCanDo<kDecompressorTable>>()},
        {selectors::kVersion, routine<&version>()},
        {codec_selectors::kGetCodecInfo, routine<&codecInfo>()},
        {codec_selectors::kPreDecompress, routine<&preDecompress>()},
        {codec_selectors::kBandDecompress, routine<&bandDecompress>()},
        {codec_selectors::kBusy, routine<&busy>()},
    }};

ComponentResult dispatchJpegDecompressor(ComponentParamBlock* params, void* storage) {
  return host::hostDispatch(kDecompressorTable, params, storage);
}

}  // namespace

void registerJpegDecompressor() {
  host::ComponentInfo info;
  info.description = {fourcc("imdc"), kCodecType, kManufacturer};
  info.name = "JPEG";
  info.information = "Decodes JPEG data into 32-bit ARGB or 8-bit grey";
  info.version = kDecompressorVersion;
  info.entry = "dispatchJpegDecompressor";
  info.source = "host";
  host::registerComponent(info, &dispatchJpegDecompressor);
}

}  // namespace velumar::jpeg
