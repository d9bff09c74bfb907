/*
 * Helpers shared by image codecs, each reporting failure through its return code where it can
 * fail. They copy a codec's information record out of its resource, answer compression-time
 * queries, list wanted pixel types, locate a band's first destination byte and build settings
 * text. None keeps state between calls; handles that outlive a call belong to the caller.
 */
#include "framework/codec.h"

#include <cstring>

#include "framework/lifecycle.h"
#include "framework/owners.h"
#include "velumar/imaging.h"

namespace velumar {

OSErr copyCodecInfo(ComponentInstance self, int16_t recordId, uint8_t* record) {
  Handle resource = nullptr;
  const OSErr loaded = host::LoadComponentResource(self, fourcc("cdci"), recordId, &resource);
  // Takes ownership before the error check, so each return below releases the resource; a null
  // handle is skipped.
  const OwnedHandle owned(resource);
  if (loaded) return loaded;
  // A shorter resource would make the copy read past its end; a longer one passes and only its
  // first kSize bytes are used.
  if (host::HandleByteCount(resource) < static_cast<int64_t>(codec_info::kSize)) return kResourceNotFoundError;
  std::memcpy(record, *resource, codec_info::kSize);
  return kNoError;
}

ComponentResult answerCompressionTime(uint32_t spatialQuality, uint32_t* spatial, uint32_t* temporal, uint32_t* time) {
  if (time) *time = 0;
  if (temporal) *temporal = 0;
  if (spatial) *spatial = spatialQuality;
  return 0;
}

OSErr offerPixelTypes(Handle* wantedTypes, std::initializer_list<uint32_t> types) {
  if (!*wantedTypes) {
    *wantedTypes = host::AllocClearedHandle(kWantedPixelTypesListSize);
    if (!*wantedTypes) return detail::allocationError();
  }
  // Clears on each call, so a shorter list leaves no types from an earlier one.
  std::memset(**wantedTypes, 0, kWantedPixelTypesListSize);
  int i = 0;
  for (uint32_t t : types) std::memcpy(**wantedTypes + 4 * i++, &t, 4);
  return kNoError;
}

uint8_t* bandDestination(const DecompressRequest& request, int32_t pixelSize) {
  const PixelMap& map = request.destination;
  const int64_t rowBytes = host::GetPixelMapRowBytes(&map);
  const int64_t rows = request.destinationRect.top - map.bounds.top;
  // With 100-byte rows, 2 rows down and 3 pixels right at 16 bits gives 200 + 6 = 206; 10 pixels
  // at 1 bit gives byte 1.
  const int64_t pixels = request.destinationRect.left - map.bounds.left;
  // Below 8 bits the byte offset rounds toward zero.
  return map.baseAddress + rows * rowBytes + pixels * pixelSize / 8;
}

OSErr AppendSettingsLine(const char* templateText, const char* value, Handle text) {
  if (!templateText || !text) return kParamError;
  Handle scratch = nullptr;
  const OSErr made = host::NewHandleFromBytes(templateText, static_cast<int64_t>(std::strlen(templateText)), &scratch);
  const OwnedHandle owned(scratch);
  if (made) return made;
  // A null value leaves "^0" in the line, while an empty string removes it.
  if (value) {
    // "^0" counts from the template's second character on, so a template
    // that starts with it keeps it.
    host::ReplaceBytesInHandle(scratch, 1, "^0", 2, value, static_cast<int64_t>(std::strlen(value)));
  }
  OSErr err = host::AppendHandleToHandle(scratch, text);
  if (!err) {
    const char carriageReturn = 0x0D;
    err = host::AppendBytesToHandle(&carriageReturn, text, 1);
  }
  return err;
}

}  // namespace velumar
