#include "formats/png/png_encoder.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "formats/png/png_chunks.h"
#include "formats/png/png_filter.h"
#include "formats/png/png_interlace.h"
#include "velumar/checked.h"

namespace velumar::png {
namespace {

// Bytes handed to the deflater for an image: every scanline of every pass
// with its filter type byte.
std::optional<uint64_t> filteredBytes(uint32_t bitsPerPixel, uint32_t width, uint32_t height, bool interlaced) {
  uint64_t total = 0;
  for (const InterlacePass& pass : interlacePasses(interlaced)) {
    const uint32_t passWidth = pass.width(width);
    const uint32_t passHeight = pass.height(height);
    if (passWidth == 0 || passHeight == 0) continue;
    // Scanline bytes plus the filter type byte.
    const auto bits = checkedMul<uint64_t>(bitsPerPixel, passWidth);
    const auto bytes = bits ? checkedMul<uint64_t>(*bits / 8 + (*bits % 8 != 0) + 1, passHeight) : std::nullopt;
    const auto sum = bytes ? checkedAdd(total, *bytes) : std::nullopt;
    if (!sum) return std::nullopt;
    total = *sum;
  }
  return total;
}

// Checks that the source holds every row's pixels.
bool sourceFits(const SourcePixels& source, const PixelLayout& layout) {
  const uint64_t rowPixelBytes = layout.sourceRowBytes(source.width);
  if (source.height > 1 && source.rowBytes < rowPixelBytes) return false;
  const auto lastRowStart = checkedMul<uint64_t>(source.height - 1, source.rowBytes);
  const auto end = lastRowStart ? checkedAdd(*lastRowStart, rowPixelBytes) : std::nullopt;
  return end && *end <= source.bytes.size();
}

Status encode(const EncodeRequest& request, Deflater& deflater, OutputSink& out) {
  const SourcePixels& source = request.source;
  PixelLayout layout;
  VELUMAR_TRY(resolveLayout(source.depth, source.format, layout));
  if (source.width == 0 || source.height == 0 || !sourceFits(source, layout)) return badRequest("source rows do not fit");
  const auto totalFiltered = filteredBytes(layout.bitsPerPixel(), source.width, source.height, request.interlaced);
  if (!totalFiltered) return badRequest("image too large");

  HeaderInfo header;
  header.width = source.width;
  header.height = source.height;
  header.layout = layout;
  header.interlaced = request.interlaced;
  header.firstSourceFormat = request.firstSourceFormat;
  header.palette = request.palette;
  header.horizontalResolution = request.horizontalResolution;
  header.verticalResolution = request.verticalResolution;
  header.hostVersion = request.hostVersion;
  header.time = request.time;
  std::vector<uint8_t> compressedProfile;
  if (!request.iccProfile.empty()) {
    VELUMAR_TRY(deflateAll(deflater, request.iccProfile, compressedProfile));
    header.hasProfile = true;
    header.profileKeyword = iccProfileKeyword(request.iccProfile);
    header.compressedProfile = compressedProfile;
  }
  {
    ByteWriter writer;
    VELUMAR_TRY(appendHeader(writer, header));
    VELUMAR_TRY(out.write(writer.bytes()));
  }

  // The full row's scanline is the longest of any pass; it is no longer than
  // the source row, which the source holds, so these buffers are bounded by
  // the caller's own pixels.
  const auto lineBytes = static_cast<std::size_t>(layout.scanlineBytes(source.width));
  std::vector<uint8_t> rows(2 * lineBytes);
  uint8_t* current = rows.data();
  uint8_t* previous = rows.data() + lineBytes;
  ScanlineFilter filter(request.filter, layout, lineBytes);

  IdatStream idat(deflater, out);
  VELUMAR_TRY(idat.begin(*totalFiltered));
  for (const InterlacePass& pass : interlacePasses(request.interlaced)) {
    const uint32_t passWidth = pass.width(source.width);
    const uint32_t passHeight = pass.height(source.height);
    if (passWidth == 0 || passHeight == 0) continue;
    const auto passBytes = static_cast<std::size_t>(layout.scanlineBytes(passWidth));
    // The first row of each pass is filtered against a row of zeros.
    std::fill_n(previous, passBytes, uint8_t{0});
    for (uint32_t row = 0; row < passHeight; ++row) {
      const std::size_t sourceRow = pass.startRow + std::size_t{row} * pass.rowStep;
      convertRow(layout, source.bytes.data() + sourceRow * source.rowBytes, pass.startColumn, pass.columnStep,
                 passWidth, current);
      VELUMAR_TRY(idat.write(filter.filter(current, previous, passBytes)));
      std::swap(current, previous);
    }
  }
  VELUMAR_TRY(idat.finish());
  return writeChunk(out, kChunkIEND, {});
}

}  // namespace

Status encodePng(const EncodeRequest& request, Deflater& deflater, OutputSink& out) {
  try {
    return encode(request, deflater, out);
  } catch (const std::bad_alloc&) {
    return Status::host(kMemoryFullError);
  } catch (const std::length_error&) {
    return Status::host(kMemoryFullError);
  }
}

std::optional<uint64_t> maxCompressedSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                          std::size_t profileBytes) {
  // IHDR, gAMA and sBIT 56, PLTE 780, pHYs 21, tEXt 62, tIME 19.
  constexpr uint64_t kHeaderEstimate = 56 + 780 + 21 + 62 + 19;
  constexpr uint64_t kSlack = 2080;
  constexpr uint64_t kProfileOverhead = 162;

  const auto bitsPerRow = checkedMul<uint64_t>(bitsPerPixel, width);
  if (!bitsPerRow) return std::nullopt;
  const auto raw = checkedMul<uint64_t>(*bitsPerRow / 8 + (*bitsPerRow % 8 != 0), height);
  if (!raw) return std::nullopt;
  const uint64_t profile = profileBytes == 0 ? 0 : profileBytes + profileBytes / 100 + kProfileOverhead;
  const auto estimate = checkedAdd(*raw, *raw / 100 + kHeaderEstimate + kSlack + profile);

  // The estimate leaves out the filter type bytes, so an image of short rows
  // that do not compress can outgrow it: the result is never below the size
  // of the filtered rows, Adam7's included, as zlib's bound for its default
  // settings gives it (RFC 1950 stream), cut into IDAT chunks.
  const auto plain = filteredBytes(bitsPerPixel, width, height, false);
  const auto adam7 = filteredBytes(bitsPerPixel, width, height, true);
  if (!estimate || !plain || !adam7) return std::nullopt;
  const uint64_t filtered = std::max(*plain, *adam7);
  const auto zlib = checkedAdd(filtered, (filtered >> 12) + (filtered >> 14) + (filtered >> 25) + 13);
  if (!zlib) return std::nullopt;
  constexpr uint64_t kFraming = kPngSignature.size() + kChunkOverhead;  // signature and IEND
  const uint64_t chunks = kChunkOverhead * (*zlib / kIdatChunkSize + 1);
  const auto bound = checkedAdd(*zlib, chunks + kHeaderEstimate + kFraming + profile);
  if (!bound) return std::nullopt;
  return std::max(*estimate, *bound);
}

}  // namespace velumar::png
