// The CMYK decompressor ('imdc' 'cmyk'): a sub-decompressor of the host's
// base decompressor that turns CMYK pixels into 32-bit ARGB. At open it
// registers 'cmyk' as a 32-bit pixel format, so that decompressors of CMYK
// images can offer it as their output.
#include <cstring>

#include "formats/cmyk/cmyk.h"
#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "resources/ids.h"

namespace velumar::cmyk {
namespace {

constexpr int16_t kCodecInfoId = ids::kCmykCodecInfo;
constexpr int32_t kBandRecordSize = 8;

// Holds only the delegating words; a new field trips the size check below.
struct Storage {
  DelegatingDecompressorWords words;

  // Registers the pixel format; when the record cannot be allocated the
  // open still succeeds, unregistered.
  void initialize() {
    auto* record = static_cast<PixelFormatRegistration*>(host::AllocClearedPointer(static_cast<int64_t>(sizeof(PixelFormatRegistration))));
    if (!record) return;
    record->size = sizeof(PixelFormatRegistration);
    record->bitsPerPixel[0] = 32;
    host::RegisterPixelFormat(kCMYKPixelFormat, record);
    host::DisposePointer(record);
  }
};
static_assert(sizeof(Storage) == 12);

// The per-band record the base decompressor allocates for us.
struct BandRecord {
  int32_t width;
  int32_t height;
};
// initializeSubCodec reports kBandRecordSize, so the two sizes must agree or beginBand could write
// past the record.
static_assert(sizeof(BandRecord) == kBandRecordSize);

// The result points into the handle's block, so it holds only while that block stays in place.
const ImageDescriptor& descriptorOf(const DecompressRequest& request) {
  return *reinterpret_cast<const ImageDescriptor*>(*request.descriptor);
}

ComponentResult busy(Storage* storage, void* argument) { return host::QueryCodecBusy(storage->words.delegate, argument); }

// The pixels are stored unpacked with no row padding, the layout drawBand steps through: 640 by
// 480 gives 1,228,800 bytes.
ComponentResult compressedSize(Storage*, Handle descriptor, const uint8_t*, int32_t, const DataLoadingRecord*, int32_t* size) {
  if (!size) return kParamError;
  if (!descriptor) return kParamError;
  const auto& d = *reinterpret_cast<const ImageDescriptor*>(*descriptor);
  *size = static_cast<int32_t>(d.width) * d.height * 4;
  return 0;
}

// Takes the bare pixel pointer that provideImageBuffer put in baseAddress and looks up its handle
// again, since no handle is kept. A null pointer, or one with no handle, counts as success.
ComponentResult releaseImageBuffer(Storage*, void* pointer) {
  if (pointer)
    if (Handle block = host::HandleFromPointer(pointer)) host::ReleaseHandle(block);
  return 0;
}

// Sets up a buffer for ink pixels with unpadded rows: width 640 gives 2560 bytes a row. Temporary
// memory is tried first, then the two other allocators; an allocation error is returned only when
// all three fail.
ComponentResult provideImageBuffer(Storage*, DecompressRequest* request) {
  if (!request || !request->descriptor) return kParamError;
  const auto& d = descriptorOf(*request);
  const int32_t rowBytes = d.width * 4;
  const int64_t size = int64_t{rowBytes} * d.height;
  Handle block = nullptr;
  if (host::AllocTemporaryHandle(size, &block) != kNoError || !block) {
    block = host::AllocHandle(size);
    if (!block) block = host::AllocSystemHandle(size);
    if (!block) return detail::allocationError();
  }
  // baseAddress keeps the bare address of the block, which would go stale if the block moved, so
  // it is pinned before the address is read.
  host::PinHandleHigh(block);
  PixelMap& map = request->destination;
  map.baseAddress = *block;
  map.rowBytes = rowBytes;
  map.packSize = 0;
  map.horizontalResolution = 0;
  map.verticalResolution = 0;
  return 0;
}

ComponentResult preflight(Storage*, DecompressRequest* request) {
  if (!request || !request->capabilities || !request->descriptor) return kParamError;
  CapabilityRecord& c = *request->capabilities;
  c.wantedPixelSize = 32;
  c.extendWidth = 0;
  c.extendHeight = 0;
  // One band spans the whole image, which drawBand relies on: it draws the full descriptor height
  // from the start of the data.
  c.bandMinimum = c.bandIncrement = descriptorOf(*request).height;
  return 0;
}

ComponentResult initializeSubCodec(Storage*, SubCodecCapabilities* capabilities) {
  if (!capabilities) return kParamError;
  capabilities->bandRecordSize = kBandRecordSize;
  return 0;
}

// drawBand gets no request, so the image size is stored in the band's private record here.
ComponentResult beginBand(Storage*, DecompressRequest* request, SubCodecBandRecord* band, int32_t) {
  if (!request || !band || !band->privateRecord) return kParamError;
  const PixelMap& map = request->destination;
  // The offset comes from the rectangle's distance to the map's bounds: 10 rows down and 5 pixels
  // in, at 2560 bytes a row and 32 bits a pixel, is 25620 bytes.
  band->baseAddress = map.baseAddress + int64_t{request->destinationRect.top - map.bounds.top} * band->rowBytes +
                      int64_t{request->destinationRect.left - map.bounds.left} * (map.pixelSize / 8);
  const auto& d = descriptorOf(*request);
  auto* record = static_cast<BandRecord*>(band->privateRecord);
  record->width = d.width;
  record->height = d.height;
  return 0;
}

ComponentResult drawBand(Storage*, SubCodecBandRecord* band) {
  if (!band || !band->privateRecord || !band->data || !band->baseAddress) return kParamError;
  const auto& record = *static_cast<const BandRecord*>(band->privateRecord);
  // A negative width would become a huge count in the size_t cast below; zero passes and draws
  // nothing.
  if (record.width < 0 || record.height < 0) return kCodecDataError;
  const uint8_t* in = band->data;
  uint8_t* row = band->baseAddress;
  // Input rows are packed at width * 4 bytes, while output rows step by the band's rowBytes, which
  // may differ.
  for (int32_t y = 0; y < record.height; ++y, row += band->rowBytes, in += int64_t{record.width} * 4)
    convertRow(in, row, static_cast<std::size_t>(record.width));
  return 0;
}

// Band end and queue start or stop need no work, since drawBand finishes its rows before returning
// and keeps nothing.
constexpr SelectorTable kTable{
    layouts::kCodec,
    DispatchVariant::delegating,
    DelegateWord::word1,
    genericRows<kTable, ids::kCmykDecompressor.reports, &openOnBaseDecompressor<Storage>, &closeOnBaseDecompressor<Storage>>(),
    {
        {codec_selectors::kGetCodecInfo, routine<&codecInfoRoutine<kCodecInfoId>>()},
        {codec_selectors::kBusy, routine<&busy>()},
        {codec_selectors::kGetCompressedImageSize, routine<&compressedSize>()},
        {codec_selectors::kReleaseImageBuffer, routine<&releaseImageBuffer>()},
        {codec_selectors::kProvideImageBuffer, routine<&provideImageBuffer>()},
        {codec_selectors::kSubPreflight, routine<&preflight>()},
        {codec_selectors::kSubInitialize, routine<&initializeSubCodec>()},
        {codec_selectors::kSubBeginBand, routine<&beginBand>()},
        {codec_selectors::kSubDrawBand, routine<&drawBand>()},
        {codec_selectors::kSubEndBand, routine<&nothingToDoRoutine>()},
        {codec_selectors::kSubQueueStarting, routine<&nothingToDoRoutine>()},
        {codec_selectors::kSubQueueStopping, routine<&nothingToDoRoutine>()},
    }};

}  // namespace
}  // namespace velumar::cmyk

extern "C" VELUMAR_EXPORT velumar::ComponentResult CMYK_CDComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::cmyk::kTable, params, storage);
}
