// The Planar RGB decompressor ('imdc' '8BPS'): turns the planar channel
// data the Photoshop importer located into destination pixels, band by
// band. Everything it needs comes from the image descriptor: depth,
// version (bit 0 run-length, bit 1 layer data with a code per channel) and
// the "rgbs", "cspc" and "chct" extensions.
#include <algorithm>
#include <cstring>
#include <memory>

#include "formats/photoshop/photoshop_codec.h"
#include "formats/photoshop/psd_modes.h"
#include "framework/codec.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "velumar/bytes.h"
#include "velumar/imaging.h"

namespace velumar::photoshop {

namespace {

constexpr OSType kRGBSpace = fourcc("rgb ");
constexpr uint16_t kDitherBit = 0x40;
constexpr int16_t kVersionRunLength = 0x1;
constexpr int16_t kVersionLayerData = 0x2;

// A map without a pixel format yields its depth instead, so a result below 256 means a plain
// depth; decodeBand relies on that.
OSType formatOf(const PixelMap& map) { return map.pixelFormat ? map.pixelFormat : static_cast<OSType>(map.pixelSize); }

// The big-endian value of a descriptor extension of 2 or 4 bytes.
std::optional<uint32_t> extensionValue(Handle descriptor, OSType type) {
  Handle extension = nullptr;
  if (host::GetDescriptorExtension(descriptor, &extension, type, 1) != kNoError || !extension) return std::nullopt;
  const int64_t size = host::HandleByteCount(extension);
  std::optional<uint32_t> value;
  // The length picks the width of the read: 4 bytes or more are read as 32 bits, 2 or 3 as 16
  // bits, and anything shorter leaves the value empty, so callers keep their defaults.
  if (size >= 4) value = loadU32be(*extension);
  else if (size >= 2) value = loadU16be(*extension);
  host::ReleaseHandle(extension);
  return value;
}

// Where a layer's channels of ids -1 to 3 lie, from its "chid" extension.
void readChannelIds(Handle descriptor, int32_t (&positions)[5]) {
  for (auto& p : positions) p = -1;
  Handle extension = nullptr;
  if (host::GetDescriptorExtension(descriptor, &extension, kChannelIdsExtension, 1) != kNoError || !extension) return;
  const int64_t count = host::HandleByteCount(extension) / 2;
  // Walking backwards lets the first of several equal ids win: for ids 0, 1, 1 the slot of id 1 is
  // set to 2 and then overwritten with 1. Slots are indexed by id + 1, so id -1 lands in slot 0,
  // and ids outside -1 to 3 are skipped.
  for (int64_t i = count - 1; i >= 0; --i) {
    const auto id = static_cast<int16_t>(loadU16be(*extension + 2 * i));
    if (id >= -1 && id <= 3) positions[id + 1] = static_cast<int32_t>(i);
  }
  host::ReleaseHandle(extension);
}

// The rows a clip needs, from its bounds in destination pixels mapped back
// into the image, widened by the horizontal scale for rounding.
Rect neededRowsOf(const DecompressRequest& request, int16_t height) {
  // Each early return hands back this empty rectangle, which decodeBand takes as no restriction,
  // so a failure here costs extra decoding but loses no rows.
  Rect needed{};
  if (!request.mask || request.mask == reinterpret_cast<void*>(intptr_t{-1}) || !request.matrix) return needed;
  Rect bounds{};
  if (host::GetRegionBounds(static_cast<Handle>(request.mask), &bounds) != kNoError) return needed;
  Matrix inverse;
  if (!host::InvertMatrix(request.matrix, &inverse)) return needed;
  host::MapRectThroughMatrix(&inverse, &bounds);
  // The shift keeps the whole part of a 16.16 scale: 2.5 widens by 2 rows, and a scale from 0 up
  // to 1 by none.
  const int32_t widen = request.matrix->m[0][0] >> 16;
  needed = bounds;
  needed.top = static_cast<int16_t>(std::max(0, bounds.top - widen));
  needed.bottom = static_cast<int16_t>(std::min<int32_t>(height, bounds.bottom + widen));
  return needed;
}

}  // namespace

// Can be called repeatedly, since deleting null does nothing and the handle is tested first.
// Clearing planeBuffer is what lets allocatePlanes make a new one for the next sequence. The list
// of wanted types is left alone because it belongs to the instance and goes in release().
void CodecStorage::endSequence() {
  delete sequence;
  sequence = nullptr;
  if (planeBuffer) {
    host::UnpinHandle(planeBuffer);
    host::ReleaseHandle(planeBuffer);
  }
  planeBuffer = nullptr;
  planeRows = 0;
}

void CodecStorage::release() {
  endSequence();
  if (wantedTypes) host::ReleaseHandle(wantedTypes);
  wantedTypes = nullptr;
}

// Reads the descriptor and its extensions into the storage and states the pixel layouts the codec
// can write. decodeBand builds its plane layout from these stored fields, so this has to succeed
// before the first band.
ComponentResult preDecompress(CodecStorage* storage, DecompressRequest* request) {
  if (!request || !request->capabilities || !request->descriptor) return kParamError;
  CapabilityRecord& c = *request->capabilities;
  // Taken as a copy, so the fields used below do not depend on the handle's block staying in place
  // across the host calls in between.
  const ImageDescriptor desc = *reinterpret_cast<const ImageDescriptor*>(*request->descriptor);

  uint16_t bytesPerSample = 1;
  // The extension counts bits per sample: 8 gives 1 byte and 16 gives 2; without it, 1 byte is
  // assumed.
  if (auto bits = extensionValue(request->descriptor, fourcc("rgbs"))) bytesPerSample = static_cast<uint16_t>(*bits / 8);
  if (bytesPerSample != 1 && bytesPerSample != 2) return kCodecDataError;

  c.extendWidth = 0;
  switch (desc.depth) {
    case 1:
      c.wantedPixelSize = 1;
      // Extra pixels to reach a whole byte of 1-bit pixels: a width of 13 rounds up to 16, so 3
      // are added.
      c.extendWidth = static_cast<int16_t>((desc.width + 7) / 8 * 8 - desc.width);
      break;
    case 8:
    case 40: c.wantedPixelSize = desc.depth; break;
    case 24:
    case 32: c.wantedPixelSize = 32; break;
    default: return kCodecDataError;
  }
  OSType space = kRGBSpace;
  if (desc.depth != 1)
    if (auto cspc = extensionValue(request->descriptor, kPixelFormatExtension)) space = *cspc;

  c.bandMinimum = 1;
  c.bandIncrement = 1;
  c.extendHeight = 0;
  c.flags = 0;
  const uint16_t mode = static_cast<uint16_t>(request->transferMode) & static_cast<uint16_t>(~kDitherBit);
  // Destination pixels are requested only for alpha modes on 32-bit images drawn without a mask
  // and with at most a translation.
  if (desc.depth == 32 && request->matrixType <= kTranslateMatrixKind && !request->mask &&
      (mode == kStraightAlphaMode || mode == kPremultipliedWhiteAlphaMode || mode == kPremultipliedBlackAlphaMode))
    c.flags = kCodecWantsDestinationPixels;

  storage->neededRows = neededRowsOf(*request, desc.height);
  storage->version = desc.version;
  storage->width = desc.width;
  storage->height = desc.height;
  storage->depth = desc.depth;
  storage->bytesPerSample = bytesPerSample;
  // The depth supplies a default count, which a "chct" extension then replaces.
  storage->channels = desc.depth == 32 ? 4 : desc.depth == 24 ? 3 : 1;
  if (auto channels = extensionValue(request->descriptor, fourcc("chct"))) storage->channels = static_cast<uint16_t>(*channels);
  readChannelIds(request->descriptor, storage->idPositions);

  storage->outputKind = space;
  if (space == kRGBSpace) {
    request->wantedDestinationPixelTypes = nullptr;
    return 0;
  }
  OSErr err = kNoError;
  // The order of the offered types carries the preference. CMYK is offered alone; a destination
  // already in the image's own format gets that format first and the plain depth second; other
  // destinations get the depth first. Only that last case keeps the destination-pixels flag.
  if (space == kCMYKPixelFormat) {
    err = offerPixelTypes(&storage->wantedTypes, {kCMYKPixelFormat});
    c.flags &= ~kCodecWantsDestinationPixels;
  } else if (formatOf(request->destination) == space) {
    err = offerPixelTypes(&storage->wantedTypes, {space, static_cast<uint32_t>(c.wantedPixelSize)});
    c.flags &= ~kCodecWantsDestinationPixels;
  } else {
    err = offerPixelTypes(&storage->wantedTypes, {static_cast<uint32_t>(c.wantedPixelSize), space});
  }
  if (err) return err;
  // Zeroed so that the type list, not the single depth set earlier, describes what the codec
  // wants.
  c.wantedPixelSize = 0;
  request->wantedDestinationPixelTypes = storage->wantedTypes;
  return 0;
}

namespace {

// The plane buffer: as many rows of every channel read as memory allows,
// halving on failure down to one row, and never more than kPlaneBufferLimit
// bytes (rows then decode in turns), whatever size the image claims.
constexpr std::size_t kPlaneBufferLimit = std::size_t{16} << 20;

// A buffer that already exists is kept whatever the new band's row count, so planeRows may be
// smaller than the band. With 4,000,000 bytes per row the limit allows 4 rows: a band of 100 tries
// 4, then 2, then 1, and only then reports the allocation error. A single row over the limit is
// still tried.
OSErr allocatePlanes(CodecStorage* storage, std::size_t bytesPerRow, uint32_t rows) {
  if (storage->planeBuffer || bytesPerRow == 0) return kNoError;
  const auto fitting = static_cast<uint32_t>(std::max<std::size_t>(kPlaneBufferLimit / bytesPerRow, 1));
  uint32_t n = std::clamp<uint32_t>(rows, 1, fitting);
  for (;;) {
    if (Handle h = host::AllocHandle(static_cast<int64_t>(bytesPerRow) * n)) {
      host::PinHandle(h);
      storage->planeBuffer = h;
      storage->planeRows = n;
      return kNoError;
    }
    if (n == 1) return detail::allocationError();
    n /= 2;
  }
}

// Sets up the sequence if there is none, trims the band to the rows the clip needs, then has the
// decoder write them through the plane buffer.
ComponentResult decodeBand(CodecStorage* storage, DecompressRequest& request) {
  const PixelMap& destination = request.destination;
  const OSType format = formatOf(destination);
  const OSType kindCode = format < 256 ? kRGBSpace : format;
  const auto kind = outputKindOf(kindCode);
  if (!kind) return kCodecDataError;
  const auto mode = static_cast<uint16_t>(static_cast<uint16_t>(request.transferMode) & ~kDitherBit);
  const int32_t pixelSize = host::PixelFormatPixelSize(format);

  // Drops whatever an unfinished earlier sequence left behind, so its stream and row positions are
  // not reused.
  if (request.conditionFlags & kConditionFirstBand) storage->endSequence();
  if (!storage->sequence) {
    // Held by the unique_ptr until configure and locateRows have both succeeded; an error return
    // frees it and leaves storage->sequence null, so a later band starts setup afresh.
    auto sequence = std::make_unique<DecodeSequence>();
    const auto& desc = *reinterpret_cast<const ImageDescriptor*>(*request.descriptor);
    // The descriptor's size takes precedence; without a positive one the buffer size serves, with
    // negatives counted as 0.
    const uint64_t size = desc.dataSize > 0 ? static_cast<uint64_t>(desc.dataSize) : static_cast<uint64_t>(std::max(request.bufferSize, 0));
    sequence->stream.start(request.data, size, request.dataLoading);
    sequence->outputKind = kindCode;
    PlaneLayout layout;
    layout.width = static_cast<uint32_t>(std::max<int16_t>(storage->width, 0));
    layout.height = static_cast<uint32_t>(std::max<int16_t>(storage->height, 0));
    layout.channels = storage->channels;
    layout.bytesPerSample = storage->bytesPerSample;
    layout.runLength = (storage->version & kVersionRunLength) != 0;
    layout.layerData = (storage->version & kVersionLayerData) != 0;
    layout.depth = storage->depth;
    for (int i = 0; i < 5; ++i) layout.idPositions[static_cast<std::size_t>(i)] = storage->idPositions[i];
    if (OSErr err = sequence->decoder.configure(layout, *kind, mode)) return err;
    if (OSErr err = sequence->decoder.locateRows(sequence->stream)) return err;
    storage->sequence = sequence.release();
  }
  DecodeSequence& sequence = *storage->sequence;
  // The decoder was configured for one output kind, so a destination that changes format in
  // mid-sequence is refused.
  if (sequence.outputKind != kindCode) return kCodecDataError;

  int32_t first = std::max(request.firstLine, 0);
  int32_t last = std::min<int32_t>(request.lastLine, storage->height);
  uint8_t* out = bandDestination(request, pixelSize);
  const int64_t rowBytes = host::GetPixelMapRowBytes(&destination);
  const Rect& needed = storage->neededRows;
  if (needed.bottom > needed.top) {
    const int32_t top = std::max<int32_t>(first, needed.top);
    const int32_t bottom = std::min<int32_t>(last, needed.bottom);
    if (bottom <= top) return 0;
    // Here out still points at the band's first row, so it moves by the rows skipped: a band of 0
    // to 100 with rows 30 to 50 needed advances 30 rows and decodes 20. It must happen before
    // first is overwritten.
    out += (top - first) * rowBytes;
    first = top;
    last = bottom;
  }
  if (last <= first) return 0;

  const std::size_t perRow = sequence.decoder.planeBytesPerRow();
  if (OSErr err = allocatePlanes(storage, perRow, static_cast<uint32_t>(last - first))) return err;
  std::span<uint8_t> planes;
  // Sized by the rows actually allocated, not by this band. With no plane buffer the span stays
  // empty.
  if (storage->planeBuffer) planes = {reinterpret_cast<uint8_t*>(*storage->planeBuffer), perRow * storage->planeRows};
  return sequence.decoder.decodeRows(sequence.stream, static_cast<uint32_t>(first), static_cast<uint32_t>(last - first), out,
                                     rowBytes, planes);
}

}  // namespace

ComponentResult bandDecompress(CodecStorage* storage, DecompressRequest* request) {
  if (!request || !request->descriptor) return kParamError;
  return runDecompressBand(*request, [&](bool) -> ComponentResult {
    const ComponentResult result = decodeBand(storage, *request);
    // The sequence ends on the last band even when decoding failed, and only after decodeBand has
    // returned, because decodeBand uses the sequence and its plane buffer throughout.
    if (request->conditionFlags & kConditionLastBand) storage->endSequence();
    return result;
  });
}

}  // namespace velumar::photoshop
