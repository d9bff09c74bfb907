/*
 * Decodes and encodes PackBits over plain spans. The decoder fills a fixed output and reports
 * through used how much input it took, so a caller can go on to the next row. The encoder scans
 * for equal bytes, holding back the others as a pending literal until a long enough run or the end
 * flushes them.
 */
#include "formats/common/packbits.h"

#include <algorithm>

namespace velumar {

Status decodePackBits(std::span<const uint8_t> input, std::span<uint8_t> output, std::size_t& used) {
  std::size_t in = 0, out = 0;
  while (out < output.size()) {
    if (in == input.size()) {
      used = in;
      return truncated("PackBits data ends before its rows");
    }
    const auto header = static_cast<int8_t>(input[in++]);
    if (header == -128) continue;
    if (header >= 0) {
      const std::size_t count = std::size_t(header) + 1;
      if (count > input.size() - in) {
        // Cut by the end of the data: enough when the output needs no more.
        used = input.size();
        // With 4 bytes left of a 10-byte literal, an output needing 3 more succeeds, and one
        // needing 6 gets 4 and fails.
        const std::size_t n = std::min(input.size() - in, output.size() - out);
        std::memcpy(output.data() + out, input.data() + in, n);
        return n == output.size() - out ? Status::success() : truncated("PackBits literal cut by the end of the data");
      }
      // Only the copy is cut at the output's end; the whole packet still counts as used.
      const std::size_t n = std::min(count, output.size() - out);
      std::memcpy(output.data() + out, input.data() + in, n);
      in += count;
      out += n;
    } else {
      if (in == input.size()) {
        used = in;
        return truncated("PackBits run without its byte");
      }
      const std::size_t n = std::min(std::size_t(1 - header), output.size() - out);
      std::memset(output.data() + out, input[in++], n);
      out += n;
    }
  }
  used = in;
  return Status::success();
}

std::size_t encodePackBits(std::span<const uint8_t> input, std::span<uint8_t> output) {
  const uint8_t* const data = input.data();
  const std::size_t size = input.size();
  std::size_t in = 0, out = 0;
  std::size_t literalStart = 0;  // start of the pending literal bytes
  auto flushLiterals = [&](std::size_t upTo) {
    while (literalStart < upTo) {
      const std::size_t n = std::min<std::size_t>(upTo - literalStart, 128);
      output[out++] = static_cast<uint8_t>(n - 1);
      std::memcpy(output.data() + out, data + literalStart, n);
      out += n;
      literalStart += n;
    }
  };
  while (in < size) {
    std::size_t run = 1;
    while (in + run < size && run < 128 && data[in + run] == data[in]) ++run;
    if (run >= 3) {
      flushLiterals(in);
      // A run of 5 gives 252, which reads back as -4 and repeats 1 + 4 times.
      output[out++] = static_cast<uint8_t>(257 - run);  // header 1 - run as a byte
      output[out++] = data[in];
      in += run;
      // Runs of one or two leave literalStart alone, so those bytes join the pending literal.
      literalStart = in;
    } else {
      in += run;
    }
  }
  flushLiterals(size);
  return out;
}

void appendPackBits(std::span<const uint8_t> input, std::vector<uint8_t>& out) {
  const std::size_t start = out.size();
  // Grows to the worst case, then shrinks to what was written; input must not lie inside out, as
  // growing may move its bytes.
  out.resize(start + packBitsBound(input.size()));
  out.resize(start + encodePackBits(input, std::span(out).subspan(start)));
}

}  // namespace velumar
