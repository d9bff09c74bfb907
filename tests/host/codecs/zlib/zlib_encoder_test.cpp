#include "host/codecs/zlib/zlib_encoder.h"

#include <gtest/gtest.h>

#include "support.h"

namespace velumar::host::zlib {
namespace {

using testing::compressStream;
using testing::Content;
using testing::Feeding;
using testing::inflateAll;
using testing::makeInput;
using testing::plainZlib;

testing::CompressCall callOf(ZlibEncoder& encoder) {
  return [&encoder](std::span<const uint8_t> in, std::span<uint8_t> out, bool finish) {
    EncodeStep step;
    const ComponentResult result = encoder.encode(in, out, finish, step);
    return testing::CallResult{result, step.consumed, step.produced, step.finished};
  };
}

std::vector<uint8_t> compress(std::span<const uint8_t> input, EncoderOptions options = {}, Feeding feeding = {},
                              int level = kDefaultLevel) {
  ZlibEncoder encoder(options);
  EXPECT_EQ(encoder.setLevel(level), kNoError);
  return compressStream(callOf(encoder), input, feeding);
}

const char* nameOf(Content content) {
  switch (content) {
    case Content::photo:
      return "photo";
    case Content::noise:
      return "noise";
    case Content::zeros:
      return "zeros";
  }
  return "?";
}

// Streams of up to one block are plain zlib's own; longer ones are split
// and must still inflate to the input, with plain zlib's header.
TEST(ZlibEncoder, RoundTripsAroundTheBlockSize) {
  const std::size_t sizes[] = {
      0, 1, 1000, kBlockSize - 1, kBlockSize, kBlockSize + 1, 2 * kBlockSize, 7 * kBlockSize + 12345};
  for (const Content content : {Content::photo, Content::noise, Content::zeros}) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(::testing::Message() << nameOf(content) << ", " << size << " bytes");
      const auto input = makeInput(size, content);
      const auto stream = compress(input);
      const auto plain = plainZlib(input, kDefaultLevel);
      EXPECT_EQ(inflateAll(stream), input);
      if (size <= kBlockSize) {
        EXPECT_EQ(stream, plain);
      } else {
        ASSERT_GE(stream.size(), 2u);
        EXPECT_EQ(stream[0], plain[0]);
        EXPECT_EQ(stream[1], plain[1]);
        // Splitting costs a few bytes per block, not the compression.
        EXPECT_LE(stream.size(), plain.size() + plain.size() / 50 + 16 * (size / kBlockSize + 1));
      }
    }
  }
}

// Each block is primed with the 32 KiB before it: a pattern repeating every
// 20000 bytes costs its literals once, not once per block, as in one piece.
TEST(ZlibEncoder, BlocksReachBackAcrossTheirStart) {
  const auto pattern = makeInput(20000, Content::noise, 9);
  std::vector<uint8_t> input;
  while (input.size() < 8 * kBlockSize) input.insert(input.end(), pattern.begin(), pattern.end());
  const auto stream = compress(input);
  EXPECT_EQ(inflateAll(stream), input);
  EXPECT_LT(stream.size(), plainZlib(input, kDefaultLevel).size() + pattern.size() / 2);
}

// Block boundaries follow input positions only: the bytes do not depend on
// the number of workers, the sizes of the pieces of input or the room given
// for output.
TEST(ZlibEncoder, SameBytesWhateverWorkersAndCallSizes) {
  const auto input = makeInput(13 * kBlockSize + 777, Content::photo, 7);
  const auto reference = compress(input, {.workers = 1}, {.chunk = 0, .outputArea = 1 << 20});
  ASSERT_EQ(inflateAll(reference), input);

  struct Case {
    unsigned workers;
    Feeding feeding;
  };
  const Case cases[] = {
      {2, {.chunk = 3001, .outputArea = 8192}},
      {16, {.chunk = 1 << 20, .outputArea = 8192}},
      {7, {.chunk = 65536, .outputArea = 256}},
      {3, {.chunk = 1, .outputArea = 100000}},
      {16, {.chunk = 5000, .outputArea = 1}},
      {5, {.finishWithInput = true}},
      {0, {.chunk = kBlockSize, .outputArea = kBlockSize}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, chunks of " << c.feeding.chunk << ", output area "
                                      << c.feeding.outputArea);
    EXPECT_EQ(compress(input, {.workers = c.workers}, c.feeding), reference);
  }
}

// Each level gives plain zlib's header, and plain zlib's bytes for a short
// stream; a level set during a stream applies from the next one.
TEST(ZlibEncoder, Levels) {
  const auto small = makeInput(50000, Content::photo);
  const auto large = makeInput(3 * kBlockSize + 5, Content::photo);
  for (const int level : {0, 1, 2, 5, 6, 7, 9, -1}) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    EXPECT_EQ(compress(small, {}, {}, level), plainZlib(small, level));
    const auto stream = compress(large, {}, {}, level);
    const auto plain = plainZlib(large, level);
    EXPECT_EQ(inflateAll(stream), large);
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[0], plain[0]);
    EXPECT_EQ(stream[1], plain[1]);
    // The blocks are deflated at the level too.
    EXPECT_LE(stream.size(), plain.size() + plain.size() / 100 + 64);
    EXPECT_GE(stream.size() + plain.size() / 100 + 64, plain.size());
  }

  ZlibEncoder encoder;
  EncodeStep step;
  std::vector<uint8_t> area(8192);
  ASSERT_EQ(encoder.encode(small, area, false, step), kNoError);
  ASSERT_EQ(encoder.setLevel(0), kNoError);
  std::vector<uint8_t> first(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(step.produced));
  const auto rest = compressStream(callOf(encoder), {}, {});
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, plainZlib(small, -1));
  EXPECT_EQ(compressStream(callOf(encoder), small, {}), plainZlib(small, 0));

  for (const int bad : {-2, 10, 1000}) EXPECT_EQ(encoder.setLevel(bad), kParamError);
}

// One encoder serves stream after stream; a stream dropped half way, with
// blocks still on the workers, leaves nothing behind in the next.
TEST(ZlibEncoder, StreamAfterStreamAndRestart) {
  const auto profile = makeInput(3000, Content::noise, 3);
  const auto image = makeInput(6 * kBlockSize + 99, Content::photo, 4);
  ZlibEncoder encoder({.workers = 4});
  const auto call = callOf(encoder);
  EXPECT_EQ(compressStream(call, profile, {.outputArea = 256, .finishWithInput = true}), plainZlib(profile, -1));
  EXPECT_FALSE(encoder.inStream());
  const auto imageStream = compressStream(call, image, {});
  EXPECT_EQ(inflateAll(imageStream), image);
  EXPECT_EQ(compressStream(call, profile, {}), plainZlib(profile, -1));

  std::vector<uint8_t> area(8192);
  EncodeStep step;
  for (std::span<const uint8_t> rest = image; rest.size() > image.size() / 2; rest = rest.subspan(step.consumed))
    ASSERT_EQ(encoder.encode(rest, area, false, step), kNoError);
  EXPECT_TRUE(encoder.inStream());
  encoder.restart();
  EXPECT_FALSE(encoder.inStream());
  EXPECT_EQ(compressStream(call, image, {}), imageStream);
}

TEST(ZlibEncoder, InputAfterTheEndIsRefused) {
  const auto input = makeInput(5000, Content::photo);
  ZlibEncoder encoder;
  uint8_t byte = 0;
  EncodeStep step;
  ASSERT_EQ(encoder.encode(input, std::span(&byte, 1), true, step), kNoError);
  EXPECT_EQ(step.consumed, input.size());
  EXPECT_FALSE(step.finished);
  EXPECT_EQ(encoder.encode(input, std::span(&byte, 1), true, step), kParamError);
  // The stream itself is intact.
  std::vector<uint8_t> stream{byte};
  const auto rest = compressStream(callOf(encoder), {}, {});
  stream.insert(stream.end(), rest.begin(), rest.end());
  EXPECT_EQ(stream, plainZlib(input, -1));
}

// Output that nobody takes stops the input after a few blocks per worker:
// the encoder never holds the whole input.
TEST(ZlibEncoder, HoldsOnlyAFewBlocksWhenOutputIsNotTaken) {
  const std::vector<uint8_t> input(256 * kBlockSize, 0);
  ZlibEncoder encoder({.workers = 2});
  std::span<const uint8_t> rest = input;
  EncodeStep step;
  do {
    ASSERT_EQ(encoder.encode(rest, {}, false, step), kNoError);
    rest = rest.subspan(step.consumed);
  } while (step.consumed > 0);
  EXPECT_LE(input.size() - rest.size(), 16 * kBlockSize);
  EXPECT_EQ(step.produced, 0u);

  // Once output is taken again the stream completes.
  EXPECT_EQ(inflateAll(compressStream(callOf(encoder), rest, {})), input);
}

}  // namespace
}  // namespace velumar::host::zlib
