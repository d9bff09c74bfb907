// Component registrations for a fork: the 'thng' record and its companion
// resources, all derived from one Registration row. The plug-in's
// catalogue (catalogue.cpp) and any fork of test components use the same
// rows and the same derivation.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "resources/builder.h"

namespace velumar::rsrc {

// Where a registration's companion resources live; each carries the
// registration's id.
inline constexpr OSType kThingType = fourcc("thng");
inline constexpr OSType kNameType = fourcc("strn");
inline constexpr OSType kInformationType = fourcc("stri");
inline constexpr OSType kEntryNameType = fourcc("dlle");
inline constexpr OSType kPublicMapType = fourcc("thnr");

// The two forms of a registration record with its one platform entry. The
// longer one ends with the reference to the registration's public resource
// map ('thnr', same id), all zero when it has none.
enum class ThingForm : uint8_t { plain70, withMap76 };

// The fields that only a few registrations set.
struct RegistrationExtras {
  uint32_t componentFlags = 0;
  ResourceRef code{};
  ResourceRef icon{};
};

struct Registration {
  int16_t id;
  OSType type;
  OSType subtype;
  OSType manufacturer;
  std::string_view name;
  std::string_view information;  // empty: none
  uint32_t version;
  uint32_t registrationFlags;
  uint32_t platformFlags;
  std::string_view entry;  // exported dispatch function
  ThingForm form;
  RegistrationExtras extras{};
};

// The registration record. hasPublicMap: the registration has a 'thnr' of
// its id, which the record then refers to; that needs the 76-byte form.
std::vector<uint8_t> thingRecord(const Registration& r, bool hasPublicMap);

// Adds the 'thng' record, the 'dlle' entry name, the 'strn' name and, when
// there is one, the 'stri' information string.
void addRegistration(ForkBuilder& fork, const Registration& r, bool hasPublicMap);

// One entry of a public resource map: the type and id the host hands out
// as the registration's public resource, and the resource that answers it.
struct PublicResource {
  ResourceRef publicRef;
  ResourceRef actual;
};
std::vector<uint8_t> publicMapRecord(std::span<const PublicResource> entries);

// The initialisation record 'nini' 1 and the entry name 'dlle' 1 it names.
void addInitRecord(ForkBuilder& fork, std::string_view entry = "NINI_Proc");

}  // namespace velumar::rsrc
