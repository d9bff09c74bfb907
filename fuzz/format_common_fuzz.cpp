// Fuzz target for the shared format library's parsers: PackBits decoding
// of any input into rows of a size the first byte picks, fed whole over
// spans and in pieces into a row assembler (both must agree), and the
// encoder's output decoding back to its input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/common/packbits.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Rows laid end to end with room after the write position, as
// PackBitsDecoder requires.
struct Rows {
  explicit Rows(std::size_t size) : bytes(size + 256), size_(size) {}
  uint8_t* writePointer() { return bytes.data() + fill; }
  velumar::Status commit(std::size_t n) {
    fill = std::min(fill + n, size_);
    return velumar::Status::success();
  }
  bool done() const { return fill == size_; }
  std::vector<uint8_t> bytes;
  std::size_t fill = 0;
  std::size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t outSize = std::size_t{data[0]} * 17 + 1;
  const std::span<const uint8_t> input(data + 1, size - 1);

  std::vector<uint8_t> whole(outSize, 0);
  std::size_t used = 0;
  const velumar::Status status = velumar::decodePackBits(input, whole, used);
  check(used <= input.size());

  Rows rows(outSize);
  velumar::PackBitsDecoder pieces;
  for (std::size_t at = 0; at < input.size() && !rows.done(); at += 7)
    check(pieces.decode(input.subspan(at, std::min<std::size_t>(7, input.size() - at)), rows).ok());
  // Complete rows: the span decoder filled its output too, with the same bytes.
  if (rows.done()) {
    check(status.ok());
    check(std::equal(whole.begin(), whole.end(), rows.bytes.begin()));
  }

  std::vector<uint8_t> packed;
  velumar::appendPackBits(input, packed);
  check(packed.size() <= velumar::packBitsBound(input.size()));
  std::vector<uint8_t> back(input.size());
  std::size_t packedUsed = 0;
  check(velumar::decodePackBits(packed, back, packedUsed).ok() || input.empty());
  check(std::equal(back.begin(), back.end(), input.begin()));
  return 0;
}
