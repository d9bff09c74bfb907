// Result codes inside the FlashPix reader, and their one translation at each
// component boundary.
//
// Everything below the components answers a signed 32-bit result: 0 for
// success, one of the codes below for what is wrong with the file, or a
// host error (-50, -108, -39...) passed through.
#pragma once
#include <cstdint>

#include "velumar/errors.h"

namespace velumar::flashpix {

using Result = int32_t;

inline constexpr Result kNoImageObject = -50000;
inline constexpr Result kNotFlashPix = -50001;          // root class, header signature
inline constexpr Result kUnsupportedCompression = -50002;
inline constexpr Result kCannotOpen = -50004;           // storage, stream or property missing or unreadable
inline constexpr Result kMalformed = -50005;
inline constexpr Result kUnsupportedLayout = -50006;
inline constexpr Result kUnsupportedJpeg = -50007;
inline constexpr Result kBadTileSize = -50009;
inline constexpr Result kNoImageStorage = -50010;
inline constexpr Result kPropertySetClosed = -50011;
inline constexpr Result kDataExhausted = -50013;        // the compressed data ended

inline constexpr Result kBadParameter = -50;
inline constexpr Result kOutOfMemory = -108;

// The importer's answer for a file it cannot read (-11005).
inline constexpr Result kImporterDataError = -11005;

constexpr bool isInternal(Result r) { return r <= -50000 && r >= -50015; }

// The importer: every internal code is "not a file of this format".
constexpr Result importerResult(Result r) { return isInternal(r) ? kImporterDataError : r; }

// The decompressor: exhausted data is an input failure, the rest bad data.
constexpr Result decompressorResult(Result r) {
  if (r == kDataExhausted) return kCodecFlushError;
  return isInternal(r) ? kCodecDataError : r;
}

#define VELUMAR_FPX_TRY(expr)                                            \
  do {                                                                   \
    if (const ::velumar::flashpix::Result r_ = (expr); r_ != 0) return r_; \
  } while (0)

}  // namespace velumar::flashpix
