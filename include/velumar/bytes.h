// Bounded byte readers and writers.
//
// A ByteReader is a view over a span with an offset that never passes the
// end. A read that does not fit leaves the offset unchanged, returns zero and
// sets a sticky error, so a header can be read as a run of fields and checked
// once with ok(). Multi-byte values are read in an order fixed at
// construction (for formats such as TIFF whose order is per file) or named
// explicitly (u16be, u32le...).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace velumar {

enum class ByteOrder : uint8_t { big, little };

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(std::span<const uint8_t> data, ByteOrder order = ByteOrder::big)
      : data_(data), order_(order) {}
  ByteReader(const void* data, std::size_t size, ByteOrder order = ByteOrder::big)
      : data_(static_cast<const uint8_t*>(data), size), order_(order) {}

  std::size_t size() const { return data_.size(); }
  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return data_.size() - offset_; }
  bool has(std::size_t count) const { return count <= remaining(); }
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  ByteOrder order() const { return order_; }
  void setOrder(ByteOrder order) { order_ = order; }
  std::span<const uint8_t> data() const { return data_; }

  bool seek(std::size_t offset) {
    if (offset > data_.size()) return fail(), false;
    offset_ = offset;
    return true;
  }
  bool skip(std::size_t count) {
    if (!has(count)) return fail(), false;
    offset_ += count;
    return true;
  }

  uint8_t u8() { return static_cast<uint8_t>(read(1, ByteOrder::big)); }
  int8_t i8() { return static_cast<int8_t>(u8()); }
  uint16_t u16() { return static_cast<uint16_t>(read(2, order_)); }
  uint32_t u32() { return static_cast<uint32_t>(read(4, order_)); }
  uint16_t u16be() { return static_cast<uint16_t>(read(2, ByteOrder::big)); }
  uint32_t u32be() { return static_cast<uint32_t>(read(4, ByteOrder::big)); }
  uint16_t u16le() { return static_cast<uint16_t>(read(2, ByteOrder::little)); }
  uint32_t u32le() { return static_cast<uint32_t>(read(4, ByteOrder::little)); }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  int16_t i16be() { return static_cast<int16_t>(u16be()); }
  int32_t i32be() { return static_cast<int32_t>(u32be()); }
  uint64_t u64() { return read(8, order_); }

  // The next count bytes, or an empty span (and the sticky error) when they
  // are not all there.
  std::span<const uint8_t> bytes(std::size_t count) {
    if (!has(count)) return fail(), std::span<const uint8_t>{};
    auto view = data_.subspan(offset_, count);
    offset_ += count;
    return view;
  }

  // A reader over the next count bytes, sharing this reader's order.
  ByteReader sub(std::size_t count) { return ByteReader(bytes(count), order_); }

 private:
  uint64_t read(std::size_t count, ByteOrder order) {
    if (!has(count)) return fail(), 0;
    uint64_t value = 0;
    const uint8_t* p = data_.data() + offset_;
    if (order == ByteOrder::big) {
      for (std::size_t i = 0; i < count; ++i) value = (value << 8) | p[i];
    } else {
      for (std::size_t i = count; i-- > 0;) value = (value << 8) | p[i];
    }
    offset_ += count;
    return value;
  }

  std::span<const uint8_t> data_;
  std::size_t offset_ = 0;
  ByteOrder order_ = ByteOrder::big;
  bool ok_ = true;
};

// Appends values to a growing byte vector, with placeholders that are filled
// in once a length, offset or checksum is known.
class ByteWriter {
 public:
  explicit ByteWriter(ByteOrder order = ByteOrder::big) : order_(order) {}

  std::size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take() { return std::move(bytes_); }
  ByteOrder order() const { return order_; }

  void u8(uint8_t v) { bytes_.push_back(v); }
  void u16(uint16_t v) { put(v, 2, order_); }
  void u32(uint32_t v) { put(v, 4, order_); }
  void u16be(uint16_t v) { put(v, 2, ByteOrder::big); }
  void u32be(uint32_t v) { put(v, 4, ByteOrder::big); }
  void u16le(uint16_t v) { put(v, 2, ByteOrder::little); }
  void u32le(uint32_t v) { put(v, 4, ByteOrder::little); }
  void i16be(int16_t v) { u16be(static_cast<uint16_t>(v)); }
  void i32be(int32_t v) { u32be(static_cast<uint32_t>(v)); }
  void append(std::span<const uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
  void append(const void* data, std::size_t count) {
    append(std::span<const uint8_t>(static_cast<const uint8_t*>(data), count));
  }
  void zeros(std::size_t count) { bytes_.insert(bytes_.end(), count, 0); }

  // Reserves room for a value written later with patch16/patch32.
  std::size_t placeholder16() { return reserve(2); }
  std::size_t placeholder32() { return reserve(4); }
  void patch16(std::size_t at, uint16_t v) { set(at, v, 2, order_); }
  void patch32(std::size_t at, uint32_t v) { set(at, v, 4, order_); }
  void patch16be(std::size_t at, uint16_t v) { set(at, v, 2, ByteOrder::big); }
  void patch32be(std::size_t at, uint32_t v) { set(at, v, 4, ByteOrder::big); }

 private:
  std::size_t reserve(std::size_t count) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + count);
    return at;
  }
  void put(uint64_t v, std::size_t count, ByteOrder order) { set(reserve(count), v, count, order); }
  void set(std::size_t at, uint64_t v, std::size_t count, ByteOrder order) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t shift = order == ByteOrder::big ? (count - 1 - i) * 8 : i * 8;
      bytes_.at(at + i) = static_cast<uint8_t>(v >> shift);
    }
  }

  std::vector<uint8_t> bytes_;
  ByteOrder order_;
};

// Unchecked loads for hot loops that have already checked the room once.
inline uint16_t loadU16be(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t loadU32be(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t loadU16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t loadU32le(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void storeU16be(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }
inline void storeU16le(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline void storeU32be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

}  // namespace velumar
