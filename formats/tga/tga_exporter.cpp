// The TGA exporter ('grex' 'TPIC'): a format exporter over the base
// exporter, which compresses with the TGA compressor at the depth chosen
// here; the compressor's output is the whole file.
#include "export/format/format_exporter.h"

namespace velumar::tga {
namespace {

using namespace format_exporter;

using Storage = ExporterStorage<>;

// Depth pop-up (menu -19125): 1 "Best Depth", 2 separator, then grey and
// the colour depths; names as 'STR#' -19114 lists them.
constexpr DepthChoice kDepths[] = {
    {0, 1, 2}, {40, 3, 10}, {8, 4, 11}, {16, 5, 12}, {24, 6, 13}, {32, 7, 14},
};

struct TgaExporter {
  using Storage = tga::Storage;
  static constexpr ExporterDescription kDescription{
      .subtype = fourcc("TPIC"),
      .version = 0x00010009,
      .tableSize = 0x4C,
      .rows = kCanUseCompressor | kFileTypeAndCreator | kFileNameExtension | kMIMETypeList | kRequestSettings |
              kSettingsContainers | kSettingsText | kDepth,
      .fileType = fourcc("TPIC"),
      .creator = fourcc("dspl"),
      .extension = fourcc("TGA "),
      .mimeListId = -18016,
      .codecType = fourcc("tga "),
      // An input of a depth the compressor does not write (1 to 4 bits,
      // grey scales below 8 bits) goes out at 24 bits rather than failing.
      .fillsBestDepth = true,
      .defaultDepth = 24,
      .depths = kDepths,
      .stringListId = -19114,
      .dialogId = -19112,
  };
};

constexpr SelectorTable kTable{
    layouts::exporter(TgaExporter::kDescription.tableSize),
    DispatchVariant::delegating,
    DelegateWord::word2,
    format_exporter::rows<TgaExporter, kTable>(),
    {}};

}  // namespace
}  // namespace velumar::tga

extern "C" VELUMAR_EXPORT velumar::ComponentResult ExportTargaComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::tga::kTable, params, storage);
}
