// The data compressor protocol ('dcom'): the stream record that each
// compress call advances, and the selectors of the host's compressor.
//
// A stream is compressed by repeated calls of CompressDataPartial. Each call
// takes what input it can from next input / input available and writes what
// fits at next output / output available, advancing both and adding to the
// totals. With the finish flag clear more input may follow; with it set the
// input given (in this call and the calls that take the rest of it) is the
// last, and the compressor answers finished once the whole stream has been
// written out. The next call after that starts a new stream, as does a call
// with a cleared record (both totals zero).
#pragma once
#include <cstdint>

#include "velumar/types.h"

namespace velumar {

inline constexpr OSType kDataCompressorType = fourcc("dcom");
inline constexpr OSType kZlibDataCompressor = fourcc("zlib");

struct DataCompressorStream {
  const uint8_t* nextInput = nullptr;
  uint64_t inputAvailable = 0;
  uint64_t inputTotal = 0;
  uint8_t* nextOutput = nullptr;
  uint64_t outputAvailable = 0;
  uint64_t outputTotal = 0;
};

// Compression levels of SetDataCompressorLevel: 0 (stored) to 9 (smallest),
// or the compressor's default.
inline constexpr int32_t kDefaultCompressionLevel = -1;
inline constexpr int32_t kMinCompressionLevel = 0;
inline constexpr int32_t kMaxCompressionLevel = 9;

namespace data_compressor_selectors {
// (stream record, finish flag, out finished) -> error
inline constexpr int16_t kCompressPartial = 1;
// (level) -> error; applies from the next stream on
inline constexpr int16_t kSetLevel = 2;
}  // namespace data_compressor_selectors

}  // namespace velumar
