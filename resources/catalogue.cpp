// The component catalogue: one row per registration, and the public
// resource maps. From each row come its 'thng' record, its 'dlle' entry
// name, its 'strn' name and 'stri' information string (all with the
// registration's id) and, in the 76-byte form, its 'thnr' reference.
#include "resources/catalogue.h"

#include <algorithm>
#include <array>
#include <vector>

#include "resources/ids.h"

namespace velumar::rsrc {
namespace {

using namespace velumar::literals;
using enum ThingForm;

// Manufacturer of every row except the five movie importers and exporters, which carry 'text',
// 'vide' or zero instead.
constexpr OSType kMaker = "tsly"_4cc;
constexpr OSType kNoManufacturer = 0;

// One catalogue row: the component's identity (resources/ids.h) and the
// rest of its registration.
struct Row {
  // Supplies four values of the finished Registration: its id, type, subtype and version. The id
  // also ties the row to its entry in publicMaps.
  ids::ComponentId component;
  OSType manufacturer;
  std::string_view name;
  std::string_view information;  // empty: none
  uint32_t registrationFlags;
  // Copied as it stands. The SGI importer's row repeats the same value, 0x00804200, as
  // componentFlags in its extras; neither is derived from the other, so a change to one has to be
  // considered for both.
  uint32_t platformFlags;
  // Need not be unique: the Photoshop, TIFF and TGA decompressors each share one entry name with
  // the compressor of the same format.
  std::string_view entry;
  // The rows marked withMap76 are exactly those that have an entry in publicMaps. The two tables
  // are written by hand and nothing here compares them, so a row that gains or loses its public
  // map needs both places changed.
  ThingForm form;
  // Last and defaulted, so that a row can leave it out. Two rows set it: the Photo CD decompressor
  // gives an icon, and the SGI importer gives component flags and a code reference.
  RegistrationExtras extras{};
};

// clang-format off
constexpr std::array kRows = std::to_array<Row>({
// component                  manufacturer     name                  information                                                  reg   platform    entry                                  form
{ids::kFlashPixDecompressor,  kMaker,          "FlashPix Image",     "Decompressors images stored in the FlashPix Image format.", 0x9,  0x00400020, "FPX_CDComponentDispatch",             plain70},
{ids::kFlashPixImporter,      kMaker,          "FlashPix Image",     "",                                                          0x9,  0x00804200, "FPX_GraphicsImportComponentDispatch", withMap76},
{ids::kScriblexDecompressor,  kMaker,          "Tessaly Scriblex",   "Decompresses images stored in the Scriblex format.",        0x9,  0x00000001, "Scriblex_DComponentDispatch",         withMap76},
{ids::kScriblexImporter,      kMaker,          "Scriblex",           "",                                                          0xD,  0x00804000, "ImportScriblexComponentDispatch",     withMap76},
{ids::kScriblexExporter,      kMaker,          "Scriblex",           "Exports images to Scriblex files",                          0x9,  0x00000000, "ExportScriblexComponentDispatch",     plain70},
{ids::kPhotoCDDecompressor,   kMaker,          "Tessaly Photo CD",   "Decompresses images compressed in Photo CD format.",        0x1B, 0x00407870, "PhotoCD_CDComponentDispatch",         plain70,
    {.icon = {"ICON"_4cc, -19129}}},
{ids::kPhotoshopDecompressor, kMaker,          "Tessaly Planar RGB", "Decompresses images stored in the Planar RGB format.",      0x19, 0x00000029, "PhotoShop_CDComponentDispatch",       plain70},
{ids::kPhotoshopCompressor,   kMaker,          "Tessaly Planar RGB", "Compresses images in the Planar RGB format.",               0x9,  0x00000028, "PhotoShop_CDComponentDispatch",       withMap76},
{ids::kPhotoshopImporter,     kMaker,          "Photoshop",          "",                                                          0x9,  0x00804200, "ImportPhotoShopComponentDispatch",    withMap76},
{ids::kPhotoshopExporter,     kMaker,          "Photoshop",          "Exports images to Photoshop files",                         0x9,  0x00000004, "ExportPhotoshopComponentDispatch",    plain70},
{ids::kPictExporter,          kMaker,          "PICT",               "Exports images to PICT files",                              0x9,  0x00000006, "ExportPICTComponentDispatch",         plain70},
{ids::kPngExporter,           kMaker,          "PNG",                "Exports images to PNG files",                               0x9,  0x00000004, "ExportPNGComponentDispatch",          plain70},
{ids::kPngCompressor,         kMaker,          "Tessaly PNG",        "Compresses images in the PNG format.",                      0x9,  0x0040002F, "PNG_CComponentDispatch",              withMap76},
{ids::kSgiDecompressor,       kMaker,          "Tessaly SGI",        "Decompresses images stored in the SGI format.",             0x19, 0x00400028, "SGI_CDComponentDispatch",             plain70},
{ids::kSgiImporter,           kMaker,          "SGI",                "",                                                          0x9,  0x00804200, "ImportSGIComponentDispatch",          withMap76,
    {.componentFlags = 0x00804200, .code = {"grip"_4cc, -19090}}},
{ids::kSgiExporter,           kMaker,          "SGI",                "Exports images to SGI files",                               0x9,  0x00000000, "ExportSGIComponentDispatch",          plain70},
{ids::kVelumarImageImporter,  kMaker,          "Velumar Image",      "",                                                          0x9,  0x00804200, "ImportVelumarImageComponentDispatch", withMap76},
{ids::kVelumarImageExporter,  kMaker,          "Velumar Image",      "Exports images to Velumar Image files",                     0x9,  0x00000006, "ExportVelumarImageComponentDispatch", plain70},
{ids::kBmpCompressor,         kMaker,          "Tessaly BMP",        "Compresses images in the BMP format.",                      0x9,  0x0000002D, "BMPCompressor_CDComponentDispatch",   withMap76},
{ids::kBmpExporter,           kMaker,          "BMP",                "Exports images to BMP files",                               0x9,  0x00000004, "ExportBMPComponentDispatch",          plain70},
{ids::kCmykDecompressor,      kMaker,          "Tessaly CMYK",       "Decompresses images stored in CMYK format",                 0x19, 0x00000020, "CMYK_CDComponentDispatch",            plain70},
{ids::kTiffDecompressor,      kMaker,          "Tessaly TIFF",       "Decompresses images stored in the TIFF format.",            0x19, 0x0040002F, "TIFF_CDComponentDispatch",            plain70},
{ids::kTiffCompressor,        kMaker,          "Tessaly TIFF",       "Compresses images in the TIFF format.",                     0x19, 0x0040002F, "TIFF_CDComponentDispatch",            withMap76},
{ids::kTiffImporter,          kMaker,          "TIFF",               "",                                                          0xD,  0x00804200, "ImportTIFFComponentDispatch",         withMap76},
{ids::kTiffExporter,          kMaker,          "TIFF",               "Exports images to TIFF files",                              0x9,  0x00000004, "ExportTIFFComponentDispatch",         plain70},
{ids::kTgaDecompressor,       kMaker,          "Tessaly TGA",        "Decompresses images stored in the TGA format.",             0x19, 0x00000038, "Targa_CDComponentDispatch",           plain70},
{ids::kTgaCompressor,         kMaker,          "Tessaly TGA",        "Compresses images stored into the TGA format.",             0x19, 0x00000038, "Targa_CDComponentDispatch",           withMap76},
{ids::kTgaImporter,           kMaker,          "TGA",                "",                                                          0x9,  0x00804000, "ImportTargaComponentDispatch",        withMap76},
{ids::kTgaExporter,           kMaker,          "TGA",                "Exports images to TGA files",                               0x9,  0x00000004, "ExportTargaComponentDispatch",        plain70},
{ids::kBaseExporter,          kMaker,          "Base",               "Internal component used when exporting images",             0x9,  0x00000001, "ExportBaseComponentDispatch",         plain70},
{ids::kJpegExporter,          kMaker,          "JPEG",               "Exports images to JPEG files",                              0x9,  0x00000006, "ExportJFIFComponentDispatch",         plain70},
{ids::kTextMovieImporter,     "text"_4cc,      "Text",               "Imports text into a Velumar Movie",                         0x9,  0x00044847, "EatTextComponentDispatch",            withMap76},
{ids::kPictureMovieImporter,  "vide"_4cc,      "Picture",            "Imports Pictures into a Velumar Movie",                     0x8,  0x00004047, "EatPictComponentDispatch",            withMap76},
{ids::kTextMovieExporter,     "text"_4cc,      "Text",               "Exports text from a Velumar Movie",                         0x9,  0x000100B8, "SpitTextComponentDispatch",           withMap76},
{ids::kPictureMovieExporter,  kNoManufacturer, "Picture",            "Exports a Velumar Movie into a Picture file",               0x9,  0x00010038, "SpitPictureComponentDispatch",        withMap76},
{ids::kBmpMovieExporter,      kNoManufacturer, "BMP",                "Exports a Velumar Movie into a BMP file",                   0x9,  0x00010038, "SpitBMPComponentDispatch",            withMap76},
});
// clang-format on

constexpr auto kCatalogue = [] {
  // Sized from kRows, whose own length comes from its initializer, so a new row needs no count
  // changed here. The lambda runs at once and at compile time, which leaves a constant table with
  // nothing to set up before the source functions use it.
  std::array<Registration, kRows.size()> registrations{};
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const Row& r = kRows[i];
    const ids::ComponentId& c = r.component;
    // Values go to the members of Registration by position. Name, information and entry have the
    // same type in Row, as do the two flag words, so swapping two of them would still compile and
    // put wrong values into the fork.
    registrations[i] = {c.registration, c.type,         c.subtype, r.manufacturer, r.name, r.information,
                        c.version,      r.registrationFlags, r.platformFlags, r.entry, r.form, r.extras};
  }
  return registrations;
}();
// A component added to ids::kComponents without a row here, or a row without a component, stops
// the compilation. Only the counts are compared, not which ids they hold.
static_assert(kCatalogue.size() == ids::kComponents.size());

// Public resource maps: what the host hands out as a registration's public
// resource (type and id) and the resource of the fork that answers it.
struct PublicMap {
  // Serves twice: as the key publicMapOf searches for, and as the id under which addCatalogue
  // stores the finished map record.
  int16_t registration;
  // In each entry the first pair is the type and id asked for, the second the resource in this
  // fork that answers. The vector is why these maps are built at run time and not as a constant
  // table like kCatalogue.
  std::vector<PublicResource> entries;
};

// A graphics importer publishes its MIME list and MIME configuration, both
// stored under the registration's id; the movie importers only the list.
PublicMap mimeAndConfiguration(int16_t id) {
  // Each registration has a map of its own, so all the importers can publish under id 1 without
  // clashing: 'mime' 1 leads to a different list depending on whose map is consulted.
  return {id, {{{"mime"_4cc, 1}, {"mime"_4cc, id}}, {{"mcfg"_4cc, 1}, {"mcfg"_4cc, id}}}};
}
PublicMap mimeOnly(int16_t id) { return {id, {{{"mime"_4cc, 1}, {"mime"_4cc, id}}}}; }

// Movie exporters publish their accepted track kinds, their preset list,
// the preset names and the presets themselves.
PublicMap moviePresets(int16_t id, int16_t presetList, int16_t presetNames, std::initializer_list<int16_t> presets) {
  // The track kinds are stored under the registration's id, while the preset list and the names
  // have ids of their own, passed in by the caller. The names list is the one entry whose public
  // id equals its stored id.
  PublicMap map{id,
                {{{"src#"_4cc, 2}, {"trk#"_4cc, id}},
                 {{"stg#"_4cc, 1}, {"stg#"_4cc, presetList}},
                 {{"STR#"_4cc, presetNames}, {"STR#"_4cc, presetNames}}}};
  int16_t publicId = 1;
  // Public ids follow the order of the argument list. For the text exporter, {-19107, -19106}
  // makes 'sttg' 1 lead to -19107 and 'sttg' 2 to -19106, so reordering the list changes which
  // preset a public id gives. With the three fixed entries its map has five in all.
  for (int16_t preset : presets) map.entries.push_back({{"sttg"_4cc, publicId++}, {"sttg"_4cc, preset}});
  return map;
}

const std::vector<PublicMap>& publicMaps() {
  // Built on the first call and constant from then on, so the pointers publicMapOf returns into it
  // stay valid. The order of the maps has no effect on the fork, which ForkBuilder sorts. Stored
  // ids may repeat across types, as with the TIFF compressor's 'ccop', which uses the
  // registration's own id.
  static const std::vector<PublicMap> maps = {
      {ids::kPhotoshopCompressor.registration, {{{"cdci"_4cc, 1}, {"cdci"_4cc, ids::kPhotoshopCodecInfo}}}},
      {ids::kTgaCompressor.registration, {{{"cdci"_4cc, 1}, {"cdci"_4cc, ids::kTgaCodecInfo}}}},
      {ids::kBmpCompressor.registration, {{{"cdci"_4cc, 1}, {"cdci"_4cc, ids::kBmpCodecInfo}}}},
      {ids::kTiffCompressor.registration,
       {{{"cdci"_4cc, 1}, {"cdci"_4cc, ids::kTiffCodecInfo}}, {{"ccop"_4cc, 1}, {"ccop"_4cc, ids::kTiffCompressor.registration}}}},
      {ids::kPngCompressor.registration, {{{"cdci"_4cc, 1}, {"cdci"_4cc, ids::kPngCodecInfo}}}},
      {ids::kScriblexDecompressor.registration, {{{"ccha"_4cc, 1}, {"ccha"_4cc, ids::kScriblexDecompressor.registration}}}},
      mimeAndConfiguration(ids::kScriblexImporter.registration),
      mimeAndConfiguration(ids::kPhotoshopImporter.registration),
      mimeAndConfiguration(ids::kVelumarImageImporter.registration),
      mimeAndConfiguration(ids::kSgiImporter.registration),
      mimeAndConfiguration(ids::kTgaImporter.registration),
      mimeAndConfiguration(ids::kTiffImporter.registration),
      mimeAndConfiguration(ids::kFlashPixImporter.registration),
      mimeOnly(ids::kTextMovieImporter.registration),
      mimeOnly(ids::kPictureMovieImporter.registration),
      moviePresets(ids::kTextMovieExporter.registration, -19171, -19162, {-19107, -19106}),
      moviePresets(ids::kPictureMovieExporter.registration, -19174, -19163, {-19158, -19157, -19156}),
      moviePresets(ids::kBmpMovieExporter.registration, -19180, -19167, {-19178, -19177}),
  };
  return maps;
}

// Null is an ordinary answer here, meaning that the registration publishes nothing; the plain70
// rows all give it.
const PublicMap* publicMapOf(int16_t id) {
  for (const PublicMap& map : publicMaps()) {
    if (map.registration == id) return &map;
  }
  return nullptr;
}

}  // namespace

// The table has static storage, so the span can be kept for as long as the program runs.
std::span<const Registration> catalogue() { return kCatalogue; }

const Registration& registration(int16_t id) {
  auto it = std::find_if(kCatalogue.begin(), kCatalogue.end(), [id](const Registration& r) { return r.id == id; });
  // Throwing instead of returning null means that a caller who gets a reference can use it without
  // a test.
  if (it == kCatalogue.end()) throw BuildError("no registration " + std::to_string(id) + " in the catalogue");
  return *it;
}

// Adds every registration first, telling addRegistration whether a public map exists, then the
// maps themselves. Both loops read the same publicMaps, so each registration reported as having a
// map also gets its record. The maps only name the resources they lead to; the second loop doesn't
// add those.
VELUMAR_FORK_SOURCE(addCatalogue) {
  for (const Registration& r : kCatalogue) addRegistration(fork, r, publicMapOf(r.id) != nullptr);
  for (const PublicMap& map : publicMaps()) {
    // Called only for its BuildError; the result is dropped. The loop above goes from
    // registrations to maps and so would never notice a map whose id matches no row.
    registration(map.registration);  // a map of no registration is a mistake in the table
    // Two maps for the same registration end here with a BuildError, because the second add
    // repeats a type and id.
    fork.add(kPublicMapType, map.registration, publicMapRecord(map.entries));
  }
}

}  // namespace velumar::rsrc
