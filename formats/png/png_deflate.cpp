#include "formats/png/png_deflate.h"

#include "formats/png/png_chunks.h"
#include "formats/png/png_output.h"
#include "velumar/checked.h"

namespace velumar::png {
namespace {

// One deflate call with the checks that keep a faulty deflater from hanging
// the encoder: it must consume or produce something (or finish), and it may
// only shrink the buffers it was given.
ComponentResult checkedDeflate(Deflater& deflater, DeflateBuffers& buffers, bool finish, bool& finished) {
  const std::size_t inBefore = buffers.input.size();
  const std::size_t outBefore = buffers.output.size();
  finished = false;
  const ComponentResult result = deflater.deflate(buffers, finish, finished);
  if (result != kNoError) return result;
  if (buffers.input.size() > inBefore || buffers.output.size() > outBefore) return kDeflaterFailedError;
  if (!finished && buffers.input.size() == inBefore && buffers.output.size() == outBefore) {
    return kDeflaterFailedError;
  }
  return kNoError;
}

}  // namespace

uint64_t deflateOutputLimit(uint64_t inputBytes) {
  constexpr uint64_t kFloor = 65536;
  const auto limit = checkedMul<uint64_t>(inputBytes, 8);
  return limit && *limit <= UINT64_MAX - kFloor ? *limit + kFloor : UINT64_MAX;
}

ComponentResult IdatStream::begin(uint64_t totalInput) {
  fill_ = 0;
  produced_ = 0;
  limit_ = deflateOutputLimit(totalInput);
  return deflater_.begin();
}

ComponentResult IdatStream::step(DeflateBuffers& buffers, bool finish, bool& finished) {
  const std::size_t room = buffers.output.size();
  if (const ComponentResult result = checkedDeflate(deflater_, buffers, finish, finished)) return result;
  const std::size_t filled = room - buffers.output.size();
  fill_ += filled;
  produced_ += filled;
  if (produced_ > limit_) return kDeflaterFailedError;
  if (fill_ == buffer_.size()) {
    if (const ComponentResult result = writeChunk(out_, kChunkIDAT, buffer_)) return result;
    fill_ = 0;
    buffers.output = buffer_;
  }
  return kNoError;
}

ComponentResult IdatStream::write(std::span<const uint8_t> data) {
  DeflateBuffers buffers{data, std::span(buffer_).subspan(fill_)};
  while (!buffers.input.empty()) {
    bool finished = false;
    if (const ComponentResult result = step(buffers, false, finished)) return result;
    if (finished) return kDeflaterFailedError;  // ended before its input did
  }
  return kNoError;
}

ComponentResult IdatStream::finish() {
  DeflateBuffers buffers{{}, std::span(buffer_).subspan(fill_)};
  for (bool finished = false; !finished;) {
    if (const ComponentResult result = step(buffers, true, finished)) return result;
  }
  if (fill_ > 0) {
    if (const ComponentResult result = writeChunk(out_, kChunkIDAT, std::span(buffer_).first(fill_))) return result;
    fill_ = 0;
  }
  return kNoError;
}

ComponentResult deflateAll(Deflater& deflater, std::span<const uint8_t> input, std::vector<uint8_t>& out) {
  constexpr std::size_t kStep = 4096;
  out.clear();
  if (const ComponentResult result = deflater.begin()) return result;
  const uint64_t limit = deflateOutputLimit(input.size());
  DeflateBuffers buffers{input, {}};
  for (bool finished = false; !finished;) {
    if (out.size() > limit) return kDeflaterFailedError;
    const std::size_t used = out.size();
    out.resize(used + kStep);
    buffers.output = std::span(out).subspan(used);
    if (const ComponentResult result = checkedDeflate(deflater, buffers, true, finished)) return result;
    out.resize(out.size() - buffers.output.size());
  }
  return kNoError;
}

}  // namespace velumar::png
