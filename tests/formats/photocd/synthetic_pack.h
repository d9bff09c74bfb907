// A synthetic image pack with all five levels, made once per test program:
// smooth stored levels and random corrections from the writer's table.
#pragma once
#include <random>

#include "tests/formats/photocd/pack_writer.h"

namespace velumar::photocd::testing {

// A pack with all five levels: smooth stored levels and random corrections.
struct SyntheticPack {
  StoredLevel base16, base4, base;
  Corrections corrections;
  std::vector<uint8_t> bytes;
};

inline const SyntheticPack& synthetic() {
  static const SyntheticPack pack = [] {
    SyntheticPack p;
    auto y = [](uint32_t x, uint32_t r) { return 30 + (x * 3 + r * 2) % 170; };
    auto c1 = [](uint32_t x, uint32_t r) { return 110 + (x + 3 * r) % 90; };
    auto c2 = [](uint32_t x, uint32_t r) { return 100 + (2 * x + r) % 80; };
    p.base16 = makeLevel(192, 128, y, c1, c2);
    p.base4 = makeLevel(384, 256, y, c1, c2);
    p.base = makeLevel(768, 512, y, c1, c2);
    std::mt19937 random(20);
    auto fill = [&](std::vector<int8_t>& v, std::size_t n) {
      v.resize(n);
      for (auto& c : v) c = kCorrectionValues[random() % std::size(kCorrectionValues)];
    };
    fill(p.corrections.fourBase, 1536 * 1024);
    fill(p.corrections.sixteenBaseLuma, 3072 * 2048);
    fill(p.corrections.sixteenBaseC1, 1536 * 1024);
    fill(p.corrections.sixteenBaseC2, 1536 * 1024);
    PackWriter w;
    w.storeLevels(p.base16, p.base4, p.base);
    w.addCorrections(p.corrections);
    p.bytes = std::move(w.pack);
    return p;
  }();
  return pack;
}

}  // namespace velumar::photocd::testing
