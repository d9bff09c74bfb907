// Colour tables: reading and building table handles, the host's standard
// tables, seeds, and the nearest-colour matchers used to draw into indexed
// pixel maps.
//
// Standard tables (the id is also the seed; entry values are the indices):
//   1      white, black
//   2      white, two greys, black: two bits hold too few colours for a
//          useful colour set, so the host's 2-bit table is the grey ramp
//   4      sixteen colours: white, yellow, orange, red, magenta, purple,
//          blue, cyan, green, dark green, brown, tan, light grey, grey, dark
//          grey, black
//   8      the 6 x 6 x 6 cube of levels FF, CC, 99, 66, 33, 00 in each
//          component (red slowest, starting from white, black left out),
//          then ten-step ramps of red, green, blue and grey through the
//          levels EE, DD, BB, AA, 88, 77, 55, 44, 22, 11, then black
//   33-40  grey ramps of 1, 2, 4, 8 bits, entry 0 white, the last black
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>

#include "host/imaging/imaging.h"
#include "host/imaging/internal.h"
#include "host/memory/memory.h"

namespace velumar::host::imaging {
namespace {

ColorSpec spec8(uint16_t index, uint8_t r, uint8_t g, uint8_t b) {
  return ColorSpec{index, uint16_t(r * 257), uint16_t(g * 257), uint16_t(b * 257)};
}

std::vector<ColorSpec> greyRamp(int bits) {
  const int count = 1 << bits, max = count - 1;
  std::vector<ColorSpec> entries;
  for (int i = 0; i < count; ++i) {
    const auto level = static_cast<uint16_t>((max - i) * 65535 / max);
    entries.push_back(ColorSpec{uint16_t(i), level, level, level});
  }
  return entries;
}

std::vector<ColorSpec> colors16() {
  static constexpr uint8_t rgb[16][3] = {
      {255, 255, 255}, {255, 255, 0}, {255, 128, 0}, {255, 0, 0},     {255, 0, 255},   {128, 0, 128},
      {0, 0, 255},     {0, 255, 255}, {0, 255, 0},   {0, 128, 0},     {128, 64, 0},    {210, 180, 140},
      {192, 192, 192}, {128, 128, 128}, {64, 64, 64}, {0, 0, 0}};
  std::vector<ColorSpec> entries;
  for (uint16_t i = 0; i < 16; ++i) entries.push_back(spec8(i, rgb[i][0], rgb[i][1], rgb[i][2]));
  return entries;
}

std::vector<ColorSpec> colors256() {
  static constexpr uint8_t cube[6] = {0xFF, 0xCC, 0x99, 0x66, 0x33, 0x00};
  static constexpr uint8_t ramp[10] = {0xEE, 0xDD, 0xBB, 0xAA, 0x88, 0x77, 0x55, 0x44, 0x22, 0x11};
  std::vector<ColorSpec> entries;
  auto add = [&](uint8_t r, uint8_t g, uint8_t b) { entries.push_back(spec8(uint16_t(entries.size()), r, g, b)); };
  for (uint8_t r : cube)
    for (uint8_t g : cube)
      for (uint8_t b : cube)
        if (r || g || b) add(r, g, b);
  for (uint8_t v : ramp) add(v, 0, 0);
  for (uint8_t v : ramp) add(0, v, 0);
  for (uint8_t v : ramp) add(0, 0, v);
  for (uint8_t v : ramp) add(v, v, v);
  add(0, 0, 0);
  return entries;
}

uint64_t colorKey(uint16_t r, uint16_t g, uint16_t b) { return (uint64_t{r} << 32) | (uint64_t{g} << 16) | b; }

size_t slotOf(uint64_t key, int shift) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift); }

uint64_t square(int64_t v) { return static_cast<uint64_t>(v * v); }

uint64_t distance(const RGBColor& c, uint16_t r, uint16_t g, uint16_t b) {
  return square(int64_t{c.red} - r) + square(int64_t{c.green} - g) + square(int64_t{c.blue} - b);
}

// Distance from a component value to the nearest and the farthest point of
// the interval [lo, hi].
int64_t nearestGap(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo - v : v > hi ? v - hi : 0; }
int64_t farthestGap(int64_t v, int64_t lo, int64_t hi) { return std::max(v - lo, hi - v); }

struct CachedMatcher {
  int32_t seed;
  std::shared_ptr<const ColorMatcher> matcher;
};
constexpr size_t kMaxCachedMatchers = 16;
std::mutex gMatcherMutex;
std::vector<CachedMatcher> gMatchers;  // most recently used first

std::atomic<int32_t> gNextSeed{kFirstNewColorTableSeed};

}  // namespace

std::optional<ColorTableContents> readColorTable(Handle table) {
  const auto size = handleSize(table);
  if (!size || *size < kColorTableHeaderSize) return std::nullopt;
  ColorTableContents contents;
  std::memcpy(&contents.header, *table, sizeof contents.header);
  const int64_t count = int64_t{contents.header.size} + 1;
  if (count < 0 || count > kMaxColorTableEntries || kColorTableHeaderSize + 8 * count > *size) return std::nullopt;
  contents.entries.resize(static_cast<size_t>(count));
  if (count > 0) std::memcpy(contents.entries.data(), *table + kColorTableHeaderSize, contents.entries.size() * 8);
  return contents;
}

Handle newColorTable(int32_t seed, uint16_t flags, std::span<const ColorSpec> entries) {
  if (entries.size() > static_cast<size_t>(kMaxColorTableEntries)) return host::setMemoryError(kMemoryFullError), nullptr;
  Handle table = hostops::AllocHandle(kColorTableHeaderSize + 8 * static_cast<int64_t>(entries.size()));
  if (!table) return nullptr;
  const ColorTableHeader header{seed, flags, static_cast<int16_t>(static_cast<int32_t>(entries.size()) - 1)};
  std::memcpy(*table, &header, sizeof header);
  if (!entries.empty()) std::memcpy(*table + kColorTableHeaderSize, entries.data(), entries.size() * 8);
  return table;
}

const std::vector<ColorSpec>* standardTableEntries(int16_t id) {
  static const std::vector<ColorSpec> grey1 = greyRamp(1), grey2 = greyRamp(2), grey4 = greyRamp(4),
                                      grey8 = greyRamp(8), colour4 = colors16(), colour8 = colors256();
  switch (id) {
    case 1: case kGrey1BitTableId: return &grey1;
    case 2: case kGrey2BitTableId: return &grey2;
    case 4: return &colour4;
    case kGrey4BitTableId: return &grey4;
    case 8: return &colour8;
    case kGrey8BitTableId: return &grey8;
    default: return nullptr;
  }
}

bool isGreyRamp(std::span<const ColorSpec> entries, int bits) {
  const size_t count = size_t{1} << bits;
  if (entries.size() < count) return false;
  const uint32_t max = static_cast<uint32_t>(count - 1);
  for (uint32_t i = 0; i < count; ++i) {
    const auto level = static_cast<uint16_t>((max - i) * 65535 / max);
    const ColorSpec& e = entries[i];
    if (e.red != level || e.green != level || e.blue != level) return false;
  }
  return true;
}

ColorMatcher::ColorMatcher(std::span<const ColorSpec> entries) {
  for (const ColorSpec& e : entries) colors_.push_back(RGBColor{e.red, e.green, e.blue});
  int bits = 1;
  while ((size_t{1} << bits) < 2 * colors_.size()) ++bits;
  exactShift_ = 64 - bits;
  exactKeys_.assign(size_t{1} << bits, kNoKey);
  exactIndex_.assign(size_t{1} << bits, 0);
  for (size_t i = 0; i < colors_.size(); ++i) {
    const uint64_t key = colorKey(colors_[i].red, colors_[i].green, colors_[i].blue);
    size_t slot = slotOf(key, exactShift_);
    while (exactKeys_[slot] != kNoKey && exactKeys_[slot] != key) slot = (slot + 1) & (exactKeys_.size() - 1);
    if (exactKeys_[slot] == kNoKey) exactKeys_[slot] = key, exactIndex_[slot] = static_cast<uint16_t>(i);
  }

  // A colour inside a cell is nearest to an entry whose nearest distance to
  // the cell is at most the smallest farthest distance of any entry, so
  // those entries are the only candidates the cell needs.
  constexpr int64_t kCellSize = 65536 >> kCellBits;
  cellStart_.reserve(kCells + 1);
  std::vector<uint64_t> nearest(colors_.size());
  for (int cell = 0; cell < kCells; ++cell) {
    cellStart_.push_back(static_cast<uint32_t>(candidates_.size()));
    const int64_t lo[3] = {int64_t(cell >> (2 * kCellBits)) * kCellSize,
                           int64_t((cell >> kCellBits) & ((1 << kCellBits) - 1)) * kCellSize,
                           int64_t(cell & ((1 << kCellBits) - 1)) * kCellSize};
    uint64_t bound = std::numeric_limits<uint64_t>::max();
    for (size_t i = 0; i < colors_.size(); ++i) {
      const int64_t v[3] = {colors_[i].red, colors_[i].green, colors_[i].blue};
      uint64_t near = 0, far = 0;
      for (int k = 0; k < 3; ++k) {
        near += square(nearestGap(v[k], lo[k], lo[k] + kCellSize - 1));
        far += square(farthestGap(v[k], lo[k], lo[k] + kCellSize - 1));
      }
      nearest[i] = near;
      bound = std::min(bound, far);
    }
    // Nearest to the cell first, so that a search can stop at the first
    // candidate that cannot come closer than the best found.
    const size_t first = candidates_.size();
    for (size_t i = 0; i < colors_.size(); ++i)
      if (nearest[i] <= bound) candidates_.push_back(Candidate{nearest[i], static_cast<uint16_t>(i)});
    std::sort(candidates_.begin() + static_cast<std::ptrdiff_t>(first), candidates_.end(),
              [](const Candidate& a, const Candidate& b) { return a.reach < b.reach || (a.reach == b.reach && a.index < b.index); });
  }
  cellStart_.push_back(static_cast<uint32_t>(candidates_.size()));
}

uint32_t ColorMatcher::match(uint16_t red, uint16_t green, uint16_t blue) const {
  const uint64_t key = colorKey(red, green, blue);
  for (size_t slot = slotOf(key, exactShift_); exactKeys_[slot] != kNoKey; slot = (slot + 1) & (exactKeys_.size() - 1))
    if (exactKeys_[slot] == key) return exactIndex_[slot];
  const int shift = 16 - kCellBits;
  const int cell = ((red >> shift) << (2 * kCellBits)) | ((green >> shift) << kCellBits) | (blue >> shift);
  uint32_t best = 0;
  uint64_t bestDistance = std::numeric_limits<uint64_t>::max();
  for (uint32_t k = cellStart_[cell]; k < cellStart_[cell + 1]; ++k) {
    const Candidate& c = candidates_[k];
    if (c.reach > bestDistance) break;  // an equal reach may still tie with a lower index
    const uint64_t d = distance(colors_[c.index], red, green, blue);
    if (d < bestDistance || (d == bestDistance && c.index < best)) bestDistance = d, best = c.index;
  }
  return best;
}

bool ColorMatcher::sameEntries(std::span<const ColorSpec> entries) const {
  if (entries.size() != colors_.size()) return false;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].red != colors_[i].red || entries[i].green != colors_[i].green || entries[i].blue != colors_[i].blue)
      return false;
  return true;
}

std::shared_ptr<const ColorMatcher> colorMatcherFor(int32_t seed, std::span<const ColorSpec> entries) {
  std::lock_guard lock(gMatcherMutex);
  for (size_t i = 0; i < gMatchers.size(); ++i) {
    if (gMatchers[i].seed == seed && gMatchers[i].matcher->sameEntries(entries)) {
      std::rotate(gMatchers.begin(), gMatchers.begin() + static_cast<std::ptrdiff_t>(i),
                  gMatchers.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return gMatchers.front().matcher;
    }
  }
  auto matcher = std::make_shared<const ColorMatcher>(entries);
  gMatchers.insert(gMatchers.begin(), CachedMatcher{seed, matcher});
  if (gMatchers.size() > kMaxCachedMatchers) gMatchers.pop_back();
  return matcher;
}

}  // namespace velumar::host::imaging

namespace velumar::host {

bool sameColors(Handle a, Handle b) {
  const auto x = imaging::readColorTable(a), y = imaging::readColorTable(b);
  return x && y && x->entries.size() == y->entries.size() &&
         std::equal(x->entries.begin(), x->entries.end(), y->entries.begin(), [](const ColorSpec& p, const ColorSpec& q) {
           return p.value == q.value && p.red == q.red && p.green == q.green && p.blue == q.blue;
         });
}

int64_t cachedColorMatcherCount() {
  std::lock_guard lock(imaging::gMatcherMutex);
  return static_cast<int64_t>(imaging::gMatchers.size());
}

}  // namespace velumar::host

namespace velumar::hostops {
using namespace host::imaging;

// Seeds count up from kFirstNewColorTableSeed and start over there rather
// than run into the standard ids.
int32_t NewColorTableSeed() {
  int32_t seed = gNextSeed.load();
  int32_t next;
  do {
    next = seed == std::numeric_limits<int32_t>::max() ? kFirstNewColorTableSeed : seed + 1;
  } while (!gNextSeed.compare_exchange_weak(seed, next));
  return seed;
}

// Accepts the grey ids 33, 34, 36, 40 and, as the same tables, the bit
// counts 1, 2, 4, 8. Anything else, or no memory, gives none.
Handle GetGreyColorTable(int16_t id) {
  static constexpr int16_t kGreyIds[] = {kGrey1BitTableId, kGrey2BitTableId, kGrey4BitTableId, kGrey8BitTableId};
  const int16_t greyId = id >= 1 && id <= 8 ? static_cast<int16_t>(id + 32) : id;
  if (std::find(std::begin(kGreyIds), std::end(kGreyIds), greyId) == std::end(kGreyIds)) return nullptr;
  return newColorTable(greyId, 0, *standardTableEntries(greyId));
}

OSErr GetStandardColorTable(int16_t id, Handle* table) {
  if (!table) return kParamError;
  *table = nullptr;
  const auto* entries = standardTableEntries(id);
  if (!entries) return kParamError;
  *table = newColorTable(id, 0, *entries);
  return *table ? kNoError : GetMemoryError();
}

void ReleaseColorTable(Handle table) { ReleaseHandle(table); }

}  // namespace velumar::hostops
