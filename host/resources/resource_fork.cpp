/*
 * Turns the raw bytes of a resource fork into a checked list of entries and answers lookups over
 * it. ResourceFork::parse does the validation in one pass from the outside in: header, data and
 * map regions, type list, reference lists, then each resource's data and name, and finally
 * duplicates. Entries store offsets into the bytes the fork owns, so the data accessors can cut
 * spans without checking again. The lookups are linear scans in map order and rely on what parse
 * has established, such as one contiguous run of entries for each type.
 */
#include "host/resources/resource_fork.h"

#include <algorithm>
#include <set>

#include "resources/fork_format.h"
#include "velumar/bytes.h"

namespace velumar::host {
namespace {

ParsedFork fail(ForkError error, const std::string& detail) {
  return ParsedFork::failure(error, std::string(describe(error)) + ": " + detail);
}

std::string describeResource(OSType type, int16_t id) { return "'" + fourccText(type) + "' " + std::to_string(id); }

// Orders by type, then by signed id, so entries with the same key end up side by side.
bool lessByKey(const ResourceEntry* a, const ResourceEntry* b) {
  return a->type != b->type ? a->type < b->type : a->id < b->id;
}

}  // namespace

const char* describe(ForkError error) {
  switch (error) {
    case ForkError::none: return "no error";
    case ForkError::truncatedHeader: return "resource fork shorter than its header";
    case ForkError::regionOutOfFork: return "resource data or map past the end of the fork";
    case ForkError::regionsOverlap: return "resource header, data and map overlap";
    case ForkError::mapTooSmall: return "resource map too small";
    case ForkError::typeListOutOfMap: return "resource type list past the end of the map";
    case ForkError::referencesOutOfMap: return "resource reference list past the end of the map";
    case ForkError::duplicateType: return "resource type listed twice";
    case ForkError::duplicateResource: return "two resources with one type and id";
    case ForkError::dataOutOfArea: return "resource data past the end of the data area";
    case ForkError::nameOutOfMap: return "resource name past the end of the name list";
  }
  return "unknown error";
}

ParsedFork ResourceFork::parse(std::vector<uint8_t> bytes) {
  using namespace velumar::fork;
  ResourceFork result;
  // The bytes move in first because the spans and readers below look into result's own buffer.
  result.bytes_ = std::move(bytes);
  const std::span<const uint8_t> all = result.bytes_;

  ByteReader header(all);
  const uint64_t dataStart = header.u32be();
  const uint64_t mapStart = header.u32be();
  const uint64_t dataLength = header.u32be();
  const uint64_t mapLength = header.u32be();
  // One check covers the four reads above; their values mean nothing until it has passed.
  if (!header.ok()) return fail(ForkError::truncatedHeader, std::to_string(all.size()) + " bytes");
  // 32-bit fields summed in 64 bits cannot overflow.
  const uint64_t dataEnd = dataStart + dataLength;
  const uint64_t mapEnd = mapStart + mapLength;
  if (dataEnd > all.size() || mapEnd > all.size()) {
    return fail(ForkError::regionOutOfFork, "data ends at " + std::to_string(dataEnd) + ", map at " +
                                                std::to_string(mapEnd) + ", fork has " + std::to_string(all.size()));
  }
  // An empty data area shares no bytes with anything, so its start is not held against the header
  // or the map.
  const bool dataInHeader = dataLength != 0 && dataStart < kHeaderSize;
  const bool mapInHeader = mapStart < kHeaderSize;
  // The ranges are half-open: data at 16 to 116 and a map at 116 to 200 touch but do not overlap,
  // since 116 < 116 is false.
  const bool shared = dataLength != 0 && dataStart < mapEnd && mapStart < dataEnd;
  if (dataInHeader || mapInHeader || shared) return fail(ForkError::regionsOverlap, "header, data and map");

  const std::span<const uint8_t> dataArea = all.subspan(dataStart, dataLength);
  const std::span<const uint8_t> map = all.subspan(mapStart, mapLength);
  if (map.size() < kMapHeaderSize + kTypeCountSize) {
    return fail(ForkError::mapTooSmall, std::to_string(map.size()) + " bytes");
  }
  ByteReader m(map);
  m.seek(kMapAttributesOffset);
  result.mapAttributes_ = m.u16be();
  const std::size_t typeList = m.u16be();
  const std::size_t nameList = m.u16be();
  // A name list that starts exactly at the end of the map is allowed and is simply empty.
  if (typeList + kTypeCountSize > map.size() || nameList > map.size()) {
    return fail(ForkError::typeListOutOfMap, "type list at " + std::to_string(typeList) + ", name list at " +
                                                 std::to_string(nameList) + ", map of " + std::to_string(map.size()));
  }
  const std::span<const uint8_t> names = map.subspan(nameList);
  m.seek(typeList);
  const uint16_t storedTypeCount = m.u16be();
  // The stored number is one less than the real one, so 2 means three types; a separate marker
  // value stands for an empty list.
  const std::size_t typeCount = storedTypeCount == kEmptyTypeList ? 0 : std::size_t{storedTypeCount} + 1;
  // Checking room for all type entries here lets the loop below read them without testing the
  // reader each time.
  if (!m.has(typeCount * kTypeEntrySize)) {
    return fail(ForkError::typeListOutOfMap, std::to_string(typeCount) + " types");
  }

  // Reference lists of well-formed forks do not share bytes, so more
  // references than the map can hold means lists were made to overlap; it
  // also bounds what a hostile map can make us allocate.
  std::size_t referenceCount = 0;
  std::set<OSType> seenTypes;
  struct TypeEntry {
    OSType type;
    std::size_t count;
    std::size_t references;
  };
  std::vector<TypeEntry> typeEntries;
  for (std::size_t t = 0; t < typeCount; ++t) {
    const OSType type = m.u32be();
    // Also stored less one: 0 means one resource, so a listed type has at least one entry.
    const std::size_t count = std::size_t{m.u16be()} + 1;
    // Offsets to reference lists count from the start of the type list, not of the map: a type
    // list at 28 and an offset of 10 give 38.
    const std::size_t references = typeList + m.u16be();
    // Besides rejecting the repeat, this keeps the entries of a type in a single run, which
    // types() depends on.
    if (!seenTypes.insert(type).second) return fail(ForkError::duplicateType, "'" + fourccText(type) + "'");
    if (references + count * kReferenceEntrySize > map.size()) {
      return fail(ForkError::referencesOutOfMap, std::to_string(count) + " resources of type '" + fourccText(type) + "'");
    }
    referenceCount += count;
    // Lists can fit one by one and still be too many together. With 12-byte references and a
    // 1000-byte map, two types of 50 resources take 600 bytes each, but the total of 1200 is
    // refused.
    if (referenceCount * kReferenceEntrySize > map.size()) {
      return fail(ForkError::referencesOutOfMap, "more references than the map can hold");
    }
    typeEntries.push_back({type, count, references});
  }

  // Storage is reserved only after all the counts have passed, so it is bounded by the size of the
  // map.
  result.entries_.reserve(referenceCount);
  for (const TypeEntry& t : typeEntries) {
    ByteReader refs(map.subspan(t.references, t.count * kReferenceEntrySize));
    for (std::size_t i = 0; i < t.count; ++i) {
      ResourceEntry entry;
      entry.type = t.type;
      entry.id = refs.i16be();
      const uint16_t nameOffset = refs.u16be();
      entry.attributes = refs.u8();
      const uint32_t dataOffset = (uint32_t{refs.u8()} << 16) | (uint32_t{refs.u8()} << 8) | refs.u8();
      refs.skip(4);  // reserved for the resource's handle in memory

      // Data offsets are relative to the data area, so the reader covers that area alone and
      // cannot run on into the map.
      ByteReader data(dataArea);
      const bool located = data.seek(dataOffset);
      const uint32_t length = data.u32be();
      // Covers an offset past the area, a length field that is cut off, and a length larger than
      // what is left.
      if (!located || !data.ok() || !data.has(length)) {
        return fail(ForkError::dataOutOfArea, describeResource(entry.type, entry.id));
      }
      // The reader now stands just after the 4-byte length. With dataStart 256 and dataOffset 20,
      // the resource's bytes begin at 280 in the fork.
      entry.dataOffset = static_cast<std::size_t>(dataStart) + data.offset();
      entry.dataSize = length;

      // A resource without a name leaves the optional unset, whereas a name of length 0 gives an
      // empty string; findNamed tells the two apart.
      if (nameOffset != kNoName) {
        ByteReader name(names);
        name.seek(nameOffset);
        const uint8_t nameLength = name.u8();
        auto text = name.bytes(nameLength);
        if (!name.ok()) return fail(ForkError::nameOutOfMap, describeResource(entry.type, entry.id));
        entry.name = std::string(text.begin(), text.end());
      }
      result.entries_.push_back(std::move(entry));
    }
  }

  // Sorting pointers leaves entries_ in map order, as callers of entries() expect. They are taken
  // after the last push_back, so no reallocation can invalidate them.
  std::vector<const ResourceEntry*> sorted;
  for (const ResourceEntry& e : result.entries_) sorted.push_back(&e);
  std::sort(sorted.begin(), sorted.end(), lessByKey);
  // Starting at 1 lets each entry be compared with its predecessor; a list of zero or one entries
  // skips the loop.
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i - 1]->type == sorted[i]->type && sorted[i - 1]->id == sorted[i]->id) {
      return fail(ForkError::duplicateResource, describeResource(sorted[i]->type, sorted[i]->id));
    }
  }
  return result;
}

// Comparing with the last type alone is enough because parse puts the entries of a type next to
// each other.
std::vector<OSType> ResourceFork::types() const {
  std::vector<OSType> list;
  for (const ResourceEntry& e : entries_) {
    if (list.empty() || list.back() != e.type) list.push_back(e.type);
  }
  return list;
}

// The pointers refer to elements of this fork's entries_, so they must not outlive it. A type that
// is absent gives an empty list.
std::vector<const ResourceEntry*> ResourceFork::entriesOfType(OSType type) const {
  std::vector<const ResourceEntry*> list;
  for (const ResourceEntry& e : entries_) {
    if (e.type == type) list.push_back(&e);
  }
  return list;
}

std::size_t ResourceFork::countOfType(OSType type) const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [type](const ResourceEntry& e) { return e.type == type; }));
}

// At most one entry can match, since parse refuses a repeated type and id.
const ResourceEntry* ResourceFork::find(OSType type, int16_t id) const {
  for (const ResourceEntry& e : entries_) {
    if (e.type == type && e.id == id) return &e;
  }
  return nullptr;
}

// Names need not be unique within a type; the first match in map order wins. The comparison is
// exact, so case matters.
const ResourceEntry* ResourceFork::findNamed(OSType type, std::string_view name) const {
  for (const ResourceEntry& e : entries_) {
    if (e.type == type && e.name && *e.name == name) return &e;
  }
  return nullptr;
}

// A missing resource gives nullopt, while a resource of length 0 gives an empty span; callers
// should test the optional, not the size.
std::optional<std::span<const uint8_t>> ResourceFork::data(OSType type, int16_t id) const {
  const ResourceEntry* entry = find(type, id);
  if (!entry) return std::nullopt;
  return data(*entry);
}

}  // namespace velumar::host
