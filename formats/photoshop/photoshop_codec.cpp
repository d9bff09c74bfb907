// One dispatch function for the Planar RGB decompressor and compressor
// registrations: they share the instance storage, open and close.
#include "formats/photoshop/photoshop_codec.h"

#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/lifecycle.h"

namespace velumar::photoshop {
namespace {

using namespace codec_selectors;

constexpr int16_t kCodecInfoId = -19114;
constexpr uint32_t kVersion = 0x00020011;

constexpr SelectorTable kTable{
    layouts::kCodec,
    DispatchVariant::plain,
    DelegateWord::none,
    {
        {selectors::kOpen, routine<&openCodec<CodecStorage>>()},
        {selectors::kClose, routine<&closeCodec<CodecStorage>>()},
        {selectors::kCanDo, routine<&canDoRoutine<kTable>>()},
        {selectors::kVersion, routine<&versionRoutine<kVersion>>()},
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

extern "C" VELUMAR_EXPORT velumar::ComponentResult PhotoShop_CDComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::photoshop::kTable, params, storage);
}
