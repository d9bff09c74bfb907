// The plug-in's identities, declared once: each component's registration
// id, type, subtype and version, and the ids of the resources a component
// loads. The catalogue (resources/catalogue.cpp) and the resource sources
// build the fork from these; the components answer their version and load
// their resources by the same names, so the two cannot drift apart.
//
// A new component adds its row here, uses it in the catalogue and in its
// selector table (versionRoutine<ids::kNameKind.reports>), and adds it to
// kComponents.
#pragma once
#include <array>
#include <cstdint>

#include "velumar/fourcc.h"
#include "velumar/types.h"

namespace velumar::ids {

struct ComponentId {
  int16_t registration;  // the 'thng' id, also the id of its name, entry and public map
  OSType type;
  OSType subtype;
  uint32_t version;      // as registered
  uint32_t reports = 0;  // what the version selector answers, when it differs

  constexpr ComponentId(int16_t id, OSType t, OSType s, uint32_t v, uint32_t answered = 0)
      : registration(id), type(t), subtype(s), version(v), reports(answered ? answered : v) {}
};

// clang-format off
inline constexpr ComponentId kFlashPixDecompressor{-19076, fourcc("imdc"), fourcc("fpix"), 0x00020009};
inline constexpr ComponentId kFlashPixImporter{-19078, fourcc("grip"), fourcc("FPix"), 0x0003000A, 0x00030009};
inline constexpr ComponentId kScriblexDecompressor{-19100, fourcc("imdc"), fourcc("SCRB"), 0x00020011};
inline constexpr ComponentId kScriblexImporter{-19094, fourcc("grip"), fourcc("SCRB"), 0x0003000E};
inline constexpr ComponentId kScriblexExporter{-18017, fourcc("grex"), fourcc("SCRB"), 0x00010009};
inline constexpr ComponentId kPhotoCDDecompressor{-19123, fourcc("imdc"), fourcc("kpcd"), 0x00020018};
inline constexpr ComponentId kPhotoshopDecompressor{-19102, fourcc("imdc"), fourcc("8BPS"), 0x00020011};
inline constexpr ComponentId kPhotoshopCompressor{-19101, fourcc("imco"), fourcc("8BPS"), 0x00020011};
inline constexpr ComponentId kPhotoshopImporter{-19093, fourcc("grip"), fourcc("8BPS"), 0x0003000C};
inline constexpr ComponentId kPhotoshopExporter{-18020, fourcc("grex"), fourcc("8BPS"), 0x00010011};
inline constexpr ComponentId kPictExporter{-18019, fourcc("grex"), fourcc("PICT"), 0x00010011};
inline constexpr ComponentId kPngExporter{-18011, fourcc("grex"), fourcc("PNGf"), 0x00010011};
inline constexpr ComponentId kPngCompressor{-18176, fourcc("imco"), fourcc("png "), 0x00020011};
inline constexpr ComponentId kSgiDecompressor{-19099, fourcc("imdc"), fourcc(".SGI"), 0x00020011};
inline constexpr ComponentId kSgiImporter{-19090, fourcc("grip"), fourcc(".SGI"), 0x0003000A};
inline constexpr ComponentId kSgiExporter{-18005, fourcc("grex"), fourcc(".SGI"), 0x00010009};
inline constexpr ComponentId kVelumarImageImporter{-19091, fourcc("grip"), fourcc("vlif"), 0x0003000A};
inline constexpr ComponentId kVelumarImageExporter{-18018, fourcc("grex"), fourcc("vlif"), 0x00010011};
inline constexpr ComponentId kBmpCompressor{-18030, fourcc("imco"), fourcc("WRLE"), 0x00020011, 0x0002000F};
inline constexpr ComponentId kBmpExporter{-18022, fourcc("grex"), fourcc("BMPf"), 0x00010009};
inline constexpr ComponentId kCmykDecompressor{-18052, fourcc("imdc"), fourcc("cmyk"), 0x0003000D};
inline constexpr ComponentId kTiffDecompressor{-18046, fourcc("imdc"), fourcc("tiff"), 0x00020019};
inline constexpr ComponentId kTiffCompressor{-18012, fourcc("imco"), fourcc("tiff"), 0x00020019};
inline constexpr ComponentId kTiffImporter{-18045, fourcc("grip"), fourcc("TIFF"), 0x00030015};
inline constexpr ComponentId kTiffExporter{-18010, fourcc("grex"), fourcc("TIFF"), 0x00010011};
inline constexpr ComponentId kTgaDecompressor{-18074, fourcc("imdc"), fourcc("tga "), 0x00020011};
inline constexpr ComponentId kTgaCompressor{-18014, fourcc("imco"), fourcc("tga "), 0x00020011};
inline constexpr ComponentId kTgaImporter{-18073, fourcc("grip"), fourcc("TPIC"), 0x0003000B};
inline constexpr ComponentId kTgaExporter{-18016, fourcc("grex"), fourcc("TPIC"), 0x00010009};
inline constexpr ComponentId kBaseExporter{-18023, fourcc("grex"), fourcc("base"), 0x0001000B};
inline constexpr ComponentId kJpegExporter{-18021, fourcc("grex"), fourcc("JPEG"), 0x0001000B};
inline constexpr ComponentId kTextMovieImporter{-19165, fourcc("eat "), fourcc("TEXT"), 0x00020016};
inline constexpr ComponentId kPictureMovieImporter{-19172, fourcc("eat "), fourcc("PICT"), 0x00020016};
inline constexpr ComponentId kTextMovieExporter{-19161, fourcc("spit"), fourcc("TEXT"), 0x00030016};
inline constexpr ComponentId kPictureMovieExporter{-19162, fourcc("spit"), fourcc("PICT"), 0x00030016};
inline constexpr ComponentId kBmpMovieExporter{-18543, fourcc("spit"), fourcc("BMPf"), 0x00030016};
// clang-format on

// Every registration, in catalogue order. Two components answer the version
// selector with a number other than the registered one (the FlashPix
// importer and the BMP compressor); all others answer their registration's.
inline constexpr std::array kComponents = {
    kFlashPixDecompressor,
    kFlashPixImporter,
    kScriblexDecompressor,
    kScriblexImporter,
    kScriblexExporter,
    kPhotoCDDecompressor,
    kPhotoshopDecompressor,
    kPhotoshopCompressor,
    kPhotoshopImporter,
    kPhotoshopExporter,
    kPictExporter,
    kPngExporter,
    kPngCompressor,
    kSgiDecompressor,
    kSgiImporter,
    kSgiExporter,
    kVelumarImageImporter,
    kVelumarImageExporter,
    kBmpCompressor,
    kBmpExporter,
    kCmykDecompressor,
    kTiffDecompressor,
    kTiffCompressor,
    kTiffImporter,
    kTiffExporter,
    kTgaDecompressor,
    kTgaCompressor,
    kTgaImporter,
    kTgaExporter,
    kBaseExporter,
    kJpegExporter,
    kTextMovieImporter,
    kPictureMovieImporter,
    kTextMovieExporter,
    kPictureMovieExporter,
    kBmpMovieExporter,
};
static_assert(kComponents.size() == 36);

// Resources the components load, by the component that loads them.
// Codec descriptions ('cdci', answered to the codec-information selector).
inline constexpr int16_t kFlashPixCodecInfo = -19101;
inline constexpr int16_t kScriblexCodecInfo = -19116;
inline constexpr int16_t kPhotoCDCodecInfo = -19123;
inline constexpr int16_t kPhotoshopCodecInfo = -19114;
inline constexpr int16_t kSgiCodecInfo = -19115;
inline constexpr int16_t kBmpCodecInfo = -19066;
inline constexpr int16_t kCmykCodecInfo = -19094;
inline constexpr int16_t kTiffCodecInfo = -19093;
inline constexpr int16_t kTgaCodecInfo = -19105;
inline constexpr int16_t kPngCodecInfo = -19092;

// The TIFF importer's names of its codecs ('STR#') and the TIFF codec's fax
// decode tables ('tift').
inline constexpr int16_t kTiffCodecNames = -19118;
inline constexpr int16_t kFaxTables = -19135;

// The PNG compressor: settings texts ('STR#'), its dialog items ('DITL' and
// 'dito') and the filter pop-up's control and menu.
inline constexpr int16_t kPngCompressorStrings = -19117;
inline constexpr int16_t kPngCompressorDialog = -19117;
inline constexpr int16_t kPngCompressorFilterControl = -19126;
inline constexpr int16_t kPngCompressorFilterMenu = -19127;

// The PNG exporter: settings texts (at -19113: -19119 holds the TIFF
// exporter's list), its options dialog and the depth and filter pop-ups.
inline constexpr int16_t kPngExporterStrings = -19113;
inline constexpr int16_t kPngExporterDialog = -19119;
inline constexpr int16_t kPngExporterDepthControl = -19130;
inline constexpr int16_t kPngExporterDepthMenu = -19131;
inline constexpr int16_t kPngExporterFilterControl = -19128;
inline constexpr int16_t kPngExporterFilterMenu = -19129;

// The Photoshop exporter: settings texts ('STR#'), its options dialog and
// the depth pop-up's control and menu.
// The depth names the Photoshop and BMP exporters' settings texts share.
inline constexpr int16_t kDepthNameStrings = -19124;
inline constexpr int16_t kPhotoshopExporterStrings = kDepthNameStrings;
inline constexpr int16_t kBmpExporterStrings = kDepthNameStrings;
inline constexpr int16_t kPhotoshopExporterDialog = -19122;
inline constexpr int16_t kPhotoshopExporterDepthControl = -19131;
inline constexpr int16_t kPhotoshopExporterDepthMenu = -19132;
// The movie text components: the keyword list of the text descriptor
// format ('STR#'), the import and export settings dialogs, and their
// pop-ups' controls and menus.
inline constexpr int16_t kTextDescriptorKeywords = -19178;
inline constexpr int16_t kTextImportDialog = -19180;
inline constexpr int16_t kTextExportDialog = -19178;
inline constexpr int16_t kTextExportFractionControl = -19181;
inline constexpr int16_t kTextExportFractionMenu = -19181;
inline constexpr int16_t kTextImportSizeControl = -19182;
inline constexpr int16_t kTextImportSizeMenu = -19182;
inline constexpr int16_t kTextImportJustifyControl = -19183;
inline constexpr int16_t kTextImportJustifyMenu = -19183;
inline constexpr int16_t kTextImportFontControl = -19184;

// The start-up messages ('STR#').
inline constexpr int16_t kStartupMessages = -19067;

}  // namespace velumar::ids
