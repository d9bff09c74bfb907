// velumar convert: draws a file through its importer and writes the pixels
// (.pam, .ppm, .pgm, .pbm outputs, in netpbm's conventions), or hands the
// image to the exporter of the output's kind (cli/export.cpp).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "cli/commands.h"
#include "cli/export.h"
#include "cli/export_options.h"
#include "cli/partial_output.h"
#include "cli/session.h"

namespace velumar::cli {
namespace {

namespace fs = std::filesystem;

enum class Output { pam, ppm, pgm, pbm };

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

bool hasColorTable(Handle descriptor) {
  Handle table = nullptr;
  if (hostapi::GetDescriptorColorTable(descriptor, &table) != kNoError || !table) return false;
  hostapi::ReleaseHandle(table);
  return true;
}

// The offscreen the image draws into: deep formats keep their 16-bit
// samples, bilevel images draw as bits, other grey images (and every image
// bound for .pbm) as grey, everything else as 32-bit ARGB.
Layout chooseLayout(Handle descriptor, Output output) {
  const auto& d = *reinterpret_cast<const ImageDescriptor*>(*descriptor);
  OSType space = 0;
  hasExtension(descriptor, kPixelFormatExtension, &space);
  const bool deep = space == kGrey16PixelFormat || space == kGreyAlpha32PixelFormat || space == kRGB48PixelFormat ||
                    space == kARGB64PixelFormat;
  // Depth 1 without a colour table of its own is black and white.
  const bool bilevel = d.depth == 1 && !hasColorTable(descriptor);
  bool grey = bilevel || (d.depth >= 33 && d.depth <= 40) || space == kGrey16PixelFormat || space == kGreyAlpha32PixelFormat;
  bool alpha = d.depth == 32 || space == kGreyAlpha32PixelFormat || space == kARGB64PixelFormat;
  // Other images go to PBM through grey, cut at half brightness.
  if (output == Output::pbm) return {bilevel ? OSType{1} : OSType{40}, true, false, false};
  if (output == Output::pgm) grey = true, alpha = false;
  if (output == Output::ppm) grey = false, alpha = false;
  if (deep) {
    if (grey) return {alpha ? kGreyAlpha32PixelFormat : kGrey16PixelFormat, true, alpha, true};
    return {alpha ? kARGB64PixelFormat : kRGB48PixelFormat, false, alpha, true};
  }
  if (bilevel && grey) return {OSType{1}, true, false, false};
  return {grey ? OSType{40} : OSType{32}, grey, alpha, false};
}

std::string header(Output output, const Layout& layout, int width, int height) {
  const std::string size = std::to_string(width) + " " + std::to_string(height) + "\n";
  if (output == Output::pbm) return "P4\n" + size;
  const std::string maxval = layout.deep ? "65535" : "255";
  if (output == Output::ppm) return "P6\n" + size + maxval + "\n";
  if (output == Output::pgm) return "P5\n" + size + maxval + "\n";
  const int depth = (layout.grey ? 1 : 3) + (layout.alpha ? 1 : 0);
  const char* tuple = layout.grey ? (layout.alpha ? "GRAYSCALE_ALPHA" : "GRAYSCALE") : (layout.alpha ? "RGB_ALPHA" : "RGB");
  return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " + std::to_string(depth) +
         "\nMAXVAL " + maxval + "\nTUPLTYPE " + tuple + "\nENDHDR\n";
}

// Bytes of one netpbm row.
size_t outputRowBytes(Output output, const Layout& layout, int width) {
  if (output == Output::pbm) return (static_cast<size_t>(width) + 7) / 8;
  const size_t channels = (layout.grey ? 1 : 3) + (layout.alpha ? 1 : 0);
  return static_cast<size_t>(width) * channels * (layout.deep ? 2 : 1);
}

// ---- Rows ---------------------------------------------------------------------
// One row of the offscreen as netpbm samples: colour then alpha, big-endian
// 16-bit samples when deep, grey 0 black, bits 1 black.

using RowWriter = void (*)(const uint8_t* in, size_t width, uint8_t* out);

void argbToRgbScalar(const uint8_t* in, size_t n, uint8_t* o) {
  for (size_t x = 0; x < n; ++x, in += 4, o += 3) o[0] = in[1], o[1] = in[2], o[2] = in[3];
}

#if defined(__x86_64__)
// Four pixels per shuffle; each 16-byte store writes 4 bytes past the 12 it
// means, which the next store (or the scalar tail) overwrites, so the loop
// stops while at least 6 pixels remain.
__attribute__((target("ssse3"))) void argbToRgbSsse3(const uint8_t* in, size_t n, uint8_t* o) {
  const __m128i drop = _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
  size_t x = 0;
  for (; x + 6 <= n; x += 4, in += 16, o += 12)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), drop));
  argbToRgbScalar(in, n - x, o);
}
#endif

void argbToRgb(const uint8_t* in, size_t n, uint8_t* o) {
#if defined(__x86_64__)
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle) return argbToRgbSsse3(in, n, o);
#endif
  argbToRgbScalar(in, n, o);
}

void argbToRgba(const uint8_t* in, size_t n, uint8_t* o) {
  for (size_t x = 0; x < n; ++x, in += 4, o += 4) o[0] = in[1], o[1] = in[2], o[2] = in[3], o[3] = in[0];
}

void invertedGrey(const uint8_t* in, size_t n, uint8_t* o) {
  for (size_t x = 0; x < n; ++x) o[x] = static_cast<uint8_t>(255 - in[x]);  // the host's grey has 0 white
}

// Eight grey samples for each byte of bits, the first pixel in the high bit.
const std::array<std::array<uint8_t, 8>, 256>& bitSamples() {
  static const auto table = [] {
    std::array<std::array<uint8_t, 8>, 256> t{};
    for (int b = 0; b < 256; ++b)
      for (int i = 0; i < 8; ++i) t[b][i] = (b >> (7 - i)) & 1 ? 0 : 255;
    return t;
  }();
  return table;
}

void bitsToGrey(const uint8_t* in, size_t n, uint8_t* o) {
  const auto& table = bitSamples();
  size_t x = 0;
  for (; x + 8 <= n; x += 8) std::memcpy(o + x, table[*in++].data(), 8);
  if (x < n) std::memcpy(o + x, table[*in].data(), n - x);
}

// Packed as they are; the bits past the last pixel are cleared.
void bits(const uint8_t* in, size_t n, uint8_t* o) {
  const size_t bytes = (n + 7) / 8;
  std::memcpy(o, in, bytes);
  if (n % 8) o[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (n % 8));
}

// Grey cut at half brightness: darker than 128 is black.
void thresholdBits(const uint8_t* in, size_t n, uint8_t* o) {
  std::memset(o, 0, (n + 7) / 8);
  for (size_t x = 0; x < n; ++x)
    if (in[x] > 127) o[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));  // the host's grey has 0 white
}

void samples16(const uint8_t* in, size_t n, uint8_t* o) { std::memcpy(o, in, n * 2); }
void samples48(const uint8_t* in, size_t n, uint8_t* o) { std::memcpy(o, in, n * 6); }

void greyAlpha16(const uint8_t* in, size_t n, uint8_t* o) {
  for (size_t x = 0; x < n; ++x, in += 4, o += 4) o[0] = in[2], o[1] = in[3], o[2] = in[0], o[3] = in[1];
}

void argb64(const uint8_t* in, size_t n, uint8_t* o) {
  for (size_t x = 0; x < n; ++x, in += 8, o += 8) {
    std::memcpy(o, in + 2, 6);
    o[6] = in[0], o[7] = in[1];
  }
}

RowWriter rowWriter(Output output, const Layout& layout) {
  switch (layout.format) {
    case 1: return output == Output::pbm ? &bits : &bitsToGrey;
    case 40: return output == Output::pbm ? &thresholdBits : &invertedGrey;
    case 32: return layout.alpha ? &argbToRgba : &argbToRgb;
    case kGrey16PixelFormat: return &samples16;
    case kRGB48PixelFormat: return &samples48;
    case kGreyAlpha32PixelFormat: return &greyAlpha16;
    case kARGB64PixelFormat: return &argb64;
    default: return nullptr;
  }
}

// ---- The output file ----------------------------------------------------------

// The netpbm kind OUT's extension names (in any case), or --to names.
std::optional<Output> netpbmOutput(const ConvertOptions& options) {
  if (options.files.size() != 2) return std::nullopt;
  std::string kind = options.to ? "." + *options.to : fs::path(options.files[1]).extension().string();
  for (auto& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (kind == ".pam") return Output::pam;
  if (kind == ".ppm") return Output::ppm;
  if (kind == ".pgm") return Output::pgm;
  if (kind == ".pbm") return Output::pbm;
  return std::nullopt;
}

bool writeAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n, count -= static_cast<size_t>(n);
  }
  return true;
}

// The header, then the offscreen's rows converted a quarter megabyte at a
// time (a buffer that stays in cache).
// The file's full size is known, so its blocks are reserved first: the
// file system then allocates them once rather than as the data arrives.
bool writePixels(int fd, const std::string& head, const PixelMap& map, int32_t rowBytes, int height, size_t width,
                 size_t outRow, RowWriter writer) {
  (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(head.size() + outRow * static_cast<size_t>(height)));
  const size_t rowsPerChunk = std::max<size_t>(1, (size_t{256} << 10) / std::max<size_t>(outRow, 1));
  std::vector<uint8_t> chunk(head.begin(), head.end());
  chunk.resize(head.size() + rowsPerChunk * outRow);
  size_t used = head.size();
  for (int y = 0; y < height; ++y) {
    writer(map.baseAddress + static_cast<int64_t>(y) * rowBytes, width, chunk.data() + used);
    used += outRow;
    if (used + outRow > chunk.size() || y + 1 == height) {
      if (!writeAll(fd, chunk.data(), used)) return false;
      used = 0;
    }
  }
  return true;
}

int convertFile(const std::string& in, const std::string& out, Output output, int32_t index) {
  std::string problem;
  Instance importer = openInput(in, index, &problem);
  if (!importer) return fail(in, problem);
  Handle raw = nullptr;
  if (ComponentResult e = host::callComponent(*importer, importer_selectors::kImageDescriptor, &raw)) return fail(in, e);
  if (!raw) return fail(in, kCodecDataError);
  OwnedHandle descriptor(raw);
  const auto d = *reinterpret_cast<const ImageDescriptor*>(*raw);
  const Layout layout = chooseLayout(raw, output);
  const RowWriter writer = rowWriter(output, layout);
  if (!writer) return fail(in, kParamError);

  const Rect bounds{0, 0, d.height, d.width};
  DrawingPort* port = nullptr;
  if (OSErr e = hostapi::NewOffscreen(&port, layout.format, &bounds, nullptr, nullptr, 0)) return fail(in, e);
  const OwnedOffscreen offscreen(port);
  Handle pixelMapHandle = hostapi::OffscreenPixelMap(port);
  if (ComponentResult e = host::callComponent(*importer, importer_selectors::kSetDrawingTarget, port, static_cast<GraphicsDevice*>(nullptr)))
    return fail(in, e);
  // An image placed in a larger picture (a layer at its offset) is drawn
  // as its own pixels: the default matrix without its translation.
  Matrix matrix;
  if (host::callComponent(*importer, importer_selectors::kDefaultMatrix, &matrix) == 0 && (matrix.m[2][0] || matrix.m[2][1])) {
    matrix.m[2][0] = matrix.m[2][1] = 0;
    if (ComponentResult e = host::callComponent(*importer, importer_selectors::kSetMatrix, &matrix)) return fail(in, e);
  }
  if (ComponentResult e = host::callComponent(*importer, importer_selectors::kDraw)) return fail(in, e);
  if (int status = reportWarnings(in)) return status;

  PartialOutput partial;
  std::string why;
  if (!partial.reserve(out, &why)) return fail(out, why);
  const int fd = partial.openForWriting();
  if (fd < 0) return fail(out, std::strerror(errno));
  hostapi::PinPixels(pixelMapHandle);
  const PixelMap& map = *reinterpret_cast<const PixelMap*>(*pixelMapHandle);
  bool ok = writePixels(fd, header(output, layout, d.width, d.height), map, hostapi::GetPixelMapRowBytes(&map), d.height,
                        static_cast<size_t>(d.width), outputRowBytes(output, layout, d.width), writer);
  hostapi::UnpinPixels(pixelMapHandle);
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) ok = false, error = errno;
  if (!ok) return fail(out, error ? std::strerror(error) : "cannot write the file");
  if (!partial.commit(out, &why)) return fail(out, why);
  return 0;
}

}  // namespace

// One IN to one OUT (options.files), through netpbm or an exporter.
int convertOne(ConvertOptions options) {
  std::string error;
  if (!options.files.empty() && options.files[0] == "-") {
    options.files[0] = inputPath("-", &error);
    if (options.files[0].empty()) return fail("standard input", error);
  }
  if (options.files.size() == 2 && !outputIsNotInput(options.files[0], options.files[1], &error))
    return fail(options.files[1], error);
  if (const auto output = netpbmOutput(options)) {
    ConvertOptions others = options;
    others.to.reset();
    static constexpr const char* kKinds[] = {"pam", "ppm", "pgm", "pbm"};
    if (hasExporterOptions(others))
      return fail(options.files[1], std::string("exporter options do not apply to .") + kKinds[static_cast<int>(*output)] + " outputs");
    startHost();
    return convertFile(options.files[0], options.files[1], *output, options.image);
  }
  return runExport(options);
}

// Every IN into DIR, each named after its input with the kind's extension;
// a failed one is reported and the others still converted.
int convertIntoFolder(const ConvertOptions& options) {
  std::string error;
  const std::string extension = outputExtension(options, &error);
  if (extension.empty()) return std::fprintf(stderr, "velumar convert: %s\n", error.c_str()), 2;
  if (options.files.empty()) return std::fprintf(stderr, "velumar convert: -o needs at least one IN\n"), 2;
  std::error_code ec;
  if (!fs::is_directory(*options.outputDir, ec)) return fail(*options.outputDir, "is not a folder");
  int status = 0;
  std::vector<fs::path> outputs;
  for (const std::string& in : options.files) {
    const std::string stem = in == "-" ? std::string("stdin") : fs::path(in).stem().string();
    const fs::path out = fs::path(*options.outputDir) / (stem + "." + extension);
    // Two inputs of one name would write the same output.
    if (std::find(outputs.begin(), outputs.end(), out) != outputs.end()) {
      status = fail(in, "its output " + out.string() + " is another input's");
      continue;
    }
    outputs.push_back(out);
    ConvertOptions one = options;
    one.outputDir.reset();
    one.files = {in, out.string()};
    if (int failed = convertOne(one)) status = failed;
  }
  return status;
}

int runConvert(const std::vector<std::string>& args) {
  ConvertOptions options;
  std::string error;
  if (!parseConvertOptions(args, knownExporters, options, &error)) return std::fprintf(stderr, "velumar convert: %s\n", error.c_str()), 2;
  if (options.help) {
    std::printf(
        "usage: velumar convert [OPTIONS] IN OUT\n"
        "       velumar convert --to TYPE [OPTIONS] IN... -o DIR\n"
        "       velumar convert --to TYPE [--settings FILE] [--dialog] --print-settings|--save-settings FILE\n\n"
        "Draws IN through the importer that takes it and writes OUT with the exporter\n"
        "of OUT's extension (listed below), or OUT as:\n"
        "  .pam   netpbm PAM: grey or RGB, with alpha when the image has it\n"
        "  .ppm   netpbm PPM (RGB)\n"
        "  .pgm   netpbm PGM (grey)\n"
        "  .pbm   netpbm PBM (black and white)\n"
        "Netpbm samples are 16-bit when the image is deeper than 8 bits per sample.\n"
        "OUT is written beside its final name and renamed when complete, so that a\n"
        "failed conversion leaves no partial file and an existing OUT untouched.\n"
        "IN '-' reads standard input; OUT '-' writes to standard output (with --to:\n"
        "an exporter, or pam, ppm, pgm, pbm). With -o DIR, each IN is written into\n"
        "DIR under its own name with the extension of --to's kind.\n"
        "A symbolic link OUT is written at its target; a device or FIFO is written\n"
        "directly. OUT may not be IN.\n\n"
        "%s",
        exportersHelp().c_str());
    return 0;
  }
  if (options.outputDir) return convertIntoFolder(options);
  return convertOne(options);
}

}  // namespace velumar::cli
