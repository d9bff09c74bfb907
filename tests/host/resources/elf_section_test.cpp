/*
 * Checks that readElfSection finds a section by name in an ELF64 file and answers each kind of
 * damage with the right error. The tests build a small valid image in memory, change one or a few
 * fields, turn it into bytes and hand these to the reader with a section name. A table of damaged
 * images pairs each change with its error, and other tests cover truncation, extended numbering
 * and the size limit. The last ones read from real files, including the running test program.
 */
#include "host/resources/elf_section.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "velumar/bytes.h"

namespace velumar::host {
namespace {

// A minimal ELF64 little-endian file: header, the payload section, the
// section-name table, then the section headers {null, .shstrtab,
// .velumar.rsrc, .bss}. Tests change one field before writing it out.
struct ElfImage {
  // Holds only the header fields that the tests set. build() writes zeros for the rest.
  struct Section {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
  };

  // After the four magic bytes come the class (2 for 64-bit), the byte order (1 for little-endian)
  // and the version. build() pads this to the 16 bytes the format asks for.
  std::vector<uint8_t> ident = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::vector<uint8_t> payload = {'f', 'o', 'r', 'k', '!'};
  // The length is given because the text contains zero bytes, at which a plain literal would be
  // cut. The names start at offsets 1, 11 and 25, the numbers used in the section entries below.
  std::string names = std::string("\0.shstrtab\0.velumar.rsrc\0.bss\0", 30);
  std::optional<uint64_t> sectionTableOffset;  // none: right after the name table
  uint16_t entrySize = 64;
  uint16_t count = 4;
  uint16_t nameIndex = 1;
  std::vector<Section> sections;

  static constexpr std::size_t kPayloadAt = 64;

  // The offsets are worked out once, from the default payload and names. A test that changes the
  // length of either must also adjust the sections, since build() recomputes only the place of the
  // section table.
  ElfImage() {
    const uint64_t namesAt = kPayloadAt + payload.size();
    sections = {
        {},
        {1, 3, namesAt, names.size()},             // .shstrtab, SHT_STRTAB
        {11, 1, kPayloadAt, payload.size()},       // .velumar.rsrc, SHT_PROGBITS
        {25, 8, namesAt + names.size(), 0x1000},   // .bss, SHT_NOBITS
    };
  }

  std::vector<uint8_t> build() const {
    ByteWriter w(ByteOrder::little);
    w.append(ident.data(), ident.size());
    w.zeros(16 - ident.size());
    w.zeros(0x28 - 16);
    // By default 64 + 5 + 30 = 99. A test can set any other value, even one that does not match
    // where the headers are really written.
    const uint64_t tableAt = sectionTableOffset.value_or(kPayloadAt + payload.size() + names.size());
    w.u32(uint32_t(tableAt));
    w.u32(uint32_t(tableAt >> 32));
    w.zeros(0x3A - 0x30);
    w.u16(entrySize);
    w.u16(count);
    w.u16(nameIndex);
    w.append(payload.data(), payload.size());
    w.append(names.data(), names.size());
    for (const Section& s : sections) {
      w.u32(s.name);
      w.u32(s.type);
      w.zeros(16);
      w.u32(uint32_t(s.offset));
      w.u32(uint32_t(s.offset >> 32));
      w.u32(uint32_t(s.size));
      w.u32(uint32_t(s.size >> 32));
      w.u32(s.link);
      // The fields so far take 4 + 4 + 16 + 8 + 8 + 4 = 44 bytes, and an entry is 64 bytes long.
      // This stays so when a test changes entrySize, which alters only the claim in the file
      // header.
      w.zeros(64 - 44);
    }
    return w.take();
  }
};

constexpr std::string_view kName = ".velumar.rsrc";

TEST(ElfSection, ReadsTheNamedSection) {
  auto section = readElfSection(ElfImage().build(), kName);
  ASSERT_TRUE(section) << section.message();
  EXPECT_EQ(*section, (std::vector<uint8_t>{'f', 'o', 'r', 'k', '!'}));

  auto names = readElfSection(ElfImage().build(), ".shstrtab");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 30u);
}

TEST(ElfSection, RefusesEveryTruncation) {
  const auto image = ElfImage().build();
  // The section headers are the last thing in the file, so even a cut of one byte damages the
  // table, and no shorter length may succeed.
  for (std::size_t size = 0; size < image.size(); ++size) {
    auto section = readElfSection(std::span(image).first(size), kName);
    EXPECT_FALSE(section) << size << " bytes";
    EXPECT_FALSE(section.message().empty());
  }
}

struct Hostile {
  const char* what;
  std::function<void(ElfImage&)> change;
  ElfError expected;
};

// Some values are chosen to wrap around. A table at 0xFFFFFFFFFFFFFF00 with 4 entries of 64 bytes
// ends at exactly 2^64, which becomes 0. A section at 2^64 - 3 with 16 bytes seems to end at 13,
// well inside the file. A name table of 24 bytes ends just before the zero that closes the wanted
// name.
const Hostile kHostile[] = {
    {"no magic", [](ElfImage& e) { e.ident[1] = 'X'; }, ElfError::notElf},
    {"32-bit", [](ElfImage& e) { e.ident[4] = 1; }, ElfError::unsupported},
    {"big-endian", [](ElfImage& e) { e.ident[5] = 2; }, ElfError::unsupported},
    {"unknown version", [](ElfImage& e) { e.ident[6] = 0; }, ElfError::unsupported},
    {"no section table", [](ElfImage& e) { e.sectionTableOffset = 0; }, ElfError::noSectionTable},
    {"entries too small", [](ElfImage& e) { e.entrySize = 40; }, ElfError::badSectionTable},
    {"table past the end", [](ElfImage& e) { e.sectionTableOffset = 0xFFFFFFFFFFFFFF00u; }, ElfError::badSectionTable},
    {"more headers than the file", [](ElfImage& e) { e.count = 0xFFFF; }, ElfError::badSectionTable},
    {"huge entries", [](ElfImage& e) { e.entrySize = 0xFFFF; }, ElfError::badSectionTable},
    {"huge extended count", [](ElfImage& e) { e.count = 0, e.sections[0].size = ~uint64_t{0}; }, ElfError::badSectionTable},
    {"name table index past the table", [](ElfImage& e) { e.nameIndex = 4; }, ElfError::badNameTable},
    {"extended name table index past the table", [](ElfImage& e) { e.nameIndex = 0xFFFF, e.sections[0].link = 9; }, ElfError::badNameTable},
    {"name table past the end", [](ElfImage& e) { e.sections[1].offset = 1u << 20; }, ElfError::badNameTable},
    {"name table of huge size", [](ElfImage& e) { e.sections[1].size = ~uint64_t{0}; }, ElfError::badNameTable},
    {"name table without bytes", [](ElfImage& e) { e.sections[1].type = 8; }, ElfError::badNameTable},
    {"name offset past the name table", [](ElfImage& e) { e.sections[2].name = 400; }, ElfError::sectionMissing},
    {"name cut off by the table's end", [](ElfImage& e) { e.sections[1].size = 24; }, ElfError::sectionMissing},
    {"section twice", [](ElfImage& e) { e.sections[3] = e.sections[2]; }, ElfError::sectionAmbiguous},
    {"section without bytes", [](ElfImage& e) { e.sections[2].type = 8; }, ElfError::sectionOutOfFile},
    {"section past the end", [](ElfImage& e) { e.sections[2].offset = 1u << 20; }, ElfError::sectionOutOfFile},
    {"section end overflows", [](ElfImage& e) { e.sections[2].offset = ~uint64_t{0} - 2, e.sections[2].size = 16; }, ElfError::sectionOutOfFile},
    {"section of huge size", [](ElfImage& e) { e.sections[2].size = ~uint64_t{0}; }, ElfError::sectionTooLarge},
};

TEST(ElfSection, RefusesHostileFields) {
  for (const Hostile& h : kHostile) {
    // A new image for each row, so that no change carries over to the next.
    ElfImage image;
    h.change(image);
    auto section = readElfSection(image.build(), kName);
    EXPECT_FALSE(section) << h.what;
    EXPECT_EQ(section.error(), h.expected) << h.what << ": " << section.message();
  }
}

TEST(ElfSection, FollowsExtendedCountAndNameIndex) {
  ElfImage image;
  // A count of 0 and a name index of 0xFFFF mean that the real values did not fit in the file
  // header. They are then in the first section entry, the count in its size and the index in its
  // link.
  image.count = 0;
  image.sections[0].size = 4;
  image.nameIndex = 0xFFFF;
  image.sections[0].link = 1;
  auto section = readElfSection(image.build(), kName);
  ASSERT_TRUE(section) << section.message();
  EXPECT_EQ(section->size(), 5u);
}

TEST(ElfSection, RefusesWhatTheLimitDoesNotAllow) {
  // The payload has five bytes, so a limit of 4 refuses it and a limit of 5 still lets it through:
  // the limit itself is allowed.
  auto section = readElfSection(ElfImage().build(), kName, 4);
  EXPECT_EQ(section.error(), ElfError::sectionTooLarge);
  EXPECT_TRUE(readElfSection(ElfImage().build(), kName, 5));
}

TEST(ElfSection, ReadsFromAFile) {
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "velumar_elf_section_test.so";
  const auto image = ElfImage().build();
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  }
  auto section = readElfSection(path, kName);
  ASSERT_TRUE(section) << section.message();
  EXPECT_EQ(section->size(), 5u);
  std::filesystem::remove(path);

  // The file has just been removed, and the next call names a directory. Both must give the same
  // error.
  EXPECT_EQ(readElfSection(path, kName).error(), ElfError::cannotOpen);
  EXPECT_EQ(readElfSection(::testing::TempDir(), kName).error(), ElfError::cannotOpen);
}

// A file the real linker wrote: this test program.
TEST(ElfSection, ReadsALinkedProgram) {
  auto names = readElfSection("/proc/self/exe", ".shstrtab");
  ASSERT_TRUE(names) << names.message();
  const std::string text(names->begin(), names->end());
  EXPECT_NE(text.find(".shstrtab"), std::string::npos);
  // The running program contains this name as text in its data but has no section called that, so
  // only the section table may decide.
  EXPECT_EQ(readElfSection("/proc/self/exe", kName).error(), ElfError::sectionMissing);
}

}  // namespace
}  // namespace velumar::host
