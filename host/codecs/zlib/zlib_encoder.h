// A streaming zlib (RFC 1950) encoder that spreads large streams over a pool
// of threads and produces the same bytes whatever the number of threads and
// however the caller splits its input.
//
// The input is cut into blocks of a fixed size by position. A stream no
// longer than one block is deflated in one piece, as plain zlib would. A
// longer one gets one zlib header, then each block as raw deflate data
// primed with the 32 KiB of input before it as preset dictionary (so matches
// reach back across block boundaries as they would in one piece), every
// block but the last ending on a byte boundary with an empty stored block,
// the last one marked final; then the Adler-32 of the whole input. Blocks are
// deflated on the workers and handed out in order as they complete; at most
// a few blocks per worker are held at any time, so the input is never
// buffered whole.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "velumar/errors.h"

namespace velumar::host::zlib {

// From 128 KiB to 512 KiB, blocks deflate a large image equally fast on 16
// cores and cost about 0.02% in size; the smallest of them spreads images of
// a megabyte or two over more workers and holds the least memory
// (bench/zlib_bench).
inline constexpr std::size_t kBlockSize = 128 * 1024;
inline constexpr std::size_t kDictionarySize = 32 * 1024;
inline constexpr int kDefaultLevel = -1;

struct EncoderOptions {
  // The block size is part of the output's definition: streams compared
  // byte for byte must use the same one.
  std::size_t blockSize = kBlockSize;
  // 0: one worker per hardware thread.
  unsigned workers = 0;
};

// What one encode call did.
struct EncodeStep {
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool finished = false;
};

class WorkerPool;
class Deflater;
struct Block;

class ZlibEncoder {
 public:
  explicit ZlibEncoder(EncoderOptions options = {});
  ~ZlibEncoder();

  ZlibEncoder(const ZlibEncoder&) = delete;
  ZlibEncoder& operator=(const ZlibEncoder&) = delete;

  // Sets the level (-1 default, 0-9) of the streams that start after this
  // call; a stream in progress keeps its own. Out of range: -50.
  ComponentResult setLevel(int level);

  // Drops the stream in progress, if any; the next encode starts a new one.
  void restart();
  // Whether a stream has begun and not yet finished.
  bool inStream() const { return state_ != State::idle; }

  // Takes what input it can and writes what output fits. Each call that is
  // given output room makes progress: it consumes input, produces output or
  // finishes, waiting for the workers when it must. With `finish` set, once
  // the input given so far is all taken the stream ends; `finished` is
  // reported with the call that writes its last byte, and the next call
  // starts a new stream. Input after the end has been fixed: -50. After a
  // failure every call returns the same error until restart().
  ComponentResult encode(std::span<const uint8_t> input, std::span<uint8_t> output, bool finish, EncodeStep& step);

  // The number of workers the encoder uses (hardware threads when the
  // options say 0).
  unsigned workers() const { return workers_; }

 private:
  enum class State { idle, open, ended, failed };

  void begin();
  void consume(std::span<const uint8_t>& input, EncodeStep& step);
  ComponentResult end();
  ComponentResult drain(std::span<uint8_t>& output, EncodeStep& step);
  void submit(bool last);
  void pushBytes(const uint8_t* bytes, std::size_t size);
  void waitForFront();
  void abandon();
  std::unique_ptr<Block> newBlock(bool forInput);
  void recycle(std::unique_ptr<Block> block);
  void runBlock(Deflater& deflater, Block& block);
  ComponentResult fail(ComponentResult error);

  const std::size_t blockSize_;
  const unsigned workers_;
  const std::size_t maxBlocksHeld_;

  int nextLevel_ = kDefaultLevel;
  int level_ = kDefaultLevel;
  State state_ = State::idle;
  ComponentResult error_ = kNoError;
  bool split_ = false;                        // the stream is longer than one block
  std::unique_ptr<Block> current_;            // the block being filled
  std::deque<std::unique_ptr<Block>> queue_;  // output in stream order
  std::size_t blocksHeld_ = 0;                // deflate blocks in the queue
  uint32_t adler_ = 1;                        // of the input handed out so far

  std::vector<std::unique_ptr<Block>> spare_;
  std::unique_ptr<Deflater> callerDeflater_;  // raw blocks without workers
  std::unique_ptr<Deflater> wholeDeflater_;   // one-piece streams
  std::vector<std::unique_ptr<Deflater>> workerDeflaters_;
  std::unique_ptr<WorkerPool> pool_;
  bool poolTried_ = false;

  std::mutex doneMutex_;
  std::condition_variable doneSignal_;
};

}  // namespace velumar::host::zlib
