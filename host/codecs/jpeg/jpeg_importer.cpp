// The JPEG graphics importer ('grip' 'JPEG'): describes a JPEG stream and
// leaves everything else (data source, drawing, matrices) to the base
// importer it stands on, which draws through the JPEG decompressor.
#include <cstring>
#include <string>

#include "host/codecs/jpeg/jpeg_components.h"
#include "host/codecs/jpeg/jpeg_glue.h"
#include "host/codecs/jpeg/jpeg_header.h"
#include "host/components/host_dispatch.h"
#include "host/components/host_importer.h"
#include "host/components/registry.h"
#include "host/messages.h"
#include "velumar/codec.h"
#include "velumar/imaging.h"

namespace velumar::jpeg {
namespace {

using namespace importer_selectors;

constexpr int32_t kImporterVersion = 0x00010001;
constexpr int16_t kImporterSelectorCount = 55;

// Words self, target and the base importer, as every importer's storage
// begins.
struct ImporterStorage {
  ComponentInstance self;
  ComponentInstance target;
  ComponentInstance delegate;
};

// The importer's data range, read through its target so that a component
// that adopted this importer sees the reads. Reads past the range are
// refused here rather than asked of the host.
class ImporterBytes final : public ByteSource {
 public:
  ImporterBytes(ComponentInstance target, int64_t offset, int64_t size) : target_(target), offset_(offset), size_(size) {}

  bool read(uint64_t at, uint8_t* out, std::size_t count) override {
    const auto size = static_cast<uint64_t>(size_);
    if (at > size || count > size - at || count > INT32_MAX) return false;
    const ComponentResult err =
        hostops::ReadImporterData(target_, out, offset_ + static_cast<int64_t>(at), static_cast<int32_t>(count));
    if (err) error_ = err;
    return err == 0;
  }
  ComponentResult error() const { return error_; }

 private:
  ComponentInstance target_;
  int64_t offset_;
  int64_t size_;
  ComponentResult error_ = 0;
};

Fixed resolutionOf(uint32_t dpi) { return static_cast<Fixed>(std::min<uint32_t>(dpi, 0x7FFF) << 16); }

ComponentResult imageDescriptor(ImporterStorage* storage, Handle* out) {
  if (!out) return kParamError;
  *out = nullptr;
  int64_t offset = 0, size = 0;
  if (ComponentResult err = hostops::GetImporterDataOffsetAndSize(storage->delegate, &offset, &size)) return err;
  ImporterBytes bytes(storage->target, offset, size);
  Header header;
  if (Status status = parseHeader(bytes, &header); status != Status::ok) {
    if (bytes.error()) return bytes.error();
    return status == Status::truncated ? kEndOfDataError : hostError(status);
  }
  // The descriptor holds 16-bit dimensions.
  if (header.width > INT16_MAX || header.height > INT16_MAX) return kCodecDataError;
  if (!claimFitsData(header.width, header.height, header.frame, static_cast<uint64_t>(size))) {
    host::postMessage(host::MessageKind::failure, "the header claims " + std::to_string(header.width) + " x " +
                                                      std::to_string(header.height) + " pixels, more than " +
                                                      std::to_string(size) + " bytes of data can hold");
    return kCodecDataError;
  }

  ImageDescriptor d{};
  d.size = kImageDescriptorSize;
  d.codecType = kCodecType;
  d.vendor = kVendor;
  d.spatialQuality = kNormalQuality;
  d.width = static_cast<int16_t>(header.width);
  d.height = static_cast<int16_t>(header.height);
  d.horizontalResolution = resolutionOf(header.horizontalDpi());
  d.verticalResolution = resolutionOf(header.verticalDpi());
  d.dataSize = static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX));
  d.frameCount = 1;
  storePascalString(d.name, sizeof d.name, kCodecName);
  // Four-component streams are drawn as RGB.
  d.depth = header.components == 1 ? kGreyDepth : kColorDepth;
  d.colorTableId = kNoColorTableId;

  OwnedHandle descriptor(hostops::AllocClearedHandle(kImageDescriptorSize));
  if (!descriptor) return allocationError();
  std::memcpy(*descriptor, &d, sizeof d);
  *out = descriptor.release();
  return 0;
}

// A JPEG stream starts with SOI and the prefix of its next marker. Data
// too short to hold them is not JPEG: false, not an error.
ComponentResult validate(ImporterStorage* storage, bool* valid) {
  if (!valid) return kParamError;
  *valid = false;
  int64_t offset = 0, size = 0;
  if (ComponentResult err = hostops::GetImporterDataOffsetAndSize(storage->delegate, &offset, &size)) return err;
  if (size < static_cast<int64_t>(kSignatureSize)) return 0;
  uint8_t first[kSignatureSize] = {};
  const ComponentResult err = hostops::ReadImporterData(storage->target, first, offset, kSignatureSize);
  if (err == kEndOfDataError) return 0;
  if (err) return err;
  *valid = hasJpegSignature(first);
  return 0;
}

constexpr host::TextAtom kMimeAtoms[] = {
    {fourcc("mime"), "image/jpeg"},
    {fourcc("ext "), "jpg,jpeg"},
    {fourcc("desc"), "JPEG Image"},
    {fourcc("grop"), "net"},
};

ComponentResult imageCount(ImporterStorage*, int32_t* count) {
  if (!count) return kParamError;
  *count = 1;
  return 0;
}

constexpr SelectorTable kImporterTable{
    layouts::importer(kImporterSelectorCount),
    DispatchVariant::delegating,
    DelegateWord::word2,
    host::importerRows<kImporterTable, ImporterStorage, kImporterVersion>(),
    {
        {kImageDescriptor, routine<&imageDescriptor>()},
        {kValidate, routine<&validate>()},
        {kMIMETypeList, routine<&host::importerMimeTypeList<kMimeAtoms>>()},
        {kImageCount, routine<&imageCount>()},
    }};

ComponentResult dispatchJpegImporter(ComponentParamBlock* params, void* storage) {
  return host::hostDispatch(kImporterTable, params, storage);
}

}  // namespace

void registerJpegImporter() {
  host::registerHostImporter(fourcc("JPEG"), "JPEG",
                             "Describes JPEG images; the base importer draws them through the JPEG decompressor",
                             kImporterVersion, "dispatchJpegImporter", &dispatchJpegImporter);
}

}  // namespace velumar::jpeg
