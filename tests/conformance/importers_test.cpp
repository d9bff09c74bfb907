// One harness for every importer and the decompressor it draws with, over
// the rows of importerRows(): validate accepts the file and refuses a wrong
// magic; the descriptor is right; the drawn pixels are the peer's; a second
// draw is identical; a truncated file gives an error result, not a crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "tests/conformance/conformance.h"
#include "velumar/selectors.h"

namespace velumar::conformance {
namespace {

using namespace importer_selectors;

class Importer : public ::testing::TestWithParam<ImporterRow> {
 protected:
  // Runs once before the first row, so all rows share one started host. The component path and the
  // message setting are put in place before the host starts.
  static void SetUpTestSuite() {
    ::setenv("VELUMAR_COMPONENTS", VELUMAR_BINARY_DIR "/VelumarImage.vlx", 1);
    host::settings().printMessages = false;
    host::startHost();
  }
};

// An instance of the row's importer on `file`.
class Opened {
 public:
  // Each step runs only if the one before gave something to work on. The constructor cannot return
  // a failure, so callers must check result() before they use get().
  Opened(OSType subtype, const fs::path& file) {
    const Component c = host::findComponent({fourcc("grip"), subtype});
    if (c) instance_ = host::openInstance(c);
    if (instance_) result_ = host::callComponent(instance_, kSetDataFile, file.c_str());
  }
  ~Opened() {
    if (instance_) hostapi::CloseComponentInstance(instance_);
  }
  // A copy would close the same instance a second time in its destructor.
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  ComponentInstance get() const { return instance_; }
  // When no instance was opened, result_ still holds its initial 0, which would read as success,
  // so an error code is given instead.
  ComponentResult result() const { return instance_ ? result_ : kCannotOpenHandlerError; }

 private:
  ComponentInstance instance_ = 0;
  ComponentResult result_ = 0;
};

struct Descriptor {
  ComponentResult result = 0;
  int16_t width = 0, height = 0, depth = 0;
  OSType codecType = 0;
};

// Copies the fields out before releasing the handle, because the record lives in the handle's
// memory. The handle is released even when the call reports an error but has set it.
Descriptor descriptorOf(ComponentInstance importer) {
  Descriptor d;
  Handle h = nullptr;
  d.result = host::callComponent(importer, kImageDescriptor, &h);
  if (d.result == 0 && h) {
    const auto& record = *reinterpret_cast<const ImageDescriptor*>(*h);
    d.width = record.width, d.height = record.height, d.depth = record.depth, d.codecType = record.codecType;
  }
  if (h) hostapi::ReleaseHandle(h);
  return d;
}

// Draws into a 32-bit offscreen; the ARGB bytes row by row.
struct Drawn {
  ComponentResult result = 0;
  std::vector<uint8_t> argb;
};

Drawn draw(ComponentInstance importer, int16_t width, int16_t height) {
  Drawn out;
  // The sides are given as top, left, bottom, right, so height comes before width.
  const Rect bounds{0, 0, height, width};
  DrawingPort* port = nullptr;
  // The assignment inside the condition is intended: a nonzero result returns early, before the
  // port is used.
  if ((out.result = hostapi::NewOffscreen(&port, 32, &bounds, nullptr, nullptr, 0))) return out;
  out.result = host::callComponent(importer, kSetDrawingTarget, port, static_cast<GraphicsDevice*>(nullptr));
  if (out.result == 0) out.result = host::callComponent(importer, kDraw);
  const auto& map = *reinterpret_cast<const PixelMap*>(*hostapi::OffscreenPixelMap(port));
  const int32_t rowBytes = hostapi::GetPixelMapRowBytes(&map);
  // Copies 4 * width bytes from each row and steps by rowBytes, which leaves any row padding out
  // of the comparison. This happens after a failed draw too, so callers look at result first.
  for (int y = 0; y < height; ++y)
    out.argb.insert(out.argb.end(), map.baseAddress + y * rowBytes, map.baseAddress + y * rowBytes + 4 * width);
  hostapi::DisposeOffscreen(port);
  return out;
}

std::vector<uint8_t> rgbOf(const std::vector<uint8_t>& argb) {
  std::vector<uint8_t> rgb;
  // Skips the first byte of each pixel, the alpha, since the peer's samples are plain RGB.
  for (std::size_t i = 0; i + 3 < argb.size(); i += 4) rgb.insert(rgb.end(), {argb[i + 1], argb[i + 2], argb[i + 3]});
  return rgb;
}

TEST_P(Importer, ReadsLikeThePeer) {
  const ImporterRow& row = GetParam();
  for (const std::string& tool : row.tools)
    if (!interop::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  interop::TempDir dir;
  const fs::path file = row.make(dir.path(), writeSource(dir.path()));
  ASSERT_TRUE(fs::exists(file)) << "the row made no file";
  const std::vector<uint8_t> bytes = interop::readFile(file);
  // Makes sure the wrong magic fits inside the file, so the copy further down stays in bounds.
  // With 7 bytes at offset 2048 the file must be longer than 2055 bytes.
  ASSERT_GT(bytes.size(), row.wrongMagicOffset + row.wrongMagic.size());

  Opened importer(row.importer, file);
  ASSERT_EQ(importer.result(), 0);
  bool valid = false;
  // An importer for a format without a signature need not answer validate.
  const ComponentResult validated = host::callComponent(importer.get(), kValidate, &valid);
  // Only a row without a wrong magic may have an importer that fails this call; one that does
  // answer must still accept the file.
  if (validated == 0 || !row.wrongMagic.empty()) {
    EXPECT_EQ(validated, 0);
    EXPECT_TRUE(valid) << "validate refuses the file";
  }

  if (!row.wrongMagic.empty()) {
    std::vector<uint8_t> wrong = bytes;
    std::copy(row.wrongMagic.begin(), row.wrongMagic.end(), wrong.begin() + static_cast<long>(row.wrongMagicOffset));
    // Goes to a separate file, because the peer still has to decode the good one.
    const fs::path bad = dir / "wrong-magic";
    interop::writeFile(bad, wrong);
    Opened other(row.importer, bad);
    // Taking the data file must succeed even with a wrong magic; the refusal has to come from
    // validate.
    ASSERT_EQ(other.result(), 0);
    // Starts as true, so an importer that answers without setting the flag fails the check; the
    // flag for the good file starts as false for the same reason.
    bool otherValid = true;
    EXPECT_EQ(host::callComponent(other.get(), kValidate, &otherValid), 0);
    EXPECT_FALSE(otherValid) << "validate accepts a wrong magic";
  }

  const Descriptor d = descriptorOf(importer.get());
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(d.width, row.width);
  EXPECT_EQ(d.height, row.height);
  EXPECT_EQ(d.depth, row.depth);
  EXPECT_EQ(d.codecType, row.codecType);

  const Drawn first = draw(importer.get(), d.width, d.height);
  ASSERT_EQ(first.result, 0);
  const auto reference = row.reference(file, dir.path());
  ASSERT_TRUE(reference) << "the peer did not decode the file";
  ASSERT_EQ(reference->width, d.width);
  ASSERT_EQ(reference->height, d.height);
  const std::vector<uint8_t> drawn = rgbOf(first.argb);
  // Must stop the test on a mismatch, since the loop below indexes both vectors with one counter.
  ASSERT_EQ(drawn.size(), reference->samples.size());
  for (std::size_t i = 0; i < drawn.size(); ++i)
    ASSERT_LE(std::abs(int(drawn[i]) - int(reference->samples[i])), row.tolerance) << "pixels differ from the peer's at sample " << i;

  // Uses the same instance with a new offscreen, so state left over from the first draw would show
  // as a difference.
  const Drawn second = draw(importer.get(), d.width, d.height);
  ASSERT_EQ(second.result, 0);
  EXPECT_EQ(second.argb, first.argb) << "a second draw differs";

  // Cut in the header, in the middle and one byte short: an error where the
  // format says so, never a crash.
  for (const std::size_t cut : {std::size_t{6}, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const fs::path truncated = dir / ("cut-" + std::to_string(cut));
    interop::writeFile(truncated, std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
    Opened cutImporter(row.importer, truncated);
    ASSERT_EQ(cutImporter.result(), 0);
    const Descriptor cd = descriptorOf(cutImporter.get());
    // The error may come from either stage: the descriptor's result counts if it fails, otherwise
    // the draw's.
    ComponentResult outcome = cd.result;
    if (cd.result == 0) outcome = draw(cutImporter.get(), cd.width, cd.height).result;
    // Checked only after the draw, so the file one byte short is still run through the importer,
    // though its result is not judged.
    if (row.spareTail && cut == bytes.size() - 1) continue;
    // For a format that draws what is there, with cutPixelsFail false, only the 6-byte cut must
    // give an error, and only if cutHeaderFails is set.
    if ((cut < 8 && row.cutHeaderFails) || row.cutPixelsFail) {
      EXPECT_NE(outcome, 0) << "a truncated file gives no error";
    }
  }
}

// The table is read when GoogleTest is initialised, after the row files have registered, and each
// row's name completes its test name.
INSTANTIATE_TEST_SUITE_P(Rows, Importer, ::testing::ValuesIn(importerRows()),
                         [](const ::testing::TestParamInfo<ImporterRow>& row) { return row.param.name; });

}  // namespace
}  // namespace velumar::conformance
