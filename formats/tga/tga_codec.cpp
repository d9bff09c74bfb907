// The TGA codec ('imdc' and 'imco' 'tga '), one dispatch function for both
// registrations: whole TGA files to host pixels and back, one band each.
// The decompressor reads the file through the band's data stream (header,
// image ID and colour map skipped; the sizes and depth are the
// descriptor's); the compressor writes a run-length coded file straight
// into the request's buffer.
#include <array>
#include <cstring>
#include <vector>

#include "formats/common/band_output.h"
#include "formats/common/band_data.h"
#include "formats/common/codec_data_stream.h"
#include "formats/tga/tga.h"
#include "resources/ids.h"
#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"

namespace velumar::tga {
namespace {

using namespace codec_selectors;

constexpr int16_t kCodecInfoId = -19105;
constexpr std::size_t kColorMapEntries = 256;
constexpr std::size_t kColorMapBytes = kColorMapEntries * 3;

// The stream lives here rather than in decodeImage because it is started only on a band flagged as
// first; a later call goes on using it.
struct Storage {
  CodecWords words;
  formats::CodecDataStream stream;
};

// The reference points into the handle's block, so it holds only as long as that block is neither
// moved nor freed.
const ImageDescriptor& descriptorOf(Handle descriptor) { return *reinterpret_cast<const ImageDescriptor*>(*descriptor); }

// The pixel size the codec works on for a host depth; 0 for others.
int16_t workingPixelSize(int16_t depth) {
  // Depth 24 is worked on as 32, matching hostPixelBytes, which gives both four bytes a pixel.
  switch (depth) {
    case 8: case 16: case kGreyDepth: return depth;
    case 24: case 32: return 32;
    default: return 0;
  }
}

// ---- Decompressor -------------------------------------------------------------

ComponentResult preDecompress(Storage*, DecompressRequest* request) {
  if (!request || !request->capabilities || !request->descriptor) return kParamError;
  const ImageDescriptor& d = descriptorOf(request->descriptor);
  CapabilityRecord& c = *request->capabilities;
  c.flags = 0;
  // A depth the codec does not handle is no error here: wantedPixelSize just keeps the value it
  // came with.
  if (const int16_t size = workingPixelSize(d.depth)) c.wantedPixelSize = size;
  c.extendWidth = 0;
  c.extendHeight = 0;
  // The band is the full height because decodeImage writes all rows in one call, possibly from the
  // bottom up.
  c.bandMinimum = c.bandIncrement = d.height;
  return 0;
}

// True when the band's rectangle of width x height pixels lies inside the
// destination pixel map.
bool destinationHolds(const DecompressRequest& request, int32_t width, int32_t height) {
  const Rect& r = request.destinationRect;
  const Rect& b = request.destination.bounds;
  // The sums are made in 32 bits, since two 16-bit values can add up to more than 32767.
  return r.top >= b.top && r.left >= b.left && int32_t{r.top} + height <= b.bottom && int32_t{r.left} + width <= b.right;
}

// Reads the file from its first byte on each call, then converts row by row straight into the
// destination. The first failing read ends it, and rows already converted stay in the destination.
ComponentResult decodeImage(Storage* storage, DecompressRequest& request) {
  const ImageDescriptor& d = descriptorOf(request.descriptor);
  if (filePixelBytes(d.depth) == 0 || d.width <= 0 || d.height <= 0) return kNoError;  // nothing this codec decodes
  // The row loop does no clipping, so the whole image must fit before anything is written.
  if (!destinationHolds(request, d.width, d.height)) return kParamError;
  const auto width = static_cast<std::size_t>(d.width);
  const int64_t rowBytes = host::GetPixelMapRowBytes(&request.destination);
  // Depth 40 is a code for grey, not a pixel size; its pixels take 8 bits.
  uint8_t* const first = bandDestination(request, workingPixelSize(d.depth) == kGreyDepth ? 8 : workingPixelSize(d.depth));

  formats::CodecDataStream& stream = storage->stream;
  if (request.conditionFlags & kConditionFirstBand) stream.start(request.data, formats::bandDataSize(request), request.dataLoading);
  if (OSErr err = stream.seek(0)) return err;
  std::array<uint8_t, kHeaderSize> bytes{};
  if (OSErr err = stream.read(bytes)) return err;
  const Header h = readHeader(bytes);
  // An ID of 10 bytes and 256 map entries of 24 bits make 778 bytes to pass over. The map's
  // colours are not needed here, as indexed pixels are copied as indexes.
  if (OSErr err = stream.skip(h.bytesBeforePixels())) return err;
  const int16_t layout = fileLayout(h, d.depth);
  // Taken from the layout, not the depth: grey with alpha has 2 bytes in the file although its
  // depth of 32 would say 4.
  const std::size_t fileBytes = filePixelBytes(layout);

  // Bit 5 clear: the file's first row is the image's bottom row.
  uint8_t* row = h.topToBottom() ? first : first + (d.height - 1) * rowBytes;
  const int64_t step = h.topToBottom() ? rowBytes : -rowBytes;
  const bool reverse = h.rightToLeft();
  std::vector<uint8_t> line;
  // Declared outside the loop, because a packet begun in one row may still have pixels pending for
  // the next.
  RunState run;
  // Four bytes is the largest file pixel, so this fits any layout. Uncompressed rows need no
  // buffer and are converted from the stream's own bytes.
  if (h.runLength()) line.resize(width * 4);
  for (int32_t y = 0; y < d.height; ++y, row += step) {
    const uint8_t* pixels = nullptr;
    if (h.runLength()) {
      if (OSErr err = decodeRunLengthRow(stream, run, fileBytes, line.data(), width)) return err;
      pixels = line.data();
    } else if (OSErr err = stream.take(width * fileBytes, &pixels)) {
      return err;
    }
    fileRowToHost(layout, pixels, row, width, reverse);
  }
  return kNoError;
}

ComponentResult bandDecompress(Storage* storage, DecompressRequest* request) {
  if (!request || !request->descriptor) return kParamError;
  return runDecompressBand(*request, [&](bool) -> ComponentResult { return decodeImage(storage, *request); });
}

// ---- Compressor ---------------------------------------------------------------

std::optional<uint64_t> maxSize(int32_t width, int32_t height, int16_t depth) {
  const std::size_t bytes = filePixelBytes(depth);
  if (bytes == 0 || width < 0 || height < 0) return std::nullopt;
  // Must stay at least as large as what encodeImage writes. The fixed 1024 covers the 18-byte
  // header and the 768-byte map, and the row part is never below maxEncodedRow: 300 pixels of 3
  // bytes count as 909 against 903.
  return (uint64_t(width) + (uint64_t(width) + 127) / 127) * uint64_t(height) * bytes + 1024;
}

ComponentResult maxCompressionSize(Storage*, const PixelMap*, const Rect* rect, int16_t depth, uint32_t, int32_t* size) {
  if (!rect || !size) return kParamError;
  const auto bound = maxSize(rect->right - rect->left, rect->bottom - rect->top, depth);
  // The answer is a signed 32-bit number, so a larger bound is refused instead of cut.
  if (!bound || *bound > uint64_t{INT32_MAX}) return kParamError;
  *size = static_cast<int32_t>(*bound);
  return 0;
}

// Unlike preDecompress, this refuses a depth the codec cannot handle. The minimum band is the full
// height, as encodeImage codes the whole image in one call.
ComponentResult preCompress(Storage*, CompressRequest* request) {
  if (!request || !request->descriptor || !request->capabilities) return kParamError;
  const ImageDescriptor& d = descriptorOf(request->descriptor);
  const int16_t size = workingPixelSize(d.depth);
  if (size == 0) return kCodecConditionError;
  CapabilityRecord& c = *request->capabilities;
  c.wantedPixelSize = size;
  c.bandMinimum = d.height;
  c.bandIncrement = 0;
  c.extendWidth = 0;
  c.extendHeight = 0;
  return 0;
}

// The 256 colour map entries of an 8-bit image: blue, green, red, each the
// high byte of the descriptor's colour; entries the table lacks are black.
OSErr colorMap(Handle descriptor, uint8_t* out) {
  Handle table = nullptr;
  // The table obtained here is released at the end, so any new return in between has to release it
  // as well.
  if (OSErr err = host::GetDescriptorColorTable(descriptor, &table)) return err;
  if (!table) return kCodecDataError;
  std::memset(out, 0, kColorMapBytes);
  const int64_t bytes = host::HandleByteCount(table);
  if (bytes >= kColorTableHeaderSize) {
    const auto* header = reinterpret_cast<const ColorTableHeader*>(*table);
    const int64_t stored = (bytes - kColorTableHeaderSize) / int64_t{sizeof(ColorSpec)};
    // The header's size field is the last index, hence the 1 added. The smallest of the three
    // limits wins: a header claiming 255 over a block with room for 16 entries gives 16.
    const int64_t count = std::min<int64_t>({int64_t{header->size} + 1, stored, int64_t{kColorMapEntries}});
    const auto* specs = reinterpret_cast<const ColorSpec*>(*table + kColorTableHeaderSize);
    for (int64_t i = 0; i < count; ++i, out += 3)
      out[0] = static_cast<uint8_t>(specs[i].blue >> 8), out[1] = static_cast<uint8_t>(specs[i].green >> 8),
      out[2] = static_cast<uint8_t>(specs[i].red >> 8);
  }
  host::ReleaseColorTable(table);
  return kNoError;
}

// Checks the source against the descriptor, then writes header, optional map and coded rows in
// file order through one BandOutput.
ComponentResult encodeImage(CompressRequest& request) {
  // A copy, so these values do not depend on the handle's block staying in place; the data size is
  // later stored through the handle itself.
  const ImageDescriptor d = descriptorOf(request.descriptor);
  const PixelMap& map = request.source;
  const std::size_t hostBytes = map.pixelSize == 8 ? 1 : map.pixelSize == 16 ? 2 : map.pixelSize == 32 ? 4 : 0;
  if (hostBytes == 0) return kParamError;
  const std::size_t fileBytes = filePixelBytes(d.depth);
  // The source must already have the working size of the depth: 32-bit pixels for 24, 8-bit ones
  // for 40.
  if (fileBytes == 0 || hostPixelBytes(d.depth) != hostBytes) return kCodecConditionError;
  if (!map.baseAddress || d.width <= 0 || d.height <= 0 || map.bounds.right - map.bounds.left < d.width ||
      map.bounds.bottom - map.bounds.top < d.height)
    return kParamError;
  const auto width = static_cast<std::size_t>(d.width);
  const int64_t rowBytes = host::GetPixelMapRowBytes(&map);

  // The bound has a value here: the depth was found valid and both sides positive just above.
  formats::BandOutput out(formats::bandBuffer(request, *maxSize(d.width, d.height, d.depth)));
  if (request.conditionFlags & kConditionFirstBand) {
    uint8_t header[kHeaderSize];
    writeHeader(header, d.depth, static_cast<uint16_t>(d.width), static_cast<uint16_t>(d.height));
    if (OSErr err = out.write(header, kHeaderSize)) return err;
    // Readers expect the map directly after the header, as the ID length is 0.
    if (d.depth == 8) {
      uint8_t map256[kColorMapBytes];
      if (OSErr err = colorMap(request.descriptor, map256)) return err;
      if (OSErr err = out.write(map256, kColorMapBytes)) return err;
    }
  }
  std::vector<uint8_t> line(width * fileBytes);
  const uint64_t worst = maxEncodedRow(width, fileBytes);
  const uint8_t* source = map.baseAddress;
  for (int32_t y = 0; y < d.height; ++y, source += rowBytes) {
    // encodeRow does not check its room, so the worst case is reserved first. Only the bytes used
    // are then advanced over, and the rest is free for the next row.
    uint8_t* at = out.reserve(static_cast<std::size_t>(worst));
    if (!at) return kCodecFlushError;
    hostRowToFile(d.depth, source, line.data(), width);
    out.advance(encodeRow(line.data(), width, fileBytes, at));
  }
  if (request.conditionFlags & kConditionLastBand) {
    reinterpret_cast<ImageDescriptor*>(*request.descriptor)->dataSize = static_cast<int32_t>(out.size());
    request.similarity = 0;
  }
  return kNoError;
}

void reportProgress(const ProgressRecord& progress, int16_t message) {
  // The default value is a marker to compare with, not a function to call.
  if (progress.procedure && progress.procedure != kDefaultProgressProc) progress.procedure(message, 0, progress.refCon);
}

ComponentResult bandCompress(Storage*, CompressRequest* request) {
  if (!request || !request->descriptor) return kParamError;
  reportProgress(request->progress, kProgressOpen);
  // The result is held back so that the close message follows the open one even when encoding
  // fails.
  const ComponentResult result = encodeImage(*request);
  reportProgress(request->progress, kProgressClose);
  return result;
}

// Both directions finish their work inside the band call, which is why kBusy goes to notBusy.
constexpr SelectorTable kTable{
    layouts::kCodec,
    DispatchVariant::plain,
    DelegateWord::none,
    codecRows<kTable, ids::kTgaDecompressor.reports, Storage>(),
    {
        {kGetCodecInfo, routine<&codecInfoRoutine<kCodecInfoId>>()},
        {kGetCompressionTime, routine<&compressionTimeRoutine<kLosslessQuality>>()},
        {kGetMaxCompressionSize, routine<&maxCompressionSize>()},
        {kPreCompress, routine<&preCompress>()},
        {kBandCompress, routine<&bandCompress>()},
        {kPreDecompress, routine<&preDecompress>()},
        {kBandDecompress, routine<&bandDecompress>()},
        {kBusy, routine<&notBusy>()},
        {kGetCompressedImageSize, routine<&compressedSizeNotImplemented>()},
    }};

}  // namespace
}  // namespace velumar::tga

extern "C" VELUMAR_EXPORT velumar::ComponentResult Targa_CDComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::tga::kTable, params, storage);
}
