/*
 * Tests the deflaters and the code that drives them by running real streams and inflating or
 * parsing the result. A deflater is started with begin() and then called repeatedly with an input
 * and an output span, which it shrinks past what it has used, until it sets finished. The stored
 * deflater is stepped directly first, then behind IdatStream, whose chunks land in a VectorSink,
 * and last through deflateAll. A deliberately faulty deflater checks that both drivers give up
 * with an error.
 */
#include <gtest/gtest.h>

#include "formats/png/png_chunks.h"
#include "formats/png/png_stored_deflater.h"
#include "png_test_support.h"

namespace velumar::png {
namespace {

using test::Bytes;

Bytes randomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Runs a deflater the way a caller with small, uneven buffers would.
Bytes deflateInSteps(Deflater& deflater, const Bytes& input, std::size_t inStep, std::size_t outStep) {
  Bytes out;
  EXPECT_EQ(toResult(deflater.begin()), kNoError);
  Bytes window(outStep);
  std::span<const uint8_t> rest(input);
  for (bool finished = false; !finished;) {
    DeflateBuffers buffers{rest.first(std::min(inStep, rest.size())), window};
    // Taken before the call, which shrinks buffers.input. With 1000 bytes and inStep 777 it is
    // false for the first 777 and true for the last 223, and it stays true while leftover output
    // drains.
    const bool finish = buffers.input.size() == rest.size();
    const std::size_t offered = buffers.input.size();
    EXPECT_EQ(toResult(deflater.deflate(buffers, finish, finished)), kNoError);
    rest = rest.subspan(offered - buffers.input.size());
    // What remains in buffers.output is the unused tail of the window: with 13 bytes offered and 4
    // left, the first 9 are new.
    out.insert(out.end(), window.begin(), window.end() - static_cast<std::ptrdiff_t>(buffers.output.size()));
    // Ends the loop if a deflater keeps producing output without finishing; the caller's
    // comparisons then fail.
    if (out.size() > 2 * input.size() + 1000) break;
  }
  return out;
}

TEST(StoredDeflater, MakesAValidZlibStreamOfExactSize) {
  // A stored deflate block holds at most 65535 bytes, so 65536 is the first size that needs a
  // second one.
  for (const std::size_t size : {0u, 1u, 1000u, 65535u, 65536u, 200000u}) {
    for (const std::size_t block : {StoredDeflater::kMaxBlock, std::size_t{1000}}) {
      const Bytes input = randomBytes(size, static_cast<unsigned>(size));
      StoredDeflater deflater(block);
      for (const auto& [inStep, outStep] :
           {std::pair<std::size_t, std::size_t>{1u << 20, 1u << 20}, {777, 13}, {3, 1}}) {
        // Leaves out only the one-byte window for 200000 bytes, which would take a call per output
        // byte.
        if (size > 70000 && outStep < 13) continue;
        const Bytes stream = deflateInSteps(deflater, input, inStep, outStep);
        EXPECT_EQ(stream.size(), StoredDeflater::streamSize(size, block)) << size << " " << block;
        EXPECT_EQ(test::inflateAll(stream), input) << size << " " << block;
      }
    }
  }
  const Bytes text = {'W', 'i', 'k', 'i', 'p', 'e', 'd', 'i', 'a'};
  // The low half is 1 plus the sum of the letters: 1 + 919 = 920 = 0x0398.
  EXPECT_EQ(adler32(1, text), 0x11E60398u);
}

std::vector<std::size_t> idatLengths(const Bytes& chunkBytes) {
  // The sink receives bare chunks, while parseChunks reads a whole file, so the signature goes in
  // front.
  Bytes file(kPngSignature.begin(), kPngSignature.end());
  file.insert(file.end(), chunkBytes.begin(), chunkBytes.end());
  std::vector<std::size_t> lengths;
  for (const auto& chunk : test::parseChunks(file)) {
    EXPECT_EQ(chunk.type, "IDAT");
    lengths.push_back(chunk.data.size());
  }
  return lengths;
}

// The zlib stream is cut into chunks of 8192 bytes and one with the rest,
// whatever sizes the deflater hands its output out in.
TEST(IdatStream, CutsTheStreamIntoFullChunksAndARest) {
  // 16384 is exactly two chunks and must not be followed by an empty third.
  const std::pair<std::size_t, std::vector<std::size_t>> cases[] = {
      {20000, {8192, 8192, 3616}},
      {16384, {8192, 8192}},
      {8193, {8192, 1}},
      {11, {11}},  // an empty stream of stored blocks
  };
  for (const auto& [streamSize, expected] : cases) {
    // 2 bytes of zlib header, 5 of block header and 4 of Adler-32. For 11 the input is empty, so
    // write() is never called and finish() alone must yield the stream.
    const std::size_t inputSize = streamSize - 11;  // one stored block and the zlib framing
    ASSERT_EQ(StoredDeflater::streamSize(inputSize), streamSize);
    const Bytes input = randomBytes(inputSize, 3);
    StoredDeflater deflater;
    test::VectorSink sink;
    IdatStream idat(deflater, sink);
    ASSERT_EQ(toResult(idat.begin(inputSize)), kNoError);
    for (std::size_t at = 0; at < input.size(); at += 301) {
      ASSERT_EQ(toResult(idat.write(std::span(input).subspan(at, std::min<std::size_t>(301, input.size() - at)))), kNoError);
    }
    ASSERT_EQ(toResult(idat.finish()), kNoError);
    EXPECT_EQ(idatLengths(sink.bytes_), expected) << streamSize;
  }
}

// Deflaters that misbehave: one that never moves, one that never ends, one
// that fails. The stream reports an error instead of looping.
class FaultyDeflater final : public Deflater {
 public:
  enum class Fault { stall, endless, error, grows };
  explicit FaultyDeflater(Fault fault) : fault_(fault) {}
  Status begin() override { return Status::success(); }
  Status deflate(DeflateBuffers& buffers, bool, bool& finished) override {
    finished = false;
    switch (fault_) {
      case Fault::stall:
        return Status::success();
      case Fault::endless:
        buffers.input = {};
        // Takes just over half the space, so even a one-byte output counts as progress; the output
        // must not be empty.
        buffers.output = buffers.output.subspan(buffers.output.size() / 2 + 1);
        return Status::success();
      case Fault::error:
        return Status::host(-108);
      case Fault::grows:
        // Hands back more room than was offered, so an unsigned "offered minus left" would wrap
        // around. The extra byte is never touched.
        buffers.output = std::span<uint8_t>(buffers.output.data(), buffers.output.size() + 1);
        return Status::success();
    }
    return Status::success();
  }

 private:
  Fault fault_;
};

TEST(IdatStream, FaultyDeflaterIsAnErrorNotAHang) {
  using Fault = FaultyDeflater::Fault;
  const std::pair<Fault, ComponentResult> cases[] = {
      {Fault::stall, kDeflaterFailedError},
      {Fault::endless, kDeflaterFailedError},
      {Fault::error, -108},
      {Fault::grows, kDeflaterFailedError},
  };
  const Bytes input = randomBytes(100, 1);
  for (const auto& [fault, expected] : cases) {
    FaultyDeflater deflater(fault);
    test::VectorSink sink;
    IdatStream idat(deflater, sink);
    ASSERT_EQ(toResult(idat.begin(input.size())), kNoError);
    ComponentResult result = toResult(idat.write(input));
    // The fault may show in either call, depending on when the stream runs the deflater; finish()
    // is called only after a successful write.
    if (result == kNoError) result = toResult(idat.finish());
    EXPECT_EQ(result, expected) << static_cast<int>(fault);
    Bytes profile;
    EXPECT_EQ(toResult(deflateAll(deflater, input, profile)), expected) << static_cast<int>(fault);
  }
}

TEST(DeflateAll, CompressesOneWholeStream) {
  const Bytes input = test::makeIccProfile(2, "Profile text");
  test::ZlibDeflater zlib;
  StoredDeflater stored;
  for (Deflater* deflater : {static_cast<Deflater*>(&zlib), static_cast<Deflater*>(&stored)}) {
    // Old contents must be replaced, not appended to: a stream starting with 1, 2, 3 has no valid
    // zlib header.
    Bytes out = {1, 2, 3};
    ASSERT_EQ(toResult(deflateAll(*deflater, input, out)), kNoError);
    EXPECT_EQ(test::inflateAll(out), input);
    // A second stream from the same deflater starts afresh.
    ASSERT_EQ(toResult(deflateAll(*deflater, input, out)), kNoError);
    EXPECT_EQ(test::inflateAll(out), input);
  }
}

}  // namespace
}  // namespace velumar::png
