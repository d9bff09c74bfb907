// Decoding JPEG streams into rows of host pixels, on libjpeg.
//
// The output is what libjpeg's own tools produce with their default
// options (accurate integer DCT, fancy upsampling), so pixels compare byte
// for byte with a djpeg decode. The stream is pulled from an Input piece by
// piece, so memory stays bounded whatever the stream's size.
//
// Four-component streams are decoded to RGB as viewers show them: with an
// APP14 "Adobe" segment the samples are inverted CMYK (as ImageMagick writes
// them, and as libjpeg's tools assume), R = C K / 255
// and so on; without one they are plain CMYK and are inverted first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "host/codecs/jpeg/jpeg_status.h"

namespace velumar::jpeg {

// The sequential source of a stream.
class Input {
 public:
  // The next piece of the stream, valid until the next call; empty at the
  // end of the data.
  virtual std::span<const uint8_t> next() = 0;

 protected:
  ~Input() = default;
};

// The whole stream in memory, handed over as one piece.
class MemoryInput final : public Input {
 public:
  explicit MemoryInput(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::span<const uint8_t> next() override {
    auto piece = bytes_;
    bytes_ = {};
    return piece;
  }

 private:
  std::span<const uint8_t> bytes_;
};

enum class PixelLayout : uint8_t {
  argb,           // 32 bits: A, R, G, B with A = 0xFF
  grey,           // 8 bits, 0 = black, as JPEG stores luminance
  whiteZeroGrey,  // 8 bits, 0 = white: the host's 8-bit grey
};

struct Options {
  PixelLayout layout = PixelLayout::argb;
  // The stored components without colour conversion, placed by their count:
  // 1 as grey, 2 as (c1, c0, c0, c0), 3 as (0xFF, c0, c1, c2) and 4 as
  // (c3, c0, c1, c2) in A, R, G, B; an 8-bit layout takes c0.
  bool rawComponents = false;
  // With rawComponents and four components: the first three are YCbCr
  // (JFIF's transform) and become RGB, the fourth stays as the alpha.
  bool yccWithAlpha = false;
};

// Where decoded rows go. Image rows [firstRow, endRow) are written, row
// firstRow at `first`; earlier rows are decoded and dropped, and decoding
// stops after endRow. Of each row, at most `width` pixels from firstColumn
// on are written, pixel firstColumn first.
struct Rows {
  uint8_t* first = nullptr;
  std::ptrdiff_t rowBytes = 0;
  int32_t firstRow = 0;
  int32_t endRow = std::numeric_limits<int32_t>::max();
  int32_t firstColumn = 0;
  int32_t width = std::numeric_limits<int32_t>::max();
};

// Bounds checked before any pixel memory is committed. The dimensions are
// those an image descriptor can hold; the decoder memory covers the
// coefficient buffers of progressive and multi-scan streams; the scan
// count stops streams built to make decoding quadratic.
struct Limits {
  uint32_t maxWidth = 32767;
  uint32_t maxHeight = 32767;
  uint64_t maxPixels = uint64_t{1} << 28;
  long maxDecoderMemory = 512L << 20;
  int maxScans = 500;
  // Bytes of the whole stream when known (0 when not): the frame must be
  // one that many bytes can hold (claimFitsData).
  uint64_t dataSize = 0;
};

struct FrameInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  int components = 0;
};

// One libjpeg decompressor, reusable from image to image. Quantisation and
// Huffman tables of earlier streams stay loaded, so a later abbreviated
// stream that carries none decodes with them; a tables-only stream before
// an image in the same input loads them too.
class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Errors: truncated when the data ends before the rows asked for are
  // decoded (or the stream's entropy data is cut); malformed, unsupported,
  // tooLarge, outOfMemory as their names say. Rows written before an error
  // stay written.
  Status decode(Input& input, const Options& options, const Rows& rows, const Limits& limits = {},
                FrameInfo* frame = nullptr);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decodes with a fresh decoder.
Status decode(Input& input, const Options& options, const Rows& rows, const Limits& limits = {},
              FrameInfo* frame = nullptr);

}  // namespace velumar::jpeg
