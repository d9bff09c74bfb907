// PNG chunk framing (PNG section 5.3): length, type, data, CRC over type and
// data.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "velumar/bytes.h"
#include "formats/common/status.h"
#include "velumar/errors.h"
#include "velumar/fourcc.h"

namespace velumar::png {

class OutputSink;

inline constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

inline constexpr OSType kChunkIHDR = fourcc("IHDR");
inline constexpr OSType kChunkGAMA = fourcc("gAMA");
inline constexpr OSType kChunkSBIT = fourcc("sBIT");
inline constexpr OSType kChunkICCP = fourcc("iCCP");
inline constexpr OSType kChunkPLTE = fourcc("PLTE");
inline constexpr OSType kChunkPHYS = fourcc("pHYs");
inline constexpr OSType kChunkTEXT = fourcc("tEXt");
inline constexpr OSType kChunkTIME = fourcc("tIME");
inline constexpr OSType kChunkIDAT = fourcc("IDAT");
inline constexpr OSType kChunkIEND = fourcc("IEND");

// Length, type and CRC around the data.
inline constexpr std::size_t kChunkOverhead = 12;
// PNG section 5.3: a chunk's length must not exceed 2^31 - 1.
inline constexpr uint64_t kMaxChunkLength = 0x7FFFFFFFu;

// Writes one chunk whose data are `first` followed by `second`. Data longer
// than a chunk may hold are refused with -50 before anything is written.
Status writeChunk(OutputSink& out, OSType type, std::span<const uint8_t> first,
                           std::span<const uint8_t> second = {});

// Builds a chunk in place in a ByteWriter: the constructor writes a length
// placeholder and the type, the caller appends the data, and finish() patches
// the length and appends the CRC.
class ChunkBuilder {
 public:
  ChunkBuilder(ByteWriter& writer, OSType type);
  ChunkBuilder(const ChunkBuilder&) = delete;
  ChunkBuilder& operator=(const ChunkBuilder&) = delete;

  // -50 when the data outgrew a chunk; the writer then holds an unfinished
  // chunk and must be discarded.
  Status finish();

 private:
  ByteWriter& writer_;
  std::size_t lengthAt_;
};

}  // namespace velumar::png
