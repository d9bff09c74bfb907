/*
 * Tests the byte sink under the encoder and the chunk framing on top of it. BufferedOutput is
 * driven in two modes, with a callback that empties a reused window and with a fixed buffer that
 * must not be overrun. writeChunk is checked by writing into a VectorSink and reading the result
 * back with parseChunks.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "formats/png/png_chunks.h"
#include "formats/png/png_output.h"
#include "png_test_support.h"

namespace velumar::png {
namespace {

using test::Bytes;

Bytes sequence(std::size_t count, uint8_t first = 0) {
  Bytes bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST(BufferedOutput, FlushesEveryFullWindowAndTheRestAtFinish) {
  Bytes window(5);
  std::vector<Bytes> flushes;
  // The callback copies the span, because the same window memory is filled again after each flush.
  BufferedOutput out(window, [&](std::span<const uint8_t> filled) {
    flushes.emplace_back(filled.begin(), filled.end());
    return ComponentResult{kNoError};
  });
  const Bytes data = sequence(12);
  EXPECT_EQ(toResult(out.write(std::span(data).first(3))), kNoError);
  // 3 + 9 bytes fill the five-byte window twice and leave two bytes for finish; total already
  // counts those two.
  EXPECT_EQ(toResult(out.write(std::span(data).subspan(3, 9))), kNoError);
  EXPECT_EQ(flushes, (std::vector<Bytes>{{0, 1, 2, 3, 4}, {5, 6, 7, 8, 9}}));
  EXPECT_EQ(out.total(), 12u);
  EXPECT_EQ(toResult(out.finish()), kNoError);
  EXPECT_EQ(flushes.back(), (Bytes{10, 11}));
  // Nothing left: no empty flush.
  EXPECT_EQ(toResult(out.finish()), kNoError);
  EXPECT_EQ(flushes.size(), 3u);
}

TEST(BufferedOutput, FailingFlushIsAnOutputError) {
  Bytes window(4);
  BufferedOutput out(window, [](std::span<const uint8_t>) { return ComponentResult{-36}; });
  // Three bytes fit into the window, so the failing callback is not reached until the next write.
  EXPECT_EQ(toResult(out.write(sequence(3))), kNoError);
  EXPECT_EQ(toResult(out.write(sequence(3))), kCodecFlushError);
  BufferedOutput empty(std::span<uint8_t>{}, [](std::span<const uint8_t>) { return ComponentResult{kNoError}; });
  EXPECT_EQ(toResult(empty.write(sequence(1))), kCodecFlushError);
}

TEST(BufferedOutput, WithoutFlushRefusesToPassTheBufferEnd) {
  Bytes buffer(8, 0xEE);
  BufferedOutput out(std::span<uint8_t>(buffer).first(6));
  EXPECT_EQ(toResult(out.write(sequence(4))), kNoError);
  // 4 + 3 would pass the limit of 6. The refused write must not advance the position, or the
  // two-byte write after it would fail.
  EXPECT_EQ(toResult(out.write(sequence(3, 4))), kCodecFlushError);
  EXPECT_EQ(toResult(out.write(sequence(2, 4))), kNoError);
  EXPECT_EQ(buffer, (Bytes{0, 1, 2, 3, 4, 5, 0xEE, 0xEE}));
  EXPECT_EQ(out.total(), 6u);
  EXPECT_EQ(toResult(out.finish()), kNoError);
}

TEST(WriteChunk, FramesTwoPartsUnderOneCrc) {
  test::VectorSink sink;
  const Bytes first = {'a', 'b'}, second = {'c'};
  ASSERT_EQ(toResult(writeChunk(sink, fourcc("tEXt"), first, second)), kNoError);
  ASSERT_EQ(toResult(writeChunk(sink, kChunkIEND, {})), kNoError);
  EXPECT_EQ(Bytes(sink.bytes_.end() - 12, sink.bytes_.end()),
            (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
  // parseChunks expects a whole file, so the signature goes in front.
  Bytes file(kPngSignature.begin(), kPngSignature.end());
  file.insert(file.end(), sink.bytes_.begin(), sink.bytes_.end());
  const auto chunks = test::parseChunks(file);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].data, (Bytes{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace velumar::png
