// Pixel copies between formats, scaling, clipping, transfer modes, erasing.
//
// Expected pixels come from the formats' descriptions, computed here in
// 8-bit terms: Rec. 601 luma (0.299, 0.587, 0.114 in 16.16: 19595, 38470,
// 7471) rounded to nearest, grey and 1-bit pixels 0 = white, nearest colours
// by exhaustive search, components narrowed with rounding.
#include <algorithm>
#include <cmath>
#include <functional>

#include "support.h"

namespace velumar {
namespace {

using test::HandlePtr;
using test::loadPixel;
using test::makeOffscreen;
using test::mapOf;
using test::OffscreenPtr;
using test::rowAt;
using test::storePixel;

struct Argb {
  uint8_t a, r, g, b;
  bool operator==(const Argb&) const = default;
};

// GoogleTest prints the operands of a failed EXPECT_EQ through this operator. The casts to int are
// needed because a uint8_t would go to the stream as a character.
std::ostream& operator<<(std::ostream& os, const Argb& p) {
  return os << "(" << int(p.a) << ", " << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ")";
}

// Halves round up, so 212.5 gives 213. The value must not be negative, since the result is cast to
// an unsigned type.
uint64_t roundHalfUp(double v) { return static_cast<uint64_t>(std::floor(v + 0.5)); }

// Luma on the 0..max scale.
uint64_t grey(const Argb& p, int max) {
  // The three weights add up to 65536, so white reaches exactly max after the division below. For
  // 0x33, 0x66, 0x99 the sum is 6066348, which gives 93 on the 0..255 scale and 1 on the 0..3
  // scale.
  const double sum = 19595.0 * p.r + 38470.0 * p.g + 7471.0 * p.b;
  // Even at max = 65535 the product stays below 2^53, so a double holds it exactly and the
  // division is the sole source of rounding error.
  return roundHalfUp(sum * max / (65536.0 * 255.0));
}

// Scaling and rounding differs from dropping low bits: 0xC0 into 5 bits is 192 * 31 / 255 = 23.3,
// so 23, where a shift by 3 would give 24.
uint64_t narrow(uint8_t v, int max) { return roundHalfUp(v * double(max) / 255.0); }

struct Rgb16 {
  uint16_t r, g, b;
};

// Reads the colours by position: an 8-byte header, then 8-byte entries. The header's size is the
// index of the last entry, not the count, hence the <= in the loop; a size of -1 gives an empty
// palette. The structs are copied out with memcpy because the handle's block is plain bytes.
std::vector<Rgb16> paletteOf(Handle table) {
  ColorTableHeader header;
  std::memcpy(&header, *table, sizeof header);
  std::vector<Rgb16> colours;
  for (int i = 0; i <= header.size; ++i) {
    ColorSpec e;
    std::memcpy(&e, *table + 8 + 8 * i, 8);
    colours.push_back({e.red, e.green, e.blue});
  }
  return colours;
}

// Squared distance over the full 16-bit components. Three squares of up to 65535 add up to about
// 1.3e10, too much for 32 bits, hence the int64_t differences. The strict comparison keeps the
// lowest index on a tie, and since the tests compare indices, the copy has to settle ties the same
// way.
uint64_t nearest(const std::vector<Rgb16>& palette, int r16, int g16, int b16) {
  uint64_t best = 0, bestDistance = UINT64_MAX;
  for (size_t i = 0; i < palette.size(); ++i) {
    const int64_t dr = palette[i].r - r16, dg = palette[i].g - g16, db = palette[i].b - b16;
    const uint64_t d = static_cast<uint64_t>(dr * dr + dg * dg + db * db);
    if (d < bestDistance) bestDistance = d, best = i;
  }
  return best;
}

// Source pixels: primaries, greys, colours in and between the standard
// 8-bit table's levels, and a range of alphas.
constexpr Argb kPixels[15] = {
    {0x80, 0x12, 0x34, 0x56}, {0xFF, 0xFF, 0x00, 0x00}, {0xFF, 0x00, 0xFF, 0x00}, {0xFF, 0x00, 0x00, 0xFF},
    {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0x00, 0x00, 0x00}, {0x40, 0x80, 0x80, 0x80}, {0xFF, 0x33, 0x66, 0x99},
    {0xFF, 0xEE, 0x00, 0x00}, {0xFF, 0x7F, 0x7F, 0x7F}, {0x00, 0x10, 0x20, 0x30}, {0xFF, 0xC0, 0x40, 0x20},
    {0xFF, 0x80, 0x80, 0x80}, {0xC8, 0xFE, 0x01, 0x80}, {0xFF, 0x19, 0x4C, 0xB2},
};
// Rect lists top, left, bottom, right, so this covers rows 2 to 4 and columns 3 to 7. With an
// origin away from zero, a copy that took bounds coordinates for offsets into the pixels would
// pick the wrong ones.
constexpr Rect kSourceBounds{2, 3, 5, 8};  // 5 x 3

// The source pixels in a 32-bit map, or as 16-bit-per-channel A, R, G, B.
OffscreenPtr sourceOf(OSType format) {
  OffscreenPtr source = makeOffscreen(format, kSourceBounds);
  const PixelMap& map = mapOf(source);
  for (int i = 0; i < 15; ++i) {
    const Argb& p = kPixels[i];
    uint8_t* row = rowAt(map, kSourceBounds.top + i / 5);
    if (format == 32) {
      storePixel(row, i % 5, 32, uint64_t(p.a) << 24 | p.r << 16 | p.g << 8 | p.b);
    } else {
      // Multiplying by 257 repeats the byte (0x80 becomes 0x8080) and equals v * 65535 / 255
      // exactly. Both source formats therefore describe the same colours, and one set of expected
      // values serves for both. The casts come before the shifts because a shift by 32 or more
      // would overflow an int.
      storePixel(row, i % 5, 64,
                 uint64_t(p.a * 257) << 48 | uint64_t(p.r * 257) << 32 | uint64_t(p.g * 257) << 16 | uint64_t(p.b * 257));
    }
  }
  return source;
}

// Selects the colour table handed to makeOffscreen. For standard a null handle is passed, and the
// test reads whatever table the map ends up with.
enum class Table { standard, grey8, custom4 };

// One row of the destination table. The bits field is the width of a stored pixel, not the
// format's number: format 24 takes 32 bits, with 0xFF expected in the top byte. The little flag
// has storePixel write the value in little-endian byte order.
struct Destination {
  const char* name;
  OSType format;
  int bits;
  bool little;
  Table table;
  // The raw value of a source pixel; `palette` is the destination's colours.
  std::function<uint64_t(const Argb&, const std::vector<Rgb16>& palette)> value;
};

// Table entries have 16-bit components, so the 8-bit colour is widened by 257 first to put both on
// one scale.
uint64_t nearest8(const std::vector<Rgb16>& palette, const Argb& p) { return nearest(palette, p.r * 257, p.g * 257, p.b * 257); }

// The brightest component sets black, and the inks are measured relative to it. For 0xC0, 0x40,
// 0x20 the maximum is 192, so black is 63 and the inks are 0, 128 * 255 / 192 = 170, and 160 * 255
// / 192 = 212.5, rounded to 213. Pure black would divide by zero, so it is given no ink and black
// 255.
uint64_t cmyk(const Argb& p) {
  const int max = std::max({p.r, p.g, p.b});
  auto ink = [&](int c) { return max == 0 ? 0 : roundHalfUp((max - c) * 255.0 / max); };
  return ink(p.r) << 24 | ink(p.g) << 16 | ink(p.b) << 8 | uint64_t(255 - max);
}

const std::vector<Destination>& destinations() {
  using P = const std::vector<Rgb16>&;
  // Grey formats and tables that are grey ramps expect inverted luma, not a colour search. For
  // 0x33, 0x66, 0x99 (luma 93) that is 1 at one bit, 2 at two bits and 162 at eight. The other
  // indexed entries expect the nearest palette colour, so a copy that mixed up the two rules would
  // fail here.
  static const std::vector<Destination> list = {
      {"1-bit", 1, 1, false, Table::standard, [](const Argb& p, P) { return 1 - grey(p, 1); }},
      {"2-bit", 2, 2, false, Table::standard, [](const Argb& p, P) { return 3 - grey(p, 3); }},
      {"4-bit", 4, 4, false, Table::standard, [](const Argb& p, P pal) { return nearest8(pal, p); }},
      {"4-bit custom", 4, 4, false, Table::custom4, [](const Argb& p, P pal) { return nearest8(pal, p); }},
      {"8-bit", 8, 8, false, Table::standard, [](const Argb& p, P pal) { return nearest8(pal, p); }},
      {"8-bit grey table", 8, 8, false, Table::grey8, [](const Argb& p, P) { return 255 - grey(p, 255); }},
      {"grey 1", 33, 1, false, Table::standard, [](const Argb& p, P) { return 1 - grey(p, 1); }},
      {"grey 2", 34, 2, false, Table::standard, [](const Argb& p, P) { return 3 - grey(p, 3); }},
      {"grey 4", 36, 4, false, Table::standard, [](const Argb& p, P) { return 15 - grey(p, 15); }},
      {"grey 8", 40, 8, false, Table::standard, [](const Argb& p, P) { return 255 - grey(p, 255); }},
      {"16", 16, 16, false, Table::standard,
       [](const Argb& p, P) { return narrow(p.r, 31) << 10 | narrow(p.g, 31) << 5 | narrow(p.b, 31); }},
      {"L555", kL555PixelFormat, 16, true, Table::standard,
       [](const Argb& p, P) { return narrow(p.r, 31) << 10 | narrow(p.g, 31) << 5 | narrow(p.b, 31); }},
      {"L565", kL565PixelFormat, 16, true, Table::standard,
       [](const Argb& p, P) { return narrow(p.r, 31) << 11 | narrow(p.g, 63) << 5 | narrow(p.b, 31); }},
      {"24", 24, 32, false, Table::standard,
       [](const Argb& p, P) { return uint64_t(0xFF) << 24 | p.r << 16 | p.g << 8 | p.b; }},
      {"32", 32, 32, false, Table::standard,
       [](const Argb& p, P) { return uint64_t(p.a) << 24 | p.r << 16 | p.g << 8 | p.b; }},
      {"b16g", kGrey16PixelFormat, 16, false, Table::standard, [](const Argb& p, P) { return grey(p, 65535); }},
      {"b32a", kGreyAlpha32PixelFormat, 32, false, Table::standard,
       [](const Argb& p, P) { return uint64_t(p.a * 257) << 16 | grey(p, 65535); }},
      {"b48r", kRGB48PixelFormat, 48, false, Table::standard,
       [](const Argb& p, P) { return uint64_t(p.r * 257) << 32 | uint64_t(p.g * 257) << 16 | p.b * 257; }},
      {"b64a", kARGB64PixelFormat, 64, false, Table::standard,
       [](const Argb& p, P) {
         return uint64_t(p.a * 257) << 48 | uint64_t(p.r * 257) << 32 | uint64_t(p.g * 257) << 16 | p.b * 257;
       }},
      {"cmyk", kCMYKPixelFormat, 32, false, Table::standard, [](const Argb& p, P) { return cmyk(p); }},
  };
  return list;
}

HandlePtr customTable4() {
  // Sixteen colours that are neither a ramp nor on a grid.
  HandlePtr table(hostops::AllocHandle(8 + 16 * 8));
  // The last field is the last index, 15, not the count of 16; paletteOf relies on the same
  // convention.
  const ColorTableHeader header{hostops::NewColorTableSeed(), 0, 15};
  std::memcpy(*table, &header, 8);
  for (uint16_t i = 0; i < 16; ++i) {
    // Red climbs in steps of 4099, blue falls from 60000 to 0, and green climbs in steps of 7919
    // until it wraps at entry 8 (66352 becomes 816). The wrap keeps the components from moving in
    // step, so a nearest colour can't be found by luma or by rounding to a grid.
    const ColorSpec e{i, uint16_t(i * 4099 % 65536), uint16_t((i * 7919 + 3000) % 65536), uint16_t((15 - i) * 4000)};
    std::memcpy(*table + 8 + 8 * i, &e, 8);
  }
  return table;
}

// Builds the complete expected buffer, background included, and compares it with the target byte
// for byte. This checks the fifteen copied pixels and also that nothing around them changed,
// including neighbouring pixels that share a byte with them.
TEST(CopyPixels, EveryDestinationFormatFromArgb) {
  const Rect bounds{10, 1, 16, 12};       // 11 x 6
  const Rect destination{11, 4, 14, 9};  // 5 x 3, three pixels in: not on a byte boundary below 8 bits
  for (OSType sourceFormat : {OSType{32}, kARGB64PixelFormat}) {
    OffscreenPtr source = sourceOf(sourceFormat);
    for (const Destination& d : destinations()) {
      SCOPED_TRACE(std::string(d.name) + " from " + fourccText(sourceFormat));
      // The handle is declared before the target, so it is destroyed after it and the table
      // outlives the map made with it. release() hands the custom table from its temporary owner
      // to this one.
      HandlePtr table(d.table == Table::grey8 ? hostops::GetGreyColorTable(kGrey8BitTableId)
                      : d.table == Table::custom4 ? customTable4().release()
                                                  : nullptr);
      OffscreenPtr target = makeOffscreen(d.format, bounds, table.get());
      ASSERT_TRUE(target);
      PixelMap& map = mapOf(target);
      // The palette is read from the finished map, not from the handle above, because that handle
      // is null when the standard table is wanted.
      const std::vector<Rgb16> palette = map.colorTable ? paletteOf(map.colorTable) : std::vector<Rgb16>{};
      const size_t bytes = static_cast<size_t>(map.rowBytes) * 6;
      // The pattern 0x5A mixes set and clear bits, so a stray write of either value can show even
      // where several pixels share a byte.
      std::fill(map.baseAddress, map.baseAddress + bytes, 0x5A);
      std::vector<uint8_t> expected(map.baseAddress, map.baseAddress + bytes);
      for (int i = 0; i < 15; ++i) {
        // Bounds coordinates become buffer offsets here: destination row 11 is the buffer's row 1,
        // and column 4 is its column 3. At 2 bits per pixel the five columns 3 to 7 then begin in
        // the last pixel of byte 0 and fill byte 1.
        uint8_t* row = expected.data() + (destination.top - bounds.top + i / 5) * map.rowBytes;
        storePixel(row, destination.left - bounds.left + i % 5, d.bits, d.value(kPixels[i], palette), d.little);
      }
      ASSERT_EQ(hostops::CopyPixels(&mapOf(source), &map, &kSourceBounds, &destination, kCopyMode, nullptr), kNoError);
      EXPECT_EQ(std::vector<uint8_t>(map.baseAddress, map.baseAddress + bytes), expected);
    }
  }
}

struct SourceCase {
  const char* name;
  OSType format;
  int bits;
  bool little;
  // Turns a raw stored value into the 8-bit colour the copy should produce; formats without alpha
  // give 0xFF.
  std::function<Argb(uint64_t raw, const std::vector<Rgb16>& palette)> decode;
};

// Rounds v / 257 instead of taking the high byte: 0x12FF is 4863 / 257 = 18.9, so 19, while its
// high byte is 18.
uint8_t to8(uint32_t v16) { return static_cast<uint8_t>(roundHalfUp(v16 / 257.0)); }
uint8_t widen8(uint64_t v, int max) { return static_cast<uint8_t>(roundHalfUp(v * 255.0 / max)); }

TEST(CopyPixels, EverySourceFormatIntoArgb) {
  using P = const std::vector<Rgb16>&;
  // The raw value can index the palette unchecked because the caller masks it to the pixel's width
  // and the tables of these cases have an entry for each such value.
  auto indexed = [](uint64_t v, P pal) { return Argb{0xFF, to8(pal[v].r), to8(pal[v].g), to8(pal[v].b)}; };
  // Zero is white, so the scale runs backwards. The maxima used (3, 15 and 255) divide 255, which
  // makes the integer division exact: raw 4 at four bits gives 11 * 255 / 15 = 187.
  auto ramp = [](int max) {
    return [max](uint64_t v, P) {
      const auto g = static_cast<uint8_t>((max - v) * 255 / max);
      return Argb{0xFF, g, g, g};
    };
  };
  const SourceCase cases[] = {
      {"1-bit", 1, 1, false, indexed},
      {"4-bit custom", 4, 4, false, indexed},
      {"8-bit", 8, 8, false, indexed},
      {"grey 2", 34, 2, false, ramp(3)},
      {"grey 4", 36, 4, false, ramp(15)},
      {"grey 8", 40, 8, false, ramp(255)},
      {"16", 16, 16, false,
       [](uint64_t v, P) { return Argb{0xFF, widen8(v >> 10 & 31, 31), widen8(v >> 5 & 31, 31), widen8(v & 31, 31)}; }},
      {"L555", kL555PixelFormat, 16, true,
       [](uint64_t v, P) { return Argb{0xFF, widen8(v >> 10 & 31, 31), widen8(v >> 5 & 31, 31), widen8(v & 31, 31)}; }},
      {"L565", kL565PixelFormat, 16, true,
       [](uint64_t v, P) { return Argb{0xFF, widen8(v >> 11, 31), widen8(v >> 5 & 63, 63), widen8(v & 31, 31)}; }},
      {"24", 24, 32, false, [](uint64_t v, P) { return Argb{0xFF, uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }},
      {"b16g", kGrey16PixelFormat, 16, false,
       [](uint64_t v, P) { return Argb{0xFF, to8(uint32_t(v)), to8(uint32_t(v)), to8(uint32_t(v))}; }},
      {"b32a", kGreyAlpha32PixelFormat, 32, false,
       [](uint64_t v, P) {
         const uint8_t g = to8(v & 0xFFFF);
         return Argb{to8(uint32_t(v >> 16)), g, g, g};
       }},
      {"b48r", kRGB48PixelFormat, 48, false,
       [](uint64_t v, P) { return Argb{0xFF, to8(v >> 32 & 0xFFFF), to8(v >> 16 & 0xFFFF), to8(v & 0xFFFF)}; }},
      {"b64a", kARGB64PixelFormat, 64, false,
       [](uint64_t v, P) { return Argb{to8(v >> 48), to8(v >> 32 & 0xFFFF), to8(v >> 16 & 0xFFFF), to8(v & 0xFFFF)}; }},
      {"cmyk", kCMYKPixelFormat, 32, false,
       [](uint64_t v, P) {
         // Black scales down what each ink leaves. An ink of 55 with black 55 gives 200 * 200 /
         // 255 = 156.9, so 157.
         const int k = v & 0xFF;
         auto c = [k](int ink) { return static_cast<uint8_t>(roundHalfUp((255 - ink) * (255 - k) / 255.0)); };
         return Argb{0xFF, c(v >> 24 & 0xFF), c(v >> 16 & 0xFF), c(v >> 8 & 0xFF)};
       }},
  };
  // Four rows of nine pixels: the ninth column makes the 1-bit rows run into a second byte.
  const Rect bounds{0, 0, 4, 9};
  for (const SourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    HandlePtr table(c.format == 4 ? customTable4().release() : nullptr);
    OffscreenPtr source = makeOffscreen(c.format, bounds, table.get());
    PixelMap& map = mapOf(source);
    const std::vector<Rgb16> palette = map.colorTable ? paletteOf(map.colorTable) : std::vector<Rgb16>{};
    std::vector<uint64_t> raw;
    // A fixed start makes the sequence repeatable, so a failing raw value comes up again on the
    // next run.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 36; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // The low bits of this kind of generator repeat with short periods, so they are shifted
      // away; the 53 bits left still cover the 48-bit format. At 64 bits the mask would need an
      // undefined shift by 64, so the whole state is used. Bits a format doesn't use, such as the
      // top byte of 24 and the top bit of 16, are random too, and the decoders expect them to be
      // ignored.
      const uint64_t v = c.bits == 64 ? state : (state >> 11) & ((uint64_t{1} << c.bits) - 1);
      raw.push_back(v);
      storePixel(rowAt(map, i / 9), i % 9, c.bits, v, c.little);
    }
    OffscreenPtr target = makeOffscreen(32, bounds);
    ASSERT_EQ(hostops::CopyPixels(&map, &mapOf(target), &bounds, &bounds, kCopyMode, nullptr), kNoError);
    for (int i = 0; i < 36; ++i) {
      const uint64_t v = loadPixel(rowAt(mapOf(target), i / 9), i % 9, 32);
      // The extra parentheses around the braced value keep the preprocessor from splitting the
      // macro's arguments at its commas.
      EXPECT_EQ((Argb{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}), c.decode(raw[i], palette))
          << "pixel " << i << " raw " << std::hex << raw[i];
    }
  }
}

// Into 16 bits per channel, narrow components widen to v * 65535 / max
// rounded, not just to their 8-bit value.
TEST(CopyPixels, WidensToSixteenBitsWithRounding) {
  // A 5-bit 1 becomes 65535 / 31 = 2114. Going through 8 bits would give 8 and then 8 * 257 =
  // 2056, which is the loss this test detects.
  auto widen16 = [](uint64_t v, int max) { return roundHalfUp(v * 65535.0 / max); };
  struct Case {
    const char* name;
    OSType format;
    int bits;
    bool little;
    std::function<uint64_t(uint64_t raw)> rgb48;  // expected R, G, B
  } cases[] = {
      {"16", 16, 16, false,
       [&](uint64_t v) { return widen16(v >> 10 & 31, 31) << 32 | widen16(v >> 5 & 31, 31) << 16 | widen16(v & 31, 31); }},
      {"L565", kL565PixelFormat, 16, true,
       [&](uint64_t v) { return widen16(v >> 11, 31) << 32 | widen16(v >> 5 & 63, 63) << 16 | widen16(v & 31, 31); }},
      {"grey 4", 36, 4, false, [&](uint64_t v) { return widen16(15 - v, 15) * 0x100010001ull; }},
      {"cmyk", kCMYKPixelFormat, 32, false,
       [](uint64_t v) {
         // The product is kept in floating point and rounded once. With ink 55 and black 55 the
         // result is 257 * 200 * 200 / 255 = 40314; rounding to 8 bits first would give 157 * 257
         // = 40349.
         const double white = 255 - double(v & 0xFF);
         auto c = [&](uint64_t ink) { return roundHalfUp(257.0 * (255 - double(ink)) * white / 255.0); };
         return c(v >> 24 & 0xFF) << 32 | c(v >> 16 & 0xFF) << 16 | c(v >> 8 & 0xFF);
       }},
  };
  const Rect bounds{0, 0, 2, 16};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OffscreenPtr source = makeOffscreen(c.format, bounds);
    std::vector<uint64_t> raw;
    uint64_t state = 77;
    for (int i = 0; i < 32; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // After the shift 47 bits remain, enough for the widest source here, which has 32.
      raw.push_back((state >> 17) & ((uint64_t{1} << c.bits) - 1));
      storePixel(rowAt(mapOf(source), i / 16), i % 16, c.bits, raw.back(), c.little);
    }
    OffscreenPtr target = makeOffscreen(kRGB48PixelFormat, bounds);
    ASSERT_EQ(hostops::CopyPixels(&mapOf(source), &mapOf(target), &bounds, &bounds, kCopyMode, nullptr), kNoError);
    for (int i = 0; i < 32; ++i)
      EXPECT_EQ(loadPixel(rowAt(mapOf(target), i / 16), i % 16, 48), c.rgb48(raw[i])) << std::hex << raw[i];
  }
}

// A distinct colour for every source position.
Argb patternAt(int x, int y) { return Argb{0xFF, uint8_t(x * 30), uint8_t(y * 40), uint8_t(x * 7 + y)}; }

// Scales within one format and compares with an unscaled copy that went through the same
// conversions. What grey 4 loses in colour is then lost on both sides, and a difference can only
// come from the choice of source pixel or from the scaled path's handling of it.
TEST(CopyPixels, NearestNeighbourScaling) {
  struct Case {
    const char* name;
    OSType format;  // source and destination
    int sw, sh, dw, dh;
  } cases[] = {
      {"half, 32", 32, 8, 6, 4, 3},   {"double, 32", 32, 3, 2, 6, 4},     {"uneven, 32", 32, 5, 3, 7, 2},
      {"half, grey 4", 36, 8, 6, 4, 3}, {"double, grey 4", 36, 3, 2, 6, 4}, {"double, b48r", kRGB48PixelFormat, 3, 2, 6, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect sourceRect{0, 0, int16_t(c.sh), int16_t(c.sw)};
    OffscreenPtr source32 = makeOffscreen(32, sourceRect);
    for (int y = 0; y < c.sh; ++y) {
      for (int x = 0; x < c.sw; ++x) {
        const Argb p = patternAt(x, y);
        storePixel(rowAt(mapOf(source32), y), x, 32, uint64_t(p.a) << 24 | p.r << 16 | p.g << 8 | p.b);
      }
    }
    // The source in the case's format, converted unscaled (checked above),
    // and the destination decoded back to 32 bits for comparison.
    OffscreenPtr source = makeOffscreen(c.format, sourceRect);
    ASSERT_EQ(hostops::CopyPixels(&mapOf(source32), &mapOf(source), &sourceRect, &sourceRect, 0, nullptr), kNoError);
    OffscreenPtr reference = makeOffscreen(32, sourceRect);
    ASSERT_EQ(hostops::CopyPixels(&mapOf(source), &mapOf(reference), &sourceRect, &sourceRect, 0, nullptr), kNoError);

    // Starting at column 1 puts the first 4-bit pixel in the second half of a byte. The largest
    // case, 7 wide, ends at column 8 and stays inside the 12 by 12 map.
    const Rect destinationRect{5, 1, int16_t(5 + c.dh), int16_t(1 + c.dw)};
    OffscreenPtr scaled = makeOffscreen(c.format, Rect{0, 0, 12, 12});
    ASSERT_EQ(hostops::CopyPixels(&mapOf(source), &mapOf(scaled), &sourceRect, &destinationRect, 0, nullptr), kNoError);
    const Rect whole{0, 0, 12, 12};
    OffscreenPtr back = makeOffscreen(32, whole);
    ASSERT_EQ(hostops::CopyPixels(&mapOf(scaled), &mapOf(back), &whole, &whole, 0, nullptr), kNoError);
    for (int j = 0; j < c.dh; ++j) {
      for (int i = 0; i < c.dw; ++i) {
        // The source pixel is the one under the centre of the destination pixel. Five columns into
        // seven gives 0, 1, 1, 2, 3, 3, 4, and eight into four gives 1, 3, 5, 7. Sampling at the
        // left edge would give 0, 2, 4, 6 in the second case.
        const int sx = static_cast<int>(std::floor((i + 0.5) * c.sw / c.dw));
        const int sy = static_cast<int>(std::floor((j + 0.5) * c.sh / c.dh));
        EXPECT_EQ(loadPixel(rowAt(mapOf(back), 5 + j), 1 + i, 32), loadPixel(rowAt(mapOf(reference), sy), sx, 32))
            << i << ", " << j;
      }
    }
  }
}

TEST(CopyPixels, ClipsToMaskPortClipAndSourceBounds) {
  const Rect all{0, 0, 8, 8};
  OffscreenPtr source = makeOffscreen(32, all);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) storePixel(rowAt(mapOf(source), y), x, 32, 0xFF000000u | (y << 8) | x);
  // Copies into a fresh target and returns its 64 pixels row by row. The copy is checked with
  // EXPECT because ASSERT returns without a value, which a lambda returning a vector can't do.
  auto run = [&](Handle mask, const Rect& sourceRect, const Rect& destinationRect, bool portClip) {
    OffscreenPtr target = makeOffscreen(32, all);
    // The byte 0x11 makes each 32-bit pixel 0x11111111, the kUntouched value below, which no
    // source pixel has.
    std::fill(mapOf(target).baseAddress, mapOf(target).baseAddress + 8 * mapOf(target).rowBytes, 0x11);
    if (portClip) {
      const Rect clip{0, 0, 8, 4};
      // The clip covers columns 0 to 3. It is expected to count because the target is also made
      // the current drawing target before the copy.
      hostops::ClipPortToRect(target.get(), &clip);
      hostops::SetDrawingTarget(target.get(), nullptr);
    }
    EXPECT_EQ(hostops::CopyPixels(&mapOf(source), &mapOf(target), &sourceRect, &destinationRect, 0, mask), kNoError);
    // Resets the current target before the offscreen is destroyed at the end of the lambda, so the
    // next run doesn't start with a port that is gone.
    hostops::SetDrawingTarget(nullptr, nullptr);
    std::vector<uint64_t> pixels;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) pixels.push_back(loadPixel(rowAt(mapOf(target), y), x, 32));
    return pixels;
  };
  constexpr uint64_t kUntouched = 0x11111111;

  // An L-shaped mask: rows 1-2 across, then column 1-2 down to row 6.
  HandlePtr top(hostops::NewRegion()), side(hostops::NewRegion()), mask(hostops::NewRegion());
  const Rect topRect{1, 0, 3, 8}, sideRect{1, 1, 7, 3};
  hostops::RectRegion(top.get(), &topRect);
  hostops::RectRegion(side.get(), &sideRect);
  hostops::UnionRegions(top.get(), side.get(), mask.get());
  const Rect inner{0, 0, 6, 6}, shifted{2, 2, 8, 8};
  // The mask is in destination coordinates, while the pixels come from two rows up and two columns
  // left. The target pixel at column 5, row 2 is in the mask and holds source column 3, row 0; the
  // one at column 5, row 3 is outside it and stays untouched.
  std::vector<uint64_t> got = run(mask.get(), inner, shifted, false);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inMask = (y >= 1 && y < 3) || (y >= 1 && y < 7 && x >= 1 && x < 3);
      const bool inRect = y >= 2 && x >= 2;
      const uint64_t want = inMask && inRect ? 0xFF000000u | ((y - 2) << 8) | (x - 2) : kUntouched;
      EXPECT_EQ(got[y * 8 + x], want) << x << ", " << y;
    }
  }

  // The current port's clip applies when drawing into its pixel map.
  got = run(nullptr, all, all, true);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(got[y * 8 + x], x < 4 ? 0xFF000000u | (y << 8) | x : kUntouched) << x << ", " << y;

  // A source rectangle reaching past the source's left edge leaves the
  // columns it maps there alone; a destination past the bounds is cut.
  const Rect overLeft{0, -2, 8, 8}, overRight{0, 0, 8, 10};
  // Both rectangles are ten columns wide, so nothing is scaled. Target columns 0 and 1 map to
  // source columns -2 and -1 and stay as they were, column 2 reads source column 0, and columns 8
  // and 9 lie outside the target.
  got = run(nullptr, overLeft, overRight, false);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(got[y * 8 + x], x < 2 ? kUntouched : 0xFF000000u | (y << 8) | (x - 2));
}

TEST(CopyPixels, WithinOneMapReadsTheOriginalPixels) {
  const Rect all{0, 0, 6, 4};
  OffscreenPtr map = makeOffscreen(32, all);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 4; ++x) storePixel(rowAt(mapOf(map), y), x, 32, 0xFF000000u | (y << 8) | x);
  const Rect from{0, 0, 5, 4}, to{1, 0, 6, 4};  // everything one row down
  // Source and destination overlap in rows 1 to 4. A plain copy from the top down would overwrite
  // row 1 before reading it and repeat row 0 all the way down.
  ASSERT_EQ(hostops::CopyPixels(&mapOf(map), &mapOf(map), &from, &to, 0, nullptr), kNoError);
  for (int y = 1; y < 6; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(loadPixel(rowAt(mapOf(map), y), x, 32), 0xFF000000u | ((y - 1) << 8) | x);
}

TEST(CopyPixels, AlphaTransferModes) {
  const Argb under{0xFF, 0x20, 0x80, 0xF0};
  const Argb over[] = {{0x00, 0x90, 0x10, 0x40}, {0x80, 0xF0, 0x10, 0x40}, {0x40, 0x30, 0x60, 0x90},
                       {0xFF, 0x12, 0x34, 0x56}, {0x80, 0x05, 0x60, 0xFF}};
  // Expected component for a partly transparent pixel. With s = 240, d = 32 and a = 128, straight
  // alpha gives 136. Premultiplied white first takes off the 127 of white mixed into s, giving 113
  // + 15.9, so 129; the max guards components smaller than that share. Premultiplied black gives
  // 240 + 15.9, which is cut to 255.
  auto blend = [](int mode, int s, int d, int a) -> uint8_t {
    double v;
    if (mode == kStraightAlphaMode) v = (s * a + d * (255.0 - a)) / 255.0;
    else if (mode == kPremultipliedWhiteAlphaMode) v = (d * (255.0 - a) + std::max(0, s - (255 - a)) * 255.0) / 255.0;
    else v = std::min(255.0, (d * (255.0 - a) + s * 255.0) / 255.0);
    return static_cast<uint8_t>(roundHalfUp(v));
  };
  const Rect bounds{0, 0, 1, 5};
  OffscreenPtr source = makeOffscreen(32, bounds);
  for (int i = 0; i < 5; ++i)
    storePixel(rowAt(mapOf(source), 0), i, 32, uint64_t(over[i].a) << 24 | over[i].r << 16 | over[i].g << 8 | over[i].b);
  for (int mode : {kStraightAlphaMode, kPremultipliedWhiteAlphaMode, kPremultipliedBlackAlphaMode}) {
    SCOPED_TRACE(mode);
    OffscreenPtr target = makeOffscreen(32, bounds);
    for (int i = 0; i < 5; ++i) storePixel(rowAt(mapOf(target), 0), i, 32, 0xFF2080F0u);
    // The dither flag is added, yet the expected values are the plain blend: at 32 bits it must
    // not alter the result.
    ASSERT_EQ(hostops::CopyPixels(&mapOf(source), &mapOf(target), &bounds, &bounds, int16_t(mode | kDitherModeFlag),
                                  nullptr),
              kNoError);
    for (int i = 0; i < 5; ++i) {
      const Argb& s = over[i];
      Argb want = under;
      // Alpha 255 takes the source as it is and alpha 0 leaves the destination alone, whatever
      // colour the source carries. The first pixel tests the latter: the premultiplied black
      // formula would add its red 0x90 to 0x20 instead of leaving 0x20.
      if (s.a == 0xFF) want = s;
      else if (s.a != 0) want = {0xFF, blend(mode, s.r, under.r, s.a), blend(mode, s.g, under.g, s.a), blend(mode, s.b, under.b, s.a)};
      const uint64_t v = loadPixel(rowAt(mapOf(target), 0), i, 32);
      EXPECT_EQ((Argb{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}), want) << i;
    }
  }
}

// The inverse table must never change the answer of an exhaustive search.
TEST(CopyPixels, NearestColourAgreesWithExhaustiveSearch) {
  HandlePtr random(hostops::AllocHandle(8 + 256 * 8));
  const ColorTableHeader header{hostops::NewColorTableSeed(), 0, 255};
  std::memcpy(*random, &header, 8);
  uint64_t state = 12345;
  // The comma operator steps the generator and then returns bits 40 to 55 as a uint16_t. Several
  // calls inside one braced initialiser run from left to right, so the colours are the same on
  // each run.
  auto next = [&] { return state = state * 6364136223846793005ull + 1442695040888963407ull, uint16_t(state >> 40); };
  for (uint16_t i = 0; i < 256; ++i) {
    const ColorSpec e{i, next(), next(), next()};
    std::memcpy(*random + 8 + 8 * i, &e, 8);
  }
  const Rect bounds{0, 0, 64, 64};
  // A source with 16 bits per channel passes colours at the full precision of the table entries,
  // so a search that worked on shortened components would give itself away.
  OffscreenPtr source = makeOffscreen(kRGB48PixelFormat, bounds);
  std::vector<Rgb16> colours;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const Rgb16 c{next(), next(), next()};
      colours.push_back(c);
      storePixel(rowAt(mapOf(source), y), x, 48, uint64_t(c.r) << 32 | uint64_t(c.g) << 16 | c.b);
    }
  }
  for (Handle table : {static_cast<Handle>(nullptr), random.get()}) {
    OffscreenPtr target = makeOffscreen(8, bounds, table);
    const std::vector<Rgb16> palette = paletteOf(mapOf(target).colorTable);
    ASSERT_EQ(hostops::CopyPixels(&mapOf(source), &mapOf(target), &bounds, &bounds, 0, nullptr), kNoError);
    int wrong = 0;
    // Mismatches are counted rather than reported one by one, so a faulty search yields one
    // message instead of up to 4096.
    for (int i = 0; i < 64 * 64; ++i)
      wrong += loadPixel(rowAt(mapOf(target), i / 64), i % 64, 8) != nearest(palette, colours[i].r, colours[i].g, colours[i].b);
    EXPECT_EQ(wrong, 0) << (table ? "random table" : "standard table");
  }
}

// White is zero where values count darkness or ink, and ones in the colour bits elsewhere; format
// 16 leaves its top bit clear, hence 0x7FFF. As in the copy test, whole buffers are compared, so
// bytes outside the erased area count too.
TEST(Erase, ClearsToWhiteInEveryFormatWithinTheClip) {
  struct Case {
    OSType format;
    int bits;
    uint64_t white;
  } cases[] = {
      {1, 1, 0},  {8, 8, 0},  {33, 1, 0}, {36, 4, 0}, {40, 8, 0}, {16, 16, 0x7FFF}, {24, 32, 0xFFFFFFFF},
      {32, 32, 0xFFFFFFFF}, {kGrey16PixelFormat, 16, 0xFFFF}, {kCMYKPixelFormat, 32, 0},
      {kARGB64PixelFormat, 64, 0xFFFFFFFFFFFFFFFFull}, {kL565PixelFormat, 16, 0xFFFF},
  };
  // The erased rectangle and the clip meet in rows 1 to 3, columns 5 to 12. At one bit per pixel
  // that is the end of one byte and the start of the next, so both must be changed in part.
  const Rect bounds{0, 0, 4, 20}, erase{1, 0, 4, 20}, clip{0, 5, 4, 13};
  for (const Case& c : cases) {
    SCOPED_TRACE(fourccText(c.format));
    OffscreenPtr offscreen = makeOffscreen(c.format, bounds);
    PixelMap& map = mapOf(offscreen);
    std::fill(map.baseAddress, map.baseAddress + 4 * map.rowBytes, 0xA5);
    std::vector<uint8_t> expected(map.baseAddress, map.baseAddress + 4 * map.rowBytes);
    for (int y = 1; y < 4; ++y)
      for (int x = 5; x < 13; ++x) storePixel(expected.data() + y * map.rowBytes, x, c.bits, c.white);
    ASSERT_EQ(hostops::ClipPortToRect(offscreen.get(), &clip), kNoError);
    // The current port is saved and put back before the offscreen goes out of scope at the end of
    // each pass.
    DrawingPort* saved = nullptr;
    hostops::CurrentDrawingPort(&saved);
    ASSERT_EQ(hostops::SetDrawingTarget(offscreen.get(), nullptr), kNoError);
    EXPECT_EQ(hostops::ClearRectToBackground(&erase), kNoError);
    hostops::SetDrawingTarget(saved, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(map.baseAddress, map.baseAddress + 4 * map.rowBytes), expected);
  }
  hostops::SetDrawingTarget(nullptr, nullptr);
  EXPECT_EQ(hostops::ClearRectToBackground(&erase), kParamError) << "no drawing target";
  EXPECT_EQ(hostops::GetDrawingError(), kParamError);

  OffscreenPtr filled = makeOffscreen(16, bounds);
  const RGBColor orange{0xFFFF, 0x8080, 0};
  ASSERT_EQ(hostops::FillPixelMapRect(&mapOf(filled), &bounds, &orange, nullptr), kNoError);
  // Checks the last pixel of the last row. Green 0x8080 is 32896 * 31 / 65535 = 15.6, so 16.
  EXPECT_EQ(loadPixel(rowAt(mapOf(filled), 3), 19, 16), (31u << 10) | (16u << 5));
}

TEST(CopyPixels, BadParametersChangeNothing) {
  const Rect bounds{0, 0, 4, 4}, empty{2, 2, 2, 4}, inverted{4, 4, 0, 0};
  OffscreenPtr source = makeOffscreen(32, bounds), target = makeOffscreen(32, bounds);
  // The source is non-zero so that a write by a refused copy would show against the target, which
  // the check below expects to hold zeros from its creation.
  std::fill(mapOf(source).baseAddress, mapOf(source).baseAddress + 4 * mapOf(source).rowBytes, 0x77);
  PixelMap& t = mapOf(target);
  PixelMap& s = mapOf(source);
  auto copy = [&](const PixelMap* from, PixelMap* to, const Rect* sr, const Rect* dr, int16_t mode, Handle mask) {
    return hostops::CopyPixels(from, to, sr, dr, mode, mask);
  };
  // These are copies of the source's description that share its pixels, each with one field
  // spoiled, so each refusal has a single cause. Four 32-bit pixels need 16 bytes a row, so 15 is
  // one too few.
  PixelMap unknown = s, mismatched = s, shortRows = s, noPixels = s;
  unknown.pixelFormat = fourcc("abcd");
  mismatched.pixelSize = 16;
  shortRows.rowBytes = 15;
  noPixels.baseAddress = nullptr;
  HandlePtr notRegion(hostops::AllocClearedHandle(16));
  EXPECT_EQ(copy(nullptr, &t, &bounds, &bounds, 0, nullptr), kParamError);
  EXPECT_EQ(copy(&s, nullptr, &bounds, &bounds, 0, nullptr), kParamError);
  EXPECT_EQ(copy(&s, &t, nullptr, &bounds, 0, nullptr), kParamError);
  EXPECT_EQ(copy(&s, &t, &empty, &bounds, 0, nullptr), kParamError);
  EXPECT_EQ(copy(&s, &t, &bounds, &inverted, 0, nullptr), kParamError);
  EXPECT_EQ(copy(&unknown, &t, &bounds, &bounds, 0, nullptr), kParamError);
  EXPECT_EQ(copy(&mismatched, &t, &bounds, &bounds, 0, nullptr), kParamError);
  EXPECT_EQ(copy(&shortRows, &t, &bounds, &bounds, 0, nullptr), kParamError);
  EXPECT_EQ(copy(&noPixels, &t, &bounds, &bounds, 0, nullptr), kParamError);
  EXPECT_EQ(copy(&s, &t, &bounds, &bounds, 0x20, nullptr), kParamError);
  EXPECT_EQ(copy(&s, &t, &bounds, &bounds, 0, notRegion.get()), kParamError);
  EXPECT_EQ(hostops::GetDrawingError(), kParamError);
  // This has to come before the valid copy that follows, which fills the target with 0x77.
  for (int i = 0; i < 4 * t.rowBytes; ++i) ASSERT_EQ(t.baseAddress[i], 0) << i;
  EXPECT_EQ(copy(&s, &t, &bounds, &bounds, 0, nullptr), kNoError);
  // A successful copy also clears the error left by the refused ones.
  EXPECT_EQ(hostops::GetDrawingError(), kNoError);
  EXPECT_EQ(hostops::FillPixelMapRect(&t, &inverted, nullptr, nullptr), kParamError);
}

}  // namespace
}  // namespace velumar
