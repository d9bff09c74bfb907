#include "host/codecs/zlib/zlib_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <thread>

#include "host/codecs/zlib/worker_pool.h"
#include "velumar/bytes.h"

namespace velumar::host::zlib {

// Blocks a worker may have waiting, being deflated or waiting to be handed
// out: enough that the workers stay busy while the caller drains the oldest.
constexpr std::size_t kBlocksPerWorker = 2;
// deflate's window and memory sizes as deflateInit chooses them.
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 8;
// Room beyond deflateBound for the empty stored block of a sync flush.
constexpr std::size_t kFlushMargin = 16;
// A block's data must fit zlib's 32-bit counts.
constexpr std::size_t kMaxBlockSize = std::size_t{1} << 30;
static_assert(kDefaultLevel == Z_DEFAULT_COMPRESSION);

namespace {

ComponentResult zlibError(int code) {
  switch (code) {
    case Z_MEM_ERROR:
      return kMemoryFullError;
    case Z_STREAM_ERROR:
      return kParamError;
    default:
      return kCodecFlushError;
  }
}

// The two header bytes that deflate writes for a stream at `level` with the
// default window and strategy and no preset dictionary (RFC 1950, section
// 2.2).
std::array<uint8_t, 2> zlibHeader(int level) {
  if (level == Z_DEFAULT_COMPRESSION) level = 6;
  const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = ((Z_DEFLATED + ((kWindowBits - 8) << 4)) << 8) | (levelFlags << 6);
  header += 31 - header % 31;
  std::array<uint8_t, 2> bytes;
  storeU16be(bytes.data(), static_cast<uint16_t>(header));
  return bytes;
}

unsigned workerCount(unsigned requested) {
  return requested > 0 ? requested : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

// One piece of the stream: the input of a deflate block (with the
// dictionary that primes it), or bytes ready to hand out as they are.
struct Block {
  std::vector<uint8_t> input;  // the dictionary, then the block's data
  std::size_t dictionary = 0;
  bool deflate = false;  // false: `output` is ready from the start
  bool last = false;
  int level = kDefaultLevel;
  std::vector<uint8_t> output;
  std::size_t read = 0;  // bytes of output handed out
  uint32_t adler = 1;    // of the block's data
  ComponentResult error = kNoError;
  std::atomic<bool> done{false};

  std::span<const uint8_t> data() const { return std::span(input).subspan(dictionary); }
};

// A deflate stream kept from one block to the next, so that its memory is
// allocated once per worker rather than once per block.
class Deflater {
 public:
  // Raw deflate data for the blocks of a split stream, or a whole zlib
  // stream.
  explicit Deflater(bool raw) : windowBits_(raw ? -kWindowBits : kWindowBits) {}
  ~Deflater() {
    if (ready_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Deflates `data`, primed with `dictionary`, into `out` (replacing its
  // contents). The last piece of a stream ends it; any other ends with a
  // sync flush, on a byte boundary, with the final-block bit clear.
  ComponentResult deflate(int level, std::span<const uint8_t> dictionary, std::span<const uint8_t> data, bool last,
                          std::vector<uint8_t>& out) {
    if (const ComponentResult error = prepare(level)) return error;
    if (!dictionary.empty()) {
      const int status = deflateSetDictionary(&z_, dictionary.data(), static_cast<uInt>(dictionary.size()));
      if (status != Z_OK) return zlibError(status);
    }
    out.resize(deflateBound(&z_, static_cast<uLong>(data.size())) + kFlushMargin);
    z_.next_in = const_cast<Bytef*>(data.data());
    z_.avail_in = static_cast<uInt>(data.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    std::size_t written = 0;
    for (;;) {
      z_.next_out = out.data() + written;
      z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - written, UINT_MAX));
      const int status = ::deflate(&z_, flush);
      written = static_cast<std::size_t>(z_.next_out - out.data());
      if (status == Z_STREAM_ERROR) return zlibError(status);
      if (last ? status == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out > 0)) break;
      // Only a full output area may stop deflate short of the flush.
      if (z_.avail_out > 0) return kCodecFlushError;
      out.resize(out.size() + out.size() / 2 + kFlushMargin);
    }
    out.resize(written);
    return kNoError;
  }

 private:
  ComponentResult prepare(int level) {
    if (ready_ && level == level_) {
      const int status = deflateReset(&z_);
      return status == Z_OK ? kNoError : zlibError(status);
    }
    if (ready_) deflateEnd(&z_);
    ready_ = false;
    z_ = z_stream{};
    const int status = deflateInit2(&z_, level, Z_DEFLATED, windowBits_, kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (status != Z_OK) return zlibError(status);
    ready_ = true;
    level_ = level;
    return kNoError;
  }

  const int windowBits_;
  z_stream z_{};
  bool ready_ = false;
  int level_ = 0;
};

ZlibEncoder::ZlibEncoder(EncoderOptions options)
    : blockSize_(std::clamp<std::size_t>(options.blockSize, 1, kMaxBlockSize)),
      workers_(workerCount(options.workers)),
      maxBlocksHeld_(std::max<std::size_t>(2, kBlocksPerWorker * workers_)) {}

ZlibEncoder::~ZlibEncoder() {
  abandon();
  pool_.reset();
}

ComponentResult ZlibEncoder::setLevel(int level) {
  if (level != kDefaultLevel && (level < 0 || level > 9)) return kParamError;
  nextLevel_ = level;
  return kNoError;
}

void ZlibEncoder::restart() {
  abandon();
  state_ = State::idle;
  error_ = kNoError;
}

ComponentResult ZlibEncoder::fail(ComponentResult error) {
  state_ = State::failed;
  error_ = error;
  return error;
}

std::unique_ptr<Block> ZlibEncoder::newBlock(bool forInput) {
  std::unique_ptr<Block> block;
  if (!spare_.empty()) {
    block = std::move(spare_.back());
    spare_.pop_back();
  } else {
    block = std::make_unique<Block>();
  }
  if (forInput) block->input.reserve(kDictionarySize + blockSize_);
  return block;
}

void ZlibEncoder::recycle(std::unique_ptr<Block> block) {
  if (!block || spare_.size() >= maxBlocksHeld_ + 1) return;
  block->input.clear();
  block->output.clear();
  block->dictionary = 0;
  block->deflate = block->last = false;
  block->read = 0;
  block->adler = 1;
  block->error = kNoError;
  block->done.store(false, std::memory_order_relaxed);
  spare_.push_back(std::move(block));
}

void ZlibEncoder::begin() {
  level_ = nextLevel_;
  split_ = false;
  adler_ = 1;
  current_ = newBlock(true);
  state_ = State::open;
}

void ZlibEncoder::pushBytes(const uint8_t* bytes, std::size_t size) {
  auto block = newBlock(false);
  block->output.assign(bytes, bytes + size);
  block->done.store(true, std::memory_order_relaxed);
  queue_.push_back(std::move(block));
}

void ZlibEncoder::consume(std::span<const uint8_t>& input, EncodeStep& step) {
  while (!input.empty()) {
    Block& block = *current_;
    const std::size_t room = blockSize_ - block.data().size();
    if (room == 0) {
      // The block is full and more input follows, so it is not the last:
      // the stream is split, and the block goes to the workers.
      if (!split_) {
        split_ = true;
        const auto header = zlibHeader(level_);
        pushBytes(header.data(), header.size());
      }
      if (blocksHeld_ >= maxBlocksHeld_) return;
      submit(false);
      continue;
    }
    const std::size_t n = std::min(room, input.size());
    block.input.insert(block.input.end(), input.data(), input.data() + n);
    input = input.subspan(n);
    step.consumed += n;
  }
}

void ZlibEncoder::submit(bool last) {
  std::unique_ptr<Block> block = std::move(current_);
  block->deflate = true;
  block->last = last;
  block->level = level_;
  if (!last) {
    current_ = newBlock(true);
    const std::size_t keep = std::min(kDictionarySize, block->input.size());
    current_->input.assign(block->input.end() - static_cast<std::ptrdiff_t>(keep), block->input.end());
    current_->dictionary = keep;
  }
  if (!poolTried_) {
    poolTried_ = true;
    for (unsigned i = 0; i < workers_; ++i) workerDeflaters_.push_back(std::make_unique<Deflater>(true));
    pool_ = std::make_unique<WorkerPool>(workers_);
    if (pool_->size() == 0) pool_.reset();
  }
  Block* piece = block.get();
  queue_.push_back(std::move(block));
  ++blocksHeld_;
  if (pool_) {
    try {
      pool_->post([this, piece](unsigned worker) { runBlock(*workerDeflaters_[worker], *piece); });
      return;
    } catch (const std::bad_alloc&) {
      // Deflated here instead.
    }
  }
  if (!callerDeflater_) callerDeflater_ = std::make_unique<Deflater>(true);
  runBlock(*callerDeflater_, *piece);
}

void ZlibEncoder::runBlock(Deflater& deflater, Block& block) {
  ComponentResult result = kNoError;
  try {
    const auto data = block.data();
    result =
        deflater.deflate(block.level, std::span(block.input).first(block.dictionary), data, block.last, block.output);
    block.adler = static_cast<uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
  } catch (const std::bad_alloc&) {
    result = kMemoryFullError;
  }
  {
    std::lock_guard lock(doneMutex_);
    block.error = result;
    block.done.store(true, std::memory_order_release);
  }
  doneSignal_.notify_all();
}

ComponentResult ZlibEncoder::end() {
  state_ = State::ended;
  if (split_) {
    submit(true);
    return kNoError;
  }
  // No longer than one block: one zlib stream in one piece, as plain zlib
  // makes it.
  std::unique_ptr<Block> block = std::move(current_);
  if (!wholeDeflater_) wholeDeflater_ = std::make_unique<Deflater>(false);
  if (const ComponentResult error = wholeDeflater_->deflate(level_, {}, block->data(), true, block->output))
    return error;
  block->done.store(true, std::memory_order_relaxed);
  queue_.push_back(std::move(block));
  return kNoError;
}

ComponentResult ZlibEncoder::drain(std::span<uint8_t>& output, EncodeStep& step) {
  while (!queue_.empty() && !output.empty()) {
    Block& block = *queue_.front();
    if (!block.done.load(std::memory_order_acquire)) return kNoError;
    if (block.error != kNoError) return block.error;
    const std::size_t n = std::min(output.size(), block.output.size() - block.read);
    std::memcpy(output.data(), block.output.data() + block.read, n);
    block.read += n;
    output = output.subspan(n);
    step.produced += n;
    if (block.read < block.output.size()) return kNoError;
    const bool lastPiece = block.deflate && block.last;
    if (block.deflate) {
      adler_ = static_cast<uint32_t>(adler32_combine(adler_, block.adler, static_cast<z_off_t>(block.data().size())));
      --blocksHeld_;
    }
    recycle(std::move(queue_.front()));
    queue_.pop_front();
    if (lastPiece) {
      uint8_t trailer[4];
      storeU32be(trailer, adler_);
      pushBytes(trailer, sizeof trailer);
    }
  }
  return kNoError;
}

void ZlibEncoder::waitForFront() {
  Block& front = *queue_.front();
  std::unique_lock lock(doneMutex_);
  doneSignal_.wait(lock, [&] { return front.done.load(std::memory_order_acquire); });
}

void ZlibEncoder::abandon() {
  {
    // Blocks given to the workers are finished before their memory goes.
    std::unique_lock lock(doneMutex_);
    doneSignal_.wait(lock, [&] {
      return std::all_of(queue_.begin(), queue_.end(),
                         [](const auto& b) { return b->done.load(std::memory_order_acquire); });
    });
  }
  while (!queue_.empty()) {
    recycle(std::move(queue_.front()));
    queue_.pop_front();
  }
  recycle(std::move(current_));
  blocksHeld_ = 0;
  split_ = false;
}

ComponentResult ZlibEncoder::encode(std::span<const uint8_t> input, std::span<uint8_t> output, bool finish,
                                    EncodeStep& step) {
  step = {};
  if (state_ == State::failed) return error_;
  if (state_ == State::ended && !input.empty()) return kParamError;
  try {
    if (state_ == State::idle) begin();
    for (;;) {
      if (const ComponentResult error = drain(output, step)) return fail(error);
      if (state_ == State::open) {
        consume(input, step);
        if (finish && input.empty())
          if (const ComponentResult error = end()) return fail(error);
        if (const ComponentResult error = drain(output, step)) return fail(error);
      }
      if (state_ == State::ended && queue_.empty()) {
        step.finished = true;
        state_ = State::idle;
        return kNoError;
      }
      if (step.consumed > 0 || step.produced > 0) return kNoError;
      // Nothing to take and nothing that waiting could let out.
      if (output.empty() || queue_.empty()) return kNoError;
      waitForFront();
    }
  } catch (const std::bad_alloc&) {
    return fail(kMemoryFullError);
  }
}

}  // namespace velumar::host::zlib
