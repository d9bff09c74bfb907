// Byte layouts of a resource fork and of the catalogue records inside it,
// shared by the build-time writer (resources/builder) and the host's reader
// (host/resources). Every number in a fork is big-endian.
//
// Fork:   header | (reserved) | data area | map
// Header: data offset (4), map offset (4), data length (4), map length (4).
// Data:   per resource, its length (4) followed by its bytes.
// Map:    copy of the header (16), next-map link (4), file reference (2),
//         attributes (2), type list offset (2), name list offset (2), both
//         from the start of the map; then the type list, the reference
//         lists and the name list.
// Type list: type count - 1 (2), then per type {type (4), resource count - 1
//         (2), offset of its reference list from the start of the type list
//         (2)}.
// Reference: id (2), name offset from the start of the name list (2, 0xFFFF
//         for none), attributes (1), data offset from the start of the data
//         area (3), reserved (4).
// Names:  length-prefixed strings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velumar/fourcc.h"

namespace velumar::fork {

inline constexpr std::size_t kHeaderSize = 16;
// Writers leave the bytes between the header and the data area zero; readers
// take the data offset from the header and accept any value past the header.
inline constexpr std::size_t kDataAreaStart = 256;
inline constexpr std::size_t kDataLengthSize = 4;

inline constexpr std::size_t kMapHeaderCopyOffset = 0;
inline constexpr std::size_t kMapNextLinkOffset = 16;
inline constexpr std::size_t kMapFileRefOffset = 20;
inline constexpr std::size_t kMapAttributesOffset = 22;
inline constexpr std::size_t kMapTypeListOffsetField = 24;
inline constexpr std::size_t kMapNameListOffsetField = 26;
inline constexpr std::size_t kMapHeaderSize = 28;

inline constexpr std::size_t kTypeCountSize = 2;
inline constexpr std::size_t kTypeEntrySize = 8;
inline constexpr std::size_t kReferenceEntrySize = 12;
inline constexpr uint16_t kNoName = 0xFFFF;
// The reference entry holds the data offset in 3 bytes.
inline constexpr uint32_t kMaxDataOffset = 0xFFFFFF;
// The type count is stored minus one, so an empty map stores 0xFFFF.
inline constexpr uint16_t kEmptyTypeList = 0xFFFF;

// The section of a shared library that carries its fork. The embedding
// stub written by velumar_embed_fork (resources/CMakeLists.txt) uses the
// same name.
inline constexpr std::string_view kElfSectionName = ".velumar.rsrc";

// ---- Records -----------------------------------------------------------

// A reference to another resource inside a record: type (4) + id (2); all
// zero means none.
inline constexpr std::size_t kResourceRefSize = 6;

// Component registration ('thng').
namespace thing {
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kSubtype = 4;
inline constexpr std::size_t kManufacturer = 8;
inline constexpr std::size_t kComponentFlags = 12;
inline constexpr std::size_t kComponentFlagsMask = 16;
inline constexpr std::size_t kCodeRef = 20;
inline constexpr std::size_t kNameRef = 26;
inline constexpr std::size_t kInformationRef = 32;
inline constexpr std::size_t kIconRef = 38;
inline constexpr std::size_t kVersion = 44;
inline constexpr std::size_t kRegistrationFlags = 48;
inline constexpr std::size_t kIconFamily = 52;
inline constexpr std::size_t kPlatformCount = 54;
inline constexpr std::size_t kPlatformEntries = 58;
// Platform entry: component flags (4), entry-name reference (6), platform
// type (2).
inline constexpr std::size_t kPlatformEntrySize = 12;
inline constexpr std::size_t kPlatformEntryNameRef = 4;
inline constexpr std::size_t kPlatformEntryType = 10;
// With one platform entry: 70 bytes, or 76 with the public resource map
// reference ('thnr' + id) that follows the platform list.
inline constexpr std::size_t kSizeOnePlatform = kPlatformEntries + kPlatformEntrySize;
inline constexpr std::size_t kSizeOnePlatformWithMap = kSizeOnePlatform + kResourceRefSize;
static_assert(kSizeOnePlatform == 70 && kSizeOnePlatformWithMap == 76);

// The platform type of this host's shared libraries.
inline constexpr int16_t kPlatformType = 4;
// Registration flag: the record carries a platform list.
inline constexpr uint32_t kHasPlatformList = 0x8;
}  // namespace thing

// Initialisation record ('nini' 1): 4 zero bytes, the 'dlle' reference of
// the initialisation entry, 10 zero bytes.
namespace init {
inline constexpr std::size_t kEntryNameRef = 4;
inline constexpr std::size_t kSize = 20;
}  // namespace init

// Public resource map ('thnr'): 16-byte entries {public type (4), public
// id (2), reserved (2), actual type (4), actual id (2), flags (2)}.
namespace publicmap {
inline constexpr std::size_t kEntrySize = 16;
inline constexpr std::size_t kPublicType = 0;
inline constexpr std::size_t kPublicId = 4;
inline constexpr std::size_t kActualType = 8;
inline constexpr std::size_t kActualId = 12;
inline constexpr std::size_t kFlags = 14;
}  // namespace publicmap

// Codec description ('cdci'), the 72-byte CodecInfoRecord.
namespace codecinfo {
inline constexpr std::size_t kTypeNameSize = 32;  // length-prefixed, up to 31 characters
inline constexpr std::size_t kSize = 72;
}  // namespace codecinfo

// Atom container in the host's byte format: 12 zero bytes, then the root
// atom 'sean' id 1. Every atom has a 20-byte header {size including header
// and children (4), type (4), id (4), reserved (2), child count (2),
// reserved (4)}; leaf atoms carry their data after the header.
namespace atoms {
inline constexpr std::size_t kContainerHeaderSize = 12;
inline constexpr std::size_t kAtomHeaderSize = 20;
inline constexpr OSType kRootType = fourcc("sean");
inline constexpr int32_t kRootId = 1;
}  // namespace atoms

}  // namespace velumar::fork
