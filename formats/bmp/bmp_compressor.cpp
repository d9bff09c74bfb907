// The BMP compressor ('imco' 'WRLE'): one source pixel map into BMP rows,
// or, with its write-file-header flag, into a complete file. Rows are
// stored uncompressed.
#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/bmp/bmp.h"
#include "formats/common/band_output.h"
#include "resources/ids.h"
#include "framework/atoms.h"
#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "framework/owners.h"

namespace velumar::bmp {
namespace {

using namespace codec_selectors;

constexpr int16_t kCodecInfoId = -19066;
constexpr int16_t kSetWriteFileHeader = 0x100;
constexpr OSType kFileHeaderAtom = fourcc("bmeh");
constexpr OSType kExtensionType = fourcc("bmp ");
// 0.0254 x 2^32: inches per metre as the ratio's denominator.
constexpr int32_t kMetresPerInch = 0x06809D49;

// The state kept between calls: the flag that the settings routines below change and encode reads.
// Any nonzero value asks for a complete file.
struct Storage {
  CodecWords words;
  uint32_t writeFileHeader;
};

const ImageDescriptor& descriptorOf(Handle descriptor) { return *reinterpret_cast<const ImageDescriptor*>(*descriptor); }

// A map without a pixel format is known by its depth, so the result may be a small number such as
// 8 or 32, which encode compares directly.
OSType sourceFormatOf(const PixelMap& map) { return map.pixelFormat ? map.pixelFormat : static_cast<OSType>(map.pixelSize); }

// Grey formats are 32 plus the bit count: 33 is 1 bit, 36 is 4, 40 is 8.
bool isGrey(OSType format) { return format == 33 || format == 36 || format == 40; }

// An upper bound that counts headers and colour table whether or not the flag is set. For 100 x 50
// at depth 8 it is 1078 + 100 * 50 = 6078 bytes.
ComponentResult maxCompressionSize(Storage*, const PixelMap*, const Rect* rect, int16_t depth, uint32_t, int32_t* size) {
  if (!rect || !size) return kParamError;
  const int bits = bitsForDepth(depth);
  const int32_t width = rect->right - rect->left, height = rect->bottom - rect->top;
  if (bits == 0 || width < 0 || height < 0) return kParamError;
  const uint64_t total = headerBytes(bits) + rowSize(static_cast<uint64_t>(width), bits) * static_cast<uint64_t>(height);
  // The sum is made in 64 bits so that a size too large for the signed 32-bit result is refused,
  // not wrapped.
  if (total > uint64_t{INT32_MAX}) return kParamError;
  *size = static_cast<int32_t>(total);
  return 0;
}

// Tells the host which pixels to deliver. Indexed and grey depths are taken as they are; others
// fail with the condition error.
ComponentResult preCompress(Storage*, CompressRequest* request) {
  if (!request || !request->descriptor || !request->capabilities) return kParamError;
  const ImageDescriptor& d = descriptorOf(request->descriptor);
  CapabilityRecord& c = *request->capabilities;
  switch (d.depth) {
    case 1: case 4: case 8: case 33: case 36: case 40: c.wantedPixelSize = d.depth; break;
    // Depth 24 also asks for 32-bit pixels, because encode reads ARGB and has no case for 24-bit
    // sources.
    case 24: case 32: c.wantedPixelSize = 32; break;
    default: return kCodecConditionError;
  }
  // encode walks the full height from the last row up and writes the headers on each call, so the
  // image must not be split.
  c.bandMinimum = d.height;  // the whole image is one band
  c.bandIncrement = 0;
  c.extendWidth = 0;
  c.extendHeight = 0;
  return 0;
}

// The colour table of 2^bits entries (blue, green, red, 0): the
// descriptor's entries, cut to what fits, then zeros. A grey source without
// a table of its own takes the host's grey ramp of its depth.
OSErr writeColorTable(const CompressRequest& request, OSType format, int bits, formats::BandOutput& out) {
  Handle table = nullptr;
  OSErr err = host::GetDescriptorColorTable(request.descriptor, &table);
  // The ramp replaces both a failed lookup and a missing table, and the earlier error is cleared.
  // For other formats an error is returned, and a null table becomes a data error.
  if ((err || !table) && isGrey(format)) table = host::GetGreyColorTable(static_cast<int16_t>(format)), err = kNoError;
  if (err) return err;
  if (!table) return kCodecDataError;
  const std::size_t entries = std::size_t{1} << bits;
  uint8_t* at = out.reserve(entries * 4);
  // From here on the table must be released on every way out.
  if (!at) return host::ReleaseColorTable(table), kCodecFlushError;
  std::memset(at, 0, entries * 4);
  const int64_t bytes = host::HandleByteCount(table);
  if (bytes >= kColorTableHeaderSize) {
    const auto* header = reinterpret_cast<const ColorTableHeader*>(*table);
    const int64_t stored = (bytes - kColorTableHeaderSize) / int64_t{sizeof(ColorSpec)};
    // The header's size field is the last index, so 255 means 256 entries; it is widened before
    // adding 1. The count is also held to what the handle really contains and to the slots
    // reserved: 256 colours going into a 4-bit table stop at 16.
    const int64_t count = std::min<int64_t>({int64_t{header->size} + 1, stored, static_cast<int64_t>(entries)});
    const auto* specs = reinterpret_cast<const ColorSpec*>(*table + kColorTableHeaderSize);
    for (int64_t i = 0; i < count; ++i) {
      uint8_t* e = at + 4 * i;
      // Components are 16-bit and the high byte is kept, so 0xFFFF becomes 0xFF. The fourth byte
      // stays 0 from the memset.
      e[0] = static_cast<uint8_t>(specs[i].blue >> 8), e[1] = static_cast<uint8_t>(specs[i].green >> 8);
      e[2] = static_cast<uint8_t>(specs[i].red >> 8);
    }
  }
  out.advance(entries * 4);
  host::ReleaseColorTable(table);
  return kNoError;
}

// Attaches four zero bytes to the descriptor under the type 'bmp '. The temporary handle is
// released whether or not the add succeeds, and the add's error is what the caller gets.
OSErr addExtension(Handle descriptor) {
  const uint8_t zero[4] = {};
  Handle extension = nullptr;
  if (OSErr err = host::NewHandleFromBytes(zero, 4, &extension)) return err;
  const OSErr err = host::AddDescriptorExtension(descriptor, extension, kExtensionType);
  host::ReleaseHandle(extension);
  return err;
}

// Writes the optional headers and colour table, then the rows, into one output. The two header
// fields that depend on later output are patched once the byte count is known.
ComponentResult encode(const Storage& storage, CompressRequest& request) {
  // A copy, so the fields stay usable whatever later host calls do with the descriptor's handle.
  const ImageDescriptor d = descriptorOf(request.descriptor);
  const PixelMap& map = request.source;
  const OSType format = sourceFormatOf(map);
  int bits = 0;
  switch (format) {
    case 1: case 33: bits = 1; break;
    case 4: case 36: bits = 4; break;
    case 8: case 40: bits = 8; break;
    case 32: bits = 24; break;
    default: return kParamError;
  }
  // The source may be larger than the descriptor, and its extra columns and rows are ignored; a
  // smaller one would be read past its end. Positive dimensions also make the unsigned casts below
  // sound.
  if (!map.baseAddress || d.width <= 0 || d.height <= 0 || map.bounds.right - map.bounds.left < d.width ||
      map.bounds.bottom - map.bounds.top < d.height)
    return kParamError;
  const auto width = static_cast<std::size_t>(d.width);
  const int64_t sourceRowBytes = host::GetPixelMapRowBytes(&map);
  const auto size = static_cast<std::size_t>(rowSize(width, bits));
  const uint64_t maximum = headerBytes(bits) + uint64_t{size} * static_cast<uint64_t>(d.height);
  formats::BandOutput out(formats::bandBuffer(request, maximum));

  const bool file = storage.writeFileHeader != 0;
  if (file) {
    uint8_t* at = out.reserve(kFileHeaderSize + kInfoHeaderSize);
    if (!at) return kCodecFlushError;
    InfoFields fields;
    fields.width = d.width;
    fields.height = d.height;
    fields.bits = bits;
    // The resolution is 16.16 and so is the ratio, so the denominator's factor 2^32 cancels and
    // leaves a plain integer: 72 per inch gives 72 / 0.0254, about 2835 per metre.
    fields.horizontalPixelsPerMetre = static_cast<uint32_t>(host::MakeFixedRatio(d.horizontalResolution, kMetresPerInch));
    fields.verticalPixelsPerMetre = static_cast<uint32_t>(host::MakeFixedRatio(d.verticalResolution, kMetresPerInch));
    writeHeaders(at, fields);
    out.advance(kFileHeaderSize + kInfoHeaderSize);
    if (bits <= 8)
      if (OSErr err = writeColorTable(request, format, bits, out)) return err;
    // Must follow the table, since the bytes written so far are the offset of the rows: 54 at 24
    // bits, 1078 at 8 bits.
    out.patch32le(kDataOffsetOffset, static_cast<uint32_t>(out.size()));
  }
  // Starts at the last source row, as a positive height means bottom-up storage. The row size is
  // 64-bit, so the product does not overflow in 32 bits.
  const uint8_t* row = map.baseAddress + (d.height - 1) * sourceRowBytes;
  for (int32_t y = d.height - 1; y >= 0; --y, row -= sourceRowBytes) {
    uint8_t* at = out.reserve(size);
    if (!at) return kCodecFlushError;
    storeRow(row, width, bits, format == 32, at);
    out.advance(size);
  }
  // The total is known only after the last row. Without the flag there is no header to patch, and
  // the output is rows alone.
  if (file) out.patch32le(kFileSizeOffset, static_cast<uint32_t>(out.size()));
  if (request.conditionFlags & kConditionLastBand) {
    reinterpret_cast<ImageDescriptor*>(*request.descriptor)->dataSize = static_cast<int32_t>(out.size());
    request.similarity = 0;
  }
  return addExtension(request.descriptor);
}

// The default-procedure value is a marker to compare with, so it is not called.
void reportProgress(const ProgressRecord& progress, int16_t message) {
  if (progress.procedure && progress.procedure != kDefaultProgressProc) progress.procedure(message, 0, progress.refCon);
}

ComponentResult bandCompress(Storage* storage, CompressRequest* request) {
  if (!request || !request->descriptor) return kParamError;
  reportProgress(request->progress, kProgressOpen);
  // The result is held so that the close message goes out even when encoding fails, pairing each
  // open with a close.
  const ComponentResult result = encode(*storage, *request);
  reportProgress(request->progress, kProgressClose);
  return result;
}

// Selector 0x0C: the flag as 'bmeh' in a new container, whose bytes replace
// the caller's handle.
ComponentResult getSettings(Storage* storage, Handle settings) {
  if (!settings) return kParamError;
  Handle raw = nullptr;
  if (OSErr err = host::CreateAtomContainer(&raw)) return err;
  const OwnedContainer container(raw);
  const uint8_t flag = static_cast<uint8_t>(storage->writeFileHeader);
  if (OSErr err = host::InsertChildAtom(raw, atoms::kRoot, kFileHeaderAtom, 1, int16_t{0}, 1, &flag, nullptr)) return err;
  // The container is complete before the caller's handle is emptied, so a failure while building
  // it leaves the old settings intact. Emptying comes first because the append adds to whatever is
  // there.
  if (OSErr err = host::ResizeHandle(settings, 0)) return err;
  return host::AppendHandleToHandle(raw, settings);
}

// Selector 0x0D: foreign or malformed settings are ignored.
ComponentResult setSettings(Storage* storage, Handle settings) {
  if (!settings || !atoms::looksLikeContainer(settings)) return 0;
  const int32_t atom = host::ChildAtomByIndex(settings, atoms::kRoot, kFileHeaderAtom, int16_t{1}, nullptr);
  uint8_t flag = 0;
  int32_t copied = 0;
  // The flag changes only when exactly one byte was read; otherwise the earlier value stays, and
  // the caller still gets success.
  if (atom && host::CopyAtomDataOut(settings, atom, 1, &flag, &copied) == kNoError && copied == 1) storage->writeFileHeader = flag;
  return 0;
}

ComponentResult setWriteFileHeader(Storage* storage, int16_t value) {
  // Going through uint16_t keeps a negative value from being sign-extended: -1 is stored as 65535.
  storage->writeFileHeader = static_cast<uint16_t>(value);
  return 0;
}

// Ties each selector to its routine; a new routine needs a row here for dispatch to reach it.
constexpr SelectorTable kTable{
    layouts::kBMPCompressor,
    DispatchVariant::plain,
    DelegateWord::none,
    codecRows<kTable, ids::kBmpCompressor.reports, Storage>(),
    {
        {kGetCodecInfo, routine<&codecInfoRoutine<kCodecInfoId>>()},
        {kGetCompressionTime, routine<&compressionTimeRoutine<kNormalQuality>>()},
        {kGetMaxCompressionSize, routine<&maxCompressionSize>()},
        {kPreCompress, routine<&preCompress>()},
        {kBandCompress, routine<&bandCompress>()},
        {kBusy, routine<&notBusy>()},
        {kGetSettings, routine<&getSettings>()},
        {kSetSettings, routine<&setSettings>()},
        {kSetWriteFileHeader, routine<&setWriteFileHeader>()},
    }};

}  // namespace
}  // namespace velumar::bmp

extern "C" VELUMAR_EXPORT velumar::ComponentResult BMPCompressor_CDComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::bmp::kTable, params, storage);
}
