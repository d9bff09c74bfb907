// The PNG compressor ('imco' 'png '): turns one source pixel map into a
// complete PNG file in a single band. The encoding is the core's
// (png_encoder.h); this file is the component around it: the codec protocol,
// the deflater on the host's data compressor, the output through the
// request's buffer and flush procedure, and the settings with their dialog.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "formats/png/png_component_support.h"
#include "formats/png/png_encoder.h"
#include "formats/png/png_layout.h"
#include "formats/png/png_settings.h"
#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/owners.h"
#include "framework/resources.h"
#include "resources/ids.h"
#include "velumar/codec.h"
#include "velumar/data_compressor.h"
#include "velumar/dialogs.h"

namespace velumar::png {
namespace {

constexpr uint32_t kVersion = ids::kPngCompressor.reports;
constexpr int16_t kCodecInfoId = ids::kPngCodecInfo;
constexpr int16_t kStringListId = ids::kPngCompressorStrings;
constexpr int16_t kDialogId = ids::kPngCompressorDialog;
constexpr int16_t kItemListId = ids::kPngCompressorDialog;
constexpr int16_t kFilterMenuId = ids::kPngCompressorFilterMenu;
constexpr OSType kHostVersionAttribute = fourcc("vlim");

constexpr int16_t kOkItem = 1;
constexpr int16_t kCancelItem = 2;
// The settings items, counted from the offset they are installed at.
constexpr int16_t kInterlaceItem = 1;
constexpr int16_t kFilterItem = 2;

// Entries of 'STR#' -19117.
constexpr int kNotInterlacedString = 1;
constexpr int kInterlacedString = 2;
constexpr int kFilterTemplateString = 3;
constexpr int kFirstFilterNameString = 4;  // "Best", then as filterNameIndex counts

// Settings items for a dialog of the host's (selectors 0x2E to 0x33).
namespace item_selectors {
constexpr int16_t kGetItems = 0x2E;
constexpr int16_t kInstall = 0x2F;
constexpr int16_t kEvent = 0x30;
constexpr int16_t kItemHit = 0x31;
constexpr int16_t kRemove = 0x32;
constexpr int16_t kValidate = 0x33;
}  // namespace item_selectors

// Output of the deflater per call while the colour profile is deflated.
constexpr std::size_t kProfileOutputStep = 256;

struct Storage {
  CodecWords words;
  uint32_t interlace;
  FilterSetting filter;
  Handle profile;  // ICC bytes, or none
  OSType firstSourceFormat;
  bool sourceFormatRecorded;
  // The filter menu while the settings items are installed in a dialog.
  MenuRef filterMenu;

  void initialize() { filter = kDefaultFilterSetting; }
  void release() {
    if (filterMenu) host::ReleaseMenu(filterMenu);
    filterMenu = nullptr;
    if (profile) host::ReleaseHandle(profile);
    profile = nullptr;
  }
};

// ---- The deflater on the host's data compressor ---------------------------

class HostDeflater final : public Deflater {
 public:
  explicit HostDeflater(ComponentInstance compressor) : compressor_(compressor) {}

  Status begin() override {
    // A cleared record starts a new stream.
    stream_ = {};
    firstCall_ = true;
    wholeInput_ = false;
    return Status::success();
  }

  Status deflate(DeflateBuffers& buffers, bool finish, bool& finished) override {
    // A stream handed over whole (the colour profile) is taken in small
    // output steps; the image data fill the IDAT buffer directly.
    if (firstCall_) wholeInput_ = finish;
    firstCall_ = false;
    std::span<uint8_t> output = buffers.output;
    if (wholeInput_) output = output.first(std::min(output.size(), kProfileOutputStep));
    stream_.nextInput = buffers.input.data();
    stream_.inputAvailable = buffers.input.size();
    stream_.nextOutput = output.data();
    stream_.outputAvailable = output.size();
    finished = false;
    if (OSErr err = host::CompressDataPartial(compressor_, &stream_, finish, &finished)) return Status::host(err);
    if (stream_.inputAvailable > buffers.input.size() || stream_.outputAvailable > output.size())
      return outputFailed("the data compressor overran its buffers");
    const std::size_t consumed = buffers.input.size() - static_cast<std::size_t>(stream_.inputAvailable);
    const std::size_t produced = output.size() - static_cast<std::size_t>(stream_.outputAvailable);
    buffers.input = buffers.input.subspan(consumed);
    buffers.output = buffers.output.subspan(produced);
    return Status::success();
  }

 private:
  ComponentInstance compressor_;
  DataCompressorStream stream_{};
  bool firstCall_ = true;
  bool wholeInput_ = false;
};

// ---- Sources ------------------------------------------------------------------

// The source's pixel format as the layout tables name it: its format code,
// or its pixel size when it names none. The host's 24-bit pixels are 32-bit
// words whose first byte is unused, which is how 32-bit ARGB is read.
OSType sourceFormatOf(const PixelMap& source) {
  const OSType format = source.pixelFormat ? source.pixelFormat : static_cast<OSType>(source.pixelSize);
  return format == 24 ? OSType{32} : format;
}

const ImageDescriptor& descriptorOf(const CompressRequest& request) {
  return *reinterpret_cast<const ImageDescriptor*>(*request.descriptor);
}

bool isSupportedPixelSize(int16_t size) {
  switch (size) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
    case 48:
    case 64:
      return true;
    default:
      return false;
  }
}

// The source rows of the request: the pixel map's base address is its
// top-left pixel, rows are its row bytes apart.
ComponentResult sourcePixels(const CompressRequest& request, const ImageDescriptor& descriptor, SourcePixels& pixels) {
  const PixelMap& map = request.source;
  if (!isSupportedPixelSize(map.pixelSize)) return kParamError;
  if (!map.baseAddress || descriptor.width <= 0 || descriptor.height <= 0) return kParamError;
  if (map.bounds.right - map.bounds.left < descriptor.width || map.bounds.bottom - map.bounds.top < descriptor.height)
    return kParamError;
  const int32_t rowBytes = host::GetPixelMapRowBytes(&map);
  if (rowBytes <= 0) return kParamError;
  const uint64_t rowPixelBytes = (uint64_t(uint16_t(map.pixelSize)) * uint16_t(descriptor.width) + 7) / 8;
  const uint64_t span = uint64_t(uint32_t(rowBytes)) * uint16_t(descriptor.height - 1) + rowPixelBytes;
  pixels.bytes = std::span<const uint8_t>(map.baseAddress, static_cast<std::size_t>(span));
  pixels.rowBytes = static_cast<std::size_t>(rowBytes);
  pixels.width = static_cast<uint32_t>(descriptor.width);
  pixels.height = static_cast<uint32_t>(descriptor.height);
  pixels.depth = descriptor.depth;
  pixels.format = sourceFormatOf(map);
  return kNoError;
}

// The descriptor's colour table as PLTE entries; empty when it has none.
// Only indexed images need it.
std::vector<PaletteEntry> paletteOf(Handle descriptor) {
  std::vector<PaletteEntry> palette;
  Handle raw = nullptr;
  if (host::GetDescriptorColorTable(descriptor, &raw) != kNoError || !raw) return palette;
  const OwnedColorTable table(raw);
  const int64_t bytes = host::HandleByteCount(raw);
  if (bytes < kColorTableHeaderSize) return palette;
  ColorTableHeader header;
  std::memcpy(&header, *raw, sizeof header);
  const int64_t count = int64_t{header.size} + 1;
  // More entries than PLTE can hold are passed on so that the encoder
  // refuses them; a table shorter than it claims counts as none.
  if (count <= 0 || kColorTableHeaderSize + count * int64_t{sizeof(ColorSpec)} > bytes) return palette;
  palette.reserve(static_cast<std::size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    ColorSpec spec;
    std::memcpy(&spec, *raw + kColorTableHeaderSize + i * int64_t{sizeof(ColorSpec)}, sizeof spec);
    palette.push_back({spec.red, spec.green, spec.blue});
  }
  return palette;
}

std::optional<uint32_t> hostVersion() {
  int32_t version = 0;
  if (host::QuerySystemAttribute(kHostVersionAttribute, &version) != kNoError) return std::nullopt;
  return static_cast<uint32_t>(version);
}

// The host clock's time in UTC; the start of 1970 when it cannot be read.
PngTime currentTime() {
  constexpr int16_t kUtc = 0;
  int16_t fields[7] = {};
  PngTime time;
  time.year = 1970;
  if (host::GetHostDateTime(kUtc, fields) != kNoError) return time;
  time.year = static_cast<uint16_t>(fields[0]);
  time.month = static_cast<uint8_t>(fields[1]);
  time.day = static_cast<uint8_t>(fields[2]);
  time.hour = static_cast<uint8_t>(fields[3]);
  time.minute = static_cast<uint8_t>(fields[4]);
  time.second = static_cast<uint8_t>(fields[5]);
  return time;
}

std::span<const uint8_t> bytesOf(Handle handle) {
  if (!handle) return {};
  return {*handle, static_cast<std::size_t>(host::HandleByteCount(handle))};
}

void reportProgress(const ProgressRecord& progress, int16_t message) {
  if (progress.procedure && progress.procedure != kDefaultProgressProc) progress.procedure(message, 0, progress.refCon);
}

// ---- Codec protocol -------------------------------------------------------------

// Selector 2.
ComponentResult maxCompressionSize(Storage* storage, const PixelMap* source, const Rect* rect, int16_t depth, uint32_t,
                                   int32_t* size) {
  if (!rect || !size) return kParamError;
  SourceRequest wanted;
  if (!chooseSourceFormat(depth, source ? sourceFormatOf(*source) : 0, wanted)) return kParamError;
  const int32_t width = rect->right - rect->left;
  const int32_t height = rect->bottom - rect->top;
  if (width < 0 || height < 0) return kParamError;
  const auto bound = maxCompressedSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height), wanted.bitsPerPixel,
                                       storage->profile ? static_cast<std::size_t>(host::HandleByteCount(storage->profile)) : 0);
  if (!bound || *bound > uint64_t{INT32_MAX}) return kParamError;
  *size = static_cast<int32_t>(*bound);
  return kNoError;
}

// Selector 3.
ComponentResult preCompress(Storage* storage, CompressRequest* request) {
  if (!request || !request->descriptor || !request->capabilities) return kParamError;
  const ImageDescriptor& descriptor = descriptorOf(*request);
  const OSType format = request->source.pixelFormat ? request->source.pixelFormat : static_cast<OSType>(request->source.pixelSize);
  SourceRequest wanted;
  if (const Status status = chooseSourceFormat(descriptor.depth, sourceFormatOf(request->source), wanted); !status)
    return toResult(status);
  CapabilityRecord& capabilities = *request->capabilities;
  capabilities.wantedPixelSize = wanted.pixelSize;
  capabilities.bandMinimum = descriptor.height;  // the whole image is one band
  capabilities.bandIncrement = 0;
  capabilities.extendWidth = 0;
  capabilities.extendHeight = 0;
  request->wantedSourcePixelType = wanted.pixelFormat;
  if (!storage->sourceFormatRecorded) {
    // The first source seen decides sBIT: a 16-bit image the host widens
    // for us still has only 5 or 6 significant bits per sample.
    storage->firstSourceFormat = format;
    storage->sourceFormatRecorded = true;
  }
  return kNoError;
}

// Selector 4.
ComponentResult bandCompress(Storage* storage, CompressRequest* request) {
  if (!request || !request->descriptor) return kParamError;
  reportProgress(request->progress, kProgressOpen);
  const ComponentResult result = [&]() -> ComponentResult {
    const ImageDescriptor descriptor = descriptorOf(*request);
    EncodeRequest encode;
    if (ComponentResult r = sourcePixels(*request, descriptor, encode.source)) return r;
    if (request->conditionFlags & kConditionFirstBand) reinterpret_cast<ImageDescriptor*>(*request->descriptor)->dataSize = 0;

    const std::vector<PaletteEntry> palette =
        descriptor.depth >= 2 && descriptor.depth <= 8 ? paletteOf(request->descriptor) : std::vector<PaletteEntry>{};
    encode.interlaced = storage->interlace != 0;
    encode.filter = storage->filter;
    encode.palette = palette;
    encode.iccProfile = bytesOf(storage->profile);
    encode.horizontalResolution = descriptor.horizontalResolution;
    encode.verticalResolution = descriptor.verticalResolution;
    encode.hostVersion = hostVersion();
    encode.time = currentTime();
    encode.firstSourceFormat = storage->firstSourceFormat;

    // Without a flush procedure the caller sized the buffer from our
    // maximum size; a buffer of unknown size is taken to be that large.
    std::size_t capacity = request->bufferSize > 0 ? static_cast<std::size_t>(request->bufferSize) : 0;
    const FlushRecord flush = request->flush;
    if (!flush.procedure && capacity == 0) {
      SourceRequest wanted;
      // A depth it cannot write leaves no bound here and fails in encodePng.
      (void)chooseSourceFormat(descriptor.depth, encode.source.format, wanted);
      const auto bound = maxCompressedSize(encode.source.width, encode.source.height, wanted.bitsPerPixel, encode.iccProfile.size());
      if (bound && *bound <= SIZE_MAX) capacity = static_cast<std::size_t>(*bound);
    }
    if (!request->data) capacity = 0;
    BufferedOutput::Flush flushBuffer;
    if (flush.procedure) {
      flushBuffer = [flush](std::span<const uint8_t> filled) -> ComponentResult {
        return flush.procedure(const_cast<uint8_t*>(filled.data()), static_cast<int32_t>(filled.size()), flush.refCon);
      };
    }
    BufferedOutput output(std::span<uint8_t>(request->data, capacity), std::move(flushBuffer));

    OwnedInstance compressor;
    if (OSErr err = host::OpenDefaultInto(kDataCompressorType, kZlibDataCompressor, compressor.out())) return err;
    if (!compressor.get()) return kCannotOpenHandlerError;
    HostDeflater deflater(compressor.get());
    if (const Status status = encodePng(encode, deflater, output); !status) return toResult(status);
    if (const Status status = output.finish(); !status) return toResult(status);

    if (request->conditionFlags & kConditionLastBand) {
      if (output.total() > uint64_t{INT32_MAX}) return kCodecFlushError;
      reinterpret_cast<ImageDescriptor*>(*request->descriptor)->dataSize = static_cast<int32_t>(output.total());
      request->similarity = 0;
    }
    return kNoError;
  }();
  reportProgress(request->progress, kProgressClose);
  return result;
}

// ---- Settings -----------------------------------------------------------------

// Selector 0x0D: the settings a container holds; values we do not know
// leave the setting as it was.
ComponentResult setSettings(Storage* storage, Handle settings) {
  if (!settings || host::HandleByteCount(settings) == 0) return kNoError;
  if (!atoms::looksLikeContainer(settings)) return kParamError;
  if (auto interlace = atoms::readU32(settings, atoms::kRoot, kInterlaceAtom); interlace && isValidInterlace(*interlace))
    storage->interlace = *interlace;
  if (auto value = atoms::readU32(settings, atoms::kRoot, kFilterAtom))
    if (auto filter = filterSettingFromValue(*value)) storage->filter = *filter;
  if (const int32_t atom = host::ChildAtomByIndex(settings, atoms::kRoot, kProfileAtom, atoms::kFirst, nullptr)) {
    const int32_t size = host::GetAtomDataSize(settings, atom);
    OwnedHandle profile;
    if (size > 0) {
      profile.reset(host::AllocHandle(size));
      if (!profile) return detail::allocationError();
      int32_t copied = 0;
      if (OSErr err = host::CopyAtomDataOut(settings, atom, size, *profile, &copied)) return err;
    }
    if (storage->profile) host::ReleaseHandle(storage->profile);
    storage->profile = profile.release();
  }
  return kNoError;
}

// Writes the settings into a caller's handle, replacing what it held.
ComponentResult writeSettings(const Storage& storage, Handle settings) {
  OwnedContainer container;
  if (OSErr err = buildCodecSettings(storage.interlace, storage.filter, storage.profile, container)) return err;
  if (OSErr err = host::ResizeHandle(settings, 0)) return err;
  return host::AppendHandleToHandle(container.get(), settings);
}

// Selector 0x0C.
ComponentResult getSettings(Storage* storage, Handle settings) {
  if (!settings) return kParamError;
  return writeSettings(*storage, settings);
}

// Selector 0x1A.
ComponentResult settingsAsText(Storage* storage, Handle* text) {
  if (!text) return kParamError;
  *text = nullptr;
  StringList strings;
  if (OSErr err = strings.load(storage->words.self, kStringListId)) return err;
  OwnedHandle lines(host::AllocHandle(0));
  if (!lines) return detail::allocationError();
  const int interlace = storage->interlace ? kInterlacedString : kNotInterlacedString;
  if (OSErr err = AppendSettingsLine(strings.at(interlace), nullptr, lines.get())) return err;
  const char* filterName = strings.at(kFirstFilterNameString + filterNameIndex(storage->filter));
  if (OSErr err = AppendSettingsLine(strings.at(kFilterTemplateString), filterName, lines.get())) return err;
  *text = lines.release();
  return kNoError;
}

// ---- Settings items in a dialog -------------------------------------------------

// The requested size's second field of -1 asks for the default items.
constexpr int16_t kDefaultItemsRequest = -1;

// Selector 0x2E (requested size, out items): the detached item list 'dito'
// -19117, which becomes the caller's.
ComponentResult settingsItems(Storage* storage, const Point* size, Handle* items) {
  if (!items || !size) return kParamError;
  *items = nullptr;
  if (size->h != kDefaultItemsRequest) return kBadSelectorError;
  return host::LoadComponentResource(storage->words.self, kDetachedItemListResourceType, kItemListId, items);
}

ControlRef controlOf(DialogRef dialog, int16_t item) {
  int16_t kind = 0;
  ControlRef control = nullptr;
  Rect rect;
  if (host::GetDialogItemInfo(dialog, item, &kind, &control, &rect) != kNoError) return nullptr;
  return control;
}

// Selector 0x2F: sets the items appended at `offset` from the settings.
ComponentResult installItems(Storage* storage, DialogRef dialog, int16_t offset) {
  if (!dialog) return kParamError;
  if (ControlRef box = controlOf(dialog, static_cast<int16_t>(offset + kInterlaceItem)))
    host::SetControlSetting(box, static_cast<int16_t>(storage->interlace ? 1 : 0));
  // The host's own dialogs call this too, with their resources current.
  ComponentResourceScope resources;
  if (OSErr err = resources.open(storage->words.self)) return err;
  if (storage->filterMenu) host::ReleaseMenu(storage->filterMenu);
  storage->filterMenu = host::LoadMenuResource(kFilterMenuId);
  if (!storage->filterMenu) {
    const OSErr err = host::LastDialogError();
    return err ? err : kResourceNotFoundError;
  }
  const auto popup = static_cast<int16_t>(offset + kFilterItem);
  if (OSErr err = host::InstallPopupMenu(dialog, popup, storage->filterMenu)) return err;
  if (ControlRef control = controlOf(dialog, popup)) host::SetControlSetting(control, filterMenuItem(storage->filter));
  return kNoError;
}

// Selector 0x30 (dialog, offset, event, in/out item hit, out handled): the
// items need nothing from events.
ComponentResult itemsEvent(Storage*, DialogRef, int16_t, DialogEvent*, int16_t*, bool* handled) {
  if (handled) *handled = false;
  return kNoError;
}

// Selector 0x31.
ComponentResult itemHit(Storage*, DialogRef dialog, int16_t offset, int16_t item) {
  if (!dialog) return kParamError;
  if (item == offset + kInterlaceItem)
    if (ControlRef box = controlOf(dialog, item)) host::SetControlSetting(box, static_cast<int16_t>(host::GetControlSetting(box) ? 0 : 1));
  return kNoError;
}

// Selector 0x32: reads the controls back into the settings and takes the
// menu away again.
ComponentResult removeItems(Storage* storage, DialogRef dialog, int16_t offset) {
  if (!dialog) return kParamError;
  if (ControlRef box = controlOf(dialog, static_cast<int16_t>(offset + kInterlaceItem)))
    storage->interlace = host::GetControlSetting(box) ? 1 : 0;
  const auto popup = static_cast<int16_t>(offset + kFilterItem);
  if (ControlRef control = controlOf(dialog, popup)) storage->filter = filterFromMenuItem(host::GetControlSetting(control));
  if (storage->filterMenu) {
    host::InstallPopupMenu(dialog, popup, nullptr);
    host::ReleaseMenu(storage->filterMenu);
    storage->filterMenu = nullptr;
  }
  return kNoError;
}

// Selector 0x33 (out valid): nothing the items take can be invalid.
ComponentResult validateInput(Storage*, bool* valid) {
  if (valid) *valid = true;
  return kNoError;
}

// ---- Options dialog -------------------------------------------------------------

// The modal filter of the options dialog: the standard filter first, then
// the caller's, with the dialog's reference value.
struct CallerFilter {
  DialogFilterProc procedure = nullptr;
};

bool optionsFilter(DialogRef dialog, DialogEvent* event, int16_t* itemHit, void* reference) {
  if (host::StandardDialogFilter(dialog, event, itemHit, nullptr)) return true;
  const auto* caller = static_cast<const CallerFilter*>(reference);
  return caller && caller->procedure && caller->procedure(dialog, event, itemHit, nullptr);
}

// The dialog of selector 0x0B with the settings items appended. Settings
// read from the items are the instance's while it runs.
ComponentResult runOptionsDialog(Storage* storage, Handle settings, DialogFilterProc filter) {
  ComponentResourceScope resources;
  if (OSErr err = resources.open(storage->words.self)) return err;
  const OwnedDialog dialog(host::CreateDialogFromResource(kDialogId, nullptr, kInFrontOfAllWindows));
  if (!dialog) return kMemoryFullError;
  if (settings)
    if (ComponentResult result = setSettings(storage, settings)) return result;

  Handle rawItems = nullptr;
  const Point defaultSize{0, kDefaultItemsRequest};
  if (ComponentResult result = settingsItems(storage, &defaultSize, &rawItems)) return result;
  const OwnedHandle items(rawItems);
  const int16_t offset = host::CountDialogItems(dialog.get());
  if (OSErr err = host::AppendDialogItemList(dialog.get(), rawItems, kAppendItemsOverlay)) return err;
  const ComponentResult installed = installItems(storage, dialog.get(), offset);
  if (installed != kNoError) {
    removeItems(storage, dialog.get(), offset);
    return installed;
  }
  CallerFilter caller{filter};
  host::SetDialogReference(dialog.get(), &caller);
  host::PlaceDialogWindow(dialog.get(), kAlertPositionOnMainScreen);
  host::ShowDialogWindow(dialog.get());

  int16_t hit = 0;
  OSErr loop = kNoError;
  while (hit != kOkItem && hit != kCancelItem) {
    if ((loop = host::RunModalDialog(&optionsFilter, &hit)) != kNoError) break;
    if (hit != kOkItem && hit != kCancelItem) itemHit(storage, dialog.get(), offset, hit);
  }
  removeItems(storage, dialog.get(), offset);
  if (loop != kNoError) return loop;
  if (hit != kOkItem) return kUserCanceledError;
  return settings ? writeSettings(*storage, settings) : kNoError;
}

// Selector 0x0B (settings handle, dialog rectangle, caller's filter). OK
// keeps the dialog's settings and writes them into the handle; Cancel
// leaves settings and handle as they were and, like OK, answers 0.
ComponentResult requestSettings(Storage* storage, Handle settings, const Rect*, DialogFilterProc filter) {
  const uint32_t keptInterlace = storage->interlace;
  const FilterSetting keptFilter = storage->filter;
  // The dialog may replace the profile with the one in the caller's
  // settings: it works on a copy, and the kept one comes back on Cancel.
  Handle copy = nullptr;
  if (OSErr err = copyHandle(storage->profile, &copy)) return err;
  OwnedHandle keptProfile(storage->profile);
  storage->profile = copy;
  const ComponentResult result = runOptionsDialog(storage, settings, filter);
  if (result == kNoError) return kNoError;
  storage->interlace = keptInterlace;
  storage->filter = keptFilter;
  if (storage->profile) host::ReleaseHandle(storage->profile);
  storage->profile = keptProfile.release();
  return result == kUserCanceledError ? kNoError : result;
}

constexpr SelectorTable kTable{
    layouts::kCodec,
    DispatchVariant::plain,
    DelegateWord::none,
    codecRows<kTable, kVersion, Storage>(),
    {
        {codec_selectors::kGetCodecInfo, routine<&codecInfoRoutine<kCodecInfoId>>()},
        {codec_selectors::kGetCompressionTime, routine<&compressionTimeRoutine<kLosslessQuality>>()},
        {codec_selectors::kGetMaxCompressionSize, routine<&maxCompressionSize>()},
        {codec_selectors::kPreCompress, routine<&preCompress>()},
        {codec_selectors::kBandCompress, routine<&bandCompress>()},
        {codec_selectors::kBusy, routine<&notBusy>()},
        {codec_selectors::kShowSettingsDialog, routine<&requestSettings>()},
        {codec_selectors::kGetSettings, routine<&getSettings>()},
        {codec_selectors::kSetSettings, routine<&setSettings>()},
        {codec_selectors::kSettingsAsText, routine<&settingsAsText>()},
        {item_selectors::kGetItems, routine<&settingsItems>()},
        {item_selectors::kInstall, routine<&installItems>()},
        {item_selectors::kEvent, routine<&itemsEvent>()},
        {item_selectors::kItemHit, routine<&itemHit>()},
        {item_selectors::kRemove, routine<&removeItems>()},
        {item_selectors::kValidate, routine<&validateInput>()},
    }};

}  // namespace
}  // namespace velumar::png

extern "C" VELUMAR_EXPORT velumar::ComponentResult PNG_CComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::png::kTable, params, storage);
}
