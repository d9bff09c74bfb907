// The records of a plug-in's fork that the host itself reads: component
// registrations ('thng'), entry names ('dlle'), the initialisation record
// ('nini'), public resource maps ('thnr'), string lists ('STR#') and
// length-prefixed strings ('strn', 'stri', 'STR '...). Layouts are in
// resources/fork_format.h; all fields are big-endian.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/resources/parsed.h"
#include "velumar/fourcc.h"

namespace velumar::host {

// type (4) + id (2) naming another resource; all zero is none.
struct ResourceRef {
  OSType type = 0;
  int16_t id = 0;
  bool none() const { return type == 0 && id == 0; }
  friend bool operator==(const ResourceRef&, const ResourceRef&) = default;
};

struct PlatformEntry {
  uint32_t componentFlags = 0;
  ResourceRef entryName;  // 'dlle' naming the exported dispatch function
  int16_t platformType = 0;
};

struct ThingRecord {
  OSType type = 0;
  OSType subtype = 0;
  OSType manufacturer = 0;
  uint32_t componentFlags = 0;
  uint32_t componentFlagsMask = 0;
  ResourceRef code;
  ResourceRef name;
  ResourceRef information;
  ResourceRef icon;
  uint32_t version = 0;
  uint32_t registrationFlags = 0;
  int16_t iconFamily = 0;
  std::vector<PlatformEntry> platforms;
  // Present in the long form of the record (76 bytes with one platform);
  // a present but all-zero reference means the registration has no map.
  std::optional<ResourceRef> resourceMap;

  // The entry of the given platform type, or none.
  const PlatformEntry* platform(int16_t platformType) const;
};

// A registration record: the fixed fields, the platform list, and
// optionally the public resource map reference; any other size is refused.
Parsed<ThingRecord> parseThing(std::span<const uint8_t> data);

// An entry-name record: a zero-terminated, non-empty export name.
Parsed<std::string> parseEntryName(std::span<const uint8_t> data);

// The initialisation record: its 'dlle' reference.
Parsed<ResourceRef> parseInitRecord(std::span<const uint8_t> data);

struct PublicResourceEntry {
  ResourceRef publicRef;
  ResourceRef actual;
  uint16_t flags = 0;
};
// A public resource map: whole 16-byte entries.
Parsed<std::vector<PublicResourceEntry>> parsePublicResourceMap(std::span<const uint8_t> data);

// A length-prefixed string resource. Bytes after the string are ignored.
Parsed<std::string> parsePascalString(std::span<const uint8_t> data);

// A string list: count (2), then that many length-prefixed strings. Bytes
// after the last string are ignored.
class StringList {
 public:
  static Parsed<StringList> parse(std::span<const uint8_t> data);
  std::size_t size() const { return strings_.size(); }
  // 1-based, as string-list indices are; none outside 1...size().
  std::optional<std::string> at(std::size_t index) const;
  const std::vector<std::string>& strings() const { return strings_; }

 private:
  std::vector<std::string> strings_;
};

}  // namespace velumar::host
