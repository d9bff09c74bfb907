// The Planar RGB compressor ('imco' '8BPS'): one source pixel map into the
// body of a Photoshop image data section: per channel a table of packed
// row lengths, then every channel's rows packed with PackBits.
#include <algorithm>
#include <cstring>
#include <optional>

#include "formats/photoshop/photoshop_codec.h"
#include "formats/photoshop/psd_pack.h"
#include "framework/codec.h"
#include "framework/host.h"
#include "velumar/bytes.h"
#include "velumar/imaging.h"

namespace velumar::photoshop {

namespace {

// Channels by the depth compressed: one palette index or grey byte, or the
// red, green, blue (and alpha) bytes of 32-bit A R G B pixels.
struct DepthRule {
  int16_t depth;
  uint32_t channels;
  int16_t pixelSize;  // of the source pixel map
};
constexpr DepthRule kDepths[] = {{8, 1, 8}, {40, 1, 8}, {24, 3, 32}, {32, 4, 32}};

std::optional<DepthRule> ruleOf(int16_t depth) {
  for (const auto& r : kDepths)
    if (r.depth == depth) return r;
  return std::nullopt;
}

// Per channel: h rows of at most w + (w + 127) / 127 bytes, and the
// table's 2 bytes per row.
std::optional<int64_t> maximumSize(int64_t width, int64_t height, uint32_t channels) {
  if (width < 0 || height < 0) return std::nullopt;
  const int64_t perChannel = height * (width + (width + 127) / 127) + 2 * height;
  const int64_t total = perChannel * channels;
  if (total > INT32_MAX) return std::nullopt;
  return total;
}

void reportProgress(const ProgressRecord& progress, int16_t message) {
  if (progress.procedure && progress.procedure != kDefaultProgressProc) progress.procedure(message, 0, progress.refCon);
}

}  // namespace

ComponentResult maxCompressionSize(CodecStorage*, const PixelMap*, const Rect* rect, int16_t depth, uint32_t, int32_t* size) {
  if (!rect || !size) return kParamError;
  const auto rule = ruleOf(depth);
  if (!rule) return kParamError;
  const auto bound = maximumSize(rect->right - rect->left, rect->bottom - rect->top, rule->channels);
  if (!bound) return kParamError;
  *size = static_cast<int32_t>(*bound);
  return 0;
}

ComponentResult preCompress(CodecStorage*, CompressRequest* request) {
  if (!request || !request->descriptor || !request->capabilities) return kParamError;
  const auto& desc = *reinterpret_cast<const ImageDescriptor*>(*request->descriptor);
  const auto rule = ruleOf(desc.depth);
  if (!rule) return kCodecConditionError;
  CapabilityRecord& c = *request->capabilities;
  c.wantedPixelSize = rule->depth == 8 || rule->depth == 40 ? rule->depth : 32;
  c.bandMinimum = desc.height;
  c.bandIncrement = 0;
  c.extendWidth = 0;
  c.extendHeight = 0;
  return 0;
}

ComponentResult bandCompress(CodecStorage*, CompressRequest* request) {
  if (!request || !request->descriptor) return kParamError;
  reportProgress(request->progress, kProgressOpen);
  const ComponentResult result = [&]() -> ComponentResult {
    const PixelMap& source = request->source;
    if (source.pixelSize != 8 && source.pixelSize != 32) return kParamError;
    auto& desc = *reinterpret_cast<ImageDescriptor*>(*request->descriptor);
    const auto rule = ruleOf(desc.depth);
    if (!rule) return kParamError;
    const std::size_t width = static_cast<std::size_t>(std::max<int16_t>(desc.width, 0));
    const std::size_t height = static_cast<std::size_t>(std::max<int16_t>(desc.height, 0));
    const std::size_t pixelBytes = static_cast<std::size_t>(source.pixelSize / 8);
    // The pixels at 32 bits must be what the depth's channels read.
    if (static_cast<std::size_t>(rule->pixelSize / 8) != pixelBytes) return kParamError;
    const int64_t rowBytes = host::GetPixelMapRowBytes(&source);
    const uint8_t* first = source.baseAddress + int64_t{source.bounds.top} * rowBytes + int64_t{source.bounds.left} * static_cast<int64_t>(pixelBytes);
    // The pixel map's rows must hold the descriptor's width.
    if (rowBytes < static_cast<int64_t>(width * pixelBytes)) return kParamError;

    // The output never passes the buffer the caller sized from our maximum.
    const auto bound = maximumSize(static_cast<int64_t>(width), static_cast<int64_t>(height), rule->channels);
    if (!bound) return kParamError;
    if (request->bufferSize > 0 && request->bufferSize < *bound) return kCodecFlushError;
    uint8_t* const out = request->data;
    uint8_t* packed = out + std::size_t{rule->channels} * height * 2;
    // Channel order in the file: red, green, blue, then alpha, at byte
    // offsets 1, 2, 3 and 0 of each A R G B pixel.
    static constexpr std::size_t kArgbOffsets[] = {1, 2, 3, 0};
    for (uint32_t c = 0; c < rule->channels; ++c) {
      const std::size_t offset = pixelBytes == 1 ? 0 : kArgbOffsets[c];
      uint8_t* table = out + std::size_t{c} * height * 2;
      const uint8_t* row = first;
      for (std::size_t r = 0; r < height; ++r, row += rowBytes) {
        const std::size_t n = packRow(row + offset, width, pixelBytes, packed);
        storeU16be(table + 2 * r, static_cast<uint16_t>(n));
        packed += n;
      }
    }
    if (request->conditionFlags & kConditionLastBand) {
      desc.dataSize = static_cast<int32_t>(packed - out);
      request->similarity = 0;
    }
    return 0;
  }();
  reportProgress(request->progress, kProgressClose);
  return result;
}

}  // namespace velumar::photoshop
