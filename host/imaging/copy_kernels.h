// Row kernels for copy-mode pixel copies that avoid a row of 16-bit A, R,
// G, B between source and destination, chosen once per copy.
#pragma once
#include <cstdint>
#include <vector>

#include "host/imaging/pixel_format.h"

namespace velumar::host::imaging {

// What a kernel may read besides the pixels: lookup tables built per copy.
struct KernelTables {
  // Lookup kernels: the destination pixel of every source value, in the
  // destination's bytes (a raw value per byte for sub-byte destinations).
  std::vector<uint8_t> values;
  // Unscaled lookups from sub-byte sources: the destination pixels of
  // every source byte, all of its pixels in a row.
  std::vector<uint8_t> bytes;
};

// Converts `count` pixels of one row: source columns xs (counted from the
// source row's start, consecutive when the copy is unscaled) into
// destination columns dx onwards.
using RowKernel = void (*)(const KernelTables& tables, const uint8_t* source, const int32_t* xs,
                           uint8_t* destination, int32_t dx, int32_t count);

// The kernel of one copy. Every kernel writes exactly the bytes the general
// path writes (PixelCodec::decode then encode; copyRawPixels for pixels
// that mean the same colours in both maps) and leaves destination bits
// outside the run alone.
class RowCopier {
 public:
  // Chooses a kernel for copy mode from `from` into `to`; false when only
  // the general path applies. `scaled` says whether source columns may
  // repeat or skip; `pixels` bounds how many pixels the copy writes, so
  // that a lookup table is built only when the copy outweighs it.
  bool prepare(const PixelCodec& from, const PixelCodec& to, bool scaled, int64_t pixels);
  void run(const uint8_t* source, const int32_t* xs, uint8_t* destination, int32_t dx, int32_t count) const {
    kernel_(tables_, source, xs, destination, dx, count);
  }

 private:
  bool prepareLookup(const PixelCodec& from, const PixelCodec& to, bool scaled, int64_t pixels);

  RowKernel kernel_ = nullptr;
  KernelTables tables_;
};

}  // namespace velumar::host::imaging
