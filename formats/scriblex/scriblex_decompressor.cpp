// The Scriblex decompressor ('imdc' 'SCRB'): 720 PackBits rows into a 1-bit
// pixel map, whose layout is the file's (bytes pass unchanged).
#include <cstring>

#include "formats/common/band_data.h"
#include "formats/common/codec_data_stream.h"
#include "formats/scriblex/scriblex.h"
#include "resources/ids.h"
#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"

namespace velumar::scriblex {
namespace {

using namespace codec_selectors;

constexpr int16_t kCodecInfoId = -19116;

struct Storage {
  CodecWords words;
};

ComponentResult preDecompress(Storage*, DecompressRequest* request) {
  if (!request || !request->capabilities || !request->descriptor) return kParamError;
  const auto& d = *reinterpret_cast<const ImageDescriptor*>(*request->descriptor);
  CapabilityRecord& c = *request->capabilities;
  c.flags = 0;
  c.wantedPixelSize = 1;
  c.extendWidth = 8;
  c.extendHeight = 0;
  c.bandMinimum = c.bandIncrement = d.height;
  return 0;
}

// The decoder writes 720 rows of 72 bytes whatever the descriptor says; a
// destination that cannot hold them is refused.
bool destinationHolds(const DecompressRequest& request, int64_t rowBytes) {
  const Rect& r = request.destinationRect;
  const Rect& b = request.destination.bounds;
  const int32_t left = r.left - b.left;
  return request.destination.pixelSize == 1 && r.top >= b.top && left >= 0 && rowBytes >= 0 &&
         int32_t{r.top} + kHeight <= b.bottom && static_cast<int64_t>(left / 8) + int64_t{kRowBytes} <= rowBytes;
}

// The stream, with its end told apart from bad data: a file may end before
// its last row.
struct PageInput {
  formats::CodecDataStream& stream;
  OSErr take(std::size_t count, const uint8_t** bytes) {
    return count > stream.remaining() ? kEndOfDataError : stream.take(count, bytes);
  }
};

ComponentResult decodeImage(DecompressRequest& request) {
  const int64_t rowBytes = host::GetPixelMapRowBytes(&request.destination);
  if (!destinationHolds(request, rowBytes)) return kParamError;
  uint8_t* row = bandDestination(request, 1);
  formats::CodecDataStream stream;
  stream.start(request.data, formats::bandDataSize(request), request.dataLoading);
  PageInput input{stream};
  for (int16_t y = 0; y < kHeight; ++y, row += rowBytes) {
    const OSErr err = decodeRow(input, row);
    if (err == kEndOfDataError) {
      // A file that ends early: what is missing is white, as a page is.
      for (; y < kHeight; ++y, row += rowBytes) std::memset(row, 0, kRowBytes);
      return kNoError;
    }
    if (err) return err;
  }
  return kNoError;
}

ComponentResult bandDecompress(Storage*, DecompressRequest* request) {
  if (!request || !request->descriptor) return kParamError;
  return runDecompressBand(*request, [&](bool) -> ComponentResult { return decodeImage(*request); });
}

constexpr SelectorTable kTable{
    layouts::kCodec,
    DispatchVariant::plain,
    DelegateWord::none,
    codecRows<kTable, ids::kScriblexDecompressor.reports, Storage>(),
    {
        {kGetCodecInfo, routine<&codecInfoRoutine<kCodecInfoId>>()},
        {kPreDecompress, routine<&preDecompress>()},
        {kBandDecompress, routine<&bandDecompress>()},
        {kBusy, routine<&notBusy>()},
        {kGetCompressedImageSize, routine<&compressedSizeNotImplemented>()},
    }};

}  // namespace
}  // namespace velumar::scriblex

extern "C" VELUMAR_EXPORT velumar::ComponentResult Scriblex_DComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::scriblex::kTable, params, storage);
}
