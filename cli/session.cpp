#include "cli/session.h"

#include <cstdio>

namespace velumar::cli {

void startHost() {
  host::settings().printMessages = true;
  for (const auto& load : host::startHost())
    if (!load.loaded) std::fprintf(stderr, "velumar: %s: %s\n", load.path.c_str(), load.error.c_str());
}

std::string describeError(int32_t error) {
  struct Known {
    int32_t code;
    const char* text;
  };
  static constexpr Known kKnown[] = {
      {kEndOfDataError, "unexpected end of data"},
      {kFileNotFoundError, "file not found"},
      {kParamError, "bad parameter"},
      {kMemoryFullError, "out of memory"},
      {kUserCanceledError, "cancelled"},
      {kResourceNotFoundError, "resource not found"},
      {kIOError, "input/output error"},
      {kDiskFullError, "disk full"},
      {kPermissionError, "permission denied"},
      {kWritePermissionError, "permission denied"},
      {kNoDataHandlerError, "no importer or handler for this data"},
      {kCannotOpenHandlerError, "a component it needs cannot be opened"},
      {kHostLibraryAbsentError, "the host library is not available"},
      {kNoDecompressorError, "no decompressor for this kind of image"},
      {kCodecUnimplementedError, "not implemented by the codec"},
      {kCodecFlushError, "cannot write the output"},
      {kCodecAbortError, "stopped"},
      {kCodecDataError, "bad image data"},
      {kCodecConditionError, "depth or condition the codec cannot handle"},
      {kUnsupportedImageError, "unsupported image variant"},
      {kBadSelectorError, "operation not supported"},
  };
  for (const auto& k : kKnown)
    if (k.code == error) return std::string(k.text) + " (" + std::to_string(error) + ")";
  return "error " + std::to_string(error);
}

int fail(const std::string& file, const std::string& what) {
  std::fprintf(stderr, "velumar: %s: %s\n", file.c_str(), what.c_str());
  return 1;
}

int fail(const std::string& file, int32_t error) { return fail(file, describeError(error)); }

void Instance::reset(ComponentInstance instance) {
  if (instance_) hostapi::CloseComponentInstance(instance_);
  instance_ = instance;
}

void HandleReleaser::operator()(uint8_t** handle) const {
  if (handle) hostapi::ReleaseHandle(handle);
}

Instance openImporter(const std::string& path, OSErr* error) {
  const ComponentInstance importer = host::openImporterForFile(path, error);
  if (!importer) return Instance();
  // The command works on the stored pixel grid, as other tools do: an
  // importer's default matrix squares non-square pixels for display, which
  // would stretch the output; the resolution travels as metadata instead.
  Matrix identity;
  hostapi::MakeIdentityMatrix(&identity);
  host::callComponent(importer, importer_selectors::kSetMatrix, static_cast<const Matrix*>(&identity));
  return Instance(importer);
}

std::string importerName(ComponentInstance importer) {
  const auto info = host::componentInfo(hostapi::ComponentOfInstance(importer));
  return info ? info->name : std::string("?");
}

}  // namespace velumar::cli
