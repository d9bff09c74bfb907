// The fast paths of the TIFF row pipeline checked against the general ones:
//  - the vector row conversions and predictor sums against the scalar
//    loops, over row widths that end inside and outside every vector group;
//  - LZW strings copied from earlier output against strings rebuilt from
//    their prefix chains (a decoder keeping little output must rebuild
//    most of them), with and without a full table;
//  - PackBits whole-packet blocks against packets cut by the input's end.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "formats/common/rows.h"
#include "formats/tiff/decode.h"
#include "formats/tiff/predictor.h"
#include "tiff_support.h"

namespace tifftest {
namespace {

struct ConversionCase {
  const char* name;
  SourceKind kind;
  uint16_t photometric;
  ByteOrder order;
  bool deep;
  uint8_t bits;
};

constexpr ConversionCase kConversions[] = {
    {"RGB 8", SourceKind::rgb8, 2, ByteOrder::big, false, 8},
    {"RGBA 8", SourceKind::quad8, 2, ByteOrder::big, false, 8},
    {"grey 16 big-endian", SourceKind::grey16, 1, ByteOrder::big, false, 16},
    {"grey 16 little-endian, WhiteIsZero", SourceKind::grey16, 0, ByteOrder::little, false, 16},
    {"grey 16 to b16g, big-endian", SourceKind::grey16, 1, ByteOrder::big, true, 16},
    {"grey 16 to b16g, little-endian, WhiteIsZero", SourceKind::grey16, 0, ByteOrder::little, true, 16},
    {"RGB 16 big-endian", SourceKind::rgb16, 2, ByteOrder::big, false, 16},
    {"RGB 16 little-endian", SourceKind::rgb16, 2, ByteOrder::little, false, 16},
    {"RGB 16 to b48r, little-endian", SourceKind::rgb16, 2, ByteOrder::little, true, 16},
    {"RGBA 16 big-endian", SourceKind::rgba16, 2, ByteOrder::big, false, 16},
    {"RGBA 16 little-endian", SourceKind::rgba16, 2, ByteOrder::little, false, 16},
    {"RGBA 16 to b64a, big-endian", SourceKind::rgba16, 2, ByteOrder::big, true, 16},
    {"RGBA 16 to b64a, little-endian", SourceKind::rgba16, 2, ByteOrder::little, true, 16},
};

TEST(TiffRowKernels, VectorConversionsMatchTheScalarLoops) {
  std::mt19937 rng(11);
  for (const ConversionCase& c : kConversions) {
    RowFormat f;
    f.kind = c.kind;
    f.photometric = c.photometric;
    f.order = c.order;
    f.deep = c.deep;
    f.bitsPerSample = c.bits;
    const RowConverter fast(f), plain(f, RowConverter::Kernels::plain);
    for (uint32_t width = 1; width <= 67; width += (width < 40 ? 1 : 9)) {
      // The source is exactly one row, so a kernel reading past it is caught
      // by the sanitizers; guard bytes after the destination catch writes.
      std::vector<uint8_t> source(static_cast<std::size_t>(sourceRowBytes(f, width)));
      for (auto& b : source) b = static_cast<uint8_t>(rng());
      const auto rowBytes = static_cast<std::size_t>(destinationRowBytes(f, width));
      std::vector<uint8_t> a(rowBytes + 16, 0x5A), b(rowBytes + 16, 0x5A);
      uint8_t* da[1] = {a.data()};
      uint8_t* db[1] = {b.data()};
      fast.convert(source.data(), da, width);
      plain.convert(source.data(), db, width);
      EXPECT_EQ(firstDifference(a, b), -1) << c.name << ", width " << width;
    }
  }
}

struct PredictorCase {
  uint8_t bits;
  uint8_t components;
  ByteOrder order;
};

constexpr PredictorCase kPredictors[] = {
    {8, 1, ByteOrder::big},    {8, 2, ByteOrder::big},     {8, 3, ByteOrder::big}, {8, 4, ByteOrder::big},
    {16, 3, ByteOrder::little}, {16, 1, ByteOrder::big},   {4, 3, ByteOrder::big}, {2, 2, ByteOrder::big},
};

// Out of place (into a row of its own, where the vector sums run) against
// in place with the scalar loops.
TEST(TiffRowKernels, PredictorIntoItsOwnRowMatchesTheScalarLoops) {
  std::mt19937 rng(12);
  for (const PredictorCase& c : kPredictors) {
    for (uint32_t width = 1; width <= 70; ++width) {
      const std::size_t bytes = (std::size_t(width) * c.components * c.bits + 7) / 8;
      std::vector<uint8_t> source(bytes);
      for (auto& b : source) b = static_cast<uint8_t>(rng());
      std::vector<uint8_t> fast(bytes), plain = source;
      undoHorizontalPredictor({c.bits, c.components, true}, c.order, source.data(), fast.data(), width);
      undoHorizontalPredictor({c.bits, c.components, false}, c.order, plain.data(), width);
      EXPECT_EQ(firstDifference(fast, plain), -1)
          << int(c.bits) << " bits, " << int(c.components) << " components, width " << width;
    }
  }
}

// ---- LZW ------------------------------------------------------------------

// TIFF LZW (most significant bit first, early change). `clearWhenFull`
// false keeps the full table to the end, so that the first strings made
// are still being used long after they were written.
std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& data, bool clearWhenFull) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  uint32_t count = 0;
  const auto put = [&](uint32_t code, uint32_t width) {
    acc = (acc << width) | code;
    for (count += width; count >= 8; count -= 8) out.push_back(static_cast<uint8_t>(acc >> (count - 8)));
  };
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
  uint32_t next = 258, width = 9;
  put(256, 9);
  int64_t w = -1;
  for (uint8_t c : data) {
    if (w < 0) {
      w = c;
      continue;
    }
    if (auto it = table.find({uint32_t(w), c}); it != table.end()) {
      w = it->second;
      continue;
    }
    put(uint32_t(w), width);
    if (next < 4096) {
      table[{uint32_t(w), c}] = next++;
      // The decoder makes each entry one code later, so the encoder widens
      // one code after it.
      if ((next == 512 || next == 1024 || next == 2048) && width < 12) ++width;
    }
    if (clearWhenFull && next == 4094) {
      put(256, width);
      table.clear();
      next = 258, width = 9;
    }
    w = c;
  }
  if (w >= 0) put(uint32_t(w), width);
  put(257, width);
  if (count > 0) out.push_back(static_cast<uint8_t>(acc << (8 - count)));
  return out;
}

DecodePlan greyPlan(Codec codec, uint32_t width, uint32_t rows) {
  DecodePlan plan;
  plan.codec = codec;
  plan.width = width;
  plan.height = rows;
  plan.format.kind = SourceKind::bits8;
  plan.format.bitsPerSample = 8;
  plan.format.photometric = 0;  // stored bytes copied as they are
  return plan;
}

class Rows final : public RowSink {
 public:
  Rows(uint32_t rows, std::size_t rowBytes) : rowBytes_(rowBytes), data_(rows * rowBytes, 0xEE) {}
  uint8_t* row(uint32_t i) override { return data_.data() + i * rowBytes_; }
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  std::size_t rowBytes_;
  std::vector<uint8_t> data_;
};

// Decodes `input` fed in pieces of `piece` bytes (0: whole).
std::vector<uint8_t> decodeGrey(const DecodePlan& plan, const std::vector<uint8_t>& input, std::size_t piece,
                                std::size_t lzwHistory, Status& status) {
  Rows rows(plan.height, plan.width);
  UnitDecoder decoder(lzwHistory);
  status = decoder.begin(plan, UnitJob{plan.width, plan.height, 0}, rows);
  for (std::size_t at = 0; status.ok() && at < input.size() && !decoder.complete();) {
    const std::size_t n = piece == 0 ? input.size() : std::min(piece, input.size() - at);
    status = decoder.feed(std::span<const uint8_t>(input.data() + at, n));
    at += n;
  }
  if (status.ok()) status = decoder.finish();
  return rows.data();
}

// Data whose strings recur far apart: a block of noise, then runs, then the
// block again, and so on; flat data whose strings grow to the longest.
std::vector<uint8_t> recurring(std::size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> block(3000);
  for (auto& b : block) b = static_cast<uint8_t>(rng() % 24);
  std::vector<uint8_t> data;
  while (data.size() < size) {
    data.insert(data.end(), block.begin(), block.end());
    const auto run = static_cast<std::size_t>(rng() % 30000);
    data.insert(data.end(), run, static_cast<uint8_t>(rng()));
    for (int k = 0; k < 500; ++k) data.push_back(static_cast<uint8_t>(rng()));
  }
  data.resize(size);
  return data;
}

struct LzwCase {
  const char* name;
  std::vector<uint8_t> data;
  uint32_t width;
  bool clearWhenFull;
};

TEST(TiffLzwFastPath, CopiedAndRebuiltStringsGiveTheSameRows) {
  std::mt19937 rng(13);
  std::vector<uint8_t> noise(150000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng() % 64);
  const std::vector<LzwCase> cases = {
      {"noise, 1-byte rows", std::vector<uint8_t>(noise.begin(), noise.begin() + 20000), 1, true},
      {"noise", noise, 3000, true},
      {"noise, full table", noise, 3000, false},
      {"flat", std::vector<uint8_t>(400000, 0x5A), 4000, true},
      {"flat, full table", std::vector<uint8_t>(400000, 0x5A), 100, false},
      {"recurring", recurring(300000, 1), 3000, true},
      {"recurring, full table", recurring(300000, 2), 7, false},
      {"recurring, wide rows", recurring(300000, 3), 60000, false},
  };
  for (const LzwCase& c : cases) {
    const std::vector<uint8_t> stream = lzwEncode(c.data, c.clearWhenFull);
    const DecodePlan plan = greyPlan(Codec::lzw, c.width, static_cast<uint32_t>(c.data.size() / c.width));
    const std::vector<uint8_t> expected(c.data.begin(), c.data.begin() + plan.height * c.width);
    for (std::size_t history : {LzwDecoder::kHistory, LzwDecoder::kMinHistory}) {
      for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{4093}}) {
        Status status;
        const std::vector<uint8_t> rows = decodeGrey(plan, stream, piece, history, status);
        ASSERT_TRUE(status.ok()) << c.name << ": " << describe(status);
        EXPECT_EQ(firstDifference(rows, expected), -1) << c.name << ", history " << history << ", pieces of " << piece;
      }
    }
  }
}

// ---- PackBits ---------------------------------------------------------------

TEST(TiffPackBitsFastPath, WholePacketsMatchPacketsCutByTheInput) {
  std::mt19937 rng(14);
  for (uint32_t width : {1u, 5u, 128u, 129u, 1000u}) {
    // Packets of every kind and length, no-ops included.
    std::vector<uint8_t> stream, expected;
    const uint32_t rows = 40000 / width + 1;
    while (expected.size() < std::size_t(width) * rows) {
      const uint32_t kind = rng() % 5, n = 1 + rng() % 128;
      if (kind == 0) {
        stream.push_back(0x80);
      } else if (kind < 3) {
        stream.push_back(static_cast<uint8_t>(n - 1));
        for (uint32_t k = 0; k < n; ++k) stream.push_back(static_cast<uint8_t>(rng())), expected.push_back(stream.back());
      } else if (n > 1) {
        stream.push_back(static_cast<uint8_t>(257 - n));
        stream.push_back(static_cast<uint8_t>(rng()));
        expected.insert(expected.end(), n, stream.back());
      }
    }
    expected.resize(std::size_t(width) * rows);
    const DecodePlan plan = greyPlan(Codec::packBits, width, rows);
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{129}, std::size_t{1000}}) {
      Status status;
      const std::vector<uint8_t> got = decodeGrey(plan, stream, piece, LzwDecoder::kHistory, status);
      ASSERT_TRUE(status.ok()) << describe(status);
      EXPECT_EQ(firstDifference(got, expected), -1) << "width " << width << ", pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace tifftest
