// Row kernels for copy-mode copies (copy_kernels.h), in three families,
// tried in this order:
//
// - Same pixels: maps whose values mean the same colours copy raw pixels,
//   unscaled rows as one run of bytes (runs of 1, 2 and 4-bit pixels are
//   shifted into place a byte at a time), scaled rows by gathering pixels.
// - Lookups: a source of at most 8 bits per pixel (indexed or grey) has at
//   most 256 values. The general path converts each value once into a
//   table of destination pixels, and rows become table reads; unscaled
//   sub-byte sources read a table of whole source bytes (eight 1-bit
//   pixels at once, say).
// - Direct pairs: for the pairs of table-free layouts listed below, each
//   pixel goes through the source's decode and the destination's encode
//   (pixel_layouts.h) in registers, with no row of 16-bit values between.
//   Between 8-bit A, R, G, B layouts, into grey from them and into 16 bits
//   per channel from them, widening by 257 and narrowing cancel or reduce
//   to copying bytes, so those kernels work in 8 bits.
//
// Kernels are chosen once per copy; inside, each row checks its edges
// once and runs without per-pixel branching.
#include "host/imaging/copy_kernels.h"

#include <bit>
#include <cstring>

#include "host/imaging/pixel_layouts.h"

namespace velumar::host::imaging {
namespace {

template <bool Scaled>
int32_t column(const int32_t* xs, int32_t i) {
  return Scaled ? xs[i] : xs[0] + i;
}

// Writes `count` pixels of `Bits` bits (1, 2, 4, 8), value(i) for the i-th,
// from column dx on: bit by bit in the partial bytes at either end, whole
// bytes between. Values are already below 1 << Bits.
template <int Bits, class Value>
void packRow(uint8_t* row, int32_t dx, int32_t count, Value value) {
  constexpr int kPerByte = 8 / Bits;
  int32_t i = 0;
  for (; i < count && (dx + i) % kPerByte != 0; ++i) putBits(row, dx + i, Bits, value(i));
  uint8_t* out = row + (dx + i) / kPerByte;
  for (; count - i >= kPerByte; i += kPerByte) {
    uint32_t byte = 0;
    for (int k = 0; k < kPerByte; ++k) byte = (byte << Bits) | value(i + k);
    *out++ = static_cast<uint8_t>(byte);
  }
  for (; i < count; ++i) putBits(row, dx + i, Bits, value(i));
}

// Copies `count` bits, most significant first, from bit `from` of `source`
// to bit `to` of `destination`. Destination bits outside the run keep
// their values, and no source byte outside the run is read.
void copyBits(const uint8_t* source, int64_t from, uint8_t* destination, int64_t to, int64_t count) {
  source += from >> 3, destination += to >> 3;
  const int s = static_cast<int>(from & 7), d = static_cast<int>(to & 7);
  const int64_t lastSource = (s + count - 1) >> 3;
  const int64_t last = (d + count - 1) >> 3;
  const auto firstMask = static_cast<uint8_t>(0xFF >> d);
  const auto lastMask = static_cast<uint8_t>(0xFF << (7 - ((d + count - 1) & 7)));
  auto merge = [](uint8_t& byte, uint32_t bits, uint8_t mask) {
    byte = static_cast<uint8_t>((byte & ~mask) | (bits & mask));
  };
  if (s == d) {
    if (last == 0) return merge(destination[0], source[0], firstMask & lastMask);
    merge(destination[0], source[0], firstMask);
    std::memmove(destination + 1, source + 1, static_cast<size_t>(last - 1));
    merge(destination[last], source[last], lastMask);
    return;
  }
  // Destination byte j takes the 8 source bits from bit 8j + s - d on,
  // which straddle source bytes k and k + 1.
  const int shift = s - d, r = shift & 7;
  const int64_t offset = shift >> 3;  // -1 or 0
  auto sourceByte = [&](int64_t k) -> uint32_t { return k >= 0 && k <= lastSource ? source[k] : 0; };
  auto edge = [&](int64_t j) { return (sourceByte(j + offset) << r) | (sourceByte(j + offset + 1) >> (8 - r)); };
  if (last == 0) return merge(destination[0], edge(0), firstMask & lastMask);
  merge(destination[0], edge(0), firstMask);
  // Every bit of a middle byte lies inside the run, so both source bytes do.
  for (int64_t j = 1; j < last; ++j)
    destination[j] = static_cast<uint8_t>((source[j + offset] << r) | (source[j + offset + 1] >> (8 - r)));
  merge(destination[last], edge(last), lastMask);
}

// ---------------------------------------------------------------------------
// Same pixels

template <int Bits>
void sameBitsRun(const KernelTables&, const uint8_t* source, const int32_t* xs, uint8_t* destination, int32_t dx,
                 int32_t count) {
  copyBits(source, int64_t{xs[0]} * Bits, destination, int64_t{dx} * Bits, int64_t{count} * Bits);
}

template <int Bits>
void sameBitsGather(const KernelTables&, const uint8_t* source, const int32_t* xs, uint8_t* destination, int32_t dx,
                    int32_t count) {
  packRow<Bits>(destination, dx, count, [&](int32_t i) { return getBits(source, xs[i], Bits); });
}

template <int Bytes>
void sameBytesRun(const KernelTables&, const uint8_t* source, const int32_t* xs, uint8_t* destination, int32_t dx,
                  int32_t count) {
  std::memmove(destination + int64_t{dx} * Bytes, source + int64_t{xs[0]} * Bytes, size_t(count) * Bytes);
}

template <int Bytes>
void sameBytesGather(const KernelTables&, const uint8_t* source, const int32_t* xs, uint8_t* destination, int32_t dx,
                     int32_t count) {
  uint8_t* out = destination + int64_t{dx} * Bytes;
  for (int32_t i = 0; i < count; ++i, out += Bytes) std::memcpy(out, source + int64_t{xs[i]} * Bytes, Bytes);
}

RowKernel sameKernel(int bits, bool scaled) {
  switch (bits) {
    case 1: return scaled ? &sameBitsGather<1> : &sameBitsRun<1>;
    case 2: return scaled ? &sameBitsGather<2> : &sameBitsRun<2>;
    case 4: return scaled ? &sameBitsGather<4> : &sameBitsRun<4>;
    case 8: return scaled ? &sameBytesGather<1> : &sameBytesRun<1>;
    case 16: return scaled ? &sameBytesGather<2> : &sameBytesRun<2>;
    case 32: return scaled ? &sameBytesGather<4> : &sameBytesRun<4>;
    case 48: return scaled ? &sameBytesGather<6> : &sameBytesRun<6>;
    case 64: return scaled ? &sameBytesGather<8> : &sameBytesRun<8>;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Lookups

template <int SourceBits, bool Scaled>
uint32_t sourceValue(const uint8_t* source, const int32_t* xs, int32_t i) {
  const int32_t x = column<Scaled>(xs, i);
  return SourceBits == 8 ? source[x] : getBits(source, x, SourceBits);
}

template <int SourceBits, int Bytes, bool Scaled>
void lookupPixels(const KernelTables& tables, const uint8_t* source, const int32_t* xs, uint8_t* destination,
                  int32_t dx, int32_t count) {
  const uint8_t* values = tables.values.data();
  uint8_t* out = destination + int64_t{dx} * Bytes;
  for (int32_t i = 0; i < count; ++i, out += Bytes)
    std::memcpy(out, values + size_t{sourceValue<SourceBits, Scaled>(source, xs, i)} * Bytes, Bytes);
}

template <int SourceBits, int DestinationBits, bool Scaled>
void lookupPacked(const KernelTables& tables, const uint8_t* source, const int32_t* xs, uint8_t* destination,
                  int32_t dx, int32_t count) {
  const uint8_t* values = tables.values.data();
  packRow<DestinationBits>(destination, dx, count,
                           [&](int32_t i) -> uint32_t { return values[sourceValue<SourceBits, Scaled>(source, xs, i)]; });
}

// Unscaled, from a sub-byte source: pixel by pixel up to a source byte
// boundary, then a whole source byte per table read.
template <int SourceBits, int Bytes>
void lookupBytes(const KernelTables& tables, const uint8_t* source, const int32_t* xs, uint8_t* destination,
                 int32_t dx, int32_t count) {
  constexpr int kPerByte = 8 / SourceBits;
  constexpr size_t kStride = size_t{kPerByte} * Bytes;
  const uint8_t* values = tables.values.data();
  const uint8_t* table = tables.bytes.data();
  int32_t x = xs[0], i = 0;
  uint8_t* out = destination + int64_t{dx} * Bytes;
  auto one = [&] {
    std::memcpy(out, values + size_t{getBits(source, x, SourceBits)} * Bytes, Bytes);
    ++x, ++i, out += Bytes;
  };
  while (i < count && x % kPerByte != 0) one();
  const uint8_t* in = source + x / kPerByte;
  const int32_t whole = (count - i) / kPerByte;
  for (int32_t k = 0; k < whole; ++k, out += kStride) std::memcpy(out, table + in[k] * kStride, kStride);
  x += whole * kPerByte, i += whole * kPerByte;
  while (i < count) one();
}

template <int SourceBits, bool Scaled>
RowKernel pixelLookup(int destinationBits) {
  switch (destinationBits) {
    case 1: return &lookupPacked<SourceBits, 1, Scaled>;
    case 2: return &lookupPacked<SourceBits, 2, Scaled>;
    case 4: return &lookupPacked<SourceBits, 4, Scaled>;
    case 8: return &lookupPixels<SourceBits, 1, Scaled>;
    case 16: return &lookupPixels<SourceBits, 2, Scaled>;
    case 32: return &lookupPixels<SourceBits, 4, Scaled>;
    case 48: return &lookupPixels<SourceBits, 6, Scaled>;
    case 64: return &lookupPixels<SourceBits, 8, Scaled>;
    default: return nullptr;
  }
}

template <int SourceBits>
RowKernel pixelLookup(int destinationBits, bool scaled) {
  return scaled ? pixelLookup<SourceBits, true>(destinationBits) : pixelLookup<SourceBits, false>(destinationBits);
}

RowKernel pixelLookup(int sourceBits, int destinationBits, bool scaled) {
  switch (sourceBits) {
    case 1: return pixelLookup<1>(destinationBits, scaled);
    case 2: return pixelLookup<2>(destinationBits, scaled);
    case 4: return pixelLookup<4>(destinationBits, scaled);
    case 8: return pixelLookup<8>(destinationBits, scaled);
    default: return nullptr;
  }
}

template <int SourceBits>
RowKernel byteLookup(int destinationBits) {
  switch (destinationBits) {
    case 8: return &lookupBytes<SourceBits, 1>;
    case 16: return &lookupBytes<SourceBits, 2>;
    case 32: return &lookupBytes<SourceBits, 4>;
    case 48: return &lookupBytes<SourceBits, 6>;
    case 64: return &lookupBytes<SourceBits, 8>;
    default: return nullptr;
  }
}

RowKernel byteLookup(int sourceBits, int destinationBits) {
  switch (sourceBits) {
    case 1: return byteLookup<1>(destinationBits);
    case 2: return byteLookup<2>(destinationBits);
    case 4: return byteLookup<4>(destinationBits);
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Direct pairs

// Runs pixel(in, out) over `count` pixels. Unscaled rows step through
// consecutive pixels of rows that do not overlap (copyPixels snapshots a
// source that shares storage with the destination), which lets the
// compiler vectorise; scaled rows gather through xs.
template <int InBytes, int OutBytes, bool Scaled, class Pixel>
void eachPixel(const uint8_t* __restrict source, const int32_t* xs, uint8_t* __restrict destination, int32_t dx,
               int32_t count, Pixel pixel) {
  uint8_t* __restrict out = destination + int64_t{dx} * OutBytes;
  if constexpr (Scaled) {
    for (int32_t i = 0; i < count; ++i) pixel(source + int64_t{xs[i]} * InBytes, out + int64_t{i} * OutBytes);
  } else {
    const uint8_t* __restrict in = source + int64_t{xs[0]} * InBytes;
    for (int32_t i = 0; i < count; ++i) pixel(in + int64_t{i} * InBytes, out + int64_t{i} * OutBytes);
  }
}

template <class S, class D, bool Scaled>
void direct(const KernelTables&, const uint8_t* source, const int32_t* xs, uint8_t* destination, int32_t dx,
            int32_t count) {
  eachPixel<S::kBytes, D::kBytes, Scaled>(source, xs, destination, dx, count, [](const uint8_t* in, uint8_t* out) {
    uint16_t argb[4];
    S::decode(in, argb);
    D::encode(out, argb);
  });
}

// Grey of `Bits` bits from the level of each source pixel.
template <int InBytes, int Bits, bool Scaled, class Level>
void greyRow(const uint8_t* source, const int32_t* xs, uint8_t* destination, int32_t dx, int32_t count, Level level) {
  if constexpr (Bits == 8) {
    eachPixel<InBytes, 1, Scaled>(source, xs, destination, dx, count,
                                  [&](const uint8_t* in, uint8_t* out) { *out = static_cast<uint8_t>(level(in)); });
  } else {
    packRow<Bits>(destination, dx, count,
                  [&](int32_t i) { return level(source + int64_t{column<Scaled>(xs, i)} * InBytes); });
  }
}

template <class S, int Bits, bool Scaled>
void directGrey(const KernelTables&, const uint8_t* source, const int32_t* xs, uint8_t* destination, int32_t dx,
                int32_t count) {
  greyRow<S::kBytes, Bits, Scaled>(source, xs, destination, dx, count, [](const uint8_t* in) {
    uint16_t argb[4];
    S::decode(in, argb);
    return whiteZeroLevel(argb, (1u << Bits) - 1);
  });
}

// 24 into 32 and 32 into 24: the colour bytes come through unchanged and
// the first byte is written FF either way.
template <bool Scaled>
void rgb32Opaque(const KernelTables&, const uint8_t* source, const int32_t* xs, uint8_t* destination, int32_t dx,
                 int32_t count) {
  constexpr uint32_t kFirstByte = std::endian::native == std::endian::little ? 0xFFu : 0xFF000000u;
  eachPixel<4, 4, Scaled>(source, xs, destination, dx, count, [](const uint8_t* in, uint8_t* out) {
    uint32_t w;
    std::memcpy(&w, in, 4);
    w |= kFirstByte;
    std::memcpy(out, &w, 4);
  });
}

// 32 and 24 into 'b48r' and 'b64a': each byte v widens to v * 257, whose
// two bytes are both v. Without alpha the first byte reads as FF.
template <bool Alpha, bool WithAlpha, bool Scaled>
void rgb32Wide(const KernelTables&, const uint8_t* source, const int32_t* xs, uint8_t* destination, int32_t dx,
               int32_t count) {
  constexpr int kOutBytes = WithAlpha ? 8 : 6;
  eachPixel<4, kOutBytes, Scaled>(source, xs, destination, dx, count, [](const uint8_t* in, uint8_t* out) {
    if constexpr (WithAlpha) {
      out[0] = out[1] = Alpha ? in[0] : 0xFF;
      out += 2;
    }
    out[0] = out[1] = in[1], out[2] = out[3] = in[2], out[4] = out[5] = in[3];
  });
}

template <int Bits, bool Scaled>
void rgb32Grey(const KernelTables&, const uint8_t* source, const int32_t* xs, uint8_t* destination, int32_t dx,
               int32_t count) {
  constexpr uint32_t kMax = (1u << Bits) - 1;
  greyRow<4, Bits, Scaled>(source, xs, destination, dx, count,
                           [](const uint8_t* in) { return kMax - lumaLevel8(lumaSum(in[1], in[2], in[3]), kMax); });
}

// A pair of layouts with its kernels. Grey destinations (the grey formats
// and indices into the grey ramp) are keyed as Layout::greyRamp with their
// bits; others by their layout and pixel size.
struct DirectPair {
  Layout from, to;
  int toBits;
  RowKernel unscaled, scaled;
};

template <class S, class D>
constexpr DirectPair pair() {
  return {S::kLayout, D::kLayout, D::kBytes * 8, &direct<S, D, false>, &direct<S, D, true>};
}

template <class S, int Bits>
constexpr DirectPair greyPair() {
  return {S::kLayout, Layout::greyRamp, Bits, &directGrey<S, Bits, false>, &directGrey<S, Bits, true>};
}

template <class S, class D>
constexpr DirectPair rgb32WidePair() {
  constexpr bool kAlpha = S::kLayout == Layout::argb32, kWithAlpha = D::kLayout == Layout::argb64;
  return {S::kLayout, D::kLayout, D::kBytes * 8, &rgb32Wide<kAlpha, kWithAlpha, false>,
          &rgb32Wide<kAlpha, kWithAlpha, true>};
}

template <class S, int Bits>
constexpr DirectPair rgb32GreyPair() {
  return {S::kLayout, Layout::greyRamp, Bits, &rgb32Grey<Bits, false>, &rgb32Grey<Bits, true>};
}

using Argb32 = Rgb32<true>;
using Xrgb32 = Rgb32<false>;

constexpr DirectPair kDirectPairs[] = {
    // Into 32 and 24, where decoding usually draws.
    {Layout::xrgb32, Layout::argb32, 32, &rgb32Opaque<false>, &rgb32Opaque<true>},
    {Layout::argb32, Layout::xrgb32, 32, &rgb32Opaque<false>, &rgb32Opaque<true>},
    pair<Rgb48, Argb32>(), pair<Rgb48, Xrgb32>(), pair<Argb64, Argb32>(), pair<Argb64, Xrgb32>(),
    pair<Grey16, Argb32>(), pair<Grey16, Xrgb32>(), pair<GreyAlpha16, Argb32>(), pair<GreyAlpha16, Xrgb32>(),
    pair<Cmyk32, Argb32>(), pair<Cmyk32, Xrgb32>(),
    pair<Xrgb1555<true>, Argb32>(), pair<Xrgb1555<false>, Argb32>(), pair<Rgb565le, Argb32>(),
    // Out of 32 and 24, where export and compression read.
    rgb32WidePair<Argb32, Rgb48>(), rgb32WidePair<Argb32, Argb64>(), rgb32WidePair<Xrgb32, Rgb48>(),
    rgb32WidePair<Xrgb32, Argb64>(),
    pair<Argb32, Grey16>(), pair<Argb32, GreyAlpha16>(), pair<Argb32, Cmyk32>(),
    pair<Argb32, Xrgb1555<true>>(), pair<Argb32, Xrgb1555<false>>(), pair<Argb32, Rgb565le>(),
    rgb32GreyPair<Argb32, 1>(), rgb32GreyPair<Argb32, 2>(), rgb32GreyPair<Argb32, 4>(), rgb32GreyPair<Argb32, 8>(),
    rgb32GreyPair<Xrgb32, 1>(), rgb32GreyPair<Xrgb32, 2>(), rgb32GreyPair<Xrgb32, 4>(), rgb32GreyPair<Xrgb32, 8>(),
    // Between the 16-bit-per-channel layouts, and from them into 8-bit grey.
    pair<Rgb48, Argb64>(), pair<Argb64, Rgb48>(), pair<Grey16, GreyAlpha16>(), pair<GreyAlpha16, Grey16>(),
    greyPair<Grey16, 8>(), greyPair<GreyAlpha16, 8>(), greyPair<Rgb48, 8>(), greyPair<Argb64, 8>(),
};

}  // namespace

bool RowCopier::prepare(const PixelCodec& from, const PixelCodec& to, bool scaled, int64_t pixels) {
  kernel_ = nullptr;
  tables_ = KernelTables{};
  const Layout source = from.format().layout;
  if (from.samePixels(to)) {
    kernel_ = sameKernel(from.format().pixelSize, scaled);
  } else if (source == Layout::indexed || source == Layout::greyRamp) {
    return prepareLookup(from, to, scaled, pixels);
  } else {
    const Layout destination = to.isWhiteZeroGrey() ? Layout::greyRamp : to.format().layout;
    for (const DirectPair& p : kDirectPairs) {
      if (p.from == source && p.to == destination && p.toBits == to.format().pixelSize) {
        kernel_ = scaled ? p.scaled : p.unscaled;
        break;
      }
    }
  }
  return kernel_ != nullptr;
}

bool RowCopier::prepareLookup(const PixelCodec& from, const PixelCodec& to, bool scaled, int64_t pixels) {
  const int sourceBits = from.format().pixelSize, destinationBits = to.format().pixelSize;
  const int32_t entries = int32_t{1} << sourceBits;
  if (pixels < entries) return false;
  // Every source value once, converted the general way.
  std::vector<uint8_t> row(static_cast<size_t>(entries * sourceBits + 7) / 8);
  for (int32_t v = 0; v < entries; ++v) putBits(row.data(), v, sourceBits, static_cast<uint32_t>(v));
  std::vector<uint16_t> argb(4 * static_cast<size_t>(entries));
  from.decode(row.data(), 0, entries, argb.data());
  std::vector<uint8_t>& values = tables_.values;
  if (destinationBits >= 8) {
    values.resize(static_cast<size_t>(entries) * static_cast<size_t>(destinationBits / 8));
    to.encode(values.data(), 0, entries, argb.data());
  } else {
    std::vector<uint8_t> packed(static_cast<size_t>(entries * destinationBits + 7) / 8);
    to.encode(packed.data(), 0, entries, argb.data());
    values.resize(static_cast<size_t>(entries));
    for (int32_t v = 0; v < entries; ++v)
      values[size_t(v)] = static_cast<uint8_t>(getBits(packed.data(), v, destinationBits));
  }

  // The byte table costs 256 entries of a byte's pixels: worth it when the
  // copy writes at least that many pixels.
  if (!scaled && sourceBits < 8 && destinationBits >= 8 && pixels >= 256) {
    const size_t perByte = size_t(8 / sourceBits), bytes = size_t(destinationBits / 8), stride = perByte * bytes;
    const uint32_t mask = (1u << sourceBits) - 1;
    tables_.bytes.resize(256 * stride);
    for (uint32_t b = 0; b < 256; ++b)
      for (size_t k = 0; k < perByte; ++k) {
        const uint32_t v = (b >> (8 - sourceBits * static_cast<int>(k + 1))) & mask;
        std::memcpy(&tables_.bytes[b * stride + k * bytes], &values[v * bytes], bytes);
      }
    kernel_ = byteLookup(sourceBits, destinationBits);
  } else {
    kernel_ = pixelLookup(sourceBits, destinationBits, scaled);
  }
  return kernel_ != nullptr;
}

}  // namespace velumar::host::imaging
