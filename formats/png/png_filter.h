// Scanline filtering (PNG section 9) and the compressor's choice of filter.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/png/png_layout.h"
#include "formats/png/png_settings.h"

namespace velumar::png {

enum class FilterType : uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };
inline constexpr std::size_t kFilterTypeCount = 5;

// Writes the filter type byte and then the `length` filtered bytes of `row`
// into out (length + 1 bytes). `previous` is the prior scanline of the same
// pass, all zeros for a pass's first row; `distance` is the filter byte
// distance. Bytes left of the first pixel count as 0.
void filterScanline(FilterType type, const uint8_t* row, const uint8_t* previous, std::size_t length,
                    std::size_t distance, uint8_t* out);

// The adaptive choice's cost of a filtered scanline: the sum of the bytes,
// its type byte included, each taken as a signed 8-bit magnitude.
uint64_t filterCost(std::span<const uint8_t> filtered);

// Filters an image's scanlines as the filter setting says:
// - a fixed filter for every row;
// - Best: None for palette images and bit depths below 8, otherwise adaptive;
// - Adaptive: each row gets the filter of lowest cost, the lower filter
//   number on equal cost.
class ScanlineFilter {
 public:
  // maxLength: bytes of the longest scanline (without its type byte).
  ScanlineFilter(FilterSetting setting, const PixelLayout& layout, std::size_t maxLength);

  // The filtered scanline (type byte first, length + 1 bytes), valid until the
  // next call.
  std::span<const uint8_t> filter(const uint8_t* row, const uint8_t* previous, std::size_t length);

  bool adaptive() const { return adaptive_; }

 private:
  bool adaptive_;
  FilterType fixed_;
  std::size_t distance_;
  std::size_t stride_;
  std::vector<uint8_t> lines_;  // one filtered line per filter type tried
};

}  // namespace velumar::png
