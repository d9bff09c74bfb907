// velumar convert: draws a file through its importer and writes the pixels
// (.pam, .ppm, .pgm outputs, in netpbm's conventions), or hands the image to
// the exporter of the output's kind (cli/export.cpp).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/export.h"
#include "cli/export_options.h"
#include "cli/session.h"

namespace velumar::cli {
namespace {

namespace fs = std::filesystem;

enum class Output { pam, ppm, pgm };

struct Layout {
  OSType format;   // offscreen pixel format
  bool grey;
  bool alpha;
  bool deep;       // 16-bit samples
};

bool hasExtension(Handle descriptor, OSType type, OSType* value) {
  Handle extension = nullptr;
  if (hostapi::GetDescriptorExtension(descriptor, &extension, type, 1) != kNoError || !extension) return false;
  bool ok = hostapi::HandleByteCount(extension) >= 4;
  if (ok && value) *value = loadU32be(*extension);
  hostapi::ReleaseHandle(extension);
  return ok;
}

// The offscreen the image draws into: deep formats keep their 16-bit
// samples, grey images draw as grey, everything else as 32-bit ARGB.
Layout chooseLayout(Handle descriptor, Output output) {
  const auto& d = *reinterpret_cast<const ImageDescriptor*>(*descriptor);
  OSType space = 0;
  hasExtension(descriptor, kPixelFormatExtension, &space);
  const bool deep = space == kGrey16PixelFormat || space == kGreyAlpha32PixelFormat || space == kRGB48PixelFormat ||
                    space == kARGB64PixelFormat;
  // Depth 1 is bilevel: black and white, written as grey.
  bool grey = d.depth == 1 || (d.depth >= 33 && d.depth <= 40) || space == kGrey16PixelFormat || space == kGreyAlpha32PixelFormat;
  bool alpha = d.depth == 32 || space == kGreyAlpha32PixelFormat || space == kARGB64PixelFormat;
  if (output == Output::pgm) grey = true, alpha = false;
  if (output == Output::ppm) grey = false, alpha = false;
  if (deep) {
    if (grey) return {alpha ? kGreyAlpha32PixelFormat : kGrey16PixelFormat, true, alpha, true};
    return {alpha ? kARGB64PixelFormat : kRGB48PixelFormat, false, alpha, true};
  }
  return {grey ? OSType{40} : OSType{32}, grey, alpha, false};
}

std::string header(Output output, const Layout& layout, int width, int height) {
  const int maxval = layout.deep ? 65535 : 255;
  if (output == Output::ppm) return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
  if (output == Output::pgm) return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
  const int depth = (layout.grey ? 1 : 3) + (layout.alpha ? 1 : 0);
  const char* tuple = layout.grey ? (layout.alpha ? "GRAYSCALE_ALPHA" : "GRAYSCALE") : (layout.alpha ? "RGB_ALPHA" : "RGB");
  return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " + std::to_string(depth) +
         "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + tuple + "\nENDHDR\n";
}

// One row of the offscreen as netpbm samples: colour then alpha, big-endian
// 16-bit samples when deep, grey 0 black.
void convertRow(const uint8_t* in, int width, const Layout& layout, const OSType format, std::vector<uint8_t>& out) {
  const size_t n = static_cast<size_t>(width);
  uint8_t* o = out.data();
  if (format == 40) {
    for (size_t x = 0; x < n; ++x) o[x] = static_cast<uint8_t>(255 - in[x]);  // the host's grey has 0 white
  } else if (format == 32) {
    if (layout.alpha) {
      for (size_t x = 0; x < n; ++x, in += 4, o += 4) o[0] = in[1], o[1] = in[2], o[2] = in[3], o[3] = in[0];
    } else {
      for (size_t x = 0; x < n; ++x, in += 4, o += 3) o[0] = in[1], o[1] = in[2], o[2] = in[3];
    }
  } else if (format == kGrey16PixelFormat || format == kRGB48PixelFormat) {
    std::memcpy(o, in, n * (format == kGrey16PixelFormat ? 2 : 6));
  } else if (format == kGreyAlpha32PixelFormat) {
    for (size_t x = 0; x < n; ++x, in += 4, o += 4) o[0] = in[2], o[1] = in[3], o[2] = in[0], o[3] = in[1];
  } else if (format == kARGB64PixelFormat) {
    for (size_t x = 0; x < n; ++x, in += 8, o += 8) {
      std::memcpy(o, in + 2, 6);
      o[6] = in[0], o[7] = in[1];
    }
  }
}

// Bytes of one netpbm row.
size_t outputRowBytes(const Layout& layout, int width) {
  const size_t channels = (layout.grey ? 1 : 3) + (layout.alpha ? 1 : 0);
  return static_cast<size_t>(width) * channels * (layout.deep ? 2 : 1);
}

struct PortCloser {
  void operator()(DrawingPort* port) const {
    if (port) hostapi::DisposeOffscreen(port);
  }
};

int convertFile(const std::string& in, const std::string& out, Output output, int32_t index) {
  OSErr err = 0;
  Instance importer = openImporter(in, &err);
  if (!importer) return fail(in, err);
  if (index > 0)
    if (ComponentResult e = host::callComponent(*importer, importer_selectors::kSetImageIndex, index)) return fail(in, e);
  Handle raw = nullptr;
  if (ComponentResult e = host::callComponent(*importer, importer_selectors::kImageDescriptor, &raw)) return fail(in, e);
  if (!raw) return fail(in, kCodecDataError);
  OwnedHandle descriptor(raw);
  const auto d = *reinterpret_cast<const ImageDescriptor*>(*raw);
  const Layout layout = chooseLayout(raw, output);

  const Rect bounds{0, 0, d.height, d.width};
  DrawingPort* port = nullptr;
  if (OSErr e = hostapi::NewOffscreen(&port, layout.format, &bounds, nullptr, nullptr, 0)) return fail(in, e);
  std::unique_ptr<DrawingPort, PortCloser> offscreen(port);
  Handle pixelMapHandle = hostapi::OffscreenPixelMap(port);
  if (ComponentResult e = host::callComponent(*importer, importer_selectors::kSetDrawingTarget, port, static_cast<GraphicsDevice*>(nullptr)))
    return fail(in, e);
  if (ComponentResult e = host::callComponent(*importer, importer_selectors::kDraw)) return fail(in, e);

  // Written beside the output and renamed, so that a failure leaves no
  // half-written file and an existing one intact.
  const fs::path target = out;
  fs::path partial = target;
  partial += ".partial-" + std::to_string(::getpid());
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (!file) return fail(out, std::strerror(errno));
  const std::string head = header(output, layout, d.width, d.height);
  bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size();
  hostapi::PinPixels(pixelMapHandle);
  const PixelMap& map = *reinterpret_cast<const PixelMap*>(*pixelMapHandle);
  const int32_t rowBytes = hostapi::GetPixelMapRowBytes(&map);
  std::vector<uint8_t> row(outputRowBytes(layout, d.width));
  for (int y = 0; ok && y < d.height; ++y) {
    convertRow(map.baseAddress + static_cast<int64_t>(y) * rowBytes, d.width, layout, layout.format, row);
    ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
  }
  hostapi::UnpinPixels(pixelMapHandle);
  ok = std::fclose(file) == 0 && ok;
  std::error_code ec;
  if (ok) fs::rename(partial, target, ec);
  if (!ok || ec) {
    fs::remove(partial, ec);
    return fail(out, ok ? ec.message() : std::string("cannot write the file"));
  }
  return 0;
}

}  // namespace

int runConvert(const std::vector<std::string>& args) {
  ConvertOptions options;
  std::string error;
  if (!parseConvertOptions(args, options, &error)) return std::fprintf(stderr, "velumar convert: %s\n", error.c_str()), 2;
  if (options.help) {
    std::printf(
        "usage: velumar convert [OPTIONS] IN OUT\n"
        "       velumar convert --to TYPE [--settings FILE] [--dialog] --print-settings|--save-settings FILE\n\n"
        "Draws IN through the importer that takes it and writes OUT with the exporter\n"
        "of OUT's extension (listed below), or OUT as:\n"
        "  .pam   netpbm PAM: grey or RGB, with alpha when the image has it\n"
        "  .ppm   netpbm PPM (RGB)\n"
        "  .pgm   netpbm PGM (grey)\n"
        "Netpbm samples are 16-bit when the image is deeper than 8 bits per sample.\n"
        "OUT is written beside its final name and renamed when complete, so that a\n"
        "failed conversion leaves no partial file and an existing OUT untouched.\n"
        "OUT '-' writes the exported file to standard output (with --to).\n\n"
        "%s",
        exportersHelp().c_str());
    return 0;
  }
  if (options.files.size() == 2 && !options.to) {
    const std::string extension = fs::path(options.files[1]).extension().string();
    std::optional<Output> output;
    if (extension == ".pam") output = Output::pam;
    else if (extension == ".ppm") output = Output::ppm;
    else if (extension == ".pgm") output = Output::pgm;
    if (output) {
      if (hasExporterOptions(options))
        return fail(options.files[1], "exporter options do not apply to ." + extension.substr(1) + " outputs");
      startHost();
      return convertFile(options.files[0], options.files[1], *output, options.image);
    }
  }
  return runExport(options);
}

}  // namespace velumar::cli
