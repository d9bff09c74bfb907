/*
 * Supplies the default behaviour of an image importer: it opens and reads a data source, keeps the
 * drawing settings and draws through the decompressor. Calls come in through the selector table,
 * and the state they share is the BaseImporter that open stores on the instance. Whatever another
 * component may answer differently is asked through askTarget, which goes to the instance itself
 * until setTarget names another. A data reference has to be set before sizes or bytes can be had.
 * Drawing then gathers descriptor, data extent, source rectangle, matrix and mode from the target
 * and passes them on as one job.
 */
#include "host/importer/base_importer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "host/components/host_dispatch.h"
#include "host/components/registry.h"
#include "host/decompress/decompress.h"
#include "host/memory/memory.h"
#include "host/operations.h"
#include "velumar/bytes.h"
#include "velumar/codec.h"
#include "velumar/data.h"

namespace velumar::host {
namespace {

using namespace importer_selectors;

constexpr int16_t kDitherCopy = 0x40;
constexpr int32_t kVersion = 0x00010000;
// As the upper bound of the clamp in rangeSize, this value leaves the data size uncapped.
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

struct BaseImporter {
  ComponentInstance self = 0;
  ComponentInstance target = 0;
  Handle reference = nullptr;  // owned copy
  OSType referenceType = 0;
  // Nonzero only while a source is open for reading; it is set and closed together with reference.
  ComponentInstance handler = 0;
  int64_t rangeOffset = 0;
  int64_t rangeLimit = kNoLimit;
  uint32_t flags = 0;
  // Counts from 1; setImageIndex turns zero and negative values into 1.
  int32_t imageIndex = 1;
  // Port and device are borrowed and not released here. A null port makes draw use the current
  // drawing target.
  DrawingPort* port = nullptr;
  GraphicsDevice* device = nullptr;
  // While matrix, sourceRect or graphicsMode is empty, its getter asks the target for the default
  // on each call, so nothing stale is kept.
  std::optional<Matrix> matrix;
  std::optional<Rect> sourceRect;
  Handle clip = nullptr;  // owned region
  std::optional<int32_t> graphicsMode;
  // Reported only once graphicsMode holds a value.
  RGBColor operationColor{};
  int32_t quality = kHighAccuracy;

  ~BaseImporter() {
    closeSource();
    if (clip) hostops::ReleaseRegion(clip);
  }
  // Resetting each field makes a second call harmless, which matters because both setDataReference
  // and the destructor come through here. The range is left alone; setDataReference resets it
  // itself.
  void closeSource() {
    if (handler) hostops::CloseComponentInstance(handler);
    handler = 0;
    if (reference) hostops::ReleaseHandle(reference);
    reference = nullptr;
    referenceType = 0;
  }
};

BaseImporter& importerOf(void* storage) { return *static_cast<BaseImporter*>(storage); }

// Going through the component call instead of calling the local routine lets the target's own
// answer win. The arguments are deduced by value, so their types at the call site must be exactly
// those the selector expects.
template <class... A>
ComponentResult askTarget(BaseImporter& b, int16_t selector, A... args) {
  return host::callComponent(b.target, selector, args...);
}

ComponentResult open(void*, ComponentInstance self) {
  // The nothrow form turns a failed allocation into an error code instead of an exception crossing
  // the component call.
  auto* b = new (std::nothrow) BaseImporter;
  if (!b) return kMemoryFullError;
  // The instance is its own target at first, so askTarget reaches the defaults in this table until
  // setTarget is called.
  b->self = b->target = self;
  hostops::SetInstanceStorage(self, b);
  return 0;
}

ComponentResult versionOf(void*) { return kVersion; }

// Deleting null does nothing, so closing works even if open stored no object. The destructor gives
// up the source and the clip.
ComponentResult close(void* storage, ComponentInstance) {
  delete static_cast<BaseImporter*>(storage);
  return 0;
}

ComponentResult setTarget(void* storage, ComponentInstance target) {
  importerOf(storage).target = target;
  return 0;
}

// ---- Data source ----------------------------------------------------------

ComponentResult setDataReference(void* storage, Handle reference, OSType type) {
  BaseImporter& b = importerOf(storage);
  if (!reference) return kParamError;
  // The importer works on its own clone, so the caller keeps ownership of the reference passed in
  // and may release it straight after.
  Handle copy = nullptr;
  if (OSErr err = hostops::CloneHandle(reference, &copy)) return err;
  ComponentInstance handler = 0;
  if (OSErr err = hostops::OpenDataHandler(copy, type, kDataHandlerCanRead, &handler)) {
    hostops::ReleaseHandle(copy);
    return err;
  }
  if (ComponentResult err = host::callComponent(handler, data_handler_selectors::kOpenForRead)) {
    hostops::CloseComponentInstance(handler);
    hostops::ReleaseHandle(copy);
    return err;
  }
  // The old source is given up only after the new one has been cloned, opened and made readable. A
  // failure in any earlier step therefore leaves the previous source in use.
  b.closeSource();
  b.reference = copy;
  b.referenceType = type;
  b.handler = handler;
  // A range belongs to the data it was set for, so a new source starts with all of its bytes.
  // Callers must set the range after the reference, not before.
  b.rangeOffset = 0;
  b.rangeLimit = kNoLimit;
  return 0;
}

ComponentResult setDataFile(void* storage, const char* path) {
  FileSpec spec;
  if (OSErr err = hostops::FileSpecFromPath(path, &spec)) return err;
  Handle alias = nullptr;
  if (OSErr err = hostops::MakeFileAlias(&spec, &alias)) return err;
  // The alias is only needed during this call because setDataReference clones it, so it is
  // released whether or not that succeeded.
  const ComponentResult result = setDataReference(storage, alias, kAliasDataReference);
  hostops::ReleaseHandle(alias);
  return result;
}

ComponentResult setDataHandle(void* storage, Handle data) {
  Handle reference = nullptr;
  if (OSErr err = hostops::NewHandleDataReference(data, &reference)) return err;
  // As with the alias above, the temporary reference is cloned inside and released here on success
  // and failure alike.
  const ComponentResult result = setDataReference(storage, reference, kHandleDataReference);
  hostops::ReleaseHandle(reference);
  return result;
}

// The caller receives a clone of its own to release. With no source set, the answer is a null
// handle and type 0, with success. If cloning fails, the type is not written.
ComponentResult getDataReference(void* storage, Handle* reference, OSType* type) {
  BaseImporter& b = importerOf(storage);
  if (reference) {
    *reference = nullptr;
    if (b.reference)
      if (OSErr err = hostops::CloneHandle(b.reference, reference)) return err;
  }
  if (type) *type = b.referenceType;
  return 0;
}

ComponentResult setRange(void* storage, int64_t offset, int64_t limit) {
  // Only the signs are checked here. A range reaching past the data is accepted and cut down by
  // rangeSize when it is used; a limit of 0 gives an empty range.
  if (offset < 0 || limit < 0) return kParamError;
  BaseImporter& b = importerOf(storage);
  b.rangeOffset = offset;
  b.rangeLimit = limit;
  return 0;
}

ComponentResult getRange(void* storage, int64_t* offset, int64_t* limit) {
  BaseImporter& b = importerOf(storage);
  if (offset) *offset = b.rangeOffset;
  if (limit) *limit = b.rangeLimit;
  return 0;
}

// The number of bytes of the data range: the data handler's size less the
// range offset, capped by the range limit.
ComponentResult rangeSize(BaseImporter& b, int64_t* size) {
  if (!b.handler) return kParamError;
  // With a file of 1000 bytes, offset 200 and limit 500, 800 bytes remain and the clamp gives 500.
  // With offset 1200 the difference is -200 and the clamp gives 0, so an offset beyond the end
  // means an empty range, not an error.
  int64_t fileSize = 0;
  if (ComponentResult err = host::callComponent(b.handler, data_handler_selectors::kGetFileSize, &fileSize)) return err;
  *size = std::clamp<int64_t>(fileSize - b.rangeOffset, 0, b.rangeLimit);
  return 0;
}

// Offsets count from the start of the data range, so the whole range
// starts at 0.
ComponentResult dataOffsetAndSize(void* storage, int64_t* offset, int64_t* size) {
  BaseImporter& b = importerOf(storage);
  int64_t length = 0;
  if (ComponentResult err = rangeSize(b, &length)) return err;
  if (offset) *offset = 0;
  if (size) *size = length;
  return 0;
}

// Exactly count bytes at offset of the range, or -39 once what exists has
// been copied; what was not read is zero.
ComponentResult readData(void* storage, void* destination, int64_t offset, int32_t count) {
  BaseImporter& b = importerOf(storage);
  if (!destination || offset < 0 || count < 0) return kParamError;
  int64_t length = 0;
  if (ComponentResult err = rangeSize(b, &length)) return err;
  auto* out = static_cast<uint8_t*>(destination);
  // For a range of 100 bytes, offset 90 and count 20, 10 bytes are available: the last 10 of the
  // buffer are zeroed, the first 10 are read and the end-of-data error is returned. An offset past
  // the end clamps to 0, so the whole buffer is zeroed and the handler is not asked to read.
  const int64_t available = std::clamp<int64_t>(length - offset, 0, count);
  std::memset(out + available, 0, static_cast<std::size_t>(count - available));
  if (available > 0) {
    // The range offset is added only here; callers count from the start of the range. Narrowing to
    // 32 bits loses nothing because available is at most count.
    const ComponentResult err =
        host::callComponent(b.handler, data_handler_selectors::kReadInto, destination, b.rangeOffset + offset, static_cast<int32_t>(available));
    if (err) return err;
  }
  return available == count ? 0 : kEndOfDataError;
}

// ---- What the format importer describes ----------------------------------

// Reached only by importers that describe nothing themselves.
ComponentResult imageDescriptor(void*, Handle* descriptor) {
  if (descriptor) *descriptor = nullptr;
  return kCodecDataError;
}

// The target's descriptor. An importer may hand one out beside an error
// (a descriptor it could not finish); the error wins and the handle is
// released here rather than lost.
ComponentResult describedOrReleased(BaseImporter& b, Handle* descriptor) {
  // The caller must pass a handle initialised to null. An importer may fail without writing it,
  // and a stray value would then be released as a descriptor.
  const ComponentResult err = askTarget(b, kImageDescriptor, descriptor);
  if (err && *descriptor) {
    hostops::ReleaseHandle(*descriptor);
    *descriptor = nullptr;
  }
  return err;
}

ComponentResult naturalBounds(void* storage, Rect* bounds) {
  BaseImporter& b = importerOf(storage);
  if (!bounds) return kParamError;
  Handle descriptor = nullptr;
  if (ComponentResult err = describedOrReleased(b, &descriptor)) return err;
  // Success without a descriptor still leaves nothing to measure, so it counts as bad data.
  if (!descriptor) return kCodecDataError;
  ImageDescriptor desc;
  // Copying the structure out lets the handle be released before its fields are used. The
  // rectangle lists top, left, bottom, right, so an image 640 wide and 480 high gives 0, 0, 480,
  // 640.
  std::memcpy(&desc, *descriptor, sizeof desc);
  hostops::ReleaseHandle(descriptor);
  *bounds = {0, 0, desc.height, desc.width};
  return 0;
}

// Unless another component says otherwise, the source rectangle is the whole image.
ComponentResult defaultSourceRect(void* storage, Rect* rect) { return naturalBounds(storage, rect); }
ComponentResult defaultMatrix(void*, Matrix* matrix) {
  if (!matrix) return kParamError;
  return hostops::MakeIdentityMatrix(matrix);
}
ComponentResult defaultGraphicsMode(void*, int32_t* mode, RGBColor* color) {
  if (mode) *mode = kDitherCopy;
  if (color) *color = {0x8000, 0x8000, 0x8000};
  return 0;
}

ComponentResult getSourceRect(void* storage, Rect* rect) {
  BaseImporter& b = importerOf(storage);
  if (!rect) return kParamError;
  // The comma expression stores the rectangle and then returns 0 in one statement; getMatrix does
  // the same.
  if (b.sourceRect) return *rect = *b.sourceRect, 0;
  return askTarget(b, kDefaultSourceRect, rect);
}
// A null rectangle drops the stored one, so later gets fall back to the target's default.
ComponentResult setSourceRect(void* storage, const Rect* rect) {
  BaseImporter& b = importerOf(storage);
  if (rect) b.sourceRect = *rect;
  else b.sourceRect.reset();
  return 0;
}

ComponentResult getMatrix(void* storage, Matrix* matrix) {
  BaseImporter& b = importerOf(storage);
  if (!matrix) return kParamError;
  if (b.matrix) return *matrix = *b.matrix, 0;
  return askTarget(b, kDefaultMatrix, matrix);
}
// Null removes the stored matrix and brings the target's default back.
ComponentResult setMatrix(void* storage, const Matrix* matrix) {
  BaseImporter& b = importerOf(storage);
  if (matrix) b.matrix = *matrix;
  else b.matrix.reset();
  return 0;
}

ComponentResult getGraphicsMode(void* storage, int32_t* mode, RGBColor* color) {
  BaseImporter& b = importerOf(storage);
  if (b.graphicsMode) {
    if (mode) *mode = *b.graphicsMode;
    if (color) *color = b.operationColor;
    return 0;
  }
  return askTarget(b, kDefaultGraphicsMode, mode, color);
}
// Once set, a mode stays set, since there is no null form as for the rectangle and matrix. A null
// color keeps the color already stored.
ComponentResult setGraphicsMode(void* storage, int32_t mode, const RGBColor* color) {
  BaseImporter& b = importerOf(storage);
  b.graphicsMode = mode;
  if (color) b.operationColor = *color;
  return 0;
}

ComponentResult getQuality(void* storage, int32_t* quality) {
  if (!quality) return kParamError;
  *quality = importerOf(storage).quality;
  return 0;
}
ComponentResult setQuality(void* storage, int32_t quality) {
  importerOf(storage).quality = quality;
  return 0;
}

// The region is copied into one the importer owns, so the caller keeps its own. That region is
// reused by later calls and released when null is passed or the importer is destroyed.
ComponentResult setClip(void* storage, Handle region) {
  BaseImporter& b = importerOf(storage);
  if (!region) {
    if (b.clip) hostops::ReleaseRegion(b.clip);
    b.clip = nullptr;
    return 0;
  }
  if (!b.clip) b.clip = hostops::NewRegion();
  if (!b.clip) return hostops::GetMemoryError();
  return hostops::CopyRegion(region, b.clip);
}
ComponentResult getClip(void* storage, Handle region) {
  BaseImporter& b = importerOf(storage);
  if (!region) return kParamError;
  // Having no clip is reported as an empty region, whereas draw hands the decompressor a null clip
  // in the same state.
  if (!b.clip) return hostops::SetEmptyRegion(region);
  return hostops::CopyRegion(b.clip, region);
}

// Only the pointers are kept, so port and device must stay valid until they are replaced or
// drawing is over.
ComponentResult setDrawingTarget(void* storage, DrawingPort* port, GraphicsDevice* device) {
  BaseImporter& b = importerOf(storage);
  b.port = port;
  b.device = device;
  return 0;
}
ComponentResult getDrawingTarget(void* storage, DrawingPort** port, GraphicsDevice** device) {
  BaseImporter& b = importerOf(storage);
  if (port) *port = b.port;
  if (device) *device = b.device;
  return 0;
}

// Maps the source rectangle through the matrix. Both come from the target, so stored values,
// defaults and overrides all count. A source of 0, 0, 100, 200 under a matrix that doubles both
// axes becomes 0, 0, 200, 400.
ComponentResult destinationRect(void* storage, Rect* rect) {
  BaseImporter& b = importerOf(storage);
  if (!rect) return kParamError;
  if (ComponentResult err = askTarget(b, kGetSourceRect, rect)) return err;
  Matrix matrix;
  if (ComponentResult err = askTarget(b, kGetMatrix, &matrix)) return err;
  hostops::MapRectThroughMatrix(&matrix, rect);
  return 0;
}

// Having no profile is a normal answer, given as a null handle with success; noMIMEList below
// reports an error instead.
ComponentResult noProfile(void*, Handle* profile) {
  if (profile) *profile = nullptr;
  return 0;
}
ComponentResult noAlias(void*, Handle* reference, OSType* type) {
  if (reference) *reference = nullptr;
  if (type) *type = 0;
  return 0;
}
ComponentResult noMetadata(void*, void*) { return 0; }
ComponentResult noMIMEList(void*, Handle* list) {
  if (list) *list = nullptr;
  return kResourceNotFoundError;
}
ComponentResult imageCount(void*, int32_t* count) {
  if (!count) return kParamError;
  *count = 1;
  return 0;
}
ComponentResult setImageIndex(void* storage, int32_t index) {
  // For example, -3 and 0 are stored as 1, while 4 is stored as 4.
  importerOf(storage).imageIndex = index <= 0 ? 1 : index;
  return 0;
}
ComponentResult getImageIndex(void* storage, int32_t* index) {
  if (!index) return kParamError;
  *index = importerOf(storage).imageIndex;
  return 0;
}
ComponentResult setFlags(void* storage, uint32_t flags) {
  importerOf(storage).flags = flags;
  return 0;
}
ComponentResult getFlags(void* storage, uint32_t* flags) {
  if (!flags) return kParamError;
  *flags = importerOf(storage).flags;
  return 0;
}

// For importers without a validate of their own: the data's file name
// extension against the 'ext ' lists of the target's MIME types.
ComponentResult validate(void* storage, bool* valid) {
  BaseImporter& b = importerOf(storage);
  if (!valid) return kParamError;
  *valid = false;
  // Only an alias leads to a file name. Here and at the other early exits, success is returned
  // with valid still false, so a caller must look at valid and not only at the result.
  if (b.referenceType != kAliasDataReference || !b.reference) return 0;
  FileSpec spec;
  if (hostops::FollowFileAlias(b.reference, &spec) != kNoError) return 0;
  const std::string path = spec.path;
  const auto dot = path.rfind('.');
  // The dot has to lie in the last path component. In "/a.b/photo" a slash follows the last dot,
  // so there is no extension, while "/a/photo.JPG" gives "jpg" after lowering.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return 0;
  std::string extension = path.substr(dot + 1);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // plain char can produce for non-ASCII bytes.
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Handle list = nullptr;
  if (askTarget(b, kMIMETypeList, &list) != 0 || !list) return 0;
  const int32_t root = 0;
  // Child atoms are numbered from 1, and the first index without an atom ends the loop.
  for (int16_t i = 1;; ++i) {
    const int32_t atom = hostops::ChildAtomByIndex(list, root, fourcc("ext "), i, nullptr);
    if (!atom) break;
    const int32_t size = hostops::GetAtomDataSize(list, atom);
    std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
    int32_t copied = 0;
    hostops::CopyAtomDataOut(list, atom, size, text.data(), &copied);
    // Trims the buffer to what was really copied, so no padding zeros end up in the last item.
    text.resize(static_cast<std::size_t>(copied));
    // Walks the comma-separated items. For "jpg,jpeg" the comma at 3 gives "jpg", start moves to
    // 4, and with no further comma the rest, "jpeg", is the last item. Blanks are not trimmed, so
    // " jpeg" would not match "jpeg".
    for (std::size_t start = 0; start <= text.size();) {
      const auto comma = text.find(',', start);
      std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      for (auto& c : item) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (item == extension) *valid = true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  hostops::ReleaseAtomContainer(list);
  return 0;
}

// ---- Drawing --------------------------------------------------------------

ComponentResult draw(void* storage) {
  BaseImporter& b = importerOf(storage);
  DrawingPort* port = b.port;
  // A port set on the importer takes precedence; the current one is only a fallback.
  if (!port) hostops::GetDrawingTarget(&port, nullptr);
  if (!port) return kParamError;
  Handle pixelMapHandle = hostops::GetPortPixelMap(port);
  if (!pixelMapHandle) return kParamError;

  Handle descriptor = nullptr;
  if (ComponentResult err = describedOrReleased(b, &descriptor)) return err;
  if (!descriptor) return kCodecDataError;
  // Releases the descriptor on each return from here on, including the error paths. The job only
  // borrows the handle, so it must live until decompressImage is done.
  std::unique_ptr<uint8_t*, void (*)(Handle)> ownedDescriptor(descriptor, [](Handle h) { hostops::ReleaseHandle(h); });
  int64_t offset = 0, size = 0;
  if (ComponentResult err = askTarget(b, kDataOffsetAndSize, &offset, &size)) return err;

  // The decompressor reads through the target, so that a component that
  // adopted the format importer sees the reads.
  auto* imageDesc = reinterpret_cast<ImageDescriptor*>(*descriptor);
  // The descriptor's size is capped to 32 bits: 3,000,000,000 bytes become 2,147,483,647. The job
  // carries the full 64-bit size separately.
  imageDesc->dataSize = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));

  DecompressJob job;
  job.descriptor = descriptor;
  job.size = size;
  const ComponentInstance target = b.target;
  // Positions count from the start of the image data. With an offset of 512, position 100 asks the
  // target for byte 612, and readData adds the range offset to that if the call reaches it. Target
  // and offset are captured by value, so the callback does not depend on this frame.
  job.read = [target, offset](int64_t position, uint8_t* out, int32_t count) -> OSErr {
    const ComponentResult err = host::callComponent(target, kReadData, static_cast<void*>(out), offset + position, count);
    return static_cast<OSErr>(err);
  };
  // Pins are counted, so each return below has to undo this one. The error returns do so in a
  // comma expression that unpins first and then yields err.
  hostops::PinHandle(pixelMapHandle);
  // The job points at this local copy, which must therefore outlive the decompressImage call.
  const PixelMap destination = *reinterpret_cast<PixelMap*>(*pixelMapHandle);
  job.destination = &destination;
  if (ComponentResult err = askTarget(b, kGetSourceRect, &job.sourceRect)) return hostops::UnpinHandle(pixelMapHandle), err;
  if (ComponentResult err = askTarget(b, kGetMatrix, &job.matrix)) return hostops::UnpinHandle(pixelMapHandle), err;
  int32_t mode = kDitherCopy;
  // The result is ignored on purpose: if the target fails without writing a mode, the dither copy
  // set above remains. The cast gives the null its pointer type, since a bare nullptr would be
  // deduced as a different argument type.
  askTarget(b, kGetGraphicsMode, &mode, static_cast<RGBColor*>(nullptr));
  job.transferMode = static_cast<int16_t>(mode);
  // Clip and quality are taken straight from this instance, unlike the rectangle, matrix and mode,
  // which the target may override.
  job.clip = b.clip;
  job.accuracy = b.quality;
  const OSErr result = decompressImage(job);
  hostops::UnpinHandle(pixelMapHandle);
  return result;
}

// A routine can be reached by selector only if it is listed here. The table passes itself to
// hostCanDo as a template argument, so the entries and the can-do answer have one source.
constexpr SelectorTable kTable{
    layouts::importer(0x50),
    DispatchVariant::plain,
    DelegateWord::none,
    {
        {selectors::kOpen, routine<&open>()},
        {selectors::kClose, routine<&close>()},
        {selectors::kCanDo, routine<&hostCanDo<kTable>>()},
        {selectors::kVersion, routine<&versionOf>()},
        {selectors::kTarget, routine<&setTarget>()},
        {kImageDescriptor, routine<&imageDescriptor>()},
        {kDataOffsetAndSize, routine<&dataOffsetAndSize>()},
        {kReadData, routine<&readData>()},
        {kSetClip, routine<&setClip>()},
        {kGetClip, routine<&getClip>()},
        {kSetSourceRect, routine<&setSourceRect>()},
        {kGetSourceRect, routine<&getSourceRect>()},
        {kNaturalBounds, routine<&naturalBounds>()},
        {kDraw, routine<&draw>()},
        {kSetDrawingTarget, routine<&setDrawingTarget>()},
        {kGetDrawingTarget, routine<&getDrawingTarget>()},
        {kSetMatrix, routine<&setMatrix>()},
        {kGetMatrix, routine<&getMatrix>()},
        {kSetGraphicsMode, routine<&setGraphicsMode>()},
        {kGetGraphicsMode, routine<&getGraphicsMode>()},
        {kSetQuality, routine<&setQuality>()},
        {kGetQuality, routine<&getQuality>()},
        {kAliasedDataReference, routine<&noAlias>()},
        {kValidate, routine<&validate>()},
        {kMetadata, routine<&noMetadata>()},
        {kMIMETypeList, routine<&noMIMEList>()},
        {kImageCount, routine<&imageCount>()},
        {kSetImageIndex, routine<&setImageIndex>()},
        {kDefaultMatrix, routine<&defaultMatrix>()},
        {kDefaultGraphicsMode, routine<&defaultGraphicsMode>()},
        {kDefaultSourceRect, routine<&defaultSourceRect>()},
        {kColorProfile, routine<&noProfile>()},
        {kDestinationRect, routine<&destinationRect>()},
        {kSetDataFile, routine<&setDataFile>()},
        {kSetDataHandle, routine<&setDataHandle>()},
        {kGetDataReference, routine<&getDataReference>()},
        {kSetDataReference, routine<&setDataReference>()},
        {kGetDataReferenceRange64, routine<&getRange>()},
        {kSetDataReferenceRange64, routine<&setRange>()},
        {kGetFlags, routine<&getFlags>()},
        {kSetFlags, routine<&setFlags>()},
        {kGetImageIndex, routine<&getImageIndex>()},
    }};

ComponentResult dispatchBaseImporter(ComponentParamBlock* params, void* storage) { return hostDispatch(kTable, params, storage); }

}  // namespace

// Registers the dispatcher under both its name and its address.
void registerBaseImporter() {
  registerHostComponent({{fourcc("grip"), fourcc("grip"), fourcc("tsly")},
                         "Base graphics importer",
                         "Data source, drawing and everything a format importer leaves to it",
                         kVersion,
                         "dispatchBaseImporter",
                         &dispatchBaseImporter});
}

}  // namespace velumar::host

namespace velumar::hostops {

// Goes through the importer's own dispatch, so a format importer that finds its image data inside
// a larger file can answer with its own offset and size.
ComponentResult GetImporterDataOffsetAndSize(ComponentInstance importer, int64_t* offset, int64_t* size) {
  return host::callComponent(importer, importer_selectors::kDataOffsetAndSize, offset, size);
}

// The offset is passed on unchanged. When readData answers, it counts from the start of the data
// range, and a short read leaves zeros after the bytes that exist.
ComponentResult ReadImporterData(ComponentInstance importer, void* destination, int64_t offset, int32_t count) {
  return host::callComponent(importer, importer_selectors::kReadData, destination, offset, count);
}

}  // namespace velumar::hostops
