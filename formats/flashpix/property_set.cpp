/*
 * Decodes typed values from a property-set stream that is held whole in memory. open drains the
 * stream and passes the bytes to fromBytes, where loadSection checks the header and records only
 * identifier and offset pairs. Values are decoded later, on request: get looks the identifier up,
 * places a little-endian reader at the section start plus the offset, and lets readOne fill a
 * PropertyValue, with int32 and real built on top. Several reads are made before r.ok() is tested,
 * so a reader's failure has to persist.
 */
#include "formats/flashpix/property_set.h"

#include <bit>
#include <cstring>
#include <new>

#include "velumar/bytes.h"

namespace velumar::flashpix {
namespace {

using namespace property_type;

// Values are padded to 4-byte boundaries inside vectors of strings and
// variants.
void align4(ByteReader& r) {
  // Padding is counted from the start of the stream: offset 10 skips 2 bytes, offset 12 none. A
  // last element without its padding is accepted.
  const std::size_t pad = (4 - r.offset() % 4) % 4;
  if (pad <= r.remaining()) r.skip(pad);
}

// Zero marks a kind that is not a plain number. A numeric tag must be listed both here and in
// addNumber, which would otherwise store 0 and consume nothing.
std::size_t fixedSize(uint32_t tag) {
  switch (tag) {
    case kInt8: case kUInt8: return 1;
    case kInt16: case kBool: case kUInt16: return 2;
    case kInt32: case kFloat: case kError: case kUInt32: return 4;
    case kDouble: return 8;
    default: return 0;
  }
}

void addNumber(PropertyValue& v, uint32_t tag, ByteReader& r) {
  int64_t i = 0;
  double d = 0;
  switch (tag) {
    case kInt8: i = r.i8(); break;
    case kUInt8: i = r.u8(); break;
    case kInt16: case kBool: i = static_cast<int16_t>(r.u16le()); break;
    case kUInt16: i = r.u16le(); break;
    case kInt32: case kError: i = static_cast<int32_t>(r.u32le()); break;
    case kUInt32: i = r.u32le(); break;
    case kFloat: d = std::bit_cast<float>(r.u32le()); break;
    case kDouble: d = std::bit_cast<double>(r.u64()); break;
    default: break;
  }
  // Both lists get an entry, so they stay the same length; a real is truncated for the integer
  // list, 2.75 giving 2.
  if (tag != kFloat && tag != kDouble) d = static_cast<double>(i);
  else i = static_cast<int64_t>(d);
  v.integers.push_back(i);
  v.reals.push_back(d);
}

// One value of the given tag (not a vector) at the reader's position.
bool readOne(PropertyValue& v, uint32_t tag, ByteReader& r, int depth) {
  if (fixedSize(tag)) {
    addNumber(v, tag, r);
    return r.ok();
  }
  switch (tag) {
    case kString: {
      const uint32_t n = r.u32le();
      auto s = r.bytes(n);
      for (uint8_t c : s) {
        if (c == 0) break;
        v.text.push_back(c);
      }
      break;
    }
    case kWideString:
    case kBstr: {
      // Wide strings count UTF-16 units, BSTRs bytes.
      uint32_t n = r.u32le();
      if (tag == kBstr) n /= 2;
      // Dividing the remaining bytes avoids the overflow that 2 * n could have, and stops a bad
      // length before the loop.
      if (n > r.remaining() / 2) return false;
      for (uint32_t i = 0; i < n; ++i) {
        const uint16_t c = r.u16le();
        if (c == 0) {
          // The rest is skipped so that the next vector element is found: with n = 6 and the
          // terminator at i = 4, 2 bytes are left.
          r.skip(2 * std::size_t{n - i - 1});
          break;
        }
        v.text.push_back(static_cast<char16_t>(c));
      }
      break;
    }
    case kBlob:
    case kClipboard: {
      const uint32_t n = r.u32le();
      auto s = r.bytes(n);
      v.bytes.assign(s.begin(), s.end());
      break;
    }
    case kClassId: {
      auto s = r.bytes(16);
      v.bytes.assign(s.begin(), s.end());
      break;
    }
    case kVariant: {
      // A variant may hold neither another variant nor a vector, which limits the recursion to one
      // level.
      if (depth > 0) return false;
      const uint32_t inner = r.u32le();
      if (inner & kVector) return false;
      return readOne(v, inner, r, depth + 1);
    }
    default:
      return false;
  }
  return r.ok();
}

}  // namespace

std::optional<int32_t> PropertyValue::asInt32() const {
  if (integers.empty()) return std::nullopt;
  return static_cast<int32_t>(integers[0]);
}

std::optional<float> PropertyValue::asFloat() const {
  if (reals.empty()) return std::nullopt;
  return static_cast<float>(reals[0]);
}

Result PropertySet::open(std::unique_ptr<Stream> stream, std::unique_ptr<PropertySet>* out) {
  if (!stream || !out) return kBadParameter;
  std::vector<uint8_t> bytes;
  if (Result r = stream->readAll(&bytes, kMaxStreamBytes)) return r == kOutOfMemory ? r : kCannotOpen;
  return fromBytes(std::move(bytes), out);
}

Result PropertySet::fromBytes(std::vector<uint8_t> bytes, std::unique_ptr<PropertySet>* out) {
  std::unique_ptr<PropertySet> set(new (std::nothrow) PropertySet);
  if (!set) return kOutOfMemory;
  set->bytes_ = std::move(bytes);
  VELUMAR_FPX_TRY(set->loadSection());
  *out = std::move(set);
  return 0;
}

Result PropertySet::loadSection() {
  ByteReader r(bytes_.data(), bytes_.size(), ByteOrder::little);
  r.u16le();  // byte order
  r.u16le();  // format
  r.u32le();  // system identifier
  r.skip(16);  // class identifier
  const uint32_t sections = r.u32le();
  if (!r.ok()) return kCannotOpen;
  // A stream without sections is accepted as an empty set.
  if (sections == 0) return 0;
  auto format = r.bytes(16);
  if (!r.ok()) return kCannotOpen;
  std::memcpy(formatId_.data(), format.data(), 16);
  sectionStart_ = r.u32le();
  if (!r.ok() || !r.seek(sectionStart_)) return kCannotOpen;
  r.u32le();  // section size
  const uint32_t count = r.u32le();
  // Each pair takes 8 bytes, so a false count is refused before memory is reserved for it.
  if (!r.ok() || count > r.remaining() / 8) return kCannotOpen;
  try {
    entries_.reserve(count);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = r.u32le();
    const uint32_t offset = r.u32le();
    entries_.emplace_back(id, offset);
  }
  return 0;
}

// Looks at the table only; get can still return nothing for an identifier found here.
bool PropertySet::has(uint32_t id) const {
  for (const auto& e : entries_)
    if (e.first == id) return true;
  return false;
}

std::optional<PropertyValue> PropertySet::get(uint32_t id) const {
  for (const auto& [entryId, offset] : entries_) {
    if (entryId != id) continue;
    // Added in 64 bits, as two 32-bit offsets could wrap round to a position inside the data.
    const uint64_t at = uint64_t{sectionStart_} + offset;
    if (at >= bytes_.size()) return std::nullopt;
    ByteReader r(bytes_.data(), bytes_.size(), ByteOrder::little);
    r.seek(static_cast<std::size_t>(at));
    PropertyValue v;
    v.type = r.u32le();
    if (!r.ok()) return std::nullopt;
    const uint32_t tag = v.type & ~kVector;
    if (!v.isVector()) {
      if (!readOne(v, tag, r, 0)) return std::nullopt;
      return v;
    }
    const uint32_t n = r.u32le();
    const std::size_t each = fixedSize(tag);
    // Every element takes at least one byte (fixed kinds their size, the
    // others a 4-byte length or tag).
    if (!r.ok() || n > r.remaining() / (each ? each : 4)) return std::nullopt;
    for (uint32_t i = 0; i < n; ++i) {
      if (!readOne(v, tag, r, 0)) return std::nullopt;
      if (!each) align4(r);
    }
    // Elements that are not numbers still count.
    if (!each) v.integers.resize(n), v.reals.resize(n);
    return v;
  }
  return std::nullopt;
}

std::optional<int32_t> PropertySet::int32(uint32_t id) const {
  const auto v = get(id);
  return v ? v->asInt32() : std::nullopt;
}

std::optional<float> PropertySet::real(uint32_t id) const {
  const auto v = get(id);
  return v ? v->asFloat() : std::nullopt;
}

}  // namespace velumar::flashpix
