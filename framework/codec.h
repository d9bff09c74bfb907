// What every image codec shares: the codec information record from its
// 'cdci' resource, the compression-time answer, busy, the not-implemented
// compressed size, the band bookkeeping of a plain decompressor, and the
// settings-as-text line builder.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "framework/dispatch.h"
#include "framework/host.h"
#include "velumar/codec.h"

namespace velumar {

// Selector 0: the 72 bytes of the codec's 'cdci' record.
OSErr copyCodecInfo(ComponentInstance self, int16_t recordId, uint8_t* record);
template <int16_t RecordId>
ComponentResult codecInfoRoutine(CodecWords* storage, uint8_t* record) {
  if (!record) return kParamError;
  return copyCodecInfo(storage->self, RecordId, record);
}

// Selector 1: out arguments are written only when present.
ComponentResult answerCompressionTime(uint32_t spatialQuality, uint32_t* spatial, uint32_t* temporal, uint32_t* time);
template <uint32_t SpatialQuality>
ComponentResult compressionTimeRoutine(void*, const PixelMap*, const Rect*, int16_t, uint32_t* spatial,
                                       uint32_t* temporal, uint32_t* time) {
  return answerCompressionTime(SpatialQuality, spatial, temporal, time);
}

// Selector 7: never busy. Selector 8: not computed by this codec.
inline ComponentResult notBusy(void*) { return 0; }
inline ComponentResult compressedSizeNotImplemented(void*) { return kCodecUnimplementedError; }
// Sub-decompressor bookkeeping selectors with nothing to do.
inline ComponentResult nothingToDoRoutine(void*) { return 0; }

// The address of the band's first destination pixel: base address plus the
// destination rectangle's offset from the pixel map's bounds (for sizes
// below 8 bits, the pixel offset rounds toward zero to a byte).
uint8_t* bandDestination(const DecompressRequest& request, int32_t pixelSize);

// Fills the codec's list of wanted destination pixel types (kept in
// *wantedTypes, allocated on first use) with types in order of preference;
// the rest of the list stays zero.
OSErr offerPixelTypes(Handle* wantedTypes, std::initializer_list<uint32_t> types);

// Runs one band of a plain decompressor: progress open, decode, completion,
// progress close, data pointer restored. `decode` receives whether it must
// pull data through the request's data-loading callback.
template <class Decode>
ComponentResult runDecompressBand(DecompressRequest& request, Decode&& decode) {
  uint8_t* const data = request.data;
  const bool hasProgress = request.progress.procedure != nullptr && request.progress.procedure != kDefaultProgressProc;
  if (hasProgress) request.progress.procedure(kProgressOpen, 0, request.progress.refCon);
  const bool streaming = request.dataLoading.procedure != nullptr || request.progress.procedure != nullptr;
  const ComponentResult result = decode(streaming);
  host::SignalDecompressComplete(request.sequence, static_cast<OSErr>(result),
                                 static_cast<int16_t>(kCompletionSourceDone | kCompletionDestinationDone), &request.completion);
  if (hasProgress) request.progress.procedure(kProgressClose, 0, request.progress.refCon);
  request.data = data;
  return result;
}

// One line of a settings-as-text answer: the template with the first "^0"
// (searched from its second character on) replaced by the value, then a
// carriage return, appended to text.
OSErr AppendSettingsLine(const char* templateText, const char* value, Handle text);

}  // namespace velumar
