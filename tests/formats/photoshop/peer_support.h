// Pictures compared across tools: netpbm files (ours, ImageMagick's) and
// Pillow's decodes, all brought to R G B A samples.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/interop/support.h"

namespace velumar::psdtest {

using interop::fs::path;
using interop::quote;
using interop::run;

// Brings pictures from several decoders to one form, four 16-bit samples per pixel, so that tests
// can compare them sample by sample. The decode helpers run an outside tool that leaves a PAM;
// readRgba loads it, toRgba widens it and samePixels judges two results. They report failure as
// false or an empty optional, which the caller must assert on before reading further.
inline const std::string kIM = "convert-im6.q16";
inline const std::string kPython = "/usr/bin/python3";

// A missing interpreter and a missing module both give a nonzero status here, so either one counts
// as peers missing.
inline bool havePeers() { return interop::haveTool(kIM) && interop::run(kPython + " -c 'import PIL, numpy'").status == 0; }

struct Rgba {
  int width = 0, height = 0, maxval = 0;
  bool alpha = false;
  std::vector<uint16_t> samples;  // 4 per pixel
};

inline std::optional<Rgba> toRgba(const interop::Netpbm& n) {
  Rgba out;
  // Bilevel pictures are stretched to 0 and 255 so that they compare with 8-bit decodes;
  // samePixels insists on equal maxval.
  out.width = n.width, out.height = n.height, out.maxval = n.maxval == 1 ? 255 : n.maxval;
  out.alpha = n.depth == 2 || n.depth == 4;
  const std::size_t bytes = n.maxval > 255 ? 2 : 1;
  const std::size_t pixels = std::size_t(n.width) * n.height;
  // This check must come before at() reads anything: a 61 x 37 picture with 3 channels of 2 bytes
  // needs 13542 bytes, and a shorter buffer gives nullopt.
  if (n.depth < 1 || n.depth > 4 || n.samples.size() < pixels * n.depth * bytes) return std::nullopt;
  auto at = [&](std::size_t i) -> uint16_t {
    const uint16_t v = bytes == 2 ? uint16_t(n.samples[2 * i] << 8 | n.samples[2 * i + 1]) : n.samples[i];
    return n.maxval == 1 ? uint16_t(v * 255) : v;
  };
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::size_t s = p * n.depth;
    const bool grey = n.depth <= 2;
    const uint16_t r = at(s), g = grey ? r : at(s + 1), b = grey ? r : at(s + 2);
    // Alpha is the last channel, s + 1 for grey and s + 3 for colour; pictures without it are
    // filled in as opaque.
    const uint16_t a = out.alpha ? at(s + n.depth - 1) : uint16_t(out.maxval);
    out.samples.insert(out.samples.end(), {r, g, b, a});
  }
  return out;
}

inline std::optional<Rgba> readRgba(const path& file) {
  auto n = interop::readNetpbm(file);
  if (!n) return std::nullopt;
  return toRgba(*n);
}

// Compares colours, and alpha where both pictures have it. Describes the
// first difference.
inline ::testing::AssertionResult samePixels(const Rgba& ours, const Rgba& reference) {
  if (ours.width != reference.width || ours.height != reference.height || ours.maxval != reference.maxval)
    return ::testing::AssertionFailure() << "size or depth: " << ours.width << "x" << ours.height << " max " << ours.maxval << " vs "
                                         << reference.width << "x" << reference.height << " max " << reference.maxval;
  // With alpha on one side only, every fourth sample is skipped, so a test that depends on alpha
  // must check the flag itself.
  const int channels = ours.alpha && reference.alpha ? 4 : 3;
  for (std::size_t i = 0; i < ours.samples.size(); ++i)
    if (int(i % 4) < channels && ours.samples[i] != reference.samples[i])
      return ::testing::AssertionFailure() << "pixel " << (i / 4) % ours.width << "," << (i / 4) / ours.width << " sample " << i % 4
                                           << ": " << ours.samples[i] << " vs " << reference.samples[i];
  return ::testing::AssertionSuccess();
}

// Pillow's decode of image `frame` as an 8-bit R G B A PAM.
inline bool pillowDecode(const path& file, const path& out, int frame = 0) {
  // The script is written beside the output on each call, so the output's directory must exist and
  // be writable.
  const path script = out.parent_path() / "pillow_decode.py";
  interop::writeFile(script, [] {
    const std::string text =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "if int(sys.argv[3]):\n"
        "    im.seek(int(sys.argv[3]))\n"
        "im = im.convert('RGBA')\n"
        "w, h = im.size\n"
        "header = b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % (w, h)\n"
        "open(sys.argv[2], 'wb').write(header + im.tobytes())\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }());
  return run(kPython + " " + quote(script) + " " + quote(file) + " " + quote(out) + " " + std::to_string(frame)).status == 0;
}

// ImageMagick's decode of image `index` (0 the composite) as PAM at its
// file's depth, with layer alpha as stored.
inline bool magickDecode(const path& file, const path& out, int index, int depth) {
  // The index goes inside the quoted argument and so reaches ImageMagick as part of the name:
  // layers.psd[1] is the first layer.
  return run(kIM + " " + quote(file.string() + "[" + std::to_string(index) + "]") + " -define psd:alpha-unblend=off -depth " +
             std::to_string(depth) + " " + quote(out))
             .status == 0;
}

// A netpbm PAM of known samples with flat stretches, so that packed rows
// hold runs as well as literals.
inline std::vector<uint16_t> writeSource(const path& file, int width, int height, int depth, int maxval, const std::string& tuple,
                                         unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> samples(std::size_t(width) * height * depth);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Every third stretch of 7 pixels is flat, starting with the first. Its level changes every 40
    // samples: 0, 127, 255 for a maxval of 255.
    const bool flat = (i / (std::size_t(depth) * 7)) % 3 == 0;
    samples[i] = uint16_t(flat ? maxval * (i / 40 % 3) / 2 : rng() % (maxval + 1));
  }
  std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
                       std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + tuple + "\nENDHDR\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (uint16_t s : samples) {
    // Samples above 8 bits go out high byte first, the order in which toRgba puts them together
    // again.
    if (maxval > 255) bytes.push_back(uint8_t(s >> 8));
    bytes.push_back(uint8_t(s));
  }
  interop::writeFile(file, bytes);
  return samples;
}

}  // namespace velumar::psdtest
