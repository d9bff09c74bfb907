/*
 * Feeds bytes through a caller-supplied Deflater, either cutting the stream into IDAT chunks as it
 * appears or gathering it whole in a vector. Both routes share the progress check and an output
 * limit derived from the input size. IdatStream needs begin, then its writes, then finish, with
 * partly filled chunks carried between calls in buffer_ and fill_. A deflater holds one stream at
 * a time, so deflateAll must not use the same one in between.
 */
#include "formats/png/png_deflate.h"

#include "formats/png/png_chunks.h"
#include "formats/png/png_output.h"
#include "velumar/checked.h"

namespace velumar::png {
namespace {

// One deflate call with the checks that keep a faulty deflater from hanging
// the encoder: it must consume or produce something (or finish), and it may
// only shrink the buffers it was given.
Status checkedDeflate(Deflater& deflater, DeflateBuffers& buffers, bool finish, bool& finished) {
  const std::size_t inBefore = buffers.input.size();
  const std::size_t outBefore = buffers.output.size();
  finished = false;
  VELUMAR_TRY(deflater.deflate(buffers, finish, finished));
  if (buffers.input.size() > inBefore || buffers.output.size() > outBefore) return outputFailed("the deflater made no progress or ran away");
  // Finishing without moving either buffer is accepted; only an unfinished call must make
  // progress.
  if (!finished && buffers.input.size() == inBefore && buffers.output.size() == outBefore) {
    return outputFailed("the deflater made no progress or ran away");
  }
  return Status::success();
}

}  // namespace

uint64_t deflateOutputLimit(uint64_t inputBytes) {
  constexpr uint64_t kFloor = 65536;
  const auto limit = checkedMul<uint64_t>(inputBytes, 8);
  // Saturates instead of wrapping: 100 input bytes give 800 + 65536 = 66336, an overflow gives
  // UINT64_MAX.
  return limit && *limit <= UINT64_MAX - kFloor ? *limit + kFloor : UINT64_MAX;
}

Status IdatStream::begin(uint64_t totalInput) {
  fill_ = 0;
  produced_ = 0;
  limit_ = deflateOutputLimit(totalInput);
  return deflater_.begin();
}

Status IdatStream::step(DeflateBuffers& buffers, bool finish, bool& finished) {
  const std::size_t room = buffers.output.size();
  VELUMAR_TRY(checkedDeflate(deflater_, buffers, finish, finished));
  const std::size_t filled = room - buffers.output.size();
  fill_ += filled;
  produced_ += filled;
  if (produced_ > limit_) return outputFailed("the deflater made no progress or ran away");
  // Writing a full buffer at once keeps fill_ below the buffer size after each successful step, so
  // the next call has room to write into.
  if (fill_ == buffer_.size()) {
    VELUMAR_TRY(writeChunk(out_, kChunkIDAT, buffer_));
    fill_ = 0;
    buffers.output = buffer_;
  }
  return Status::success();
}

Status IdatStream::write(std::span<const uint8_t> data) {
  DeflateBuffers buffers{data, std::span(buffer_).subspan(fill_)};
  while (!buffers.input.empty()) {
    bool finished = false;
    VELUMAR_TRY(step(buffers, false, finished));
    if (finished) return outputFailed("the deflater made no progress or ran away");  // ended before its input did
  }
  return Status::success();
}

Status IdatStream::finish() {
  DeflateBuffers buffers{{}, std::span(buffer_).subspan(fill_)};
  for (bool finished = false; !finished;) {
    VELUMAR_TRY(step(buffers, true, finished));
  }
  // Zero means the stream ended exactly on a chunk boundary and step already wrote that chunk.
  if (fill_ > 0) {
    VELUMAR_TRY(writeChunk(out_, kChunkIDAT, std::span(buffer_).first(fill_)));
    fill_ = 0;
  }
  return Status::success();
}

Status deflateAll(Deflater& deflater, std::span<const uint8_t> input, std::vector<uint8_t>& out) {
  constexpr std::size_t kStep = 4096;
  out.clear();
  VELUMAR_TRY(deflater.begin());
  const uint64_t limit = deflateOutputLimit(input.size());
  DeflateBuffers buffers{input, {}};
  for (bool finished = false; !finished;) {
    if (out.size() > limit) return outputFailed("the deflater made no progress or ran away");
    const std::size_t used = out.size();
    out.resize(used + kStep);
    // The resize may move the storage, so the span is taken afresh each round.
    buffers.output = std::span(out).subspan(used);
    VELUMAR_TRY(checkedDeflate(deflater, buffers, true, finished));
    // Drops the unfilled tail: with 1000 of the 4096 new bytes left over, out grows by 3096.
    out.resize(out.size() - buffers.output.size());
  }
  return Status::success();
}

}  // namespace velumar::png
