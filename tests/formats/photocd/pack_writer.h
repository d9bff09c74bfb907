// A test-only Photo CD image pack writer: the three stored levels from
// given planes, and 4Base and 16Base correction areas Huffman-coded with a
// small fixed table. Each row group starts a sector of its own, so that
// the row tables point straight at it.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace velumar::photocd::testing {

constexpr std::size_t kSector = 2048;

// Planes of one stored level: luma width x height, chroma at half size.
struct StoredLevel {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> y, c1, c2;
};

// A level filled from functions of the position.
template <class Y, class C1, class C2>
StoredLevel makeLevel(uint32_t width, uint32_t height, Y y, C1 c1, C2 c2) {
  StoredLevel l;
  l.width = width, l.height = height;
  for (uint32_t r = 0; r < height; ++r)
    for (uint32_t x = 0; x < width; ++x) l.y.push_back(static_cast<uint8_t>(y(x, r)));
  for (uint32_t r = 0; r < height / 2; ++r)
    for (uint32_t x = 0; x < width / 2; ++x) {
      l.c1.push_back(static_cast<uint8_t>(c1(x, r)));
      l.c2.push_back(static_cast<uint8_t>(c2(x, r)));
    }
  return l;
}

// The correction codes: value and bit string. No code is all ones at the
// longest length (seven bits), which decoders refuse.
inline const std::vector<std::pair<int8_t, std::string>>& correctionCodes() {
  static const std::vector<std::pair<int8_t, std::string>> codes = {
      {0, "0"},         {1, "100"},       {-1, "101"},      {2, "1100"},       {-2, "1101"},     {3, "11100"},
      {-3, "11101"},    {5, "111100"},    {-5, "111101"},   {4, "1111100"},    {-4, "1111101"},
  };
  return codes;
}
inline constexpr int8_t kCorrectionValues[] = {0, 1, -1, 2, -2, 3, -3, 5, -5, 4, -4};

class BitWriter {
 public:
  void put(uint32_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) bit((value >> i) & 1);
  }
  void put(const std::string& bits) {
    for (char c : bits) bit(c == '1');
  }
  void align() {
    while (count_ % 8) bit(false);
  }
  std::vector<uint8_t> bytes;

 private:
  void bit(bool b) {
    if (count_ % 8 == 0) bytes.push_back(0);
    if (b) bytes.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  std::size_t count_ = 0;
};

inline std::vector<uint8_t> huffmanTableBytes() {
  std::vector<uint8_t> out;
  const auto& codes = correctionCodes();
  out.push_back(static_cast<uint8_t>(codes.size() - 1));
  for (const auto& [value, bits] : codes) {
    uint32_t code = 0;
    for (char c : bits) code = code << 1 | (c == '1');
    code <<= 16 - bits.size();
    out.push_back(static_cast<uint8_t>(bits.size() - 1));
    out.push_back(static_cast<uint8_t>(code >> 8));
    out.push_back(static_cast<uint8_t>(code));
    out.push_back(static_cast<uint8_t>(value));
  }
  return out;
}

// One coded row: sync, header (plane, row number), codes, byte-aligned.
inline void codeRow(BitWriter& w, uint8_t plane, uint16_t row, const int8_t* corrections, std::size_t count) {
  w.put(0xFFFFFE, 24);
  w.put(plane, 2);
  w.put(0, 1);
  w.put(row, 12);
  w.put(0, 1);
  for (std::size_t i = 0; i < count; ++i)
    for (const auto& [value, bits] : correctionCodes())
      if (value == corrections[i]) {
        w.put(bits);
        break;
      }
  w.align();
}

struct Corrections {
  std::vector<int8_t> fourBase;          // 1536 x 1024
  std::vector<int8_t> sixteenBaseLuma;   // 3072 x 2048; empty: no 16Base
  std::vector<int8_t> sixteenBaseC1;     // 1536 x 1024
  std::vector<int8_t> sixteenBaseC2;
};

class PackWriter {
 public:
  std::vector<uint8_t> pack;

  PackWriter() { pack.assign(384 * kSector, 0); std::memcpy(pack.data() + 2048, "PCD_IPI", 7); }

  void rotation(uint8_t quarterTurns) { pack[0x0E02] = quarterTurns & 3; }

  void storeLevel(const StoredLevel& l, std::size_t offset) {
    uint8_t* p = pack.data() + offset;
    for (uint32_t pair = 0; pair < l.height / 2; ++pair) {
      for (int k = 0; k < 2; ++k, p += l.width) std::memcpy(p, l.y.data() + (2 * pair + k) * l.width, l.width);
      std::memcpy(p, l.c1.data() + pair * (l.width / 2), l.width / 2), p += l.width / 2;
      std::memcpy(p, l.c2.data() + pair * (l.width / 2), l.width / 2), p += l.width / 2;
    }
  }
  void storeLevels(const StoredLevel& base16, const StoredLevel& base4, const StoredLevel& base) {
    storeLevel(base16, 4 * kSector);
    storeLevel(base4, 23 * kSector);
    storeLevel(base, 96 * kSector);
  }

  void addCorrections(const Corrections& c) {
    // 4Base: sectors 384-386 unused, the row table, the table, the rows.
    const std::size_t area = 384;
    pack.resize((area + 5) * kSector, 0);
    const std::vector<uint8_t> table = huffmanTableBytes();
    std::memcpy(pack.data() + (area + 4) * kSector, table.data(), table.size());
    for (uint32_t group = 0; group < 256; ++group) {
      setU16(pack, (area + 3) * kSector + 2 * group, static_cast<uint16_t>(pack.size() / kSector - area));
      BitWriter w;
      for (uint32_t r = 4 * group; r < 4 * group + 4; ++r) codeRow(w, 0, static_cast<uint16_t>(r), c.fourBase.data() + r * 1536, 1536);
      appendSectors(w.bytes);
    }
    const auto fourBaseEnd = static_cast<uint16_t>(pack.size() / kSector);
    setU16(pack, 5635, fourBaseEnd);
    if (c.sixteenBaseLuma.empty()) return;

    // 16Base: ten sectors unused, the row table, three tables, the rows.
    const std::size_t e = fourBaseEnd;
    pack.resize((e + 12) * kSector, 0);
    std::vector<uint8_t> tables;
    for (int i = 0; i < 3; ++i) tables.insert(tables.end(), table.begin(), table.end());
    appendSectors(tables);
    for (uint32_t k = 0; k < 1024; ++k) {
      setU16(pack, (e + 10) * kSector + 4 * k, static_cast<uint16_t>(pack.size() / kSector - e));
      BitWriter luma;
      for (uint32_t r = 2 * k; r < 2 * k + 2; ++r)
        codeRow(luma, 0, static_cast<uint16_t>(r), c.sixteenBaseLuma.data() + std::size_t{r} * 3072, 3072);
      appendSectors(luma.bytes);
      setU16(pack, (e + 10) * kSector + 4 * k + 2, static_cast<uint16_t>(pack.size() / kSector - e));
      BitWriter chroma;
      codeRow(chroma, 2, static_cast<uint16_t>(2 * k), c.sixteenBaseC1.data() + std::size_t{k} * 1536, 1536);
      codeRow(chroma, 3, static_cast<uint16_t>(2 * k), c.sixteenBaseC2.data() + std::size_t{k} * 1536, 1536);
      appendSectors(chroma.bytes);
    }
    setU16(pack, 5637, static_cast<uint16_t>(pack.size() / kSector));
  }

 private:
  static void setU16(std::vector<uint8_t>& v, std::size_t at, uint16_t value) {
    v[at] = static_cast<uint8_t>(value >> 8);
    v[at + 1] = static_cast<uint8_t>(value);
  }
  void appendSectors(const std::vector<uint8_t>& bytes) {
    pack.insert(pack.end(), bytes.begin(), bytes.end());
    pack.resize((pack.size() + kSector - 1) / kSector * kSector, 0);
  }
};

}  // namespace velumar::photocd::testing
