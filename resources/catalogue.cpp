// The component catalogue: one row per registration, and the public
// resource maps. From each row come its 'thng' record, its 'dlle' entry
// name, its 'strn' name and 'stri' information string (all with the
// registration's id) and, in the 76-byte form, its 'thnr' reference.
#include "resources/catalogue.h"

#include <algorithm>
#include <array>
#include <vector>

namespace velumar::rsrc {
namespace {

using namespace velumar::literals;
using enum ThingForm;

constexpr OSType kMaker = "tsly"_4cc;
constexpr OSType kNoManufacturer = 0;

// clang-format off
constexpr std::array kCatalogue = std::to_array<Registration>({
// id      type       subtype    manufacturer  name                  information                                                  version     reg   platform    entry                                   form
{-19076, "imdc"_4cc, "fpix"_4cc, kMaker,  "FlashPix Image",     "Decompressors images stored in the FlashPix Image format.", 0x00020009, 0x9,  0x00400020, "FPX_CDComponentDispatch",              plain70},
{-19078, "grip"_4cc, "FPix"_4cc, kMaker,  "FlashPix Image",     "",                                                          0x0003000A, 0x9,  0x00804200, "FPX_GraphicsImportComponentDispatch",  withMap76},
{-19100, "imdc"_4cc, "SCRB"_4cc, kMaker,  "Tessaly Scriblex",   "Decompresses images stored in the Scriblex format.",        0x00020011, 0x9,  0x00000001, "Scriblex_DComponentDispatch",          withMap76},
{-19094, "grip"_4cc, "SCRB"_4cc, kMaker,  "Scriblex",           "",                                                          0x0003000E, 0xD,  0x00804000, "ImportScriblexComponentDispatch",      withMap76},
{-18017, "grex"_4cc, "SCRB"_4cc, kMaker,  "Scriblex",           "Exports images to Scriblex files",                          0x00010009, 0x9,  0x00000000, "ExportScriblexComponentDispatch",      plain70},
{-19123, "imdc"_4cc, "kpcd"_4cc, kMaker,  "Tessaly Photo CD",   "Decompresses images compressed in Photo CD format.",        0x00020018, 0x1B, 0x00407870, "PhotoCD_CDComponentDispatch",          plain70,
    {.icon = {"ICON"_4cc, -19129}}},
{-19102, "imdc"_4cc, "8BPS"_4cc, kMaker,  "Tessaly Planar RGB", "Decompresses images stored in the Planar RGB format.",      0x00020011, 0x19, 0x00000029, "PhotoShop_CDComponentDispatch",        plain70},
{-19101, "imco"_4cc, "8BPS"_4cc, kMaker,  "Tessaly Planar RGB", "Compresses images in the Planar RGB format.",               0x00020011, 0x9,  0x00000028, "PhotoShop_CDComponentDispatch",        withMap76},
{-19093, "grip"_4cc, "8BPS"_4cc, kMaker,  "Photoshop",          "",                                                          0x0003000C, 0x9,  0x00804200, "ImportPhotoShopComponentDispatch",     withMap76},
{-18020, "grex"_4cc, "8BPS"_4cc, kMaker,  "Photoshop",          "Exports images to Photoshop files",                         0x00010011, 0x9,  0x00000004, "ExportPhotoshopComponentDispatch",     plain70},
{-18019, "grex"_4cc, "PICT"_4cc, kMaker,  "PICT",               "Exports images to PICT files",                              0x00010011, 0x9,  0x00000006, "ExportPICTComponentDispatch",          plain70},
{-18011, "grex"_4cc, "PNGf"_4cc, kMaker,  "PNG",                "Exports images to PNG files",                               0x00010011, 0x9,  0x00000004, "ExportPNGComponentDispatch",           plain70},
{-18176, "imco"_4cc, "png "_4cc, kMaker,  "Tessaly PNG",        "Compresses images in the PNG format.",                      0x00020011, 0x9,  0x0040002F, "PNG_CComponentDispatch",               withMap76},
{-19099, "imdc"_4cc, ".SGI"_4cc, kMaker,  "Tessaly SGI",        "Decompresses images stored in the SGI format.",             0x00020011, 0x19, 0x00400028, "SGI_CDComponentDispatch",              plain70},
{-19090, "grip"_4cc, ".SGI"_4cc, kMaker,  "SGI",                "",                                                          0x0003000A, 0x9,  0x00804200, "ImportSGIComponentDispatch",           withMap76,
    {.componentFlags = 0x00804200, .code = {"grip"_4cc, -19090}}},
{-18005, "grex"_4cc, ".SGI"_4cc, kMaker,  "SGI",                "Exports images to SGI files",                               0x00010009, 0x9,  0x00000000, "ExportSGIComponentDispatch",           plain70},
{-19091, "grip"_4cc, "vlif"_4cc, kMaker,  "Velumar Image",      "",                                                          0x0003000A, 0x9,  0x00804200, "ImportVelumarImageComponentDispatch",  withMap76},
{-18018, "grex"_4cc, "vlif"_4cc, kMaker,  "Velumar Image",      "Exports images to Velumar Image files",                     0x00010011, 0x9,  0x00000006, "ExportVelumarImageComponentDispatch",  plain70},
{-18030, "imco"_4cc, "WRLE"_4cc, kMaker,  "Tessaly BMP",        "Compresses images in the BMP format.",                      0x00020011, 0x9,  0x0000002D, "BMPCompressor_CDComponentDispatch",    withMap76},
{-18022, "grex"_4cc, "BMPf"_4cc, kMaker,  "BMP",                "Exports images to BMP files",                               0x00010009, 0x9,  0x00000004, "ExportBMPComponentDispatch",           plain70},
{-18052, "imdc"_4cc, "cmyk"_4cc, kMaker,  "Tessaly CMYK",       "Decompresses images stored in CMYK format",                 0x0003000D, 0x19, 0x00000020, "CMYK_CDComponentDispatch",             plain70},
{-18046, "imdc"_4cc, "tiff"_4cc, kMaker,  "Tessaly TIFF",       "Decompresses images stored in the TIFF format.",            0x00020019, 0x19, 0x0040002F, "TIFF_CDComponentDispatch",             plain70},
{-18012, "imco"_4cc, "tiff"_4cc, kMaker,  "Tessaly TIFF",       "Compresses images in the TIFF format.",                     0x00020019, 0x19, 0x0040002F, "TIFF_CDComponentDispatch",             withMap76},
{-18045, "grip"_4cc, "TIFF"_4cc, kMaker,  "TIFF",               "",                                                          0x00030015, 0xD,  0x00804200, "ImportTIFFComponentDispatch",          withMap76},
{-18010, "grex"_4cc, "TIFF"_4cc, kMaker,  "TIFF",               "Exports images to TIFF files",                              0x00010011, 0x9,  0x00000004, "ExportTIFFComponentDispatch",          plain70},
{-18074, "imdc"_4cc, "tga "_4cc, kMaker,  "Tessaly TGA",        "Decompresses images stored in the TGA format.",             0x00020011, 0x19, 0x00000038, "Targa_CDComponentDispatch",            plain70},
{-18014, "imco"_4cc, "tga "_4cc, kMaker,  "Tessaly TGA",        "Compresses images stored into the TGA format.",             0x00020011, 0x19, 0x00000038, "Targa_CDComponentDispatch",            withMap76},
{-18073, "grip"_4cc, "TPIC"_4cc, kMaker,  "TGA",                "",                                                          0x0003000B, 0x9,  0x00804000, "ImportTargaComponentDispatch",         withMap76},
{-18016, "grex"_4cc, "TPIC"_4cc, kMaker,  "TGA",                "Exports images to TGA files",                               0x00010009, 0x9,  0x00000004, "ExportTargaComponentDispatch",         plain70},
{-18023, "grex"_4cc, "base"_4cc, kMaker,  "Base",               "Internal component used when exporting images",             0x0001000B, 0x9,  0x00000001, "ExportBaseComponentDispatch",          plain70},
{-18021, "grex"_4cc, "JPEG"_4cc, kMaker,  "JPEG",               "Exports images to JPEG files",                              0x0001000B, 0x9,  0x00000006, "ExportJFIFComponentDispatch",          plain70},
{-19165, "eat "_4cc, "TEXT"_4cc, "text"_4cc,      "Text",       "Imports text into a Velumar Movie",                         0x00020016, 0x9,  0x00044847, "EatTextComponentDispatch",             withMap76},
{-19172, "eat "_4cc, "PICT"_4cc, "vide"_4cc,      "Picture",    "Imports Pictures into a Velumar Movie",                     0x00020016, 0x8,  0x00004047, "EatPictComponentDispatch",             withMap76},
{-19161, "spit"_4cc, "TEXT"_4cc, "text"_4cc,      "Text",       "Exports text from a Velumar Movie",                         0x00030016, 0x9,  0x000100B8, "SpitTextComponentDispatch",            withMap76},
{-19162, "spit"_4cc, "PICT"_4cc, kNoManufacturer, "Picture",    "Exports a Velumar Movie into a Picture file",               0x00030016, 0x9,  0x00010038, "SpitPictureComponentDispatch",         withMap76},
{-18543, "spit"_4cc, "BMPf"_4cc, kNoManufacturer, "BMP",        "Exports a Velumar Movie into a BMP file",                   0x00030016, 0x9,  0x00010038, "SpitBMPComponentDispatch",             withMap76},
});
// clang-format on
static_assert(kCatalogue.size() == 36);

// Public resource maps: what the host hands out as a registration's public
// resource (type and id) and the resource of the fork that answers it.
struct PublicMap {
  int16_t registration;
  std::vector<PublicResource> entries;
};

// A graphics importer publishes its MIME list and MIME configuration, both
// stored under the registration's id; the movie importers only the list.
PublicMap mimeAndConfiguration(int16_t id) {
  return {id, {{{"mime"_4cc, 1}, {"mime"_4cc, id}}, {{"mcfg"_4cc, 1}, {"mcfg"_4cc, id}}}};
}
PublicMap mimeOnly(int16_t id) { return {id, {{{"mime"_4cc, 1}, {"mime"_4cc, id}}}}; }

// Movie exporters publish their accepted track kinds, their preset list,
// the preset names and the presets themselves.
PublicMap moviePresets(int16_t id, int16_t presetList, int16_t presetNames, std::initializer_list<int16_t> presets) {
  PublicMap map{id,
                {{{"src#"_4cc, 2}, {"trk#"_4cc, id}},
                 {{"stg#"_4cc, 1}, {"stg#"_4cc, presetList}},
                 {{"STR#"_4cc, presetNames}, {"STR#"_4cc, presetNames}}}};
  int16_t publicId = 1;
  for (int16_t preset : presets) map.entries.push_back({{"sttg"_4cc, publicId++}, {"sttg"_4cc, preset}});
  return map;
}

const std::vector<PublicMap>& publicMaps() {
  static const std::vector<PublicMap> maps = {
      {-19101, {{{"cdci"_4cc, 1}, {"cdci"_4cc, -19114}}}},  // Photoshop compressor
      {-18014, {{{"cdci"_4cc, 1}, {"cdci"_4cc, -19105}}}},  // TGA compressor
      {-18030, {{{"cdci"_4cc, 1}, {"cdci"_4cc, -19066}}}},  // BMP compressor
      {-18012, {{{"cdci"_4cc, 1}, {"cdci"_4cc, -19093}}, {{"ccop"_4cc, 1}, {"ccop"_4cc, -18012}}}},  // TIFF compressor
      {-18176, {{{"cdci"_4cc, 1}, {"cdci"_4cc, -19092}}}},  // PNG compressor
      {-19100, {{{"ccha"_4cc, 1}, {"ccha"_4cc, -19100}}}},  // Scriblex decompressor
      mimeAndConfiguration(-19094),                         // Scriblex importer
      mimeAndConfiguration(-19093),                         // Photoshop importer
      mimeAndConfiguration(-19091),                         // Velumar Image importer
      mimeAndConfiguration(-19090),                         // SGI importer
      mimeAndConfiguration(-18073),                         // TGA importer
      mimeAndConfiguration(-18045),                         // TIFF importer
      mimeAndConfiguration(-19078),                         // FlashPix importer
      mimeOnly(-19165),                                     // text importer
      mimeOnly(-19172),                                     // picture importer
      moviePresets(-19161, -19171, -19162, {-19107, -19106}),          // text exporter
      moviePresets(-19162, -19174, -19163, {-19158, -19157, -19156}),  // picture exporter
      moviePresets(-18543, -19180, -19167, {-19178, -19177}),          // BMP movie exporter
  };
  return maps;
}

const PublicMap* publicMapOf(int16_t id) {
  for (const PublicMap& map : publicMaps()) {
    if (map.registration == id) return &map;
  }
  return nullptr;
}

}  // namespace

std::span<const Registration> catalogue() { return kCatalogue; }

const Registration& registration(int16_t id) {
  auto it = std::find_if(kCatalogue.begin(), kCatalogue.end(), [id](const Registration& r) { return r.id == id; });
  if (it == kCatalogue.end()) throw BuildError("no registration " + std::to_string(id) + " in the catalogue");
  return *it;
}

VELUMAR_FORK_SOURCE(addCatalogue) {
  for (const Registration& r : kCatalogue) addRegistration(fork, r, publicMapOf(r.id) != nullptr);
  for (const PublicMap& map : publicMaps()) {
    registration(map.registration);  // a map of no registration is a mistake in the table
    fork.add(kPublicMapType, map.registration, publicMapRecord(map.entries));
  }
}

}  // namespace velumar::rsrc
