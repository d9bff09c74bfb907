// The Huffman-coded corrections of the 4Base and 16Base levels.
//
// A stored table is one byte N and N + 1 entries {code length - 1, code
// (16 bits, left-aligned), value (signed byte)}. In memory it becomes a
// lookup of 2^L entries, L the longest code: for every L-bit index, the
// length and value of the first entry whose code begins the index.
//
// A coded row is a bit stream (most significant bit first): the sync
// pattern 0xFFFFFE, a 16-bit header (4Base: four zero bits, an 11-bit row
// number, a zero bit; 16Base: a 2-bit plane, a zero bit, a 12-bit row
// number, a zero bit), then one code per sample.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/common/status.h"

namespace velumar::photocd {

inline constexpr uint32_t kSyncPattern = 0xFFFFFE;
inline constexpr uint32_t kSyncSearchLimit = 65569;  // bit positions searched for one sync pattern
inline constexpr unsigned kMaxCodeLength = 16;

struct HuffmanTable {
  unsigned bits = 0;             // L
  std::vector<uint8_t> length;   // 2^L entries; 0 where no code matches
  std::vector<int8_t> value;
};

// Parses the table at `offset` and moves `offset` past it.
Status readHuffmanTable(std::span<const uint8_t> data, std::size_t& offset, HuffmanTable& table);

class BitStream {
 public:
  BitStream() = default;
  BitStream(std::span<const uint8_t> data, std::size_t byteOffset) : data_(data), position_(uint64_t{byteOffset} * 8) {}

  uint64_t bitsLeft() const { return data_.size() * uint64_t{8} > position_ ? data_.size() * uint64_t{8} - position_ : 0; }
  // The next n bits (n <= 25) without moving; bits past the end read as 0.
  uint32_t peek(unsigned n) const;
  void skip(unsigned n) { position_ += n; }
  uint64_t position() const { return position_; }
  bool overrun() const { return position_ > data_.size() * uint64_t{8}; }

 private:
  std::span<const uint8_t> data_;
  uint64_t position_ = 0;
};

enum class RowFormat : uint8_t { fourBase, sixteenBase };

// 16Base planes.
inline constexpr uint8_t kLumaPlane = 0;
inline constexpr uint8_t kChroma1Plane = 2;
inline constexpr uint8_t kChroma2Plane = 3;

struct RowHeader {
  uint8_t plane = 0;
  uint16_t row = 0;
};

// Searches the next sync pattern and reads the row header after it.
Status nextRow(BitStream& bits, RowFormat format, RowHeader& header);

// Decodes `count` corrections.
Status decodeCorrections(BitStream& bits, const HuffmanTable& table, int8_t* out, std::size_t count);

// Finds the row `row` of one of `planes` (a bit set per plane number),
// passing over rows of other planes and other numbers.
Status seekRow(BitStream& bits, RowFormat format, uint8_t planes, uint16_t row, RowHeader& found);

}  // namespace velumar::photocd
