// Encoder behaviours beyond pixels: the per-row filter choice on a known
// fixture, empty Adam7 passes, IDAT sizes, the colour profile, and the
// errors of bad requests.
#include <gtest/gtest.h>

#include <string>

#include "formats/png/png_encoder.h"
#include "formats/png/png_stored_deflater.h"
#include "png_test_support.h"

namespace velumar::png {
namespace {

using test::Bytes;

// A source for `samples`: host grey (0 = white) when depth is 40, indices
// for depth 8, 32-bit pixels otherwise.
struct Source {
  Bytes bytes;
  EncodeRequest request;
};

Source greySource(uint32_t width, uint32_t height, const std::vector<std::vector<uint8_t>>& rows) {
  Source source;
  for (const auto& row : rows) {
    for (const uint8_t sample : row) source.bytes.push_back(static_cast<uint8_t>(255 - sample));
  }
  source.request.source = {source.bytes, width, width, height, 40, 40};
  source.request.hostVersion = 0x06408000;
  source.request.time = {2000, 1, 1, 0, 0, 0};
  return source;
}

Bytes encode(EncodeRequest request, Deflater& deflater) {
  if (request.time.year == 0) request.time = {2000, 1, 1, 0, 0, 0};
  test::VectorSink sink;
  EXPECT_EQ(toResult(encodePng(request, deflater, sink)), kNoError);
  return sink.bytes_;
}

Bytes encode(const EncodeRequest& request) {
  test::ZlibDeflater deflater;
  return encode(request, deflater);
}

// pngcheck -vv prints the filter of every row of a non-interlaced image.
std::string pngcheckRowFilters(const test::TempDir& dir, const Bytes& file) {
  const auto path = dir / "rows.png";
  test::writeFile(path, file);
  const auto result = test::run("pngcheck -vv " + test::quoted(path));
  EXPECT_EQ(result.status, 0) << result.text();
  // "row filters (0 none, ...):" then a line "  0 1 2 ... (7 out of 7)".
  const std::string text = result.text();
  const std::size_t heading = text.find("row filters (");
  if (heading == std::string::npos) return "";
  const std::size_t start = text.find('\n', heading) + 1;
  std::string filters = text.substr(start, text.find('(', start) - start);
  filters.erase(0, filters.find_first_not_of(' '));
  filters.erase(filters.find_last_not_of(' ') + 1);
  return filters;
}

// Rows made so that each filter is the cheapest once (costs in the comments,
// None / Sub / Up / Average / Paeth), and one row where None and Sub cost the
// same and None, the lower number, must be written.
TEST(EncodePng, AdaptiveChoiceOfAKnownFixture) {
  const std::vector<std::vector<uint8_t>> rows = {
      {0, 0, 0, 0, 0, 0, 0, 0},               // 0 1 2 3 4: None
      {0, 10, 20, 30, 40, 50, 60, 70},        // 280 71 282 178 74: Sub
      {0, 10, 20, 30, 40, 50, 60, 70},        // 280 71 2 38 4: Up
      {5, 15, 25, 35, 45, 55, 65, 75},        // 320 76 42 64 44: Up
      {2, 8, 16, 25, 35, 45, 55, 65},         // 251 66 71 3 15: Average
      {73, 52, 227, 153, 210, 227, 39, 105},  // 476 458 501 548 443: Paeth
      {10, 27, 0, 13, 8, 32, 13, 23},         // 126 126 458 469 256: None
  };
  test::TempDir dir;
  Source grey = greySource(8, 7, rows);
  grey.request.filter = FilterSetting::adaptive;
  EXPECT_EQ(pngcheckRowFilters(dir, encode(grey.request)), "0 1 2 2 3 4 0");
  // Best is adaptive for 8-bit grey...
  grey.request.filter = FilterSetting::best;
  EXPECT_EQ(pngcheckRowFilters(dir, encode(grey.request)), "0 1 2 2 3 4 0");
  // ...and None for a palette image, whatever the rows.
  std::vector<PaletteEntry> palette(256);
  Bytes indices;
  for (const auto& row : rows) indices.insert(indices.end(), row.begin(), row.end());
  EncodeRequest indexed = grey.request;
  indexed.source = {indices, 8, 8, 7, 8, 8};
  indexed.palette = palette;
  EXPECT_EQ(pngcheckRowFilters(dir, encode(indexed)), "0 0 0 0 0 0 0");
}

// 3 x 3 pixels leave Adam7 passes 2 (from column 4) and 3 (from row 4)
// empty; they get no rows at all.
TEST(EncodePng, TinyInterlacedImageSkipsEmptyPasses) {
  Source grey = greySource(3, 3, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  grey.request.interlaced = true;
  const Bytes file = encode(grey.request);
  const Bytes data = test::inflateAll(test::idatData(test::parseChunks(file)));
  // Rows of passes 1, 4, 5, 6, 6, 7: 1 + 1 + 2 + 1 + 1 + 3 samples, each
  // row with its filter byte.
  EXPECT_EQ(data.size(), 15u);
  const auto rows = test::walkScanlines(data, 3, 3, 8, true);
  std::vector<int> passes;
  for (const auto& row : rows) passes.push_back(row.pass + 1);
  EXPECT_EQ(passes, (std::vector<int>{1, 4, 5, 6, 6, 7}));
  test::TempDir dir;
  const auto path = dir / "tiny.png";
  test::writeFile(path, file);
  const auto check = test::run("pngcheck -vv " + test::quoted(path));
  EXPECT_EQ(check.status, 0) << check.text();
  EXPECT_NE(check.text().find("rows per pass: 1, 0, 0, 1, 1, 2, 1"), std::string::npos) << check.text();

  // The oracle itself: a copy with one flipped image data byte is refused.
  Bytes corrupt = file;
  corrupt[corrupt.size() - 20] ^= 0x01;
  const auto corruptPath = dir / "corrupt.png";
  test::writeFile(corruptPath, corrupt);
  EXPECT_NE(test::run("pngcheck -q " + test::quoted(corruptPath) + " 2>&1").status, 0);
}

// With stored blocks the stream's length is known: 2220 x 9 grey pixels are
// 19989 filtered bytes, a 20000-byte stream, cut 8192 + 8192 + 3616.
TEST(EncodePng, IdatChunksOfATwentyThousandByteStream) {
  Bytes samples(2220 * 9, 0x55);
  Source grey;
  grey.request.source = {samples, 2220, 2220, 9, 40, 40};
  grey.request.filter = FilterSetting::none;
  StoredDeflater deflater;
  const Bytes file = encode(grey.request, deflater);
  std::vector<std::size_t> sizes;
  for (const auto& chunk : test::parseChunks(file)) {
    if (chunk.type == "IDAT") sizes.push_back(chunk.data.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8192, 8192, 3616}));
  test::TempDir dir;
  const auto path = dir / "stored.png";
  test::writeFile(path, file);
  EXPECT_EQ(test::run("pngcheck -q " + test::quoted(path)).status, 0);
}

TEST(EncodePng, ColourProfileRoundTrips) {
  const Bytes profile = test::makeIccProfile(2, "Velumar test RGB");
  Bytes argb(4 * 4 * 2, 0x80);
  EncodeRequest request;
  request.source = {argb, 16, 4, 2, 32, 32};
  request.iccProfile = profile;
  const Bytes file = encode(request);
  const auto chunks = test::parseChunks(file);
  ASSERT_GE(chunks.size(), 3u);
  ASSERT_EQ(chunks[2].type, "iCCP");
  const std::string keyword = "Velumar test RGB";
  EXPECT_EQ(Bytes(chunks[2].data.begin(), chunks[2].data.begin() + 18), [&] {
    Bytes k(keyword.begin(), keyword.end());
    k.push_back(0);
    k.push_back(0);
    return k;
  }());
  EXPECT_EQ(test::inflateAll(std::span(chunks[2].data).subspan(18)), profile);

  test::TempDir dir;
  const auto path = dir / "profile.png";
  test::writeFile(path, file);
  const auto check = test::run("pngcheck -v " + test::quoted(path));
  EXPECT_EQ(check.status, 0) << check.text();
  EXPECT_NE(check.text().find("Velumar test RGB"), std::string::npos) << check.text();
  const auto pillow = test::run(std::string(test::kPython) +
                                " -c 'import sys; from PIL import Image; "
                                "sys.stdout.buffer.write(Image.open(sys.argv[1]).info[\"icc_profile\"])' " +
                                test::quoted(path));
  ASSERT_EQ(pillow.status, 0);
  EXPECT_EQ(pillow.output, profile);
}

// sBIT of an RGB image made from a 16-bit source passes pngcheck.
TEST(EncodePng, SignificantBitsChunkIsValid) {
  Bytes argb(4 * 3 * 3, 0x80);
  EncodeRequest request;
  request.source = {argb, 12, 3, 3, 24, 32};
  request.firstSourceFormat = kFormatL565;
  test::TempDir dir;
  const auto path = dir / "sbit.png";
  test::writeFile(path, encode(request));
  const auto check = test::run("pngcheck -v " + test::quoted(path));
  EXPECT_EQ(check.status, 0) << check.text();
  EXPECT_NE(check.text().find("chunk sBIT"), std::string::npos);
}

class FailingDeflater final : public Deflater {
 public:
  Status begin() override { return Status::host(-108); }
  Status deflate(DeflateBuffers&, bool, bool&) override { return Status::host(-108); }
};

TEST(EncodePng, RejectsBadRequestsWithoutWritingPastThem) {
  Bytes pixels(4 * 5 * 5, 0);
  std::vector<PaletteEntry> palette(256), tooMany(257);
  EncodeRequest good;
  good.source = {pixels, 20, 5, 5, 32, 32};
  struct Case {
    const char* what;
    EncodeRequest request;
    ComponentResult result;
  };
  std::vector<Case> cases;
  auto with = [&](const char* what, ComponentResult result, auto change) {
    EncodeRequest request = good;
    change(request);
    cases.push_back({what, request, result});
  };
  with("16-bit source", kCodecConditionError, [](EncodeRequest& r) { r.source.depth = 16, r.source.format = 16; });
  with("unknown format", kCodecConditionError, [](EncodeRequest& r) { r.source.format = fourcc("yuv2"); });
  with("no width", kParamError, [](EncodeRequest& r) { r.source.width = 0; });
  with("no height", kParamError, [](EncodeRequest& r) { r.source.height = 0; });
  with("rows overlap", kParamError, [](EncodeRequest& r) { r.source.rowBytes = 19; });
  with("source one byte short", kParamError,
       [&](EncodeRequest& r) { r.source.bytes = std::span(pixels).first(pixels.size() - 1); });
  with("huge height", kParamError, [](EncodeRequest& r) { r.source.height = 0xFFFFFFFF; });
  with("palette missing", kParamError, [&](EncodeRequest& r) { r.source = {pixels, 5, 5, 5, 8, 8}; });
  with("palette too long", kParamError,
       [&](EncodeRequest& r) { r.source = {pixels, 5, 5, 5, 8, 8}, r.palette = tooMany; });
  for (const Case& c : cases) {
    test::ZlibDeflater deflater;
    test::VectorSink sink;
    EXPECT_EQ(toResult(encodePng(c.request, deflater, sink)), c.result) << c.what;
    EXPECT_TRUE(sink.bytes_.empty()) << c.what;
  }
  // The last good case for contrast: a palette image with a full table.
  EncodeRequest indexed = good;
  indexed.source = {pixels, 5, 5, 5, 8, 8};
  indexed.palette = palette;
  EXPECT_FALSE(encode(indexed).empty());

  // Errors of the deflater and of the output are returned as they are.
  FailingDeflater failing;
  test::VectorSink sink;
  EXPECT_EQ(toResult(encodePng(good, failing, sink)), -108);
  Bytes small(100);
  BufferedOutput bounded(small);
  test::ZlibDeflater deflater;
  EXPECT_EQ(toResult(encodePng(good, deflater, bounded)), kCodecFlushError);
}

TEST(MaxCompressedSize, CoversTheEstimateAndIncompressibleRows) {
  // ((32 * 100 + 7) / 8) * 100 = 40000; + 400 + 938 + 2080.
  EXPECT_EQ(maxCompressedSize(100, 100, 32, 0), 43418u);
  EXPECT_EQ(maxCompressedSize(100, 100, 32, 1000), 43418u + 1000 + 10 + 162);
  // One 8-bit pixel per row: the filter bytes double the data, beyond the
  // estimate; the bound still holds a file of random rows.
  Bytes samples(60000);
  std::mt19937 random(9);
  for (auto& sample : samples) sample = static_cast<uint8_t>(random());
  EncodeRequest request;
  request.source = {samples, 1, 1, 60000, 40, 40};
  request.filter = FilterSetting::adaptive;
  const auto bound = maxCompressedSize(1, 60000, 8, 0);
  ASSERT_TRUE(bound);
  EXPECT_GT(*bound, 60000u * 101 / 100 + 3018);
  Bytes buffer(static_cast<std::size_t>(*bound));
  BufferedOutput out(buffer);
  StoredDeflater stored;
  EXPECT_EQ(toResult(encodePng(request, stored, out)), kNoError);
  EXPECT_FALSE(maxCompressedSize(0xFFFFFFFF, 0xFFFFFFFF, 64, 0));
}

}  // namespace
}  // namespace velumar::png
