// Where the bytes of a PNG stream go.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "formats/common/status.h"
#include "velumar/errors.h"

namespace velumar::png {

// Receives the file's bytes in order. A non-zero result stops the encoder,
// which returns it.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual Status write(std::span<const uint8_t> bytes) = 0;
};

// Writes into the compressor's output buffer. With a flush procedure the
// buffer is a window: whenever it is full it is handed to the procedure and
// writing starts again at its beginning. Without one the buffer must hold the
// whole file; bytes that would pass its end are refused with an output error
// and nothing is written past it.
class BufferedOutput final : public OutputSink {
 public:
  // The procedure receives the buffer's filled part; a non-zero result from it
  // is an output failure (-8966).
  using Flush = std::function<ComponentResult(std::span<const uint8_t> filled)>;  // a host result

  explicit BufferedOutput(std::span<uint8_t> buffer, Flush flush = {});

  Status write(std::span<const uint8_t> bytes) override;

  // Hands what the buffer holds to the flush procedure, when there is one and
  // the buffer is not empty.
  Status finish();

  // Every byte written, including those already flushed.
  uint64_t total() const { return total_; }
  // Bytes waiting in the buffer.
  std::size_t buffered() const { return position_; }

 private:
  std::span<uint8_t> buffer_;
  Flush flush_;
  std::size_t position_ = 0;
  uint64_t total_ = 0;
};

}  // namespace velumar::png
