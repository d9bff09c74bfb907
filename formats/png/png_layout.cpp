/*
 * Turns host pixel rows into PNG scanline bytes in three stages that share no state.
 * chooseSourceFormat settles what to request from the host; resolveLayout then maps the delivered
 * format to a PixelLayout; convertRow applies that layout row by row. Samples below 8 bits go
 * through a bit packer, whole-byte pixels through a byte gatherer whose template arguments list
 * source bytes in output order. convertRow relies on the combinations of source size and transform
 * that resolveLayout builds, so a new format has to be added in both places.
 */
#include "formats/png/png_layout.h"

#include <cstring>

namespace velumar::png {
namespace {

// Host pixel formats named by their pixel size.
constexpr OSType kFormat32Argb = 32;
// The grey formats are 32 plus the bits per pixel, which is why resolveLayout subtracts 32: 36
// means 4 bits.
constexpr OSType kFormatGrey1 = 33;
constexpr OSType kFormatGrey2 = 34;
constexpr OSType kFormatGrey4 = 36;
constexpr OSType kFormatGrey8 = 40;

// Gathers whole-byte pixels: output pixel i takes the bytes Map... of source
// pixel first + i * step. The byte map is a template argument so that the
// inner loop is fully unrolled; the common step of 1 gets a loop of its own
// with a constant stride, which the compiler vectorises.
template <std::size_t SourceBytes, std::size_t... Map>
void gather(const uint8_t* __restrict source, std::size_t first, std::size_t step, std::size_t count,
            uint8_t* __restrict out) {
  constexpr std::size_t kOutBytes = sizeof...(Map);
  constexpr std::size_t kMap[] = {Map...};
  source += first * SourceBytes;
  if (step == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t k = 0; k < kOutBytes; ++k) out[i * kOutBytes + k] = source[i * SourceBytes + kMap[k]];
    }
    return;
  }
  // With first 4, step 8 and 4-byte pixels, reading starts at byte 16 and moves on 32 bytes per
  // output pixel.
  const std::size_t stride = step * SourceBytes;
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < kOutBytes; ++k) out[i * kOutBytes + k] = source[i * stride + kMap[k]];
  }
}

// Sub-byte pixels (1, 2 or 4 bits), most significant first.
void gatherPacked(unsigned bits, const uint8_t* source, std::size_t first, std::size_t step, std::size_t count,
                  uint8_t* out) {
  const std::size_t bytes = (count * bits + 7) / 8;
  // Adjacent pixels starting at column 0 are already packed as PNG wants them; any other start or
  // step needs regrouping bit by bit.
  if (first == 0 && step == 1) {
    std::memcpy(out, source, bytes);
  } else {
    const unsigned mask = (1u << bits) - 1;
    unsigned accumulator = 0;
    unsigned filled = 0;
    std::size_t o = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t bit = (first + i * step) * bits;
      // The widths 1, 2 and 4 divide 8, so a pixel never straddles two bytes. Pixel 5 at 2 bits
      // has bit offset 10: byte 1, shifted right by 8 - 2 - 2 = 4.
      const unsigned value = (unsigned{source[bit / 8]} >> (8 - bits - bit % 8)) & mask;
      accumulator = (accumulator << bits) | value;
      filled += bits;
      if (filled == 8) {
        out[o++] = static_cast<uint8_t>(accumulator);
        accumulator = 0;
        filled = 0;
      }
    }
    // Left-aligns a partial last byte: three 2-bit pixels fill 6 bits, so they move up by 2.
    if (filled != 0) out[o] = static_cast<uint8_t>(accumulator << (8 - filled));
  }
  // Source bits past the row's last pixel are not pixels: clear them.
  const unsigned used = static_cast<unsigned>((count * bits) % 8);
  // Matters after the memcpy, which may bring stray source bits along. Three 2-bit pixels use 6
  // bits, giving the mask 0xFC. A count of 0 leaves used at 0, so bytes - 1 is not evaluated.
  if (used != 0) out[bytes - 1] &= static_cast<uint8_t>(0xFFu << (8 - used));
}

// Complementing a byte inverts its packed samples together, since each becomes its maximum minus
// its value: 2-bit 01 turns into 10. Cleared padding bits come out as ones.
void invertBytes(uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

constexpr PixelLayout makeLayout(uint8_t bitDepth, uint8_t samples, ColourType type, uint8_t sourceBits,
                                 RowTransform transform) {
  PixelLayout layout;
  layout.bitDepth = bitDepth;
  layout.samples = samples;
  layout.colourType = type;
  layout.sourceBits = sourceBits;
  layout.transform = transform;
  return layout;
}

}  // namespace

// The request is reset first, so a refused depth leaves it all zeros.
Status chooseSourceFormat(int16_t depth, OSType sourceFormat, SourceRequest& request) {
  request = {};
  switch (depth) {
    case 1:
    case 2:
    case 4:
    case 8:
      request.pixelSize = depth;
      request.bitsPerPixel = static_cast<uint32_t>(depth);
      return Status::success();
    case 33:
    case 34:
    case 36:
      request.pixelSize = depth;
      request.bitsPerPixel = static_cast<uint32_t>(depth - 32);
      return Status::success();
    case 40:
      // 16-bit grey is requested only when the source already holds it; other sources for depth 40
      // are asked for as 8-bit grey.
      if (sourceFormat == kFormatB16g) {
        request.pixelSize = 16;
        request.pixelFormat = kFormatB16g;
        request.bitsPerPixel = 16;
      } else {
        request.pixelSize = 40;
        request.bitsPerPixel = 8;
      }
      return Status::success();
    case 24:
    case 32:
      // Deep sources keep their own format at depth 24 as well as 32. kFormatB32a has the same 32
      // bits as plain ARGB, so only pixelFormat tells the two requests apart.
      if (sourceFormat == kFormatB64a || sourceFormat == kFormatB48r || sourceFormat == kFormatB32a) {
        const uint32_t bits = sourceFormat == kFormatB64a ? 64 : sourceFormat == kFormatB48r ? 48 : 32;
        request.pixelSize = static_cast<int16_t>(bits);
        request.pixelFormat = sourceFormat;
        request.bitsPerPixel = bits;
      } else {
        request.pixelSize = 32;
        request.bitsPerPixel = 32;
      }
      return Status::success();
    default:
      return cannotWrite("a depth or source format the writer does not take");
  }
}

// The delivered format drives the choice; depth only separates RGB from RGBA for 32-bit pixels,
// and grey from palette for formats 1 to 8. A refused format leaves layout untouched.
Status resolveLayout(int16_t depth, OSType sourceFormat, PixelLayout& layout) {
  switch (sourceFormat) {
    case kFormatB16g:
      layout = makeLayout(16, 1, ColourType::grey, 16, RowTransform::copy);
      return Status::success();
    case kFormatB32a:
      layout = makeLayout(16, 2, ColourType::greyAlpha, 32, RowTransform::alphaLast16);
      return Status::success();
    case kFormatB48r:
      layout = makeLayout(16, 3, ColourType::rgb, 48, RowTransform::copy);
      return Status::success();
    case kFormatB64a:
      layout = makeLayout(16, 4, ColourType::rgba, 64, RowTransform::alphaLast16);
      return Status::success();
    case kFormat32Argb:
      layout = depth == 24 ? makeLayout(8, 3, ColourType::rgb, 32, RowTransform::dropAlpha)
                           : makeLayout(8, 4, ColourType::rgba, 32, RowTransform::alphaLast8);
      return Status::success();
    case 1:
    case 2:
    case 4:
    case 8: {
      // Indexed pixels; a 1-bit image and the grey depths are grey.
      const auto bits = static_cast<uint8_t>(sourceFormat);
      // Format 4 with depth 36 becomes inverted grey, while format 4 with depth 4 stays a palette
      // image whose indices must not be inverted.
      if (depth == 1 || depth > 32) {
        layout = makeLayout(bits, 1, ColourType::grey, bits, RowTransform::invert);
      } else {
        layout = makeLayout(bits, 1, ColourType::palette, bits, RowTransform::copy);
      }
      return Status::success();
    }
    case kFormatGrey1:
    case kFormatGrey2:
    case kFormatGrey4:
    case kFormatGrey8: {
      const auto bits = static_cast<uint8_t>(sourceFormat - 32);
      layout = makeLayout(bits, 1, ColourType::grey, bits, RowTransform::invert);
      return Status::success();
    }
    default:
      return cannotWrite("a depth or source format the writer does not take");
  }
}

void convertRow(const PixelLayout& layout, const uint8_t* source, std::size_t first, std::size_t step,
                std::size_t count, uint8_t* out) {
  // Layouts below 8 bits have one sample per pixel, so the bit depth is also the source pixel
  // size.
  if (layout.bitDepth < 8) {
    gatherPacked(layout.bitDepth, source, first, step, count, out);
  } else {
    switch (layout.sourceBits) {
      case 8:
        gather<1, 0>(source, first, step, count, out);
        break;
      case 16:
        gather<2, 0, 1>(source, first, step, count, out);
        break;
      case 32:
        // Three layouts share 32-bit pixels and only the transform separates them. The last branch
        // is 16-bit alpha and grey: bytes 2, 3 (grey) go before 0, 1 (alpha).
        if (layout.transform == RowTransform::dropAlpha) {
          gather<4, 1, 2, 3>(source, first, step, count, out);
        } else if (layout.transform == RowTransform::alphaLast8) {
          gather<4, 1, 2, 3, 0>(source, first, step, count, out);
        } else {
          gather<4, 2, 3, 0, 1>(source, first, step, count, out);
        }
        break;
      case 48:
        gather<6, 0, 1, 2, 3, 4, 5>(source, first, step, count, out);
        break;
      case 64:
        gather<8, 2, 3, 4, 5, 6, 7, 0, 1>(source, first, step, count, out);
        break;
      default:
        break;
    }
  }
  // Inversion works in place on the finished scanline, so it has to follow the gathering and cover
  // the packed byte count, not the pixel count.
  if (layout.transform == RowTransform::invert) invertBytes(out, static_cast<std::size_t>(layout.scanlineBytes(count)));
}

}  // namespace velumar::png
