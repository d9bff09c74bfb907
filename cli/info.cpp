// velumar info: which importer takes a file and what it says of the image.
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/session.h"

namespace velumar::cli {
namespace {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

// One layer of a layered image, as its importer's metadata describes it.
struct LayerInfo {
  int32_t index = 0;
  std::string name;  // UTF-8
  int32_t left = 0, top = 0, width = 0, height = 0;
  std::string blendMode;
  int opacity = 255;
};

struct ImageInfo {
  std::string importer;
  std::vector<LayerInfo> layers;
  ImageDescriptor descriptor{};
  std::vector<std::pair<OSType, int64_t>> extensions;  // type, size
  int32_t imageCount = 1;
  int64_t profileSize = 0;
};

double fixedToDouble(Fixed f) { return f / 65536.0; }

// UTF-16 big-endian to UTF-8.
std::string utf8FromUtf16be(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t c = static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t low = static_cast<uint32_t>(bytes[i + 2] << 8 | bytes[i + 3]);
      if (low >= 0xDC00 && low < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), i += 2;
    }
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
    else if (c < 0x10000)
      out += static_cast<char>(0xE0 | c >> 12), out += static_cast<char>(0x80 | (c >> 6 & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
    else
      out += static_cast<char>(0xF0 | c >> 18), out += static_cast<char>(0x80 | (c >> 12 & 0x3F)),
          out += static_cast<char>(0x80 | (c >> 6 & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The images after the first of a layered file: importers that describe
// layers give each one's blend mode ("lmod"), opacity ("lopa") and name
// (text item (c)lnm, or "luni" in UTF-16) as metadata, and place it with the
// default matrix. Leaves the importer at the image it was on.
void describeLayers(ComponentInstance importer, int32_t current, ImageInfo& info) {
  for (int32_t index = 2; index <= info.imageCount; ++index) {
    if (host::callComponent(importer, importer_selectors::kSetImageIndex, index) != 0) break;
    UserData list = nullptr;
    if (hostapi::NewUserDataList(&list) != kNoError) break;
    LayerInfo layer;
    layer.index = index;
    uint8_t mode[4] = {}, opacity = 255;
    const bool isLayer = host::callComponent(importer, importer_selectors::kMetadata, list) == 0 &&
                         hostapi::FetchUserDataBytes(list, fourcc("lmod"), 1, mode, 4) == kNoError;
    if (isLayer) {
      layer.blendMode = fourccText(loadU32be(mode));
      if (hostapi::FetchUserDataBytes(list, fourcc("lopa"), 1, &opacity, 1) == kNoError) layer.opacity = opacity;
      Handle text = hostapi::AllocHandle(0);
      if (text && hostapi::ReadUserDataItem(list, text, fourcc("luni"), 1) == kNoError) {
        layer.name = utf8FromUtf16be(std::vector<uint8_t>(*text, *text + hostapi::HandleByteCount(text)));
      } else if (text && hostapi::ReadUserDataText(list, text, 0xA96C6E6D, 1, 0) == kNoError) {
        layer.name.assign(reinterpret_cast<const char*>(*text), static_cast<size_t>(hostapi::HandleByteCount(text)));
      }
      if (text) hostapi::ReleaseHandle(text);
      Matrix matrix;
      if (host::callComponent(importer, importer_selectors::kDefaultMatrix, &matrix) == 0)
        layer.left = matrix.m[2][0] >> 16, layer.top = matrix.m[2][1] >> 16;
      Handle descriptor = nullptr;
      if (host::callComponent(importer, importer_selectors::kImageDescriptor, &descriptor) == 0 && descriptor) {
        const auto& d = *reinterpret_cast<const ImageDescriptor*>(*descriptor);
        layer.width = d.width, layer.height = d.height;
        hostapi::ReleaseHandle(descriptor);
      }
    }
    hostapi::DisposeUserDataList(list);
    if (!isLayer) break;
    info.layers.push_back(layer);
  }
  host::callComponent(importer, importer_selectors::kSetImageIndex, std::max(current, 1));
}

int32_t describe(ComponentInstance importer, int32_t index, ImageInfo& info) {
  info.importer = importerName(importer);
  host::callComponent(importer, importer_selectors::kImageCount, &info.imageCount);
  if (index > 1 && index > info.imageCount) return kParamError;
  if (index <= 1 && info.imageCount > 1) describeLayers(importer, index, info);
  if (index > 0)
    if (ComponentResult err = host::callComponent(importer, importer_selectors::kSetImageIndex, index)) return err;
  Handle descriptor = nullptr;
  if (ComponentResult err = host::callComponent(importer, importer_selectors::kImageDescriptor, &descriptor)) return err;
  if (!descriptor) return kCodecDataError;
  OwnedHandle owned(descriptor);
  std::memcpy(&info.descriptor, *descriptor, sizeof info.descriptor);
  int32_t count = 0;
  hostapi::CountDescriptorExtensions(descriptor, 0, &count);
  std::vector<std::pair<OSType, int32_t>> seen;  // type, how many of it so far
  for (int32_t i = 1; i <= count; ++i) {
    OSType type = 0;
    if (hostapi::GetDescriptorExtensionType(descriptor, i, &type) != kNoError) continue;
    int32_t nth = 1;
    for (auto& [t, n] : seen)
      if (t == type) nth = ++n;
    if (nth == 1) seen.emplace_back(type, 1);
    Handle extension = nullptr;
    int64_t size = 0;
    if (hostapi::GetDescriptorExtension(descriptor, &extension, type, nth) == kNoError && extension) {
      size = hostapi::HandleByteCount(extension);
      hostapi::ReleaseHandle(extension);
    }
    info.extensions.emplace_back(type, size);
  }
  Handle profile = nullptr;
  if (host::callComponent(importer, importer_selectors::kColorProfile, &profile) == 0 && profile) {
    info.profileSize = hostapi::HandleByteCount(profile);
    hostapi::ReleaseHandle(profile);
  }
  return 0;
}

void printText(const std::string& file, const ImageInfo& info) {
  const auto& d = info.descriptor;
  std::printf("%s:\n", file.c_str());
  std::printf("  importer:    %s\n", info.importer.c_str());
  std::printf("  images:      %d\n", info.imageCount);
  std::printf("  codec:       '%s' %.*s\n", fourccText(d.codecType).c_str(), d.name[0], reinterpret_cast<const char*>(d.name + 1));
  std::printf("  size:        %d x %d\n", d.width, d.height);
  std::printf("  depth:       %d\n", d.depth);
  std::printf("  resolution:  %g x %g dpi\n", fixedToDouble(d.horizontalResolution), fixedToDouble(d.verticalResolution));
  std::printf("  data size:   %d\n", d.dataSize);
  std::printf("  version:     %d.%d, vendor '%s', spatial quality 0x%X\n", d.version, d.revisionLevel,
              fourccText(d.vendor).c_str(), d.spatialQuality);
  for (const auto& [type, size] : info.extensions)
    std::printf("  extension:   '%s' (%lld bytes)\n", fourccText(type).c_str(), static_cast<long long>(size));
  if (info.profileSize) std::printf("  profile:     %lld bytes\n", static_cast<long long>(info.profileSize));
  for (const auto& l : info.layers)
    std::printf("  layer %d:     \"%s\" %d x %d at (%d, %d), blend '%s', opacity %d\n", l.index, l.name.c_str(), l.width, l.height,
                l.left, l.top, l.blendMode.c_str(), l.opacity);
}

void printJson(const std::string& file, const ImageInfo& info, bool last) {
  const auto& d = info.descriptor;
  std::printf("  {\"file\": %s, \"importer\": %s, \"images\": %d, \"codec\": %s, \"codecName\": %s, ", jsonString(file).c_str(),
              jsonString(info.importer).c_str(), info.imageCount, jsonString(fourccText(d.codecType)).c_str(),
              jsonString(std::string(reinterpret_cast<const char*>(d.name + 1), d.name[0])).c_str());
  std::printf("\"width\": %d, \"height\": %d, \"depth\": %d, \"hres\": %g, \"vres\": %g, \"dataSize\": %d, ", d.width, d.height,
              d.depth, fixedToDouble(d.horizontalResolution), fixedToDouble(d.verticalResolution), d.dataSize);
  std::printf("\"extensions\": [");
  for (size_t i = 0; i < info.extensions.size(); ++i)
    std::printf("%s{\"type\": %s, \"size\": %lld}", i ? ", " : "", jsonString(fourccText(info.extensions[i].first)).c_str(),
                static_cast<long long>(info.extensions[i].second));
  std::printf("], \"profileSize\": %lld", static_cast<long long>(info.profileSize));
  if (!info.layers.empty()) {
    std::printf(", \"layers\": [");
    for (size_t i = 0; i < info.layers.size(); ++i) {
      const auto& l = info.layers[i];
      std::printf("%s{\"image\": %d, \"name\": %s, \"left\": %d, \"top\": %d, \"width\": %d, \"height\": %d, \"blendMode\": %s, "
                  "\"opacity\": %d}",
                  i ? ", " : "", l.index, jsonString(l.name).c_str(), l.left, l.top, l.width, l.height, jsonString(l.blendMode).c_str(),
                  l.opacity);
    }
    std::printf("]");
  }
  std::printf("}%s\n", last ? "" : ",");
}

}  // namespace

int runInfo(const std::vector<std::string>& args) {
  bool json = false;
  int32_t index = 0;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::printf(
          "usage: velumar info [--json] [--image N] FILE...\n\n"
          "Shows which importer takes each file and the image it describes: codec,\n"
          "size, depth, resolution, descriptor extensions, image count and colour\n"
          "profile, and the layers of layered files.\n\n"
          "  --json      one JSON array for scripts\n"
          "  --image N   describe image N (1-based) of files holding several\n");
      return 0;
    }
    if (a == "--json") json = true;
    else if (a == "--image" && i + 1 < args.size()) index = std::atoi(args[++i].c_str());
    else if (!a.empty() && a[0] == '-' && a != "-") return std::fprintf(stderr, "velumar info: unknown option '%s'\n", a.c_str()), 2;
    else files.push_back(a);
  }
  if (files.empty()) return std::fprintf(stderr, "usage: velumar info [--json] [--image N] FILE...\n"), 2;
  startHost();
  int status = 0;
  if (json) std::printf("[\n");
  for (size_t i = 0; i < files.size(); ++i) {
    OSErr err = 0;
    Instance importer = openImporter(files[i], &err);
    if (!importer) {
      status = fail(files[i], err);
      continue;
    }
    ImageInfo info;
    if (int32_t e = describe(*importer, index, info)) {
      status = fail(files[i], e);
      continue;
    }
    if (json) printJson(files[i], info, i + 1 == files.size());
    else printText(files[i], info);
  }
  if (json) std::printf("]\n");
  return status;
}

}  // namespace velumar::cli
