// The Photo CD importer ('grip' 'PCD '): describes the resolutions of a
// Photo CD image pack, one image per resolution the pack holds (Base/16,
// Base/4 and Base are always stored; 4Base and 16Base when the header
// locates their correction areas), Base being the image drawn unless
// another is chosen. Drawing is the base importer's: it hands the whole
// pack to the 'imdc' 'kpcd' decompressor, which finds the resolution from
// the descriptor's width.
#include "host/codecs/photocd/photocd_importer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "host/components/host_dispatch.h"
#include "host/components/host_importer.h"
#include "host/components/registry.h"
#include "velumar/bytes.h"
#include "velumar/codec.h"
#include "velumar/imaging.h"

namespace velumar::photocd {
namespace {

using namespace importer_selectors;

constexpr int32_t kImporterVersion = 0x00010001;
constexpr int16_t kImporterSelectorCount = kImageProperties + 1;
constexpr OSType kCodecType = fourcc("kpcd");
constexpr OSType kManufacturer = host::kHostManufacturer;
constexpr char kCodecName[] = "Photo CD";

// The pack's first three sectors: the signature in the second, the ends of
// the 4Base and 16Base areas (in sectors, big-endian) and the attributes
// byte whose low two bits give the rotation in quarter turns.
constexpr int32_t kSectorSize = 2048;
constexpr int32_t kHeaderSize = 3 * kSectorSize;
constexpr int32_t kSignatureOffset = 2048;
constexpr char kSignature[] = "PCD_IPI";
constexpr int32_t kSignatureSize = 7;
constexpr int32_t kFourBaseEndOffset = 5635;
constexpr int32_t kSixteenBaseEndOffset = 5637;
constexpr int32_t kAttributesOffset = 0x0E02;
constexpr int32_t kFourBaseSector = 384;

struct Resolution {
  int16_t width, height;
  int64_t stored;  // bytes of the pack up to the end of a stored level
};
constexpr Resolution kResolutions[] = {
    {192, 128, 8192 + 192 * 128 * 3 / 2},
    {384, 256, 47104 + 384 * 256 * 3 / 2},
    {768, 512, 196608 + 768 * 512 * 3 / 2},
    {1536, 1024, 0},
    {3072, 2048, 0},
};
constexpr int32_t kBaseImage = 3;

struct ImporterStorage {
  ComponentInstance self;
  ComponentInstance target;
  ComponentInstance delegate;
  int32_t imageIndex;  // 1-based; 0 until chosen (Base)
};

struct Pack {
  int64_t size = 0;
  int32_t levels = 0;  // resolutions present
  uint8_t rotation = 0;
};

// Reads and checks the header: -8969 when it is not an image pack.
ComponentResult readPack(ImporterStorage* storage, Pack& pack) {
  int64_t offset = 0;
  if (ComponentResult err = hostops::GetImporterDataOffsetAndSize(storage->delegate, &offset, &pack.size)) return err;
  if (pack.size < kHeaderSize) return kCodecDataError;
  uint8_t header[kHeaderSize];
  if (ComponentResult err = hostops::ReadImporterData(storage->target, header, offset, kHeaderSize)) return err;
  if (std::memcmp(header + kSignatureOffset, kSignature, kSignatureSize) != 0) return kCodecDataError;
  const int64_t fourBaseEnd = int64_t{loadU16be(header + kFourBaseEndOffset)} * kSectorSize;
  const int64_t sixteenBaseEnd = int64_t{loadU16be(header + kSixteenBaseEndOffset)} * kSectorSize;
  pack.rotation = header[kAttributesOffset] & 3;
  pack.levels = 0;
  for (int i = 0; i < 3 && kResolutions[i].stored <= pack.size; ++i) pack.levels = i + 1;
  if (pack.levels == 3 && fourBaseEnd > int64_t{kFourBaseSector} * kSectorSize && fourBaseEnd <= pack.size) {
    pack.levels = 4;
    if (sixteenBaseEnd > fourBaseEnd && sixteenBaseEnd <= pack.size) pack.levels = 5;
  }
  return pack.levels ? 0 : kCodecDataError;
}

ComponentResult imageDescriptor(ImporterStorage* storage, Handle* out) {
  if (!out) return kParamError;
  *out = nullptr;
  Pack pack;
  if (ComponentResult err = readPack(storage, pack)) return err;
  const int32_t index = storage->imageIndex ? storage->imageIndex : kBaseImage;
  if (index > pack.levels) return kCodecDataError;
  const Resolution& r = kResolutions[index - 1];

  ImageDescriptor d{};
  d.size = kImageDescriptorSize;
  d.codecType = kCodecType;
  d.vendor = kManufacturer;
  d.spatialQuality = kNormalQuality;
  d.width = r.width;
  d.height = r.height;
  d.horizontalResolution = d.verticalResolution = k72dpi;
  d.dataSize = static_cast<int32_t>(std::clamp<int64_t>(pack.size, 0, INT32_MAX));
  d.frameCount = 1;
  d.name[0] = sizeof kCodecName - 1;
  std::memcpy(d.name + 1, kCodecName, sizeof kCodecName - 1);
  d.depth = 24;
  d.colorTableId = kNoColorTableId;

  host::OwnedHandle descriptor(hostops::AllocClearedHandle(kImageDescriptorSize));
  if (!descriptor) return host::importerAllocationError();
  std::memcpy(*descriptor, &d, sizeof d);
  *out = descriptor.release();
  return 0;
}

// An image pack carries "PCD_IPI" at the start of its second sector. Data
// too short to hold it is not a pack: false, not an error.
ComponentResult validate(ImporterStorage* storage, bool* valid) {
  if (!valid) return kParamError;
  *valid = false;
  int64_t offset = 0, size = 0;
  if (ComponentResult err = hostops::GetImporterDataOffsetAndSize(storage->delegate, &offset, &size)) return err;
  if (size < kSignatureOffset + kSignatureSize) return 0;
  uint8_t signature[kSignatureSize] = {};
  const ComponentResult err = hostops::ReadImporterData(storage->target, signature, offset + kSignatureOffset, kSignatureSize);
  if (err == kEndOfDataError) return 0;
  if (err) return err;
  *valid = std::memcmp(signature, kSignature, kSignatureSize) == 0;
  return 0;
}

constexpr host::TextAtom kMimeAtoms[] = {
    {fourcc("mime"), "image/x-photo-cd"},
    {fourcc("ext "), "pcd"},
    {fourcc("desc"), "Photo CD Image Pack"},
};

ComponentResult imageCount(ImporterStorage* storage, int32_t* count) {
  if (!count) return kParamError;
  Pack pack;
  if (ComponentResult err = readPack(storage, pack)) return err;
  *count = pack.levels;
  return 0;
}

ComponentResult setImageIndex(ImporterStorage* storage, int32_t index) {
  if (index < 1 || index > static_cast<int32_t>(std::size(kResolutions))) return kParamError;
  storage->imageIndex = index;
  return 0;
}

ComponentResult getImageIndex(ImporterStorage* storage, int32_t* index) {
  if (!index) return kParamError;
  *index = storage->imageIndex ? storage->imageIndex : kBaseImage;
  return 0;
}

// What velumar info and other callers show of the pack beside the
// descriptor: the samples as stored, how the resolution is stored, and the
// rotation the pack's attributes record (the pixels are drawn as stored).
ComponentResult imageProperties(ImporterStorage* storage, Handle* text) {
  if (!text) return kParamError;
  *text = nullptr;
  Pack pack;
  if (ComponentResult err = readPack(storage, pack)) return err;
  const int32_t index = storage->imageIndex ? storage->imageIndex : kBaseImage;
  std::string lines = "colour-model\tPhotoYCC\n";
  lines += std::string("stored-as\t") + (index <= 3 ? "luma and chroma samples" : "corrections to the level below") + "\n";
  static constexpr const char* kTurns[] = {"none", "1 quarter turn", "2 quarter turns", "3 quarter turns"};
  lines += std::string("rotation\t") + kTurns[pack.rotation] + "\n";
  Handle out = nullptr;
  if (OSErr err = hostops::NewHandleFromBytes(lines.data(), static_cast<int64_t>(lines.size()), &out)) return err;
  *text = out;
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
        {kSetImageIndex, routine<&setImageIndex>()},
        {kGetImageIndex, routine<&getImageIndex>()},
        {kImageProperties, routine<&imageProperties>()},
    }};

ComponentResult dispatchPhotoCDImporter(ComponentParamBlock* params, void* storage) {
  return host::hostDispatch(kImporterTable, params, storage);
}

}  // namespace

void registerPhotoCDImporter() {
  host::registerHostImporter(fourcc("PCD "), "Photo CD",
                             "Describes Photo CD image packs; the base importer draws them through the Photo CD decompressor",
                             kImporterVersion, "dispatchPhotoCDImporter", &dispatchPhotoCDImporter);
}

}  // namespace velumar::photocd
