// The PNG exporter ('grex' 'PNGf'): a thin layer over the base exporter. It
// answers the base exporter's can-use-compressor question with a settings
// container naming the PNG compressor, whose output already is a complete
// file, and keeps the depth, interlacing, filter, resolution and colour
// profile that go into it.
#include <cstring>
#include <optional>

#include "export/base/dialog_filter.h"
#include "export/base/exporter.h"
#include "export/base/settings.h"
#include "formats/png/png_component_support.h"
#include "formats/png/png_settings.h"
#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "resources/ids.h"
#include "velumar/dialogs.h"

namespace velumar::png {
namespace {

constexpr uint32_t kVersion = ids::kPngExporter.reports;
// Selectors 0 to 0x4B; the thumbnail and EXIF switches go to the base.
constexpr int16_t kTableSize = 0x4C;
constexpr int16_t kMimeListId = ids::kPngExporter.registration;
constexpr int16_t kStringListId = ids::kPngExporterStrings;
constexpr int16_t kDialogId = ids::kPngExporterDialog;

constexpr OSType kFileType = ids::kPngExporter.subtype;
constexpr OSType kFileCreator = fourcc("dspl");
constexpr OSType kFileExtension = fourcc("PNG ");
constexpr OSType kCodecType = ids::kPngCompressor.subtype;

namespace exporter = exporter_selectors;

// Depth used when the input's depth is none the compressor writes.
constexpr int16_t kFallbackDepth = 24;

bool isExportDepth(int32_t depth) {
  switch (depth) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 8:
    case 24:
    case 32:
    case 33:
    case 34:
    case 36:
    case 40:
      return true;
    default:
      return false;
  }
}

struct Storage {
  DelegatingStorageWords words;
  uint32_t interlace;
  int16_t depth;
  FilterSetting filter;
  bool resolutionSet;
  Fixed horizontalResolution;
  Fixed verticalResolution;
  Handle profile;  // ICC bytes, or none

  void initialize() {
    filter = kDefaultFilterSetting;
    horizontalResolution = k72dpi;
    verticalResolution = k72dpi;
  }
  void release() {
    if (profile) host::ReleaseHandle(profile);
    profile = nullptr;
  }
};

// ---- Depth names and menu items -----------------------------------------------

// Entries of the exporter's 'STR#'.
constexpr int kDepthTemplateString = 1;
constexpr int kNotInterlacedString = 15;
constexpr int kInterlacedString = 16;
constexpr int kFilterTemplateString = 17;
constexpr int kFirstFilterNameString = 18;  // "Best", then as filterNameIndex counts

int depthNameString(int16_t depth) {
  switch (depth) {
    case 1:
    case 33:
      return 5;  // "Black and White"
    case 2:
      return 7;  // "4 Colors"
    case 4:
      return 9;  // "16 Colors"
    case 8:
      return 11;  // "256 Colors"
    case 24:
      return 13;  // "Millions of Colors"
    case 32:
      return 14;  // "Millions of Colors+"
    case 34:
      return 6;  // "4 Grays"
    case 36:
      return 8;  // "16 Grays"
    case 40:
      return 10;  // "256 Grays"
    default:
      return 2;  // "Best Depth"
  }
}

// Depth pop-up (menu -19131): 1 "Best Depth", 2 separator, then from
// "Black and White" to "Millions of Colors+".
struct DepthItem {
  int16_t depth;
  int16_t item;
};
constexpr DepthItem kDepthItems[] = {{0, 1}, {1, 3}, {34, 4}, {2, 5}, {36, 6}, {4, 7},
                                     {40, 8}, {8, 9}, {24, 10}, {32, 11}, {33, 3}};

int16_t depthMenuItem(int16_t depth) {
  for (const DepthItem& d : kDepthItems)
    if (d.depth == depth) return d.item;
  return 1;
}

int16_t depthFromMenuItem(int16_t item) {
  // The first entry of an item wins: item 3 is black and white as depth 1.
  for (const DepthItem& d : kDepthItems)
    if (d.item == item) return d.depth;
  return 0;
}

// ---- Settings containers --------------------------------------------------------

OSErr buildExporterSettings(const Storage& storage, OwnedContainer& out) {
  export_settings::Contents contents;
  contents.spatial = {kCodecType, export_settings::kAnyCodec, storage.depth, kLosslessQuality};
  const export_settings::Resolution resolution{storage.horizontalResolution, storage.verticalResolution};
  if (storage.resolutionSet) contents.resolution = &resolution;
  OSErr err = kNoError;
  OwnedContainer container(export_settings::newSettingsContainer(contents, &err));
  if (!container) return err ? err : kMemoryFullError;
  int32_t video = 0;
  if ((err = export_settings::findVideo(container.get(), &video))) return err;
  if ((err = insertU32Atom(container.get(), video, kInterlaceAtom, storage.interlace))) return err;
  if ((err = insertU32Atom(container.get(), video, kFilterAtom, static_cast<uint32_t>(storage.filter)))) return err;
  out = std::move(container);
  return kNoError;
}

// Selector 0x0D.
ComponentResult getSettingsAsContainer(Storage* storage, Handle* settings) {
  if (!settings) return kParamError;
  *settings = nullptr;
  OwnedContainer container;
  if (OSErr err = buildExporterSettings(*storage, container)) return err;
  *settings = container.release();
  return kNoError;
}

// Selector 0x0C. Depth and interlacing go through the target, so that an
// adopting component sees them; values it refuses are ignored here.
ComponentResult setSettingsFromContainer(Storage* storage, Handle settings) {
  if (!settings) return kParamError;
  int32_t video = 0;
  if (export_settings::findVideo(settings, &video) != kNoError) return kNoError;
  const DelegatingStorageWords& words = storage->words;
  if (export_settings::Spatial spatial; export_settings::readSpatial(settings, &spatial) == kNoError)
    askTarget(words, exporter::kSetDepth, int32_t{spatial.depth});
  if (export_settings::Resolution resolution; export_settings::readResolution(settings, &resolution)) {
    storage->horizontalResolution = resolution.horizontal;
    storage->verticalResolution = resolution.vertical;
    storage->resolutionSet = true;
  }
  if (auto interlace = readU32Atom(settings, video, kInterlaceAtom))
    askTarget(words, exporter::kSetInterlaceStyle, static_cast<int32_t>(*interlace));
  if (auto value = readU32Atom(settings, video, kFilterAtom))
    if (auto filter = filterSettingFromValue(*value)) storage->filter = *filter;
  return kNoError;
}

// Selector 4: yes, with the compressor settings when asked for them: the
// settings container of the target with the depth filled in and the
// compressor's own settings as 'copa'.
ComponentResult canUseCompressor(Storage* storage, bool* canUse, Handle* settings) {
  if (!canUse && !settings) return kParamError;
  if (canUse) *canUse = true;
  if (!settings) return kNoError;
  *settings = nullptr;

  Handle raw = nullptr;
  const ComponentResult asked = askTarget(storage->words, exporter::kGetSettingsAsAtomContainer, &raw);
  OwnedContainer container(raw);
  if (asked != kNoError) return asked;
  if (!raw) return kParamError;

  export_settings::Spatial spatial;
  if (OSErr err = export_settings::readSpatial(raw, &spatial)) return err;
  if (spatial.depth == 0) {
    int32_t inputDepth = 0;
    spatial.depth = kFallbackDepth;
    if (askTarget(storage->words, exporter::kGetInputImageDepth, &inputDepth) == kNoError && inputDepth != 0 &&
        isExportDepth(inputDepth))
      spatial.depth = static_cast<int16_t>(inputDepth);
    if (OSErr err = export_settings::replaceSpatial(raw, spatial)) return err;
  }

  OwnedContainer codecSettings;
  if (OSErr err = buildCodecSettings(storage->interlace, storage->filter, storage->profile, codecSettings)) return err;
  const int64_t size = host::HandleByteCount(codecSettings.get());
  if (size > INT32_MAX) return kParamError;
  if (OSErr err = export_settings::addVideoChild(raw, export_settings::kCodecSettings, *codecSettings,
                                                 static_cast<int32_t>(size)))
    return err;
  *settings = container.release();
  return kNoError;
}

// ---- Simple settings --------------------------------------------------------------

// Selector 7.
ComponentResult fileTypeAndCreator(Storage*, OSType* type, OSType* creator) {
  if (!type && !creator) return kParamError;
  if (type) *type = kFileType;
  if (creator) *creator = kFileCreator;
  return kNoError;
}

// Selector 8.
ComponentResult fileExtension(Storage*, OSType* extension) {
  if (!extension) return kParamError;
  *extension = kFileExtension;
  return kNoError;
}

// Selector 9.
ComponentResult mimeTypeList(Storage* storage, Handle* list) {
  if (!list) return kParamError;
  return host::LoadComponentResource(storage->words.self, fourcc("mime"), kMimeListId, list);
}

// Selectors 0x11 and 0x12.
ComponentResult setInterlaceStyle(Storage* storage, int32_t interlace) {
  if (interlace < 0 || !isValidInterlace(static_cast<uint32_t>(interlace))) return kParamError;
  storage->interlace = static_cast<uint32_t>(interlace);
  return kNoError;
}
ComponentResult getInterlaceStyle(Storage* storage, int32_t* interlace) {
  if (!interlace) return kParamError;
  *interlace = static_cast<int32_t>(storage->interlace);
  return kNoError;
}

// Selectors 0x1B and 0x1C.
ComponentResult setResolution(Storage* storage, Fixed horizontal, Fixed vertical) {
  storage->horizontalResolution = horizontal;
  storage->verticalResolution = vertical;
  storage->resolutionSet = true;
  return kNoError;
}
ComponentResult getResolution(Storage* storage, Fixed* horizontal, Fixed* vertical) {
  if (!horizontal && !vertical) return kParamError;
  if (horizontal) *horizontal = storage->horizontalResolution;
  if (vertical) *vertical = storage->verticalResolution;
  return kNoError;
}

// Selectors 0x1D and 0x1E.
ComponentResult setDepth(Storage* storage, int32_t depth) {
  if (!isExportDepth(depth)) return kParamError;
  storage->depth = static_cast<int16_t>(depth);
  return kNoError;
}
ComponentResult getDepth(Storage* storage, int32_t* depth) {
  if (!depth) return kParamError;
  *depth = storage->depth;
  return kNoError;
}

// Selectors 0x21 and 0x22.
ComponentResult setColorProfile(Storage* storage, Handle profile) {
  Handle copy = nullptr;
  if (OSErr err = copyHandle(profile, &copy)) return err;
  if (storage->profile) host::ReleaseHandle(storage->profile);
  storage->profile = copy;
  return kNoError;
}
ComponentResult getColorProfile(Storage* storage, Handle* profile) {
  if (!profile) return kParamError;
  return copyHandle(storage->profile, profile);
}

// Selector 0x0E.
ComponentResult settingsAsText(Storage* storage, Handle* text) {
  if (!text) return kParamError;
  *text = nullptr;
  StringList strings;
  if (OSErr err = strings.load(storage->words.self, kStringListId)) return err;
  OwnedHandle lines(host::AllocHandle(0));
  if (!lines) return detail::allocationError();
  if (OSErr err = AppendSettingsLine(strings.at(kDepthTemplateString), strings.at(depthNameString(storage->depth)), lines.get()))
    return err;
  const int interlace = storage->interlace ? kInterlacedString : kNotInterlacedString;
  if (OSErr err = AppendSettingsLine(strings.at(interlace), nullptr, lines.get())) return err;
  const char* filterName = strings.at(kFirstFilterNameString + filterNameIndex(storage->filter));
  if (OSErr err = AppendSettingsLine(strings.at(kFilterTemplateString), filterName, lines.get())) return err;
  *text = lines.release();
  return kNoError;
}

// ---- Options dialog -------------------------------------------------------------

constexpr int16_t kOkItem = 1;
constexpr int16_t kCancelItem = 2;
constexpr int16_t kDepthItem = 3;
constexpr int16_t kInterlaceItem = 4;
constexpr int16_t kFilterItem = 6;

ControlRef controlOf(DialogRef dialog, int16_t item) {
  int16_t kind = 0;
  ControlRef control = nullptr;
  Rect rect;
  if (host::GetDialogItemInfo(dialog, item, &kind, &control, &rect) != kNoError) return nullptr;
  return control;
}

struct WorkingSettings {
  uint32_t interlace;
  int16_t depth;
  FilterSetting filter;
};

void showSettings(DialogRef dialog, const WorkingSettings& settings) {
  if (ControlRef c = controlOf(dialog, kDepthItem)) host::SetControlSetting(c, depthMenuItem(settings.depth));
  if (ControlRef c = controlOf(dialog, kInterlaceItem)) host::SetControlSetting(c, static_cast<int16_t>(settings.interlace ? 1 : 0));
  if (ControlRef c = controlOf(dialog, kFilterItem)) host::SetControlSetting(c, filterMenuItem(settings.filter));
}

// The host's shared dialog resources and ours, for the dialog's lifetime;
// ours close first.
class DialogResources {
 public:
  OSErr open(ComponentInstance self) {
    if (OSErr err = shared_.open()) return err;
    return component_.open(self);
  }

 private:
  class SharedResources {
   public:
    SharedResources() = default;
    SharedResources(const SharedResources&) = delete;
    SharedResources& operator=(const SharedResources&) = delete;
    ~SharedResources() {
      if (opened_) host::CloseHostResources();
    }
    OSErr open() {
      if (OSErr err = host::OpenHostResources()) return err;
      opened_ = true;
      return kNoError;
    }

   private:
    bool opened_ = false;
  };

  SharedResources shared_;
  ComponentResourceScope component_;
};

struct DialogDestroyer {
  void operator()(DialogRecord* dialog) const {
    if (dialog) host::DestroyDialog(dialog);
  }
};

// Selector 0x0B.
ComponentResult requestSettings(Storage* storage, DialogFilterProc filter, void* filterData) {
  WorkingSettings working{storage->interlace, storage->depth, storage->filter};
  DialogResources resources;
  if (OSErr err = resources.open(storage->words.self)) return err;
  std::unique_ptr<DialogRecord, DialogDestroyer> dialog(host::CreateDialogFromResource(kDialogId, nullptr, kInFrontOfAllWindows));
  if (!dialog) return kMemoryFullError;
  ExporterFilterRecord caller{filter, filterData};
  host::SetDialogReference(dialog.get(), &caller);
  host::ShowDialogWindow(dialog.get());
  showSettings(dialog.get(), working);

  for (;;) {
    int16_t hit = 0;
    if (OSErr err = host::RunModalDialog(&ExporterDialogFilter, &hit)) return err;
    switch (hit) {
      case kOkItem:
        storage->interlace = working.interlace;
        storage->depth = working.depth;
        storage->filter = working.filter;
        return kNoError;
      case kCancelItem:
        return kUserCanceledError;
      case kDepthItem:
        if (ControlRef c = controlOf(dialog.get(), kDepthItem)) working.depth = depthFromMenuItem(host::GetControlSetting(c));
        break;
      case kInterlaceItem:
        working.interlace = working.interlace ? 0 : 1;
        showSettings(dialog.get(), working);
        break;
      case kFilterItem:
        if (ControlRef c = controlOf(dialog.get(), kFilterItem)) working.filter = filterFromMenuItem(host::GetControlSetting(c));
        break;
      default:
        break;
    }
  }
}

constexpr SelectorTable kTable{
    layouts::exporter(kTableSize),
    DispatchVariant::delegating,
    DelegateWord::word2,
    {
        {selectors::kOpen, routine<&openExporter<Storage>>()},
        {selectors::kClose, routine<&closeExporter<Storage>>()},
        {selectors::kCanDo, routine<&canDoRoutine<kTable>>()},
        {selectors::kVersion, routine<&versionRoutine<kVersion>>()},
        {selectors::kTarget, routine<&setTargetInWord1>()},
        {exporter::kCanUseCompressor, routine<&canUseCompressor>()},
        {exporter::kDefaultFileTypeAndCreator, routine<&fileTypeAndCreator>()},
        {exporter::kDefaultFileNameExtension, routine<&fileExtension>()},
        {exporter::kMIMETypeList, routine<&mimeTypeList>()},
        {exporter::kRequestSettings, routine<&requestSettings>()},
        {exporter::kSetSettingsFromAtomContainer, routine<&setSettingsFromContainer>()},
        {exporter::kGetSettingsAsAtomContainer, routine<&getSettingsAsContainer>()},
        {exporter::kGetSettingsAsText, routine<&settingsAsText>()},
        {exporter::kSetInterlaceStyle, routine<&setInterlaceStyle>()},
        {exporter::kGetInterlaceStyle, routine<&getInterlaceStyle>()},
        {exporter::kSetResolution, routine<&setResolution>()},
        {exporter::kGetResolution, routine<&getResolution>()},
        {exporter::kSetDepth, routine<&setDepth>()},
        {exporter::kGetDepth, routine<&getDepth>()},
        {exporter::kSetColorProfile, routine<&setColorProfile>()},
        {exporter::kGetColorProfile, routine<&getColorProfile>()},
    }};

}  // namespace
}  // namespace velumar::png

extern "C" VELUMAR_EXPORT velumar::ComponentResult ExportPNGComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::png::kTable, params, storage);
}
