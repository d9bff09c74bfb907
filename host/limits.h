// The host's resource budget: the largest image (in pixels) and the largest
// block of memory it hands out for one offscreen, pixel map, band or
// handle. Requests beyond either are refused with the memory error before
// anything is allocated, so that a small file claiming a huge image costs
// nothing. The defaults fit a 20000 x 20000 RGB image drawn at 16 bits per
// sample; VELUMAR_LIMIT_PIXELS and VELUMAR_LIMIT_MEMORY change them when
// the host starts, and the command's --limit-pixels and --limit-memory after.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/control.h"

namespace velumar::host {

inline constexpr int64_t kDefaultPixelLimit = int64_t{1} << 29;   // 536,870,912 pixels
inline constexpr int64_t kDefaultMemoryLimit = int64_t{3} << 30;  // 3 GiB

struct ResourceLimits {
  int64_t pixels = kDefaultPixelLimit;
  int64_t memory = kDefaultMemoryLimit;
};

// The limits in force; the first call reads the environment.
VELUMAR_HOST_API ResourceLimits& resourceLimits();
// Back to the defaults and the environment.
VELUMAR_HOST_API void resetResourceLimits();

// "3000000", "400M" or "2G": a count with an optional K, M, G or T suffix,
// powers of 1000 for pixels and of 1024 for bytes (KiB, MiB... are taken
// too). Nothing for text that is not such a count or is zero.
VELUMAR_HOST_API std::optional<int64_t> parseResourceAmount(std::string_view text, bool bytes);

// Whether an image of width x height pixels whose pixels take `bytes`
// fits the budget: kNoError, or the memory error with the reason handed to
// the message channel.
OSErr checkImageBudget(int64_t width, int64_t height, int64_t bytes);

}  // namespace velumar::host
