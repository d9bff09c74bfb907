// Row kernels against the general path: every pair of formats (with
// colour tables of several kinds) over rectangles at odd columns and bit
// phases, scaled up and down, masked, and in other transfer modes. Both
// runs start from the same random destination, so any byte a kernel writes
// outside the copied pixels, padding bits included, shows as a difference.
#include <sstream>

#include "host/imaging/copy_kernels.h"
#include "host/imaging/internal.h"
#include "host/imaging/pixel_format.h"
#include "support.h"

namespace velumar {
namespace {

using host::imaging::CopyPaths;
using test::HandlePtr;

struct Rng {
  uint64_t state;
  uint64_t next() { return state = state * 6364136223846793005ull + 1442695040888963407ull, state >> 24; }
};

HandlePtr tableOf(const std::vector<RGBColor>& colours) {
  HandlePtr table(hostops::AllocHandle(8 + 8 * int64_t(colours.size())));
  const ColorTableHeader header{hostops::NewColorTableSeed(), 0, int16_t(colours.size() - 1)};
  std::memcpy(*table, &header, 8);
  for (size_t i = 0; i < colours.size(); ++i) {
    const ColorSpec e{uint16_t(i), colours[i].red, colours[i].green, colours[i].blue};
    std::memcpy(*table + 8 + 8 * i, &e, 8);
  }
  return table;
}

HandlePtr randomTable(size_t count, uint64_t seed) {
  Rng rng{seed};
  std::vector<RGBColor> colours;
  for (size_t i = 0; i < count; ++i) colours.push_back({uint16_t(rng.next()), uint16_t(rng.next()), uint16_t(rng.next())});
  return tableOf(colours);
}

struct Variant {
  const char* name;
  OSType format;
  Handle table;  // null: the standard table of the depth, or none
};

const std::vector<Variant>& variants() {
  static const HandlePtr inverted = tableOf({{0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}});
  static const HandlePtr twoColours = tableOf({{0x1234, 0x5678, 0x9ABC}, {0xFFFF, 0, 0x8000}});
  static const HandlePtr four = randomTable(4, 1), sixteen = randomTable(16, 2);
  static const HandlePtr greyRamp(hostops::GetGreyColorTable(kGrey8BitTableId));
  // Indices from 100 on lie past the table's end and read as black.
  static const HandlePtr shortTable = randomTable(100, 3);
  static const std::vector<Variant> list = {
      {"1-bit", 1, nullptr},
      {"1-bit black-white", 1, inverted.get()},
      {"1-bit two colours", 1, twoColours.get()},
      {"2-bit", 2, nullptr},
      {"2-bit colours", 2, four.get()},
      {"4-bit", 4, nullptr},
      {"4-bit colours", 4, sixteen.get()},
      {"8-bit", 8, nullptr},
      {"8-bit grey ramp", 8, greyRamp.get()},
      {"8-bit short table", 8, shortTable.get()},
      {"grey 1", 33, nullptr},
      {"grey 2", 34, nullptr},
      {"grey 4", 36, nullptr},
      {"grey 8", 40, nullptr},
      {"16", 16, nullptr},
      {"L555", kL555PixelFormat, nullptr},
      {"L565", kL565PixelFormat, nullptr},
      {"24", 24, nullptr},
      {"32", 32, nullptr},
      {"b16g", kGrey16PixelFormat, nullptr},
      {"b32a", kGreyAlpha32PixelFormat, nullptr},
      {"b48r", kRGB48PixelFormat, nullptr},
      {"b64a", kARGB64PixelFormat, nullptr},
      {"cmyk", kCMYKPixelFormat, nullptr},
  };
  return list;
}

// Pixels in a block of exactly the bytes the bounds need, so that a read
// past a row's last pixel on the last row leaves the block.
struct TestMap {
  std::vector<uint8_t> pixels;
  PixelMap map{};
};

TestMap makeMap(const Variant& v, const Rect& bounds, uint64_t seed) {
  TestMap m;
  const int64_t bits = hostops::PixelFormatPixelSize(v.format);
  const auto rowBytes = static_cast<int32_t>(((bounds.right - bounds.left) * bits + 7) / 8);
  m.pixels.resize(size_t(rowBytes) * size_t(bounds.bottom - bounds.top));
  Rng rng{seed};
  for (uint8_t& b : m.pixels) b = uint8_t(rng.next());
  EXPECT_EQ(hostops::InitPixelMap(&m.map, v.format, &bounds, m.pixels.data(), rowBytes, v.table), kNoError);
  return m;
}

constexpr Rect kSourceBounds{2, 1, 13, 46};       // 45 x 11
constexpr Rect kDestinationBounds{0, 0, 14, 53};  // 53 x 14

struct Geometry {
  const char* name;
  Rect source, destination;
  int16_t mode;
  bool masked;
};

// Source column 0 is bounds.left (1); below 8 bits the bit phases of the
// first source and destination pixels differ or agree as the names say.
constexpr Geometry kGeometries[] = {
    {"whole source, shifted", {2, 1, 13, 46}, {1, 3, 12, 48}, kCopyMode, false},
    {"odd inner", {3, 4, 12, 39}, {2, 7, 11, 42}, kCopyMode, false},
    {"byte-aligned start, odd width", {3, 9, 12, 40}, {2, 16, 11, 47}, kCopyMode, false},
    {"1-bit phases 5 and 6", {3, 6, 12, 40}, {2, 6, 11, 40}, kCopyMode, false},
    {"same bit phase, unaligned", {2, 4, 13, 44}, {1, 11, 12, 51}, kCopyMode, false},
    {"three columns inside one byte", {2, 2, 13, 5}, {0, 9, 11, 12}, kCopyMode, false},
    {"scaled down", {2, 1, 13, 46}, {0, 2, 9, 33}, kCopyMode, false},
    {"scaled up", {4, 6, 9, 20}, {0, 1, 13, 50}, kCopyMode, false},
    {"masked, reaching past the source", {0, -3, 13, 46}, {0, 0, 13, 49}, kCopyMode, true},
    {"straight alpha", {3, 4, 12, 39}, {2, 7, 11, 42}, kStraightAlphaMode, false},
    {"premultiplied black, dithered", {2, 1, 13, 46}, {0, 2, 9, 33}, kPremultipliedBlackAlphaMode | kDitherModeFlag, false},
    {"copy, dithered", {3, 6, 12, 40}, {2, 6, 11, 40}, kCopyMode | kDitherModeFlag, false},
};

std::string firstDifference(const TestMap& fast, const TestMap& general) {
  for (size_t i = 0; i < fast.pixels.size(); ++i) {
    if (fast.pixels[i] != general.pixels[i]) {
      std::ostringstream os;
      os << "row " << i / size_t(fast.map.rowBytes) << " byte " << i % size_t(fast.map.rowBytes) << ": kernel "
         << int(fast.pixels[i]) << ", general " << int(general.pixels[i]);
      return os.str();
    }
  }
  return "";
}

TEST(CopyKernels, WriteTheBytesOfTheGeneralPath) {
  // An L-shaped mask: a band across the top, a column down the middle.
  HandlePtr band(hostops::NewRegion()), stem(hostops::NewRegion()), mask(hostops::NewRegion());
  const Rect bandRect{1, 0, 5, 53}, stemRect{1, 20, 13, 30};
  ASSERT_EQ(hostops::RectRegion(band.get(), &bandRect), kNoError);
  ASSERT_EQ(hostops::RectRegion(stem.get(), &stemRect), kNoError);
  ASSERT_EQ(hostops::UnionRegions(band.get(), stem.get(), mask.get()), kNoError);

  int failures = 0;
  uint64_t seed = 1;
  for (const Variant& from : variants()) {
    const TestMap source = makeMap(from, kSourceBounds, ++seed);
    for (const Variant& to : variants()) {
      for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(std::string(from.name) + " into " + to.name + ", " + g.name);
        TestMap fast = makeMap(to, kDestinationBounds, ++seed);
        TestMap general = makeMap(to, kDestinationBounds, seed);
        Handle m = g.masked ? mask.get() : nullptr;
        ASSERT_EQ(host::imaging::copyPixels(&source.map, &fast.map, &g.source, &g.destination, g.mode, m,
                                            CopyPaths::fastest),
                  kNoError);
        ASSERT_EQ(host::imaging::copyPixels(&source.map, &general.map, &g.source, &g.destination, g.mode, m,
                                            CopyPaths::generalOnly),
                  kNoError);
        const std::string difference = firstDifference(fast, general);
        EXPECT_EQ(difference, "");
        if (!difference.empty() && ++failures >= 10) return;
      }
    }
  }
}

// Into grey of n bits (max = 2^n - 1) the level steps up where the luma sum
// 19595 R + 38470 G + 7471 B times max passes an odd multiple of 32768 *
// 255. Colours whose sum lies on or beside each step are where rounding
// slips show, and random pixels almost never hit them. (Some steps have no
// 8-bit colour that close.)
TEST(CopyKernels, GreyFromEightBitColoursRoundsAtEveryStep) {
  std::vector<uint32_t> colours;
  for (uint64_t max : {1, 3, 15, 255}) {
    for (uint64_t step = 1; step <= max; ++step) {
      const uint64_t sum = ((2 * step - 1) * 32768 * 255) / max;  // exact: max divides 32768 * 255
      int found = 0;
      for (uint32_t r = 0; r < 256 && found < 3; ++r) {
        for (uint32_t g = 0; g < 256 && found < 3; ++g) {
          const int64_t rest = int64_t(sum) - 19595 * r - 38470 * g;
          if (rest < -1 || rest > 7471 * 255 + 1) continue;
          for (int64_t delta = -1; delta <= 1; ++delta) {
            if ((rest + delta) % 7471 != 0 || rest + delta < 0) continue;
            colours.push_back(0xFF000000u | r << 16 | g << 8 | uint32_t((rest + delta) / 7471));
            ++found;
          }
        }
      }
    }
  }
  ASSERT_FALSE(colours.empty());
  const Rect bounds{0, 0, 1, int16_t(colours.size())};
  for (OSType sourceFormat : {OSType{32}, OSType{24}}) {
    std::vector<uint8_t> pixels(4 * colours.size());
    for (size_t i = 0; i < colours.size(); ++i) test::storePixel(pixels.data(), int(i), 32, colours[i]);
    PixelMap source{};
    ASSERT_EQ(hostops::InitPixelMap(&source, sourceFormat, &bounds, pixels.data(), int32_t(pixels.size()), nullptr),
              kNoError);
    for (const Variant& to : variants()) {
      if (to.format != 1 && to.format != 2 && to.format != 8 && (to.format < 33 || to.format > 40)) continue;
      SCOPED_TRACE(std::string(to.name) + " from " + fourccText(sourceFormat));
      TestMap fast = makeMap(to, bounds, 5), general = makeMap(to, bounds, 5);
      ASSERT_EQ(host::imaging::copyPixels(&source, &fast.map, &bounds, &bounds, kCopyMode, nullptr, CopyPaths::fastest),
                kNoError);
      ASSERT_EQ(host::imaging::copyPixels(&source, &general.map, &bounds, &bounds, kCopyMode, nullptr,
                                          CopyPaths::generalOnly),
                kNoError);
      EXPECT_EQ(firstDifference(fast, general), "");
    }
  }
}

// The conversions that decoding and export go through have a kernel, so
// that the comparison above holds them to the general path.
TEST(CopyKernels, CoverTheConversionsThatDecodingAndExportUse) {
  auto find = [&](const std::string& name) -> const Variant& {
    for (const Variant& v : variants())
      if (name == v.name) return v;
    ADD_FAILURE() << name;
    return variants().front();
  };
  struct Case {
    const char* from;
    const char* to;
    bool scaled;
  } cases[] = {
      {"1-bit", "grey 8", false},       {"1-bit two colours", "grey 8", false}, {"1-bit black-white", "32", false},
      {"grey 1", "grey 8", false},      {"grey 1", "32", false},                {"grey 2", "grey 8", false},
      {"grey 4", "32", false},          {"grey 8", "32", true},                 {"2-bit colours", "32", false},
      {"4-bit colours", "32", true},    {"8-bit", "32", false},                 {"8-bit short table", "grey 8", false},
      {"4-bit", "grey 8", false},       {"32", "24", false},                    {"24", "32", true},
      {"32", "b48r", false},            {"32", "b64a", false},                  {"b48r", "32", false},
      {"b64a", "32", true},             {"b16g", "grey 8", false},              {"grey 8", "b16g", false},
      {"cmyk", "32", false},            {"32", "grey 8", false},                {"32", "grey 1", false},
      {"32", "32", true},               {"1-bit", "1-bit", false},              {"grey 2", "grey 2", true},
      {"b64a", "b64a", false},          {"b48r", "b48r", true},                 {"24", "24", true},
      {"8-bit short table", "8-bit short table", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " into " + c.to + (c.scaled ? ", scaled" : ""));
    const TestMap source = makeMap(find(c.from), kSourceBounds, 1);
    const TestMap destination = makeMap(find(c.to), kDestinationBounds, 2);
    host::imaging::PixelCodec from, to;
    ASSERT_EQ(from.open(source.map, false), kNoError);
    ASSERT_EQ(to.open(destination.map, true), kNoError);
    host::imaging::RowCopier copier;
    EXPECT_TRUE(copier.prepare(from, to, c.scaled, 4096));
  }
}

}  // namespace
}  // namespace velumar
