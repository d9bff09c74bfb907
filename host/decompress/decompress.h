// The host's decompression sequence: find the decompressor for a
// descriptor's codec type, negotiate a pixel format and bands through
// pre-decompress, run the bands, and bring the pixels into the destination
// through the matrix, clip and transfer mode.
#pragma once
#include <cstdint>
#include <functional>

#include "velumar/codec.h"
#include "velumar/imaging.h"

namespace velumar::host {

struct DecompressJob {
  Handle descriptor = nullptr;
  // The data: all of it in memory, or read on demand (at most a window at a
  // time) when `read` is set.
  const uint8_t* memory = nullptr;
  std::function<OSErr(int64_t position, uint8_t* out, int32_t count)> read;
  int64_t size = 0;
  // A caller's own data-loading procedure, handed to the codec unchanged
  // with `memory` as the first data and `bufferSize` as its size.
  DataLoadingRecord callerLoading;
  int32_t bufferSize = 0;

  const PixelMap* destination = nullptr;
  Rect sourceRect;            // in image pixels; empty means the whole image
  Matrix matrix;              // image pixels to destination pixels
  Handle clip = nullptr;      // region in destination pixels, or none
  int16_t transferMode = 0;
  int32_t accuracy = kHighAccuracy;
  Component codec = 0;        // 0: the decompressor of the codec type
  ProgressRecord progress;
};

OSErr decompressImage(const DecompressJob& job);

// Memory budget of one band's intermediate pixels: bands are made as tall
// as the codec allows within it, the whole image when possible.
inline constexpr int64_t kBandBudget = int64_t{8} << 20;

inline constexpr OSErr kNoCodecError = -8961;

}  // namespace velumar::host
