// Inputs, the inflate oracle and a stream driver shared by the zlib
// compressor tests.
#pragma once
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "velumar/errors.h"

namespace velumar::host::zlib::testing {

inline uint32_t hash32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

enum class Content { photo, noise, zeros };

// photo: smooth gradients with a little noise, rows of 3000 bytes (deflate
// finds matches and skewed literals); noise: incompressible; zeros: one long
// match.
inline std::vector<uint8_t> makeInput(std::size_t size, Content content, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    const auto index = static_cast<uint32_t>(i);
    switch (content) {
      case Content::photo: {
        const uint32_t x = index % 3000, y = index / 3000;
        bytes[i] = static_cast<uint8_t>((x / 12 + y / 5 + (hash32(index ^ seed) & 7)) & 0xFF);
        break;
      }
      case Content::noise:
        bytes[i] = static_cast<uint8_t>(hash32(index * 2654435761U + seed));
        break;
      case Content::zeros:
        break;
    }
  }
  return bytes;
}

// zlib's inflate is the oracle: the whole of `stream` must be one zlib
// stream (header, deflate data, matching Adler-32) and nothing after it.
inline std::optional<std::vector<uint8_t>> inflateAll(std::span<const uint8_t> stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    uint8_t buffer[65536];
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  }
  const bool complete = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!complete) return std::nullopt;
  return out;
}

// Plain single-call zlib at `level`.
inline std::vector<uint8_t> plainZlib(std::span<const uint8_t> input, int level) {
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(input.size())));
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(compress2(out.data(), &size, input.data(), static_cast<uLong>(input.size()), level), Z_OK);
  out.resize(size);
  return out;
}

struct CallResult {
  ComponentResult result = kNoError;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  bool finished = false;
};

// One compress call over an input and an output area.
using CompressCall = std::function<CallResult(std::span<const uint8_t>, std::span<uint8_t>, bool finish)>;

struct Feeding {
  std::size_t chunk = 3001;       // bytes per call with the finish flag clear (0: all at once)
  std::size_t outputArea = 8192;  // room offered on each call, drained after it
  bool finishWithInput = false;   // hand all input over with the finish flag set
};

// Drives one stream to its end the way the PNG writer does, checking on
// every call that the compressor makes progress, never writes past the room
// it was given, and finishes only at the end.
inline std::vector<uint8_t> compressStream(const CompressCall& call, std::span<const uint8_t> input, Feeding feeding) {
  constexpr std::size_t kGuard = 32;
  constexpr uint8_t kGuardByte = 0xA5;
  std::vector<uint8_t> area(feeding.outputArea + kGuard, kGuardByte);
  std::vector<uint8_t> stream;
  std::size_t calls = 0;
  const std::size_t callLimit = 64 + 4 * (input.size() + 1024) / std::max<std::size_t>(1, feeding.outputArea) +
                                input.size() / std::max<std::size_t>(1, feeding.chunk);
  auto step = [&](std::span<const uint8_t>& piece, bool finish) -> std::optional<bool> {
    const CallResult r = call(piece, std::span(area).first(feeding.outputArea), finish);
    if (r.result != kNoError) {
      ADD_FAILURE() << "compress call failed: " << r.result;
      return std::nullopt;
    }
    if (r.consumed > piece.size() || r.produced > feeding.outputArea ||
        std::any_of(area.begin() + static_cast<std::ptrdiff_t>(feeding.outputArea), area.end(),
                    [&](uint8_t b) { return b != kGuardByte; })) {
      ADD_FAILURE() << "compressor went past the buffers it was given";
      return std::nullopt;
    }
    if (r.consumed == 0 && r.produced == 0 && !r.finished) {
      ADD_FAILURE() << "a compress call made no progress";
      return std::nullopt;
    }
    if (r.finished && (!finish || r.consumed < piece.size())) {
      ADD_FAILURE() << "finished before the end of the input";
      return std::nullopt;
    }
    if (++calls > callLimit) {
      ADD_FAILURE() << "far more calls than the stream needs";
      return std::nullopt;
    }
    stream.insert(stream.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(r.produced));
    piece = piece.subspan(r.consumed);
    return r.finished;
  };

  std::span<const uint8_t> rest = input;
  if (!feeding.finishWithInput) {
    const std::size_t chunk = feeding.chunk ? feeding.chunk : std::max<std::size_t>(1, input.size());
    while (!rest.empty()) {
      std::span<const uint8_t> piece = rest.first(std::min(chunk, rest.size()));
      rest = rest.subspan(piece.size());
      while (!piece.empty())
        if (!step(piece, false)) return {};
    }
  }
  for (;;) {
    const auto finished = step(rest, true);
    if (!finished) return {};
    if (*finished) return stream;
  }
}

}  // namespace velumar::host::zlib::testing
