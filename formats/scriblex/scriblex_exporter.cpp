// The Scriblex exporter ('grex' 'SCRB'): draws the input into a white
// 576 x 720 page of one bit per pixel, top-left aligned (larger inputs are
// cut), and writes the header and the page's rows itself.
#include <memory>

#include "export/format/format_exporter.h"
#include "formats/common/packbits.h"
#include "formats/scriblex/scriblex.h"

namespace velumar::scriblex {
namespace {

namespace exporter = exporter_selectors;
using namespace format_exporter;

// Passed unchanged to host::NewOffscreen when the page is allocated.
constexpr uint32_t kOffscreenFlags = 0x1000;

using Storage = ExporterStorage<>;

struct ScriblexExporter {
  using Storage = scriblex::Storage;
  static constexpr ExporterDescription kDescription{
      .subtype = fourcc("SCRB"),
      .version = 0x00010009,
      .tableSize = 0x4C,
      .rows = kFileTypeAndCreator | kFileNameExtension | kMIMETypeList,
      .fileType = fourcc("SCRB"),
      .creator = fourcc("dspl"),
      .extension = fourcc("SCRB"),
      .mimeListId = -18017,
  };
};

// Lets unique_ptr dispose of the port on each return after the offscreen is made, the error
// returns included.
struct OffscreenCloser {
  void operator()(DrawingPort* port) const { host::DisposeOffscreen(port); }
};

// The count is narrowed to 32 bits; the callers here pass 512 for the header and at most 73 for a
// coded row.
ComponentResult writeOutput(const Storage* storage, const void* bytes, std::size_t count) {
  return askTarget(storage->words, exporter::kWriteOutputData, bytes, static_cast<uint32_t>(count));
}

// Output goes straight to the target as it is made: the header before the page is allocated, then
// row by row. A failure after the header therefore leaves bytes already written.
ComponentResult standaloneExport(Storage* storage) {
  Rect input{};
  if (ComponentResult err = askTarget(storage->words, exporter::kGetInputImageDimensions, &input)) return err;
  const uint8_t header[kHeaderSize] = {};
  if (ComponentResult err = writeOutput(storage, header, kHeaderSize)) return err;

  // Rect order is top, left, bottom, right, so height comes before width: {0, 0, 720, 576}.
  const Rect page{0, 0, kHeight, kWidth};
  DrawingPort* raw = nullptr;
  if (OSErr err = host::NewOffscreen(&raw, OSType{1}, &page, nullptr, nullptr, kOffscreenFlags)) return err;
  const std::unique_ptr<DrawingPort, OffscreenCloser> offscreen(raw);
  Handle pixels = host::OffscreenPixelMap(raw);
  host::PinPixels(pixels);
  // The current drawing target is changed only for the clear and put back before the input is
  // drawn, since the draw request names its port itself. Without the clear, an input smaller than
  // the page would leave the rest of the pixels undefined.
  DrawingPort* savedPort = nullptr;
  GraphicsDevice* savedDevice = nullptr;
  host::GetDrawingTarget(&savedPort, &savedDevice);
  host::SetDrawingTarget(raw, nullptr);
  host::ClearRectToBackground(&raw->portRect);
  host::SetDrawingTarget(savedPort, savedDevice);
  if (ComponentResult err = askTarget(storage->words, exporter::kDrawInputImage, raw, static_cast<GraphicsDevice*>(nullptr),
                                      static_cast<const Rect*>(nullptr), static_cast<const Rect*>(&input)))
    return err;

  // The host's rows may be wider than 72 bytes: the loop steps by rowBytes but codes only the
  // first 72 of each. A shorter stride is refused, as coding 72 bytes would then read past the
  // row.
  const uint8_t* row = host::GetPixelsAddress(pixels);
  const int32_t rowBytes = host::GetPixelMapHandleRowBytes(pixels);
  if (!row || rowBytes < static_cast<int32_t>(kRowBytes)) return kParamError;
  // Ties the buffer to the encoder's own bound: 72 literal bytes and one control byte, 73. A
  // change to either stops the build.
  static_assert(packBitsBound(kRowBytes) == kMaxCodedRow);
  uint8_t coded[kMaxCodedRow];
  // Each row is coded on its own, so no packet crosses a row. A blank row takes two bytes, control
  // -71 (1 - 72) and 0.
  for (int16_t y = 0; y < kHeight; ++y, row += rowBytes)
    if (ComponentResult err = writeOutput(storage, coded, encodePackBits({row, kRowBytes}, coded))) return err;
  return 0;
}

// The table size comes from the description, so the layout and the described size cannot drift
// apart.
constexpr SelectorTable kTable{
    layouts::exporter(ScriblexExporter::kDescription.tableSize),
    DispatchVariant::delegating,
    DelegateWord::word2,
    format_exporter::rows<ScriblexExporter, kTable>(),
    {
        {exporter::kStandaloneExport, routine<&standaloneExport>()},
    }};

}  // namespace
}  // namespace velumar::scriblex

extern "C" VELUMAR_EXPORT velumar::ComponentResult ExportScriblexComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::scriblex::kTable, params, storage);
}
