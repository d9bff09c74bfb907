// Fuzz target of the TGA codec core, both ways. The first bytes choose a
// width, a pixel layout and whether the rest is a packet stream to decode
// or a row to encode. Decoding fills rows from whatever packets the input
// holds (packets may run on across rows, the input may end anywhere);
// encoding codes the row, checks the bound, and decodes it back to the
// same pixels. Any disagreement traps.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/tga/tga.h"

namespace {

using namespace velumar;
using namespace velumar::tga;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

struct SpanStream {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  OSErr take(std::size_t count, const uint8_t** out) {
    if (count > size - at) return kCodecDataError;
    *out = data + at;
    at += count;
    return kNoError;
  }
};

constexpr int16_t kLayouts[] = {8, kGreyDepth, 16, 24, 32, kGreyAlphaLayout};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::size_t width = 1 + ((std::size_t{data[0]} << 8 | data[1]) % 2000);
  const int16_t layout = kLayouts[(data[2] & 0x7F) % std::size(kLayouts)];
  const bool encode = (data[2] & 0x80) != 0;
  data += 3, size -= 3;
  const std::size_t pixelBytes = filePixelBytes(layout);
  std::vector<uint8_t> host(width * hostPixelBytes(layout));

  if (!encode) {
    SpanStream stream{data, size};
    RunState state;
    std::vector<uint8_t> row(width * pixelBytes);
    for (int y = 0; y < 64; ++y) {
      if (decodeRunLengthRow(stream, state, pixelBytes, row.data(), width) != kNoError) break;
      check(stream.at <= size);
      fileRowToHost(layout, row.data(), host.data(), width, (y & 1) != 0);
    }
    return 0;
  }
  if (layout == kGreyAlphaLayout) return 0;  // never written
  std::vector<uint8_t> row(width * pixelBytes);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = size ? data[i % size] : 0;
  std::vector<uint8_t> coded(maxEncodedRow(width, pixelBytes));
  const std::size_t length = encodeRow(row.data(), width, pixelBytes, coded.data());
  check(length <= coded.size());
  SpanStream stream{coded.data(), length};
  RunState state;
  std::vector<uint8_t> back(row.size());
  check(decodeRunLengthRow(stream, state, pixelBytes, back.data(), width) == kNoError);
  check(stream.at == length && state.pending == 0);
  check(back == row);
  // Host pixels and back give the file pixels again.
  fileRowToHost(layout, row.data(), host.data(), width, false);
  std::vector<uint8_t> again(row.size());
  hostRowToFile(layout, host.data(), again.data(), width);
  check(again == row);
  return 0;
}
