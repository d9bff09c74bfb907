// Format exporters: what every graphics exporter standing on the base
// exporter shares, so that an exporter's file holds only its format.
//
// Declaring a new exporter
// ------------------------
// 1. In a header of its format folder, as constants (description.h): an
//    `ExporterDescription` naming its subtype, registration id, version,
//    file type, creator, extension, MIME list, codec, the depth used when
//    the input's is none it writes, the depths it offers (with their menu
//    items and names), its resource ids, the `rows` it takes from here and
//    the `commandOptions` the velumar command offers for it.
// 2. Its own settings, if any, as a trivially copyable struct (zero-filled
//    at open; an `initialize()` member sets other defaults). The storage is
//    `ExporterStorage<OwnSettings>` (or `ExporterStorage<>` without any):
//    self, target, base exporter, then the settings every exporter keeps
//    (depth, resolution, colour profile) and the format's own.
// 3. In its component file, a format struct with `using Storage = ...;`,
//    `static constexpr const ExporterDescription& kDescription = ...;` and
//    optional hooks, each found by its name and signature:
//      OSErr addSettingsAtoms(const Storage&, Handle container, int32_t video);
//      OSErr readSettingsAtoms(Storage*, Handle container, int32_t video);
//      OSErr appendSettingsText(const Storage&, const StringList&, Handle lines);
//      OSErr codecSettings(const Storage&, OwnedContainer& out);  // 'copa'
//      static constexpr DialogControl<OwnSettings> kDialogControls[] = {...};
//    Command options reach the exporter as atoms under 'vide' through
//    selector 0x0C, so readSettingsAtoms takes them.
// 4. Its selector table, the shared rows first, then its own:
//
//      constexpr SelectorTable kTable{layouts::exporter(Format::kDescription.tableSize),
//          DispatchVariant::delegating, DelegateWord::word2,
//          format_exporter::rows<Format, kTable>(),
//          {{exporter_selectors::kSetInterlaceStyle, routine<&setInterlace>()}, ...}};
//
//    and its one-line exported dispatch function. Own rows override shared
//    ones, so a format that answers a selector differently lists it.
// 5. Its ids in resources/ids.h and its row in the catalogue, its 'STR#'
//    and dialog resources, and a resource source calling
//    `rsrc::addExporterOptions(fork, kDescription)`
//    (resources/exporter_options.h), listed in the RESOURCES of its
//    velumar_add_format: that publishes the file type, extension and
//    options, and `velumar convert` lists the exporter with its options
//    from there.
// The PNG exporter (formats/png/png_exporter.h and .cpp, resources/
// options_png.cpp) is a complete example; tests/export/fixtures/
// format_exporter.* a small one.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "export/base/dialog_filter.h"
#include "export/base/exporter.h"
#include "export/base/settings.h"
#include "export/format/description.h"
#include "framework/atoms.h"
#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/owners.h"
#include "framework/resources.h"
#include "velumar/dialogs.h"
#include "velumar/imaging.h"

namespace velumar::format_exporter {

// The settings every exporter keeps.
struct CommonSettings {
  int16_t depth;  // 0: best
  bool resolutionSet;
  Fixed horizontalResolution;
  Fixed verticalResolution;
  Handle profile;  // ICC bytes, or none; owned

  void initialize() {
    horizontalResolution = k72dpi;
    verticalResolution = k72dpi;
  }
  void release() {
    if (profile) host::ReleaseHandle(profile);
    profile = nullptr;
  }
};

struct NoSettings {};

template <class Own = NoSettings>
struct ExporterStorage {
  DelegatingStorageWords words;
  CommonSettings common;
  Own own;

  void initialize() {
    common.initialize();
    if constexpr (requires { own.initialize(); }) own.initialize();
  }
  void release() { common.release(); }
};

// A control of the options dialog beyond OK, Cancel and the depth pop-up.
// A check box toggles what it shows and refreshes every control; a pop-up
// gives its chosen item.
enum class ControlKind : uint8_t { checkBox, popUp };
template <class Own>
struct DialogControl {
  int16_t item;
  ControlKind kind;
  int16_t (*shown)(const Own&);           // the control's setting for the settings
  void (*chosen)(Own&, int16_t setting);  // the settings from the control's setting
};

namespace detail {

template <class F>
using OwnOf = decltype(std::declval<typename F::Storage>().own);

// The options dialog over 'DLOG'/'DITL' items: creates dialog `id` with the
// host's shared resources and the component's own current, attaches the
// caller's filter, shows it, calls show(dialog) once, and hands every item
// hit other than OK and Cancel to hit(dialog, item). OK answers 0, Cancel
// -128; a dialog that cannot be made -108.
struct DialogCallbacks {
  void* context;
  void (*show)(void* context, DialogRef dialog);
  void (*hit)(void* context, DialogRef dialog, int16_t item);
};
OSErr runOptionsDialog(ComponentInstance self, int16_t id, DialogFilterProc filter, void* filterData,
                       const DialogCallbacks& callbacks);

ControlRef controlOf(DialogRef dialog, int16_t item);

template <class F>
constexpr std::span<const DialogControl<OwnOf<F>>> dialogControls() {
  if constexpr (requires { F::kDialogControls; }) return F::kDialogControls;
  else return {};
}

}  // namespace detail

// ---- Routines, by selector --------------------------------------------------

// Selector 7: either output may be absent, not both.
template <class F>
ComponentResult fileTypeAndCreator(typename F::Storage*, OSType* type, OSType* creator) {
  if (!type && !creator) return kParamError;
  if (type) *type = F::kDescription.fileType;
  if (creator) *creator = F::kDescription.creator;
  return kNoError;
}

// Selector 8.
template <class F>
ComponentResult fileNameExtension(typename F::Storage*, OSType* extension) {
  if (!extension) return kParamError;
  *extension = F::kDescription.extension;
  return kNoError;
}

// Selector 9: the 'mime' resource, the caller's.
template <class F>
ComponentResult mimeTypeList(typename F::Storage* storage, Handle* list) {
  if (!list) return kParamError;
  return host::LoadComponentResource(storage->words.self, fourcc("mime"), F::kDescription.mimeListId, list);
}

// Selectors 0x1D and 0x1E: only the depths offered.
template <class F>
ComponentResult setDepth(typename F::Storage* storage, int32_t depth) {
  if (!F::kDescription.offers(depth)) return kParamError;
  storage->common.depth = static_cast<int16_t>(depth);
  return kNoError;
}
template <class F>
ComponentResult getDepth(typename F::Storage* storage, int32_t* depth) {
  if (!depth) return kParamError;
  *depth = storage->common.depth;
  return kNoError;
}

// Selectors 0x1B and 0x1C. A resolution is part of the settings only once
// it was set.
template <class F>
ComponentResult setResolution(typename F::Storage* storage, Fixed horizontal, Fixed vertical) {
  storage->common.horizontalResolution = horizontal;
  storage->common.verticalResolution = vertical;
  storage->common.resolutionSet = true;
  return kNoError;
}
template <class F>
ComponentResult getResolution(typename F::Storage* storage, Fixed* horizontal, Fixed* vertical) {
  if (!horizontal && !vertical) return kParamError;
  if (horizontal) *horizontal = storage->common.horizontalResolution;
  if (vertical) *vertical = storage->common.verticalResolution;
  return kNoError;
}

// Selectors 0x21 and 0x22: a copy is kept and a copy given out; none
// clears the profile.
template <class F>
ComponentResult setColorProfile(typename F::Storage* storage, Handle profile) {
  Handle copy = nullptr;
  if (OSErr err = copyHandle(profile, &copy)) return err;
  storage->common.release();
  storage->common.profile = copy;
  return kNoError;
}
template <class F>
ComponentResult getColorProfile(typename F::Storage* storage, Handle* profile) {
  if (!profile) return kParamError;
  return copyHandle(storage->common.profile, profile);
}

// The exporter settings container: 'vide' holding 'sptl' (codec type, any
// codec, depth, quality), 'reso' once a resolution was set, then the
// format's own atoms.
template <class F>
OSErr buildSettings(const typename F::Storage& storage, OwnedContainer& out) {
  constexpr const ExporterDescription& d = F::kDescription;
  export_settings::Contents contents;
  contents.spatial = {d.codecType, export_settings::kAnyCodec, storage.common.depth, d.quality};
  const export_settings::Resolution resolution{storage.common.horizontalResolution, storage.common.verticalResolution};
  if (d.has(kResolution) && storage.common.resolutionSet) contents.resolution = &resolution;
  OSErr err = kNoError;
  OwnedContainer container(export_settings::newSettingsContainer(contents, &err));
  if (!container) return err ? err : kMemoryFullError;
  if constexpr (requires(Handle h) { F::addSettingsAtoms(storage, h, int32_t{}); }) {
    int32_t video = 0;
    if ((err = export_settings::findVideo(container.get(), &video))) return err;
    if ((err = F::addSettingsAtoms(storage, container.get(), video))) return err;
  }
  out = std::move(container);
  return kNoError;
}

// Selector 0x0D.
template <class F>
ComponentResult getSettingsAsContainer(typename F::Storage* storage, Handle* settings) {
  if (!settings) return kParamError;
  *settings = nullptr;
  OwnedContainer container;
  if (OSErr err = buildSettings<F>(*storage, container)) return err;
  *settings = container.release();
  return kNoError;
}

// Selector 0x0C. No 'vide': nothing changes. The depth goes through the
// target, so that an adopting component sees it; missing or unreadable
// atoms are skipped.
template <class F>
ComponentResult setSettingsFromContainer(typename F::Storage* storage, Handle settings) {
  constexpr const ExporterDescription& d = F::kDescription;
  if (!settings) return kParamError;
  int32_t video = 0;
  if (export_settings::findVideo(settings, &video) != kNoError) return kNoError;
  if (export_settings::Spatial spatial; export_settings::readSpatial(settings, &spatial) == kNoError) {
    const ComponentResult result = askTarget(storage->words, exporter_selectors::kSetDepth, int32_t{spatial.depth});
    if (d.depthRefusalFails && result != kNoError) return result;
  }
  if (d.has(kResolution))
    if (export_settings::Resolution resolution; export_settings::readResolution(settings, &resolution)) {
      storage->common.horizontalResolution = resolution.horizontal;
      storage->common.verticalResolution = resolution.vertical;
      storage->common.resolutionSet = true;
    }
  if constexpr (requires(Handle h) { F::readSettingsAtoms(storage, h, video); })
    if (OSErr err = F::readSettingsAtoms(storage, settings, video)) return err;
  return kNoError;
}

// Selector 0x0E: "Depth: ^0" with the depth's name, then the format's own
// lines, each ended by a carriage return.
template <class F>
ComponentResult settingsAsText(typename F::Storage* storage, Handle* text) {
  constexpr const ExporterDescription& d = F::kDescription;
  if (!text) return kParamError;
  *text = nullptr;
  StringList strings;
  if (OSErr err = strings.load(storage->words.self, d.stringListId)) return err;
  OwnedHandle lines(host::AllocHandle(0));
  if (!lines) return velumar::detail::allocationError();
  if (!d.depths.empty())
    if (OSErr err = AppendSettingsLine(strings.at(d.depthTemplateString), strings.at(d.nameString(storage->common.depth)),
                                       lines.get()))
      return err;
  if constexpr (requires(Handle h) { F::appendSettingsText(*storage, strings, h); })
    if (OSErr err = F::appendSettingsText(*storage, strings, lines.get())) return err;
  *text = lines.release();
  return kNoError;
}

// Selector 4: yes; with a container output, the target's settings
// container with the best depth filled in (when the exporter does that)
// and the codec's own settings as 'copa'.
template <class F>
ComponentResult canUseCompressor(typename F::Storage* storage, bool* canUse, Handle* settings) {
  constexpr const ExporterDescription& d = F::kDescription;
  if (!canUse && !settings) return kParamError;
  if (canUse) *canUse = true;
  if (!settings) return kNoError;
  *settings = nullptr;

  Handle raw = nullptr;
  const ComponentResult asked = askTarget(storage->words, exporter_selectors::kGetSettingsAsAtomContainer, &raw);
  OwnedContainer container(raw);
  if (asked != kNoError) return asked;
  if (!raw) return kParamError;

  if constexpr (d.fillsBestDepth) {
    export_settings::Spatial spatial;
    if (OSErr err = export_settings::readSpatial(raw, &spatial)) return err;
    if (spatial.depth == 0) {
      int32_t inputDepth = 0;
      spatial.depth = d.defaultDepth;
      if (askTarget(storage->words, exporter_selectors::kGetInputImageDepth, &inputDepth) == kNoError && inputDepth != 0 &&
          d.offers(inputDepth))
        spatial.depth = static_cast<int16_t>(inputDepth);
      if (OSErr err = export_settings::replaceSpatial(raw, spatial)) return err;
    }
  }

  if constexpr (requires(OwnedContainer& c) { F::codecSettings(*storage, c); }) {
    OwnedContainer codecSettings;
    if (OSErr err = F::codecSettings(*storage, codecSettings)) return err;
    const int64_t size = host::HandleByteCount(codecSettings.get());
    if (size > INT32_MAX) return kParamError;
    if (OSErr err = export_settings::addVideoChild(raw, export_settings::kCodecSettings, *codecSettings,
                                                   static_cast<int32_t>(size)))
      return err;
  }
  *settings = container.release();
  return kNoError;
}

// Selector 0x0B: the options dialog over a working copy of the depth and
// the format's own settings; OK stores them, Cancel (-128) leaves them.
template <class F>
ComponentResult requestSettings(typename F::Storage* storage, DialogFilterProc filter, void* filterData) {
  using Own = detail::OwnOf<F>;
  struct Working {
    int16_t depth;
    Own own;
  };
  Working working{storage->common.depth, storage->own};
  const auto show = [](void* context, DialogRef dialog) {
    constexpr const ExporterDescription& d = F::kDescription;
    const auto controls = detail::dialogControls<F>();
    const auto& w = *static_cast<const Working*>(context);
    if (!d.depths.empty())
      if (ControlRef c = detail::controlOf(dialog, d.depthItem)) host::SetControlSetting(c, d.menuItem(w.depth));
    for (const DialogControl<Own>& control : controls)
      if (ControlRef c = detail::controlOf(dialog, control.item)) host::SetControlSetting(c, control.shown(w.own));
  };
  const auto hit = [](void* context, DialogRef dialog, int16_t item) {
    constexpr const ExporterDescription& d = F::kDescription;
    const auto controls = detail::dialogControls<F>();
    auto& w = *static_cast<Working*>(context);
    if (!d.depths.empty() && item == d.depthItem) {
      if (ControlRef c = detail::controlOf(dialog, item)) w.depth = d.depthOfMenuItem(host::GetControlSetting(c));
      return;
    }
    for (const DialogControl<Own>& control : controls) {
      if (control.item != item) continue;
      if (control.kind == ControlKind::checkBox) {
        control.chosen(w.own, control.shown(w.own) ? int16_t{0} : int16_t{1});
        for (const DialogControl<Own>& other : controls)
          if (ControlRef c = detail::controlOf(dialog, other.item)) host::SetControlSetting(c, other.shown(w.own));
        if (ControlRef c = d.depths.empty() ? nullptr : detail::controlOf(dialog, d.depthItem))
          host::SetControlSetting(c, d.menuItem(w.depth));
      } else if (ControlRef c = detail::controlOf(dialog, item)) {
        control.chosen(w.own, host::GetControlSetting(c));
      }
      return;
    }
  };
  const detail::DialogCallbacks callbacks{&working, show, hit};
  if (OSErr err = detail::runOptionsDialog(storage->words.self, F::kDescription.dialogId, filter, filterData, callbacks)) return err;
  storage->common.depth = working.depth;
  storage->own = working.own;
  return kNoError;
}

// ---- The table ---------------------------------------------------------------

// The generic rows and those the description's `rows` name, for a format
// exporter's table (see the top of this file).
template <class F, const SelectorTable& Table>
constexpr auto rows() {
  using S = typename F::Storage;
  constexpr const ExporterDescription& d = F::kDescription;
  namespace sel = exporter_selectors;
  const auto when = [](bool wanted, int16_t selector, SelectorEntry entry) {
    return wanted ? SelectorTable::Assignment{selector, entry} : SelectorTable::Assignment{0, SelectorEntry{}};
  };
  constexpr auto generic = genericRows<Table, d.version, &openExporter<S>, &closeExporter<S>, &setTargetInWord1>();
  std::array<SelectorTable::Assignment, generic.size() + 14> all{};
  std::size_t n = 0;
  for (const auto& row : generic) all[n++] = row;
  all[n++] = when(d.has(kCanUseCompressor), sel::kCanUseCompressor, routine<&canUseCompressor<F>>());
  all[n++] = when(d.has(kFileTypeAndCreator), sel::kDefaultFileTypeAndCreator, routine<&fileTypeAndCreator<F>>());
  all[n++] = when(d.has(kFileNameExtension), sel::kDefaultFileNameExtension, routine<&fileNameExtension<F>>());
  all[n++] = when(d.has(kMIMETypeList), sel::kMIMETypeList, routine<&mimeTypeList<F>>());
  all[n++] = when(d.has(kRequestSettings), sel::kRequestSettings, routine<&requestSettings<F>>());
  all[n++] = when(d.has(kSettingsContainers), sel::kSetSettingsFromAtomContainer, routine<&setSettingsFromContainer<F>>());
  all[n++] = when(d.has(kSettingsContainers), sel::kGetSettingsAsAtomContainer, routine<&getSettingsAsContainer<F>>());
  all[n++] = when(d.has(kSettingsText), sel::kGetSettingsAsText, routine<&settingsAsText<F>>());
  all[n++] = when(d.has(kResolution), sel::kSetResolution, routine<&setResolution<F>>());
  all[n++] = when(d.has(kResolution), sel::kGetResolution, routine<&getResolution<F>>());
  all[n++] = when(d.has(kDepth), sel::kSetDepth, routine<&setDepth<F>>());
  all[n++] = when(d.has(kDepth), sel::kGetDepth, routine<&getDepth<F>>());
  all[n++] = when(d.has(kColorProfile), sel::kSetColorProfile, routine<&setColorProfile<F>>());
  all[n++] = when(d.has(kColorProfile), sel::kGetColorProfile, routine<&getColorProfile<F>>());
  return all;
}

}  // namespace velumar::format_exporter
