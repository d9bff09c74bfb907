// JPEG fixtures made in the test run by the peer tools (cjpeg and
// ImageMagick) from a generated picture, and their reference decodes by
// djpeg, in a temporary folder that lives as long as the test program.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velumar::testing {

inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A decoded netpbm picture: P5 (grey) or P6 (RGB), 8-bit.
struct Pnm {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

inline Pnm parsePnm(const std::vector<uint8_t>& bytes) {
  Pnm pnm;
  std::size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < bytes.size()) {
      const char c = static_cast<char>(bytes[at]);
      if (c == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (!t.empty()) break;
        ++at;
      } else {
        t += c;
        ++at;
      }
    }
    return t;
  };
  const std::string magic = token();
  pnm.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  pnm.width = std::atoi(token().c_str());
  pnm.height = std::atoi(token().c_str());
  const int maxval = std::atoi(token().c_str());
  ++at;  // the single whitespace before the raster
  const std::size_t size = static_cast<std::size_t>(pnm.width) * pnm.height * pnm.channels;
  if (pnm.channels == 0 || maxval != 255 || at + size > bytes.size()) return Pnm{};
  pnm.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
  return pnm;
}

// A picture with smooth gradients, edges and noise, so that every JPEG
// stage (DCT, quantisation, chroma subsampling, upsampling) has work.
inline std::vector<uint8_t> makePpm(int width, int height, uint32_t seed) {
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 27) - 16;
      const int edge = ((x / 7 + y / 5) & 1) ? 60 : 0;
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      out.push_back(clamp(x * 255 / std::max(width - 1, 1) + noise));
      out.push_back(clamp(y * 255 / std::max(height - 1, 1) - noise + edge));
      out.push_back(clamp(128 + edge - noise * 2));
    }
  }
  return out;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The temporary folder and the fixtures made in it, by name.
class JpegFixtures {
 public:
  static JpegFixtures& get() {
    static JpegFixtures fixtures;
    return fixtures;
  }

  const std::filesystem::path& folder() const { return folder_; }

  // A generated picture of this size, as a PPM file.
  std::filesystem::path source(int width, int height) {
    const auto path = folder_ / ("src-" + std::to_string(width) + "x" + std::to_string(height) + ".ppm");
    if (!std::filesystem::exists(path)) writeFile(path, makePpm(width, height, static_cast<uint32_t>(width * 31 + height)));
    return path;
  }

  // Runs `command` with {in} and {out} replaced by the source picture and
  // the named output; fails the test when the tool fails.
  std::filesystem::path make(const std::string& name, int width, int height, const std::string& command) {
    const auto out = folder_ / name;
    if (std::filesystem::exists(out)) return out;
    std::string line = command;
    replace(line, "{in}", quoted(source(width, height)));
    replace(line, "{out}", quoted(out));
    EXPECT_EQ(std::system((line + " 2>/dev/null").c_str()), 0) << line;
    return out;
  }

  // djpeg's decode of a file with its default options.
  Pnm reference(const std::filesystem::path& jpeg) {
    const auto out = folder_ / (jpeg.filename().string() + ".pnm");
    const std::string line = "djpeg -pnm -outfile " + quoted(out) + " " + quoted(jpeg);
    EXPECT_EQ(std::system((line + " 2>/dev/null").c_str()), 0) << line;
    return parsePnm(readFile(out));
  }

 private:
  JpegFixtures() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velumar-jpeg-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
  }
  ~JpegFixtures() {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  static void replace(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
      text.replace(at, what.size(), with);
  }

  std::filesystem::path folder_;
};

// The fixtures that the decoder and the components are checked on: name,
// size, and the command that makes them.
struct JpegCase {
  const char* name;
  int width;
  int height;
  const char* command;
};

inline const std::vector<JpegCase>& jpegCases() {
  static const std::vector<JpegCase> cases = {
      {"cjpeg-420.jpg", 61, 37, "cjpeg -quality 85 -outfile {out} {in}"},
      {"cjpeg-444.jpg", 61, 37, "cjpeg -quality 90 -sample 1x1 -outfile {out} {in}"},
      {"cjpeg-422.jpg", 61, 37, "cjpeg -sample 2x1 -outfile {out} {in}"},
      {"cjpeg-progressive.jpg", 61, 37, "cjpeg -progressive -outfile {out} {in}"},
      {"cjpeg-grey.jpg", 61, 37, "cjpeg -grayscale -outfile {out} {in}"},
      {"cjpeg-grey-progressive.jpg", 33, 17, "cjpeg -grayscale -progressive -outfile {out} {in}"},
      {"cjpeg-restart.jpg", 61, 37, "cjpeg -restart 1 -outfile {out} {in}"},
      {"cjpeg-restart-blocks.jpg", 90, 45, "cjpeg -restart 3B -sample 1x1 -outfile {out} {in}"},
      {"cjpeg-optimized.jpg", 61, 37, "cjpeg -optimize -outfile {out} {in}"},
      {"cjpeg-arithmetic.jpg", 61, 37, "cjpeg -arithmetic -outfile {out} {in}"},
      {"cjpeg-rgb.jpg", 40, 24, "cjpeg -rgb -outfile {out} {in}"},
      {"cjpeg-1x1.jpg", 1, 1, "cjpeg -outfile {out} {in}"},
      {"cjpeg-1x1-grey.jpg", 1, 1, "cjpeg -grayscale -outfile {out} {in}"},
      {"cjpeg-wide.jpg", 301, 9, "cjpeg -quality 75 -outfile {out} {in}"},
      {"cjpeg-large.jpg", 640, 480, "cjpeg -quality 92 -outfile {out} {in}"},
      {"cjpeg-large-progressive.jpg", 320, 240, "cjpeg -progressive -outfile {out} {in}"},
      {"im-420.jpg", 61, 37, "convert-im6.q16 {in} -quality 80 -sampling-factor 2x2 {out}"},
      {"im-444.jpg", 61, 37, "convert-im6.q16 {in} -quality 95 -sampling-factor 1x1 {out}"},
      {"im-progressive.jpg", 61, 37, "convert-im6.q16 {in} -interlace Plane {out}"},
      {"im-grey.jpg", 61, 37, "convert-im6.q16 {in} -colorspace Gray {out}"},
      {"im-cmyk.jpg", 61, 37, "convert-im6.q16 {in} -colorspace CMYK {out}"},
      {"im-density.jpg", 61, 37, "convert-im6.q16 {in} -units PixelsPerCentimeter -density 118 {out}"},
  };
  return cases;
}

// Splits a stream into a tables-only stream (SOI, its DQT and DHT
// segments, EOI) and the abbreviated image stream (everything else), as
// applications that keep tables apart store them.
inline std::pair<std::vector<uint8_t>, std::vector<uint8_t>> splitTables(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> tables{0xFF, 0xD8}, image{0xFF, 0xD8};
  std::size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA) {
    const std::size_t length = static_cast<std::size_t>(file[at + 2] << 8 | file[at + 3]);
    auto& to = (file[at + 1] == 0xDB || file[at + 1] == 0xC4) ? tables : image;
    to.insert(to.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    at += 2 + length;
  }
  image.insert(image.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
  tables.push_back(0xFF);
  tables.push_back(0xD9);
  return {tables, image};
}

}  // namespace velumar::testing
