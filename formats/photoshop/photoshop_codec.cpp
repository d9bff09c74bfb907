// One dispatch function for the Planar RGB decompressor and compressor
// registrations: they share the instance storage, open and close.
#include "formats/photoshop/photoshop_codec.h"

#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/lifecycle.h"
#include "resources/ids.h"

namespace velumar::photoshop {
namespace {

using namespace codec_selectors;

constexpr int16_t kCodecInfoId = ids::kPhotoshopCodecInfo;
constexpr uint32_t kVersion = ids::kPhotoshopDecompressor.reports;
// The table below carries a single version number, so the build stops here if the two
// registrations ever report different ones.
static_assert(ids::kPhotoshopCompressor.reports == kVersion, "one dispatch function answers for both");

// Selectors of both directions sit side by side, and each routine works on the same CodecStorage
// type. The table is passed to codecRows as a template argument inside its own initializer, so its
// name must stay in step there when it is renamed.
constexpr SelectorTable kTable{
    layouts::kCodec,
    DispatchVariant::plain,
    DelegateWord::none,
    codecRows<kTable, kVersion, CodecStorage>(),
    {
        {kGetCodecInfo, routine<&codecInfoRoutine<kCodecInfoId>>()},
        {kGetCompressionTime, routine<&compressionTimeRoutine<kNormalQuality>>()},
        {kGetMaxCompressionSize, routine<&maxCompressionSize>()},
        {kPreCompress, routine<&preCompress>()},
        {kBandCompress, routine<&bandCompress>()},
        {kPreDecompress, routine<&preDecompress>()},
        {kBandDecompress, routine<&bandDecompress>()},
        {kBusy, routine<&notBusy>()},
        {kGetCompressedImageSize, routine<&compressedSizeNotImplemented>()},
    }};

}  // namespace
}  // namespace velumar::photoshop

// C linkage keeps the exported name unmangled, so it can be looked up by exactly this spelling.
extern "C" VELUMAR_EXPORT velumar::ComponentResult PhotoShop_CDComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::photoshop::kTable, params, storage);
}
