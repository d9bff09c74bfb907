// The Scriblex importer ('grip' 'SCRB'): every paint file has the same
// image, so the descriptor is fixed and the file is never read; the data
// handed to the decompressor starts after the 512-byte header.
#include "formats/scriblex/scriblex.h"
#include "resources/ids.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/importer.h"
#include "framework/lifecycle.h"

namespace velumar::scriblex {
namespace {

using namespace importer_selectors;

constexpr OSType kCodecType = fourcc("SCRB");
constexpr int16_t kMimeList = -19094;

ComponentResult imageDescriptor(ImporterStorage*, Handle* out) {
  if (!out) return kParamError;
  OSErr err = kNoError;
  Handle descriptor = newImageDescriptor({kCodecType, kWidth, kHeight, 1}, &err);
  if (!descriptor) return *out = nullptr, err;
  // Without the codec's name the descriptor still describes the image.
  setDescriptorCodecName(descriptor, kCodecType);
  *out = descriptor;
  return 0;
}

// The base importer's location less the header. A file shorter than the
// header holds no rows: its data is empty.
ComponentResult dataOffsetAndSize(ImporterStorage* storage, int64_t* offset, int64_t* size) {
  if (ComponentResult err = importerDataLocation(storage->words, offset, size)) return err;
  if (offset) *offset += static_cast<int64_t>(kHeaderSize);
  if (size) *size = *size > static_cast<int64_t>(kHeaderSize) ? *size - static_cast<int64_t>(kHeaderSize) : 0;
  return 0;
}

constexpr SelectorTable kTable{
    layouts::importer(34),
    DispatchVariant::delegating,
    DelegateWord::word2,
    importerRows<kTable, ids::kScriblexImporter.reports, ImporterStorage, DelegateOpen::instance>(),
    {
        {kImageDescriptor, routine<&imageDescriptor>()},
        {kDataOffsetAndSize, routine<&dataOffsetAndSize>()},
        {kMIMETypeList, routine<&mimeTypeList<kMimeList>>()},
    }};

}  // namespace
}  // namespace velumar::scriblex

extern "C" VELUMAR_EXPORT velumar::ComponentResult ImportScriblexComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::scriblex::kTable, params, storage);
}
