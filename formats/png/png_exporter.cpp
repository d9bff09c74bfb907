// The PNG exporter ('grex' 'PNGf'): a format exporter over the base
// exporter. It answers the base exporter's can-use-compressor question with
// a settings container naming the PNG compressor, whose output already is a
// complete file; what it keeps of its own are the interlacing, the filter
// and, in the compressor's settings, the colour profile.
#include "export/format/format_exporter.h"
#include "formats/png/png_component_support.h"
#include "formats/png/png_exporter.h"
#include "formats/png/png_settings.h"
#include "resources/ids.h"

namespace velumar::png {
namespace {

namespace sel = exporter_selectors;
using namespace format_exporter;

struct OwnSettings {
  uint32_t interlace;
  FilterSetting filter;

  void initialize() { filter = kDefaultFilterSetting; }
};
using Storage = ExporterStorage<OwnSettings>;

// Entries of the exporter's 'STR#' (-19113).
constexpr int kNotInterlacedString = 15;
constexpr int kInterlacedString = 16;
constexpr int kFilterTemplateString = 17;
constexpr int kFirstFilterNameString = 18;  // "Best", then as filterNameIndex counts

// Items of the options dialog (-19119) beyond OK, Cancel and the depth.
constexpr int16_t kInterlaceItem = 4;
constexpr int16_t kFilterItem = 6;

struct PngExporter {
  using Storage = png::Storage;

  static constexpr const ExporterDescription& kDescription = kExporterDescription;

  static constexpr DialogControl<OwnSettings> kDialogControls[] = {
      {kInterlaceItem, ControlKind::checkBox, [](const OwnSettings& s) { return int16_t(s.interlace ? 1 : 0); },
       [](OwnSettings& s, int16_t setting) { s.interlace = setting ? 1 : 0; }},
      {kFilterItem, ControlKind::popUp, [](const OwnSettings& s) { return filterMenuItem(s.filter); },
       [](OwnSettings& s, int16_t setting) { s.filter = filterFromMenuItem(setting); }},
  };

  // 'ilac' and 'pngf' under 'vide'.
  static OSErr addSettingsAtoms(const Storage& storage, Handle container, int32_t video) {
    if (OSErr err = atoms::insertU32(container, video, kInterlaceAtom, storage.own.interlace)) return err;
    return atoms::insertU32(container, video, kFilterAtom, static_cast<uint32_t>(storage.own.filter));
  }

  // Interlacing goes through the target, as the depth does; a filter value
  // the settings refuse is ignored.
  static OSErr readSettingsAtoms(Storage* storage, Handle container, int32_t video) {
    if (auto interlace = atoms::readU32(container, video, kInterlaceAtom))
      askTarget(storage->words, sel::kSetInterlaceStyle, static_cast<int32_t>(*interlace));
    if (auto value = atoms::readU32(container, video, kFilterAtom))
      if (auto filter = filterSettingFromValue(*value)) storage->own.filter = *filter;
    return kNoError;
  }

  static OSErr appendSettingsText(const Storage& storage, const StringList& strings, Handle lines) {
    const int interlace = storage.own.interlace ? kInterlacedString : kNotInterlacedString;
    if (OSErr err = AppendSettingsLine(strings.at(interlace), nullptr, lines)) return err;
    const char* filterName = strings.at(kFirstFilterNameString + filterNameIndex(storage.own.filter));
    return AppendSettingsLine(strings.at(kFilterTemplateString), filterName, lines);
  }

  // The compressor's own settings, handed to it as 'copa'.
  static OSErr codecSettings(const Storage& storage, OwnedContainer& out) {
    return buildCodecSettings(storage.own.interlace, storage.own.filter, storage.common.profile, out);
  }
};

// Selectors 0x11 and 0x12.
ComponentResult setInterlaceStyle(Storage* storage, int32_t interlace) {
  if (interlace < 0 || !isValidInterlace(static_cast<uint32_t>(interlace))) return kParamError;
  storage->own.interlace = static_cast<uint32_t>(interlace);
  return kNoError;
}
ComponentResult getInterlaceStyle(Storage* storage, int32_t* interlace) {
  if (!interlace) return kParamError;
  *interlace = static_cast<int32_t>(storage->own.interlace);
  return kNoError;
}

constexpr SelectorTable kTable{
    layouts::exporter(PngExporter::kDescription.tableSize),
    DispatchVariant::delegating,
    DelegateWord::word2,
    format_exporter::rows<PngExporter, kTable>(),
    {
        {sel::kSetInterlaceStyle, routine<&setInterlaceStyle>()},
        {sel::kGetInterlaceStyle, routine<&getInterlaceStyle>()},
    }};

}  // namespace
}  // namespace velumar::png

extern "C" VELUMAR_EXPORT velumar::ComponentResult ExportPNGComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::png::kTable, params, storage);
}
