/*
 * Exposes ZlibEncoder as a component that compresses a caller's stream record in partial calls.
 * open() gives each instance its own encoder and close() destroys it; in between, kTable routes
 * calls to routines that find the encoder through the instance storage. The hostops functions at
 * the end are the caller's side of the same selectors, narrowing results to 16-bit errors.
 */
#include "host/codecs/zlib/zlib_compressor.h"

#include <cstdint>
#include <new>
#include <span>

#include "host/codecs/zlib/zlib_encoder.h"
#include "host/components/host_dispatch.h"
#include "host/components/registry.h"
#include "velumar/data_compressor.h"

namespace velumar::host {
namespace {

using namespace data_compressor_selectors;

constexpr int32_t kVersion = 0x00010000;
// Generic selectors, then the compressor's own from 0.
constexpr SelectorLayout kLayout{8, 8, 1, {3, 0, 0, 0}};

struct ZlibCompressor {
  ComponentInstance self = 0;
  zlib::ZlibEncoder encoder;
};

ZlibCompressor& compressorOf(void* storage) { return *static_cast<ZlibCompressor*>(storage); }

ComponentResult open(void*, ComponentInstance self) {
  auto* compressor = new (std::nothrow) ZlibCompressor;
  if (!compressor) return kMemoryFullError;
  compressor->self = self;
  // Later calls receive this pointer as their storage argument, and close() deletes it.
  hostops::SetInstanceStorage(self, compressor);
  return kNoError;
}

ComponentResult close(void* storage, ComponentInstance) {
  // The encoder's destructor waits for blocks still with its workers, so closing in mid-stream can
  // block.
  delete static_cast<ZlibCompressor*>(storage);
  return kNoError;
}

ComponentResult versionOf(void*) { return kVersion; }

ComponentResult compressPartial(void* storage, DataCompressorStream* stream, bool finish, bool* finished) {
  if (!stream || !finished) return kParamError;
  *finished = false;
  // A null pointer is accepted when its count is 0, as in a finishing call that brings no more
  // input.
  if ((stream->inputAvailable > 0 && !stream->nextInput) || (stream->outputAvailable > 0 && !stream->nextOutput))
    return kParamError;
  zlib::ZlibEncoder& encoder = compressorOf(storage).encoder;
  // A cleared record is a new stream, whatever the last one left behind.
  if (stream->inputTotal == 0 && stream->outputTotal == 0 && encoder.inStream()) encoder.restart();
  zlib::EncodeStep step;
  const ComponentResult result = encoder.encode(std::span(stream->nextInput, stream->inputAvailable),
                                                std::span(stream->nextOutput, stream->outputAvailable), finish, step);
  // The record advances even when encode() fails, since step holds whatever was taken and written
  // before the error. With 100 bytes offered, 100 consumed and 2 produced, inputAvailable drops to
  // 0 and outputTotal grows by 2.
  stream->nextInput += step.consumed;
  stream->inputAvailable -= step.consumed;
  stream->inputTotal += step.consumed;
  stream->nextOutput += step.produced;
  stream->outputAvailable -= step.produced;
  stream->outputTotal += step.produced;
  *finished = step.finished;
  return result;
}

// The level applies from the next stream on; one already begun keeps the level it started with.
ComponentResult setLevel(void* storage, int32_t level) { return compressorOf(storage).encoder.setLevel(level); }

constexpr SelectorTable kTable{
    kLayout,
    DispatchVariant::plain,
    DelegateWord::none,
    {
        {selectors::kOpen, routine<&open>()},
        {selectors::kClose, routine<&close>()},
        {selectors::kCanDo, routine<&hostCanDo<kTable>>()},
        {selectors::kVersion, routine<&versionOf>()},
        {kCompressPartial, routine<&compressPartial>()},
        {kSetLevel, routine<&setLevel>()},
    }};

ComponentResult dispatchZlibCompressor(ComponentParamBlock* params, void* storage) {
  return hostDispatch(kTable, params, storage);
}

// Component results that do not fit a 16-bit error (no such instance, a
// component that is no data compressor) are bad parameters of the call.
OSErr toError(ComponentResult result) {
  // For example, -32768 passes through, while -32769 becomes kParamError.
  return result >= INT16_MIN && result <= INT16_MAX ? static_cast<OSErr>(result) : kParamError;
}

}  // namespace

void registerZlibCompressor() {
  registerHostComponent({{kDataCompressorType, kZlibDataCompressor, fourcc("tsly")},
                         "Deflate data compressor",
                         "Compresses data into zlib streams",
                         kVersion,
                         "dispatchZlibCompressor",
                         &dispatchZlibCompressor});
}

}  // namespace velumar::host

namespace velumar::hostops {

// To end a stream, keep calling with finish set until *finished is true, supplying fresh output
// space as needed. Once the encoder has taken the last input and ended the stream, offering more
// before then yields kParamError.
OSErr CompressDataPartial(ComponentInstance compressor, DataCompressorStream* stream, bool finish, bool* finished) {
  return host::toError(
      host::callComponent(compressor, data_compressor_selectors::kCompressPartial, stream, finish, finished));
}

OSErr SetDataCompressorLevel(ComponentInstance compressor, int32_t level) {
  return host::toError(host::callComponent(compressor, data_compressor_selectors::kSetLevel, level));
}

}  // namespace velumar::hostops
