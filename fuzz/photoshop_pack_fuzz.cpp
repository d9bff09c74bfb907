// Fuzz target of the Photoshop compressor's PackBits rows. The first bytes
// choose the row (width, stride, channel offset); the rest are the pixels,
// repeated as needed. Each packed row must stay within its bound, use only
// the headers the format allows (never 0x7F to 0x81 or 0xFF), and unpack to
// the samples it was packed from. Any disagreement traps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/common/codec_data_stream.h"
#include "formats/photoshop/psd_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumar;
  if (size < 4) return 0;
  const std::size_t width = (std::size_t{data[0]} << 8 | data[1]) % 2000;
  const std::size_t stride = data[2] & 4 ? 4 : 1;
  const std::size_t offset = stride == 4 ? data[2] & 3 : 0;
  const uint8_t* pixels = data + 3;
  const std::size_t available = size - 3;
  std::vector<uint8_t> source(width * stride + 4);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = pixels[i % available];

  std::vector<uint8_t> packed(photoshop::packedRowBound(width) + 1, 0xEE);
  const std::size_t n = photoshop::packRow(source.data() + offset, width, stride, packed.data());
  if (n > photoshop::packedRowBound(width) || packed[photoshop::packedRowBound(width)] != 0xEE) std::abort();
  for (std::size_t at = 0; at < n;) {
    const uint8_t header = packed[at];
    if (header == 0x7F || header == 0x80 || header == 0x81 || header == 0xFF) std::abort();
    at += header < 0x80 ? std::size_t{header} + 2 : 2;
  }
  std::vector<uint8_t> row(width);
  if (!formats::unpackBitsRow({packed.data(), n}, row)) std::abort();
  for (std::size_t x = 0; x < width; ++x)
    if (row[x] != source[offset + x * stride]) std::abort();
  return 0;
}
