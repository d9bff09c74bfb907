// The SGI decompressor ('imdc' '.SGI'): the data after the header into
// 8-bit or 32-bit ARGB rows, band by band. Run-length files are read
// through their row-start table, which the first band loads and the last
// releases; verbatim files by position. Rows of a chunk are read channel by
// channel, each channel's rows bottom first, so that the stream moves on
// through the file as it is stored.
#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/common/band_data.h"
#include "formats/common/codec_data_stream.h"
#include "formats/sgi/sgi.h"
#include "resources/ids.h"
#include "framework/codec.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "velumar/bytes.h"

namespace velumar::sgi {
namespace {

using namespace codec_selectors;

constexpr int16_t kCodecInfoId = -19115;
// Samples of all channels held at once while a chunk of rows is read.
constexpr std::size_t kChunkBudget = std::size_t{1} << 20;

struct Storage {
  CodecWords words;
  formats::CodecDataStream stream;
  Handle rowStarts;  // channels x height positions in the stream, run-length files only

  void release() {
    if (rowStarts) host::ReleaseHandle(rowStarts);
    rowStarts = nullptr;
  }
};

const ImageDescriptor& descriptorOf(Handle descriptor) { return *reinterpret_cast<const ImageDescriptor*>(*descriptor); }

// Channels and destination pixel size by depth; 0 channels for others.
struct Layout {
  std::size_t channels = 0;
  int32_t pixelSize = 0;
};
Layout layoutOf(int16_t depth) {
  switch (depth) {
    case 8: case 40: return {1, 8};
    case 24: return {3, 32};
    case 32: return {4, 32};
    default: return {};
  }
}

ComponentResult preDecompress(Storage*, DecompressRequest* request) {
  if (!request || !request->capabilities || !request->descriptor) return kParamError;
  const Layout layout = layoutOf(descriptorOf(request->descriptor).depth);
  CapabilityRecord& c = *request->capabilities;
  c.flags = 0;
  if (layout.pixelSize) c.wantedPixelSize = static_cast<int16_t>(layout.pixelSize);
  c.extendWidth = 0;
  c.extendHeight = 0;
  c.bandMinimum = c.bandIncrement = 1;
  return 0;
}

// The row-start table that opens run-length data, in stream positions
// (file offsets less the header). The row-length table after it is not
// needed: rows are unpacked until they are full.
OSErr loadRowStarts(Storage* storage, std::size_t entries) {
  storage->release();
  const auto bytes = static_cast<int64_t>(entries * 4);
  Handle table = host::AllocHandle(bytes);
  if (!table) return detail::allocationError();
  storage->rowStarts = table;
  formats::CodecDataStream& stream = storage->stream;
  if (OSErr err = stream.seek(0)) return err;
  auto* starts = reinterpret_cast<uint32_t*>(*table);
  // Read in pieces, so that the host's window need not hold the table.
  constexpr std::size_t kPiece = 4096;
  for (std::size_t i = 0; i < entries;) {
    const std::size_t n = std::min(kPiece, entries - i);
    const uint8_t* p = nullptr;
    if (OSErr err = stream.take(n * 4, &p)) return err;
    for (std::size_t k = 0; k < n; ++k, p += 4) {
      const uint32_t offset = loadU32be(p);
      if (offset < kHeaderSize) return kCodecDataError;
      starts[i + k] = offset - static_cast<uint32_t>(kHeaderSize);
    }
    i += n;
  }
  return kNoError;
}

bool destinationHolds(const DecompressRequest& request, int32_t width, int32_t rows) {
  const Rect& r = request.destinationRect;
  const Rect& b = request.destination.bounds;
  return r.top >= b.top && r.left >= b.left && int32_t{r.top} + rows <= b.bottom && int32_t{r.left} + width <= b.right;
}

ComponentResult decodeBand(Storage* storage, DecompressRequest& request) {
  const ImageDescriptor& d = descriptorOf(request.descriptor);
  const Layout layout = layoutOf(d.depth);
  if (layout.channels == 0) return kParamError;
  if (d.width <= 0 || d.height <= 0) return kCodecDataError;
  const int32_t firstLine = std::clamp<int32_t>(request.firstLine, 0, d.height);
  const int32_t lastLine = std::clamp<int32_t>(request.lastLine, firstLine, d.height);
  if (!destinationHolds(request, d.width, lastLine - firstLine)) return kParamError;
  const auto width = static_cast<std::size_t>(d.width);
  const auto height = static_cast<std::size_t>(d.height);
  const bool runLength = (d.version & 1) != 0;

  formats::CodecDataStream& stream = storage->stream;
  if (request.conditionFlags & kConditionFirstBand) {
    stream.start(request.data, formats::bandDataSize(request), request.dataLoading);
    if (runLength)
      if (OSErr err = loadRowStarts(storage, layout.channels * height)) return err;
  }
  if (runLength && !storage->rowStarts) return kCodecDataError;

  const int64_t rowBytes = host::GetPixelMapRowBytes(&request.destination);
  uint8_t* const first = bandDestination(request, layout.pixelSize);
  const std::size_t chunkRows = std::max<std::size_t>(1, kChunkBudget / (width * layout.channels));
  std::vector<uint8_t> planes(std::min<std::size_t>(chunkRows, static_cast<std::size_t>(lastLine - firstLine)) * width *
                              layout.channels);

  for (int32_t top = firstLine; top < lastLine;) {
    const int32_t rows = static_cast<int32_t>(std::min<std::size_t>(chunkRows, static_cast<std::size_t>(lastLine - top)));
    const std::size_t planeSize = static_cast<std::size_t>(rows) * width;
    for (std::size_t c = 0; c < layout.channels; ++c) {
      // Image row r is file row height - 1 - r.
      for (int32_t r = top + rows - 1; r >= top; --r) {
        const std::size_t fileRow = height - 1 - static_cast<std::size_t>(r);
        uint8_t* out = planes.data() + c * planeSize + static_cast<std::size_t>(r - top) * width;
        if (runLength) {
          const uint32_t start = reinterpret_cast<const uint32_t*>(*storage->rowStarts)[c * height + fileRow];
          if (OSErr err = stream.seek(start)) return err;
          if (OSErr err = unpackRow(stream, std::span<uint8_t>(out, width))) return err;
        } else {
          if (OSErr err = stream.seek(uint64_t{fileRow} * width + uint64_t{height} * width * c)) return err;
          if (OSErr err = stream.read(std::span<uint8_t>(out, width))) return err;
        }
      }
    }
    for (int32_t r = 0; r < rows; ++r) {
      uint8_t* row = first + int64_t{top - firstLine + r} * rowBytes;
      const uint8_t* p0 = planes.data() + static_cast<std::size_t>(r) * width;
      if (layout.channels == 1) {
        std::memcpy(row, p0, width);
        continue;
      }
      const uint8_t* p1 = p0 + planeSize;
      const uint8_t* p2 = p1 + planeSize;
      const uint8_t* p3 = layout.channels == 4 ? p2 + planeSize : nullptr;
      for (std::size_t x = 0; x < width; ++x, row += 4) row[0] = p3 ? p3[x] : 0xFF, row[1] = p0[x], row[2] = p1[x], row[3] = p2[x];
    }
    top += rows;
  }
  return kNoError;
}

ComponentResult bandDecompress(Storage* storage, DecompressRequest* request) {
  if (!request || !request->descriptor) return kParamError;
  return runDecompressBand(*request, [&](bool) -> ComponentResult {
    const ComponentResult result = decodeBand(storage, *request);
    if (request->conditionFlags & kConditionLastBand) storage->release();
    return result;
  });
}

constexpr SelectorTable kTable{
    layouts::kCodec,
    DispatchVariant::plain,
    DelegateWord::none,
    codecRows<kTable, ids::kSgiDecompressor.reports, Storage>(),
    {
        {kGetCodecInfo, routine<&codecInfoRoutine<kCodecInfoId>>()},
        {kPreDecompress, routine<&preDecompress>()},
        {kBandDecompress, routine<&bandDecompress>()},
        {kBusy, routine<&notBusy>()},
        {kGetCompressedImageSize, routine<&compressedSizeNotImplemented>()},
    }};

}  // namespace
}  // namespace velumar::sgi

extern "C" VELUMAR_EXPORT velumar::ComponentResult SGI_CDComponentDispatch(velumar::ComponentParamBlock* params, void* storage) {
  return velumar::dispatch(velumar::sgi::kTable, params, storage);
}
