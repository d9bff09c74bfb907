// MIME lists ('mime', atom containers the importers and exporters hand out
// unchanged) and the host's MIME configuration records ('mcfg') of the
// graphics importers, both under the registration's id.
#include <vector>

#include "resources/builder.h"
#include "resources/catalogue.h"

namespace velumar::rsrc {
namespace {

using namespace velumar::literals;

// Group tags say where a format comes from: "net" for formats of the wider
// network, "win" for those of the other desktop platform, and the maker's
// own tag for the formats of the maker's platform.
constexpr std::string_view kMakerGroup = "tsl";

struct MimeList {
  int16_t registration;
  std::vector<std::string_view> mimeTypes;  // atom ids 1, 2...; the other texts repeat for each
  std::string_view extensions;              // empty: no 'ext ' atoms
  std::string_view description;
  std::string_view group;  // empty: no 'grop' atom
  bool nofa = false;  // adds the empty 'nofa' marker
};

const std::vector<MimeList>& mimeLists() {
  static const std::vector<MimeList> lists = {
      // graphics importers
      {-19094, {"image/x-scriblex"}, "scrb,scb", "Scriblex Image", kMakerGroup},
      {-19093, {"image/x-photoshop"}, "psd", "Photoshop Image", kMakerGroup, true},
      {-19091, {"image/x-velumar"}, "vlif,vli", "Velumar Image", kMakerGroup},
      {-19090, {"image/x-sgi"}, "sgi,rgb", "SGI Image", "net"},
      {-18073, {"image/x-targa"}, "targa,tga", "Truevision TGA Image", "win"},
      {-18045, {"image/tiff", "image/x-tiff"}, "tif,tiff", "TIFF Image", "net"},
      {-19078, {"image/vnd.fpx"}, "fpx,fpix", "FlashPix Image", ""},
      // movie importers
      {-19165, {"text/plain"}, "txt", "Plain Text", ""},
      {-19172, {"image/pict", "image/x-pict"}, "pict,pic,pct", "PICT Image", kMakerGroup},
      // graphics exporters
      {-18022, {"image/x-bmp"}, "", "BMP", ""},
      {-18017, {"image/x-scriblex"}, "", "Scriblex", ""},
      {-18021, {"image/jpeg"}, "", "JPEG", ""},
      {-18020, {"image/x-photoshop"}, "", "Photoshop", ""},
      {-18019, {"image/x-pict"}, "", "PICT", ""},
      {-18018, {"image/x-velumar"}, "", "Velumar Image", ""},
      {-18005, {"image/x-sgi"}, "", "SGI Image", ""},
      {-18011, {"image/png"}, "", "PNG", ""},
      {-18016, {"image/x-targa"}, "", "TGA", ""},
      {-18010, {"image/tiff"}, "", "TIFF", ""},
  };
  return lists;
}

std::vector<uint8_t> mimeContainer(const MimeList& list) {
  std::vector<Atom> atoms;
  const auto count = static_cast<int32_t>(list.mimeTypes.size());
  for (int32_t i = 0; i < count; ++i) atoms.push_back(Atom::leaf("mime"_4cc, i + 1, list.mimeTypes[size_t(i)]));
  if (!list.extensions.empty()) {
    for (int32_t i = 0; i < count; ++i) atoms.push_back(Atom::leaf("ext "_4cc, i + 1, list.extensions));
  }
  for (int32_t i = 0; i < count; ++i) atoms.push_back(Atom::leaf("desc"_4cc, i + 1, list.description));
  if (!list.group.empty()) {
    if (list.group.size() != 3) throw BuildError("group tags have three letters: \"" + std::string(list.group) + "\"");
    atoms.push_back(Atom::leaf("grop"_4cc, 1, list.group));
  }
  if (list.nofa) atoms.push_back(Atom::empty("nofa"_4cc, 1));
  return atomContainer(atoms);
}

// MIME configuration ('mcfg'), the host's record; the library never reads
// it. Version (2) = 1, entry count (2), then per MIME type: file type (4),
// creator (4), and five length-prefixed strings: MIME type, extensions,
// description, viewer application, component text.
constexpr uint16_t kConfigurationVersion = 1;
constexpr OSType kViewerCreator = "vlvw"_4cc;
constexpr std::string_view kViewerName = "Velumar Viewer";

std::vector<uint8_t> mimeConfiguration(const MimeList& list) {
  // A graphics importer's file type is its subtype.
  const Registration& importer = registration(list.registration);
  const std::string description = std::string(list.description) + " File";
  RecordWriter w;
  w.u16(kConfigurationVersion).u16(static_cast<uint16_t>(list.mimeTypes.size()));
  for (std::string_view mimeType : list.mimeTypes) {
    w.code(importer.subtype).code(kViewerCreator);
    w.pstring(mimeType).pstring(list.extensions).pstring(description).pstring(kViewerName);
    w.pstring(description + " importer");
  }
  return w.take();
}

}  // namespace

VELUMAR_FORK_SOURCE(addMimeLists) {
  for (const MimeList& list : mimeLists()) {
    fork.add("mime"_4cc, list.registration, mimeContainer(list));
    if (registration(list.registration).type == "grip"_4cc) {
      fork.add("mcfg"_4cc, list.registration, mimeConfiguration(list));
    }
  }
}

}  // namespace velumar::rsrc
