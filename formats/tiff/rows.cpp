/*
 * Turns rows of decoded TIFF samples into destination pixels and works out how large both kinds of
 * row are. A RowFormat drives everything: the size and format functions switch on its kind, and
 * the RowConverter constructor uses the same fields to pick one function of Conversions, with the
 * xor masks and byte lane it reads. convert() is then a single indirect call that makes no new
 * choice of format. The size functions, destinationFormat() and the constructor have to stay in
 * step, because the conversion functions read and write by width alone and check no buffer size.
 */
#include "formats/tiff/rows.h"

#include <algorithm>
#include <cstring>

namespace velumar::tiff {
namespace {

// Rounds up to whole bytes: 9 bits give (9 + 7) / 8 = 2, and 0 bits give 0.
uint64_t bitsToBytes(uint64_t bits) { return (bits + 7) / 8; }

// The YCbCr sums can leave 0 to 255, and a bare cast would wrap 256 round to 0, turning white into
// black.
inline uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Reads 1, 2, 4 or 8-bit samples, most significant bits first.
class SampleReader {
 public:
  // bits must be 1, 2, 4 or 8: the shifts in next() reach exactly 0 only when the sample size
  // divides 8.
  SampleReader(const uint8_t* p, uint32_t bits) : p_(p), bits_(bits), mask_((1u << bits) - 1) {}
  uint32_t next() {
    if (bits_ == 8) return *p_++;
    // shift_ is the position of the sample read last, and 0 means that its byte is used up. With
    // 2-bit samples it runs 6, 4, 2, 0; at 0 the pointer moves on and the next call starts again
    // at 6.
    shift_ = shift_ == 0 ? 8 - bits_ : shift_ - bits_;
    const uint32_t v = (*p_ >> shift_) & mask_;
    if (shift_ == 0) ++p_;
    return v;
  }

 private:
  const uint8_t* p_;
  uint32_t bits_;
  uint32_t mask_;
  uint32_t shift_ = 0;
};

// Factors that spread a sample of 1, 2, 4 or 8 bits over a whole byte in
// each of R, G and B, or in A.
constexpr uint32_t greyFactor(uint32_t bits) {
  // The largest sample becomes 0xFF in each byte, as 3 * 0x55 = 255 for 2 bits and 15 * 0x11 = 255
  // for 4, so no product carries into the next byte.
  return bits == 1 ? 0xFFFFFFu : bits == 2 ? 0x555555u : bits == 4 ? 0x111111u : 0x010101u;
}
constexpr uint32_t alphaFactor(uint32_t bits) {
  return bits == 1 ? 0xFF000000u : bits == 2 ? 0x55000000u : bits == 4 ? 0x11000000u : 0x01000000u;
}

inline uint16_t load16(const uint8_t* p, ByteOrder order) {
  return order == ByteOrder::big ? loadU16be(p) : loadU16le(p);
}
// The more significant byte of a 16-bit sample stored in `order`.
inline uint8_t high8(const uint8_t* p, ByteOrder order) { return order == ByteOrder::big ? p[0] : p[1]; }

}  // namespace

// Looks at photometric and kind but not at planar, so a caller for which planes matter has to test
// planar first, as sourceRowBytes() and the constructor do.
bool isYCbCr(const RowFormat& f) { return f.photometric == 6 && f.kind == SourceKind::rgb8; }

// The constructor must choose a conversion that writes exactly this format. `deep` keeps 16 bits
// per sample; without it, 12-bit and 16-bit samples are cut to their top 8 bits.
DestFormat destinationFormat(const RowFormat& f) {
  switch (f.kind) {
    case SourceKind::bits1:
    case SourceKind::bits2:
    case SourceKind::bits4:
    case SourceKind::bits8: return DestFormat::packed;
    case SourceKind::grey12:
    case SourceKind::grey16: return f.deep ? DestFormat::b16g : DestFormat::grey8;
    case SourceKind::greyAlpha16: return f.deep ? DestFormat::b32a : DestFormat::argb32;
    case SourceKind::rgb16: return f.deep ? DestFormat::b48r : DestFormat::argb32;
    case SourceKind::rgba16: return f.deep ? DestFormat::b64a : DestFormat::argb32;
    // quad8 covers three contents: photometric 5, palette index with alpha, and RGB with alpha.
    // Only the first keeps its four samples as they are; the other two become ARGB.
    case SourceKind::quad8: return f.photometric == 5 ? DestFormat::cmyk32 : DestFormat::argb32;
    case SourceKind::rgb4:
    case SourceKind::rgba4:
    case SourceKind::rgb8:
    case SourceKind::greyAlpha: return DestFormat::argb32;
  }
  return DestFormat::argb32;
}

uint32_t destinationBitsPerPixel(const RowFormat& f) {
  switch (destinationFormat(f)) {
    // Packed pixels are copied or inverted without unpacking, so their depth is that of the
    // source.
    case DestFormat::packed: return f.bitsPerSample;
    case DestFormat::grey8: return 8;
    case DestFormat::b16g: return 16;
    case DestFormat::argb32:
    case DestFormat::cmyk32:
    case DestFormat::b32a: return 32;
    case DestFormat::b48r: return 48;
    case DestFormat::b64a: return 64;
  }
  return 32;
}

uint64_t destinationRowBytes(const RowFormat& f, uint32_t width) {
  // Widened before the multiplication: a width of 2^28 at 32 bits per pixel is 2^33 bits, too much
  // for 32-bit arithmetic.
  return bitsToBytes(uint64_t(width) * destinationBitsPerPixel(f));
}

// Bytes of one stored row: of a single plane when the image is planar, and of one whole row of
// blocks for interleaved YCbCr.
uint64_t sourceRowBytes(const RowFormat& f, uint32_t width) {
  const uint64_t w = width;
  switch (f.kind) {
    case SourceKind::bits1:
    case SourceKind::bits2:
    case SourceKind::bits4:
    case SourceKind::bits8: return bitsToBytes(w * f.bitsPerSample);
    // Interleaved pixels take 12 bits without padding between them, so 3 pixels are 36 bits and
    // fill 5 bytes.
    case SourceKind::rgb4: return f.planar ? bitsToBytes(w * 4) : bitsToBytes(w * 12);
    case SourceKind::rgba4: return f.planar ? bitsToBytes(w * 4) : 2 * w;
    case SourceKind::rgb8:
      if (f.planar) return w;
      // A block holds h * v luma bytes and two chroma bytes, and a block cut by the right edge is
      // stored whole. With h = v = 2 and a width of 5 that is 3 blocks of 6 bytes, 18 in all. h
      // must not be 0.
      if (isYCbCr(f)) return uint64_t(f.ycbcr.h * f.ycbcr.v + 2) * ((w + f.ycbcr.h - 1) / f.ycbcr.h);
      return 3 * w;
    case SourceKind::quad8:
      if (f.planar) return w;
      return f.photometric == kPhotometricPaletteAlpha ? 2 * w : 4 * w;
    // Rows are padded to whole bytes, so an odd width ends with half a byte.
    case SourceKind::grey12: return bitsToBytes(w * 12);
    case SourceKind::grey16: return 2 * w;
    case SourceKind::greyAlpha16: return 4 * w;
    case SourceKind::rgb16: return 6 * w;
    case SourceKind::rgba16: return 8 * w;
    case SourceKind::greyAlpha: return bitsToBytes(w * f.bitsPerSample * (f.planar ? 1 : 2));
  }
  return 0;
}

// The number of destination rows that one source row fills, and so the number of row pointers that
// ycbcrToArgb() needs.
uint32_t rowsPerSourceRow(const RowFormat& f) { return isYCbCr(f) ? f.ycbcr.v : 1; }

// The conversion functions share one signature so that the constructor can store any of them in
// fn_. s is one source row of sourceRowBytes(), and d[0] is the destination row; only
// ycbcrToArgb() uses further entries of d.
struct Conversions {
  using C = RowConverter;

  static void copyPacked(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    std::memcpy(d[0], s, static_cast<std::size_t>(bitsToBytes(uint64_t(w) * c.format_.bitsPerSample)));
  }
  static void invertPacked(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const std::size_t n = static_cast<std::size_t>(bitsToBytes(uint64_t(w) * c.format_.bitsPerSample));
    uint8_t* out = d[0];
    // Complementing whole bytes inverts each packed sample at any depth, as a 4-bit 3 becomes 12.
    // The padding bits after the last pixel are inverted as well.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~s[i]);
  }

  // 12-bit grey: sample 2k is byte 3k and the high nibble of 3k+1, sample
  // 2k+1 the low nibble of 3k+1 and byte 3k+2.
  static uint32_t grey12At(const uint8_t* s, uint32_t x) {
    // Two samples share three bytes. For x = 3 the pointer is s + 3, and the value is the low
    // nibble of byte 4 followed by byte 5. An even last sample touches only two bytes, which
    // matches the rounded row size.
    const uint8_t* p = s + (x / 2) * 3;
    return (x & 1) == 0 ? (uint32_t(p[0]) << 4) | (p[1] >> 4) : (uint32_t(p[1] & 0x0F) << 8) | p[2];
  }
  static void grey12To8(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>((grey12At(s, x) >> 4) ^ c.xor8_);
  }
  static void grey12To16(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t v = grey12At(s, x);
      // Scales 12 bits to 16 with both ends kept: 0 stays 0, and 0xFFF becomes 0xFFF0 + 0xF =
      // 0xFFFF. The xor then inverts the finished 16-bit value.
      storeU16be(out + 2 * x, static_cast<uint16_t>((v * 16 + (v & 0xF)) ^ c.xor16_));
    }
  }

  static void grey16To8(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    const ByteOrder o = c.format_.order;
    for (uint32_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>(high8(s + 2 * x, o) ^ c.xor8_);
  }
  static void grey16To16(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    const ByteOrder o = c.format_.order;
    // Samples are stored big-endian whatever the order of the file.
    for (uint32_t x = 0; x < w; ++x) storeU16be(out + 2 * x, static_cast<uint16_t>(load16(s + 2 * x, o) ^ c.xor16_));
  }

  static void greyAlpha16ToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    const ByteOrder o = c.format_.order;
    for (uint32_t x = 0; x < w; ++x, s += 4, out += 4) {
      const uint8_t g = static_cast<uint8_t>(high8(s, o) ^ c.xor8_);
      // Alpha follows the grey in the source but leads in the destination. The xor applies to the
      // grey alone, since inverting alpha would swap opaque and transparent.
      out[0] = high8(s + 2, o);
      out[1] = out[2] = out[3] = g;
    }
  }
  static void greyAlpha16To32a(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    const ByteOrder o = c.format_.order;
    for (uint32_t x = 0; x < w; ++x, s += 4, out += 4) {
      storeU16be(out, load16(s + 2, o));
      storeU16be(out + 2, static_cast<uint16_t>(load16(s, o) ^ c.xor16_));
    }
  }

  // Grey + alpha of 1, 2, 4 or 8 bits, both samples in one row.
  static void greyAlphaToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const uint32_t bits = c.format_.bitsPerSample;
    const uint32_t gf = greyFactor(bits), af = alphaFactor(bits);
    const uint32_t gx = c.format_.photometric == 0 ? 0xFFFFFFu : 0;
    SampleReader r(s, bits);
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x, out += 4) {
      // Grey and alpha are read in separate statements because the reader must deliver grey first.
      // For 4-bit samples the byte 0x3C gives grey 0x333333 and alpha 0xCC000000, stored as CC 33
      // 33 33.
      const uint32_t grey = (r.next() * gf) ^ gx;
      const uint32_t alpha = r.next() * af;
      storeU32be(out, (grey & 0x00FFFFFFu) | alpha);
    }
  }
  // Planar grey + alpha: the grey plane writes whole pixels (alpha 0), the
  // alpha plane then sets the alpha byte.
  static void greyAlphaPlaneToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const uint32_t bits = c.format_.bitsPerSample;
    SampleReader r(s, bits);
    uint8_t* out = d[0];
    // The grey plane has to be converted before the alpha plane: its four-byte stores would reset
    // alpha that is already in place.
    if (c.format_.plane == 0) {
      const uint32_t gf = greyFactor(bits);
      const uint32_t gx = c.format_.photometric == 0 ? 0xFFFFFFu : 0;
      for (uint32_t x = 0; x < w; ++x, out += 4) storeU32be(out, ((r.next() * gf) ^ gx) & 0x00FFFFFFu);
    } else {
      const uint32_t af = alphaFactor(bits);
      for (uint32_t x = 0; x < w; ++x, out += 4) out[0] = static_cast<uint8_t>((r.next() * af) >> 24);
    }
  }

  static void rgb8ToArgb(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x, s += 3, out += 4) {
      // The source has no alpha, so each pixel is made opaque.
      out[0] = 0xFF;
      out[1] = s[0];
      out[2] = s[1];
      out[3] = s[2];
    }
  }
  static void rgba8ToArgb(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x, s += 4, out += 4) {
      out[0] = s[3];
      out[1] = s[0];
      out[2] = s[1];
      out[3] = s[2];
    }
  }
  // Keeps the order of the samples, the same that plane8ToLane() gives photometric 5, where the
  // lane equals the plane.
  static void copyQuad(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    std::memcpy(d[0], s, std::size_t(w) * 4);
  }
  static void paletteAlphaToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const auto& lookup = *c.format_.paletteLookup;
    uint8_t* out = d[0];
    // Alpha is merged with OR, so the lookup entries must have a zero top byte. The index is a
    // full byte, so the table needs 256 entries.
    for (uint32_t x = 0; x < w; ++x, s += 2, out += 4) storeU32be(out, lookup[s[0]] | (uint32_t(s[1]) << 24));
  }

  static void rgb4ToArgb(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    SampleReader r(s, 4);
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x, out += 4) {
      out[0] = 0xFF;
      // 17 is 0x11 and repeats the nibble, so 15 becomes 255. The three reads must stay in this
      // order, as each one advances the reader.
      out[1] = static_cast<uint8_t>(r.next() * 17);
      out[2] = static_cast<uint8_t>(r.next() * 17);
      out[3] = static_cast<uint8_t>(r.next() * 17);
    }
  }
  static void rgba4ToArgb(const C&, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x, s += 2, out += 4) {
      // Each pixel is two bytes, RG then BA: 0x12 0x3F becomes FF 11 22 33 in the destination.
      out[0] = static_cast<uint8_t>((s[1] & 0x0F) * 17);
      out[1] = static_cast<uint8_t>((s[0] >> 4) * 17);
      out[2] = static_cast<uint8_t>((s[0] & 0x0F) * 17);
      out[3] = static_cast<uint8_t>((s[1] >> 4) * 17);
    }
  }

  static void rgb16ToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const ByteOrder o = c.format_.order;
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x, s += 6, out += 4) {
      out[0] = 0xFF;
      out[1] = high8(s, o);
      out[2] = high8(s + 2, o);
      out[3] = high8(s + 4, o);
    }
  }
  static void rgb16To48(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    uint8_t* out = d[0];
    // Big-endian samples already have the destination's layout and need no swapping.
    if (c.format_.order == ByteOrder::big) {
      std::memcpy(out, s, std::size_t(w) * 6);
      return;
    }
    for (uint32_t i = 0; i < w * 3; ++i) storeU16be(out + 2 * i, loadU16le(s + 2 * i));
  }
  static void rgba16ToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const ByteOrder o = c.format_.order;
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x, s += 8, out += 4) {
      out[0] = high8(s + 6, o);
      out[1] = high8(s, o);
      out[2] = high8(s + 2, o);
      out[3] = high8(s + 4, o);
    }
  }
  static void rgba16To64(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const ByteOrder o = c.format_.order;
    uint8_t* out = d[0];
    for (uint32_t x = 0; x < w; ++x, s += 8, out += 8) {
      // Alpha moves from last to first, which shifts the colours back by one 16-bit sample.
      storeU16be(out, load16(s + 6, o));
      storeU16be(out + 2, load16(s, o));
      storeU16be(out + 4, load16(s + 2, o));
      storeU16be(out + 6, load16(s + 4, o));
    }
  }

  // Planar rows hold one sample per pixel; it goes into one byte lane of
  // the 32-bit destination pixels.
  static void plane8ToLane(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    // Only this lane is written, so the planes of an image build up the pixels over several calls
    // on the same destination.
    uint8_t* out = d[0] + c.lane_;
    for (uint32_t x = 0; x < w; ++x, out += 4) *out = s[x];
    // The lane of the first plane is never byte 0 when this flag is set, so clearing cannot undo
    // the loop above.
    if (c.clearAlphaLane_) {
      uint8_t* a = d[0];
      for (uint32_t x = 0; x < w; ++x, a += 4) *a = 0;
    }
  }
  static void plane4ToLane(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    SampleReader r(s, 4);
    uint8_t* out = d[0] + c.lane_;
    for (uint32_t x = 0; x < w; ++x, out += 4) *out = static_cast<uint8_t>(r.next() * 17);
    if (c.clearAlphaLane_) {
      uint8_t* a = d[0];
      for (uint32_t x = 0; x < w; ++x, a += 4) *a = 0;
    }
  }

  // One row of YCbCr blocks: each block is h x v luma bytes (v rows of h),
  // then Cb and Cr, and fills h pixels of v destination rows.
  static void ycbcrToArgb(const C& c, const uint8_t* s, uint8_t* const* d, uint32_t w) {
    const YCbCrParams& p = c.format_.ycbcr;
    // The last block is written whole: with w = 5 and h = 2 there are 3 blocks and 6 pixels per
    // row. Each of the v destination rows needs room for the extra pixels.
    const uint32_t blocks = (w + p.h - 1) / p.h;
    const uint32_t lumaCount = uint32_t(p.h) * p.v;
    for (uint32_t b = 0; b < blocks; ++b, s += lumaCount + 2) {
      // Chroma is stored with 128 as its zero point, and both samples apply to the whole block.
      const int32_t cb = int32_t(s[lumaCount]) - 128;
      const int32_t cr = int32_t(s[lumaCount + 1]) - 128;
      // The factors are 16.16 fixed point: a factor of 91881 (1.402) and cr = 100 give 9188100 >>
      // 16 = 140. The 64-bit product keeps large factors from overflowing.
      const int32_t crTerm = static_cast<int32_t>((int64_t(cr) * p.crFactor) >> 16);
      const int32_t cbTerm = static_cast<int32_t>((int64_t(cb) * p.cbFactor) >> 16);
      // Green comes from the scaled terms, not from raw chroma: cbTerm is blue minus luma and
      // crTerm is red minus luma, each weighted by a 16.16 ratio.
      const int32_t gTerm =
          static_cast<int32_t>((int64_t(cbTerm) * p.kbOverKg + int64_t(crTerm) * p.krOverKg) >> 16);
      for (uint32_t row = 0; row < p.v; ++row) {
        uint8_t* out = d[row] + std::size_t(b) * p.h * 4;
        for (uint32_t col = 0; col < p.h; ++col, out += 4) {
          const int32_t y = s[row * p.h + col];
          out[0] = 0xFF;
          out[1] = clampByte(y + crTerm);
          out[2] = clampByte(y - gTerm);
          out[3] = clampByte(y + cbTerm);
        }
      }
    }
  }
};

RowConverter::RowConverter(const RowFormat& f) : format_(f) {
  using K = SourceKind;
  using X = Conversions;
  // Grey polarity: the grey ramps are 0 = white, the 16-bit formats
  // 0 = black, so which photometric is inverted depends on the destination.
  const bool blackIsZero = f.photometric == 1;
  switch (f.kind) {
    case K::bits1:
    case K::bits2:
    case K::bits4:
    // Any photometric other than 1, palette indices included, is copied unchanged.
    case K::bits8: fn_ = blackIsZero ? X::invertPacked : X::copyPacked; break;
    case K::grey12:
      xor8_ = blackIsZero ? 0xFF : 0;
      xor16_ = f.photometric == 0 ? 0xFFFF : 0;
      fn_ = f.deep ? X::grey12To16 : X::grey12To8;
      break;
    case K::grey16:
      xor8_ = blackIsZero ? 0xFF : 0;
      xor16_ = f.photometric == 0 ? 0xFFFF : 0;
      fn_ = f.deep ? X::grey16To16 : X::grey16To8;
      break;
    case K::greyAlpha16:
      // Both destinations of this kind take 0 as black, so here the 8-bit mask goes with
      // photometric 0 too, unlike for plain grey.
      xor8_ = f.photometric == 0 ? 0xFF : 0;
      xor16_ = f.photometric == 0 ? 0xFFFF : 0;
      fn_ = f.deep ? X::greyAlpha16To32a : X::greyAlpha16ToArgb;
      break;
    case K::greyAlpha: fn_ = f.planar ? X::greyAlphaPlaneToArgb : X::greyAlphaToArgb; break;
    case K::rgb8:
      // Planar is tested first because a plane holds one sample per pixel and no YCbCr blocks.
      fn_ = f.planar ? X::plane8ToLane : isYCbCr(f) ? X::ycbcrToArgb : X::rgb8ToArgb;
      break;
    case K::quad8:
      if (f.planar) fn_ = X::plane8ToLane;
      else if (f.photometric == kPhotometricPaletteAlpha) fn_ = X::paletteAlphaToArgb;
      else if (f.photometric == 5) fn_ = X::copyQuad;
      else fn_ = X::rgba8ToArgb;
      break;
    case K::rgb4: fn_ = f.planar ? X::plane4ToLane : X::rgb4ToArgb; break;
    case K::rgba4: fn_ = f.planar ? X::plane4ToLane : X::rgba4ToArgb; break;
    case K::rgb16: fn_ = f.deep ? X::rgb16To48 : X::rgb16ToArgb; break;
    case K::rgba16: fn_ = f.deep ? X::rgba16To64 : X::rgba16ToArgb; break;
  }
  // greyAlpha is left out because greyAlphaPlaneToArgb() looks at the plane itself and uses no
  // lane.
  if (f.planar && f.kind != K::greyAlpha) {
    if (f.photometric == 5) {
      lane_ = f.plane;
    } else {
      // R, G, B into bytes 1 to 3; a fourth sample is alpha, byte 0. Without
      // one, the first plane clears the alpha byte.
      lane_ = f.plane < 3 ? static_cast<uint8_t>(f.plane + 1) : 0;
      clearAlphaLane_ = f.plane == 0 && f.samplesPerPixel == 3;
    }
  }
}

// src must hold sourceRowBytes() bytes for this width, and dst must hold rowsPerSourceRow() valid
// row pointers.
void RowConverter::convert(const uint8_t* src, uint8_t* const* dst, uint32_t width) const {
  fn_(*this, src, dst, width);
}

}  // namespace velumar::tiff
