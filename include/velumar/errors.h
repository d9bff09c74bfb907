// Result codes shared by the host and the library. Host operations return
// 16-bit errors; component routines return 32-bit results, 16-bit errors
// widened by sign.
#pragma once
#include <cstdint>

namespace velumar {

using OSErr = int16_t;
using ComponentResult = int32_t;

inline constexpr OSErr kNoError = 0;
inline constexpr OSErr kEndOfDataError = -39;
inline constexpr OSErr kIOError = -36;
inline constexpr OSErr kDiskFullError = -34;
inline constexpr OSErr kFileNotFoundError = -43;
inline constexpr OSErr kDuplicateFileError = -48;
inline constexpr OSErr kPermissionError = -54;
inline constexpr OSErr kWritePermissionError = -61;
inline constexpr OSErr kParamError = -50;
inline constexpr OSErr kMemoryFullError = -108;
inline constexpr OSErr kNilHandleError = -109;
inline constexpr OSErr kUserCanceledError = -128;
inline constexpr OSErr kResourceNotFoundError = -192;
inline constexpr OSErr kCannotFindHandlerError = -2003;
inline constexpr OSErr kCannotOpenHandlerError = -2004;
inline constexpr OSErr kHostLibraryAbsentError = -2094;
inline constexpr OSErr kNoDecompressorError = -8961;  // no codec of the type
inline constexpr OSErr kCodecUnimplementedError = -8962;
inline constexpr OSErr kCodecFlushError = -8966;
inline constexpr OSErr kCodecAbortError = -8967;
inline constexpr OSErr kCodecDataError = -8969;
inline constexpr OSErr kUnsupportedImageError = -8970;
inline constexpr OSErr kCodecConditionError = -8972;

// Component-manager results that do not fit 16 bits.
inline constexpr ComponentResult kBadComponentInstanceError = static_cast<int32_t>(0x80008001u);
inline constexpr ComponentResult kBadSelectorError = static_cast<int32_t>(0x80008002u);

}  // namespace velumar
