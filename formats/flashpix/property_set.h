// Property-set streams (the OLE property set format: a stream header, a
// section of identifier/offset pairs, typed values), first section only.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/flashpix/compound_file.h"

namespace velumar::flashpix {

// Type tags; a vector is the tag with kVector added.
namespace property_type {
inline constexpr uint32_t kInt16 = 2, kInt32 = 3, kFloat = 4, kDouble = 5, kBstr = 8, kError = 10, kBool = 11,
                          kVariant = 12, kInt8 = 16, kUInt8 = 17, kUInt16 = 18, kUInt32 = 19, kString = 30,
                          kWideString = 31, kBlob = 65, kClipboard = 71, kClassId = 72;
inline constexpr uint32_t kVector = 0x1000;
}  // namespace property_type

// One value as read. Numbers (scalars and vector elements) are kept both as
// integers and as reals, so either accessor serves; blobs, class ids and
// clipboard data as bytes; strings as UTF-16 units.
struct PropertyValue {
  uint32_t type = 0;
  std::vector<int64_t> integers;
  std::vector<double> reals;
  std::vector<uint8_t> bytes;
  std::u16string text;

  bool isVector() const { return (type & property_type::kVector) != 0; }
  std::size_t count() const { return integers.size(); }
  std::optional<int32_t> asInt32() const;
  std::optional<float> asFloat() const;
  std::span<const uint8_t> blob() const { return bytes; }
};

class PropertySet {
 public:
  // Whole property-set streams are read into memory; larger ones are
  // refused.
  static constexpr uint32_t kMaxStreamBytes = 16u << 20;

  static Result open(std::unique_ptr<Stream> stream, std::unique_ptr<PropertySet>* out);
  // A property-set stream held in memory (tests, and sets built by callers).
  static Result fromBytes(std::vector<uint8_t> bytes, std::unique_ptr<PropertySet>* out);

  // The value of a property, read afresh from the stream's bytes on every
  // request; nothing when it is absent or cannot be read.
  std::optional<PropertyValue> get(uint32_t id) const;
  bool has(uint32_t id) const;
  std::optional<int32_t> int32(uint32_t id) const;
  std::optional<float> real(uint32_t id) const;
  const ClassId& formatId() const { return formatId_; }

 private:
  Result loadSection();

  std::vector<uint8_t> bytes_;
  ClassId formatId_{};
  uint32_t sectionStart_ = 0;
  std::vector<std::pair<uint32_t, uint32_t>> entries_;  // identifier, offset from the section start
};

}  // namespace velumar::flashpix
