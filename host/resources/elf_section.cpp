/*
 * Finds one section by name in a 64-bit little-endian ELF image and returns a copy of its bytes.
 * Both public overloads wrap their input in a Source, one over memory and one over an open file,
 * and hand it to the same readSection. That function goes from the ELF header to the section
 * table, then to the section-name table, and last to the one section whose name matches. File
 * contents are fetched through Source::range, which refuses a range that leaves the input, and
 * failures come back as an ElfError with a message.
 */
#include "host/resources/elf_section.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "velumar/bytes.h"
#include "velumar/checked.h"

namespace velumar::host {
namespace {

// ELF64 layout (System V ABI, "ELF header" and "Sections").
constexpr std::size_t kIdentClass = 4;
constexpr std::size_t kIdentData = 5;
constexpr std::size_t kIdentVersion = 6;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kDataLittleEndian = 1;
constexpr uint8_t kCurrentVersion = 1;
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kSectionTableOffsetField = 0x28;
constexpr std::size_t kSectionEntrySizeField = 0x3A;  // then the count and the name-table index
constexpr std::size_t kSectionHeaderSize = 64;
constexpr uint32_t kNoBits = 8;             // SHT_NOBITS: occupies no file space
constexpr uint16_t kIndexInSection0 = 0xFFFF;  // SHN_XINDEX: the real index is section 0's link

// Holds just the fields that readSection needs; flags, address and whatever follows link are not
// kept.
struct SectionHeader {
  uint32_t name = 0;
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
};

// Reads up to byte 44 (4 + 4 + 16 + 8 + 8 + 4) and does not check the reader, so callers must pass
// a full header; both pass kSectionHeaderSize bytes.
SectionHeader decodeSectionHeader(std::span<const uint8_t> bytes) {
  ByteReader r(bytes, ByteOrder::little);
  SectionHeader h;
  h.name = r.u32();
  h.type = r.u32();
  r.skip(16);  // flags, address
  h.offset = r.u64();
  h.size = r.u64();
  h.link = r.u32();
  return h;
}

// Random access to the file's bytes; reads outside the file fail.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  virtual bool read(uint64_t offset, std::span<uint8_t> out) = 0;

  // The bytes [offset, offset + count), or nothing when they are not all
  // in the file.
  std::optional<std::vector<uint8_t>> range(uint64_t offset, uint64_t count) {
    // A plain sum could wrap and look small: offset 2^64 - 16 plus count 32 gives 16. The bound is
    // tested before the vector is created, so a huge count from the file cannot cause a huge
    // allocation.
    auto end = checkedAdd(offset, count);
    if (!end || *end > size()) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(count));
    if (!read(offset, bytes)) return std::nullopt;
    return bytes;
  }
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const uint8_t> image) : image_(image) {}
  uint64_t size() const override { return image_.size(); }
  bool read(uint64_t offset, std::span<uint8_t> out) override {
    // Subtracting after the first test avoids the overflow that offset + out.size() could have.
    if (offset > image_.size() || out.size() > image_.size() - offset) return false;
    // An empty span may carry a null pointer, which memcpy does not accept even for a length of
    // zero.
    if (!out.empty()) std::memcpy(out.data(), image_.data() + offset, out.size());
    return true;
  }

 private:
  std::span<const uint8_t> image_;
};

// Borrows the stream, which must outlive this object, and trusts the size measured when it was
// built.
class FileSource final : public Source {
 public:
  FileSource(std::ifstream& file, uint64_t size) : file_(file), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read(uint64_t offset, std::span<uint8_t> out) override {
    if (offset > size_ || out.size() > size_ - offset) return false;
    // A short read leaves the stream's fail bit set, and seekg does nothing while it is set, so
    // the state is reset before each seek.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // If the file has shrunk since it was measured, the read comes up short and counts as a
    // failure.
    return file_.gcount() == static_cast<std::streamsize>(out.size());
  }

 private:
  std::ifstream& file_;
  uint64_t size_;
};

ElfSection fail(ElfError error, std::string detail) {
  return ElfSection::failure(error, std::string(describe(error)) + ": " + detail);
}

ElfSection readSection(Source& source, std::string_view name, uint64_t maxSize) {
  auto header = source.range(0, kHeaderSize);
  if (!header) return fail(ElfError::notElf, "shorter than an ELF header");
  const std::vector<uint8_t>& h = *header;
  // The literal is in two pieces because a hex escape takes in all hex digits after it, so the E
  // of ELF would become part of the escape.
  if (std::memcmp(h.data(), "\x7f" "ELF", 4) != 0) return fail(ElfError::notElf, "no ELF magic");
  if (h[kIdentClass] != kClass64 || h[kIdentData] != kDataLittleEndian || h[kIdentVersion] != kCurrentVersion) {
    return fail(ElfError::unsupported, "not a 64-bit little-endian ELF file");
  }
  ByteReader r(h, ByteOrder::little);
  r.seek(kSectionTableOffsetField);
  const uint64_t tableOffset = r.u64();
  // The entry size, the count and the name-table index lie next to each other, so one seek serves
  // the three reads.
  r.seek(kSectionEntrySizeField);
  const uint16_t entrySize = r.u16();
  const uint16_t headerCount = r.u16();
  const uint16_t headerNameIndex = r.u16();
  if (tableOffset == 0) return fail(ElfError::noSectionTable, "section table offset is 0");
  // Larger entries are accepted: entrySize is the stride through the table, and the first 64 bytes
  // of each entry are decoded.
  if (entrySize < kSectionHeaderSize) {
    return fail(ElfError::badSectionTable, "section header entries of " + std::to_string(entrySize) + " bytes");
  }

  // Section 0 holds the count and the name-table index when they do not fit
  // the ELF header's 16-bit fields.
  auto first = source.range(tableOffset, kSectionHeaderSize);
  if (!first) return fail(ElfError::badSectionTable, "section table starts past the end of the file");
  const SectionHeader section0 = decodeSectionHeader(*first);
  // For example, a header count of 0 with a section 0 size of 70000 means 70000 sections.
  const uint64_t count = headerCount != 0 ? headerCount : section0.size;
  const uint64_t nameIndex = headerNameIndex != kIndexInSection0 ? headerNameIndex : section0.link;

  // The count may be a full 64-bit value from section 0, so the product can overflow; table then
  // stays empty and fails like a table that is too long for the file.
  auto tableSize = checkedMul<uint64_t>(count, entrySize);
  std::optional<std::vector<uint8_t>> table;
  if (tableSize) table = source.range(tableOffset, *tableSize);
  if (!table) return fail(ElfError::badSectionTable, std::to_string(count) + " section headers do not fit the file");
  // Needs index < count. As entrySize is at least 64, the subspan then ends inside the table:
  // index 3 with 64-byte entries covers bytes 192 to 255.
  auto sectionAt = [&](uint64_t index) {
    return decodeSectionHeader(std::span<const uint8_t>(*table).subspan(static_cast<std::size_t>(index * entrySize),
                                                                        kSectionHeaderSize));
  };

  // This also catches a count of 0, for which no index is valid, before sectionAt could read from
  // an empty table.
  if (nameIndex >= count) return fail(ElfError::badNameTable, "name table index past the section table");
  const SectionHeader nameSection = sectionAt(nameIndex);
  std::optional<std::vector<uint8_t>> names;
  if (nameSection.type != kNoBits) names = source.range(nameSection.offset, nameSection.size);
  if (!names) return fail(ElfError::badNameTable, "section-name table outside the file");

  std::optional<SectionHeader> found;
  for (uint64_t i = 0; i < count; ++i) {
    const SectionHeader section = sectionAt(i);
    // A bad name offset disqualifies that section alone; the search goes on with the others.
    if (section.name >= names->size()) continue;
    const auto* start = names->data() + section.name;
    const auto* end = static_cast<const uint8_t*>(std::memchr(start, 0, names->size() - section.name));
    if (end == nullptr) continue;  // an unterminated name matches nothing
    if (std::string_view(reinterpret_cast<const char*>(start), std::size_t(end - start)) != name) continue;
    // The loop runs on after a match so that a second section of the same name is reported instead
    // of the first being picked silently.
    if (found) return fail(ElfError::sectionAmbiguous, std::string(name));
    found = section;
  }
  if (!found) return fail(ElfError::sectionMissing, std::string(name));
  if (found->type == kNoBits) return fail(ElfError::sectionOutOfFile, std::string(name) + " has no bytes in the file");
  // The limit is applied before range allocates the copy; a section of exactly maxSize bytes
  // passes.
  if (found->size > maxSize) {
    return fail(ElfError::sectionTooLarge, std::string(name) + " claims " + std::to_string(found->size) + " bytes");
  }
  auto bytes = source.range(found->offset, found->size);
  if (!bytes) return fail(ElfError::sectionOutOfFile, std::string(name) + " runs past the end of the file");
  return std::move(*bytes);
}

}  // namespace

const char* describe(ElfError error) {
  switch (error) {
    case ElfError::none: return "no error";
    case ElfError::cannotOpen: return "cannot open the file";
    case ElfError::notElf: return "not an ELF file";
    case ElfError::unsupported: return "unsupported ELF file";
    case ElfError::noSectionTable: return "no section table";
    case ElfError::badSectionTable: return "malformed section table";
    case ElfError::badNameTable: return "malformed section-name table";
    case ElfError::sectionMissing: return "no such section";
    case ElfError::sectionAmbiguous: return "more than one section of that name";
    case ElfError::sectionOutOfFile: return "section outside the file";
    case ElfError::sectionTooLarge: return "section too large";
  }
  return "unknown error";
}

ElfSection readElfSection(std::span<const uint8_t> image, std::string_view name, uint64_t maxSize) {
  MemorySource source(image);
  return readSection(source, name, maxSize);
}

ElfSection readElfSection(const std::filesystem::path& path, std::string_view name, uint64_t maxSize) {
  std::error_code ec;
  // Directories, pipes and devices are turned away before the open, since they have no meaningful
  // file size.
  if (!std::filesystem::is_regular_file(path, ec)) return fail(ElfError::cannotOpen, path.string());
  const uintmax_t size = std::filesystem::file_size(path, ec);
  std::ifstream file(path, std::ios::binary);
  // ec now holds the result of file_size, which returns the largest uintmax_t on failure; that
  // value must not reach FileSource as a size.
  if (ec || !file) return fail(ElfError::cannotOpen, path.string());
  FileSource source(file, size);
  ElfSection section = readSection(source, name, maxSize);
  // Rebuilds the failure with the path in front and keeps the error code, because readSection does
  // not know which file it reads.
  if (!section) return ElfSection::failure(section.error(), path.string() + ": " + section.message());
  return section;
}

}  // namespace velumar::host
