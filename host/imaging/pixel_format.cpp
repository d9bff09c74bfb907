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

#include "velumar/bytes.h"

namespace velumar::host::imaging {
namespace {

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

constexpr uint16_t kOpaque = 0xFFFF;

uint16_t widen(uint32_t v, uint32_t max) { return static_cast<uint16_t>((v * 65535 + max / 2) / max); }

uint32_t getBits(const uint8_t* row, int32_t x, int bits) {
  const int64_t bit = int64_t{x} * bits;
  const int shift = 8 - bits - static_cast<int>(bit & 7);
  return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

void putBits(uint8_t* row, int32_t x, int bits, uint32_t value) {
  const int64_t bit = int64_t{x} * bits;
  const int shift = 8 - bits - static_cast<int>(bit & 7);
  const auto mask = static_cast<uint8_t>(((1u << bits) - 1) << shift);
  uint8_t& byte = row[bit >> 3];
  byte = static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

void put(uint16_t* out, uint16_t a, uint16_t r, uint16_t g, uint16_t b) {
  out[0] = a, out[1] = r, out[2] = g, out[3] = b;
}

uint16_t luma16(const uint16_t* p) { return static_cast<uint16_t>((lumaSum(p[1], p[2], p[3]) + 32768) >> 16); }

}  // namespace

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
    code = static_cast<OSType>(map.pixelSize);
  }
  const FormatInfo* format = findFormat(code);
  return format && format->pixelSize == map.pixelSize ? format : nullptr;
}

int64_t packedRowBytes(const FormatInfo& format, int64_t width) { return (width * format.pixelSize + 7) / 8; }

OSErr PixelCodec::open(const PixelMap& map, bool destination) {
  format_ = formatOf(map);
  if (!format_) return kParamError;
  if (format_->layout != Layout::indexed) return kNoError;
  const int bits = format_->pixelSize;
  const size_t count = size_t{1} << bits;
  std::vector<ColorSpec> entries;
  int32_t seed = bits;
  if (map.colorTable) {
    auto table = readColorTable(map.colorTable);
    if (!table) return kParamError;
    entries = std::move(table->entries);
    seed = table->header.seed;
  } else {
    entries = *standardTableEntries(static_cast<int16_t>(bits));
  }
  if (entries.size() > count) entries.resize(count);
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

bool PixelCodec::samePixels(const PixelCodec& other) const {
  return format_->code == other.format_->code && palette_ == other.palette_;
}

bool PixelCodec::isWhiteZeroGrey8() const {
  return format_->code == 40 || (format_->code == 8 && rampIndexed_);
}

void PixelCodec::decode(const uint8_t* row, int32_t x, int32_t count, uint16_t* out) const {
  const int bits = format_->pixelSize;
  switch (format_->layout) {
    case Layout::indexed:
      for (int32_t i = 0; i < count; ++i, out += 4) std::memcpy(out, &palette_[4 * getBits(row, x + i, bits)], 8);
      return;
    case Layout::greyRamp: {
      const uint32_t max = (1u << bits) - 1;
      for (int32_t i = 0; i < count; ++i, out += 4) {
        const auto level = static_cast<uint16_t>((max - getBits(row, x + i, bits)) * (65535 / max));
        put(out, kOpaque, level, level, level);
      }
      return;
    }
    case Layout::xrgb1555be:
    case Layout::xrgb1555le:
      for (int32_t i = 0; i < count; ++i, out += 4) {
        const uint8_t* p = row + 2 * int64_t{x + i};
        const uint32_t w = format_->layout == Layout::xrgb1555be ? loadU16be(p) : loadU16le(p);
        put(out, kOpaque, widen((w >> 10) & 31, 31), widen((w >> 5) & 31, 31), widen(w & 31, 31));
      }
      return;
    case Layout::rgb565le:
      for (int32_t i = 0; i < count; ++i, out += 4) {
        const uint32_t w = loadU16le(row + 2 * int64_t{x + i});
        put(out, kOpaque, widen(w >> 11, 31), widen((w >> 5) & 63, 63), widen(w & 31, 31));
      }
      return;
    case Layout::xrgb32:
    case Layout::argb32:
      for (int32_t i = 0; i < count; ++i, out += 4) {
        const uint8_t* p = row + 4 * int64_t{x + i};
        const uint16_t a = format_->layout == Layout::argb32 ? uint16_t(p[0] * 257) : kOpaque;
        put(out, a, uint16_t(p[1] * 257), uint16_t(p[2] * 257), uint16_t(p[3] * 257));
      }
      return;
    case Layout::grey16:
      for (int32_t i = 0; i < count; ++i, out += 4) {
        const uint16_t g = loadU16be(row + 2 * int64_t{x + i});
        put(out, kOpaque, g, g, g);
      }
      return;
    case Layout::greyAlpha16:
      for (int32_t i = 0; i < count; ++i, out += 4) {
        const uint8_t* p = row + 4 * int64_t{x + i};
        const uint16_t g = loadU16be(p + 2);
        put(out, loadU16be(p), g, g, g);
      }
      return;
    case Layout::rgb48:
      for (int32_t i = 0; i < count; ++i, out += 4) {
        const uint8_t* p = row + 6 * int64_t{x + i};
        put(out, kOpaque, loadU16be(p), loadU16be(p + 2), loadU16be(p + 4));
      }
      return;
    case Layout::argb64:
      for (int32_t i = 0; i < count; ++i, out += 4) {
        const uint8_t* p = row + 8 * int64_t{x + i};
        put(out, loadU16be(p), loadU16be(p + 2), loadU16be(p + 4), loadU16be(p + 6));
      }
      return;
    case Layout::cmyk32:
      for (int32_t i = 0; i < count; ++i, out += 4) {
        const uint8_t* p = row + 4 * int64_t{x + i};
        const uint32_t white = 255u - p[3];
        // 257 (255 - C)(255 - K) / 255 is (1 - C)(1 - K) in 16-bit units.
        auto component = [&](uint8_t ink) { return static_cast<uint16_t>((257u * (255u - ink) * white + 127) / 255); };
        put(out, kOpaque, component(p[0]), component(p[1]), component(p[2]));
      }
      return;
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
        const uint64_t color = (uint64_t{in[1]} << 32) | (uint64_t{in[2]} << 16) | in[3];
        if (color != lastColor) {
          index = rampIndexed_ ? max - lumaLevel(lumaSum(in[1], in[2], in[3]), max) : matcher_->match(in[1], in[2], in[3]);
          lastColor = color;
        }
        if (bits == 8) row[x + i] = static_cast<uint8_t>(index);
        else putBits(row, x + i, bits, index);
      }
      return;
    }
    case Layout::greyRamp: {
      const uint32_t max = (1u << bits) - 1;
      for (int32_t i = 0; i < count; ++i, in += 4)
        putBits(row, x + i, bits, max - lumaLevel(lumaSum(in[1], in[2], in[3]), max));
      return;
    }
    case Layout::xrgb1555be:
    case Layout::xrgb1555le:
      for (int32_t i = 0; i < count; ++i, in += 4) {
        const auto w = static_cast<uint16_t>((reduce(in[1], 31) << 10) | (reduce(in[2], 31) << 5) | reduce(in[3], 31));
        uint8_t* p = row + 2 * int64_t{x + i};
        if (format_->layout == Layout::xrgb1555be) storeU16be(p, w);
        else p[0] = uint8_t(w), p[1] = uint8_t(w >> 8);
      }
      return;
    case Layout::rgb565le:
      for (int32_t i = 0; i < count; ++i, in += 4) {
        const auto w = static_cast<uint16_t>((reduce(in[1], 31) << 11) | (reduce(in[2], 63) << 5) | reduce(in[3], 31));
        uint8_t* p = row + 2 * int64_t{x + i};
        p[0] = uint8_t(w), p[1] = uint8_t(w >> 8);
      }
      return;
    case Layout::xrgb32:
    case Layout::argb32:
      for (int32_t i = 0; i < count; ++i, in += 4) {
        uint8_t* p = row + 4 * int64_t{x + i};
        p[0] = format_->layout == Layout::argb32 ? reduce8(in[0]) : 0xFF;
        p[1] = reduce8(in[1]), p[2] = reduce8(in[2]), p[3] = reduce8(in[3]);
      }
      return;
    case Layout::grey16:
      for (int32_t i = 0; i < count; ++i, in += 4) storeU16be(row + 2 * int64_t{x + i}, luma16(in));
      return;
    case Layout::greyAlpha16:
      for (int32_t i = 0; i < count; ++i, in += 4) {
        uint8_t* p = row + 4 * int64_t{x + i};
        storeU16be(p, in[0]);
        storeU16be(p + 2, luma16(in));
      }
      return;
    case Layout::rgb48:
      for (int32_t i = 0; i < count; ++i, in += 4) {
        uint8_t* p = row + 6 * int64_t{x + i};
        storeU16be(p, in[1]), storeU16be(p + 2, in[2]), storeU16be(p + 4, in[3]);
      }
      return;
    case Layout::argb64:
      for (int32_t i = 0; i < count; ++i, in += 4) {
        uint8_t* p = row + 8 * int64_t{x + i};
        storeU16be(p, in[0]), storeU16be(p + 2, in[1]), storeU16be(p + 4, in[2]), storeU16be(p + 6, in[3]);
      }
      return;
    case Layout::cmyk32:
      for (int32_t i = 0; i < count; ++i, in += 4) {
        uint8_t* p = row + 4 * int64_t{x + i};
        const uint32_t max = std::max({in[1], in[2], in[3]});
        p[3] = static_cast<uint8_t>(reduce(65535 - max, 255));
        for (int k = 0; k < 3; ++k) {
          // (max - c) / max in 8 bits, rounded in one step.
          p[k] = max == 0 ? 0 : static_cast<uint8_t>(((max - in[1 + k]) * 510u + max) / (2 * max));
        }
      }
      return;
  }
}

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

std::mutex gRegisteredMutex;
std::map<OSType, int16_t> gRegistered;  // code -> bits per pixel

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
  if (!registration || format < 256 || registration->size < 10) return kParamError;
  const int16_t bits = registration->bitsPerPixel[0];
  static constexpr int16_t kSizes[] = {1, 2, 4, 8, 16, 24, 32, 48, 64};
  if (std::find(std::begin(kSizes), std::end(kSizes), bits) == std::end(kSizes)) return kParamError;
  if (const FormatInfo* info = findFormat(format)) return info->pixelSize == bits ? kNoError : kParamError;
  std::lock_guard lock(gRegisteredMutex);
  gRegistered[format] = bits;
  return kNoError;
}

}  // namespace velumar::hostops
