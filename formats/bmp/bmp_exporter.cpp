// The BMP exporter ('grex' 'BMPf'): a format exporter over the base
// exporter that always compresses with the BMP compressor, with the
// compressor's write-file-header flag set in its settings, so that the
// compressor's output is the complete file.
#include "export/format/format_exporter.h"
#include "resources/ids.h"

namespace velumar::bmp {
namespace {

using namespace format_exporter;

using Storage = ExporterStorage<>;

constexpr OSType kFileHeaderAtom = fourcc("bmeh");

// Depth pop-up (menu -19133): 1 "Best Depth", 2 separator, then as listed;
// names as 'STR#' -19124 lists them. 24 and 32 share "Millions of Colors",
// 1 and 33 "Black and White".
constexpr DepthChoice kDepths[] = {
    {0, 1, 2}, {1, 3, 5}, {36, 4, 8}, {4, 5, 9}, {40, 6, 10}, {8, 7, 11}, {24, 8, 13}, {32, 8, 13}, {33, 3, 5},
};

struct BmpExporter {
  using Storage = bmp::Storage;
  static constexpr ExporterDescription kDescription{
      .subtype = fourcc("BMPf"),
      .version = 0x00010009,
      .tableSize = 0x4C,
      .rows = kCanUseCompressor | kFileTypeAndCreator | kFileNameExtension | kMIMETypeList | kRequestSettings |
              kSettingsContainers | kSettingsText | kResolution | kDepth,
      .fileType = fourcc("BMPf"),
      .creator = fourcc("dspl"),
      .extension = fourcc("BMP "),
      .mimeListId = -18022,
      .codecType = fourcc("WRLE"),
      .quality = kLosslessQuality,
      // An input of a depth the compressor does not write (2 bits, 16 bits,
      // 2-bit grey) goes out at 24 bits rather than failing.
      .fillsBestDepth = true,
      .defaultDepth = 24,
      .depthRefusalFails = true,
      .depths = kDepths,
      .stringListId = ids::kBmpExporterStrings,
      .dialogId = -19123,
  };

  // The compressor's settings ('copa'): its write-file-header flag set.
  static OSErr codecSettings(const Storage&, OwnedContainer& out) {
    Handle raw = nullptr;
    if (OSErr err = host::CreateAtomContainer(&raw)) return err;
    OwnedContainer container(raw);
    const uint8_t flag = 1;
    if (OSErr err = host::InsertChildAtom(raw, atoms::kRoot, kFileHeaderAtom, 1, int16_t{0}, 1, &flag, nullptr)) return err;
    out = std::move(container);
    return kNoError;
  }
};

constexpr SelectorTable kTable{
    layouts::exporter(BmpExporter::kDescription.tableSize),
    DispatchVariant::delegating,
    DelegateWord::word2,
    format_exporter::rows<BmpExporter, kTable>(),
    {}};

}  // namespace
}  // namespace velumar::bmp

extern "C" VELUMAR_EXPORT velumar::ComponentResult ExportBMPComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::bmp::kTable, params, storage);
}
