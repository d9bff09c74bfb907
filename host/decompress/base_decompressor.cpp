// The base image decompressor ('imdc' 'base'): answers the decompression
// protocol for sub-decompressors that stand on it (they open it and make
// themselves its target) and calls them back through the sub-codec
// selectors: initialize once, preflight in pre-decompress, then begin, draw
// and end band for every band.
#include <memory>
#include <new>
#include <vector>

#include "host/components/host_dispatch.h"
#include "host/components/registry.h"
#include "host/decompress/base_decompressor.h"
#include "host/operations.h"
#include "velumar/codec.h"

namespace velumar::host {
namespace {

using namespace codec_selectors;

// One instance's state, allocated in open, freed in close and handed to each handler as storage.
// While target equals self, no sub-decompressor has attached. The capabilities hold the
// sub-decompressor's answer once initialized is true, and bandDecompress relies on that.
struct BaseDecompressor {
  ComponentInstance self = 0;
  ComponentInstance target = 0;
  bool initialized = false;
  SubCodecCapabilities capabilities;
};

BaseDecompressor& baseOf(void* storage) { return *static_cast<BaseDecompressor*>(storage); }

ComponentResult open(void*, ComponentInstance self) {
  auto* b = new (std::nothrow) BaseDecompressor;
  if (!b) return kMemoryFullError;
  // Pointing target at the instance itself marks it as unattached until setTarget runs;
  // preDecompress tests for exactly this.
  b->self = b->target = self;
  hostops::SetInstanceStorage(self, b);
  return 0;
}

ComponentResult close(void* storage, ComponentInstance) {
  delete static_cast<BaseDecompressor*>(storage);
  return 0;
}

// Must come before the first preflight, since the sub-codec selectors are sent to this target.
ComponentResult setTarget(void* storage, ComponentInstance target) {
  baseOf(storage).target = target;
  return 0;
}

ComponentResult version(void*) { return 0x00010000; }

// Runs for every image, but asks for the capabilities only until one attempt succeeds; the
// preflight call is repeated each time.
ComponentResult preDecompress(void* storage, DecompressRequest* request) {
  BaseDecompressor& b = baseOf(storage);
  if (!request || !request->capabilities) return kParamError;
  if (b.target == b.self) return kCodecDataError;  // no sub-decompressor to serve
  if (!b.initialized) {
    b.capabilities = {};
    b.capabilities.recordSize = sizeof(SubCodecCapabilities);
    if (ComponentResult err = callComponent(b.target, kSubInitialize, &b.capabilities)) return err;
    // The size comes from the sub-decompressor and is allocated for every band, so it must lie
    // between 0 and 1048576 bytes. A refusal leaves initialized false, and the next preflight asks
    // again.
    if (b.capabilities.bandRecordSize < 0 || b.capabilities.bandRecordSize > (1 << 20)) return kCodecDataError;
    b.initialized = true;
  }
  return callComponent(b.target, kSubPreflight, request);
}

// Draws one band synchronously. Parameter errors return before progress opens; later failures fall
// through, so the request is still restored, completion signalled and progress closed.
ComponentResult bandDecompress(void* storage, DecompressRequest* request) {
  BaseDecompressor& b = baseOf(storage);
  if (!request || !request->descriptor || !b.initialized) return kParamError;
  const auto& desc = *reinterpret_cast<const ImageDescriptor*>(*request->descriptor);
  const bool hasProgress = request->progress.procedure && request->progress.procedure != kDefaultProgressProc;
  if (hasProgress) request->progress.procedure(kProgressOpen, 0, request->progress.refCon);

  // Sub-decompressors read the band's data straight from the pointer: with
  // a data-loading procedure, all of it is made available first.
  // The request then names the loaded data too, for sub-decompressors that
  // read it from there (and may still call the procedure for more).
  uint8_t* const entryData = request->data;
  // The caller may reuse one request for several bands, as decompressImage does, so the pointer
  // and size replaced below are put back before returning.
  const int32_t entrySize = request->bufferSize;
  uint8_t* data = request->data;
  OSErr result = kNoError;
  if (request->dataLoading.procedure && desc.dataSize > 0) {
    // Asks for the whole image at once, which can enlarge the window: for 200000 bytes, DataWindow
    // grows its buffer from 131072 to 200000.
    result = request->dataLoading.procedure(&data, desc.dataSize, request->dataLoading.refCon);
    // Truncated data is still drawn; DataWindow, for one, fills the absent bytes with zeros.
    if (result == kEndOfDataError) result = kNoError;
    request->data = data;
    request->bufferSize = desc.dataSize;
  }
  // Zeroed afresh for each band and freed on return, so nothing kept here carries over to the next
  // band. A size of 0 gives the sub-decompressor a null pointer.
  std::vector<uint8_t> privateRecord(static_cast<size_t>(b.capabilities.bandRecordSize), 0);
  SubCodecBandRecord band;
  band.baseAddress = request->destination.baseAddress;
  band.rowBytes = hostops::GetPixelMapRowBytes(&request->destination);
  band.data = data;
  band.progress = request->progress;
  band.dataLoading = request->dataLoading;
  band.privateRecord = privateRecord.empty() ? nullptr : privateRecord.data();
  band.width = request->destinationRect.right - request->destinationRect.left;
  band.height = request->destinationRect.bottom - request->destinationRect.top;
  // Each step runs only if all before it succeeded, so a failed begin or draw also skips the end
  // call.
  if (result == kNoError) result = static_cast<OSErr>(callComponent(b.target, kSubBeginBand, request, &band, int32_t{0}));
  if (result == kNoError) result = static_cast<OSErr>(callComponent(b.target, kSubDrawBand, &band));
  if (result == kNoError) result = static_cast<OSErr>(callComponent(b.target, kSubEndBand, &band));
  request->data = entryData;
  request->bufferSize = entrySize;
  // Signalled on failure too, and before returning, because decompressImage collects the result by
  // sequence number right after the call.
  hostops::SignalDecompressComplete(request->sequence, result, kCompletionSourceDone | kCompletionDestinationDone,
                                    &request->completion);
  if (hasProgress) request->progress.procedure(kProgressClose, 0, request->progress.refCon);
  return result;
}

// Bands are finished when bandDecompress returns, so a busy query has nothing pending to report.
ComponentResult answerZero(void*) { return 0; }

constexpr SelectorTable kTable{
    layouts::kCodec,
    DispatchVariant::plain,
    DelegateWord::none,
    {
        {selectors::kOpen, routine<&open>()},
        {selectors::kClose, routine<&close>()},
        {selectors::kCanDo, routine<&hostCanDo<kTable>>()},
        {selectors::kVersion, routine<&version>()},
        {selectors::kTarget, routine<&setTarget>()},
        {kPreDecompress, routine<&preDecompress>()},
        {kBandDecompress, routine<&bandDecompress>()},
        {kBusy, routine<&answerZero>()},
        {0x0E, nothingToDo()},
        {0x19, nothingToDo()},
    }};

ComponentResult dispatchBaseDecompressor(ComponentParamBlock* params, void* storage) { return hostDispatch(kTable, params, storage); }

}  // namespace

// The version given here matches what the version handler answers; change both together.
void registerBaseDecompressor() {
  registerHostComponent({{fourcc("imdc"), fourcc("base"), fourcc("tsly")},
                         "Base image decompressor",
                         "Runs the decompression protocol for sub-decompressors",
                         0x00010000,
                         "dispatchBaseDecompressor",
                         &dispatchBaseDecompressor});
}

}  // namespace velumar::host

namespace velumar::hostops {

ComponentResult QueryCodecBusy(ComponentInstance codec, void* argument) {
  return host::callComponent(codec, codec_selectors::kBusy, argument);
}

}  // namespace velumar::hostops
