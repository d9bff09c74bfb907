// The importer keeps what it parsed only while its data stays the same: on
// one instance, every change of data file, data handle, data range, image
// index or flags gives the description a fresh instance gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "tests/formats/tiff/tiff_support.h"
#include "velumar/selectors.h"

namespace tifftest {
namespace {

using namespace importer_selectors;

class TiffReparse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("VELUMAR_COMPONENTS", VELUMAR_BINARY_DIR "/VelumarImage.vlx", 1);
    host::settings().printMessages = false;
    host::startHost();
  }
};

// A grey image of the given size per page.
std::vector<uint8_t> greyTiff(std::vector<std::pair<uint32_t, uint32_t>> pages) {
  TiffBuilder b;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i) b.nextDirectory();
    const auto [w, h] = pages[i];
    b.simpleImage(w, h, {8}, 1, std::vector<uint8_t>(w * h, static_cast<uint8_t>(40 * i)));
  }
  return b.build();
}

struct Size {
  int16_t width = -1, height = -1;
  bool operator==(const Size&) const = default;
};

Size describedSize(ComponentInstance importer) {
  Handle descriptor = nullptr;
  if (host::callComponent(importer, kImageDescriptor, &descriptor) != 0 || !descriptor) return {};
  const auto& d = *reinterpret_cast<const ImageDescriptor*>(*descriptor);
  const Size size{d.width, d.height};
  hostapi::ReleaseHandle(descriptor);
  return size;
}

TEST_F(TiffReparse, EveryChangeOfDataGivesAFreshDescription) {
  TempDir dir;
  const fs::path a = dir.path() / "a.tif", b = dir.path() / "b.tif", nested = dir.path() / "nested.bin";
  writeFile(a, greyTiff({{5, 3}, {9, 7}}));
  const std::vector<uint8_t> bBytes = greyTiff({{11, 2}});
  writeFile(b, bBytes);
  // b's bytes inside a larger file, 100 bytes in.
  std::vector<uint8_t> wrapped(100, 0xEE);
  wrapped.insert(wrapped.end(), bBytes.begin(), bBytes.end());
  wrapped.insert(wrapped.end(), 50, 0xEE);
  writeFile(nested, wrapped);

  OSErr error = 0;
  const ComponentInstance importer = host::openImporterForFile(a.string(), &error);
  ASSERT_NE(importer, 0u) << error;
  EXPECT_EQ(describedSize(importer), (Size{5, 3}));
  EXPECT_EQ(describedSize(importer), (Size{5, 3}));  // from what it kept

  EXPECT_EQ(host::callComponent(importer, kSetImageIndex, int32_t{2}), 0);
  EXPECT_EQ(describedSize(importer), (Size{9, 7}));

  EXPECT_EQ(host::callComponent(importer, kSetDataFile, b.string().c_str()), 0);
  EXPECT_EQ(host::callComponent(importer, kSetImageIndex, int32_t{1}), 0);
  EXPECT_EQ(describedSize(importer), (Size{11, 2}));

  const std::vector<uint8_t> aBytes = readFile(a);
  Handle data = hostapi::AllocHandle(static_cast<int64_t>(aBytes.size()));
  std::memcpy(*data, aBytes.data(), aBytes.size());
  EXPECT_EQ(host::callComponent(importer, kSetDataHandle, data), 0);
  EXPECT_EQ(describedSize(importer), (Size{5, 3}));

  EXPECT_EQ(host::callComponent(importer, kSetDataFile, nested.string().c_str()), 0);
  EXPECT_EQ(describedSize(importer), Size{});  // junk at the start: no TIFF
  EXPECT_EQ(host::callComponent(importer, kSetDataReferenceRange64, int64_t{100}, static_cast<int64_t>(100 + bBytes.size())), 0);
  EXPECT_EQ(describedSize(importer), (Size{11, 2}));

  hostapi::CloseComponentInstance(importer);
  hostapi::ReleaseHandle(data);
}

}  // namespace
}  // namespace tifftest
