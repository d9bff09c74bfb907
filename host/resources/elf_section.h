// Reads one section of an ELF64 little-endian file: how the host finds the
// resource fork that a plug-in carries in its section .velumar.rsrc.
//
// Every offset and size taken from the file is checked against the file's
// size before it is used, so truncated or hostile files give an error, and
// nothing larger than the file itself (or the given limit) is allocated.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "host/resources/parsed.h"

namespace velumar::host {

enum class ElfError {
  none,
  cannotOpen,       // missing, not a regular file, or unreadable
  notElf,           // no ELF magic, or shorter than an ELF header
  unsupported,      // not 64-bit little-endian, or an unknown ELF version
  noSectionTable,   // the file has no section headers
  badSectionTable,  // section headers or their entry size out of bounds
  badNameTable,     // section-name string table missing or out of bounds
  sectionMissing,   // no section of that name
  sectionAmbiguous, // more than one section of that name
  sectionOutOfFile, // the section's bytes are not all in the file
  sectionTooLarge,  // larger than the caller's limit
};

const char* describe(ElfError error);

using ElfSection = Parsed<std::vector<uint8_t>, ElfError>;

// Resource forks are small; a section claiming more than this is refused
// unless the caller asks for more.
inline constexpr uint64_t kDefaultMaxSectionSize = uint64_t{64} << 20;

// The bytes of the section called name, from the file at path.
ElfSection readElfSection(const std::filesystem::path& path, std::string_view name,
                          uint64_t maxSize = kDefaultMaxSectionSize);
// The same over a file image already in memory.
ElfSection readElfSection(std::span<const uint8_t> image, std::string_view name,
                          uint64_t maxSize = kDefaultMaxSectionSize);

}  // namespace velumar::host
