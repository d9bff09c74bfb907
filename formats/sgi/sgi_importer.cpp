// The SGI graphics importer ('grip' '.SGI'): validates and describes the
// file for the SGI decompressor, whose data starts after the 512-byte
// header.
#include <array>

#include "formats/sgi/sgi.h"
#include "resources/ids.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/importer.h"
#include "framework/lifecycle.h"

namespace velumar::sgi {
namespace {

using namespace importer_selectors;

constexpr OSType kCodecType = fourcc(".SGI");
constexpr int16_t kMimeList = -19090;
constexpr int16_t kGreyTableId = 40;

// Fills out only when the read succeeds, and does not judge the fields: imageDescriptor follows it
// with checkHeader, validate with looksValid.
ComponentResult readFileHeader(const DelegatingStorageWords& words, Header& out) {
  std::array<uint8_t, kReadHeaderSize> bytes{};
  if (ComponentResult err = readImporterBytes(words, bytes.data(), 0, static_cast<int32_t>(kReadHeaderSize))) return err;
  out = readHeader(bytes);
  return 0;
}

// The host's 256-level grey table turned round, so that entry 0 is black
// as in the file, with a seed of its own.
Handle blackFirstGreyTable(OSErr* error) {
  Handle table = host::GetGreyColorTable(kGreyTableId);
  // The swaps below touch entries 0 to 255, so a table too short for them is released and reported
  // just like a missing one.
  if (!table || host::HandleByteCount(table) < kColorTableHeaderSize + 256 * int64_t{sizeof(ColorSpec)}) {
    if (table) host::ReleaseColorTable(table);
    return *error = kMemoryFullError, nullptr;
  }
  auto* specs = reinterpret_cast<ColorSpec*>(*table + kColorTableHeaderSize);
  // Half the table is enough: step 0 swaps entries 0 and 255, step 127 swaps 127 and 128. Going on
  // to 256 would swap everything back. Only the colours move; the other field of each entry stays.
  for (int i = 0; i < 128; ++i) {
    ColorSpec& a = specs[i];
    ColorSpec& b = specs[255 - i];
    std::swap(a.red, b.red), std::swap(a.green, b.green), std::swap(a.blue, b.blue);
  }
  // The colours no longer match the table the host handed out, so its old seed must not go on
  // standing for them.
  reinterpret_cast<ColorTableHeader*>(*table)->seed = host::NewColorTableSeed();
  *error = kNoError;
  return table;
}

// The caller's handle is null until the very last step, so no error return leaves a half-built
// descriptor in it.
ComponentResult imageDescriptor(ImporterStorage* storage, Handle* out) {
  if (!out) return kParamError;
  *out = nullptr;
  Header h;
  if (ComponentResult err = readFileHeader(storage->words, h)) return err;
  if (OSErr err = checkHeader(h)) return err;
  const int16_t depth = hostDepth(h.channels);
  if (depth == 0) return kCodecDataError;
  // A header that claims more than the file can hold is refused before
  // anything is allocated for it.
  int64_t size = 0;
  if (ComponentResult err = importerDataLocation(storage->words, nullptr, &size)) return err;
  // The length test must come first: the subtraction is unsigned, and a 500-byte file less the
  // 512-byte header would wrap to a huge size that dataFits accepts.
  if (size < static_cast<int64_t>(kHeaderSize) || !dataFits(h, static_cast<uint64_t>(size) - kHeaderSize)) return kCodecDataError;
  DescriptorBuilder descriptor;
  if (OSErr err = descriptor.create({kCodecType, static_cast<int16_t>(h.width), static_cast<int16_t>(h.height), depth, k72dpi,
                                     k72dpi, static_cast<int16_t>(h.storage)}))
    return err;
  // Only single-channel images get a colour table.
  if (h.channels == 1) {
    OSErr err = kNoError;
    Handle table = blackFirstGreyTable(&err);
    if (!table) return err;
    if ((err = attachColorTable(descriptor.get(), table))) return err;
  }
  // Without the codec's name the descriptor still describes the image.
  setDescriptorCodecName(descriptor.get(), kCodecType);
  *out = descriptor.release();
  return 0;
}

// Either output may be null. A 10000-byte file starting at 0 gives offset 512 and size 9488; one
// no longer than its header gives size 0, not a negative number.
ComponentResult dataOffsetAndSize(ImporterStorage* storage, int64_t* offset, int64_t* size) {
  int64_t start = 0, length = 0;
  if (ComponentResult err = importerDataLocation(storage->words, &start, &length)) return err;
  if (offset) *offset = start + static_cast<int64_t>(kHeaderSize);
  if (size) *size = length > static_cast<int64_t>(kHeaderSize) ? length - static_cast<int64_t>(kHeaderSize) : 0;
  return 0;
}

// A file that is readable but not acceptable is no error: the result is 0 with valid false. An
// error comes back only for a null pointer or a failed read.
ComponentResult validate(ImporterStorage* storage, bool* valid) {
  if (!valid) return kParamError;
  *valid = false;
  Header h;
  if (ComponentResult err = readFileHeader(storage->words, h)) return err;
  *valid = looksValid(h);
  return 0;
}

constexpr SelectorTable kTable{
    layouts::importer(34),
    DispatchVariant::delegating,
    DelegateWord::word2,
    importerRows<kTable, ids::kSgiImporter.reports, ImporterStorage, DelegateOpen::instance>(),
    {
        {kImageDescriptor, routine<&imageDescriptor>()},
        {kDataOffsetAndSize, routine<&dataOffsetAndSize>()},
        {kValidate, routine<&validate>()},
        {kMIMETypeList, routine<&mimeTypeList<kMimeList>>()},
    }};

}  // namespace
}  // namespace velumar::sgi

extern "C" VELUMAR_EXPORT velumar::ComponentResult ImportSGIComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::sgi::kTable, params, storage);
}
