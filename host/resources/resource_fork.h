// A parsed resource fork (layout in resources/fork_format.h): the host's
// read-only view of a plug-in's resources.
//
// parse() checks the whole map once: every offset and length lies inside
// the fork, reference lists lie inside the map, data lie inside the data
// area, names inside the name list, and no type or type-and-id appears
// twice. After that, lookups cannot fail on bad bytes.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/resources/parsed.h"
#include "velumar/fourcc.h"

namespace velumar::host {

enum class ForkError {
  none,
  truncatedHeader,     // shorter than the 16-byte header
  regionOutOfFork,     // data area or map runs past the end
  regionsOverlap,      // data area and map share bytes
  mapTooSmall,         // shorter than the map header and type count
  typeListOutOfMap,    // type list or name list offset, or type entries, past the map
  referencesOutOfMap,  // a reference list past the map
  duplicateType,       // a type listed twice
  duplicateResource,   // two resources of one type with one id
  dataOutOfArea,       // a resource's length or bytes past the data area
  nameOutOfMap,        // a resource's name past the name list
};

const char* describe(ForkError error);

struct ResourceEntry {
  OSType type = 0;
  int16_t id = 0;
  uint8_t attributes = 0;
  std::optional<std::string> name;
  // Where the resource's bytes lie in the fork (after their length field).
  std::size_t dataOffset = 0;
  std::size_t dataSize = 0;
};

class ResourceFork;
using ParsedFork = Parsed<ResourceFork, ForkError>;

class ResourceFork {
 public:
  // Takes the fork's bytes; the fork keeps them, and the spans it hands out
  // stay valid for its life (also across moves).
  static ParsedFork parse(std::vector<uint8_t> bytes);

  std::span<const uint8_t> bytes() const { return bytes_; }
  uint16_t mapAttributes() const { return mapAttributes_; }

  // Every resource, in map order: by type in type-list order, then in the
  // order of each type's reference list.
  const std::vector<ResourceEntry>& entries() const { return entries_; }
  // The types, in type-list order.
  std::vector<OSType> types() const;
  // The resources of one type, in map order (index 0 is the first).
  std::vector<const ResourceEntry*> entriesOfType(OSType type) const;
  std::size_t countOfType(OSType type) const;

  const ResourceEntry* find(OSType type, int16_t id) const;
  const ResourceEntry* findNamed(OSType type, std::string_view name) const;

  std::span<const uint8_t> data(const ResourceEntry& entry) const {
    return std::span<const uint8_t>(bytes_).subspan(entry.dataOffset, entry.dataSize);
  }
  // The bytes of a resource, or nothing when the fork has no such resource.
  std::optional<std::span<const uint8_t>> data(OSType type, int16_t id) const;

 private:
  std::vector<uint8_t> bytes_;
  std::vector<ResourceEntry> entries_;
  uint16_t mapAttributes_ = 0;
};

}  // namespace velumar::host
