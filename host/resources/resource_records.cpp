/*
 * Decodes the contents of single resources, given as byte spans, into records, strings and lists.
 * Each parser reads big-endian fields through a ByteReader or scans the bytes directly, and copies
 * what it keeps, so results do not depend on the input's lifetime. Input that ends too early is
 * reported as truncated, and input whose size or content contradicts itself as malformed. Failures
 * carry no partial result.
 */
#include "host/resources/resource_records.h"

#include <algorithm>

#include "resources/fork_format.h"
#include "velumar/bytes.h"

namespace velumar::host {
namespace {

// T appears only in the return type, so callers must name it explicitly.
template <class T>
Parsed<T> truncated(const char* what) {
  return Parsed<T>::failure(RecordError::truncated, std::string(what) + " is truncated");
}
template <class T>
Parsed<T> malformed(const std::string& what) {
  return Parsed<T>::failure(RecordError::malformed, what);
}

// Takes 6 bytes, type then id, and leaves checking the reader to the caller.
ResourceRef readRef(ByteReader& r) {
  ResourceRef ref;
  ref.type = r.u32be();
  ref.id = r.i16be();
  return ref;
}

}  // namespace

// parseThing does not refuse repeated platform types; the first entry in record order is returned,
// or null if there is none.
const PlatformEntry* ThingRecord::platform(int16_t platformType) const {
  auto it = std::find_if(platforms.begin(), platforms.end(),
                         [platformType](const PlatformEntry& p) { return p.platformType == platformType; });
  return it == platforms.end() ? nullptr : &*it;
}

Parsed<ThingRecord> parseThing(std::span<const uint8_t> data) {
  using namespace velumar::fork::thing;
  ByteReader r(data);
  ThingRecord t;
  t.type = r.u32be();
  t.subtype = r.u32be();
  t.manufacturer = r.u32be();
  t.componentFlags = r.u32be();
  t.componentFlagsMask = r.u32be();
  t.code = readRef(r);
  t.name = readRef(r);
  t.information = readRef(r);
  t.icon = readRef(r);
  t.version = r.u32be();
  t.registrationFlags = r.u32be();
  t.iconFamily = r.i16be();
  const uint32_t count = r.u32be();
  // This check must come before the subtraction below, which would wrap for a record shorter than
  // its fixed part.
  if (!r.ok()) return truncated<ThingRecord>("registration record");

  // The platform list fills the record, perhaps followed by the map
  // reference; comparing sizes first keeps a hostile count from driving
  // the allocation.
  const std::size_t listBytes = data.size() - kPlatformEntries;
  // Computed in 64 bits so that a large count cannot wrap to a small size. Each entry takes 12
  // bytes, so three entries need a list of exactly 36 bytes, or 42 with the map reference.
  const uint64_t wanted = uint64_t{count} * kPlatformEntrySize;
  if (wanted != listBytes && wanted + fork::kResourceRefSize != listBytes) {
    return malformed<ThingRecord>("registration record of " + std::to_string(data.size()) + " bytes with " +
                                  std::to_string(count) + " platform entries");
  }
  t.platforms.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    PlatformEntry p;
    p.componentFlags = r.u32be();
    p.entryName = readRef(r);
    p.platformType = r.i16be();
    t.platforms.push_back(p);
  }
  // Without the trailing reference, resourceMap keeps its default value.
  if (r.remaining() == fork::kResourceRefSize) t.resourceMap = readRef(r);
  return t;
}

// Bytes after the first zero are ignored: "abc", a zero and then "xyz" give "abc".
Parsed<std::string> parseEntryName(std::span<const uint8_t> data) {
  auto end = std::find(data.begin(), data.end(), uint8_t{0});
  if (end == data.end()) return malformed<std::string>("entry name without its terminating zero");
  if (end == data.begin()) return malformed<std::string>("empty entry name");
  return std::string(data.begin(), end);
}

Parsed<ResourceRef> parseInitRecord(std::span<const uint8_t> data) {
  // The size test up front covers the read below, whose reader is not checked; a longer record is
  // accepted.
  if (data.size() < fork::init::kSize) return truncated<ResourceRef>("initialisation record");
  ByteReader r(data);
  r.seek(fork::init::kEntryNameRef);
  return readRef(r);
}

Parsed<std::vector<PublicResourceEntry>> parsePublicResourceMap(std::span<const uint8_t> data) {
  using namespace velumar::fork::publicmap;
  // Empty input passes and gives an empty list.
  if (data.size() % kEntrySize != 0) {
    return malformed<std::vector<PublicResourceEntry>>("public resource map of " + std::to_string(data.size()) +
                                                       " bytes, not whole 16-byte entries");
  }
  std::vector<PublicResourceEntry> entries;
  ByteReader r(data);
  // Each pass consumes 16 bytes (6 + 2 + 6 + 2), so with whole entries the remainder reaches
  // exactly 0.
  while (r.remaining() != 0) {
    PublicResourceEntry e;
    e.publicRef = readRef(r);
    r.skip(2);  // reserved
    e.actual = readRef(r);
    e.flags = r.u16be();
    entries.push_back(e);
  }
  return entries;
}

// A length byte of 0 gives an empty string, and bytes after the text are ignored.
Parsed<std::string> parsePascalString(std::span<const uint8_t> data) {
  ByteReader r(data);
  const uint8_t length = r.u8();
  auto text = r.bytes(length);
  if (!r.ok()) return truncated<std::string>("length-prefixed string");
  return std::string(text.begin(), text.end());
}

Parsed<StringList> StringList::parse(std::span<const uint8_t> data) {
  ByteReader r(data);
  const uint16_t count = r.u16be();
  StringList list;
  // Stops at the first failed read, so a large count over short data does not keep looping.
  for (uint16_t i = 0; i < count && r.ok(); ++i) {
    const uint8_t length = r.u8();
    auto text = r.bytes(length);
    // Keeps a string that was cut off from being added.
    if (r.ok()) list.strings_.emplace_back(text.begin(), text.end());
  }
  if (!r.ok()) return truncated<StringList>("string list");
  return list;
}

// Indexes start at 1: in a list of three, 1 to 3 are valid, while 0 and 4 give nothing.
std::optional<std::string> StringList::at(std::size_t index) const {
  if (index == 0 || index > strings_.size()) return std::nullopt;
  return strings_[index - 1];
}

}  // namespace velumar::host
