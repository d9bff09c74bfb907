// The export driver (selector 1): what it needs before it starts, the order
// in which it asks the format exporter, and how each answer ends the export.
#include "tests/export/support.h"

namespace velumar::export_test {
namespace {

TEST_F(ExportTest, ExportNeedsAnInputAndAnOutput) {
  uint32_t written = 7;
  EXPECT_EQ(call(kExport, &written), kParamError);
  Handle output = own(hostapi::AllocHandle(0));
  ASSERT_EQ(call(kSetOutputHandle, output), 0);
  EXPECT_EQ(call(kExport, &written), kParamError) << "output without input";

  ComponentInstance other = open(kExporterType, kExporterSubtype);
  ASSERT_EQ(host::callComponent(other, kSetInputOffscreen, pictureOffscreen(4, 3)), 0);
  EXPECT_EQ(host::callComponent(other, kExport, &written), kParamError) << "input without output";
  EXPECT_EQ(hostapi::HandleByteCount(output), 0);
}

// Each way the format exporter can answer the driver's questions, with the
// result the export ends with; none of them writes a byte.
TEST_F(ExportTest, DriverEndsWithTheAnswerItGets) {
  struct Case {
    OSType mode;
    ComponentResult result;
  };
  const Case cases[] = {
      {modes::kNone, kBadSelectorError},          // the base exporter's own refusal of standalone export
      {modes::kRefuse, kBadSelectorError},        // refusals of 2 and 4 mean no; standalone's is the result
      {modes::kTranscodeError, kDriverQuestionError},
      {modes::kCompressorError, kDriverQuestionError},
      {modes::kNoSettings, kParamError},          // a compressor answer without settings
  };
  ASSERT_EQ(call(kSetInputOffscreen, pictureOffscreen(5, 4)), 0);
  for (const Case& c : cases) {
    setMode(c.mode);
    ComponentResult result = 0;
    uint32_t written = 99;
    const Bytes bytes = exportToHandle(&result, &written);
    EXPECT_EQ(result, c.result) << fourccText(c.mode);
    EXPECT_TRUE(bytes.empty()) << fourccText(c.mode);
    EXPECT_EQ(written, 0u) << fourccText(c.mode);
  }
}

TEST_F(ExportTest, StandaloneExportWritesWhatTheFormatExporterDrew) {
  ASSERT_EQ(call(kSetInputOffscreen, pictureOffscreen(9, 5)), 0);
  ASSERT_EQ(call(kSetDepth, int32_t{32}), 0);
  ComponentResult result = -1;
  uint32_t written = 0;
  const Bytes bytes = exportToHandle(&result, &written);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(bytes, standaloneFile(9, 5, 32, rgbRows(9, 5)));
  EXPECT_EQ(written, bytes.size());

  // Inputs and outputs persist: a second export restarts at position 0.
  uint32_t again = 0;
  ASSERT_EQ(call(kExport, &again), 0);
  EXPECT_EQ(again, written);
}

// Transcoding copies the input's data, from the input offset to its limit.
TEST_F(ExportTest, TranscodeCopiesTheInputData) {
  setMode(modes::kTranscode);
  Bytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  Handle descriptor = own(hostapi::AllocClearedHandle(kImageDescriptorSize));
  ASSERT_EQ(call(kSetInputMemory, static_cast<const uint8_t*>(data.data()), uint32_t{100}, descriptor), 0);
  ASSERT_EQ(call(kSetInputOffsetAndLimit, uint32_t{10}, uint32_t{60}), 0);
  ComponentResult result = -1;
  EXPECT_EQ(exportToHandle(&result), Bytes(data.begin() + 10, data.begin() + 60));
  EXPECT_EQ(result, 0);

  // The same through a file's data handler.
  const fs::path file = path("data.bin");
  writeFile(file, data);
  FileSpec spec;
  ASSERT_EQ(hostapi::FileSpecFromPath(file.c_str(), &spec), kNoError);
  ASSERT_EQ(call(kSetInputFile, static_cast<const FileSpec*>(&spec), descriptor), 0);
  ASSERT_EQ(call(kSetInputOffsetAndLimit, uint32_t{90}, kNoLimit), 0);
  EXPECT_EQ(exportToHandle(&result), Bytes(data.begin() + 90, data.end()));
  EXPECT_EQ(result, 0);
}

TEST_F(ExportTest, ProgressProcedureIsKeptAsGiven) {
  ProgressRecord record{};
  ASSERT_EQ(call(kGetProgressProcedure, &record), 0);
  EXPECT_EQ(record.procedure, nullptr);
  const ProgressRecord given{[](int16_t, Fixed, void*) -> OSErr { return 0; }, reinterpret_cast<void*>(0x1234)};
  ASSERT_EQ(call(kSetProgressProcedure, &given), 0);
  ASSERT_EQ(call(kGetProgressProcedure, &record), 0);
  EXPECT_EQ(record.procedure, given.procedure);
  EXPECT_EQ(record.refCon, given.refCon);
  ASSERT_EQ(call(kSetProgressProcedure, kDefaultProgressRecord), 0);
  ASSERT_EQ(call(kGetProgressProcedure, &record), 0);
  EXPECT_EQ(record.procedure, kDefaultProgressProc);
  EXPECT_EQ(record.refCon, nullptr);
  EXPECT_EQ(call(kGetProgressProcedure, static_cast<ProgressRecord*>(nullptr)), kParamError);
}

// The base exporter's own answers to the driver's questions and settings.
TEST_F(ExportTest, BaseExporterAnswersForItself) {
  const ComponentInstance base = open(kExporterType, kBaseExporterSubtype);
  ASSERT_NE(base, 0u);
  EXPECT_EQ(hostapi::GetComponentVersion(base), 0x0001000B);
  bool can = true;
  EXPECT_EQ(host::callComponent(base, kCanTranscode, &can), 0);
  EXPECT_FALSE(can);
  EXPECT_EQ(host::callComponent(base, kCanTranscode, static_cast<bool*>(nullptr)), kParamError);
  Handle settings = reinterpret_cast<Handle>(1);
  can = true;
  EXPECT_EQ(host::callComponent(base, kCanUseCompressor, &can, &settings), 0);
  EXPECT_FALSE(can);
  EXPECT_EQ(settings, nullptr);
  EXPECT_EQ(host::callComponent(base, kCanUseCompressor, static_cast<bool*>(nullptr), &settings), 0);
  EXPECT_EQ(host::callComponent(base, kCanUseCompressor, static_cast<bool*>(nullptr), static_cast<Handle*>(nullptr)), kParamError);
  EXPECT_EQ(host::callComponent(base, kStandaloneExport), kBadSelectorError);
  EXPECT_EQ(host::callComponent(base, kDefaultFileNameExtension, static_cast<OSType*>(nullptr)), kBadSelectorError);

  Handle container = nullptr;
  ASSERT_EQ(host::callComponent(base, kGetSettingsAsAtomContainer, &container), 0);
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(hostapi::CountChildAtoms(container, 0, 0), 0);
  EXPECT_EQ(host::callComponent(base, kSetSettingsFromAtomContainer, container), 0);
  hostapi::ReleaseAtomContainer(container);
  Handle text = nullptr;
  ASSERT_EQ(host::callComponent(base, kGetSettingsAsText, &text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(hostapi::HandleByteCount(text), 0);
  hostapi::ReleaseHandle(text);

  // Plain dispatch: selectors outside its table are refused, and can-do says so.
  EXPECT_EQ(host::callComponent(base, 0x4C, true), kBadSelectorError);
  EXPECT_EQ(hostapi::QueryComponentCanDo(base, 0x4B), 1);
  EXPECT_EQ(hostapi::QueryComponentCanDo(base, 3), 0);
  EXPECT_EQ(hostapi::QueryComponentCanDo(base, 0x4C), 0);
}

}  // namespace
}  // namespace velumar::export_test
