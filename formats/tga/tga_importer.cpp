// The TGA graphics importer ('grip' 'TPIC'): reads the header and colour map
// and describes the image for the TGA decompressor, which reads the whole
// file (its data offset and size are the base importer's).
#include <array>
#include <vector>

#include "formats/tga/tga.h"
#include "resources/ids.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/importer.h"
#include "framework/lifecycle.h"

namespace velumar::tga {
namespace {

using namespace importer_selectors;

constexpr OSType kCodecType = fourcc("tga ");
constexpr int16_t kMimeList = -18073;

struct Parsed {
  Header header;
  std::vector<Color> colors;
};

// The header and, when the file has one, the colour map. A map that runs
// past the end of the data is the read's error.
ComponentResult parse(const DelegatingStorageWords& words, Parsed& out) {
  std::array<uint8_t, kHeaderSize> bytes{};
  if (ComponentResult err = readImporterBytes(words, bytes.data(), 0, static_cast<int32_t>(kHeaderSize))) return err;
  out.header = readHeader(bytes);
  const Header& h = out.header;
  if (OSErr err = checkHeader(h)) return err;
  // A header that claims more pixels than the file can hold is refused
  // before anything is allocated for them.
  int64_t size = 0;
  if (ComponentResult err = importerDataLocation(words, nullptr, &size)) return err;
  const uint64_t before = kHeaderSize + h.bytesBeforePixels();
  if (size < 0 || static_cast<uint64_t>(size) < before || !pixelsFit(h, static_cast<uint64_t>(size) - before)) return kCodecDataError;
  if (h.mapLength == 0) return 0;
  // Only the entries an 8-bit pixel can address are read.
  const std::size_t kept = h.mapFirst < 256 ? std::min<std::size_t>(h.mapLength, 256u - h.mapFirst) : 0;
  std::vector<uint8_t> map(kept * h.mapEntryBytes());
  if (!map.empty())
    if (ComponentResult err = readImporterBytes(words, map.data(), static_cast<int64_t>(kHeaderSize + h.idLength),
                                                static_cast<int32_t>(map.size())))
      return err;
  out.colors = readColorMap(h, map);
  return 0;
}

Handle newColorTable(const std::vector<Color>& colors, OSErr* error) {
  const auto n = static_cast<int64_t>(colors.size());
  Handle table = host::AllocClearedHandle(kColorTableHeaderSize + 8 * n);
  if (!table) return *error = detail::allocationError(), nullptr;
  auto* header = reinterpret_cast<ColorTableHeader*>(*table);
  header->size = static_cast<int16_t>(n - 1);
  auto* specs = reinterpret_cast<ColorSpec*>(*table + kColorTableHeaderSize);
  for (std::size_t i = 0; i < colors.size(); ++i)
    specs[i] = {static_cast<uint16_t>(i), colors[i].red, colors[i].green, colors[i].blue};
  *error = kNoError;
  return table;
}

ComponentResult imageDescriptor(ImporterStorage* storage, Handle* out) {
  if (!out) return kParamError;
  *out = nullptr;
  Parsed parsed;
  if (ComponentResult err = parse(storage->words, parsed)) return err;
  const Header& h = parsed.header;
  DescriptorBuilder descriptor;
  if (OSErr err = descriptor.create({kCodecType, static_cast<int16_t>(h.width), static_cast<int16_t>(h.height), hostDepth(h)}))
    return err;
  if (!parsed.colors.empty()) {
    OSErr err = kNoError;
    Handle table = newColorTable(parsed.colors, &err);
    if (!table) return err;
    if ((err = attachColorTable(descriptor.get(), table))) return err;
  }
  // Without the codec's name the descriptor still describes the image.
  setDescriptorCodecName(descriptor.get(), kCodecType);
  *out = descriptor.release();
  return 0;
}

ComponentResult dataOffsetAndSize(ImporterStorage* storage, int64_t* offset, int64_t* size) {
  return importerDataLocation(storage->words, offset, size);
}

constexpr SelectorTable kTable{
    layouts::importer(34),
    DispatchVariant::delegating,
    DelegateWord::word2,
    importerRows<kTable, ids::kTgaImporter.reports>(),
    {
        {kImageDescriptor, routine<&imageDescriptor>()},
        {kDataOffsetAndSize, routine<&dataOffsetAndSize>()},
        {kMIMETypeList, routine<&mimeTypeList<kMimeList>>()},
    }};

}  // namespace
}  // namespace velumar::tga

extern "C" VELUMAR_EXPORT velumar::ComponentResult ImportTargaComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::tga::kTable, params, storage);
}
