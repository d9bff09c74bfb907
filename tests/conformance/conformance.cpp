/*
 * Holds the two row tables and the helpers that rows and harnesses share. Row files append to the
 * tables during static initialisation, and the harnesses run their tests once per row. The source
 * picture goes out as a PPM, external commands convert it, and readRgb brings netpbm results to
 * one 8-bit RGB form so that samples can be compared directly.
 */
#include "tests/conformance/conformance.h"

#include <gtest/gtest.h>

namespace velumar::conformance {

std::vector<ImporterRow>& importerRows() {
  // Built on the first call, so a row file's static initialiser can append in whatever order the
  // files are initialised.
  static std::vector<ImporterRow> rows;
  return rows;
}

std::vector<ExporterRow>& exporterRows() {
  static std::vector<ExporterRow> rows;
  return rows;
}

fs::path writeSource(const fs::path& dir) {
  std::string header = "P6\n" + std::to_string(kSourceWidth) + " " + std::to_string(kSourceHeight) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int y = 0; y < kSourceHeight; ++y)
    for (int x = 0; x < kSourceWidth; ++x) {
      // Columns 26 to 36 are flat; at x = 25 red has reached 25 * 255 / 36 = 177.
      const bool flat = x > 25;
      bytes.push_back(static_cast<uint8_t>(flat ? 200 : x * 255 / (kSourceWidth - 1)));
      bytes.push_back(static_cast<uint8_t>(flat ? 30 : (x * y * 5) & 0xFF));
      bytes.push_back(static_cast<uint8_t>(flat ? 90 : y * 255 / (kSourceHeight - 1)));
    }
  const fs::path path = dir / "source.ppm";
  interop::writeFile(path, bytes);
  return path;
}

bool havePillow() { return run("/usr/bin/python3 -c 'import PIL'").status == 0; }

bool pillowToTiff(const fs::path& in, const fs::path& out) {
  return run(pillow("import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], compression=None)") + " " +
             quote(in) + " " + quote(out))
             .status == 0;
}

std::function<fs::path(const fs::path&, const fs::path&)> made(std::string command, std::string name) {
  // The strings are captured by value because a row keeps the function long after made() has
  // returned.
  return [command, name](const fs::path& dir, const fs::path& source) {
    std::string c = command;
    const fs::path out = dir / name;
    for (auto [key, value] : {std::pair{std::string("{in}"), quote(source)}, std::pair{std::string("{out}"), quote(out)}}) {
      // Searches until no key is left, so a command may name a path more than once.
      for (std::size_t at; (at = c.find(key)) != std::string::npos;) c.replace(at, key.size(), value);
    }
    const auto result = run(c);
    EXPECT_EQ(result.status, 0) << c << ": " << result.output;
    return out;
  };
}

std::optional<Rgb> pillowRgb(const fs::path& file, const fs::path& dir) {
  const fs::path out = dir / "pillow.ppm";
  if (run(pillow("import sys; from PIL import Image; Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2])") + " " +
          quote(file) + " " + quote(out))
          .status != 0)
    return std::nullopt;
  return readRgb(out);
}

std::optional<Rgb> readRgb(const fs::path& path) {
  auto image = interop::readNetpbm(path);
  // Samples wider than 8 bits are refused. Smaller ranges are scaled with rounding: with maxval
  // 15, a 7 becomes (7 * 255 + 7) / 15 = 119.
  if (!image || image->maxval < 1 || image->maxval > 255 || (image->depth != 1 && image->depth != 3)) return std::nullopt;
  // Fewer levels (a 2- or 4-bit grey PNG read by libpng) spread over 0-255.
  if (image->maxval != 255)
    for (uint8_t& v : image->samples) v = static_cast<uint8_t>((v * 255 + image->maxval / 2) / image->maxval);
  Rgb rgb{image->width, image->height, {}};
  if (image->depth == 3) {
    rgb.samples = image->samples;
  } else {
    for (uint8_t v : image->samples) rgb.samples.insert(rgb.samples.end(), {v, v, v});
  }
  return rgb;
}

}  // namespace velumar::conformance
