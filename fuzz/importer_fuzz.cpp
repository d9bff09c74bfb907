// One harness for every graphics importer and the decompressor it names:
// the input becomes the data of a fresh importer instance, which is then
// driven through its real selector sequence — validate, image count, and
// for the first images descriptor, metadata, colour profile, default matrix
// and a draw into a small offscreen (the image scaled to fit, so a huge
// claimed size costs the decoder, not the destination).
//
// Each target names its importer subtype with VELUMAR_FUZZ_IMPORTER.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"

namespace {

using namespace velumar;

constexpr int16_t kCanvas = 64;
constexpr int32_t kMaxImages = 3;

OSType importerSubtype() {
  const char* name = VELUMAR_FUZZ_IMPORTER;
  char code[5] = "    ";
  for (int i = 0; i < 4 && name[i]; ++i) code[i] = name[i];
  return fourcc(code);
}

void exercise(ComponentInstance importer) {
  bool valid = false;
  host::callComponent(importer, importer_selectors::kValidate, &valid);
  int32_t count = 0;
  host::callComponent(importer, importer_selectors::kImageCount, &count);
  const int32_t images = count < 1 ? 1 : count > kMaxImages ? kMaxImages : count;
  for (int32_t index = 1; index <= images; ++index) {
    host::callComponent(importer, importer_selectors::kSetImageIndex, index);
    Handle descriptor = nullptr;
    const ComponentResult described = host::callComponent(importer, importer_selectors::kImageDescriptor, &descriptor);
    if (descriptor) hostapi::ReleaseHandle(descriptor);

    UserData metadata = nullptr;
    if (hostapi::NewUserDataList(&metadata) == kNoError) {
      host::callComponent(importer, importer_selectors::kMetadata, metadata);
      hostapi::DisposeUserDataList(metadata);
    }
    Handle profile = nullptr;
    host::callComponent(importer, importer_selectors::kColorProfile, &profile);
    if (profile) hostapi::ReleaseHandle(profile);
    Matrix matrix;
    host::callComponent(importer, importer_selectors::kDefaultMatrix, &matrix);
    if (described != 0) continue;

    Rect natural{};
    if (host::callComponent(importer, importer_selectors::kNaturalBounds, &natural) != 0) continue;
    const Rect canvas{0, 0, kCanvas, kCanvas};
    DrawingPort* port = nullptr;
    if (hostapi::NewOffscreen(&port, 32, &canvas, nullptr, nullptr, 0) != kNoError) continue;
    if (hostapi::MatrixFromRects(&natural, &canvas, &matrix) == kNoError) {
      host::callComponent(importer, importer_selectors::kSetMatrix, static_cast<const Matrix*>(&matrix));
      host::callComponent(importer, importer_selectors::kSetDrawingTarget, port, static_cast<GraphicsDevice*>(nullptr));
      host::callComponent(importer, importer_selectors::kDraw);
      host::callComponent(importer, importer_selectors::kSetDrawingTarget, static_cast<DrawingPort*>(nullptr),
                          static_cast<GraphicsDevice*>(nullptr));
    }
    hostapi::DisposeOffscreen(port);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("VELUMAR_COMPONENTS", VELUMAR_PLUGIN_PATH, 1);
  host::settings().printMessages = false;
  host::startHost();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (LLVMFuzzerInitialize(nullptr, nullptr), true);
  (void)started;
  static const Component component = host::findComponent({fourcc("grip"), importerSubtype()});
  if (!component) {
    static const bool told = (std::fprintf(stderr, "importer '%s' is not in the plug-in\n", VELUMAR_FUZZ_IMPORTER), true);
    (void)told;
    return 0;
  }
  const ComponentInstance importer = host::openInstance(component);
  if (!importer) return 0;
  Handle bytes = nullptr;
  if (hostapi::NewHandleFromBytes(data, static_cast<int64_t>(size), &bytes) == kNoError) {
    if (host::callComponent(importer, importer_selectors::kSetDataHandle, bytes) == 0) exercise(importer);
  }
  hostapi::CloseComponentInstance(importer);
  if (bytes) hostapi::ReleaseHandle(bytes);
  return 0;
}
