// The export driver (selector 1), the base exporter's own refusals (2, 4)
// and the compressor path (5) with its quality search.
#include "export/base/base_exporter.h"
#include "export/base/optional_host.h"
#include "export/base/picture.h"
#include "export/base/settings.h"
#include "framework/lifecycle.h"
#include "framework/owners.h"

namespace velumar::base_exporter {
namespace {

using namespace exporter_selectors;
using namespace importer_selectors;

// From a starting quality of up to 1056 (33 times 32) the search reaches its lowest quality by the
// 33rd attempt; from a higher one this count stops it.
constexpr int kMaxAttempts = 33;
constexpr uint32_t kQualityStep = 0x20;
constexpr uint32_t kOffscreenFlags = 0x1000;
constexpr int16_t kDefaultDepth = 24;

// ---- Source pixels -----------------------------------------------------------

// The pixels the compressor reads: the input's own pixel map (kind 1), or
// an offscreen the input was drawn into (kind 2).
class SourcePixels {
 public:
  SourcePixels() = default;
  SourcePixels(const SourcePixels&) = delete;
  SourcePixels& operator=(const SourcePixels&) = delete;
  ~SourcePixels() { release(); }

  // DEEP lets an importer's 16-bit-per-sample image draw at its own pixel
  // format when its plain depth is the one chosen (24 for 'b48r', 32 for
  // 'b64a'...), so that a compressor that takes deep sources keeps 16 bits.
  OSErr obtain(Storage* storage, int16_t depth, const export_settings::Resolution* resolution, bool deep = false);
  // Borrowed from this object: the handle is good until the next obtain() or the destructor.
  Handle pixelMap() const { return pixelMap_; }
  int16_t depth() const { return depth_; }
  bool deep() const { return deep_; }

 private:
  OSErr useInputPixelMap(Handle pixelMap, const export_settings::Resolution* resolution);
  OSErr drawDataInput(Storage* storage, const export_settings::Resolution* resolution);
  OSErr drawPictureOrImporter(Storage* storage, const export_settings::Resolution* resolution);
  void setResolution(const export_settings::Resolution& resolution);
  void release();

  enum class Kind { none, inputPixelMap, offscreen } kind_ = Kind::none;
  Handle pixelMap_ = nullptr;
  OwnedOffscreen offscreen_;
  uint32_t savedPixelsState_ = 0;
  bool swappedResolution_ = false;
  Fixed savedHorizontal_ = 0, savedVertical_ = 0;
  int16_t depth_ = 0;
  bool allowDeep_ = false;
  bool deep_ = false;
};

// The deep pixel format an image descriptor names (16-bit samples), or 0.
OSType deepFormatOf(Handle descriptor) {
  Handle extension = nullptr;
  if (host::GetDescriptorExtension(descriptor, &extension, kPixelFormatExtension, 1) != kNoError || !extension) return 0;
  const OwnedHandle owned(extension);
  // A missing or too short extension, and any format outside the four below, answers 0, which the
  // caller reads as an image without deep samples.
  if (host::HandleByteCount(extension) < 4) return 0;
  const OSType format = loadU32be(*extension);
  switch (format) {
    case kRGB48PixelFormat:
    case kARGB64PixelFormat:
    case kGrey16PixelFormat:
    case kGreyAlpha32PixelFormat:
      return format;
    default:
      return 0;
  }
}

PixelMap* recordOf(Handle pixelMap) { return reinterpret_cast<PixelMap*>(*pixelMap); }

void SourcePixels::setResolution(const export_settings::Resolution& resolution) {
  PixelMap* map = recordOf(pixelMap_);
  map->horizontalResolution = resolution.horizontal;
  map->verticalResolution = resolution.vertical;
}

OSErr SourcePixels::useInputPixelMap(Handle pixelMap, const export_settings::Resolution* resolution) {
  if (!pixelMap || host::HandleByteCount(pixelMap) < static_cast<int64_t>(sizeof(PixelMap))) return kParamError;
  // Recorded before pinning, so that a failed pin still has its pixel state put back by release().
  kind_ = Kind::inputPixelMap;
  pixelMap_ = pixelMap;
  savedPixelsState_ = host::GetPixelsState(pixelMap);
  if (!host::PinPixels(pixelMap)) return kParamError;
  // The input's map is borrowed, not copied, so the export resolution is written into the map
  // itself and the former values are kept for release().
  if (resolution) {
    PixelMap* map = recordOf(pixelMap);
    savedHorizontal_ = map->horizontalResolution;
    savedVertical_ = map->verticalResolution;
    swappedResolution_ = true;
    setResolution(*resolution);
  }
  return kNoError;
}

OSErr SourcePixels::drawDataInput(Storage* storage, const export_settings::Resolution* resolution) {
  if (!storage->inputDescriptor) return kParamError;
  DrawingPort* made = nullptr;
  const OSErr created = host::NewOffscreenForDescriptor(&made, storage->inputDescriptor, kOffscreenFlags);
  offscreen_.reset(made);
  if (created) return created;
  kind_ = Kind::offscreen;
  pixelMap_ = host::OffscreenPixelMap(made);
  host::PinPixels(pixelMap_);
  if (resolution) setResolution(*resolution);
  Rect bounds{};
  if (OSErr err = host::GetPortBounds(made, &bounds)) return err;
  if (OSErr err = host::SetDrawingTarget(made, nullptr)) return err;
  // The null source stands for the input's full extent, as drawInputImage reads it, so the whole
  // image is scaled to the offscreen's bounds.
  return static_cast<OSErr>(askTarget(storage, kDrawInputImage, made, static_cast<GraphicsDevice*>(nullptr),
                                      static_cast<const Rect*>(nullptr), &bounds));
}

OSErr SourcePixels::drawPictureOrImporter(Storage* storage, const export_settings::Resolution* resolution) {
  Rect bounds{};
  export_settings::Resolution own;
  // An indexed image drawn at an indexed depth keeps its own colours: the
  // offscreen takes the image's colour table.
  OwnedColorTable imageTable;
  OSType deepFormat = 0;
  if (storage->inputImporter) {
    if (ComponentResult err = host::callComponent(storage->inputImporter, kDestinationRect, &bounds)) return static_cast<OSErr>(err);
    Handle raw = nullptr;
    const ComponentResult described = host::callComponent(storage->inputImporter, kImageDescriptor, &raw);
    const OwnedHandle descriptor(raw);
    if (described) return static_cast<OSErr>(described);
    if (!descriptor || host::HandleByteCount(raw) < kImageDescriptorSize) return kCodecDataError;
    const auto& d = *reinterpret_cast<const ImageDescriptor*>(*raw);
    own = {d.horizontalResolution, d.verticalResolution};
    // The deep format is taken only if its plain depth is the depth asked for; otherwise the image
    // is drawn at the plain depth, even if it has 16-bit samples.
    if (const OSType format = deepFormatOf(raw); allowDeep_ && format && plainDepth(static_cast<int32_t>(format)) == depth_)
      deepFormat = format;
    Handle table = nullptr;
    // The table fits only when the image and the offscreen have the same indexed depth: an 8-bit
    // image drawn at 8 brings its table, while at 4 its entries would not match the pixels, so
    // none is passed.
    if ((depth_ == 1 || depth_ == 2 || depth_ == 4 || depth_ == 8) && d.depth == depth_ &&
        host::GetDescriptorColorTable(raw, &table) == kNoError)
      imageTable.reset(table);
  } else {
    PictureFrame frame;
    if (OSErr err = readPictureFrame(storage->inputPicture, &frame)) return err;
    bounds = frame.bounds;
    own = {frame.horizontalResolution, frame.verticalResolution};
  }
  if (bounds.bottom <= bounds.top || bounds.right <= bounds.left) return kCodecDataError;

  // Grey depths draw as indexed pixels over the host's grey table.
  OSType offscreenDepth = deepFormat ? deepFormat : static_cast<OSType>(depth_);
  deep_ = deepFormat != 0;
  OwnedColorTable greyTable;
  if (!deep_ && (depth_ == 34 || depth_ == 36 || depth_ == 40)) {
    greyTable.reset(host::GetGreyColorTable(depth_));
    if (!greyTable) return detail::allocationError();
    // Depths 34, 36 and 40 become 2, 4 and 8 bits per pixel for the offscreen, while the host's
    // table is asked for by the original number and depth_ keeps it, so the compressor is still
    // told a grey depth.
    offscreenDepth = static_cast<OSType>(depth_ - 32);
  }
  DrawingPort* offscreen = nullptr;
  const OSErr made = host::NewOffscreen(&offscreen, offscreenDepth, &bounds, greyTable ? greyTable.get() : imageTable.get(),
                                        nullptr, kOffscreenFlags);
  offscreen_.reset(offscreen);
  if (made) return made;
  kind_ = Kind::offscreen;
  pixelMap_ = host::OffscreenPixelMap(offscreen);
  host::PinPixels(pixelMap_);
  // A resolution from the settings wins over the image's own; either way the compressor sees one
  // of them and not what the new offscreen came with.
  setResolution(resolution ? *resolution : own);
  if (OSErr err = host::SetDrawingTarget(offscreen, nullptr)) return err;
  // The image may not cover the whole offscreen, and uncovered pixels would otherwise be
  // compressed as whatever the new buffer held.
  if (OSErr err = host::ClearRectToBackground(&bounds)) return err;

  if (!storage->inputImporter) return drawPictureInRect(storage->inputPicture, &bounds);
  const ComponentInstance importer = storage->inputImporter;
  DrawingPort* savedPort = nullptr;
  GraphicsDevice* savedDevice = nullptr;
  if (ComponentResult err = host::callComponent(importer, kGetDrawingTarget, &savedPort, &savedDevice)) return static_cast<OSErr>(err);
  if (ComponentResult err = host::callComponent(importer, kSetDrawingTarget, offscreen, static_cast<GraphicsDevice*>(nullptr)))
    return static_cast<OSErr>(err);
  // Only the importer's target is switched: the offscreen was made for its own destination
  // rectangle, so its matrix and clip can stay. The old target is put back whether or not drawing
  // worked, and the drawing result is returned.
  const ComponentResult drawn = host::callComponent(importer, kDraw);
  host::callComponent(importer, kSetDrawingTarget, savedPort, savedDevice);
  return static_cast<OSErr>(drawn);
}

OSErr SourcePixels::obtain(Storage* storage, int16_t depth, const export_settings::Resolution* resolution, bool deep) {
  // Dropping the earlier pixels first allows a second call on the same object, which
  // compressAndWrite makes when a compressor refuses a deep image.
  release();
  allowDeep_ = deep;
  deep_ = false;
  DrawingPort* savedPort = nullptr;
  GraphicsDevice* savedDevice = nullptr;
  host::GetDrawingTarget(&savedPort, &savedDevice);
  depth_ = depth;
  if (depth_ == 0) {
    int32_t inputDepth = 0;
    // The status is not looked at: an input that cannot tell its depth leaves 0 here and gets the
    // default of 24.
    askTarget(storage, kGetInputImageDepth, &inputDepth);
    depth_ = inputDepth ? plainDepth(inputDepth) : kDefaultDepth;
  }
  OSErr result = kParamError;
  if (storage->inputPixelMap) result = useInputPixelMap(storage->inputPixelMap, resolution);
  else if (storage->inputOffscreen) result = useInputPixelMap(host::OffscreenPixelMap(storage->inputOffscreen), resolution);
  else if (storage->inputPicture || storage->inputImporter) result = drawPictureOrImporter(storage, resolution);
  else if (storage->inputMemory || storage->inputDataReference) result = drawDataInput(storage, resolution);
  // The drawing helpers point the host at the offscreen and return early on errors, so the target
  // is put back here for all of them.
  host::SetDrawingTarget(savedPort, savedDevice);
  return result;
}

void SourcePixels::release() {
  switch (kind_) {
    case Kind::inputPixelMap:
      if (swappedResolution_) setResolution({savedHorizontal_, savedVertical_});
      host::SetPixelsState(pixelMap_, savedPixelsState_);
      break;
    case Kind::offscreen:
      break;
    case Kind::none:
      break;
  }
  offscreen_.reset();
  pixelMap_ = nullptr;
  kind_ = Kind::none;
}

// ---- Owned pieces of the compressor path ----------------------------------------

// The compressor's output buffer, from temporary memory when the host has
// real temporary memory.
class OutputBuffer {
 public:
  explicit OutputBuffer(bool temporary) : temporary_(temporary) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() { release(); }

  OSErr allocate(int32_t size) {
    // The old buffer goes before the new one is requested, so the two never take up memory
    // together; its contents are lost.
    release();
    if (temporary_) {
      fromTemporary_ = host::AllocTemporaryHandle(size, &handle_) == kNoError && handle_;
      if (!fromTemporary_) handle_ = nullptr;
    }
    // Ordinary memory is the fallback when temporary memory is not wanted or not to be had;
    // fromTemporary_ keeps which of the two release calls fits the handle.
    if (!handle_) handle_ = host::AllocHandle(size);
    if (!handle_) return detail::allocationError();
    host::PinHandle(handle_);
    return kNoError;
  }
  // Needs a successful allocate() before it; the pin keeps the address steady until the next
  // allocate() or the destructor.
  uint8_t* data() const { return *handle_; }

 private:
  void release() {
    if (!handle_) return;
    host::UnpinHandle(handle_);
    if (fromTemporary_) host::ReleaseTemporaryHandle(handle_);
    else host::ReleaseHandle(handle_);
    handle_ = nullptr;
    fromTemporary_ = false;
  }

  bool temporary_;
  bool fromTemporary_ = false;
  Handle handle_ = nullptr;
};

// The progress the compressor reports to: the stored procedure, the host's
// default progress, or none.
const ProgressRecord* compressionProgress(const Storage* storage, ProgressRecord* scratch) {
  if (storage->progress.procedure == kDefaultProgressProc) {
    *scratch = {kDefaultProgressProc, nullptr};
    return scratch;
  }
  // The result may point at scratch or into the storage, so both must outlive its use.
  return storage->progress.procedure ? &storage->progress : nullptr;
}

// The settings, codec and quality search of the compressor path; the
// caller keeps the last descriptor.
OSErr compressAndWrite(Storage* storage, Handle settings, OwnedHandle& lastDescriptor) {
  export_settings::Spatial spatial;
  if (export_settings::readSpatial(settings, &spatial)) return kParamError;
  uint32_t targetSize = 0;
  // Without a target size the loop below compresses once, at the requested quality.
  const bool hasTargetSize = export_settings::readTargetDataSize(settings, &targetSize);
  export_settings::Resolution resolution;
  const bool hasResolution = export_settings::readResolution(settings, &resolution);
  OSErr copyError = kNoError;
  const OwnedHandle codecSettings(export_settings::copyCodecSettings(settings, &copyError));
  if (copyError) return copyError;

  // The codec: a choice among the compressors of the type, or a component.
  OwnedInstance codec;
  // A value in the range from kSmallestCodec to kAnyCodec is a selection rule the host applies to
  // the codec type; any other value is itself the component. If no component comes out, no
  // instance is opened and the host calls below get a null one.
  const Component component = spatial.codec >= export_settings::kSmallestCodec && spatial.codec <= export_settings::kAnyCodec
                                  ? host::FindCodecComponent(spatial.codecType, spatial.codec)
                                  : static_cast<Component>(spatial.codec);
  if (component) {
    codec.reset(host::OpenComponentInstance(component));
    if (!codec) return kCannotOpenHandlerError;
    if (codecSettings)
      if (ComponentResult err = host::callComponent(codec.get(), codec_selectors::kSetSettings, codecSettings.get()))
        return static_cast<OSErr>(err);
  }

  // A deep image is offered to the compressor at its own format first; a
  // compressor that refuses it gets the image drawn at the plain depth.
  SourcePixels source;
  uint32_t quality = spatial.quality;
  int32_t bufferSize = 0;
  if (OSErr err = source.obtain(storage, spatial.depth, hasResolution ? &resolution : nullptr, true)) return err;
  OSErr sized = host::MaxCompressedByteCount(recordOf(source.pixelMap()), &recordOf(source.pixelMap())->bounds, source.depth(),
                                             quality, spatial.codecType, codec.get(), &bufferSize);
  if (sized && source.deep()) {
    if (OSErr err = source.obtain(storage, spatial.depth, hasResolution ? &resolution : nullptr, false)) return err;
    sized = host::MaxCompressedByteCount(recordOf(source.pixelMap()), &recordOf(source.pixelMap())->bounds, source.depth(),
                                         quality, spatial.codecType, codec.get(), &bufferSize);
  }
  if (sized) return sized;
  const PixelMap* map = recordOf(source.pixelMap());
  const Rect rect = map->bounds;
  const int16_t depth = source.depth();
  ProgressRecord scratch;
  const ProgressRecord* progress = compressionProgress(storage, &scratch);
  OutputBuffer buffer(storage->temporaryMemoryUsable);
  // Each round compresses the whole image again, 32 lower in quality, until the result fits the
  // target. Starting at 100 the qualities tried are 100, 68, 36 and 4; 4 is not above the step, so
  // that result is written even if it is still too large.
  for (int attempt = 1;; ++attempt) {
    if (OSErr err = buffer.allocate(bufferSize)) return err;
    // Each attempt gets a fresh, cleared descriptor, since the compressor fills it in; the one
    // before is released by the reset.
    lastDescriptor.reset(host::AllocClearedHandle(kImageDescriptorSize));
    if (!lastDescriptor) return detail::allocationError();
    if (OSErr err = host::CompressPixelMap(map, &rect, depth, quality, spatial.codecType, codec.get(), nullptr, 0, 0, nullptr,
                                           progress, lastDescriptor.get(), buffer.data()))
      return err;
    const auto produced = static_cast<uint32_t>(reinterpret_cast<const ImageDescriptor*>(*lastDescriptor.get())->dataSize);
    // The last quality the search may try is the step itself: lowering
    // further reaches 0 (or, from a quality that is not a multiple of the
    // step, would wrap around).
    const bool last = !hasTargetSize || produced <= targetSize || attempt == kMaxAttempts || quality <= kQualityStep;
    if (last) return static_cast<OSErr>(askTarget(storage, kWriteOutputData, static_cast<const void*>(buffer.data()), produced));
    quality -= kQualityStep;
    // The buffer must be able to hold the largest result at the new quality, so the bound is asked
    // again before the next allocation.
    if (OSErr err = host::MaxCompressedByteCount(map, &rect, depth, quality, spatial.codecType, codec.get(), &bufferSize)) return err;
  }
}

}  // namespace

ComponentResult exportImage(Storage* storage, uint32_t* sizeWritten) {
  if (!hasAnyInput(storage) || !storage->outputDataReference) return kParamError;
  // Writing starts at the beginning of the output, which also lets the mark read at the end serve
  // as the size written.
  if (ComponentResult err = askTarget(storage, kSetOutputMark, uint32_t{0})) return err;
  // True stands when the target gives no answer, so transcoding is tried first unless it is
  // switched off.
  bool dontRecompress = true;
  askTarget(storage, kGetDontRecompress, &dontRecompress);

  Handle rawSettings = nullptr;
  OwnedContainer settings;
  ComponentResult result = 0;
  bool decided = false;
  if (dontRecompress) {
    bool can = false;
    const ComponentResult asked = askTarget(storage, kCanTranscode, &can);
    // kBadSelectorError means the target does not know the question and counts as a no. Any other
    // error ends the export, as does a transcode that was tried and failed: neither falls back to
    // recompression.
    if (asked != 0 && asked != kBadSelectorError) result = asked, decided = true;
    else if (asked == 0 && can) result = askTarget(storage, kTranscode), decided = true;
  }
  if (!decided) {
    bool can = false;
    const ComponentResult asked = askTarget(storage, kCanUseCompressor, &can, &rawSettings);
    settings.reset(rawSettings);
    if (asked != 0 && asked != kBadSelectorError) result = asked;
    else if (asked == 0 && can) result = askTarget(storage, kUseCompressor, rawSettings, static_cast<Handle*>(nullptr));
    else result = askTarget(storage, kStandaloneExport);
  }

  // The mark is read before closeOutput, after failed routes as well as good ones.
  if (sizeWritten) askTarget(storage, kGetOutputMark, sizeWritten);
  settings.reset();
  closeOutput(storage);
  return result;
}

// Together with canUseCompressor below this is a plain no: unless the target answers one of the
// two differently, exportImage ends in kStandaloneExport.
ComponentResult canTranscode(Storage*, bool* can) {
  if (!can) return kParamError;
  *can = false;
  return 0;
}

ComponentResult canUseCompressor(Storage*, bool* can, Handle* settings) {
  if (!can && !settings) return kParamError;
  if (can) *can = false;
  if (settings) *settings = nullptr;
  return 0;
}

ComponentResult useCompressor(Storage* storage, Handle settings, Handle* descriptor) {
  if (descriptor) *descriptor = nullptr;
  if (!settings) return kParamError;
  OwnedHandle last;
  const OSErr result = compressAndWrite(storage, settings, last);
  // The last attempt's descriptor passes to the caller, who must release it, even when an error is
  // returned; it is null if the failure came before the first descriptor was made. Without an out
  // pointer it is freed here.
  if (descriptor) *descriptor = last.release();
  return result;
}

}  // namespace velumar::base_exporter
