/*
 * Reads Huffman-coded rows of signed corrections from a bit stream. readHuffmanTable expands the
 * stored codes into a direct lookup indexed by the next table.bits bits. nextRow hunts for a sync
 * pattern and decodes the row header behind it, seekRow repeats that until a wanted plane and row
 * turns up, and decodeCorrections turns the codes that follow into values. These last three
 * advance the same BitStream, so a row's codes must be decoded right after its header is found.
 */
#include "formats/photocd/corrections.h"

namespace velumar::photocd {

Status readHuffmanTable(std::span<const uint8_t> data, std::size_t& offset, HuffmanTable& table) {
  if (offset >= data.size()) return truncated("Huffman table past the data");
  // The count byte holds one less than the number of entries, so 0 means 1 and 255 means 256.
  const std::size_t entries = std::size_t{data[offset]} + 1;
  const std::size_t start = offset + 1;
  if (data.size() - start < entries * 4) return truncated("Huffman table entries past the data");
  unsigned longest = 1;
  for (std::size_t i = 0; i < entries; ++i) {
    const unsigned length = unsigned{data[start + 4 * i]} + 1;
    if (length > kMaxCodeLength) return malformed("Huffman code longer than 16 bits");
    if (length > longest) longest = length;
  }
  table.bits = longest;
  const std::size_t size = std::size_t{1} << longest;
  table.length.assign(size, 0);
  table.value.assign(size, 0);
  for (std::size_t i = 0; i < entries; ++i) {
    const uint8_t* e = data.data() + start + 4 * i;
    const unsigned length = unsigned{e[0]} + 1;
    // With longest = 4, a 2-bit code stored as 0x80 0x00 becomes 8 and fills indexes 8 to 11.
    const uint32_t code = (uint32_t{e[1]} << 8 | e[2]) >> (16 - longest);
    // The code fills every index that it begins; earlier entries win.
    const uint32_t first = code & ~((1u << (longest - length)) - 1);
    const uint32_t last = first + (1u << (longest - length));
    for (uint32_t index = first; index < last; ++index) {
      if (table.length[index]) continue;
      table.length[index] = static_cast<uint8_t>(length);
      table.value[index] = static_cast<int8_t>(e[3]);
    }
  }
  // Moved only on success, to just past this table.
  offset = start + entries * 4;
  return Status::success();
}

uint32_t BitStream::peek(unsigned n) const {
  const uint64_t byte = position_ >> 3;
  uint64_t window = 0;
  for (unsigned i = 0; i < 5; ++i) {
    window <<= 8;
    if (byte + i < data_.size()) window |= data_[byte + i];
  }
  // At position 13 with n = 8 the window starts at byte 1 and the shift is 40 - 5 - 8 = 27.
  const unsigned shift = 40 - static_cast<unsigned>(position_ & 7) - n;
  return static_cast<uint32_t>((window >> shift) & ((uint64_t{1} << n) - 1));
}

Status nextRow(BitStream& bits, RowFormat format, RowHeader& header) {
  for (uint32_t searched = 0;; ++searched) {
    // The 24 sync bits and the 16 header bits must both fit, so the reads below stay inside the
    // data.
    if (bits.bitsLeft() < 40) return truncated("coded rows end before a row");
    if (bits.peek(24) == kSyncPattern) break;
    if (searched == kSyncSearchLimit) return malformed("no sync pattern");
    bits.skip(1);
  }
  bits.skip(24);
  const uint32_t h = bits.peek(16);
  bits.skip(16);
  if (h & 1) return malformed("row header bit set");
  if (format == RowFormat::fourBase) {
    if (h >> 12) return malformed("4Base row header bits set");
    header.plane = kLumaPlane;
    header.row = static_cast<uint16_t>((h >> 1) & 0x7FF);
  } else {
    header.plane = static_cast<uint8_t>(h >> 14);
    if (header.plane == 1 || (h & 0x2000)) return malformed("16Base row header: plane 1 or a bit set");
    header.row = static_cast<uint16_t>((h >> 1) & 0xFFF);
  }
  return Status::success();
}

Status seekRow(BitStream& bits, RowFormat format, uint8_t planes, uint16_t row, RowHeader& found) {
  for (;;) {
    VELUMAR_TRY(nextRow(bits, format, found));
    // planes is a mask by plane number: 5 accepts planes 0 and 2. The codes of an unwanted row are
    // passed over by the next sync search.
    if ((planes >> found.plane & 1) && found.row == row) return Status::success();
  }
}

Status decodeCorrections(BitStream& bits, const HuffmanTable& table, int8_t* out, std::size_t count) {
  const unsigned l = table.bits;
  const uint32_t allOnes = (1u << l) - 1;
  // Bits past the end read as zeros; a row that reaches past the end is
  // caught every 256 codes and at its end, before anything uses it.
  for (std::size_t i = 0; i < count; ++i) {
    const uint32_t index = bits.peek(l);
    const uint8_t length = table.length[index];
    // An index of all ones is never a code, and an index no code begins
    // cannot be decoded.
    if (index == allOnes || length == 0) return malformed("not a correction code");
    out[i] = table.value[index];
    bits.skip(length);
    if ((i & 255) == 255 && bits.overrun()) return truncated("coded row past the data");
  }
  if (bits.overrun()) return truncated("coded row past the data");
  return Status::success();
}

}  // namespace velumar::photocd
