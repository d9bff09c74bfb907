// The PNG exporter ('grex' 'PNGf') as constants: its description and the
// option the velumar command offers for it. The exporter component
// (png_exporter.cpp) and the resource that publishes the option both read
// them.
#pragma once
#include "export/format/description.h"
#include "formats/png/png_settings.h"
#include "resources/ids.h"

namespace velumar::png {

// Depth pop-up (menu -19131): 1 "Best Depth", 2 separator, then from
// "Black and White" to "Millions of Colors+"; names as the exporter's
// 'STR#' lists them.
inline constexpr format_exporter::DepthChoice kExporterDepths[] = {
    {0, 1, 2},   {1, 3, 5},  {34, 4, 6},   {2, 5, 7},    {36, 6, 8},  {4, 7, 9},
    {40, 8, 10}, {8, 9, 11}, {24, 10, 13}, {32, 11, 14}, {33, 3, 5},
};

// The filter settings by name: the five filter types of the PNG standard
// and the two rules that choose one per row.
inline constexpr format_exporter::OptionValue kFilterNames[] = {
    {"none", 0},
    {"sub", 1},
    {"up", 2},
    {"average", 3},
    {"paeth", 4},
    {"best", static_cast<uint32_t>(FilterSetting::best)},
    {"adaptive", static_cast<uint32_t>(FilterSetting::adaptive)},
};

inline constexpr format_exporter::CommandOption kExporterOptions[] = {
    {"filter", format_exporter::OptionKind::choice, kFilterAtom, kFilterNames,
     "PNG row filter: none, sub, up, average, paeth, best (the\n"
     "default: none for palette and sub-byte images, else the\n"
     "cheapest per row) or adaptive (the cheapest per row)"},
};

inline constexpr format_exporter::ExporterDescription kExporterDescription{
    .subtype = ids::kPngExporter.subtype,
    .registrationId = ids::kPngExporter.registration,
    .version = ids::kPngExporter.reports,
    .tableSize = 0x4C,  // selectors 0 to 0x4B; the thumbnail and EXIF switches go to the base
    .rows = format_exporter::kCanUseCompressor | format_exporter::kFileTypeAndCreator |
            format_exporter::kFileNameExtension | format_exporter::kMIMETypeList | format_exporter::kRequestSettings |
            format_exporter::kSettingsContainers | format_exporter::kSettingsText | format_exporter::kResolution |
            format_exporter::kDepth | format_exporter::kColorProfile,
    .fileType = ids::kPngExporter.subtype,
    .creator = fourcc("dspl"),
    .extension = fourcc("PNG "),
    .mimeListId = ids::kPngExporter.registration,
    .codecType = ids::kPngCompressor.subtype,
    .fillsBestDepth = true,
    .defaultDepth = 24,
    .depths = kExporterDepths,
    .stringListId = ids::kPngExporterStrings,
    .dialogId = ids::kPngExporterDialog,
    .commandOptions = kExporterOptions,
};

}  // namespace velumar::png
