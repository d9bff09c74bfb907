// velumar convert to PNG: files from peer encoders (JPEG, TIFF) come out as
// PNG files that pngcheck accepts and libpng decodes to exactly the pixels
// velumar draws from the input.
#include <cstdlib>

#include "tests/interop/support.h"

namespace velumar::interop {
namespace {

// A picture with smooth parts and texture, as a PPM.
fs::path makeSource(const TempDir& dir, int width, int height) {
  const fs::path path = dir / "source.ppm";
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      bytes.push_back(static_cast<uint8_t>(x * 255 / std::max(width - 1, 1)));
      bytes.push_back(static_cast<uint8_t>((x * y) & 0xFF));
      bytes.push_back(static_cast<uint8_t>(((x ^ y) * 7) & 0xFF));
    }
  writeFile(path, bytes);
  return path;
}

// The convert command writes PNG once it knows the exporters' options.
bool convertWritesPng() { return run(velumar() + " convert --help").output.find("--filter") != std::string::npos; }

bool haveImporter(const std::string& subtype) {
  const auto listing = run(velumar() + " components");
  return listing.status == 0 && listing.output.find("'grip' '" + subtype + "'") != std::string::npos;
}

// Converts `input` to PNG with the given options and checks the file
// against velumar's own drawing of the input.
// `tolerance`: the most a sample may differ. Palette entries written at the
// image's own depth take the high byte of the 16-bit colour table, while
// drawing rounds: the two may differ by one.
void checkConversion(const TempDir& dir, const fs::path& input, const std::string& options, const std::string& name,
                     int tolerance = 0) {
  const fs::path png = dir / (name + ".png");
  const auto converted = run(velumar() + " convert " + options + " " + quote(input) + " " + quote(png));
  ASSERT_EQ(converted.status, 0) << name << ": " << converted.output;
  const auto check = run("pngcheck -v " + quote(png));
  EXPECT_EQ(check.status, 0) << name << ": " << check.output;
  const bool interlaced = options.find("--interlace") != std::string::npos;
  EXPECT_NE(check.output.find(interlaced ? ", interlaced" : ", non-interlaced"), std::string::npos) << name << ": " << check.output;

  // pngtopam writes grey files as PGM, colour ones as PPM: velumar draws the
  // input the same way.
  const fs::path decoded = dir / (name + "-libpng.pnm");
  ASSERT_EQ(run("pngtopam " + quote(png) + " > " + quote(decoded)).status, 0);
  const auto actual = readNetpbm(decoded);
  ASSERT_TRUE(actual) << name;
  const fs::path drawn = dir / (name + (actual->depth == 1 ? ".pgm" : ".ppm"));
  ASSERT_EQ(run(velumar() + " convert " + quote(input) + " " + quote(drawn)).status, 0);
  const auto expected = readNetpbm(drawn);
  ASSERT_TRUE(expected) << name;
  EXPECT_EQ(actual->width, expected->width) << name;
  EXPECT_EQ(actual->height, expected->height) << name;
  if (tolerance == 0) {
    EXPECT_EQ(actual->samples, expected->samples) << name;
    return;
  }
  ASSERT_EQ(actual->samples.size(), expected->samples.size()) << name;
  for (size_t i = 0; i < actual->samples.size(); ++i)
    ASSERT_LE(std::abs(int(actual->samples[i]) - int(expected->samples[i])), tolerance) << name << " sample " << i;
}

TEST(Png, ConvertsJpegFiles) {
  if (!haveTool("cjpeg") || !haveTool("pngcheck") || !haveTool("pngtopam")) GTEST_SKIP() << "peer tools missing";
  ASSERT_TRUE(convertWritesPng()) << "velumar convert does not write PNG files";
  TempDir dir;
  const fs::path jpeg = dir / "photo.jpg";
  ASSERT_EQ(run("cjpeg -quality 90 -outfile " + quote(jpeg) + " " + quote(makeSource(dir, 61, 37))).status, 0);
  checkConversion(dir, jpeg, "", "plain");
  checkConversion(dir, jpeg, "--interlace", "interlaced");
  checkConversion(dir, jpeg, "--filter paeth", "paeth");

  // Every row of the Paeth file uses filter 4.
  const auto rows = run("pngcheck -vv " + quote(dir / "paeth.png"));
  const auto at = rows.output.find("row filters");
  ASSERT_NE(at, std::string::npos) << rows.output;
  const auto line = rows.output.find('\n', at);
  const std::string filters = rows.output.substr(line + 1, rows.output.find('(', line) - line - 1);
  EXPECT_EQ(filters.find_first_not_of("4 \t\n"), std::string::npos) << filters;
}

TEST(Png, UnknownFilterIsRefused) {
  if (!haveTool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  ASSERT_TRUE(convertWritesPng()) << "velumar convert does not write PNG files";
  TempDir dir;
  const fs::path jpeg = dir / "photo.jpg";
  ASSERT_EQ(run("cjpeg -outfile " + quote(jpeg) + " " + quote(makeSource(dir, 8, 8))).status, 0);
  const auto converted = run(velumar() + " convert --filter zigzag " + quote(jpeg) + " " + quote(dir / "x.png"));
  EXPECT_NE(converted.status, 0);
  EXPECT_NE(converted.output.find("zigzag"), std::string::npos) << converted.output;
  EXPECT_FALSE(fs::exists(dir / "x.png"));
}

TEST(Png, ConvertsTiffFiles) {
  ASSERT_TRUE(haveImporter("TIFF")) << "no TIFF importer is registered";
  ASSERT_TRUE(convertWritesPng()) << "velumar convert does not write PNG files";
  if (!haveTool("convert-im6.q16") || !haveTool("tiffcp") || !haveTool("pngcheck")) GTEST_SKIP() << "peer tools missing";
  TempDir dir;
  const fs::path source = makeSource(dir, 45, 29);
  struct Variant {
    const char* name;
    const char* make;
    const char* options;
    int tolerance = 0;
  };
  // Palette images keep their own colours at their own depth and at 24 bits.
  const Variant variants[] = {
      {"rgb", "convert-im6.q16 {src} -compress none {out}", ""},
      {"lzw", "convert-im6.q16 {src} -compress LZW {out}", "--interlace"},
      {"grey", "convert-im6.q16 {src} -colorspace gray -compress none {out}", ""},
      {"palette", "convert-im6.q16 {src} -colors 16 -type palette -compress none {out}", "", 1},
      {"palette-at-24", "convert-im6.q16 {src} -colors 16 -type palette -compress none {out}", "--depth 24"},
  };
  for (const auto& v : variants) {
    const fs::path tiff = dir / (std::string(v.name) + ".tif");
    std::string command = v.make;
    command.replace(command.find("{src}"), 5, quote(source));
    command.replace(command.find("{out}"), 5, quote(tiff));
    ASSERT_EQ(run(command).status, 0) << v.name;
    checkConversion(dir, tiff, v.options, v.name, v.tolerance);
  }
}

}  // namespace
}  // namespace velumar::interop
