// Writes one complete PNG file from a source pixel map: signature, header
// chunks, the filtered and deflated scanlines in IDAT chunks, and IEND.
//
// The encoder keeps two scanlines and the filter's trial lines; rows are read
// straight from the source, so memory does not grow with the image's height.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "formats/png/png_deflate.h"
#include "formats/png/png_header.h"
#include "formats/png/png_layout.h"
#include "formats/png/png_output.h"
#include "formats/png/png_settings.h"
#include "formats/common/status.h"
#include "velumar/errors.h"
#include "velumar/types.h"

namespace velumar::png {

struct SourcePixels {
  // From the first byte of the first row to at least the last byte of the
  // last row's pixels.
  std::span<const uint8_t> bytes;
  std::size_t rowBytes = 0;  // distance between the starts of rows
  uint32_t width = 0;
  uint32_t height = 0;
  int16_t depth = 0;  // the image descriptor's depth
  OSType format = 0;  // the source's pixel format, or its pixel size when it names none
};

struct EncodeRequest {
  SourcePixels source;
  bool interlaced = false;
  FilterSetting filter = kDefaultFilterSetting;
  std::span<const PaletteEntry> palette;  // the descriptor's colour table; empty when it has none
  std::span<const uint8_t> iccProfile;    // empty: no profile
  Fixed horizontalResolution = k72dpi;
  Fixed verticalResolution = k72dpi;
  std::optional<uint32_t> hostVersion;  // for the Software text; nothing when unknown
  PngTime time;                         // for tIME
  OSType firstSourceFormat = 0;         // for sBIT
};

// Results: -8972 for a depth or source format the compressor cannot write;
// -50 for an empty image, a source smaller than its rows, or a palette image
// without a usable colour table; -108 when memory runs out; otherwise the
// first error of the deflater or the output.
Status encodePng(const EncodeRequest& request, Deflater& deflater, OutputSink& out);

// The compressor's promise of the largest file it writes for an image of
// width x height pixels of bitsPerPixel source bits (from
// chooseSourceFormat), with a colour profile of profileBytes (0 for none).
// Nothing when the size does not fit 64 bits.
std::optional<uint64_t> maxCompressedSize(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                          std::size_t profileBytes);

}  // namespace velumar::png
