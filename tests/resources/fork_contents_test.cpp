// The plug-in's built fork, read back with the host's reader and compared
// with the catalogue, codec and start-up tables written out by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "host/resources/elf_section.h"
#include "host/resources/resource_fork.h"
#include "host/resources/resource_records.h"
#include "resources/fork_format.h"
#include "tests/resources/byte_text.h"
#include "velumar/bytes.h"

namespace velumar::host {
namespace {

using namespace velumar::literals;
using velumar::testing::Bytes;
using velumar::testing::hex;

// Binary mode keeps the bytes untranslated, and stream buffer iterators, unlike formatted
// extraction, do not skip whitespace bytes. A file that cannot be opened gives an empty vector,
// not an error.
std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Parses the built fork once and shares it through fork_ with the tests of this suite, which reach
// it directly or through bytes() and text(). They only look things up in it, so they can run in
// any order.
class ImageFork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto parsed = ResourceFork::parse(readFile(VELUMAR_IMAGE_FORK_PATH));
    // A failed ASSERT returns from this function, so a failed parse is not dereferenced below and
    // fork_ stays null.
    ASSERT_TRUE(parsed) << VELUMAR_IMAGE_FORK_PATH << ": " << parsed.message();
    fork_ = new ResourceFork(std::move(*parsed));
  }
  static void TearDownTestSuite() {
    delete fork_;
    // The static outlives the suite, so it must not keep pointing at the freed fork. Deleting a
    // null fork_ after a failed set-up does nothing.
    fork_ = nullptr;
  }

  // Copies one resource out of the fork. A missing one is recorded as a non-fatal failure naming
  // its type and id and comes back empty, so the calling test carries on to its own checks.
  static std::vector<uint8_t> bytes(OSType type, int16_t id) {
    auto data = fork_->data(type, id);
    if (!data) {
      ADD_FAILURE() << "no '" << fourccText(type) << "' " << id;
      return {};
    }
    return {data->begin(), data->end()};
  }
  // Follows a reference to a Pascal string. A parse error comes back as its message in angle
  // brackets, so a comparison with the expected text fails and prints the cause.
  static std::string text(ResourceRef ref) {
    auto s = parsePascalString(bytes(ref.type, ref.id));
    return s ? *s : "<" + s.message() + ">";
  }

  static inline ResourceFork* fork_ = nullptr;
};

// ---- Registrations ------------------------------------------------------

TEST_F(ImageFork, ThingRecordsAreByteExact) {
  struct Case {
    int16_t id;
    Bytes expected;
  };
  // The short form adds up to 70 bytes: 12 of codes, 8 of flags and mask, four 6-byte references,
  // 10 of version, registration flags and icon family, 4 of platform count and one 12-byte
  // platform entry. A public map reference adds 6 more, giving 76. Ids are signed 16-bit
  // big-endian values: b54d is 46413, and 46413 - 65536 = -19123.
  const Case cases[] = {
      {-19123, hex("696d6463 6b706364 74736c79"  // Photo CD decompressor, 70 bytes
                   "00000000 00000000"           // component flags, mask
                   "00000000 0000"               // code
                   "7374726e b54d"               // name 'strn' -19123
                   "73747269 b54d"               // information 'stri' -19123
                   "49434f4e b547"               // icon 'ICON' -19129
                   "00020018 0000001b 0000"      // version, registration flags, icon family
                   "00000001"                    // platform count
                   "00407870 646c6c65 b54d 0004")},
      {-18010, hex("67726578 54494646 74736c79"  // TIFF exporter, 70 bytes
                   "00000000 00000000"
                   "00000000 0000"
                   "7374726e b9a6"
                   "73747269 b9a6"
                   "00000000 0000"
                   "00010011 00000009 0000"
                   "00000001"
                   "00000004 646c6c65 b9a6 0004")},
      {-19090, hex("67726970 2e534749 74736c79"  // SGI importer, 76 bytes
                   "00804200 00000000"           // its platform flags repeated
                   "67726970 b56e"               // code 'grip' -19090
                   "7374726e b56e"
                   "00000000 0000"               // importers have no information string
                   "00000000 0000"
                   "0003000a 00000009 0000"
                   "00000001"
                   "00804200 646c6c65 b56e 0004"
                   "74686e72 b56e")},            // 'thnr' -19090
      {-18543, hex("73706974 424d5066 00000000"  // BMP movie exporter, 76 bytes, no manufacturer
                   "00000000 00000000"
                   "00000000 0000"
                   "7374726e b791"
                   "73747269 b791"
                   "00000000 0000"
                   "00030016 00000009 0000"
                   "00000001"
                   "00010038 646c6c65 b791 0004"
                   "74686e72 b791")},
  };
  // A non-fatal check, so one differing record does not hide the result of the others.
  for (const Case& c : cases) EXPECT_EQ(bytes("thng"_4cc, c.id), c.expected.get()) << "'thng' " << c.id;
}

// Expected values of one registration. The type, subtype and manufacturer strings need four
// characters, trailing spaces included as in "eat " or "png ", because code() reads exactly four.
struct CatalogueRow {
  int16_t id;
  const char* type;
  const char* subtype;
  const char* manufacturer;  // nullptr: 0
  const char* name;
  const char* information;  // nullptr: none
  uint32_t version;
  uint32_t registrationFlags;
  // Compared with the flags inside the platform entry, not with the record's own component flags,
  // which are 0 in all rows but one.
  uint32_t platformFlags;
  // Not unique: the TIFF decompressor -18046 and compressor -18012 both expect
  // TIFF_CDComponentDispatch.
  const char* entry;
  // Decides two expectations at once: the record size, and whether the record ends in a 'thnr'
  // reference carrying the registration's own id.
  bool publicMap;
};

// clang-format off
const CatalogueRow kCatalogue[] = {
  {-19076, "imdc", "fpix", "tsly", "FlashPix Image", "Decompressors images stored in the FlashPix Image format.", 0x00020009, 0x9, 0x00400020, "FPX_CDComponentDispatch", false},
  {-19078, "grip", "FPix", "tsly", "FlashPix Image", nullptr, 0x0003000A, 0x9, 0x00804200, "FPX_GraphicsImportComponentDispatch", true},
  {-19100, "imdc", "SCRB", "tsly", "Tessaly Scriblex", "Decompresses images stored in the Scriblex format.", 0x00020011, 0x9, 0x00000001, "Scriblex_DComponentDispatch", true},
  {-19094, "grip", "SCRB", "tsly", "Scriblex", nullptr, 0x0003000E, 0xD, 0x00804000, "ImportScriblexComponentDispatch", true},
  {-18017, "grex", "SCRB", "tsly", "Scriblex", "Exports images to Scriblex files", 0x00010009, 0x9, 0x00000000, "ExportScriblexComponentDispatch", false},
  {-19123, "imdc", "kpcd", "tsly", "Tessaly Photo CD", "Decompresses images compressed in Photo CD format.", 0x00020018, 0x1B, 0x00407870, "PhotoCD_CDComponentDispatch", false},
  {-19102, "imdc", "8BPS", "tsly", "Tessaly Planar RGB", "Decompresses images stored in the Planar RGB format.", 0x00020011, 0x19, 0x00000029, "PhotoShop_CDComponentDispatch", false},
  {-19101, "imco", "8BPS", "tsly", "Tessaly Planar RGB", "Compresses images in the Planar RGB format.", 0x00020011, 0x9, 0x00000028, "PhotoShop_CDComponentDispatch", true},
  {-19093, "grip", "8BPS", "tsly", "Photoshop", nullptr, 0x0003000C, 0x9, 0x00804200, "ImportPhotoShopComponentDispatch", true},
  {-18020, "grex", "8BPS", "tsly", "Photoshop", "Exports images to Photoshop files", 0x00010011, 0x9, 0x00000004, "ExportPhotoshopComponentDispatch", false},
  {-18019, "grex", "PICT", "tsly", "PICT", "Exports images to PICT files", 0x00010011, 0x9, 0x00000006, "ExportPICTComponentDispatch", false},
  {-18011, "grex", "PNGf", "tsly", "PNG", "Exports images to PNG files", 0x00010011, 0x9, 0x00000004, "ExportPNGComponentDispatch", false},
  {-18176, "imco", "png ", "tsly", "Tessaly PNG", "Compresses images in the PNG format.", 0x00020011, 0x9, 0x0040002F, "PNG_CComponentDispatch", true},
  {-19099, "imdc", ".SGI", "tsly", "Tessaly SGI", "Decompresses images stored in the SGI format.", 0x00020011, 0x19, 0x00400028, "SGI_CDComponentDispatch", false},
  {-19090, "grip", ".SGI", "tsly", "SGI", nullptr, 0x0003000A, 0x9, 0x00804200, "ImportSGIComponentDispatch", true},
  {-18005, "grex", ".SGI", "tsly", "SGI", "Exports images to SGI files", 0x00010009, 0x9, 0x00000000, "ExportSGIComponentDispatch", false},
  {-19091, "grip", "vlif", "tsly", "Velumar Image", nullptr, 0x0003000A, 0x9, 0x00804200, "ImportVelumarImageComponentDispatch", true},
  {-18018, "grex", "vlif", "tsly", "Velumar Image", "Exports images to Velumar Image files", 0x00010011, 0x9, 0x00000006, "ExportVelumarImageComponentDispatch", false},
  {-18030, "imco", "WRLE", "tsly", "Tessaly BMP", "Compresses images in the BMP format.", 0x00020011, 0x9, 0x0000002D, "BMPCompressor_CDComponentDispatch", true},
  {-18022, "grex", "BMPf", "tsly", "BMP", "Exports images to BMP files", 0x00010009, 0x9, 0x00000004, "ExportBMPComponentDispatch", false},
  {-18052, "imdc", "cmyk", "tsly", "Tessaly CMYK", "Decompresses images stored in CMYK format", 0x0003000D, 0x19, 0x00000020, "CMYK_CDComponentDispatch", false},
  {-18046, "imdc", "tiff", "tsly", "Tessaly TIFF", "Decompresses images stored in the TIFF format.", 0x00020019, 0x19, 0x0040002F, "TIFF_CDComponentDispatch", false},
  {-18012, "imco", "tiff", "tsly", "Tessaly TIFF", "Compresses images in the TIFF format.", 0x00020019, 0x19, 0x0040002F, "TIFF_CDComponentDispatch", true},
  {-18045, "grip", "TIFF", "tsly", "TIFF", nullptr, 0x00030015, 0xD, 0x00804200, "ImportTIFFComponentDispatch", true},
  {-18010, "grex", "TIFF", "tsly", "TIFF", "Exports images to TIFF files", 0x00010011, 0x9, 0x00000004, "ExportTIFFComponentDispatch", false},
  {-18074, "imdc", "tga ", "tsly", "Tessaly TGA", "Decompresses images stored in the TGA format.", 0x00020011, 0x19, 0x00000038, "Targa_CDComponentDispatch", false},
  {-18014, "imco", "tga ", "tsly", "Tessaly TGA", "Compresses images stored into the TGA format.", 0x00020011, 0x19, 0x00000038, "Targa_CDComponentDispatch", true},
  {-18073, "grip", "TPIC", "tsly", "TGA", nullptr, 0x0003000B, 0x9, 0x00804000, "ImportTargaComponentDispatch", true},
  {-18016, "grex", "TPIC", "tsly", "TGA", "Exports images to TGA files", 0x00010009, 0x9, 0x00000004, "ExportTargaComponentDispatch", false},
  {-18023, "grex", "base", "tsly", "Base", "Internal component used when exporting images", 0x0001000B, 0x9, 0x00000001, "ExportBaseComponentDispatch", false},
  {-18021, "grex", "JPEG", "tsly", "JPEG", "Exports images to JPEG files", 0x0001000B, 0x9, 0x00000006, "ExportJFIFComponentDispatch", false},
  {-19165, "eat ", "TEXT", "text", "Text", "Imports text into a Velumar Movie", 0x00020016, 0x9, 0x00044847, "EatTextComponentDispatch", true},
  {-19172, "eat ", "PICT", "vide", "Picture", "Imports Pictures into a Velumar Movie", 0x00020016, 0x8, 0x00004047, "EatPictComponentDispatch", true},
  {-19161, "spit", "TEXT", "text", "Text", "Exports text from a Velumar Movie", 0x00030016, 0x9, 0x000100B8, "SpitTextComponentDispatch", true},
  {-19162, "spit", "PICT", nullptr, "Picture", "Exports a Velumar Movie into a Picture file", 0x00030016, 0x9, 0x00010038, "SpitPictureComponentDispatch", true},
  {-18543, "spit", "BMPf", nullptr, "BMP", "Exports a Velumar Movie into a BMP file", 0x00030016, 0x9, 0x00010038, "SpitBMPComponentDispatch", true},
};
// clang-format on

OSType code(const char* text) {
  // The first character lands in the top byte, so "tsly" becomes 0x74736c79. Going through uint8_t
  // keeps a negative char from sign-extending over the other bytes. A null pointer gives 0, the
  // value expected where a row has no manufacturer.
  return text ? (OSType(uint8_t(text[0])) << 24) | (OSType(uint8_t(text[1])) << 16) | (OSType(uint8_t(text[2])) << 8) |
                    OSType(uint8_t(text[3]))
              : 0;
}

// Checks in both directions. The table's 36 ids are distinct, so a fork that also holds 36
// registrations and answers to each of those ids has no room for an extra one. A new registration
// needs a new row and both counts raised.
TEST_F(ImageFork, RegistersTheWholeCatalogue) {
  ASSERT_EQ(std::size(kCatalogue), 36u);
  EXPECT_EQ(fork_->countOfType("thng"_4cc), 36u);
  for (const CatalogueRow& row : kCatalogue) {
    // Adds the row's id to any failure below, since most of these checks print only the differing
    // values.
    SCOPED_TRACE(row.id);
    const auto record = bytes("thng"_4cc, row.id);
    EXPECT_EQ(record.size(), row.publicMap ? 76u : 70u);
    auto thing = parseThing(record);
    // Fatal, because the checks below read through the parsed record. It ends the test at this
    // row, while the plain EXPECT checks let the loop go on.
    ASSERT_TRUE(thing) << thing.message();
    EXPECT_EQ(thing->type, code(row.type));
    EXPECT_EQ(thing->subtype, code(row.subtype));
    EXPECT_EQ(thing->manufacturer, code(row.manufacturer));
    EXPECT_EQ(thing->version, row.version);
    EXPECT_EQ(thing->registrationFlags, row.registrationFlags);
    // The name is compared by the text the reference leads to; the id of the string resource
    // itself is not checked here. The same holds for the information string and the entry name.
    EXPECT_EQ(text(thing->name), row.name);
    if (row.information) {
      EXPECT_EQ(text(thing->information), row.information);
    } else {
      EXPECT_TRUE(thing->information.none());
    }
    // The two rows that depart from the common pattern. The SGI importer fills in the record's own
    // component flags and a code reference, and the Photo CD decompressor has an icon. For the
    // other rows those fields must be zero or empty.
    const bool sgiImporter = row.id == -19090;
    const bool photoCD = row.id == -19123;
    EXPECT_EQ(thing->componentFlags, sgiImporter ? 0x00804200u : 0u);
    EXPECT_EQ(thing->code, (sgiImporter ? ResourceRef{"grip"_4cc, -19090} : ResourceRef{}));
    EXPECT_EQ(thing->icon, (photoCD ? ResourceRef{"ICON"_4cc, -19129} : ResourceRef{}));

    // Must stay fatal: platforms[0] on the next line would read past the end of an empty list.
    ASSERT_EQ(thing->platforms.size(), 1u);
    const PlatformEntry& platform = thing->platforms[0];
    EXPECT_EQ(platform.platformType, 4);
    EXPECT_EQ(platform.componentFlags, row.platformFlags);
    EXPECT_EQ(platform.entryName.type, "dlle"_4cc);
    auto entry = parseEntryName(bytes(platform.entryName.type, platform.entryName.id));
    ASSERT_TRUE(entry) << entry.message();
    EXPECT_EQ(*entry, row.entry);

    if (row.publicMap) {
      // The map shares its id with the registration, so row -19090 must name 'thnr' -19090.
      EXPECT_EQ(thing->resourceMap, (ResourceRef{"thnr"_4cc, row.id}));
    } else {
      EXPECT_FALSE(thing->resourceMap.has_value());
    }
  }
}

TEST_F(ImageFork, PublicResourceMapsPointWhereTheyShould) {
  // Flattens a map into pairs of public and actual reference, in stored order. The lambda returns
  // a value, which rules out ASSERT, so a failed parse is reported with EXPECT and gives an empty
  // list.
  auto entriesOf = [](int16_t id) {
    auto map = parsePublicResourceMap(bytes("thnr"_4cc, id));
    EXPECT_TRUE(map) << map.message();
    std::vector<std::pair<ResourceRef, ResourceRef>> pairs;
    if (map) {
      for (const auto& e : *map) pairs.emplace_back(e.publicRef, e.actual);
    }
    return pairs;
  };
  using Pairs = std::vector<std::pair<ResourceRef, ResourceRef>>;
  // A public reference is a small number that the map turns into the fork's own id. For the TIFF
  // compressor, 'cdci' 1 means 'cdci' -19093, the codec record whose bytes are checked further
  // down.
  EXPECT_EQ(entriesOf(-18012), (Pairs{{{"cdci"_4cc, 1}, {"cdci"_4cc, -19093}}, {{"ccop"_4cc, 1}, {"ccop"_4cc, -18012}}}));
  EXPECT_EQ(entriesOf(-18045), (Pairs{{{"mime"_4cc, 1}, {"mime"_4cc, -18045}}, {{"mcfg"_4cc, 1}, {"mcfg"_4cc, -18045}}}));
  EXPECT_EQ(entriesOf(-19172), (Pairs{{{"mime"_4cc, 1}, {"mime"_4cc, -19172}}}));
  // The type may change along with the id: public 'src#' 2 is stored as 'trk#' -19162. The 'STR#'
  // entry maps to itself, so its public id equals its actual one.
  EXPECT_EQ(entriesOf(-19162), (Pairs{{{"src#"_4cc, 2}, {"trk#"_4cc, -19162}},
                                      {{"stg#"_4cc, 1}, {"stg#"_4cc, -19174}},
                                      {{"STR#"_4cc, -19163}, {"STR#"_4cc, -19163}},
                                      {{"sttg"_4cc, 1}, {"sttg"_4cc, -19158}},
                                      {{"sttg"_4cc, 2}, {"sttg"_4cc, -19157}},
                                      {{"sttg"_4cc, 3}, {"sttg"_4cc, -19156}}}));
  // The exact bytes of one map.
  EXPECT_EQ(bytes("thnr"_4cc, -19101), hex("63646369 0001 0000 63646369 b556 0000").get());
}

// Every reference a registration or map makes to a resource of the kinds
// this fork carries itself leads to one; movie presets, dialogs and string
// lists of the components' own folders are checked by their tests.
TEST_F(ImageFork, ReferencesResolve) {
  // Types outside this set are passed over in the loop below. A kind of resource added to the fork
  // has its references checked only once it is listed here.
  const std::set<OSType> carried = {"cdci"_4cc, "ccop"_4cc, "ccha"_4cc, "mime"_4cc, "mcfg"_4cc, "ICON"_4cc,
                                    "strn"_4cc, "stri"_4cc, "dlle"_4cc, "thnr"_4cc};
  std::size_t maps = 0;
  // Starts from the maps and works back to the registrations, so a map without a registration is
  // caught too. The catalogue test covers the opposite direction.
  for (const ResourceEntry* e : fork_->entriesOfType("thnr"_4cc)) {
    auto map = parsePublicResourceMap(fork_->data(*e));
    ASSERT_TRUE(map);
    for (const auto& entry : *map) {
      if (carried.count(entry.actual.type)) {
        EXPECT_NE(fork_->find(entry.actual.type, entry.actual.id), nullptr)
            << "'thnr' " << e->id << " -> '" << fourccText(entry.actual.type) << "' " << entry.actual.id;
      }
    }
    // A map belongs to the registration with the same id, and that registration must refer back to
    // it.
    auto thing = parseThing(bytes("thng"_4cc, e->id));
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->resourceMap, (ResourceRef{"thnr"_4cc, e->id}));
    ++maps;
  }
  // Equals the number of catalogue rows with publicMap set. It also keeps the loop from passing
  // with no maps to visit.
  EXPECT_EQ(maps, 18u);
  // Checked by itself because the Photo CD registration, which names this icon, has no public map
  // and is not visited above.
  EXPECT_EQ(bytes("ICON"_4cc, -19129).size(), 128u);
}

// ---- MIME lists -----------------------------------------------------------

TEST_F(ImageFork, TiffImporterMimeListIsByteExact) {
  // Each atom has a 20-byte header: size, type, id, two zero bytes, child count, four zero bytes.
  // The size includes the header, so "image/tiff" with 10 characters gives 0x1e, or 30. The seven
  // leaves take 30 + 32 + 28 + 28 + 30 + 30 + 23 = 201 bytes, and the root's own header makes that
  // 221, or 0xdd. The 12 leading zeros are not counted in it. Changing a text means changing its
  // leaf's size and the root's.
  const Bytes expected = Bytes()
      .zeros(12)
      .hex("000000dd 7365616e 00000001 0000 0007 00000000")  // 'sean' 1, seven children
      .hex("0000001e 6d696d65 00000001 0000 0000 00000000").text("image/tiff")
      .hex("00000020 6d696d65 00000002 0000 0000 00000000").text("image/x-tiff")
      .hex("0000001c 65787420 00000001 0000 0000 00000000").text("tif,tiff")
      .hex("0000001c 65787420 00000002 0000 0000 00000000").text("tif,tiff")
      .hex("0000001e 64657363 00000001 0000 0000 00000000").text("TIFF Image")
      .hex("0000001e 64657363 00000002 0000 0000 00000000").text("TIFF Image")
      .hex("00000017 67726f70 00000001 0000 0000 00000000").text("net");
  EXPECT_EQ(bytes("mime"_4cc, -18045), expected.get());
}

// One childless atom with its payload as text. The defaulted equality lets whole lists be compared
// in a single check.
struct LeafAtom {
  OSType type;
  int32_t id;
  std::string data;
  friend bool operator==(const LeafAtom&, const LeafAtom&) = default;
};
// Found by GoogleTest when a list comparison fails, so the report shows type, id and text instead
// of raw object bytes.
std::ostream& operator<<(std::ostream& out, const LeafAtom& a) {
  return out << "'" << fourccText(a.type) << "' " << a.id << " \"" << a.data << "\"";
}

// The root's leaves, read with the container format's rules; fails the
// test on anything else.
std::vector<LeafAtom> leavesOf(std::span<const uint8_t> container) {
  // Problems are recorded as non-fatal failures, since this function returns a value, and the
  // leaves gathered so far still go back to the caller.
  std::vector<LeafAtom> leaves;
  ByteReader r(container);
  // The root atom follows 12 leading bytes, whose content is not checked here.
  r.skip(12);
  const uint32_t rootSize = r.u32be();
  EXPECT_EQ(r.u32be(), "sean"_4cc);
  EXPECT_EQ(r.u32be(), 1u);
  r.skip(2);
  const uint16_t children = r.u16be();
  r.skip(4);
  // The root size leaves out those 12 bytes. For 'mime' -18005 the leaves take 31 and 29 bytes,
  // the root is 20 + 60 = 80, and the container must be 92 bytes long.
  EXPECT_EQ(rootSize + 12, container.size());
  // The count comes from the data, so the reader's state is tested too, which stops the loop once
  // a read has failed.
  for (uint16_t i = 0; i < children && r.ok(); ++i) {
    const uint32_t size = r.u32be();
    // Type and id must be read in this order. Braced initialisation guarantees left-to-right
    // evaluation, which parentheses around constructor arguments would not.
    LeafAtom leaf{r.u32be(), r.i32be(), {}};
    r.skip(2);
    EXPECT_EQ(r.u16be(), 0) << "children under a leaf";
    r.skip(4);
    // The size covers the 20 header bytes already read. The test against 20 keeps a smaller value
    // from wrapping round in the unsigned subtraction, and an atom of exactly 20 bytes has empty
    // data.
    auto data = r.bytes(size >= 20 ? size - 20 : 0);
    leaf.data.assign(data.begin(), data.end());
    leaves.push_back(leaf);
  }
  // Together these two checks require that the child count and the sizes use up the container
  // exactly, with nothing missing and nothing left over.
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
  return leaves;
}

// Compares the leaves of each list in stored order, so a reordered list fails even with the same
// content. Ids count from 1 within each type: the Picture importer has 'mime' 1 and 2 beside 'ext
// ' 1 and 2.
TEST_F(ImageFork, MimeListsMatchTheTable) {
  const std::string maker = "tsl";  // the maker's platform group tag
  const OSType mime = "mime"_4cc, ext = "ext "_4cc, desc = "desc"_4cc, grop = "grop"_4cc, nofa = "nofa"_4cc;
  struct Row {
    int16_t id;
    std::vector<LeafAtom> leaves;
  };
  const Row rows[] = {
      {-19094, {{mime, 1, "image/x-scriblex"}, {ext, 1, "scrb,scb"}, {desc, 1, "Scriblex Image"}, {grop, 1, maker}}},
      {-19093, {{mime, 1, "image/x-photoshop"}, {ext, 1, "psd"}, {desc, 1, "Photoshop Image"}, {grop, 1, maker}, {nofa, 1, ""}}},
      {-19091, {{mime, 1, "image/x-velumar"}, {ext, 1, "vlif,vli"}, {desc, 1, "Velumar Image"}, {grop, 1, maker}}},
      {-19090, {{mime, 1, "image/x-sgi"}, {ext, 1, "sgi,rgb"}, {desc, 1, "SGI Image"}, {grop, 1, "net"}}},
      {-18073, {{mime, 1, "image/x-targa"}, {ext, 1, "targa,tga"}, {desc, 1, "Truevision TGA Image"}, {grop, 1, "win"}}},
      {-19078, {{mime, 1, "image/vnd.fpx"}, {ext, 1, "fpx,fpix"}, {desc, 1, "FlashPix Image"}}},
      {-19165, {{mime, 1, "text/plain"}, {ext, 1, "txt"}, {desc, 1, "Plain Text"}}},
      {-19172, {{mime, 1, "image/pict"}, {mime, 2, "image/x-pict"}, {ext, 1, "pict,pic,pct"}, {ext, 2, "pict,pic,pct"},
                {desc, 1, "PICT Image"}, {desc, 2, "PICT Image"}, {grop, 1, maker}}},
      {-18022, {{mime, 1, "image/x-bmp"}, {desc, 1, "BMP"}}},
      {-18017, {{mime, 1, "image/x-scriblex"}, {desc, 1, "Scriblex"}}},
      {-18021, {{mime, 1, "image/jpeg"}, {desc, 1, "JPEG"}}},
      {-18020, {{mime, 1, "image/x-photoshop"}, {desc, 1, "Photoshop"}}},
      {-18019, {{mime, 1, "image/x-pict"}, {desc, 1, "PICT"}}},
      {-18018, {{mime, 1, "image/x-velumar"}, {desc, 1, "Velumar Image"}}},
      {-18005, {{mime, 1, "image/x-sgi"}, {desc, 1, "SGI Image"}}},
      {-18011, {{mime, 1, "image/png"}, {desc, 1, "PNG"}}},
      {-18016, {{mime, 1, "image/x-targa"}, {desc, 1, "TGA"}}},
      {-18010, {{mime, 1, "image/tiff"}, {desc, 1, "TIFF"}}},
  };
  for (const Row& row : rows) EXPECT_EQ(leavesOf(bytes(mime, row.id)), row.leaves) << "'mime' " << row.id;
  // Catches a list that is in the fork but in neither table: 18 rows here and the one checked byte
  // by byte make 19.
  EXPECT_EQ(fork_->countOfType(mime), std::size(rows) + 1);  // and the TIFF importer's, above
}

TEST_F(ImageFork, ImportersHaveMimeConfigurations) {
  // After the codes come five strings, each led by a length byte that must change with its text:
  // "image/x-velumar" has 15 characters, hence 0f, and "Velumar Image File" has 18, hence 12.
  EXPECT_EQ(bytes("mcfg"_4cc, -19091), Bytes()
                                                     .hex("0001 0001 766c6966 766c7677")  // one entry: 'vlif', 'vlvw'
                                                     .hex("0f").text("image/x-velumar")
                                                     .hex("08").text("vlif,vli")
                                                     .hex("12").text("Velumar Image File")
                                                     .hex("0e").text("Velumar Viewer")
                                                     .hex("1b").text("Velumar Image File importer").get());
  // Only one configuration is compared in full; the count guards against others being lost or
  // added.
  EXPECT_EQ(fork_->countOfType("mcfg"_4cc), 7u);
}

// ---- Start-up -------------------------------------------------------------

TEST_F(ImageFork, StartupRecords) {
  // The record holds a reference to 'dlle' 1, and the next check reads that resource to find the
  // start-up function's name.
  EXPECT_EQ(bytes("nini"_4cc, 1), hex("00000000 646c6c65 0001 00000000 00000000 0000").get());
  EXPECT_EQ(*parseEntryName(bytes("dlle"_4cc, 1)), "NINI_Proc");
  // The two strings carry length bytes as well: the long one has 38 characters, or 0x26, so a
  // change of version text may need a new length.
  EXPECT_EQ(bytes("vers"_4cc, 1), Bytes()
                                                .hex("06 40 80 00 0000")  // 6.4 final, non-release 0, region 0
                                                .hex("03").text("6.4")
                                                .hex("26").text("6.4, Velumar Image plug-in for Velumar").get());

  auto messages = StringList::parse(bytes("STR#"_4cc, -19067));
  ASSERT_TRUE(messages) << messages.message();
  // The first string is the opening of a sentence that each of the others can finish, so its
  // trailing space matters. The comparison also fixes their order.
  EXPECT_EQ(messages->strings(), (std::vector<std::string>{"Velumar Image failed to load because ",
                                                           "it was already loaded.",
                                                           "the versions of Velumar and Velumar Image do not match.",
                                                           "of an unknown error."}));
}

// ---- Codec records --------------------------------------------------------

TEST_F(ImageFork, TiffCodecRecordIsByteExact) {
  // The parts add up to 72 bytes: 32 of name, 8 of version, revision and vendor, 12 of flags, 6 of
  // accuracy and speed, 2 of level and reserved byte, 8 of minimum size and latency, 4 private.
  // The offsets in the table test below follow from this layout.
  EXPECT_EQ(bytes("cdci"_4cc, -19093), Bytes()
                                                     .hex("04").text("TIFF").zeros(27)  // 32-byte type name
                                                     .hex("0001 0001 74736c79")         // version, revision, vendor
                                                     .hex("0040002f 0040002f 00001f6f")  // decompress, compress, format flags
                                                     .hex("ff 64 00c8 00c8")             // accuracy c/d, speed c/d
                                                     .hex("64 00")                       // level, reserved
                                                     .hex("0001 0001 0000 0000")         // min height/width, latency d/c
                                                     .hex("00000000").get());  // private
}

// Ids are separate for each resource type, so equal numbers do not link a codec record to a
// registration. 'cdci' -19101 is the FlashPix record, while the compressor registered as 'thng'
// -19101 is Planar RGB and reaches 'cdci' -19114 through its map.
TEST_F(ImageFork, CodecRecordsMatchTheTable) {
  struct Row {
    int16_t id;
    const char* typeName;
    // Columns follow the order of the record, and that order is not uniform: the decompress value
    // comes first for the flags and the latency, the compress value first for accuracy and speed.
    uint32_t decompressFlags, compressFlags, formatFlags;
    uint8_t accuracyC, accuracyD;
    uint16_t speedC, speedD;
    uint8_t level;
    uint16_t minHeight, minWidth, latencyD, latencyC;
  };
  // clang-format off
  const Row rows[] = {
    {-19101, "FlashPix Image", 0x00400020, 0x04000000, 0x00000020,   0, 128,   0, 200, 128, 1, 1, 0, 0},
    {-19116, "Scriblex",       0x00000001, 0x00000001, 0x00000001, 255, 100, 200, 200, 100, 1, 1, 0, 0},
    {-19123, "Photo CD",       0x00407870, 0x04000000, 0x00000020,   0, 200,   0, 200,   0, 2, 2, 0, 0},
    {-19114, "Planar RGB",     0x00000029, 0x00000028, 0x00000468, 100, 100, 200, 200, 100, 1, 1, 0, 0},
    {-19115, "SGI",            0x00400028, 0x00000000, 0x00000068, 100, 100, 200, 200, 100, 1, 1, 0, 0},
    {-19066, "BMP",            0x00000000, 0x0000002D, 0x00001E4D, 100, 100, 200, 200, 100, 1, 1, 0, 0},
    {-19094, "CMYK",           0x00000020, 0x04000020, 0x04000040, 128, 128, 200, 200, 128, 1, 1, 0, 0},
    {-19093, "TIFF",           0x0040002F, 0x0040002F, 0x00001F6F, 255, 100, 200, 200, 100, 1, 1, 0, 0},
    {-19105, "TGA",            0x00000038, 0x00000478, 0x00000478, 255, 100, 200, 200, 100, 1, 1, 0, 0},
    {-19092, "PNG",            0x0040002F, 0x0040002F, 0x00001F6F, 255, 100, 200, 200, 100, 1, 1, 0, 0},
  };
  // clang-format on
  EXPECT_EQ(fork_->countOfType("cdci"_4cc), std::size(rows));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const auto record = bytes("cdci"_4cc, row.id);
    // Fatal, because the checks below index up to byte 71 and would read outside a shorter record.
    ASSERT_EQ(record.size(), 72u);
    const std::string name(row.typeName);
    // The name field is a length byte, the characters, then zeros up to byte 32. "TIFF" has 4 in
    // byte 0, text in bytes 1 to 4 and zeros in bytes 5 to 31, so a name can have at most 31
    // characters.
    EXPECT_EQ(record[0], name.size());
    EXPECT_EQ(std::string(record.begin() + 1, record.begin() + 1 + std::ptrdiff_t(name.size())), name);
    EXPECT_TRUE(std::all_of(record.begin() + 1 + std::ptrdiff_t(name.size()), record.begin() + 32,
                            [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(loadU16be(&record[32]), 1);  // version
    EXPECT_EQ(loadU16be(&record[34]), 1);  // revision
    EXPECT_EQ(loadU32be(&record[36]), "tsly"_4cc);
    EXPECT_EQ(loadU32be(&record[40]), row.decompressFlags);
    EXPECT_EQ(loadU32be(&record[44]), row.compressFlags);
    EXPECT_EQ(loadU32be(&record[48]), row.formatFlags);
    EXPECT_EQ(record[52], row.accuracyC);
    EXPECT_EQ(record[53], row.accuracyD);
    EXPECT_EQ(loadU16be(&record[54]), row.speedC);
    EXPECT_EQ(loadU16be(&record[56]), row.speedD);
    EXPECT_EQ(record[58], row.level);
    // The reserved byte after the level, which must be zero.
    EXPECT_EQ(record[59], 0);
    EXPECT_EQ(loadU16be(&record[60]), row.minHeight);
    EXPECT_EQ(loadU16be(&record[62]), row.minWidth);
    EXPECT_EQ(loadU16be(&record[64]), row.latencyD);
    EXPECT_EQ(loadU16be(&record[66]), row.latencyC);
    // The private field, bytes 68 to 71, closes the record.
    EXPECT_EQ(loadU32be(&record[68]), 0u);
  }
}

// ---- Embedding ------------------------------------------------------------

TEST(EmbeddedFork, SharedLibrarySectionHoldsTheFork) {
  // Looks the section up by the constant from the fork format header, so the test and other users
  // of that constant share one name.
  auto section = readElfSection(VELUMAR_EMBED_PROBE_PATH, fork::kElfSectionName);
  ASSERT_TRUE(section) << section.message();
  // The whole section is compared with the fork file, so padding or a cut at either end would
  // fail.
  EXPECT_EQ(*section, readFile(VELUMAR_IMAGE_FORK_PATH));
}

TEST(EmbeddedFork, PlugInCarriesTheFork) {
  // VELUMAR_BIN, when set, replaces the build directory as the place to look. A value that is set
  // but empty still counts and makes the path relative to the working directory.
  const char* bin = std::getenv("VELUMAR_BIN");
  const std::filesystem::path plugin = std::filesystem::path(bin ? bin : VELUMAR_BINARY_DIR) / "VelumarImage.vlx";
  // Checked ahead of the section read, so a plug-in that was not built is reported as such.
  ASSERT_TRUE(std::filesystem::exists(plugin)) << plugin << " not built";
  auto section = readElfSection(plugin, fork::kElfSectionName);
  ASSERT_TRUE(section) << section.message();
  // Has to come before the parse, which moves the bytes out of the section.
  EXPECT_EQ(*section, readFile(VELUMAR_IMAGE_FORK_PATH));
  auto fork = ResourceFork::parse(std::move(*section));
  ASSERT_TRUE(fork) << fork.message();
  // The same count as in the catalogue test, here taken from the fork as the plug-in carries it.
  EXPECT_EQ(fork->countOfType("thng"_4cc), 36u);
}

}  // namespace
}  // namespace velumar::host
