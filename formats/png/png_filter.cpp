#include "formats/png/png_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velumar::png {
namespace {

// Each filter is its own function with one loop for the first pixel (no left
// neighbour) and one branch-free loop for the rest. Encoding reads only
// unfiltered bytes, so no iteration depends on another and the loops
// vectorise.

void filterNone(const uint8_t* __restrict row, const uint8_t*, std::size_t length, std::size_t,
                uint8_t* __restrict out) {
  std::memcpy(out, row, length);
}

void filterSub(const uint8_t* __restrict row, const uint8_t*, std::size_t length, std::size_t distance,
               uint8_t* __restrict out) {
  const std::size_t head = std::min(distance, length);
  for (std::size_t i = 0; i < head; ++i) out[i] = row[i];
  for (std::size_t i = head; i < length; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - distance]);
}

void filterUp(const uint8_t* __restrict row, const uint8_t* __restrict previous, std::size_t length, std::size_t,
              uint8_t* __restrict out) {
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(row[i] - previous[i]);
}

void filterAverage(const uint8_t* __restrict row, const uint8_t* __restrict previous, std::size_t length,
                   std::size_t distance, uint8_t* __restrict out) {
  const std::size_t head = std::min(distance, length);
  for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - (previous[i] >> 1));
  for (std::size_t i = head; i < length; ++i) {
    out[i] = static_cast<uint8_t>(row[i] - ((unsigned{row[i - distance]} + previous[i]) >> 1));
  }
}

// PNG, filter type 4: the predictor is whichever of left (a), above (b) and
// upper left (c) is closest to a + b - c, ties going to a, then b.
void filterPaeth(const uint8_t* __restrict row, const uint8_t* __restrict previous, std::size_t length,
                 std::size_t distance, uint8_t* __restrict out) {
  const std::size_t head = std::min(distance, length);
  // With a = c = 0 the predictor is b.
  for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - previous[i]);
  for (std::size_t i = head; i < length; ++i) {
    const int16_t a = row[i - distance];
    const int16_t b = previous[i];
    const int16_t c = previous[i - distance];
    const int16_t pa = static_cast<int16_t>(std::abs(b - c));
    const int16_t pb = static_cast<int16_t>(std::abs(a - c));
    const int16_t pc = static_cast<int16_t>(std::abs(a + b - 2 * c));
    const int16_t predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    out[i] = static_cast<uint8_t>(row[i] - predictor);
  }
}

using FilterFunction = void (*)(const uint8_t*, const uint8_t*, std::size_t, std::size_t, uint8_t*);
constexpr FilterFunction kFilters[kFilterTypeCount] = {filterNone, filterSub, filterUp, filterAverage, filterPaeth};

}  // namespace

void filterScanline(FilterType type, const uint8_t* row, const uint8_t* previous, std::size_t length,
                    std::size_t distance, uint8_t* out) {
  out[0] = static_cast<uint8_t>(type);
  kFilters[static_cast<std::size_t>(type)](row, previous, length, distance, out + 1);
}

uint64_t filterCost(std::span<const uint8_t> filtered) {
  // Summed in 32-bit lanes per block so that the loop vectorises; a block of
  // 2^16 bytes cannot overflow them.
  uint64_t total = 0;
  const uint8_t* p = filtered.data();
  for (std::size_t left = filtered.size(); left > 0;) {
    const std::size_t block = std::min<std::size_t>(left, std::size_t{1} << 16);
    uint32_t sum = 0;
    for (std::size_t i = 0; i < block; ++i) {
      const int value = static_cast<int8_t>(p[i]);
      sum += static_cast<uint32_t>(value < 0 ? -value : value);
    }
    total += sum;
    p += block;
    left -= block;
  }
  return total;
}

ScanlineFilter::ScanlineFilter(FilterSetting setting, const PixelLayout& layout, std::size_t maxLength)
    : distance_(layout.filterDistance()), stride_(maxLength + 1) {
  switch (setting) {
    case FilterSetting::best:
      adaptive_ = layout.colourType != ColourType::palette && layout.bitDepth >= 8;
      fixed_ = FilterType::none;
      break;
    case FilterSetting::adaptive:
      adaptive_ = true;
      fixed_ = FilterType::none;
      break;
    case FilterSetting::none:
    case FilterSetting::sub:
    case FilterSetting::up:
    case FilterSetting::average:
    case FilterSetting::paeth:
      adaptive_ = false;
      fixed_ = static_cast<FilterType>(setting);
      break;
    default:
      adaptive_ = false;
      fixed_ = FilterType::none;
      break;
  }
  lines_.resize(stride_ * (adaptive_ ? kFilterTypeCount : 1));
}

std::span<const uint8_t> ScanlineFilter::filter(const uint8_t* row, const uint8_t* previous, std::size_t length) {
  if (!adaptive_) {
    filterScanline(fixed_, row, previous, length, distance_, lines_.data());
    return std::span(lines_).first(length + 1);
  }
  // Every filter is tried into a line of its own, so the winner needs no
  // second filtering; the choice is the lowest cost and, among equal costs,
  // the lowest filter number, whatever order the trials ran in.
  std::size_t best = 0;
  uint64_t bestCost = 0;
  for (std::size_t type = 0; type < kFilterTypeCount; ++type) {
    uint8_t* line = lines_.data() + type * stride_;
    filterScanline(static_cast<FilterType>(type), row, previous, length, distance_, line);
    const uint64_t cost = filterCost(std::span(line, length + 1));
    if (type == 0 || cost < bestCost) {
      best = type;
      bestCost = cost;
    }
  }
  return std::span(lines_).subspan(best * stride_, length + 1);
}

}  // namespace velumar::png
