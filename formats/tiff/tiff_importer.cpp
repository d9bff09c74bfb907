// The TIFF graphics importer ('grip' 'TIFF'): describes one image of a TIFF
// file for the TIFF decompressor, with its extensions, metadata, colour
// profile and default matrix. It parses the directory of the current image
// through the host's data access once, and keeps the description until the
// data reference, data range, image index or flags change.
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "formats/common/host_source.h"
#include "formats/tiff/describe.h"
#include "formats/tiff/directory.h"
#include "formats/tiff/metadata.h"
#include "formats/tiff/properties.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/importer.h"
#include "framework/lifecycle.h"
#include "framework/messages.h"
#include "framework/owners.h"
#include "resources/ids.h"
#include "velumar/bytes.h"

namespace velumar::tiff {
namespace {

using namespace importer_selectors;

constexpr OSType kCodecType = ids::kTiffDecompressor.subtype;
constexpr int16_t kMimeList = ids::kTiffImporter.registration;
constexpr int16_t kCodecNames = ids::kTiffCodecNames;
constexpr OSType kSubfileKind = fourcc("nth?");
constexpr OSType kThumbnailKind = fourcc("n=th");

// What every operation needs first: the image index and the flags, both
// read through the target.
struct Context {
  uint32_t imageIndex = 1;
  bool embedded = false;
};

Context contextOf(const DelegatingStorageWords& words) {
  Context c;
  int32_t index = 1;
  if (host::callComponent(words.target, kGetImageIndex, &index) == 0 && index > 0) c.imageIndex = static_cast<uint32_t>(index);
  uint32_t flags = 0;
  if (host::callComponent(words.target, kGetFlags, &flags) == 0) c.embedded = (flags & kEmbeddedImageFlag) != 0;
  return c;
}

// What the importer parsed at one generation of its data: the context, and
// the descriptions asked for (by image index, leniency and the parts
// wanted), each with its outcome.
struct Parsed {
  struct Description {
    ImporterOptions options;
    Status status;
    ImageDescription description;
  };
  uint32_t generation = 0;
  std::optional<Context> context;
  std::deque<Description> descriptions;  // a deque: descriptions handed out stay where they are
};

using Storage = ParsingImporterStorage<Parsed>;

// The parsed state of the current generation, emptied when the data may
// have changed; null when it cannot be allocated (then nothing is kept).
Parsed* currentParse(Storage* storage) {
  if (!storage->parsed) storage->parsed = new (std::nothrow) Parsed;
  Parsed* parsed = storage->parsed;
  if (parsed && parsed->generation != storage->generation) {
    parsed->generation = storage->generation;
    parsed->context.reset();
    parsed->descriptions.clear();
  }
  return parsed;
}

Context contextOf(Storage* storage) {
  Parsed* parsed = currentParse(storage);
  if (!parsed) return contextOf(storage->words);
  if (!parsed->context) parsed->context = contextOf(storage->words);
  return *parsed->context;
}

// The description for these options, from an earlier parse of the same
// image that wanted at least as much and succeeded, or that wanted the
// same; else parsed now. Failures of the host's data access are not kept.
Status describe(Storage* storage, const ImporterOptions& options, const ImageDescription*& out,
                ImageDescription& scratch, ComponentResult* sourceError) {
  Parsed* parsed = currentParse(storage);
  if (parsed) {
    for (const Parsed::Description& d : parsed->descriptions) {
      const ImporterOptions& o = d.options;
      if (o.imageIndex != options.imageIndex || o.lenient != options.lenient) continue;
      const bool covers = (o.want & options.want) == options.want;
      if ((covers && d.status.ok()) || o.want == options.want) {
        out = &d.description;
        return d.status;
      }
    }
  }
  ImporterSource source(storage->words);
  if (source.error()) return *sourceError = source.error(), Status::host(static_cast<OSErr>(source.error()));
  const Status status = describeImage(source, options, scratch);
  out = &scratch;
  if (parsed && status.fault != Fault::hostError) {
    parsed->descriptions.push_back({options, status, std::move(scratch)});
    out = &parsed->descriptions.back().description;
  }
  return status;
}

Status describe(Storage* storage, const Context& c, uint32_t want, const ImageDescription*& out, ImageDescription& scratch,
                ComponentResult* sourceError) {
  ImporterOptions options;
  options.imageIndex = c.imageIndex;
  options.lenient = c.embedded;
  options.want = want;
  return describe(storage, options, out, scratch, sourceError);
}

// The host result for a failed status; the host also hears which check
// failed ("BigTIFF", "predictor"), for whoever shows the error.
ComponentResult resultOf(ComponentInstance self, const Status& status, ComponentResult sourceError) {
  if (sourceError) return sourceError;
  if (!status.detail.empty() && status.fault != Fault::hostError) reportFailure(self, std::string(status.detail));
  return toResult(status);
}

OSErr addBigEndianExtension(Handle descriptor, OSType type, std::initializer_list<uint32_t> values) {
  uint8_t bytes[8];
  std::size_t n = 0;
  for (uint32_t v : values) storeU32be(bytes + 4 * n++, v);
  Handle extension = nullptr;
  const OSErr made = host::NewHandleFromBytes(bytes, static_cast<int64_t>(4 * n), &extension);
  const OwnedHandle owned(extension);
  if (made) return made;
  return host::AddDescriptorExtension(descriptor, extension, type);
}

// The palette as a host colour table, every entry's value field 0x8000 and
// the 16-bit values unscaled.
Handle newColorTable(const std::vector<ColorEntry>& entries, OSErr* error) {
  const auto n = static_cast<int64_t>(entries.size());
  Handle table = host::AllocHandle(kColorTableHeaderSize + 8 * n);
  if (!table) return *error = detail::allocationError(), nullptr;
  host::PinHandle(table);
  auto* header = reinterpret_cast<ColorTableHeader*>(*table);
  header->seed = host::NewColorTableSeed();
  header->flags = 0x8000;
  header->size = static_cast<int16_t>(n - 1);
  auto* specs = reinterpret_cast<ColorSpec*>(*table + kColorTableHeaderSize);
  for (std::size_t i = 0; i < entries.size(); ++i) specs[i] = {0x8000, entries[i].red, entries[i].green, entries[i].blue};
  host::UnpinHandle(table);
  *error = kNoError;
  return table;
}

// A JPEG-compressed thumbnail (Compression 6 in an embedded directory) is
// described by the host's JPEG importer over the same data.
ComponentResult describeThumbnail(const DelegatingStorageWords& words, const ImageDescription& d, Handle* out) {
  Handle reference = nullptr;
  OSType type = 0;
  const ComponentResult asked = host::callComponent(words.target, kGetDataReference, &reference, &type);
  const OwnedHandle owned(reference);
  if (asked) return asked;
  int64_t offset = 0, limit = INT64_MAX;
  if (ComponentResult err = host::callComponent(words.target, kGetDataReferenceRange64, &offset, &limit)) return err;
  OwnedInstance jpeg;
  if (OSErr err = host::OpenDefaultInto(fourcc("grip"), fourcc("JPEG"), jpeg.out())) return err;
  const int64_t start = offset + d.jpegOffset;
  const int64_t end = std::min<int64_t>(limit, start + d.jpegLength);
  ComponentResult result = host::callComponent(jpeg.get(), kSetDataReference, reference, type);
  if (result == 0) result = host::callComponent(jpeg.get(), kSetDataReferenceRange64, start, end);
  if (result == 0) result = host::callComponent(jpeg.get(), kSetFlags, kEmbeddedImageFlag);
  if (result == 0) result = host::callComponent(jpeg.get(), kImageDescriptor, out);
  return result;
}

ComponentResult imageDescriptor(Storage* storage, Handle* out) {
  if (!out) return kParamError;
  *out = nullptr;
  const Context c = contextOf(storage);
  ImageDescription scratch;
  const ImageDescription* described = nullptr;
  ComponentResult sourceError = 0;
  const Status status = describe(storage, c, kWantAll, described, scratch, &sourceError);
  if (!status) return resultOf(storage->words.self, status, sourceError);
  const ImageDescription& d = *described;
  if (d.compression == kCompressionOldJpeg && d.jpegLength != 0) return describeThumbnail(storage->words, d, out);

  DescriptorBuilder descriptor;
  if (OSErr err = descriptor.create({kCodecType, static_cast<int16_t>(d.width), static_cast<int16_t>(d.height),
                                     d.descriptorDepth(), d.horizontalResolution, d.verticalResolution}))
    return err;
  if (!d.colorTable.empty()) {
    OSErr err = kNoError;
    Handle table = newColorTable(d.colorTable, &err);
    if (!table) return err;
    if ((err = attachColorTable(descriptor.get(), table))) return err;
  }
  // Failures to add the layout extensions leave the decompressor its
  // defaults; the image index must get through.
  const DescriptorExtensions ext = descriptorExtensions(d, c.imageIndex);
  if (ext.cspc) addBigEndianExtension(descriptor.get(), fourcc("cspc"), {*ext.cspc});
  if (ext.plnr) addBigEndianExtension(descriptor.get(), fourcc("plnr"), {*ext.plnr});
  if (ext.strp) addBigEndianExtension(descriptor.get(), fourcc("strp"), {*ext.strp});
  if (ext.tile) addBigEndianExtension(descriptor.get(), fourcc("tile"), {ext.tile->first, ext.tile->second});
  OSErr result = addBigEndianExtension(descriptor.get(), fourcc("indx"), {ext.indx});

  // The name: the component's own list by compression, else the host's
  // name for the codec type.
  Str255 name{};
  const int nameIndex = codecNameIndex(d.compression);
  OSErr nameError = nameIndex ? host::LoadComponentString(storage->words.self, name, kCodecNames, static_cast<int16_t>(nameIndex))
                              : kResourceNotFoundError;
  if (nameError == kNoError && name[0] > 0) {
    ImageDescriptor* record = descriptor.record();
    std::memset(record->name, 0, sizeof record->name);
    record->name[0] = std::min<uint8_t>(name[0], 31);
    std::memcpy(record->name + 1, name + 1, record->name[0]);
  } else {
    nameError = setDescriptorCodecName(descriptor.get(), kCodecType);
  }
  if (!result) result = nameError;
  *out = descriptor.release();
  return result;
}

ComponentResult dataOffsetAndSize(Storage* storage, int64_t* offset, int64_t* size) {
  const Context c = contextOf(storage);
  if (c.imageIndex == 2) {
    ImageDescription scratch;
    const ImageDescription* described = nullptr;
    ComponentResult sourceError = 0;
    ImporterOptions options;
    options.imageIndex = 2;
    options.lenient = true;
    options.want = kWantJpeg;
    const Status status = describe(storage, options, described, scratch, &sourceError);
    if (!status) return resultOf(storage->words.self, status, sourceError);
    const ImageDescription& d = *described;
    if (d.compression == kCompressionOldJpeg && d.jpegLength != 0) {
      if (offset) *offset = d.jpegOffset;
      if (size) *size = d.jpegLength;
      return 0;
    }
  }
  return importerDataLocation(storage->words, offset, size);
}

ComponentResult validate(Storage* storage, bool* valid) {
  if (!valid) return kParamError;
  *valid = false;
  uint8_t header[4] = {};
  if (ComponentResult err = readImporterBytes(storage->words, header, 0, 4)) return err;
  *valid = looksLikeTiff(header);
  return 0;
}

OSErr addItem(UserData list, const MetadataItem& item) {
  Handle data = nullptr;
  const OSErr made = host::NewHandleFromBytes(item.data.data(), static_cast<int64_t>(item.data.size()), &data);
  const OwnedHandle owned(data);
  if (made) return made;
  OSErr err = kNoError;
  switch (item.kind) {
    case MetadataItem::Kind::text:
      err = host::AppendUserDataText(list, data, item.type, int16_t{1}, int16_t{0});
      break;
    case MetadataItem::Kind::raw:
      err = host::AppendUserDataItem(list, data, item.type);
      break;
    case MetadataItem::Kind::bytes:
      err = host::StoreUserDataBytes(list, item.type, 1, item.data.data(), static_cast<int32_t>(item.data.size()));
      break;
  }
  return err;
}

bool hasExifDirectory(Storage* storage, uint32_t index) {
  ImageDescription scratch;
  const ImageDescription* d = nullptr;
  ComponentResult sourceError = 0;
  return describe(storage, {index, true}, 0, d, scratch, &sourceError).ok() && d->hasExifDirectory;
}

ComponentResult metadata(Storage* storage, UserData list) {
  if (!list) return kParamError;
  const Context c = contextOf(storage);
  ImporterSource source(storage->words);
  if (source.error()) return source.error();
  std::vector<MetadataItem> items;
  const Status status = collectMetadata(source, c.imageIndex, items);
  for (const auto& item : items)
    if (OSErr err = addItem(list, item)) return err;
  if (!status) return toResult(status);
  // The second image of an EXIF block is its thumbnail.
  uint8_t kind[4];
  if (c.imageIndex == 2 && host::FetchUserDataBytes(list, kSubfileKind, 1, kind, 4) == kUserDataItemNotFound &&
      (hasExifDirectory(storage, 2) || c.embedded || hasExifDirectory(storage, 1))) {
    storeU32be(kind, kThumbnailKind);
    if (OSErr err = host::StoreUserDataBytes(list, kSubfileKind, 1, kind, 4)) return err;
  }
  return 0;
}

ComponentResult imageCount(Storage* storage, int32_t* count) {
  if (!count) return kParamError;
  *count = 1;
  const Context c = contextOf(storage);
  ImporterSource source(storage->words);
  if (source.error()) return source.error();
  uint32_t images = 1;
  const Status status = countImages(source, c.embedded, images);
  if (!status) return toResult(status);
  *count = static_cast<int32_t>(images);
  return 0;
}

ComponentResult setImageIndex(Storage* storage, int32_t index) {
  return host::callComponent(storage->words.delegate, kSetImageIndex, index == 0 ? int32_t{1} : index);
}

ComponentResult defaultMatrix(Storage* storage, Matrix* matrix) {
  if (!matrix) return kParamError;
  ImageDescription scratch;
  const ImageDescription* described = nullptr;
  ComponentResult sourceError = 0;
  const Status status = describe(storage, contextOf(storage), kWantResolution, described, scratch, &sourceError);
  if (!status) return resultOf(storage->words.self, status, sourceError);
  const ImageDescription& d = *described;
  host::MakeIdentityMatrix(matrix);
  // Square pixels on screen: the axis of the finer resolution shrinks.
  const Fixed h = d.horizontalResolution, v = d.verticalResolution;
  if (h > v) host::ScaleMatrixBy(matrix, host::FixedDivide(v, h), kFixedOne, 0, 0);
  else if (h < v) host::ScaleMatrixBy(matrix, kFixedOne, host::FixedDivide(h, v), 0, 0);
  return 0;
}

ComponentResult colorProfile(Storage* storage, Handle* profile) {
  if (!profile) return kParamError;
  *profile = nullptr;
  ImageDescription scratch;
  const ImageDescription* described = nullptr;
  ComponentResult sourceError = 0;
  const Status status = describe(storage, contextOf(storage), kWantIccProfile, described, scratch, &sourceError);
  if (!status) return resultOf(storage->words.self, status, sourceError);
  const ImageDescription& d = *described;
  if (d.iccProfile.empty()) return 0;
  return host::NewHandleFromBytes(d.iccProfile.data(), static_cast<int64_t>(d.iccProfile.size()), profile);
}

// The stored samples, compression, layout, byte order and orientation, for
// people inspecting the file.
ComponentResult imageProperties(Storage* storage, Handle* text) {
  if (!text) return kParamError;
  *text = nullptr;
  const Context c = contextOf(storage);
  ImporterSource source(storage->words);
  if (source.error()) return source.error();
  Properties properties;
  if (const Status status = tiff::imageProperties(source, c.imageIndex, properties); !status)
    return resultOf(storage->words.self, status, source.error());
  std::string lines;
  for (const auto& [key, value] : properties) lines += key + '\t' + value + '\n';
  return host::NewHandleFromBytes(lines.data(), static_cast<int64_t>(lines.size()), text);
}

// The importer's selectors reach past the standard range to answer the
// host's property query; the host's own calls between stay forwarded.
constexpr int16_t kSelectorCount = kImageProperties + 1;

constexpr SelectorTable kTable{
    layouts::importer(kSelectorCount),
    DispatchVariant::delegating,
    DelegateWord::word2,
    importerRows<kTable, ids::kTiffImporter.reports, Storage>(),
    {
        {kImageDescriptor, routine<&imageDescriptor>()},
        {kDataOffsetAndSize, routine<&dataOffsetAndSize>()},
        {kValidate, routine<&validate>()},
        {kMetadata, routine<&metadata>()},
        {kMIMETypeList, routine<&mimeTypeList<kMimeList>>()},
        {kImageCount, routine<&imageCount>()},
        {kSetImageIndex, routine<&setImageIndex>()},
        {kDefaultMatrix, routine<&defaultMatrix>()},
        {kColorProfile, routine<&colorProfile>()},
        {kImageProperties, routine<&imageProperties>()},
    }};

}  // namespace
}  // namespace velumar::tiff

extern "C" VELUMAR_EXPORT velumar::ComponentResult ImportTIFFComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatchParsingImporter(velumar::tiff::kTable, params, storage);
}
