// Fuzz target for the TIFF fax decoder: the input (after one control byte)
// is decoded as Compression 2, Group 3 one- and two-dimensional and Group 4
// data at a few widths. Besides the sanitizers, the sink and the outcome
// check what callers rely on: rows arrive in order, full-sized, with the
// bits past the width clear, and an ok outcome delivers every row.
#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/tiff/fax.h"

namespace {

using velumar::tiff::FaxKind;

struct Checker final : velumar::tiff::FaxRowSink {
  uint32_t width = 0;
  uint32_t next = 0;
  bool putRow(uint32_t row, std::span<const uint8_t> bits) override {
    if (row != next++ || bits.size() != velumar::tiff::faxRowBytes(width)) __builtin_trap();
    if (width % 8 && (bits.back() & (0xFFu >> (width % 8)))) __builtin_trap();
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Control byte: bits 0-5 the row count - 1, bit 6 FillOrder 2.
  const uint8_t control = data[0];
  const std::span<const uint8_t> body(data + 1, size - 1);

  struct Scheme {
    FaxKind kind;
    uint32_t t4Options;
  };
  static constexpr Scheme kSchemes[] = {
      {FaxKind::modifiedHuffman, 0},
      {FaxKind::group3, 0},
      {FaxKind::group3, velumar::tiff::kT4TwoDimensional},
      {FaxKind::group4, 0},
  };
  static constexpr uint32_t kWidths[] = {1, 13, 61, 1728, 2561};

  for (const Scheme& scheme : kSchemes) {
    for (uint32_t width : kWidths) {
      velumar::tiff::FaxParams params;
      params.width = width;
      params.rows = 1u + (control & 0x3Fu);
      params.kind = scheme.kind;
      params.t4Options = scheme.t4Options;
      params.fillOrder = (control & 0x40u) ? 2 : 1;
      Checker sink;
      sink.width = width;
      const auto outcome = velumar::tiff::decodeFax(body, params, sink);
      if (outcome.rowsDelivered != sink.next || outcome.codedRows > outcome.rowsDelivered) __builtin_trap();
      if (outcome.status == velumar::tiff::FaxStatus::ok && outcome.rowsDelivered != params.rows)
        __builtin_trap();
    }
  }
  return 0;
}
