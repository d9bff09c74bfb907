// Strips of a written TIFF file: source rows of host pixels converted to
// file rows and stored uncompressed or PackBits-coded, and a whole image
// written into memory on top of the directories of write_directories.h.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "formats/tiff/write_directories.h"

namespace velumar::tiff {

// Host pixel bytes a source row of `width` pixels at a writing depth needs.
uint64_t sourceRowBytes(uint32_t depth, uint32_t width);

// One source row (host layout: 32-bit A, R, G, B; 16-bit samples
// big-endian, alpha first; packed depths as the file stores them) into the
// file row `out` of rowBytes bytes. With `premultiply` the colour samples
// are multiplied by alpha, for a file that declares associated alpha.
void convertRow(const PixelLayout& layout, ByteOrder order, bool premultiply, std::span<const uint8_t> source,
                uint32_t width, std::span<uint8_t> out);

// Appends one strip of `rows` source rows (`sourceStride` bytes apart) to
// `out`, each row converted and, for PackBits, coded on its own.
Status encodeStrip(const ImageDirectories& built, ByteOrder order, std::span<const uint8_t> source,
                   uint64_t sourceStride, uint32_t width, uint32_t rows, std::vector<uint8_t>& out);

// A whole file: directories from `input`, then every strip from `source`
// (height rows `sourceStride` bytes apart).
Status writeImageFile(const DirectoryInput& input, ByteOrder order, std::span<const uint8_t> source,
                      uint64_t sourceStride, std::vector<uint8_t>& file);

}  // namespace velumar::tiff
