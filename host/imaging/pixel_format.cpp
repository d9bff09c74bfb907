// Pixel format table and row codecs.
//
// Every conversion passes through 16 bits per channel: an n-bit component v
// widens to v * 65535 / max rounded (8 bits: v * 257), and narrows back
// rounded to nearest, so 8-bit values survive a round trip unchanged.
// Sources without alpha read as opaque; destinations without alpha drop it.
// Grey destinations take the luma (pixel_format.h). CMYK uses the plain
// conversion without a profile: R = (1 - C)(1 - K), and back K = 1 - max(R,
// G, B), C = (max - R) / max.
#include "host/imaging/pixel_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "host/imaging/pixel_layouts.h"
#include "velumar/bytes.h"

namespace velumar::host::imaging {
namespace {

// findFormat scans these rows in order and returns the first match, so each code must appear only
// once. The pointers it hands out lead into this constant table and stay valid for the whole run.
// The codes 1, 2, 4, 8, 16 and 32 must stay present, because formatOf falls back on them when a
// map names no format.
constexpr std::array<FormatInfo, 18> kFormats{{
    {1, Layout::indexed, 1, 1, 1, 1, false},
    {2, Layout::indexed, 2, 2, 1, 2, false},
    {4, Layout::indexed, 4, 4, 1, 4, false},
    {8, Layout::indexed, 8, 8, 1, 8, false},
    {33, Layout::greyRamp, 1, 1, 1, 1, false},
    {34, Layout::greyRamp, 2, 2, 1, 2, false},
    {36, Layout::greyRamp, 4, 4, 1, 4, false},
    {40, Layout::greyRamp, 8, 8, 1, 8, false},
    {16, Layout::xrgb1555be, 16, 16, 3, 5, false},
    {kL555PixelFormat, Layout::xrgb1555le, 16, 16, 3, 5, false},
    {kL565PixelFormat, Layout::rgb565le, 16, 16, 3, 6, false},
    {24, Layout::xrgb32, 32, 24, 3, 8, false},
    {32, Layout::argb32, 32, 32, 4, 8, true},
    {kGrey16PixelFormat, Layout::grey16, 16, 16, 1, 16, false},
    {kGreyAlpha32PixelFormat, Layout::greyAlpha16, 32, 32, 2, 16, true},
    {kRGB48PixelFormat, Layout::rgb48, 48, 48, 3, 16, false},
    {kARGB64PixelFormat, Layout::argb64, 64, 64, 4, 16, true},
    {kCMYKPixelFormat, Layout::cmyk32, 32, 32, 4, 8, false},
}};

// L supplies the pixel's byte count and its decode step, so this serves only layouts whose pixels
// fill whole bytes; indexed and grey ramp pixels go through getBits instead. Each pixel yields
// four 16-bit values in the order alpha, red, green, blue.
template <class L>
void decodeRow(const uint8_t* row, int32_t x, int32_t count, uint16_t* out) {
  const uint8_t* p = row + int64_t{x} * L::kBytes;
  for (int32_t i = 0; i < count; ++i, p += L::kBytes, out += 4) L::decode(p, out);
}

template <class L>
void encodeRow(uint8_t* row, int32_t x, int32_t count, const uint16_t* in) {
  // Widening x before the multiplication keeps the byte offset from overflowing 32 bits on a very
  // wide row.
  uint8_t* p = row + int64_t{x} * L::kBytes;
  for (int32_t i = 0; i < count; ++i, p += L::kBytes, in += 4) L::encode(p, in);
}

}  // namespace

// Null for a code outside the built-in table, including one added by RegisterPixelFormat, which is
// why PixelCodec::open refuses registered formats.
const FormatInfo* findFormat(OSType code) {
  for (const FormatInfo& f : kFormats)
    if (f.code == code) return &f;
  return nullptr;
}

const FormatInfo* formatOf(const PixelMap& map) {
  OSType code = map.pixelFormat;
  if (code == 0) {
    if (map.pixelSize != 1 && map.pixelSize != 2 && map.pixelSize != 4 && map.pixelSize != 8 && map.pixelSize != 16 &&
        map.pixelSize != 32) {
      return nullptr;
    }
    // With no format code the pixel size itself serves as one: 16 selects the big-endian 1555
    // layout and 32 the one with alpha.
    code = static_cast<OSType>(map.pixelSize);
  }
  // A code and a size that disagree are refused, since row offsets are computed from the format's
  // size: code 32 in a map that says 16 bits gives null.
  const FormatInfo* format = findFormat(code);
  return format && format->pixelSize == map.pixelSize ? format : nullptr;
}

// Rounds up to whole bytes: 5 pixels of 4 bits are 20 bits, and (20 + 7) / 8 gives 3 bytes.
int64_t packedRowBytes(const FormatInfo& format, int64_t width) { return (width * format.pixelSize + 7) / 8; }

// Must succeed before any other member is used, because they dereference format_ without a check.
// Only indexed formats need the palette work below. Pass `destination` as true if encode will be
// called: for an indexed map whose table is not a grey ramp, the matcher it needs is built only
// then.
OSErr PixelCodec::open(const PixelMap& map, bool destination) {
  format_ = formatOf(map);
  if (!format_) return kParamError;
  if (format_->layout != Layout::indexed) return kNoError;
  const int bits = format_->pixelSize;
  const size_t count = size_t{1} << bits;
  std::vector<ColorSpec> entries;
  // Without a colour table the standard table whose id equals the bit count is used, and that same
  // number stands in as the seed for the matcher cache.
  int32_t seed = bits;
  if (map.colorTable) {
    auto table = readColorTable(map.colorTable);
    if (!table) return kParamError;
    entries = std::move(table->entries);
    seed = table->header.seed;
  } else {
    entries = *standardTableEntries(static_cast<int16_t>(bits));
  }
  // Entries beyond what a pixel can address are dropped, so the matcher cannot answer with an
  // index too large for the pixel. A 256-entry table on a 4-bit map keeps its first 16.
  if (entries.size() > count) entries.resize(count);
  // The palette has a slot for every value a pixel can hold, so decode needs no range check.
  // Indices past the end of a short table read as opaque black.
  palette_.assign(count * 4, 0);
  for (size_t i = 0; i < count; ++i) {
    palette_[4 * i] = kOpaque;
    if (i < entries.size()) {
      palette_[4 * i + 1] = entries[i].red, palette_[4 * i + 2] = entries[i].green, palette_[4 * i + 3] = entries[i].blue;
    }
  }
  rampIndexed_ = isGreyRamp(entries, bits);
  if (destination && !rampIndexed_) matcher_ = colorMatcherFor(seed, entries);
  return kNoError;
}

// Equal codes and palettes mean that equal pixel bits stand for equal colours. Codes are compared
// after formatOf has resolved them, so an 8-bit map with code 0 matches one with code 8.
bool PixelCodec::samePixels(const PixelCodec& other) const {
  return format_->code == other.format_->code && palette_ == other.palette_;
}

bool PixelCodec::isWhiteZeroGrey() const {
  return format_->layout == Layout::greyRamp || (format_->layout == Layout::indexed && rampIndexed_);
}

void PixelCodec::decode(const uint8_t* row, int32_t x, int32_t count, uint16_t* out) const {
  const int bits = format_->pixelSize;
  switch (format_->layout) {
    case Layout::indexed:
      // Copies one palette entry, four 16-bit values or 8 bytes.
      for (int32_t i = 0; i < count; ++i, out += 4) std::memcpy(out, &palette_[4 * getBits(row, x + i, bits)], 8);
      return;
    case Layout::greyRamp: {
      const uint32_t max = (1u << bits) - 1;
      for (int32_t i = 0; i < count; ++i, out += 4) {
        // Level 0 is white, hence the subtraction from max. 65535 divides evenly by 1, 3, 15 and
        // 255, so nothing is lost: the 2-bit value 1 gives (3 - 1) * 21845 = 43690.
        const auto level = static_cast<uint16_t>((max - getBits(row, x + i, bits)) * (65535 / max));
        putArgb(out, kOpaque, level, level, level);
      }
      return;
    }
    case Layout::xrgb1555be: return decodeRow<Xrgb1555<true>>(row, x, count, out);
    case Layout::xrgb1555le: return decodeRow<Xrgb1555<false>>(row, x, count, out);
    case Layout::rgb565le: return decodeRow<Rgb565le>(row, x, count, out);
    case Layout::xrgb32: return decodeRow<Rgb32<false>>(row, x, count, out);
    case Layout::argb32: return decodeRow<Rgb32<true>>(row, x, count, out);
    case Layout::grey16: return decodeRow<Grey16>(row, x, count, out);
    case Layout::greyAlpha16: return decodeRow<GreyAlpha16>(row, x, count, out);
    case Layout::rgb48: return decodeRow<Rgb48>(row, x, count, out);
    case Layout::argb64: return decodeRow<Argb64>(row, x, count, out);
    case Layout::cmyk32: return decodeRow<Cmyk32>(row, x, count, out);
  }
}

void PixelCodec::encode(uint8_t* row, int32_t x, int32_t count, const uint16_t* in) const {
  const int bits = format_->pixelSize;
  switch (format_->layout) {
    case Layout::indexed: {
      const uint32_t max = (1u << bits) - 1;
      // Neighbouring pixels often share a colour: remember the last answer.
      uint64_t lastColor = ~uint64_t{0};
      uint32_t index = 0;
      for (int32_t i = 0; i < count; ++i, in += 4) {
        // The colour fills only the low 48 bits, so it can never equal the all-ones starting value
        // and the first pixel is always looked up. Alpha is left out because it does not affect
        // the index.
        const uint64_t color = (uint64_t{in[1]} << 32) | (uint64_t{in[2]} << 16) | in[3];
        if (color != lastColor) {
          // A grey ramp gets its index by arithmetic from the luma; matcher_ is set only for other
          // tables opened as a destination.
          index = rampIndexed_ ? whiteZeroLevel(in, max) : matcher_->match(in[1], in[2], in[3]);
          lastColor = color;
        }
        // An 8-bit pixel is a whole byte and needs no bit merging.
        if (bits == 8) row[x + i] = static_cast<uint8_t>(index);
        else putBits(row, x + i, bits, index);
      }
      return;
    }
    case Layout::greyRamp: {
      const uint32_t max = (1u << bits) - 1;
      for (int32_t i = 0; i < count; ++i, in += 4) putBits(row, x + i, bits, whiteZeroLevel(in, max));
      return;
    }
    case Layout::xrgb1555be: return encodeRow<Xrgb1555<true>>(row, x, count, in);
    case Layout::xrgb1555le: return encodeRow<Xrgb1555<false>>(row, x, count, in);
    case Layout::rgb565le: return encodeRow<Rgb565le>(row, x, count, in);
    case Layout::xrgb32: return encodeRow<Rgb32<false>>(row, x, count, in);
    case Layout::argb32: return encodeRow<Rgb32<true>>(row, x, count, in);
    case Layout::grey16: return encodeRow<Grey16>(row, x, count, in);
    case Layout::greyAlpha16: return encodeRow<GreyAlpha16>(row, x, count, in);
    case Layout::rgb48: return encodeRow<Rgb48>(row, x, count, in);
    case Layout::argb64: return encodeRow<Argb64>(row, x, count, in);
    case Layout::cmyk32: return encodeRow<Cmyk32>(row, x, count, in);
  }
}

// Moves pixel bits without converting them, so both rows must share a format and palette. sourceX
// holds one source column per destination pixel, which lets columns repeat or be skipped. Sizes of
// 8 bits and up must be multiples of 8.
void copyRawPixels(const uint8_t* source, const int32_t* sourceX, uint8_t* destination, int32_t destinationX,
                   int32_t count, int bits) {
  if (bits < 8) {
    for (int32_t i = 0; i < count; ++i) putBits(destination, destinationX + i, bits, getBits(source, sourceX[i], bits));
    return;
  }
  const size_t bytes = static_cast<size_t>(bits / 8);
  uint8_t* out = destination + int64_t{destinationX} * bits / 8;
  for (int32_t i = 0; i < count; ++i, out += bytes) std::memcpy(out, source + int64_t{sourceX[i]} * bits / 8, bytes);
}

}  // namespace velumar::host::imaging

// Pixel formats registered by components: only their size is known, so the
// host answers for their depth but does not draw with them.
namespace velumar::host::imaging {
namespace {

// Held for every read and write of gRegistered.
std::mutex gRegisteredMutex;
std::map<OSType, int16_t> gRegistered;  // code -> bits per pixel

// Returns the number by value, so nothing refers into the map once the lock is released.
std::optional<int16_t> registeredBits(OSType code) {
  std::lock_guard lock(gRegisteredMutex);
  auto it = gRegistered.find(code);
  if (it == gRegistered.end()) return std::nullopt;
  return it->second;
}

}  // namespace
}  // namespace velumar::host::imaging

namespace velumar::hostops {
using namespace host::imaging;

// Built-in formats answer first. A registered format has a single known number, which serves as
// both depth and pixel size; an unknown code gives 0.
int16_t PixelFormatDepth(OSType format) {
  if (const FormatInfo* info = findFormat(format)) return info->depth;
  return registeredBits(format).value_or(0);
}

int16_t PixelFormatPixelSize(OSType format) {
  if (const FormatInfo* info = findFormat(format)) return info->pixelSize;
  return registeredBits(format).value_or(0);
}

// The record must give the first component group's bits per pixel (one of
// 1, 2, 4, 8, 16, 24, 32, 48, 64); depth numbers cannot be registered, and a
// built-in format is accepted again only with its own size.
OSErr RegisterPixelFormat(OSType format, const PixelFormatRegistration* registration) {
  // The size check comes before bitsPerPixel is read, so a record that declares itself too short
  // is turned away first.
  if (!registration || format < 256 || registration->size < 10) return kParamError;
  const int16_t bits = registration->bitsPerPixel[0];
  static constexpr int16_t kSizes[] = {1, 2, 4, 8, 16, 24, 32, 48, 64};
  if (std::find(std::begin(kSizes), std::end(kSizes), bits) == std::end(kSizes)) return kParamError;
  // Returns before the map is touched, so gRegistered never holds a built-in code.
  if (const FormatInfo* info = findFormat(format)) return info->pixelSize == bits ? kNoError : kParamError;
  std::lock_guard lock(gRegisteredMutex);
  // Registering the same code again replaces its size: 16 followed by 32 leaves 32.
  gRegistered[format] = bits;
  return kNoError;
}

}  // namespace velumar::hostops
