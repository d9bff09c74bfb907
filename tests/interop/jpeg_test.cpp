// JPEG files made by peer encoders draw through the host's JPEG importer
// and decompressor exactly as djpeg decodes them.
#include "tests/interop/support.h"

namespace velumar::interop {
namespace {

struct Variant {
  const char* name;
  const char* make;  // shell command; {src} is a PPM source, {out} the JPEG
};

const Variant kVariants[] = {
    {"baseline", "cjpeg -quality 85 -outfile {out} {src}"},
    {"progressive", "cjpeg -progressive -outfile {out} {src}"},
    {"grey", "cjpeg -grayscale -outfile {out} {src}"},
    {"420", "cjpeg -sample 2x2 -outfile {out} {src}"},
    {"444", "cjpeg -sample 1x1 -outfile {out} {src}"},
    {"restart", "cjpeg -restart 2 -outfile {out} {src}"},
    {"imagemagick", "convert-im6.q16 {src} -quality 90 {out}"},
    {"imagemagick-progressive", "convert-im6.q16 {src} -interlace JPEG -sampling-factor 2x1 {out}"},
};

// Takes the text by value, so the table's commands stay unchanged, and puts shell-quoted paths in
// place of the placeholders. Each search starts again from the front of the text, so a path that
// contained its own placeholder would keep the loop running forever.
std::string expand(std::string text, const fs::path& src, const fs::path& out) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{src}", quote(src)}, {"{out}", quote(out)}}) {
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

// A photo-like source: gradients and texture so every coding path is used.
fs::path makeSource(const TempDir& dir, int width, int height) {
  const fs::path path = dir / "source.ppm";
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Scales x so that the last column reaches 255: at width 61, x = 30 gives 7650 / 60 = 127.
      // The max keeps the divisor at 1 for a picture one pixel wide, where it would otherwise be
      // zero.
      bytes.push_back(static_cast<uint8_t>(x * 255 / std::max(width - 1, 1)));
      bytes.push_back(static_cast<uint8_t>(y * 255 / std::max(height - 1, 1)));
      // Texture that wraps instead of clipping: x = 5, y = 3 gives 155 + 51 + 6 * 9 = 260, which
      // the mask turns into 4.
      bytes.push_back(static_cast<uint8_t>((x * 31 + y * 17 + ((x ^ y) & 15) * 9) & 0xFF));
    }
  writeFile(path, bytes);
  return path;
}

TEST(Jpeg, DecodesLikeDjpeg) {
  if (!haveTool("cjpeg") || !haveTool("djpeg") || !haveTool("convert-im6.q16")) GTEST_SKIP() << "peer tools missing";
  // With chroma halved both ways a coding unit covers 16x16 pixels. 64x48 fills its units exactly,
  // 61x37 and 257x130 end in partial ones at the right and bottom, and 1x1 is almost all padding.
  for (auto [width, height] : {std::pair{61, 37}, std::pair{64, 48}, std::pair{1, 1}, std::pair{257, 130}}) {
    TempDir dir;
    const fs::path source = makeSource(dir, width, height);
    for (const auto& v : kVariants) {
      const fs::path jpeg = dir / (std::string(v.name) + ".jpg");
      ASSERT_EQ(run(expand(v.make, source, jpeg)).status, 0) << v.name;
      const fs::path reference = dir / (std::string(v.name) + ".ref");
      ASSERT_EQ(run("djpeg -outfile " + quote(reference) + " " + quote(jpeg)).status, 0);
      // djpeg writes PGM for grey streams (encoders may choose grey for a
      // grey source on their own) and PPM otherwise.
      const auto expected = readNetpbm(reference);
      ASSERT_TRUE(expected);
      // The extension picks grey or colour output, so both files have the same number of samples
      // per pixel and the vectors can be compared whole.
      const std::string ours = (dir / (std::string(v.name) + (expected->depth == 1 ? ".pgm" : ".ppm"))).string();
      const auto converted = run(velumar() + " convert " + quote(jpeg) + " " + quote(ours));
      ASSERT_EQ(converted.status, 0) << v.name << " " << width << "x" << height << ": " << converted.output;
      EXPECT_EQ(readNetpbm(ours)->samples, expected->samples) << v.name << " " << width << "x" << height;
    }
  }
}

TEST(Jpeg, InfoDescribesTheImage) {
  if (!haveTool("convert-im6.q16")) GTEST_SKIP() << "ImageMagick missing";
  TempDir dir;
  const fs::path jpeg = dir / "photo.jpg";
  // The two densities differ so that swapped axes would show in the result.
  ASSERT_EQ(run("convert-im6.q16 " + quote(makeSource(dir, 61, 37)) + " -units PixelsPerInch -density 300x150 " + quote(jpeg)).status, 0);
  // A pipeline's status is that of its last command, here Python. If the info command fails, the
  // test notices because Python exits with an error on JSON it can't parse or a key it can't find.
  const auto info = run(velumar() + " info --json --verbose " + quote(jpeg) +
                        " | /usr/bin/python3 -c 'import json,sys; i=json.load(sys.stdin)[\"files\"][0][\"images\"][0]; "
                        "print(i[\"descriptor\"][\"codec\"], i[\"width\"], i[\"height\"], i[\"descriptor\"][\"depth\"], "
                        "i[\"resolution\"][\"x\"], i[\"resolution\"][\"y\"], i[\"properties\"][\"colour-model\"])'");
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_EQ(info.output, "jpeg 61 37 24 300 150 RGB\n");
}

TEST(Jpeg, BadFilesFailWithAMessageNamingTheFile) {
  if (!haveTool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  TempDir dir;
  const fs::path good = dir / "good.jpg";
  ASSERT_EQ(run("cjpeg -outfile " + quote(good) + " " + quote(makeSource(dir, 97, 61))).status, 0);
  const auto bytes = readFile(good);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool mayRecover;  // damaged entropy-coded data may still decode
  };
  // The 20-byte file ends before any frame header, so it gives no image size. The half file has
  // lost its later scan data and its end marker, and the garbage lacks the FF D8 that opens a
  // JPEG.
  std::vector<Case> cases = {
      {"header-only.jpg", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), false},
      {"half.jpg", std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)), false},
      {"garbage.jpg", std::vector<uint8_t>(4000, 0x5A), false},
  };
  auto corrupt = bytes;
  // Every seventh byte from a third of the way in becomes 0xFF, which in coded data announces a
  // marker unless a zero follows. The bound spares the last two bytes, so the end marker stays.
  for (size_t i = corrupt.size() / 3; i < corrupt.size() - 2; i += 7) corrupt[i] = 0xFF;
  cases.push_back({"corrupt.jpg", corrupt, true});
  for (const auto& c : cases) {
    const fs::path path = dir / c.name;
    writeFile(path, c.bytes);
    const fs::path out = dir / (std::string(c.name) + ".ppm");
    writeFile(out, {'k', 'e', 'e', 'p'});  // an existing output survives a failure
    const auto result = run(velumar() + " convert " + quote(path) + " " + quote(out));
    // A conversion that gets through the damage has replaced the output, so the checks below would
    // not apply. The other cases have no such exit and must fail.
    if (result.status == 0 && c.mayRecover) continue;
    EXPECT_NE(result.status, 0) << c.name;
    EXPECT_NE(result.output.find(path.string()), std::string::npos) << result.output;
    EXPECT_EQ(readFile(out), (std::vector<uint8_t>{'k', 'e', 'e', 'p'})) << c.name;
  }
}

}  // namespace
}  // namespace velumar::interop
