/*
 * Tests the zlib data compressor through the host's component operations, the way a client reaches
 * it. Each test gets a newly opened instance and passes a DataCompressorStream record to
 * CompressDataPartial, mostly through compressStream, which feeds input and drains output until
 * the stream finishes. The output is then compared with plain zlib's bytes or inflated back to the
 * input. The record belongs to the client and carries positions and totals from call to call, so a
 * test that changes or clears it also changes what the instance sees.
 */
#include "host/codecs/zlib/zlib_compressor.h"

#include <gtest/gtest.h>

#include "host/components/registry.h"
#include "host/operations.h"
#include "support.h"
#include "velumar/data_compressor.h"

namespace velumar::host {
namespace {

using zlib::testing::compressStream;
using zlib::testing::Content;
using zlib::testing::inflateAll;
using zlib::testing::makeInput;
using zlib::testing::plainZlib;

class ZlibCompressor : public ::testing::Test {
 protected:
  // Runs once, before the first SetUp, because opening the default compressor needs it registered.
  static void SetUpTestSuite() { registerZlibCompressor(); }

  void SetUp() override {
    ASSERT_EQ(hostops::OpenDefaultInto(kDataCompressorType, kZlibDataCompressor, &instance_), kNoError);
  }
  void TearDown() override {
    // The check lets a test close the instance itself, provided it then sets instance_ to 0.
    if (instance_) hostops::CloseComponentInstance(instance_);
  }

  // Calls through the host operation with a record kept across calls, as a
  // client keeps it in its storage.
  zlib::testing::CompressCall callWith(DataCompressorStream& record) {
    // The lambda holds the record by reference, so the record must outlive it, and reads instance_
    // at each call, so it follows whichever instance is there at that moment.
    return [this, &record](std::span<const uint8_t> in, std::span<uint8_t> out, bool finish) {
      // Only the buffers are set anew for a call; the totals stay as the last call left them.
      record.nextInput = in.data();
      record.inputAvailable = in.size();
      record.nextOutput = out.data();
      record.outputAvailable = out.size();
      // The call advances the record in place, so progress is the fall in the available counts:
      // 8192 bytes of room with 8000 left means 192 produced. A count that rose would wrap to a
      // huge number, which compressStream reports as going past its buffers.
      const DataCompressorStream before = record;
      bool finished = false;
      const OSErr result = hostops::CompressDataPartial(instance_, &record, finish, &finished);
      const uint64_t consumed = before.inputAvailable - record.inputAvailable;
      const uint64_t produced = before.outputAvailable - record.outputAvailable;
      // Pointers and totals must move by exactly the amount the counts fell.
      EXPECT_EQ(record.nextInput, before.nextInput + consumed);
      EXPECT_EQ(record.inputTotal, before.inputTotal + consumed);
      EXPECT_EQ(record.nextOutput, before.nextOutput + produced);
      EXPECT_EQ(record.outputTotal, before.outputTotal + produced);
      return zlib::testing::CallResult{result, consumed, produced, finished};
    };
  }

  ComponentInstance instance_ = 0;
};

TEST_F(ZlibCompressor, AnswersAsAComponent) {
  EXPECT_EQ(hostops::GetComponentVersion(instance_), 0x00010000);
  EXPECT_EQ(hostops::QueryComponentCanDo(instance_, data_compressor_selectors::kCompressPartial), 1);
  EXPECT_EQ(hostops::QueryComponentCanDo(instance_, data_compressor_selectors::kSetLevel), 1);
  EXPECT_EQ(hostops::QueryComponentCanDo(instance_, 0), 0);
  EXPECT_EQ(hostops::QueryComponentCanDo(instance_, 3), 0);
}

// The PNG writer's pattern on one instance: a colour profile deflated with
// the finish flag set in 256-byte steps, then the image rows fed into an
// 8192-byte area drained after every call, then finish calls without input.
TEST_F(ZlibCompressor, ProfileThenImageOnOneInstance) {
  const auto profile = makeInput(3000, Content::noise, 11);
  const auto rows = makeInput(3001 * 700, Content::photo, 12);
  DataCompressorStream record;
  const auto call = callWith(record);
  // Noise does not shrink, so 3000 bytes leave through a 256-byte area over about a dozen calls.
  // The finish flag is set on all of them, including those that only drain output.
  const auto profileStream = compressStream(call, profile, {.outputArea = 256, .finishWithInput = true});
  EXPECT_EQ(profileStream, plainZlib(profile, -1));
  const auto imageStream = compressStream(call, rows, {.chunk = 3001, .outputArea = 8192});
  EXPECT_EQ(inflateAll(imageStream), rows);

  // The same image in large pieces on a new instance: the same bytes.
  ComponentInstance other = 0;
  ASSERT_EQ(hostops::OpenDefaultInto(kDataCompressorType, kZlibDataCompressor, &other), kNoError);
  DataCompressorStream otherRecord;
  // callWith works on instance_, so the new instance is swapped in for this run. Swapping back
  // leaves the original to TearDown and the new one to the close below.
  std::swap(instance_, other);
  EXPECT_EQ(compressStream(callWith(otherRecord), rows, {.chunk = 1 << 20, .outputArea = 65536}), imageStream);
  std::swap(instance_, other);
  hostops::CloseComponentInstance(other);
}

TEST_F(ZlibCompressor, ClearedRecordStartsANewStream) {
  const auto image = makeInput(3 * 256 * 1024, Content::photo, 5);
  const auto small = makeInput(4000, Content::photo, 6);
  DataCompressorStream record;
  std::vector<uint8_t> area(8192);
  bool finished = false;
  record.nextInput = image.data();
  record.inputAvailable = image.size();
  // Stops with about half the image taken and the stream unfinished. The output is overwritten on
  // each pass, since only the abandoned state matters here.
  while (record.inputAvailable > image.size() / 2) {
    record.nextOutput = area.data();
    record.outputAvailable = area.size();
    ASSERT_EQ(hostops::CompressDataPartial(instance_, &record, false, &finished), kNoError);
  }
  // Clearing the record is the only sign of a restart that the instance gets. Anything left over
  // from the image would break the comparison with plain zlib.
  record = {};
  EXPECT_EQ(compressStream(callWith(record), small, {}), plainZlib(small, -1));
}

TEST_F(ZlibCompressor, SetLevelAppliesToTheNextStream) {
  const auto input = makeInput(20000, Content::photo, 8);
  DataCompressorStream record;
  ASSERT_EQ(hostops::SetDataCompressorLevel(instance_, 0), kNoError);
  EXPECT_EQ(compressStream(callWith(record), input, {}), plainZlib(input, 0));
  ASSERT_EQ(hostops::SetDataCompressorLevel(instance_, 9), kNoError);
  // The record was not cleared after the level 0 stream: finishing one stream is enough for the
  // next to begin, and the totals simply run on.
  EXPECT_EQ(compressStream(callWith(record), input, {}), plainZlib(input, 9));
  // Levels run from -1, zlib's default, to 9, so 10 and -2 are the nearest values outside.
  EXPECT_EQ(hostops::SetDataCompressorLevel(instance_, 10), kParamError);
  EXPECT_EQ(hostops::SetDataCompressorLevel(instance_, -2), kParamError);
}

TEST_F(ZlibCompressor, BadParameters) {
  uint8_t byte = 0;
  // Starts as true so that the check below shows a refused call has set it to false.
  bool finished = true;
  DataCompressorStream noInput{.nextInput = nullptr, .inputAvailable = 1, .nextOutput = &byte, .outputAvailable = 1};
  DataCompressorStream noOutput{.nextInput = &byte, .inputAvailable = 1, .nextOutput = nullptr, .outputAvailable = 1};
  EXPECT_EQ(hostops::CompressDataPartial(instance_, nullptr, true, &finished), kParamError);
  EXPECT_EQ(hostops::CompressDataPartial(instance_, &noInput, true, nullptr), kParamError);
  EXPECT_EQ(hostops::CompressDataPartial(instance_, &noInput, true, &finished), kParamError);
  EXPECT_FALSE(finished);
  EXPECT_EQ(hostops::CompressDataPartial(instance_, &noOutput, true, &finished), kParamError);
  // A refused call must leave the record as it was, with the input byte still waiting.
  EXPECT_EQ(noOutput.inputAvailable, 1u);
  EXPECT_EQ(noOutput.inputTotal, 0u);

  // Nothing to take and no room: no progress, no error, not finished.
  DataCompressorStream empty;
  // Null pointers are accepted here because both counts are 0; above, they were errors beside a
  // count of 1.
  EXPECT_EQ(hostops::CompressDataPartial(instance_, &empty, false, &finished), kNoError);
  EXPECT_FALSE(finished);
  EXPECT_EQ(empty.outputTotal, 0u);

  // An instance that is no longer open.
  const ComponentInstance closed = instance_;
  hostops::CloseComponentInstance(instance_);
  // Keeps TearDown from closing the instance a second time.
  instance_ = 0;
  // The record is valid for a finish call without input, so the closed instance is the only reason
  // to refuse it.
  DataCompressorStream record{.nextOutput = &byte, .outputAvailable = 1};
  EXPECT_EQ(hostops::CompressDataPartial(closed, &record, true, &finished), kParamError);
  EXPECT_EQ(hostops::SetDataCompressorLevel(closed, 1), kParamError);
}

}  // namespace
}  // namespace velumar::host
