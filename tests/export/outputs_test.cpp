// The base exporter's output sink (0x3E-0x4B): handles that grow, files
// that are created with their type and creator, the output offset, the
// maximum size, and what a failed write leaves behind.
#include <sys/xattr.h>

#include "tests/export/support.h"

namespace velumar::export_test {
namespace {

OSType attribute(const fs::path& file, const char* name) {
  uint8_t bytes[4];
  return ::getxattr(file.c_str(), name, bytes, sizeof bytes) == 4 ? loadU32be(bytes) : 0;
}

class Outputs : public ExportTest {
 protected:
  // Transcoding memory input: one write of exactly the input's bytes.
  void SetUp() override {
    ExportTest::SetUp();
    setMode(modes::kTranscode);
    data_ = Bytes(40);
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<uint8_t>(0x40 + i);
    ASSERT_EQ(call(kSetInputMemory, static_cast<const uint8_t*>(data_.data()), uint32_t{40},
                   own(hostapi::AllocClearedHandle(kImageDescriptorSize))),
              0);
  }

  ComponentResult setOutputFile(const fs::path& file) {
    FileSpec spec;
    EXPECT_EQ(hostapi::FileSpecFromPath(file.c_str(), &spec), kNoError);
    return call(kSetOutputFile, static_cast<const FileSpec*>(&spec));
  }

  ComponentResult exportNow(uint32_t* written = nullptr) {
    uint32_t ignored = 0;
    return call(kExport, written ? written : &ignored);
  }

  Bytes data_;
};

// A write that would pass the maximum size writes nothing and leaves the
// output as it was; a write that reaches it exactly succeeds.
TEST_F(Outputs, MaximumSize) {
  Handle output = handleOf({'o', 'l', 'd'});
  ASSERT_EQ(call(kSetOutputHandle, output), 0);
  ASSERT_EQ(call(kSetOutputOffsetAndMaxSize, uint32_t{0}, uint32_t{39}, true), 0);
  EXPECT_EQ(exportNow(), kOutputTooLargeError);
  EXPECT_EQ(bytesOf(output), (Bytes{'o', 'l', 'd'}));
  ASSERT_EQ(call(kSetOutputOffsetAndMaxSize, uint32_t{0}, uint32_t{40}, true), 0);
  uint32_t written = 0;
  EXPECT_EQ(exportNow(&written), 0);
  EXPECT_EQ(bytesOf(output), data_);
  EXPECT_EQ(written, 40u);

  const fs::path file = path("kept.bin");
  writeFile(file, {'k', 'e', 'e', 'p'});
  ASSERT_EQ(setOutputFile(file), 0);
  ASSERT_EQ(call(kSetOutputOffsetAndMaxSize, uint32_t{0}, uint32_t{10}, true), 0);
  EXPECT_EQ(exportNow(), kOutputTooLargeError);
  EXPECT_EQ(readFile(file), (Bytes{'k', 'e', 'e', 'p'})) << "an existing file is left as it was";

  // Reading back obeys the same limit.
  ASSERT_EQ(call(kSetOutputHandle, output), 0);
  ASSERT_EQ(exportNow(), 0);
  ASSERT_EQ(call(kSetOutputOffsetAndMaxSize, uint32_t{0}, uint32_t{40}, true), 0);
  Bytes back(8, 0);
  EXPECT_EQ(call(kReadOutputData, static_cast<void*>(back.data()), uint32_t{32}, uint32_t{8}), 0);
  EXPECT_EQ(back, Bytes(data_.end() - 8, data_.end()));
  EXPECT_EQ(call(kReadOutputData, static_cast<void*>(back.data()), uint32_t{33}, uint32_t{8}), kOutputTooLargeError);
}

// The output starts at its offset; with truncate the data before it is
// kept and everything after the new end goes, without it the rest stays.
TEST_F(Outputs, HandleOutputGrowsFromItsOffset) {
  struct Case {
    uint32_t offset;
    bool truncate;
    size_t oldSize;
  };
  for (const Case& c : {Case{0, true, 3}, Case{0, true, 100}, Case{4, true, 10}, Case{4, false, 100}}) {
    Bytes old(c.oldSize);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(0xA0 + i);
    Handle output = handleOf(old);
    ASSERT_EQ(call(kSetOutputHandle, output), 0);
    ASSERT_EQ(call(kSetOutputOffsetAndMaxSize, c.offset, kNoLimit, c.truncate), 0);
    uint32_t written = 0;
    ASSERT_EQ(exportNow(&written), 0);
    EXPECT_EQ(written, 40u) << "the size written counts from the offset";
    Bytes expected = old;
    if (c.truncate) expected.resize(c.offset);
    if (expected.size() < c.offset + data_.size()) expected.resize(c.offset + data_.size());
    std::copy(data_.begin(), data_.end(), expected.begin() + c.offset);
    EXPECT_EQ(bytesOf(output), expected) << c.offset << " " << c.truncate << " " << c.oldSize;
    Handle got = nullptr;
    ASSERT_EQ(call(kGetOutputHandle, &got), 0);
    EXPECT_EQ(got, output);
  }
  FileSpec spec{};
  EXPECT_EQ(call(kGetOutputFile, &spec), kParamError) << "not a file output";
}

TEST_F(Outputs, FileOutputIsCreatedWithTypeAndCreator) {
  const fs::path file = path("new.fxex");
  ASSERT_EQ(setOutputFile(file), 0) << "an output file need not exist yet";
  EXPECT_FALSE(fs::exists(file)) << "nothing is created before the first write";
  ASSERT_EQ(exportNow(), 0);
  EXPECT_EQ(readFile(file), data_);
  FileSpec spec{};
  ASSERT_EQ(call(kGetOutputFile, &spec), 0);
  EXPECT_EQ(std::string(spec.path), file.string());
  Handle handle = nullptr;
  EXPECT_EQ(call(kGetOutputHandle, &handle), kParamError);
  // File systems without extended attributes keep no type.
  if (attribute(file, "user.velumar.type") != 0) {
    EXPECT_EQ(attribute(file, "user.velumar.type"), kExporterFileType);
    EXPECT_EQ(attribute(file, "user.velumar.creator"), kExporterCreator);
  }

  // An existing, longer file is cut to what this export wrote.
  writeFile(file, Bytes(100, 'x'));
  ASSERT_EQ(exportNow(), 0);
  EXPECT_EQ(readFile(file), data_);

  // A file in a folder that is not there cannot be created.
  ASSERT_EQ(setOutputFile(path("missing/out.fxex")), 0);
  EXPECT_EQ(exportNow(), kFileNotFoundError);
}

TEST_F(Outputs, FileTypeAndCreatorDefaults) {
  OSType type = 0, creator = 0;
  EXPECT_EQ(call(kGetOutputFileTypeAndCreator, static_cast<OSType*>(nullptr), static_cast<OSType*>(nullptr)), kParamError);
  ASSERT_EQ(call(kGetOutputFileTypeAndCreator, &type, &creator), 0);
  EXPECT_EQ(type, kExporterFileType);
  EXPECT_EQ(creator, kExporterCreator);

  const ComponentInstance fresh = open(kExporterType, kExporterSubtype);
  EXPECT_EQ(host::callComponent(fresh, kSetOutputFileTypeAndCreator, OSType{0}, OSType{0}), kParamError);
  ASSERT_EQ(host::callComponent(fresh, kSetOutputFileTypeAndCreator, fourcc("ABCD"), OSType{0}), 0);
  ASSERT_EQ(host::callComponent(fresh, kGetOutputFileTypeAndCreator, &type, &creator), 0);
  EXPECT_EQ(type, fourcc("ABCD"));
  EXPECT_EQ(creator, kExporterCreator) << "the other one from the defaults";
  ASSERT_EQ(host::callComponent(fresh, kSetOutputFileTypeAndCreator, OSType{0}, fourcc("wxyz")), 0);
  ASSERT_EQ(host::callComponent(fresh, kGetOutputFileTypeAndCreator, &type, &creator), 0);
  EXPECT_EQ(type, fourcc("ABCD"));
  EXPECT_EQ(creator, fourcc("wxyz"));
}

TEST_F(Outputs, OutputReferenceArguments) {
  Handle reference = nullptr;
  OSType type = 0;
  EXPECT_EQ(call(kGetOutputDataReference, &reference, &type), kParamError) << "no output yet";
  EXPECT_EQ(call(kSetOutputDataReference, static_cast<Handle>(nullptr), kHandleDataReference), kParamError);
  Handle data = own(hostapi::AllocHandle(0));
  Handle made = nullptr;
  ASSERT_EQ(hostapi::NewHandleDataReference(data, &made), kNoError);
  own(made);
  EXPECT_EQ(call(kSetOutputDataReference, made, OSType{0}), kParamError);
  EXPECT_EQ(call(kSetOutputDataReference, made, fourcc("none")), -2003) << "no data handler of that type";
  ASSERT_EQ(call(kSetOutputDataReference, made, kHandleDataReference), 0);
  ASSERT_EQ(call(kGetOutputDataReference, &reference, &type), 0);
  EXPECT_EQ(type, kHandleDataReference);
  EXPECT_EQ(hostapi::HandleOfDataReference(reference), data);
  hostapi::ReleaseHandle(reference);

  // A new output starts at position 0 with no offset, no limit and truncate.
  ASSERT_EQ(call(kSetOutputOffsetAndMaxSize, uint32_t{3}, uint32_t{9}, false), 0);
  ASSERT_EQ(call(kSetOutputMark, uint32_t{5}), 0);
  ASSERT_EQ(call(kSetOutputHandle, data), 0);
  uint32_t offset = 1, maximum = 1, mark = 1;
  bool truncate = false;
  ASSERT_EQ(call(kGetOutputOffsetAndMaxSize, &offset, &maximum, &truncate), 0);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(maximum, kNoLimit);
  EXPECT_TRUE(truncate);
  ASSERT_EQ(call(kGetOutputMark, &mark), 0);
  EXPECT_EQ(mark, 0u);
  EXPECT_EQ(call(kGetOutputMark, static_cast<uint32_t*>(nullptr)), kParamError);
}

}  // namespace
}  // namespace velumar::export_test
