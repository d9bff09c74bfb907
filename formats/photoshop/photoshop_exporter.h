// The Photoshop exporter ('grex' '8BPS') as constants: its description,
// read by the exporter component and by the resource that publishes it.
#pragma once
#include "export/format/description.h"
#include "resources/ids.h"

namespace velumar::photoshop {

// Depth pop-up (menu -19132): 1 "Best Depth", 2 separator, 3 "256 Grays",
// 4 "256 Colors", 5 "Millions of Colors", 6 "Millions of Colors+"; names
// as the exporter's 'STR#' lists them.
inline constexpr format_exporter::DepthChoice kExporterDepths[] = {
    {0, 1, 2}, {40, 3, 10}, {8, 4, 11}, {24, 5, 13}, {32, 6, 14},
};

inline constexpr format_exporter::ExporterDescription kExporterDescription{
    .subtype = ids::kPhotoshopExporter.subtype,
    .registrationId = ids::kPhotoshopExporter.registration,
    .version = ids::kPhotoshopExporter.reports,
    .tableSize = 0x4C,
    .rows = format_exporter::kFileTypeAndCreator | format_exporter::kFileNameExtension | format_exporter::kMIMETypeList |
            format_exporter::kRequestSettings | format_exporter::kSettingsContainers | format_exporter::kSettingsText |
            format_exporter::kResolution | format_exporter::kDepth,
    .fileType = fourcc("8BPS"),
    .creator = fourcc("dspl"),
    .extension = fourcc("PSD "),
    .mimeListId = ids::kPhotoshopExporter.registration,
    .codecType = ids::kPhotoshopCompressor.subtype,
    .depths = kExporterDepths,
    .stringListId = ids::kPhotoshopExporterStrings,
    .dialogId = ids::kPhotoshopExporterDialog,
};

}  // namespace velumar::photoshop
