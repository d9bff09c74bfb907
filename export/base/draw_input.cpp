// Drawing the input into a port (selector 0x3D), and the data-loading
// callback that streams undecoded input to the decompressor through the
// read-ahead window.
#include <algorithm>
#include <cstring>

#include "export/base/base_exporter.h"
#include "export/base/optional_host.h"
#include "export/base/picture.h"
#include "framework/lifecycle.h"
#include "framework/owners.h"

namespace velumar::base_exporter {
namespace {

using namespace exporter_selectors;
using namespace importer_selectors;

// The reference points into the handle's block, so it holds only while that block stays where it
// is; it is used at once and not kept across host calls.
ImageDescriptor& recordOf(Handle descriptor) { return *reinterpret_cast<ImageDescriptor*>(*descriptor); }

OSErr newRegion(OwnedRegion* region) {
  region->reset(host::NewRegion());
  return *region ? kNoError : detail::allocationError();
}

// ---- The read-ahead window ---------------------------------------------------

// The read-ahead buffer, allocated on first use and pinned while a drawing
// uses it; it grows only for a single request larger than itself.
OSErr pinReadAhead(Storage* storage, uint32_t capacity) {
  if (!storage->readAhead) {
    storage->readAhead = host::AllocHandle(capacity);
    if (!storage->readAhead) return detail::allocationError();
    storage->readAheadCapacity = capacity;
  } else if (storage->readAheadCapacity < capacity) {
    // A pinned block is unpinned before it is resized, since growing may have to move it. The
    // address is cleared too, so a failed resize leaves none and the next loadInput call answers
    // kCodecFlushError.
    if (storage->readAheadAddress) host::UnpinHandle(storage->readAhead);
    storage->readAheadAddress = nullptr;
    if (OSErr err = host::ResizeHandle(storage->readAhead, capacity)) return err;
    storage->readAheadCapacity = capacity;
  }
  if (!storage->readAheadAddress) host::PinHandle(storage->readAhead);
  // Growing can change the address, so a caller reads readAheadAddress again afterwards; pointers
  // into the old buffer are stale.
  storage->readAheadAddress = *storage->readAhead;
  return kNoError;
}

void unpinReadAhead(Storage* storage) {
  if (storage->readAhead && storage->readAheadAddress) host::UnpinHandle(storage->readAhead);
  storage->readAheadAddress = nullptr;
}

// Reads `count` input bytes at `position` into the buffer at `at`; the end
// of the input is not an error here.
OSErr fillWindow(Storage* storage, uint32_t at, uint32_t position, uint32_t count) {
  if (count == 0) return kNoError;
  const ComponentResult result =
      askTarget(storage, kReadInputData, static_cast<void*>(storage->readAheadAddress + at), position, count);
  return result == kEndOfDataError ? kNoError : static_cast<OSErr>(result);
}

// The 64-bit position lets callers pass a sum of two 32-bit values without wrapping; at or beyond
// the end the answer is 0 rather than a wrapped difference.
uint32_t inputLeftFrom(const ReadWindow& w, uint64_t position) {
  return position >= w.total ? 0 : static_cast<uint32_t>(w.total - position);
}

// Called by the decompressor with the base exporter's storage as reference
// value. Without a data pointer it repositions (count is a displacement
// from the current position; 0 means the start); with one it makes count
// bytes available at the pointer, sliding the window when they are not all
// in it. Bytes past the end of the input read as zero and give -39.
OSErr loadInput(uint8_t** dataPointer, int32_t count, void* refCon) {
  auto* storage = static_cast<Storage*>(refCon);
  // buffer[0] holds the input byte at w.start and w.valid bytes count from there; w.position is
  // the decompressor's place in the input and w.leftAfter the number of bytes beyond the window. A
  // successful refill keeps these in step.
  ReadWindow& w = storage->window;
  if (!storage->readAheadAddress) return kCodecFlushError;
  uint8_t* const buffer = storage->readAheadAddress;

  if (!dataPointer) {
    // The sum is made in 64 bits so that a displacement before the start or past the end is seen
    // and refused. A position equal to the total is allowed and leaves an empty window.
    const int64_t target = count == 0 ? 0 : int64_t{w.position} + count;
    if (target < 0 || target > w.total) return kParamError;
    const auto position = static_cast<uint32_t>(target);
    // A target inside the window is served from memory: with start 1000, valid 500 and target
    // 1200, the 300 bytes from buffer + 200 move to the front and nothing is read.
    if (position >= w.start && position <= w.start + w.valid) {
      const uint32_t kept = w.start + w.valid - position;
      std::memmove(buffer, buffer + (position - w.start), kept);
      w.valid = kept;
    } else {
      w.valid = std::min(storage->readAheadCapacity, inputLeftFrom(w, position));
      if (OSErr err = fillWindow(storage, 0, position, w.valid)) return err;
    }
    w.start = w.position = position;
    w.leftAfter = inputLeftFrom(w, uint64_t{w.start} + w.valid);
    // The caller's data pointer refers to the window as it was before the move, so the next data
    // call is given the buffer's start instead.
    w.justRefilled = true;
    return kNoError;
  }

  if (count < 0) return kParamError;
  if (w.justRefilled) {
    *dataPointer = buffer;
    w.justRefilled = false;
  }
  // One past the last valid byte is a legal pointer: it means everything was consumed, and the
  // slide below then keeps a tail of 0.
  if (*dataPointer < buffer || *dataPointer > buffer + w.valid) return kCodecFlushError;
  const auto offset = static_cast<uint32_t>(*dataPointer - buffer);
  w.position = w.start + offset;
  if (offset + static_cast<uint32_t>(count) <= w.valid) return kNoError;

  // Slide: the unread tail moves to the buffer's start and the rest of the
  // buffer is read after it.
  const uint32_t tail = w.valid - offset;
  // The request is larger than the whole buffer, so the buffer has to grow. The tail is moved to
  // the front and the window updated first, so that the two agree before the resize carries the
  // tail along.
  if (static_cast<uint32_t>(count) > storage->readAheadCapacity) {
    std::memmove(buffer, buffer + offset, tail);
    w.start = w.position;
    w.valid = tail;
    if (OSErr err = pinReadAhead(storage, static_cast<uint32_t>(count))) return err;
  } else {
    std::memmove(buffer, buffer + offset, tail);
  }
  uint8_t* const moved = storage->readAheadAddress;
  const uint32_t room = storage->readAheadCapacity - tail;
  // Reading starts where the kept tail ends. With capacity 100, start 0, valid 100 and a pointer
  // at offset 90, a request for 20 keeps 10 bytes, reads up to 90 more from input position 100,
  // and the window then starts at 90.
  const uint32_t toRead = std::min(room, inputLeftFrom(w, uint64_t{w.position} + tail));
  if (OSErr err = fillWindow(storage, tail, w.position + tail, toRead)) return err;
  w.start = w.position;
  w.valid = tail + toRead;
  w.leftAfter = inputLeftFrom(w, uint64_t{w.start} + w.valid);
  *dataPointer = moved;
  // Only the end of the input leaves fewer than count bytes here, because the buffer's capacity is
  // at least count by now. For the same reason the zeroed part fits.
  if (w.valid < static_cast<uint32_t>(count)) {
    std::memset(moved + w.valid, 0, static_cast<uint32_t>(count) - w.valid);
    return kEndOfDataError;
  }
  return kNoError;
}

// ---- Drawing each kind of input ----------------------------------------------

struct DrawJob {
  // One drawing's parameters, shared by the draw functions below. The pointers and handles are
  // borrowed from drawInputImage, which owns the descriptor and puts the drawing target back after
  // the draw.
  Storage* storage;
  DrawingPort* port;
  GraphicsDevice* device;
  Rect source;
  Rect destination;
  Handle descriptor;
  PixelMap* pixels;  // the port's pixel map, pinned
};

OSErr decompress(const DrawJob& job, const uint8_t* data, int32_t bufferSize, const DataLoadingRecord* loading) {
  Matrix matrix;
  if (OSErr err = host::MatrixFromRects(&job.source, &job.destination, &matrix)) return err;
  if (OSErr err = host::SetDrawingTarget(job.port, job.device)) return err;
  return host::DecompressImageData(data, job.descriptor, job.pixels, &job.source, &matrix, kCopyMode, nullptr, nullptr,
                                   kHighAccuracy, 0, bufferSize, loading, nullptr);
}

// The input's bytes from the input offset to the limit, in memory.
OSErr drawBytes(const DrawJob& job, const uint8_t* base, int64_t size) {
  const Storage* s = job.storage;
  // The limit counts from the start of the data, not from the offset: size 1000, limit 800 and
  // offset 200 give 600 bytes starting at base + 200.
  const int64_t available = std::min<int64_t>(size, s->inputLimit) - s->inputOffset;
  if (available <= 0) return kEndOfDataError;
  const auto count = static_cast<int32_t>(std::min<int64_t>(available, INT32_MAX));
  recordOf(job.descriptor).dataSize = count;
  return decompress(job, base + s->inputOffset, count, nullptr);
}

OSErr drawStreamed(const DrawJob& job) {
  Storage* s = job.storage;
  if (OSErr err = pinReadAhead(s, kReadAheadSize)) return err;
  uint32_t total = 0;
  if (ComponentResult err = askTarget(s, kGetInputDataSize, &total)) return static_cast<OSErr>(err);
  ReadWindow& w = s->window;
  w = ReadWindow{};
  w.total = total;
  // The capacity can exceed kReadAheadSize after an earlier large request, so the window is sized
  // from the buffer's actual capacity.
  w.valid = std::min(s->readAheadCapacity, total);
  w.leftAfter = total - w.valid;
  if (OSErr err = fillWindow(s, 0, 0, w.valid)) return err;
  recordOf(job.descriptor).dataSize = static_cast<int32_t>(std::min<uint32_t>(total, INT32_MAX));
  const DataLoadingRecord loading{&loadInput, s};
  return decompress(job, s->readAheadAddress, static_cast<int32_t>(s->readAheadCapacity), &loading);
}

OSErr drawDataReference(const DrawJob& job) {
  const Storage* s = job.storage;
  // Data already in a handle is drawn straight from memory, pinned because the decompressor gets a
  // raw pointer. An empty or absent handle falls through to the streamed path.
  if (s->inputDataReferenceType == kHandleDataReference) {
    Handle data = host::HandleOfDataReference(s->inputDataReference);
    const int64_t size = data ? host::HandleByteCount(data) : 0;
    if (data && size > 0) {
      host::PinHandle(data);
      const OSErr result = drawBytes(job, *data, size);
      host::UnpinHandle(data);
      return result;
    }
  }
  return drawStreamed(job);
}

OSErr drawPixelMap(const DrawJob& job, Handle pixelMap) {
  if (!pixelMap || host::HandleByteCount(pixelMap) < static_cast<int64_t>(sizeof(PixelMap))) return kParamError;
  // The pixel state is saved so that a map that was already pinned stays as it was afterwards.
  const uint32_t state = host::GetPixelsState(pixelMap);
  host::PinPixels(pixelMap);
  const OSErr result = host::CopyPixels(reinterpret_cast<const PixelMap*>(*pixelMap), job.pixels, &job.source,
                                        &job.destination, kCopyMode, nullptr);
  host::SetPixelsState(pixelMap, state);
  return result ? result : host::GetDrawingError();
}

OSErr drawPicture(const DrawJob& job) {
  PictureFrame frame;
  if (OSErr err = readPictureFrame(job.storage->inputPicture, &frame)) return err;
  if (OSErr err = host::SetDrawingTarget(job.port, job.device)) return err;
  if (OSErr err = host::ClearRectToBackground(&job.destination)) return err;
  OwnedRegion savedClip;
  if (OSErr err = newRegion(&savedClip)) return err;
  if (OSErr err = host::GetPortClip(job.port, savedClip.get())) return err;
  if (OSErr err = host::ClipPortToRect(job.port, &job.destination)) return err;
  // The whole frame is mapped, not only the source part, and the clip cuts off the rest. A 100 by
  // 100 frame with a 50 by 50 source and a 200 by 200 destination maps to 400 by 400, of which 200
  // by 200 shows.
  Rect mapped = frame.bounds;
  OSErr result = host::MapRectBetweenRects(&mapped, &job.source, &job.destination);
  if (!result) result = drawPictureInRect(job.storage->inputPicture, &mapped);
  // The clip is put back even when mapping or drawing failed; the drawing error is reported ahead
  // of a restore error.
  const OSErr restored = host::SetPortClip(job.port, savedClip.get());
  return result ? result : restored;
}

OSErr drawImporter(const DrawJob& job) {
  const ComponentInstance importer = job.storage->inputImporter;
  if (OSErr err = host::SetDrawingTarget(job.port, job.device)) return err;
  if (OSErr err = host::ClearRectToBackground(&job.destination)) return err;
  DrawingPort* savedPort = nullptr;
  GraphicsDevice* savedDevice = nullptr;
  OwnedRegion savedClip, clip;
  if (OSErr err = newRegion(&savedClip)) return err;
  if (OSErr err = newRegion(&clip)) return err;
  Matrix savedMatrix;
  // The importer's target, clip and matrix are all fetched before any of them is changed, so a
  // failure up to the first set call returns with the importer as it was.
  if (ComponentResult err = host::callComponent(importer, kGetDrawingTarget, &savedPort, &savedDevice)) return static_cast<OSErr>(err);
  if (ComponentResult err = host::callComponent(importer, kGetClip, savedClip.get())) return static_cast<OSErr>(err);
  if (ComponentResult err = host::callComponent(importer, kGetMatrix, &savedMatrix)) return static_cast<OSErr>(err);
  Matrix mapping, matrix;
  if (OSErr err = host::MatrixFromRects(&job.source, &job.destination, &mapping)) return err;
  if (OSErr err = host::ConcatenateMatrices(&savedMatrix, &mapping, &matrix)) return err;
  if (OSErr err = host::RectRegion(clip.get(), &job.destination)) return err;

  // Once one step fails the later ones are skipped, but the restore calls below still run, and
  // their results are ignored so that the first failure is the one returned.
  ComponentResult result = host::callComponent(importer, kSetDrawingTarget, job.port, job.device);
  if (!result) result = host::callComponent(importer, kSetClip, clip.get());
  if (!result) result = host::callComponent(importer, kSetMatrix, static_cast<const Matrix*>(&matrix));
  if (!result) result = host::callComponent(importer, kDraw);
  // The importer answers an empty clip when it had none: restore "none".
  host::callComponent(importer, kSetDrawingTarget, savedPort, savedDevice);
  host::callComponent(importer, kSetClip, host::RegionIsEmpty(savedClip.get()) ? static_cast<Handle>(nullptr) : savedClip.get());
  host::callComponent(importer, kSetMatrix, static_cast<const Matrix*>(&savedMatrix));
  return static_cast<OSErr>(result);
}

}  // namespace

ComponentResult drawInputImage(Storage* storage, DrawingPort* port, GraphicsDevice* device, const Rect* source,
                               const Rect* destination) {
  if (!port || !destination) return kParamError;
  if (!hasAnyInput(storage)) return kParamError;
  Handle pixelMapHandle = host::GetPortPixelMap(port);
  if (!pixelMapHandle) return kParamError;
  Handle descriptor = nullptr;
  const ComponentResult described = askTarget(storage, kGetInputImageDescriptor, &descriptor);
  // Taken over before the status is checked, so a descriptor that comes with an error is released
  // as well.
  const OwnedHandle ownedDescriptor(descriptor);
  if (described) return described;
  if (!descriptor || host::HandleByteCount(descriptor) < kImageDescriptorSize) return kCodecDataError;

  DrawJob job{storage, port, device, {}, *destination, descriptor, nullptr};
  if (source) {
    job.source = *source;
  } else if (storage->inputImporter) {
    if (ComponentResult err = host::callComponent(storage->inputImporter, kDestinationRect, &job.source)) return err;
  } else if (storage->inputPixelMap || storage->inputOffscreen) {
    // A pixel map's own coordinates need not start at the origin.
    if (ComponentResult err = getInputImageDimensions(storage, &job.source)) return err;
  } else {
    const ImageDescriptor& d = recordOf(descriptor);
    job.source = {0, 0, d.height, d.width};
  }

  // From here to the end there is no early return, so the target, the pixel state and the
  // read-ahead pin are undone whatever the draw gives.
  DrawingPort* savedPort = nullptr;
  GraphicsDevice* savedDevice = nullptr;
  host::GetDrawingTarget(&savedPort, &savedDevice);
  const uint32_t pixelsState = host::GetPixelsState(pixelMapHandle);
  host::PinPixels(pixelMapHandle);
  job.pixels = reinterpret_cast<PixelMap*>(*pixelMapHandle);

  OSErr result = kParamError;
  if (storage->inputMemory) result = drawBytes(job, storage->inputMemory, storage->inputMemorySize);
  else if (storage->inputDataReference) result = drawDataReference(job);
  else if (storage->inputPixelMap) result = drawPixelMap(job, storage->inputPixelMap);
  else if (storage->inputOffscreen) result = drawPixelMap(job, host::OffscreenPixelMap(storage->inputOffscreen));
  else if (storage->inputPicture) result = drawPicture(job);
  else if (storage->inputImporter) result = drawImporter(job);

  host::SetPixelsState(pixelMapHandle, pixelsState);
  host::SetDrawingTarget(savedPort, savedDevice);
  unpinReadAhead(storage);
  storage->inputSizeCache = kNoLimit;
  return result;
}

}  // namespace velumar::base_exporter
