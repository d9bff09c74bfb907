// Fuzz target of the Photoshop planar row decoder. The first 8 bytes choose
// the image (width, height, channel count, bytes per sample, run-length,
// layer data, depth, output kind, transfer mode, band height, whether the
// layer's channel ids are known); the rest is the compressed data, read
// through the row stream in memory. Every band decodes into a destination
// sized for the image, with a guard row after it that must stay untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/common/codec_data_stream.h"
#include "formats/photoshop/psd_planes.h"

namespace {

using namespace velumar;
using namespace velumar::photoshop;

constexpr int16_t kDepths[] = {1, 8, 24, 32, 40, 16};
constexpr OutputKind kKinds[] = {OutputKind::rgb,         OutputKind::cmyk,  OutputKind::grey16,
                                 OutputKind::greyAlpha32, OutputKind::rgb48, OutputKind::argb64};
constexpr uint16_t kModes[] = {0, kStraightAlphaMode, kPremultipliedWhiteAlphaMode, kPremultipliedBlackAlphaMode};
constexpr std::size_t kPixelBytes[] = {4, 4, 2, 4, 6, 8};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  PlaneLayout layout;
  layout.width = 1u + data[0] % 64;
  layout.height = 1u + data[1] % 48;
  layout.channels = 1u + data[2] % 6;
  layout.bytesPerSample = 1u + (data[3] & 1);
  layout.runLength = (data[3] & 2) != 0;
  layout.layerData = (data[3] & 4) != 0;
  layout.depth = kDepths[data[4] % 6];
  const std::size_t kind = data[5] % 6;
  const uint16_t mode = kModes[data[6] % 4];
  const uint32_t band = 1u + data[7] % 8;
  if (data[3] & 8)
    for (uint32_t c = 0; c < layout.channels && c < 5; ++c) layout.idPositions[c] = static_cast<int32_t>((c + data[6]) % layout.channels);
  std::vector<uint8_t> compressed(data + 8, data + size);

  formats::CodecDataStream stream;
  stream.start(compressed.data(), compressed.size(), {});
  PlaneDecoder decoder;
  if (decoder.configure(layout, kKinds[kind], mode) != 0) return 0;
  if (decoder.locateRows(stream) != 0) return 0;
  const int64_t rowBytes = static_cast<int64_t>(layout.width * kPixelBytes[kind]) + 1;
  std::vector<uint8_t> pixels(static_cast<std::size_t>(rowBytes) * (layout.height + 1), 0x5A);
  std::vector<uint8_t> planes(std::max<std::size_t>(decoder.planeBytesPerRow(), 1) * 3);
  for (uint32_t row = 0; row < layout.height; row += band)
    if (decoder.decodeRows(stream, row, band, pixels.data() + row * rowBytes, rowBytes, planes) != 0) break;
  for (std::size_t i = static_cast<std::size_t>(rowBytes) * layout.height; i < pixels.size(); ++i)
    if (pixels[i] != 0x5A) std::abort();
  return 0;
}
