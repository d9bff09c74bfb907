// The Photoshop graphics importer ('grip' '8BPS'): describes the composite
// image or one layer of a Photoshop file for the Planar RGB decompressor,
// tells the base importer where that image's channel data lie, and lists
// the file's captions and the layer's properties as metadata. It keeps no
// parsed state: every call parses the file's structure again.
#include <cstring>
#include <memory>
#include <vector>

#include "formats/photoshop/psd_file.h"
#include "formats/photoshop/psd_modes.h"
#include "formats/photoshop/psd_resources.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/importer.h"
#include "framework/lifecycle.h"
#include "framework/owners.h"
#include "resources/ids.h"
#include "velumar/bytes.h"
#include "velumar/userdata.h"

namespace velumar::photoshop {
namespace {

using namespace importer_selectors;

constexpr OSType kCodecType = fourcc("8BPS");
constexpr int16_t kMimeList = ids::kPhotoshopImporter.registration;
constexpr uint32_t kVersion = ids::kPhotoshopImporter.reports;

// The importer's data through the host: offsets count from the data offset
// the base importer reports, and reads go through the target.
class ImporterSource final : public ByteSource {
 public:
  // A constructor can't return an error, so it is kept for parse and imageCount to check before
  // they use the source.
  explicit ImporterSource(const DelegatingStorageWords& words) : words_(words) {
    error_ = static_cast<OSErr>(importerDataLocation(words, &offset_, &size_));
    // size() converts to unsigned, where a negative size would turn into an enormous limit. With
    // 0, any read of one byte or more is refused.
    if (error_ || size_ < 0) size_ = 0;
  }
  uint64_t size() const override { return static_cast<uint64_t>(size_); }
  int64_t offset() const { return offset_; }
  OSErr error() const { return error_; }
  OSErr read(uint64_t position, std::span<uint8_t> dst) override {
    // Compares against the remaining length instead of adding, since position plus length could
    // wrap. With 100 bytes of data, 20 bytes at 90 exceed the remaining 10 and fail, while an
    // empty read at 100 passes.
    if (position > size() || dst.size() > size() - position) return kEndOfDataError;
    while (!dst.empty()) {
      // The byte count passed on is a signed 32-bit value, so longer reads are split into pieces
      // of at most 1 << 30 bytes.
      const auto count = static_cast<int32_t>(std::min<std::size_t>(dst.size(), 1u << 30));
      // The data offset is added here and nowhere else on the read path; callers pass positions
      // counted from the start of the Photoshop data.
      if (ComponentResult err = readImporterBytes(words_, dst.data(), offset_ + static_cast<int64_t>(position), count))
        return static_cast<OSErr>(err);
      position += static_cast<uint64_t>(count);
      dst = dst.subspan(static_cast<std::size_t>(count));
    }
    return kNoError;
  }

 private:
  const DelegatingStorageWords& words_;
  int64_t offset_ = 0;
  int64_t size_ = 0;
  OSErr error_ = kNoError;
};

// The index is asked from the target, so a component layered over this one can supply it. A failed
// call or an index below 1 counts as 1, the composite image.
int32_t imageIndexOf(const DelegatingStorageWords& words) {
  int32_t index = 1;
  if (host::callComponent(words.target, kGetImageIndex, &index) != 0 || index < 1) index = 1;
  return index;
}

// Everything one call needs: the parsed file and the image of the current
// index.
struct Parsed {
  PsdFile file;
  ImageInfo image;
  int32_t index = 1;
};

// The source's error is returned first: with its size forced to 0, parsing would otherwise report
// an early end of data and hide the real cause. Index 1 selects the composite and index n from 2
// up selects layer n - 2 of file.layers; an index past the last layer gives kParamError.
OSErr parse(ImporterSource& source, const DelegatingStorageWords& words, Parsed& out) {
  if (source.error()) return source.error();
  if (OSErr err = parsePsdFile(source, out.file)) return err;
  out.index = imageIndexOf(words);
  return selectImage(out.file, source.size(), out.index, out.image);
}

// The image resources, as the metadata and the resolution read them.
OSErr readResources(ImporterSource& source, const PsdFile& file, std::vector<uint8_t>& resources) {
  // The length comes from the file, but parsePsdFile has already skipped over the section within
  // the source's size, so this allocation can't exceed the file.
  resources.resize(file.resourcesLength);
  return source.read(file.resourcesPosition, resources);
}

// Builds a 256-entry table from three arrays of 256 levels, and a null array stands for the ramp 0
// to 255. The new table belongs to the caller; on failure the result is null and *error says why.
Handle newRampTable(const uint8_t* red, const uint8_t* green, const uint8_t* blue, OSErr* error) {
  Handle table = host::AllocHandle(kColorTableHeaderSize + 8 * 256);
  if (!table) return *error = detail::allocationError(), nullptr;
  auto* header = reinterpret_cast<ColorTableHeader*>(*table);
  header->seed = host::NewColorTableSeed();
  header->flags = 0;
  // The last index, not the number of entries.
  header->size = 255;
  auto* specs = reinterpret_cast<ColorSpec*>(*table + kColorTableHeaderSize);
  for (int i = 0; i < 256; ++i) {
    // Multiplying by 0x0101 repeats the byte in both halves, so the full 16-bit range is reached:
    // 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF.
    const auto level = [i](const uint8_t* c) { return static_cast<uint16_t>((c ? c[i] : i) * 0x0101); };
    specs[i] = {static_cast<uint16_t>(i), level(red), level(green), level(blue)};
  }
  *error = kNoError;
  return table;
}

// The host's 256-level grey table runs from white; a grayscale file's 0 is
// black, so the colours are reversed (values stay) under a new seed.
Handle newBlackFirstGreyTable(OSErr* error) {
  Handle table = host::GetGreyColorTable(kGrey8BitTableId);  // a new table, ours
  if (!table) return *error = detail::allocationError(), nullptr;
  auto* header = reinterpret_cast<ColorTableHeader*>(*table);
  auto* specs = reinterpret_cast<ColorSpec*>(*table + kColorTableHeaderSize);
  const int entries = std::min<int>(header->size + 1, 256);
  // Stops at the middle so that each pair is swapped once: with 256 entries, 0 trades with 255 and
  // 127 with 128. Running over all entries would swap everything back.
  for (int i = 0; i < entries / 2; ++i) {
    ColorSpec& a = specs[i];
    ColorSpec& b = specs[entries - 1 - i];
    std::swap(a.red, b.red), std::swap(a.green, b.green), std::swap(a.blue, b.blue);
  }
  header->seed = host::NewColorTableSeed();
  *error = kNoError;
  return table;
}

// A null result has two meanings, told apart by *error: no error means the mode needs no table,
// anything else means that making one failed.
Handle newColorTable(TableKind kind, const PsdFile& file, OSErr* error) {
  *error = kNoError;
  switch (kind) {
    case TableKind::none: return nullptr;
    case TableKind::palette: {
      const uint8_t* p = file.palette.data();
      // The palette is stored by component, 256 reds, then 256 greens, then 256 blues, hence the
      // steps of 256.
      return newRampTable(p, p + 256, p + 512, error);
    }
    case TableKind::greyRamp: return newBlackFirstGreyTable(error);
    case TableKind::duotoneRamp: return newRampTable(nullptr, nullptr, nullptr, error);
  }
  return nullptr;
}

OSErr addExtension(Handle descriptor, OSType type, const uint8_t* bytes, std::size_t count) {
  Handle extension = nullptr;
  if (OSErr err = host::NewHandleFromBytes(bytes, static_cast<int64_t>(count), &extension)) return err;
  const OSErr err = host::AddDescriptorExtension(descriptor, extension, type);
  // Our handle is released whether or not the descriptor accepted the extension, so the result has
  // to be saved first.
  host::ReleaseHandle(extension);
  return err;
}
OSErr addU16Extension(Handle descriptor, OSType type, uint16_t value) {
  uint8_t bytes[2];
  // Stored high byte first whatever the machine's byte order: 0x0102 becomes 01 02.
  bytes[0] = static_cast<uint8_t>(value >> 8), bytes[1] = static_cast<uint8_t>(value);
  return addExtension(descriptor, type, bytes, 2);
}
OSErr addU32Extension(Handle descriptor, OSType type, uint32_t value) {
  uint8_t bytes[4];
  storeU32be(bytes, value);
  return addExtension(descriptor, type, bytes, 4);
}

// Describes the image of the current index; selectImage has already replaced the header's size and
// channel count with the layer's where a layer is chosen. *out stays null until the last step, so
// a failure leaves the caller nothing to release.
ComponentResult imageDescriptor(ImporterStorage* storage, Handle* out) {
  if (!out) return kParamError;
  *out = nullptr;
  ImporterSource source(storage->words);
  Parsed p;
  if (OSErr err = parse(source, storage->words, p)) return err;
  const Header& h = p.image.header;
  // Has to precede the casts to int16_t below, which would turn a large side into a wrong or
  // negative one.
  if (h.width > kLargestSide || h.height > kLargestSide) return kCodecDataError;
  ModeLayout mode;
  if (OSErr err = modeLayout(h, mode)) return err;

  // These stay in force when the file has no resolution resource.
  Fixed horizontal = k72dpi, vertical = k72dpi;
  std::vector<uint8_t> resources;
  if (OSErr err = readResources(source, p.file, resources)) return err;
  if (auto resolution = findResolution(resources)) std::tie(horizontal, vertical) = *resolution;

  DescriptorBuilder descriptor;
  // The last value tells the decompressor how the data are packed: the file's own code for the
  // composite, kLayerData for a layer.
  if (OSErr err = descriptor.create({kCodecType, static_cast<int16_t>(h.width), static_cast<int16_t>(h.height), mode.depth,
                                     horizontal, vertical, static_cast<int16_t>(p.image.compression)}))
    return err;
  OSErr err = kNoError;
  // A missing table is an error only if err was set; direct colour modes pass through both
  // branches untouched.
  if (Handle table = newColorTable(mode.table, p.file, &err)) {
    if ((err = attachColorTable(descriptor.get(), table))) return err;
  } else if (err) {
    return err;
  }
  if (mode.bitsExtension && (err = addU16Extension(descriptor.get(), fourcc("rgbs"), h.bitsPerChannel))) return err;
  if (mode.pixelFormat && (err = addU32Extension(descriptor.get(), kPixelFormatExtension, mode.pixelFormat))) return err;
  if ((err = addU16Extension(descriptor.get(), fourcc("chct"), mode.channels))) return err;
  // A layer's channel ids, so that the decompressor finds its transparency
  // and colours whatever order the writer chose.
  if (!p.image.channelIds.empty()) {
    std::vector<uint8_t> ids;
    // Ids are signed, so each goes through uint16_t before the shift and is stored high byte
    // first: -1, the transparency channel, becomes FF FF and 0 becomes 00 00. The composite has no
    // ids and gets no such extension.
    for (int16_t id : p.image.channelIds) ids.push_back(static_cast<uint8_t>(static_cast<uint16_t>(id) >> 8)), ids.push_back(static_cast<uint8_t>(id));
    if ((err = addExtension(descriptor.get(), kChannelIdsExtension, ids.data(), ids.size()))) return err;
  }
  if ((err = setDescriptorCodecName(descriptor.get(), kCodecType))) return err;
  *out = descriptor.release();
  return 0;
}

// Either result pointer may be null if the caller wants just the other value.
ComponentResult dataOffsetAndSize(ImporterStorage* storage, int64_t* offset, int64_t* size) {
  ImporterSource source(storage->words);
  Parsed p;
  if (OSErr err = parse(source, storage->words, p)) return err;
  // A layer whose channel data would pass the end of the file gets what
  // the file holds; its rows then fail to decode instead of reading past.
  const uint64_t fileSize = source.size();
  // Must come before the subtraction on the next line, which is unsigned and would wrap to a huge
  // size.
  if (p.image.dataOffset > fileSize) return kCodecDataError;
  // For a file of 1000 bytes and a layer of 300 bytes at 900, the size reported is 100.
  const uint64_t available = std::min(p.image.dataSize, fileSize - p.image.dataOffset);
  // Positions in the parsed file count from the Photoshop data, so the data offset is added back
  // for the base importer.
  if (offset) *offset = source.offset() + static_cast<int64_t>(p.image.dataOffset);
  if (size) *size = static_cast<int64_t>(available);
  return 0;
}

ComponentResult validate(ImporterStorage* storage, bool* valid) {
  if (!valid) return kParamError;
  *valid = false;
  uint8_t header[kHeaderSize] = {};
  // Just the signature and the version are looked at, so a file found valid here can still fail in
  // parse. When the read fails, *valid is already false.
  if (ComponentResult err = readImporterBytes(storage->words, header, 0, static_cast<int32_t>(kHeaderSize))) return err;
  *valid = looksLikePsd(header);
  return 0;
}

// Metadata items share one scratch handle, resized for each.
class ItemWriter {
 public:
  explicit ItemWriter(UserData list) : list_(list) {}
  OSErr text(OSType type, std::span<const uint8_t> bytes) {
    if (OSErr err = fill(bytes)) return err;
    return host::AppendUserDataText(list_, scratch_.get(), type, int16_t{1}, int16_t{0});
  }
  // Goes to the list straight from the caller's bytes, without touching the scratch handle.
  OSErr bytes(OSType type, std::span<const uint8_t> bytes) {
    return host::StoreUserDataBytes(list_, type, 1, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  OSErr item(OSType type, std::span<const uint8_t> bytes) {
    if (OSErr err = fill(bytes)) return err;
    return host::AppendUserDataItem(list_, scratch_.get(), type);
  }

 private:
  // The first call creates the handle and later ones resize and overwrite it. This relies on the
  // list holding its own copy of an item by the time the append returns.
  OSErr fill(std::span<const uint8_t> bytes) {
    if (!scratch_) {
      Handle created = nullptr;
      const OSErr err = host::NewHandleFromBytes(bytes.data(), static_cast<int64_t>(bytes.size()), &created);
      scratch_.reset(created);
      return err;
    }
    if (OSErr err = host::ResizeHandle(scratch_.get(), static_cast<int64_t>(bytes.size()))) return err;
    // The handle is dereferenced after the resize, as resizing may move its block. The test keeps
    // memcpy from being given a null pointer for an empty item.
    if (!bytes.empty()) std::memcpy(*scratch_.get(), bytes.data(), bytes.size());
    return kNoError;
  }
  UserData list_;
  OwnedHandle scratch_;
};

// Adds items in file order and stops at the first error; items added before it remain in the list.
ComponentResult metadata(ImporterStorage* storage, UserData list) {
  if (!list) return kParamError;
  ImporterSource source(storage->words);
  Parsed p;
  if (OSErr err = parse(source, storage->words, p)) return err;
  std::vector<uint8_t> resources;
  if (OSErr err = readResources(source, p.file, resources)) return err;
  if (resources.size() < kSmallestResources) return 0;
  ItemWriter items(list);
  if (OSErr err = items.item(fourcc("iptc"), resources)) return err;
  // The loop runs once per text item of the caption resource, and a file without that resource
  // adds none.
  if (auto iptc = findResource(resources, kIptcResource))
    for (const auto& text : iptcTextItems(*iptc))
      if (OSErr err = items.text(text.type, text.text)) return err;
  // Index 1 is the composite, which has no layer record to describe.
  if (p.index <= 1) return 0;

  // A layer's properties.
  const ImageInfo& layer = p.image;
  const uint8_t layerKind[4] = {0x6E, 0x3D, 0x6C, 0x79};  // "n=ly"
  uint8_t blend[4];
  // Stored big-endian, so the four characters keep the order they have in the file: norm is 6E 6F
  // 72 6D.
  storeU32be(blend, layer.blendMode);
  if (OSErr err = items.bytes(fourcc("nth?"), layerKind)) return err;
  if (OSErr err = items.bytes(fourcc("lmod"), blend)) return err;
  if (OSErr err = items.bytes(fourcc("lopa"), {&layer.opacity, 1})) return err;
  if (OSErr err = items.bytes(fourcc("lclp"), {&layer.clipping, 1})) return err;
  if (OSErr err = items.bytes(fourcc("lflg"), {&layer.flags, 1})) return err;
  std::vector<uint8_t> name;
  // A position of 0 means that the layer has no name: the reader then returns an empty vector
  // without an error, and no item is added. Both name readers clear the vector first, so it can be
  // shared.
  if (OSErr err = readLayerName(source, layer.namePosition, name)) return err;
  if (!name.empty())
    if (OSErr err = items.text(0xA96C6E6D, name)) return err;  // (c)lnm
  // Gives the UTF-16 bytes as they lie in the file, without the character count in front of them,
  // and they are stored as plain bytes, not as text.
  if (OSErr err = readUnicodeLayerName(source, layer.unicodeNamePosition, name)) return err;
  if (!name.empty())
    if (OSErr err = items.bytes(fourcc("luni"), name)) return err;
  return 0;
}

// Parses the file but selects no image, so the count can be had even while the current index is
// out of range. A file with three layers reports 4, the composite being image 1.
ComponentResult imageCount(ImporterStorage* storage, int32_t* count) {
  if (!count) return kParamError;
  ImporterSource source(storage->words);
  if (source.error()) return source.error();
  PsdFile file;
  if (OSErr err = parsePsdFile(source, file)) return err;
  *count = static_cast<int32_t>(file.layers.size()) + 1;
  return 0;
}

ComponentResult defaultMatrix(ImporterStorage* storage, Matrix* matrix) {
  if (!matrix) return kParamError;
  ImporterSource source(storage->words);
  Parsed p;
  if (OSErr err = parse(source, storage->words, p)) return err;
  host::MakeIdentityMatrix(matrix);
  // Moves a layer to its place in the document, in 16.16 form. The shift is done unsigned so that
  // negative offsets keep their bits: -3 becomes 0xFFFD0000, which is -3.0. For the composite both
  // offsets are 0 and the matrix stays the identity.
  matrix->m[2][0] = static_cast<Fixed>(static_cast<uint32_t>(p.image.left) << 16);
  matrix->m[2][1] = static_cast<Fixed>(static_cast<uint32_t>(p.image.top) << 16);
  return 0;
}

// Lists the routines written here next to the shared importer rows, which take the table itself
// and the version as template arguments.
constexpr SelectorTable kTable{
    layouts::importer(51),
    DispatchVariant::delegating,
    DelegateWord::word2,
    importerRows<kTable, kVersion, ImporterStorage, DelegateOpen::instance>(),
    {
        {kImageDescriptor, routine<&imageDescriptor>()},
        {kDataOffsetAndSize, routine<&dataOffsetAndSize>()},
        {kValidate, routine<&validate>()},
        {kMetadata, routine<&metadata>()},
        {kMIMETypeList, routine<&mimeTypeList<kMimeList>>()},
        {kImageCount, routine<&imageCount>()},
        {kDefaultMatrix, routine<&defaultMatrix>()},
    }};

}  // namespace
}  // namespace velumar::photoshop

// Has C linkage and sits outside the unnamed namespace, so it can be found by its plain name; the
// selector in params decides which routine of the table runs.
extern "C" VELUMAR_EXPORT velumar::ComponentResult ImportPhotoShopComponentDispatch(velumar::ComponentParamBlock* params,
                                                                                    void* storage) {
  return velumar::dispatch(velumar::photoshop::kTable, params, storage);
}
