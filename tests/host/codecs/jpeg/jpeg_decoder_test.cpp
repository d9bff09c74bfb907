// The JPEG core's decoder: pixels identical to djpeg's for files made by
// cjpeg and ImageMagick, streaming in small pieces, row windows, the
// host's grey polarity, table retention for abbreviated streams, limits,
// and damaged input.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/codecs/jpeg/jpeg_decoder.h"
#include "host/codecs/jpeg/jpeg_header.h"
#include "tests/host/codecs/jpeg/jpeg_fixtures.h"

namespace velumar::jpeg {
namespace {

using testing::JpegCase;
using testing::JpegFixtures;
using testing::Pnm;

// Hands a span over in pieces of a fixed size.
class PieceInput final : public Input {
 public:
  PieceInput(std::span<const uint8_t> bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}
  std::span<const uint8_t> next() override {
    const std::size_t n = std::min(piece_, bytes_.size());
    auto out = bytes_.first(n);
    bytes_ = bytes_.subspan(n);
    ++calls_;
    return out;
  }
  int calls() const { return calls_; }

 private:
  std::span<const uint8_t> bytes_;
  std::size_t piece_;
  int calls_ = 0;
};

struct Decoded {
  Status status = Status::ok;
  FrameInfo frame;
  std::vector<uint8_t> pixels;  // tightly packed rows
};

Decoded decodeWith(Input& input, PixelLayout layout, uint32_t width, uint32_t height, const Limits& limits = {}) {
  Decoded d;
  const int bytes = layout == PixelLayout::argb ? 4 : 1;
  d.pixels.assign(static_cast<std::size_t>(width) * height * bytes, 0xA5);
  Rows rows;
  rows.first = d.pixels.data();
  rows.rowBytes = static_cast<std::ptrdiff_t>(width) * bytes;
  // A stream that claims a larger image writes no more than this.
  rows.endRow = static_cast<int32_t>(height);
  rows.width = static_cast<int32_t>(width);
  Options options;
  options.layout = layout;
  d.status = decode(input, options, rows, limits, &d.frame);
  return d;
}

Decoded decodeBytes(const std::vector<uint8_t>& file, PixelLayout layout, const Limits& limits = {}) {
  Header header;
  EXPECT_EQ(parseHeader(file, &header), Status::ok);
  MemoryInput input(file);
  return decodeWith(input, layout, header.width, header.height, limits);
}

// The RGB (or grey) samples of a decode, for comparison with a PNM.
std::vector<uint8_t> samplesOf(const Decoded& d, PixelLayout layout) {
  if (layout != PixelLayout::argb) return d.pixels;
  std::vector<uint8_t> rgb;
  for (std::size_t i = 0; i < d.pixels.size(); i += 4) rgb.insert(rgb.end(), d.pixels.begin() + i + 1, d.pixels.begin() + i + 4);
  return rgb;
}

class DecoderPeerTest : public ::testing::TestWithParam<JpegCase> {};

TEST_P(DecoderPeerTest, MatchesDjpegByteForByte) {
  const JpegCase& c = GetParam();
  auto& fixtures = JpegFixtures::get();
  const auto path = fixtures.make(c.name, c.width, c.height, c.command);
  const Pnm reference = fixtures.reference(path);
  ASSERT_GT(reference.width, 0);
  const auto file = testing::readFile(path);

  const PixelLayout layout = reference.channels == 1 ? PixelLayout::grey : PixelLayout::argb;
  const Decoded d = decodeBytes(file, layout);
  ASSERT_EQ(d.status, Status::ok) << statusText(d.status);
  EXPECT_EQ(d.frame.width, static_cast<uint32_t>(c.width));
  EXPECT_EQ(d.frame.height, static_cast<uint32_t>(c.height));
  EXPECT_EQ(samplesOf(d, layout), reference.pixels);
  if (layout == PixelLayout::argb) {
    for (std::size_t i = 0; i < d.pixels.size(); i += 4) ASSERT_EQ(d.pixels[i], 0xFF) << "alpha of pixel " << i / 4;
  }

  // The same stream fed a few bytes at a time gives the same pixels; so
  // does a second decode with the same decoder.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    PieceInput input(file, piece);
    const Decoded streamed = decodeWith(input, layout, d.frame.width, d.frame.height);
    ASSERT_EQ(streamed.status, Status::ok) << "pieces of " << piece;
    EXPECT_EQ(streamed.pixels, d.pixels) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(PeerFiles, DecoderPeerTest, ::testing::ValuesIn(testing::jpegCases()),
                         [](const ::testing::TestParamInfo<JpegCase>& test) {
                           std::string name = test.param.name;
                           std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                           return name;
                         });

std::vector<uint8_t> fixture(const char* name) {
  for (const JpegCase& c : testing::jpegCases())
    if (std::string(c.name) == name) return testing::readFile(JpegFixtures::get().make(c.name, c.width, c.height, c.command));
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

TEST(DecoderLayouts, GreyFromColourAndHostGreyPolarity) {
  const auto colour = fixture("cjpeg-420.jpg");
  const auto grey = fixture("cjpeg-grey.jpg");

  // The host's 8-bit grey is the stream's luminance inverted.
  const Decoded y = decodeBytes(grey, PixelLayout::grey);
  const Decoded white = decodeBytes(grey, PixelLayout::whiteZeroGrey);
  ASSERT_EQ(white.status, Status::ok);
  ASSERT_EQ(white.pixels.size(), y.pixels.size());
  for (std::size_t i = 0; i < y.pixels.size(); ++i) ASSERT_EQ(white.pixels[i], 255 - y.pixels[i]);

  // A grey stream as ARGB repeats its sample in R, G and B.
  const Decoded argb = decodeBytes(grey, PixelLayout::argb);
  for (std::size_t i = 0; i < y.pixels.size(); ++i) {
    ASSERT_EQ(argb.pixels[4 * i], 0xFF);
    ASSERT_EQ(argb.pixels[4 * i + 1], y.pixels[i]);
    ASSERT_EQ(argb.pixels[4 * i + 3], y.pixels[i]);
  }

  // A colour stream as grey is libjpeg's luminance: djpeg -grayscale.
  const auto path = JpegFixtures::get().folder() / "cjpeg-420.jpg";
  const auto out = JpegFixtures::get().folder() / "cjpeg-420-grey.pgm";
  ASSERT_EQ(std::system(("djpeg -grayscale -pnm -outfile " + testing::quoted(out) + " " + testing::quoted(path)).c_str()), 0);
  EXPECT_EQ(decodeBytes(colour, PixelLayout::grey).pixels, testing::parsePnm(testing::readFile(out)).pixels);
}

TEST(DecoderRows, WindowOfRowsAndColumnsMatchesTheWholeDecode) {
  const auto file = fixture("cjpeg-large.jpg");
  const Decoded whole = decodeBytes(file, PixelLayout::argb);
  ASSERT_EQ(whole.status, Status::ok);
  const uint32_t width = whole.frame.width;

  struct Window {
    int32_t firstRow, endRow, firstColumn, width;
  };
  for (const Window w : {Window{0, 1, 0, 640}, Window{17, 18, 3, 5}, Window{100, 164, 600, 40}, Window{470, 480, 0, 700}}) {
    const int32_t columns = std::min<int32_t>(w.width, static_cast<int32_t>(width) - w.firstColumn);
    const std::ptrdiff_t rowBytes = columns * 4 + 12;  // padded rows
    std::vector<uint8_t> out(static_cast<std::size_t>(rowBytes * (w.endRow - w.firstRow)), 0x5A);
    Rows rows{out.data(), rowBytes, w.firstRow, w.endRow, w.firstColumn, w.width};
    MemoryInput input(file);
    ASSERT_EQ(decode(input, {}, rows), Status::ok);
    for (int32_t y = w.firstRow; y < w.endRow; ++y) {
      const uint8_t* got = out.data() + (y - w.firstRow) * rowBytes;
      const uint8_t* want = whole.pixels.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(w.firstColumn)) * 4;
      ASSERT_TRUE(std::equal(got, got + columns * 4, want)) << "row " << y;
      // Nothing past the window's width is touched.
      ASSERT_TRUE(std::all_of(got + columns * 4, got + rowBytes, [](uint8_t b) { return b == 0x5A; })) << "row " << y;
    }
  }
}

TEST(DecoderTables, AbbreviatedStreamsUseTheTablesOfEarlierStreams) {
  const auto file = fixture("cjpeg-444.jpg");
  const Decoded whole = decodeBytes(file, PixelLayout::argb);
  auto [tables, image] = testing::splitTables(file);
  ASSERT_GT(tables.size(), 4u);

  std::vector<uint8_t> out(whole.pixels.size());
  Rows rows{out.data(), 61 * 4};

  // Alone, the abbreviated stream lacks its tables.
  {
    MemoryInput input(image);
    EXPECT_EQ(decode(input, {}, rows), Status::malformed);
  }
  Decoder decoder;
  // Tables-only stream and image in one input.
  std::vector<uint8_t> joined = tables;
  joined.insert(joined.end(), image.begin(), image.end());
  MemoryInput first(joined);
  ASSERT_EQ(decoder.decode(first, {}, rows), Status::ok);
  EXPECT_EQ(out, whole.pixels);
  // Then the abbreviated stream alone, on the same decoder.
  std::fill(out.begin(), out.end(), 0);
  MemoryInput second(image);
  ASSERT_EQ(decoder.decode(second, {}, rows), Status::ok);
  EXPECT_EQ(out, whole.pixels);
}

TEST(DecoderRaw, ComponentsWithoutColourConversion) {
  // A stream written from RGB without the YCbCr transform reads back as
  // its RGB samples; raw placement puts them in R, G, B with A = 0xFF,
  // exactly what the converting path gives for it.
  const auto rgb = fixture("cjpeg-rgb.jpg");
  const Decoded converted = decodeBytes(rgb, PixelLayout::argb);
  std::vector<uint8_t> raw(converted.pixels.size());
  Options options;
  options.rawComponents = true;
  MemoryInput input(rgb);
  ASSERT_EQ(decode(input, options, {raw.data(), 40 * 4}), Status::ok);
  EXPECT_EQ(raw, converted.pixels);

  // A YCbCr stream decoded raw keeps luminance in R: for a grey picture
  // that is the grey decode, with chroma at the neutral 128.
  const auto grey = fixture("cjpeg-grey.jpg");
  const Decoded y = decodeBytes(grey, PixelLayout::grey);
  std::vector<uint8_t> one(y.pixels.size());
  MemoryInput greyInput(grey);
  options.layout = PixelLayout::grey;
  ASSERT_EQ(decode(greyInput, options, {one.data(), 61}), Status::ok);
  EXPECT_EQ(one, y.pixels);
}

TEST(DecoderLimits, RefusedBeforeDecoding) {
  const auto file = fixture("cjpeg-large-progressive.jpg");
  struct Case {
    const char* what;
    Limits limits;
  };
  Limits narrow;
  narrow.maxWidth = 319;
  Limits low;
  low.maxHeight = 239;
  Limits few;
  few.maxPixels = 320 * 240 - 1;
  Limits memory;
  memory.maxDecoderMemory = 64 << 10;  // well below the image's coefficients
  Limits scans;
  scans.maxScans = 2;
  for (const Case& c : {Case{"width", narrow}, Case{"height", low}, Case{"pixels", few}, Case{"memory", memory},
                        Case{"scans", scans}}) {
    EXPECT_EQ(decodeBytes(file, PixelLayout::argb, c.limits).status, Status::tooLarge) << c.what;
  }
  EXPECT_EQ(decodeBytes(file, PixelLayout::argb).status, Status::ok);
}

TEST(DecoderDamage, TruncatedStreamsFailButAMissingEOIIsRead) {
  for (const char* name : {"cjpeg-420.jpg", "cjpeg-progressive.jpg", "cjpeg-restart.jpg", "im-cmyk.jpg"}) {
    const auto file = fixture(name);
    const Decoded whole = decodeBytes(file, PixelLayout::argb);
    ASSERT_EQ(whole.status, Status::ok) << name;
    for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{20}, std::size_t{200},
                             file.size() / 2, file.size() - 40}) {
      std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
      MemoryInput input(cut);
      const Decoded d = decodeWith(input, PixelLayout::argb, whole.frame.width, whole.frame.height);
      EXPECT_EQ(d.status, Status::truncated) << name << " cut to " << keep;
    }
    // Without its final EOI marker the image is all there.
    std::vector<uint8_t> noEnd(file.begin(), file.end() - 2);
    MemoryInput input(noEnd);
    const Decoded d = decodeWith(input, PixelLayout::argb, whole.frame.width, whole.frame.height);
    EXPECT_EQ(d.status, Status::ok) << name;
    EXPECT_EQ(d.pixels, whole.pixels) << name;
  }
}

TEST(DecoderDamage, GarbageAndDamagedStreamsEndWithAResult) {
  uint32_t state = 12345;
  auto random = [&]() { return state = state * 1664525u + 1013904223u; };
  std::vector<uint8_t> noise(3000);
  for (auto& b : noise) b = static_cast<uint8_t>(random() >> 24);
  std::vector<uint8_t> soiNoise = noise;
  soiNoise[0] = 0xFF, soiNoise[1] = 0xD8, soiNoise[2] = 0xFF;
  for (const auto* bytes : {&noise, &soiNoise}) {
    MemoryInput input(*bytes);
    const Decoded d = decodeWith(input, PixelLayout::argb, 64, 64);
    EXPECT_NE(d.status, Status::ok);
  }

  // A header claiming a huge baseline image over a few bytes of entropy
  // data fails where the data meets its EOI, without decoding the rest.
  auto file = fixture("cjpeg-420.jpg");
  Header header;
  ASSERT_EQ(parseHeader(file, &header), Status::ok);
  const std::size_t sof = static_cast<std::size_t>(header.frameHeaderOffset);
  file[sof + 5] = 0x7F, file[sof + 6] = 0xFF;  // height 32767
  file[sof + 7] = 0x7F, file[sof + 8] = 0xFF;  // width 32767
  Limits limits;
  limits.maxPixels = uint64_t{32767} * 32767;
  MemoryInput huge(file);
  EXPECT_EQ(decode(huge, {}, {nullptr, 0}, limits), Status::malformed);

  // Bytes changed anywhere in valid streams: each decode ends with some
  // result (the sanitizer build checks that nothing is read or written out
  // of bounds on the way).
  for (const char* name : {"cjpeg-420.jpg", "cjpeg-progressive.jpg", "cjpeg-arithmetic.jpg"}) {
    const auto valid = fixture(name);
    for (int round = 0; round < 150; ++round) {
      auto damaged = valid;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < changes; ++i) damaged[random() % damaged.size()] = static_cast<uint8_t>(random() >> 24);
      MemoryInput input(damaged);
      decodeWith(input, PixelLayout::argb, 61, 37);
    }
  }
}

}  // namespace
}  // namespace velumar::jpeg
