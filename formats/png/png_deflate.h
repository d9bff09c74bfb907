// The deflate step of PNG writing, kept behind a small streaming interface:
// the component provides it with the host's data compressor, tests with
// zlib, and the fuzz target with stored blocks.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/common/status.h"
#include "velumar/errors.h"

namespace velumar::png {

class OutputSink;

// The buffers of one deflate call. The deflater advances input past what it
// consumed and output past what it filled.
struct DeflateBuffers {
  std::span<const uint8_t> input;
  std::span<uint8_t> output;
};

// Produces one zlib stream (RFC 1950) at a time.
class Deflater {
 public:
  virtual ~Deflater() = default;

  // Starts a new stream; the colour profile and the image data are separate
  // streams.
  virtual Status begin() = 0;

  // Consumes input and fills output until one of them runs out. With finish
  // set no more input follows: the deflater emits everything it holds and the
  // stream's end, and sets finished once all of it is in output.
  virtual Status deflate(DeflateBuffers& buffers, bool finish, bool& finished) = 0;
};

// Result when a deflater makes no progress, or produces far more than any
// deflate stream of its input can hold.
inline constexpr ComponentResult kDeflaterFailedError = kCodecFlushError;

// Bytes in every IDAT chunk but the last.
inline constexpr std::size_t kIdatChunkSize = 8192;

// The most output a deflater may produce for `inputBytes` before it counts
// as runaway: eight times the input plus 64 KiB. Real streams stay far
// below (stored blocks add 5 bytes per 64 KiB); the margin leaves room for
// deflaters that flush on every call or write tiny blocks.
uint64_t deflateOutputLimit(uint64_t inputBytes);

// Deflates the filtered scanlines of an image into IDAT chunks: every chunk
// holds exactly kIdatChunkSize bytes of the stream except the last, which
// holds the rest.
class IdatStream {
 public:
  IdatStream(Deflater& deflater, OutputSink& out) : deflater_(deflater), out_(out) {}

  // Starts the stream; total input is the number of bytes that write will be
  // given (it bounds the output a deflater may produce).
  Status begin(uint64_t totalInput);
  Status write(std::span<const uint8_t> data);
  // Ends the stream and writes the last IDAT chunk.
  Status finish();

 private:
  Status step(DeflateBuffers& buffers, bool finish, bool& finished);

  Deflater& deflater_;
  OutputSink& out_;
  std::array<uint8_t, kIdatChunkSize> buffer_{};
  std::size_t fill_ = 0;
  uint64_t produced_ = 0;
  uint64_t limit_ = 0;
};

// Deflates all of `input` as one stream into `out` (replacing its contents);
// used for the iCCP chunk's profile.
Status deflateAll(Deflater& deflater, std::span<const uint8_t> input, std::vector<uint8_t>& out);

}  // namespace velumar::png
