#include "host/codecs/jpeg/jpeg_decoder.h"
#include "host/codecs/jpeg/jpeg_header.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

// jpeglib.h needs size_t and FILE declared before it, and jerror.h the
// configuration that jpeglib.h brings.
#include <jpeglib.h>
#include <jerror.h>

namespace velumar::jpeg {
namespace {

// libjpeg reports fatal errors through error_exit, which must not return.
// Ours records what went wrong and jumps back to the guarded call in
// Decoder::State::run. Only C frames of libjpeg and our callbacks (which
// hold no objects with destructors) lie between, so the jump skips nothing
// that needs unwinding.
struct ErrorManager {
  jpeg_error_mgr pub{};
  std::jmp_buf jump{};
  Status status = Status::ok;
};

// Pulls pieces from an Input. When the input ends, EOI markers are supplied
// as libjpeg's own sources do, so that a stream that merely lacks its EOI
// still decodes; entropy data cut short makes libjpeg warn, and that
// warning is fatal here (see emitMessage).
struct SourceManager {
  jpeg_source_mgr pub{};
  Input* input = nullptr;
  bool ended = false;
};

struct ProgressManager {
  jpeg_progress_mgr pub{};
  int maxScans = 0;
};

constexpr JOCTET kFakeEOI[2] = {0xFF, JPEG_EOI};

ErrorManager& errorOf(j_common_ptr cinfo) { return *reinterpret_cast<ErrorManager*>(cinfo->err); }

bool sourceEnded(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return false;
  auto* src = reinterpret_cast<j_decompress_ptr>(cinfo)->src;
  return src && reinterpret_cast<SourceManager*>(src)->ended;
}

[[noreturn]] void fail(j_common_ptr cinfo, Status status) {
  ErrorManager& error = errorOf(cinfo);
  // Whatever went wrong once the data had run out is a truncation.
  error.status = sourceEnded(cinfo) ? Status::truncated : status;
  std::longjmp(error.jump, 1);
}

Status classify(int code) {
  switch (code) {
    case JERR_OUT_OF_MEMORY:
      return Status::outOfMemory;
    case JERR_NO_BACKING_STORE:  // the memory limit was reached
    case JERR_TFILE_CREATE:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
      return Status::tooLarge;
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_ARITH_NOTIMPL:
    case JERR_BAD_PRECISION:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_EMPTY_IMAGE:
    case JERR_COMPONENT_COUNT:
      return Status::unsupported;
    default:
      return Status::malformed;
  }
}

void errorExit(j_common_ptr cinfo) { fail(cinfo, classify(cinfo->err->msg_code)); }

// Warnings that mean image data was lost end the decode; the others
// (extraneous bytes between segments, odd progression or marker versions)
// are what real files carry and libjpeg reads past them.
void emitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  switch (cinfo->err->msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_JPEG_EOF:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      fail(cinfo, Status::malformed);
    default:
      return;
  }
}

void outputMessage(j_common_ptr) {}  // the host does not print

void initSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  if (!src->ended) {
    // An empty piece is the Input's way of saying the data has ended.
    const std::span<const uint8_t> piece = src->input->next();
    if (!piece.empty()) {
      src->pub.next_input_byte = piece.data();
      src->pub.bytes_in_buffer = piece.size();
      return TRUE;
    }
    src->ended = true;
  }
  src->pub.next_input_byte = kFakeEOI;
  src->pub.bytes_in_buffer = sizeof kFakeEOI;
  return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
  auto remaining = static_cast<unsigned long>(count);
  while (remaining > src->pub.bytes_in_buffer) {
    remaining -= src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
    fillInputBuffer(cinfo);
    if (src->ended) return;  // nothing left to skip over
  }
  src->pub.next_input_byte += remaining;
  src->pub.bytes_in_buffer -= remaining;
}

void termSource(j_decompress_ptr) {}

void progressMonitor(j_common_ptr cinfo) {
  auto* progress = reinterpret_cast<ProgressManager*>(cinfo->progress);
  auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (dinfo->input_scan_number > progress->maxScans) fail(cinfo, Status::tooLarge);
}

// CMYK samples to RGB. Inverted (Adobe) samples hold 255 - ink, so each
// channel is the product of its sample and K; this is libjpeg's tools'
// formula, R = round(C K / 255), in integers.
inline uint8_t inkProduct(unsigned a, unsigned b) { return static_cast<uint8_t>((a * b + 127) / 255); }

inline void cmykToRgb(const JSAMPLE* p, bool inverted, uint8_t* r, uint8_t* g, uint8_t* b) {
  unsigned c = p[0], m = p[1], y = p[2], k = p[3];
  if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
  *r = inkProduct(c, k);
  *g = inkProduct(m, k);
  *b = inkProduct(y, k);
}

// libjpeg's RGB to luminance weights (ITU-R BT.601), 16.16.
inline uint8_t luminance(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
}

enum class RowKind : uint8_t {
  copy,          // libjpeg writes the layout itself
  invertGrey,    // grey to the host's white-zero grey
  cmykToArgb,
  cmykToGrey,
  rawToArgb,
  rawToGrey,
  yccaToArgb,
};

// JFIF's YCbCr to RGB (ITU-R BT.601 full range) in 16.16 fixed point, the
// integer form libjpeg's tools use, so that colours match a djpeg decode.
inline uint8_t clampSample(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
inline void yccToRgb(int y, int cb, int cr, uint8_t* rgb) {
  constexpr int kHalf = 1 << 15;
  cb -= 128;
  cr -= 128;
  rgb[0] = clampSample(y + ((91881 * cr + kHalf) >> 16));
  rgb[1] = clampSample(y + ((-22554 * cb - 46802 * cr + kHalf) >> 16));
  rgb[2] = clampSample(y + ((116130 * cb + kHalf) >> 16));
}

void convertRow(RowKind kind, const JSAMPLE* in, int components, bool inverted, bool invertGrey, uint8_t* out,
                uint32_t width, int bytesPerPixel) {
  switch (kind) {
    case RowKind::copy:
      std::copy(in, in + static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel), out);
      return;
    case RowKind::invertGrey:
      for (uint32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(255 - in[x]);
      return;
    case RowKind::cmykToArgb:
      for (uint32_t x = 0; x < width; ++x, in += 4, out += 4) {
        out[0] = 0xFF;
        cmykToRgb(in, inverted, out + 1, out + 2, out + 3);
      }
      return;
    case RowKind::cmykToGrey:
      for (uint32_t x = 0; x < width; ++x, in += 4) {
        uint8_t r = 0, g = 0, b = 0;
        cmykToRgb(in, inverted, &r, &g, &b);
        const uint8_t y = luminance(r, g, b);
        out[x] = invertGrey ? static_cast<uint8_t>(255 - y) : y;
      }
      return;
    case RowKind::rawToArgb:
      for (uint32_t x = 0; x < width; ++x, in += components, out += 4) {
        switch (components) {
          case 1: out[0] = 0xFF, out[1] = out[2] = out[3] = in[0]; break;
          case 2: out[0] = in[1], out[1] = out[2] = out[3] = in[0]; break;
          case 3: out[0] = 0xFF, out[1] = in[0], out[2] = in[1], out[3] = in[2]; break;
          default: out[0] = in[3], out[1] = in[0], out[2] = in[1], out[3] = in[2]; break;
        }
      }
      return;
    case RowKind::yccaToArgb:
      for (uint32_t x = 0; x < width; ++x, in += components, out += 4) {
        out[0] = components > 3 ? in[3] : 0xFF;
        yccToRgb(in[0], in[1], in[2], out + 1);
      }
      return;
    case RowKind::rawToGrey:
      for (uint32_t x = 0; x < width; ++x, in += components)
        out[x] = invertGrey ? static_cast<uint8_t>(255 - in[0]) : in[0];
      return;
  }
}

}  // namespace

struct Decoder::State {
  jpeg_decompress_struct cinfo{};
  ErrorManager error;
  SourceManager source;
  ProgressManager progress;
  bool created = false;

  ~State() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }

  void install() {
    cinfo.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = errorExit;
    error.pub.emit_message = emitMessage;
    error.pub.output_message = outputMessage;
  }

  Status create() {
    install();
    if (setjmp(error.jump)) {
      jpeg_destroy_decompress(&cinfo);
      return error.status;
    }
    jpeg_create_decompress(&cinfo);
    created = true;
    return Status::ok;
  }

  // Everything that may reach error_exit runs in here. Locals are scalars
  // and pointers only, and none is read after the jump.
  Status run(Input& input, const Options& options, const Rows& rows, const Limits& limits, FrameInfo* frame) {
    error.status = Status::ok;
    source.input = &input;
    source.ended = false;
    source.pub.next_input_byte = nullptr;
    source.pub.bytes_in_buffer = 0;
    source.pub.init_source = initSource;
    source.pub.fill_input_buffer = fillInputBuffer;
    source.pub.skip_input_data = skipInputData;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = termSource;
    progress.pub.progress_monitor = progressMonitor;
    progress.maxScans = limits.maxScans;

    if (setjmp(error.jump)) {
      jpeg_abort_decompress(&cinfo);
      return error.status;
    }
    cinfo.src = &source.pub;
    cinfo.progress = &progress.pub;
    cinfo.mem->max_memory_to_use = limits.maxDecoderMemory;

    // A tables-only stream may come first (abbreviated streams keep their
    // tables apart); it loads tables and the image stream follows.
    int header = jpeg_read_header(&cinfo, FALSE);
    for (int tablesOnly = 0; header == JPEG_HEADER_TABLES_ONLY && !source.ended; ++tablesOnly) {
      if (tablesOnly == 4) fail(reinterpret_cast<j_common_ptr>(&cinfo), Status::malformed);
      header = jpeg_read_header(&cinfo, FALSE);
    }
    if (header != JPEG_HEADER_OK) fail(reinterpret_cast<j_common_ptr>(&cinfo), Status::malformed);

    if (frame) *frame = {cinfo.image_width, cinfo.image_height, cinfo.num_components};
    if (cinfo.image_width > limits.maxWidth || cinfo.image_height > limits.maxHeight ||
        uint64_t{cinfo.image_width} * cinfo.image_height > limits.maxPixels ||
        (limits.dataSize > 0 &&
         !claimFitsData(cinfo.image_width, cinfo.image_height,
                        cinfo.arith_code ? FrameKind::arithmeticSequential : FrameKind::baseline, limits.dataSize))) {
      jpeg_abort_decompress(&cinfo);
      return Status::tooLarge;
    }

    const bool grey = options.layout != PixelLayout::argb;
    const bool invertGrey = options.layout == PixelLayout::whiteZeroGrey;
    const bool inverted = cinfo.saw_Adobe_marker;
    RowKind kind = RowKind::copy;
    if (options.rawComponents) {
      cinfo.jpeg_color_space = JCS_UNKNOWN;
      cinfo.out_color_space = JCS_UNKNOWN;
      kind = grey ? RowKind::rawToGrey : RowKind::rawToArgb;
      if (options.yccWithAlpha && !grey) {
        if (cinfo.num_components < 3) fail(reinterpret_cast<j_common_ptr>(&cinfo), Status::unsupported);
        kind = RowKind::yccaToArgb;
      }
    } else {
      switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB:
          cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_ARGB;
          kind = invertGrey ? RowKind::invertGrey : RowKind::copy;
          break;
        case JCS_CMYK:
        case JCS_YCCK:
          cinfo.out_color_space = JCS_CMYK;
          kind = grey ? RowKind::cmykToGrey : RowKind::cmykToArgb;
          break;
        default:
          jpeg_abort_decompress(&cinfo);
          return Status::unsupported;
      }
    }
    // libjpeg's defaults are its tools' defaults; set them explicitly all
    // the same, since they decide the pixels.
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = TRUE;
    cinfo.quantize_colors = FALSE;
    cinfo.scale_num = cinfo.scale_denom = 1;

    jpeg_start_decompress(&cinfo);
    const uint32_t height = cinfo.output_height;
    const auto endRow = static_cast<uint32_t>(std::clamp<int64_t>(rows.endRow, 0, height));
    const auto firstRow = static_cast<uint32_t>(std::clamp<int64_t>(rows.firstRow, 0, endRow));
    const auto firstColumn = static_cast<uint32_t>(std::clamp<int64_t>(rows.firstColumn, 0, cinfo.output_width));
    const auto width = static_cast<uint32_t>(std::clamp<int64_t>(rows.width, 0, cinfo.output_width - firstColumn));
    const int bytesPerPixel = grey ? 1 : 4;
    JSAMPARRAY scratch = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                    cinfo.output_width * static_cast<JDIMENSION>(cinfo.output_components), 1);
    while (cinfo.output_scanline < endRow) {
      const JDIMENSION y = cinfo.output_scanline;
      if (jpeg_read_scanlines(&cinfo, scratch, 1) != 1) fail(reinterpret_cast<j_common_ptr>(&cinfo), Status::malformed);
      if (y < firstRow || !rows.first) continue;
      uint8_t* out = rows.first + static_cast<std::ptrdiff_t>(y - firstRow) * rows.rowBytes;
      const JSAMPLE* in = scratch[0] + static_cast<std::size_t>(firstColumn) * static_cast<std::size_t>(cinfo.output_components);
      convertRow(kind, in, cinfo.output_components, inverted, invertGrey, out, width, bytesPerPixel);
    }
    // The rows are done: whatever follows (EOI, trailing bytes) is not
    // read. Aborting keeps the tables for a later abbreviated stream.
    jpeg_abort_decompress(&cinfo);
    return Status::ok;
  }
};

Decoder::Decoder() = default;
Decoder::~Decoder() = default;

Status Decoder::decode(Input& input, const Options& options, const Rows& rows, const Limits& limits, FrameInfo* frame) {
  if (rows.first && rows.rowBytes <= 0) return Status::badRequest;
  if (!state_) {
    auto state = std::unique_ptr<State>(new (std::nothrow) State);
    if (!state) return Status::outOfMemory;
    if (Status s = state->create(); s != Status::ok) return s;
    state_ = std::move(state);
  }
  return state_->run(input, options, rows, limits, frame);
}

Status decode(Input& input, const Options& options, const Rows& rows, const Limits& limits, FrameInfo* frame) {
  Decoder decoder;
  return decoder.decode(input, options, rows, limits, frame);
}

}  // namespace velumar::jpeg
