// The SGI exporter ('grex' '.SGI'): draws the input into an offscreen and
// writes a run-length coded SGI file itself through the base exporter's
// output: the header, room for the row tables, every channel's rows bottom
// first, then the tables filled in.
#include <memory>
#include <vector>

#include "export/format/format_exporter.h"
#include "formats/sgi/sgi.h"
#include "velumar/bytes.h"

namespace velumar::sgi {
namespace {

namespace exporter = exporter_selectors;
using namespace format_exporter;

using Storage = ExporterStorage<>;

struct SgiExporter {
  using Storage = sgi::Storage;
  // kTable takes its layout size from tableSize here, so a change to it reaches the dispatch table
  // too.
  static constexpr ExporterDescription kDescription{
      .subtype = fourcc(".SGI"),
      .version = 0x00010009,
      .tableSize = 0x4C,
      .rows = kFileTypeAndCreator | kFileNameExtension | kMIMETypeList,
      .fileType = fourcc(".SGI"),
      .creator = fourcc("dspl"),
      .extension = fourcc("SGI "),
      .mimeListId = -18005,
  };
};

// Deleter for the unique_ptr in standaloneExport: the offscreen is disposed on each return after
// its creation, errors included.
struct OffscreenCloser {
  void operator()(DrawingPort* port) const { host::DisposeOffscreen(port); }
};

// Bytes land at the output's current mark, so calls must come in file order unless the mark is
// moved first. The count has to fit 32 bits.
ComponentResult write(const Storage* storage, const void* bytes, std::size_t count) {
  return askTarget(storage->words, exporter::kWriteOutputData, bytes, static_cast<uint32_t>(count));
}

// Byte of each 32-bit ARGB pixel for red, green, blue and alpha.
constexpr std::size_t kChannelByte[] = {1, 2, 3, 0};

// The row tables precede the pixels in the file, but their contents are known only after coding,
// so the mark jumps over them and comes back at the end. A failing call returns its error at once
// and leaves what was already written.
ComponentResult standaloneExport(Storage* storage) {
  Handle rawDescriptor = nullptr;
  if (ComponentResult err = askTarget(storage->words, exporter::kGetInputImageDescriptor, &rawDescriptor)) return err;
  const OwnedHandle descriptor(rawDescriptor);
  if (!rawDescriptor) return kParamError;
  Rect bounds{};
  if (ComponentResult err = askTarget(storage->words, exporter::kGetInputImageDimensions, &bounds)) return err;
  const int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
  if (width <= 0 || height <= 0) return kParamError;

  const int16_t depth = reinterpret_cast<const ImageDescriptor*>(*rawDescriptor)->depth;
  const bool grey = depth == 40;
  // Depth 40 becomes one channel, 24 three, and any other depth four, the last being alpha.
  const uint16_t channels = grey ? 1 : depth == 24 ? 3 : 4;
  uint8_t header[kHeaderSize];
  writeHeader(header, static_cast<uint16_t>(width), static_cast<uint16_t>(height), channels);
  if (ComponentResult err = write(storage, header, kHeaderSize)) return err;

  DrawingPort* raw = nullptr;
  // Colour is drawn at 32 bits even for a 24-bit input, so the channel loop can step four bytes a
  // pixel.
  if (OSErr err = host::NewOffscreen(&raw, OSType{grey ? 40u : 32u}, &bounds, nullptr, nullptr, 0u)) return err;
  const std::unique_ptr<DrawingPort, OffscreenCloser> offscreen(raw);
  Handle pixels = host::OffscreenPixelMap(raw);
  // The loops below keep a raw address into the pixels, so they are pinned before it is fetched.
  host::PinPixels(pixels);
  if (ComponentResult err = askTarget(storage->words, exporter::kDrawInputImage, raw, static_cast<GraphicsDevice*>(nullptr),
                                      static_cast<const Rect*>(nullptr), static_cast<const Rect*>(&bounds)))
    return err;
  uint8_t* const base = host::GetPixelsAddress(pixels);
  const int64_t rowBytes = host::GetPixelMapHandleRowBytes(pixels);
  if (!base || rowBytes < int64_t{width} * (grey ? 1 : 4)) return kParamError;
  const auto w = static_cast<std::size_t>(width);
  // Host grey is 0 for white; SGI grey 0 for black.
  if (grey)
    for (int32_t y = 0; y < height; ++y)
      for (uint8_t *p = base + y * rowBytes, *end = p + w; p != end; ++p) *p = static_cast<uint8_t>(~*p);

  const std::size_t entries = std::size_t{channels} * static_cast<std::size_t>(height);
  // An entry takes a 4-byte offset and a 4-byte length. Three channels of 100 rows give 300
  // entries and 2400 bytes, so after the 512-byte header the first coded row starts at 2912.
  std::vector<uint8_t> tables(entries * 8);
  uint32_t position = static_cast<uint32_t>(kHeaderSize + tables.size());
  if (ComponentResult err = askTarget(storage->words, exporter::kSetOutputMark, position)) return err;
  std::vector<uint8_t> coded(maxCodedRow(w));
  for (std::size_t c = 0; c < channels; ++c) {
    const std::size_t offset = grey ? 0 : kChannelByte[c];
    const std::size_t stride = grey ? 1 : 4;
    for (int32_t fileRow = 0; fileRow < height; ++fileRow) {
      const uint8_t* row = base + (height - 1 - fileRow) * rowBytes + offset;
      const std::size_t length = encodeRow(row, stride, w, coded.data());
      // All offsets come first, then all lengths. With 3 channels of 100 rows, channel 1 row 2 is
      // entry 102: its offset goes to byte 408 and its length to byte 1608.
      const std::size_t entry = c * static_cast<std::size_t>(height) + static_cast<std::size_t>(fileRow);
      storeU32be(tables.data() + 4 * entry, position);
      storeU32be(tables.data() + 4 * (entries + entry), static_cast<uint32_t>(length));
      // Tested before the write and the addition, so position cannot wrap round to a small offset.
      if (length > UINT32_MAX - position) return kCodecFlushError;  // offsets are 32-bit
      if (ComponentResult err = write(storage, coded.data(), length)) return err;
      position += static_cast<uint32_t>(length);
    }
  }
  if (ComponentResult err = askTarget(storage->words, exporter::kSetOutputMark, static_cast<uint32_t>(kHeaderSize))) return err;
  if (ComponentResult err = write(storage, tables.data(), tables.size())) return err;
  // Puts the mark back behind the last coded row, where it stood before the tables were filled in.
  return askTarget(storage->words, exporter::kSetOutputMark, position);
}

constexpr SelectorTable kTable{
    layouts::exporter(SgiExporter::kDescription.tableSize),
    DispatchVariant::delegating,
    DelegateWord::word2,
    format_exporter::rows<SgiExporter, kTable>(),
    {
        {exporter::kStandaloneExport, routine<&standaloneExport>()},
    }};

}  // namespace
}  // namespace velumar::sgi

extern "C" VELUMAR_EXPORT velumar::ComponentResult ExportSGIComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::sgi::kTable, params, storage);
}
