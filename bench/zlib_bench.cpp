// The host's data compressor against plain single-call zlib at the default
// level, on a 36 MB photo-like image filtered as PNG rows (Sub filter).
//
//   zlib_bench [--workers N] [--block-size BYTES]... [--runs N] [--rows N]
//
// --rows makes the image shorter (3000 rows by default), to see how images
// of a few blocks spread over the workers.
// Prints the time and size of each and their ratios; each time is the best
// of the runs.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "host/codecs/zlib/zlib_encoder.h"

namespace {

using velumar::host::zlib::EncoderOptions;
using velumar::host::zlib::EncodeStep;
using velumar::host::zlib::ZlibEncoder;

constexpr std::size_t kWidth = 4000;
constexpr std::size_t kHeight = 3000;
constexpr std::size_t kChannels = 3;
constexpr std::size_t kRowBytes = kWidth * kChannels;
constexpr std::size_t kOutputArea = 8192;  // the PNG writer's IDAT buffer

uint32_t hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// Smooth gradients that change direction across the frame, a few soft
// "objects", and a little sensor noise; then each row as PNG writes it: the
// filter type byte 1 and the Sub differences.
std::vector<uint8_t> photoRows(std::size_t height) {
  std::vector<uint8_t> rows;
  rows.reserve(height * (kRowBytes + 1));
  std::vector<uint8_t> pixels(kRowBytes);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      const int dx = static_cast<int>(x) - 2600, dy = static_cast<int>(y) - 1100;
      const int blob = std::max(0, 90 - (dx * dx + dy * dy) / 9000);
      for (std::size_t c = 0; c < kChannels; ++c) {
        const int base = static_cast<int>((x * (3 + c)) / 37 + (y * (5 - c)) / 29) + blob * static_cast<int>(c + 1) / 2;
        const int noise = static_cast<int>(hash32(static_cast<uint32_t>((y * kWidth + x) * kChannels + c)) % 9) - 4;
        pixels[x * kChannels + c] = static_cast<uint8_t>(std::clamp(base % 256 + noise, 0, 255));
      }
    }
    rows.push_back(1);
    for (std::size_t i = 0; i < kRowBytes; ++i)
      rows.push_back(static_cast<uint8_t>(pixels[i] - (i >= kChannels ? pixels[i - kChannels] : 0)));
  }
  return rows;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<uint8_t> plainDeflate(std::span<const uint8_t> input) {
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(input.size())));
  uLongf size = static_cast<uLongf>(out.size());
  if (compress2(out.data(), &size, input.data(), static_cast<uLong>(input.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    std::fprintf(stderr, "compress2 failed\n");
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// Feeds row after row with the finish flag clear into an 8192-byte area,
// then finishes, as the PNG writer does.
std::vector<uint8_t> hostDeflate(std::span<const uint8_t> input, EncoderOptions options) {
  ZlibEncoder encoder(options);
  std::vector<uint8_t> out;
  out.reserve(input.size() / 2);
  uint8_t area[kOutputArea];
  EncodeStep step;
  auto fail = [] {
    std::fprintf(stderr, "encode failed\n");
    std::exit(1);
  };
  for (std::size_t at = 0; at < input.size(); at += kRowBytes + 1) {
    for (auto row = input.subspan(at, kRowBytes + 1); !row.empty(); row = row.subspan(step.consumed)) {
      if (encoder.encode(row, area, false, step) != velumar::kNoError) fail();
      out.insert(out.end(), area, area + step.produced);
    }
  }
  do {
    if (encoder.encode({}, area, true, step) != velumar::kNoError) fail();
    out.insert(out.end(), area, area + step.produced);
  } while (!step.finished);
  return out;
}

bool inflatesTo(std::span<const uint8_t> stream, std::span<const uint8_t> expected) {
  std::vector<uint8_t> out(expected.size() + 1);
  uLongf size = static_cast<uLongf>(out.size());
  uLong used = static_cast<uLong>(stream.size());
  return uncompress2(out.data(), &size, stream.data(), &used) == Z_OK && used == stream.size() &&
         size == expected.size() && std::memcmp(out.data(), expected.data(), size) == 0;
}

template <class F>
double bestOf(int runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, seconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned workers = 0;
  int runs = 3;
  std::size_t height = kHeight;
  std::vector<std::size_t> blockSizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && arg == "--workers") {
      workers = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (i + 1 < argc && arg == "--block-size") {
      blockSizes.push_back(std::strtoull(argv[++i], nullptr, 10));
    } else if (i + 1 < argc && arg == "--rows") {
      height = std::clamp<std::size_t>(std::strtoull(argv[++i], nullptr, 10), 1, kHeight);
    } else if (i + 1 < argc && arg == "--runs") {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--workers N] [--block-size BYTES]... [--runs N] [--rows N]\n", argv[0]);
      return 2;
    }
  }
  if (blockSizes.empty()) blockSizes.push_back(velumar::host::zlib::kBlockSize);

  const auto input = photoRows(height);
  std::printf("input: %zu bytes (%zu x %zu RGB rows, Sub filter)\n", input.size(), kWidth, height);

  std::vector<uint8_t> plain;
  const double plainTime = bestOf(runs, [&] { plain = plainDeflate(input); });
  std::printf("%-34s %8.3f s %11zu bytes\n", "plain zlib, one call", plainTime, plain.size());

  for (const std::size_t blockSize : blockSizes) {
    const EncoderOptions options{.blockSize = blockSize, .workers = workers};
    std::vector<uint8_t> ours;
    const double time = bestOf(runs, [&] { ours = hostDeflate(input, options); });
    if (!inflatesTo(ours, input)) {
      std::fprintf(stderr, "block size %zu: the stream does not inflate to the input\n", blockSize);
      return 1;
    }
    char label[64];
    std::snprintf(label, sizeof label, "host, %u workers, %zu KiB blocks", ZlibEncoder(options).workers(),
                  blockSize / 1024);
    std::printf("%-34s %8.3f s %11zu bytes   speed x%.2f   size x%.4f\n", label, time, ours.size(), plainTime / time,
                static_cast<double>(ours.size()) / static_cast<double>(plain.size()));
  }
  return 0;
}
