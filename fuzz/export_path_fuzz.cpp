// The whole export path: the input goes to the first importer whose own
// validate takes it (as the command chooses), and that importer is the PNG
// exporter's input, written into memory. Unlike the importer harness this
// draws at the image's own size, through the export's buffers, with the
// host's resource budget set low so that a claimed size beyond it is
// refused the way the command refuses it, and the allocation cap of the
// fuzzer catching whatever gets past.
#include <cstdint>
#include <cstdlib>

#include "export/base/exporter_selectors.h"
#include "host/api.h"
#include "host/app.h"
#include "host/components/registry.h"
#include "host/limits.h"
#include "host/messages.h"

namespace {

using namespace velumar;

constexpr int64_t kFuzzPixelLimit = int64_t{4} << 20;
constexpr int64_t kFuzzMemoryLimit = int64_t{64} << 20;

std::vector<Component> importers() {
  std::vector<Component> found;
  for (const auto& c : host::registeredComponents())
    if (c.description.type == fourcc("grip") && c.description.subtype != fourcc("grip")) found.push_back(c.id);
  return found;
}

// The first importer that validates the data, left with the data set.
ComponentInstance importerFor(Handle bytes) {
  static const std::vector<Component> candidates = importers();
  for (Component c : candidates) {
    const ComponentInstance importer = host::openInstance(c);
    if (!importer) continue;
    bool valid = false;
    if (host::callComponent(importer, importer_selectors::kSetDataHandle, bytes) == 0 &&
        host::callComponent(importer, importer_selectors::kValidate, &valid) == 0 && valid)
      return importer;
    hostapi::CloseComponentInstance(importer);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("VELUMAR_COMPONENTS", VELUMAR_PLUGIN_PATH, 1);
  host::settings().printMessages = false;
  host::startHost();
  host::resourceLimits() = {kFuzzPixelLimit, kFuzzMemoryLimit};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (LLVMFuzzerInitialize(nullptr, nullptr), true);
  (void)started;
  static const Component png = host::findComponent({kExporterType, fourcc("PNGf")});
  if (!png) return 0;
  Handle bytes = nullptr;
  if (hostapi::NewHandleFromBytes(data, static_cast<int64_t>(size), &bytes) != kNoError) return 0;
  if (const ComponentInstance importer = importerFor(bytes)) {
    if (const ComponentInstance exporter = host::openInstance(png)) {
      Handle output = hostapi::AllocHandle(0);
      if (output && host::callComponent(exporter, exporter_selectors::kSetInputImporter, importer) == 0 &&
          host::callComponent(exporter, exporter_selectors::kSetOutputHandle, output) == 0) {
        uint32_t written = 0;
        host::callComponent(exporter, exporter_selectors::kExport, &written);
      }
      if (output) hostapi::ReleaseHandle(output);
      hostapi::CloseComponentInstance(exporter);
    }
    hostapi::CloseComponentInstance(importer);
  }
  hostapi::ReleaseHandle(bytes);
  host::takeMessages();
  return 0;
}
