// The base exporter's input sources (selectors 0x25-0x36) and what it
// tells about the input (0x37-0x3C).
#include <algorithm>
#include <cstring>

#include "export/base/base_exporter.h"
#include "export/base/picture.h"
#include "framework/lifecycle.h"
#include "framework/owners.h"

namespace velumar::base_exporter {
namespace {

using namespace exporter_selectors;
using namespace importer_selectors;
namespace dh = data_handler_selectors;

// Used only by getInputImageDescriptor, which stamps these two codes on the descriptor it builds
// for a picture input.
constexpr OSType kPictureCodecType = fourcc("vpic");
constexpr OSType kVendor = fourcc("tsly");

// A copy of a caller's handle, or the memory error.
OSErr copyHandle(Handle source, Handle* copy) {
  *copy = nullptr;
  // The caller's handle is cloned because the storage releases what it keeps in clearInputs, and a
  // getter's caller owns what it receives. Presetting the result to null keeps a failed clone from
  // leaving a stale handle behind.
  return host::CloneHandle(source, copy);
}

// Rejects null handles and blocks too short to hold the fixed part of an image descriptor. The
// casts to ImageDescriptor further down rely on this check having passed.
bool isDescriptor(Handle descriptor) { return descriptor && host::HandleByteCount(descriptor) >= kImageDescriptorSize; }

// Lets the descriptor and depth queries treat a pixel map and an offscreen port alike. The handle
// still belongs to the input, so callers must not release it.
Handle inputPixelMapHandle(const Storage* storage) {
  if (storage->inputPixelMap) return storage->inputPixelMap;
  if (storage->inputOffscreen) return host::OffscreenPixelMap(storage->inputOffscreen);
  return nullptr;
}

// The pointer returned points into the handle's block, so it is good only while that block stays
// where it is. Null means the handle is missing or too small for a PixelMap.
const PixelMap* pixelMapOf(Handle pixelMap) {
  if (!pixelMap || host::HandleByteCount(pixelMap) < static_cast<int64_t>(sizeof(PixelMap))) return nullptr;
  return reinterpret_cast<const PixelMap*>(*pixelMap);
}

bool hasDataInput(const Storage* storage) { return storage->inputMemory || storage->inputDataReference; }

// The size of the data reference's data, asked of its handler once.
OSErr dataReferenceSize(Storage* storage, uint32_t* size) {
  // kNoLimit in the cache means "not asked yet". Setting a new input resets it through
  // clearInputs, so a size never carries over from one reference to the next.
  if (storage->inputSizeCache == kNoLimit) {
    int64_t fileSize = 0;
    if (ComponentResult err = host::callComponent(storage->inputDataHandler, dh::kGetFileSize, &fileSize))
      return static_cast<OSErr>(err);
    // The cap stays one below kNoLimit, so a real size can't be mistaken for the empty cache. A
    // file of 5,000,000,000 bytes is held as 0xFFFFFFFE, and a negative size becomes 0.
    storage->inputSizeCache = static_cast<uint32_t>(std::clamp<int64_t>(fileSize, 0, kNoLimit - 1));
  }
  *size = storage->inputSizeCache;
  return kNoError;
}

// Where the input ends inside its source: its size capped by the limit.
uint32_t capped(uint32_t size, uint32_t limit) { return std::min(size, limit); }

// An importer's destination rectangle.
ComponentResult importerBounds(ComponentInstance importer, Rect* bounds) {
  return host::callComponent(importer, kDestinationRect, bounds);
}

bool sameRect(const Rect& a, const Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// Gives the pixel map input or offscreen input its new input; the others
// keep the same shape.
template <class T>
ComponentResult setReferred(Storage* storage, T Storage::*field, T value) {
  // Clearing first is what keeps a single input in force. The value is stored as given, without a
  // copy, so the caller must keep the object alive while it is the input. Passing null simply
  // leaves no input.
  clearInputs(storage);
  storage->*field = value;
  return 0;
}
// Hands back the stored value itself, not a copy. When another kind of input is set, or none, the
// caller gets null along with kParamError.
template <class T>
ComponentResult getReferred(const Storage* storage, T Storage::*field, T* out) {
  if (!out) return kParamError;
  *out = storage->*field;
  return *out ? 0 : kParamError;
}

}  // namespace

// Returns the storage to having no input, and runs before every new input is stored. Pictures,
// pixel maps, offscreen ports, importers and memory are only forgotten, since they belong to the
// caller; the descriptor, the data reference and the handler are owned here and are released.
void clearInputs(Storage* storage) {
  storage->inputPixelMap = nullptr;
  storage->inputOffscreen = nullptr;
  storage->inputPicture = nullptr;
  storage->inputImporter = 0;
  if (storage->inputDescriptor) host::ReleaseHandle(storage->inputDescriptor);
  storage->inputDescriptor = nullptr;
  storage->inputMemory = nullptr;
  storage->inputMemorySize = 0;
  // The handler was given the stored data reference, so it is closed before that reference is
  // released. After a failed open this may close a handler that never opened for reading; the
  // result is ignored.
  if (storage->inputDataHandler) {
    host::callComponent(storage->inputDataHandler, dh::kCloseForRead);
    host::CloseComponentInstance(storage->inputDataHandler);
  }
  storage->inputDataHandler = 0;
  if (storage->inputDataReference) host::ReleaseHandle(storage->inputDataReference);
  storage->inputDataReference = nullptr;
  storage->inputDataReferenceType = 0;
  // The window goes back to the whole source with each new input. Callers therefore have to set
  // the input first and the offset and limit after it, or their window is lost.
  storage->inputOffset = 0;
  storage->inputLimit = kNoLimit;
  storage->inputSizeCache = kNoLimit;
}

bool hasAnyInput(const Storage* storage) {
  return storage->inputPixelMap || storage->inputOffscreen || storage->inputPicture || storage->inputImporter ||
         storage->inputMemory || storage->inputDataReference;
}

// Tells whether the importer shows its whole image unaltered, so that its stored data can stand
// for what it would draw. It decides whether getInputDataSize and readInputData use the importer's
// data. A query that fails counts as "no", which sends the exporter to drawing instead of reading.
bool importerDrawsPlainly(const Storage* storage) {
  const ComponentInstance importer = storage->inputImporter;
  if (!importer) return false;
  Matrix matrix;
  if (host::callComponent(importer, kGetMatrix, &matrix) != 0) return false;
  const int16_t kind = host::GetMatrixKind(&matrix);
  // Moving the image leaves its pixels as they are, so a translation is accepted. Scaling or any
  // other transformation is not.
  if (kind != kIdentityMatrixKind && kind != kTranslateMatrixKind) return false;
  Rect source{}, natural{};
  if (host::callComponent(importer, kGetSourceRect, &source) != 0) return false;
  if (host::callComponent(importer, kNaturalBounds, &natural) != 0) return false;
  // A source rectangle smaller than the natural bounds means the importer is cropped, and its data
  // would hold more than it shows.
  if (!sameRect(source, natural)) return false;
  // A clip that leaves part of the destination undrawn. The importer
  // answers an empty region when it has no clip.
  const OwnedRegion clip(host::NewRegion());
  if (!clip) return false;
  bool plain = host::callComponent(importer, kGetClip, clip.get()) == 0;
  if (plain && !host::RegionIsEmpty(clip.get())) {
    Rect destination{};
    const OwnedRegion uncovered(host::NewRegion());
    // Takes the clip away from the destination rectangle; an empty remainder means that nothing is
    // cut off. With a destination 100 wide, a clip 200 wide leaves nothing, while a clip 50 wide
    // leaves half of it and the answer is false.
    plain = uncovered && importerBounds(importer, &destination) == 0 && host::RectRegion(uncovered.get(), &destination) == 0 &&
            host::DifferenceRegions(uncovered.get(), clip.get(), uncovered.get()) == 0 && host::RegionIsEmpty(uncovered.get());
  }
  if (!plain) return false;
  int32_t mode = 0;
  // The null is cast so that the template passes it as an RGBColor pointer; the colour is not
  // needed here.
  if (host::callComponent(importer, kGetGraphicsMode, &mode, static_cast<RGBColor*>(nullptr)) != 0) return false;
  // Just this one mode counts as plain. Any other, even copy without the dither flag, gives false.
  return mode == kCopyMode + kDitherModeFlag;
}

// Turns the answer of getInputImageDepth, which may be a depth or a four-character pixel format,
// into a depth. Listed depths pass unchanged, so 8 gives 8; kGrey16PixelFormat gives 40; a value
// that is not listed gives 24.
int16_t plainDepth(int32_t depth) {
  switch (depth) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: case 33: case 34: case 36: case 40:
      return static_cast<int16_t>(depth);
    default:
      break;
  }
  // Pixel formats that a depth alone cannot name: deep colour keeps its
  // alpha or not, deep grey is grey, little-endian 16-bit is 16.
  switch (static_cast<OSType>(depth)) {
    case kARGB64PixelFormat:
    case kGreyAlpha32PixelFormat:
      return 32;
    case kGrey16PixelFormat:
      return 40;
    case kL555PixelFormat:
    case kL565PixelFormat:
      return 16;
    default:
      return 24;
  }
}

// ---- Setting and getting the input ----------------------------------------

ComponentResult setInputDataReference(Storage* storage, Handle reference, OSType type, Handle descriptor) {
  // Arguments are checked before anything is cleared, so a bad call leaves the previous input in
  // place. Failures after this point leave no input at all.
  if (!reference || !type || !isDescriptor(descriptor)) return kParamError;
  clearInputs(storage);
  if (OSErr err = copyHandle(reference, &storage->inputDataReference)) return clearInputs(storage), err;
  storage->inputDataReferenceType = type;
  if (OSErr err = copyHandle(descriptor, &storage->inputDescriptor)) return clearInputs(storage), err;
  const Component handler = host::FindDataHandler(reference, type, kDataHandlerCanRead);
  if (!handler) return clearInputs(storage), kNoDataHandlerError;
  storage->inputDataHandler = host::OpenComponentInstance(handler);
  if (!storage->inputDataHandler) return clearInputs(storage), kCannotOpenHandlerError;
  // The handler receives the stored copy, not the caller's handle, so the caller may release its
  // own as soon as this returns.
  ComponentResult result = host::callComponent(storage->inputDataHandler, dh::kSetDataReference, storage->inputDataReference);
  // An input must exist to be read.
  if (result == kFileDoesNotExistYet) result = kFileNotFoundError;
  if (result == 0) result = host::callComponent(storage->inputDataHandler, dh::kOpenForRead);
  if (result != 0) clearInputs(storage);
  return result;
}

ComponentResult getInputDataReference(Storage* storage, Handle* reference, OSType* type) {
  if (!reference && !type) return kParamError;
  // Both answers are emptied first, so a caller that sees an error also sees null and 0. On
  // success the reference is a copy that the caller releases.
  if (reference) *reference = nullptr;
  if (type) *type = 0;
  if (!storage->inputDataReference) return kParamError;
  if (reference)
    if (OSErr err = copyHandle(storage->inputDataReference, reference)) return err;
  if (type) *type = storage->inputDataReferenceType;
  return 0;
}

// Turns the file into an alias and sends it through the target as a data reference, so the
// adopting exporter sees the same call for files as for references. The alias is temporary, as
// setInputDataReference stores its own copy.
ComponentResult setInputFile(Storage* storage, const FileSpec* file, Handle descriptor) {
  if (!file) return kParamError;
  Handle alias = nullptr;
  const OSErr made = host::MakeFileAlias(file, &alias);
  const OwnedHandle owned(alias);
  if (made) return made;
  return askTarget(storage, kSetInputDataReference, alias, kAliasDataReference, descriptor);
}

ComponentResult getInputFile(Storage* storage, FileSpec* file) {
  if (!file) return kParamError;
  Handle reference = nullptr;
  OSType type = 0;
  // Asks through the target instead of reading the storage, so an exporter that overrides the data
  // reference getter decides the answer here too.
  const ComponentResult asked = askTarget(storage, kGetInputDataReference, &reference, &type);
  const OwnedHandle owned(reference);
  if (asked) return asked;
  // A reference of another type, such as one to a handle, does not name a file and gives
  // kParamError.
  return type == kAliasDataReference && reference ? host::FollowFileAlias(reference, file) : kParamError;
}

// Wraps the handle in a data reference and follows the same route as setInputFile, so handle input
// is later read through a data handler as well.
ComponentResult setInputHandle(Storage* storage, Handle data, Handle descriptor) {
  if (!data) return kParamError;
  Handle reference = nullptr;
  const OSErr made = host::NewHandleDataReference(data, &reference);
  const OwnedHandle owned(reference);
  if (made) return made;
  return askTarget(storage, kSetInputDataReference, reference, kHandleDataReference, descriptor);
}

ComponentResult getInputHandle(Storage* storage, Handle* data) {
  if (!data) return kParamError;
  *data = nullptr;
  Handle reference = nullptr;
  OSType type = 0;
  const ComponentResult asked = askTarget(storage, kGetInputDataReference, &reference, &type);
  const OwnedHandle owned(reference);
  if (asked) return asked;
  // The reference is a temporary copy released on return; the caller receives the handle that it
  // names.
  if (type == kHandleDataReference && reference) *data = host::HandleOfDataReference(reference);
  return *data ? 0 : kParamError;
}

ComponentResult setInputMemory(Storage* storage, const uint8_t* data, uint32_t size, Handle descriptor) {
  if (!data || !size || !isDescriptor(descriptor)) return kParamError;
  clearInputs(storage);
  if (OSErr err = copyHandle(descriptor, &storage->inputDescriptor)) return err;
  // Only the pointer is kept, so the caller's bytes must stay valid and in place until the input
  // is replaced. The descriptor, by contrast, was copied.
  storage->inputMemory = data;
  storage->inputMemorySize = size;
  return 0;
}

ComponentResult getInputMemory(Storage* storage, const uint8_t** data, uint32_t* size) {
  // Either pointer may be null, but not both.
  if ((!data && !size) || !storage->inputMemory) return kParamError;
  if (data) *data = storage->inputMemory;
  if (size) *size = storage->inputMemorySize;
  return 0;
}

// These setters and getters differ only in the storage field they name. All follow the ownership
// rule of setReferred: nothing is copied or released.
ComponentResult setInputImporter(Storage* s, ComponentInstance importer) { return setReferred(s, &Storage::inputImporter, importer); }
ComponentResult getInputImporter(Storage* s, ComponentInstance* importer) { return getReferred(s, &Storage::inputImporter, importer); }
ComponentResult setInputPicture(Storage* s, Handle picture) { return setReferred(s, &Storage::inputPicture, picture); }
ComponentResult getInputPicture(Storage* s, Handle* picture) { return getReferred(s, &Storage::inputPicture, picture); }
ComponentResult setInputOffscreen(Storage* s, DrawingPort* port) { return setReferred(s, &Storage::inputOffscreen, port); }
ComponentResult getInputOffscreen(Storage* s, DrawingPort** port) { return getReferred(s, &Storage::inputOffscreen, port); }
ComponentResult setInputPixelMap(Storage* s, Handle pixelMap) { return setReferred(s, &Storage::inputPixelMap, pixelMap); }
ComponentResult getInputPixelMap(Storage* s, Handle* pixelMap) { return getReferred(s, &Storage::inputPixelMap, pixelMap); }

ComponentResult setInputOffsetAndLimit(Storage* storage, uint32_t offset, uint32_t limit) {
  // The limit is an end position in the source, not a length, so it can't lie before the offset.
  // Equal values are allowed and make an empty input.
  if (limit < offset) return kParamError;
  storage->inputOffset = offset;
  storage->inputLimit = limit;
  return 0;
}

ComponentResult getInputOffsetAndLimit(Storage* storage, uint32_t* offset, uint32_t* limit) {
  if (offset) *offset = storage->inputOffset;
  if (limit) *limit = storage->inputLimit;
  return 0;
}

// ---- Reading and describing the input ---------------------------------------

ComponentResult mayExporterReadInputData(Storage* storage, bool* may) {
  // Reading is possible from a plainly drawing importer or when a descriptor is stored, which
  // happens only with a data reference or memory input.
  if (!may) return kParamError;
  *may = importerDrawsPlainly(storage) || storage->inputDescriptor != nullptr;
  return 0;
}

ComponentResult getInputDataSize(Storage* storage, uint32_t* size) {
  if (!size) return kParamError;
  *size = 0;
  // Memory counts like a data reference: from the input offset to the
  // limit, which is what reads of it give.
  if (storage->inputMemory) {
    // With 1000 bytes, offset 100 and limit 800, the end is 800 and the answer is 700. An offset
    // at or past the end gives 0 instead of wrapping around.
    const uint32_t end = capped(storage->inputMemorySize, storage->inputLimit);
    *size = end > storage->inputOffset ? end - storage->inputOffset : 0;
    return 0;
  }
  if (storage->inputDataReference) {
    uint32_t fileSize = 0;
    if (OSErr err = dataReferenceSize(storage, &fileSize)) return err;
    const uint32_t end = capped(fileSize, storage->inputLimit);
    *size = end > storage->inputOffset ? end - storage->inputOffset : 0;
    return 0;
  }
  // An importer reports its own data size; the input offset and limit do not apply to it, here or
  // in readInputData.
  if (importerDrawsPlainly(storage)) {
    int64_t dataSize = 0;
    if (ComponentResult err = host::callComponent(storage->inputImporter, kDataOffsetAndSize, static_cast<int64_t*>(nullptr), &dataSize))
      return err;
    *size = static_cast<uint32_t>(std::clamp<int64_t>(dataSize, 0, kNoLimit - 1));
    return 0;
  }
  return kParamError;
}

// Reads from the input, with the given offset counted from the start of the input window. A
// request that runs past the end delivers the bytes there are and returns kEndOfDataError, so that
// error does not mean the buffer was left untouched.
ComponentResult readInputData(Storage* storage, void* destination, uint32_t offset, uint32_t size) {
  // Sizes above INT32_MAX are refused because the importer and the data handler take the count as
  // an int32_t.
  if (!destination || size == 0 || size > INT32_MAX) return kParamError;
  auto* out = static_cast<uint8_t*>(destination);
  if (storage->inputImporter && importerDrawsPlainly(storage)) {
    int64_t dataOffset = 0, dataSize = 0;
    if (ComponentResult err = host::callComponent(storage->inputImporter, kDataOffsetAndSize, &dataOffset, &dataSize)) return err;
    int64_t count = size;
    ComponentResult shortened = 0;
    // With 1000 bytes of data, a read of 200 at 900 is cut to 100 and reported as short. At 1000
    // or beyond the count is 0 and the importer is not asked to read.
    if (int64_t{offset} + count > dataSize) {
      count = std::max<int64_t>(dataSize - offset, 0);
      shortened = kEndOfDataError;
    }
    if (count == 0) return shortened;
    if (ComponentResult err = host::callComponent(storage->inputImporter, kReadData, destination, dataOffset + offset,
                                                  static_cast<int32_t>(count)))
      return err;
    return shortened;
  }
  if (storage->inputMemory) {
    // Signed 64-bit arithmetic lets this go negative instead of wrapping. For 1000 bytes, input
    // offset 100 and limit 800, a read at 600 finds 100 bytes available, so a request for 200
    // copies 100.
    const int64_t available = int64_t{capped(storage->inputMemorySize, storage->inputLimit)} - storage->inputOffset - offset;
    if (available <= 0) return kEndOfDataError;
    const int64_t count = std::min<int64_t>(size, available);
    std::memcpy(out, storage->inputMemory + storage->inputOffset + offset, static_cast<size_t>(count));
    return count < size ? kEndOfDataError : 0;
  }
  if (storage->inputDataReference) {
    uint32_t fileSize = 0;
    if (OSErr err = dataReferenceSize(storage, &fileSize)) return err;
    const int64_t end = capped(fileSize, storage->inputLimit);
    const int64_t start = int64_t{storage->inputOffset} + offset;
    // With input offset 100, end 800 and a read of 100 at 650, the read starts at 750, so 50 bytes
    // are fetched and the end error is returned. The handler's own end-of-data error is accepted,
    // since that is the answer anyway; other errors are passed on.
    if (start + size > end) {
      const int64_t count = end - start;
      if (count > 0)
        if (ComponentResult err = host::callComponent(storage->inputDataHandler, dh::kReadInto, destination, start,
                                                      static_cast<int32_t>(count));
            err && err != kEndOfDataError)
          return err;
      return kEndOfDataError;
    }
    const ComponentResult result =
        host::callComponent(storage->inputDataHandler, dh::kReadInto, destination, start, static_cast<int32_t>(size));
    return result;
  }
  return kCannotOpenHandlerError;
}

ComponentResult getInputImageDescriptor(Storage* storage, Handle* descriptor) {
  if (!descriptor) return kParamError;
  *descriptor = nullptr;
  if (storage->inputImporter) {
    Handle raw = nullptr;
    const ComponentResult described = host::callComponent(storage->inputImporter, kImageDescriptor, &raw);
    // Taking ownership before the result is checked releases the handle on every early return,
    // even if the importer failed after filling it in.
    OwnedHandle d(raw);
    if (described) return described;
    if (!isDescriptor(raw)) return kCodecDataError;
    Rect bounds{};
    if (ComponentResult err = importerBounds(storage->inputImporter, &bounds)) return err;
    auto& record = *reinterpret_cast<ImageDescriptor*>(*raw);
    // The size comes from the destination rectangle, so the descriptor agrees with
    // getInputImageDimensions. Left 20 and right 220 give a width of 200, whatever the importer's
    // descriptor said.
    record.width = static_cast<int16_t>(bounds.right - bounds.left);
    record.height = static_cast<int16_t>(bounds.bottom - bounds.top);
    *descriptor = d.release();
    return 0;
  }
  if (storage->inputPicture) {
    PictureFrame frame;
    if (OSErr err = readPictureFrame(storage->inputPicture, &frame)) return err;
    // The block starts as zeros, so the fields not set below stay 0.
    Handle d = host::AllocClearedHandle(kImageDescriptorSize);
    if (!d) return detail::allocationError();
    auto& record = *reinterpret_cast<ImageDescriptor*>(*d);
    record.size = kImageDescriptorSize;
    record.codecType = kPictureCodecType;
    record.vendor = kVendor;
    record.spatialQuality = kLosslessQuality;
    // Right and bottom serve as width and height, which relies on readPictureFrame giving bounds
    // that start at 0,0.
    record.width = frame.bounds.right;
    record.height = frame.bounds.bottom;
    record.horizontalResolution = frame.horizontalResolution;
    record.verticalResolution = frame.verticalResolution;
    record.frameCount = 1;
    record.depth = 24;
    record.colorTableId = kNoColorTableId;
    *descriptor = d;
    return 0;
  }
  if (Handle map = inputPixelMapHandle(storage)) {
    const PixelMap* pixels = pixelMapOf(map);
    if (!pixels) return kParamError;
    return host::DescriptorForPixelMap(pixels, descriptor);
  }
  // A copy goes out because the caller releases what it gets, while the stored descriptor is still
  // needed.
  if (hasDataInput(storage) && storage->inputDescriptor) return copyHandle(storage->inputDescriptor, descriptor);
  return kParamError;
}

ComponentResult getInputImageDimensions(Storage* storage, Rect* dimensions) {
  if (!dimensions) return kParamError;
  // The importer's rectangle is passed on as it is and need not start at 0,0, unlike the one made
  // from a data input's descriptor. Callers should subtract edges to get a size.
  if (storage->inputImporter) return importerBounds(storage->inputImporter, dimensions);
  if (storage->inputPicture) {
    PictureFrame frame;
    if (OSErr err = readPictureFrame(storage->inputPicture, &frame)) return err;
    *dimensions = frame.bounds;
    return 0;
  }
  if (storage->inputPixelMap) {
    const PixelMap* pixels = pixelMapOf(storage->inputPixelMap);
    if (!pixels) return kParamError;
    *dimensions = pixels->bounds;
    return 0;
  }
  if (storage->inputOffscreen) return host::GetPortBounds(storage->inputOffscreen, dimensions);
  if (hasDataInput(storage) && storage->inputDescriptor) {
    const auto& d = *reinterpret_cast<const ImageDescriptor*>(*storage->inputDescriptor);
    *dimensions = {0, 0, d.height, d.width};
    return 0;
  }
  return kParamError;
}

ComponentResult getInputImageDepth(Storage* storage, int32_t* depth) {
  // The 24 preset next is the answer for a picture, which has no single depth to report, and also
  // when no input is set; neither is an error. The pixel map branch prefers the pixel format over
  // the pixel size, so the result can be a four-character code, which plainDepth turns into a
  // depth.
  if (!depth) return kParamError;
  *depth = 24;
  if (Handle map = inputPixelMapHandle(storage)) {
    const PixelMap* pixels = pixelMapOf(map);
    if (!pixels) return kParamError;
    *depth = pixels->pixelFormat ? static_cast<int32_t>(pixels->pixelFormat) : pixels->pixelSize;
    return 0;
  }
  if (storage->inputPicture) return 0;
  if (storage->inputImporter) {
    Handle raw = nullptr;
    const ComponentResult described = host::callComponent(storage->inputImporter, kImageDescriptor, &raw);
    // The importer's descriptor is needed only for its depth, so it is released on return, unlike
    // in getInputImageDescriptor, which hands it to the caller.
    const OwnedHandle d(raw);
    if (described) return described;
    if (!isDescriptor(raw)) return kCodecDataError;
    *depth = reinterpret_cast<const ImageDescriptor*>(*raw)->depth;
    return 0;
  }
  if (hasDataInput(storage) && storage->inputDescriptor) {
    *depth = reinterpret_cast<const ImageDescriptor*>(*storage->inputDescriptor)->depth;
    return 0;
  }
  return 0;
}

}  // namespace velumar::base_exporter
