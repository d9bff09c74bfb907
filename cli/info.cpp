// velumar info: which importer takes a file and what it says of each image:
// size, samples, colour model, alpha, compression, layout, orientation,
// resolution, colour profile and metadata, as text or as one JSON document.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/session.h"
#include "velumar/userdata.h"

namespace velumar::cli {
namespace {

// The version of the --json document's layout (README, "velumar info
// --json"); raised when a member changes meaning or goes away.
constexpr int kJsonSchemaVersion = 1;

// Fixed holds 16 bits of whole number and 16 of fraction, so dividing by 65536 gives the value:
// 0x00480000 is 4718592, which comes out as 72.
double fixedToDouble(Fixed f) { return f / 65536.0; }

// The length is given by the caller because handle contents and counted strings carry no
// terminating NUL.
std::string bytesText(const uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// ---- What one image says ---------------------------------------------------

struct Property {
  // setProperty keeps keys unique within a list, which lets writeJson use them as member names of
  // one object; printText turns the dashes into spaces through label.
  std::string key;    // lower case, words joined by '-': a JSON member name
  std::string value;
};

struct MetadataField {
  std::string group;  // "tiff", "exif" or "gps"
  std::string name;
  std::string value;
};

// Filled by describeImage for one image. When error is set, describeFile has emptied the rest
// except index, so the printers show the error and nothing else.
struct ImageInfo {
  int32_t index = 1;
  ImageDescriptor descriptor{};
  std::vector<std::pair<OSType, int64_t>> extensions;  // type, size
  std::vector<Property> properties;                    // in display order
  std::vector<MetadataField> metadata;
  int64_t profileSize = 0;
  std::string profileDescription;
  std::string error;  // set when this image could not be described
};

// The result for one input. An error here concerns the whole file and leaves images empty, while
// the failure of a single image is kept in that image's own error.
struct FileInfo {
  std::string file;
  std::string importer;
  int32_t imageCount = 0;
  std::vector<ImageInfo> images;
  std::string error;  // set when the file could not be opened at all
};

// Replaces the value of a key already present, in its old place, or appends a new one. So a later
// source overrides an earlier one without changing the display order, and no key occurs twice. The
// search is linear, which is enough for lists this short.
void setProperty(std::vector<Property>& list, const std::string& key, const std::string& value) {
  for (auto& p : list)
    if (p.key == key) return void(p.value = value);
  list.push_back({key, value});
}

// Reads the first extension of the given type as a big-endian 32-bit number. Nothing comes back
// when the extension is absent or shorter than four bytes; a longer one gives its first four. The
// extension handle is released here on both outcomes.
std::optional<uint32_t> u32Extension(Handle descriptor, OSType type) {
  Handle extension = nullptr;
  if (hostapi::GetDescriptorExtension(descriptor, &extension, type, 1) != kNoError || !extension) return std::nullopt;
  std::optional<uint32_t> value;
  if (hostapi::HandleByteCount(extension) >= 4) value = loadU32be(*extension);
  hostapi::ReleaseHandle(extension);
  return value;
}

// What the descriptor alone tells of the samples: its depth, its pixel
// format extension and whether it has a colour table.
void genericProperties(const ImageDescriptor& d, Handle descriptor, std::vector<Property>& out) {
  setProperty(out, "width", std::to_string(d.width));
  setProperty(out, "height", std::to_string(d.height));
  struct Model {
    int bits, samples;
    const char* model;
  };
  // Stays empty when neither the pixel format nor the depth is one listed below; the three sample
  // properties are then left for the importer to supply.
  std::optional<Model> m;
  // An absent extension compares unequal to every code, so the chain falls through to the depth.
  // The pixel format has to be tried first, since it settles the samples whatever the depth says.
  const std::optional<uint32_t> cspc = u32Extension(descriptor, fourcc("cspc"));
  if (cspc == fourcc("b16g")) m = Model{16, 1, "grey"};
  else if (cspc == fourcc("b32a")) m = Model{16, 2, "grey with alpha"};
  else if (cspc == fourcc("b48r")) m = Model{16, 3, "RGB"};
  else if (cspc == fourcc("b64a")) m = Model{16, 4, "RGB with alpha"};
  else if (cspc == fourcc("cmyk")) m = Model{8, 4, "CMYK"};
  else if (d.depth >= 1 && d.depth <= 8) {
    // The table is asked for only to learn whether there is one, and is released at once. An 8-bit
    // image with a table is "indexed", without one "grey"; a 1-bit image without one is "bilevel".
    Handle table = nullptr;
    const bool indexed = hostapi::GetDescriptorColorTable(descriptor, &table) == kNoError && table;
    if (table) hostapi::ReleaseHandle(table);
    m = Model{d.depth, 1, indexed ? "indexed" : d.depth == 1 ? "bilevel" : "grey"};
  } else if (d.depth == 16) m = Model{5, 3, "RGB"};
  else if (d.depth == 24) m = Model{8, 3, "RGB"};
  else if (d.depth == 32) m = Model{8, 4, "RGB with alpha"};
  else if (d.depth >= 33 && d.depth <= 40) m = Model{d.depth - 32, 1, d.depth == 33 ? "bilevel" : "grey"};
  if (m) {
    setProperty(out, "bits-per-sample", std::to_string(m->bits));
    setProperty(out, "samples-per-pixel", std::to_string(m->samples));
    setProperty(out, "colour-model", m->model);
  }
  // The name is a counted string: its first byte is the length and the text follows. The length is
  // capped at the room left in the array, so a wrong count cannot read past it.
  setProperty(out, "compression", bytesText(d.name + 1, std::min<std::size_t>(d.name[0], sizeof d.name - 1)));
  char resolution[64];
  std::snprintf(resolution, sizeof resolution, "%g x %g", fixedToDouble(d.horizontalResolution),
                fixedToDouble(d.verticalResolution));
  setProperty(out, "resolution", resolution);
  setProperty(out, "resolution-unit", "dpi");
}

// The importer's own account of its format, when it gives one.
void importerProperties(ComponentInstance importer, std::vector<Property>& out) {
  // Expects one property per line, key and value parted by a tab. These go through setProperty
  // after genericProperties has run, so the importer's word replaces what was derived from the
  // descriptor. An importer that fails the call or gives no text leaves the list as it was.
  Handle text = nullptr;
  if (host::callComponent(importer, importer_selectors::kImageProperties, &text) != 0 || !text) return;
  const std::string all = bytesText(*text, static_cast<std::size_t>(hostapi::HandleByteCount(text)));
  hostapi::ReleaseHandle(text);
  std::size_t at = 0;
  while (at < all.size()) {
    std::size_t end = all.find('\n', at);
    // The last line may lack its newline; it then runs to the end of the text.
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(at, end - at);
    at = end + 1;
    const auto tab = line.find('\t');
    // A line without a tab, or with an empty key, is passed over. Only the first tab parts key
    // from value, so later ones stay in the value.
    if (tab == std::string::npos || tab == 0) continue;
    setProperty(out, line.substr(0, tab), line.substr(tab + 1));
  }
}

// ---- Colour profile ---------------------------------------------------------

// The profile's description tag ('desc'): ASCII in version 2 profiles,
// UTF-16 records ('mluc') in version 4 (ICC.1 sections 10.13 and 10.15).
std::string profileDescription(const std::vector<uint8_t>& icc) {
  // A profile begins with a 128-byte header, followed by the tag count and then 12-byte entries of
  // signature, offset and size. An empty result means that no readable description was found, and
  // printText then shows "unnamed".
  ByteReader r(icc);
  if (!r.seek(128)) return {};
  const uint32_t count = r.u32be();
  // The count comes from the file, so the loop also stops when the reader runs out and after 1024
  // entries.
  for (uint32_t i = 0; r.ok() && i < count && i < 1024; ++i) {
    const uint32_t signature = r.u32be(), offset = r.u32be(), size = r.u32be();
    // The size is compared with what remains after the offset, not added to it, as a 32-bit sum
    // could wrap round. In a profile of 1000 bytes, offset 900 with size 200 is refused because
    // 200 exceeds 100. The minimum of 12 covers the type, the four bytes after it and the first
    // count.
    if (!r.ok() || signature != fourcc("desc") || offset > icc.size() || size > icc.size() - offset || size < 12) continue;
    ByteReader tag(icc.data() + offset, size);
    const uint32_t type = tag.u32be();
    tag.skip(4);
    if (type == fourcc("desc")) {
      const uint32_t length = tag.u32be();
      auto text = tag.bytes(length);
      if (text.empty()) return {};
      std::string s(text.begin(), text.end());
      // The text ends at its first NUL, or runs whole when it has none.
      return s.substr(0, s.find('\0'));
    }
    if (type == fourcc("mluc")) {
      const uint32_t records = tag.u32be(), recordSize = tag.u32be();
      // A record takes 12 bytes: language and country, then length and offset. Only the first
      // record is used, whatever its language.
      if (records == 0 || recordSize < 12) return {};
      tag.skip(4);  // language and country of the first record
      const uint32_t length = tag.u32be(), at = tag.u32be();
      // The offset counts from the start of the tag. This check is what keeps the direct loads
      // below inside the profile, since they bypass the reader and its own checks.
      if (!tag.ok() || at > size || length > size - at) return {};
      std::string s;
      // The length is in bytes and a unit takes two, so an odd last byte is ignored. Units become
      // one to three bytes of UTF-8: 0x20AC gives E2 82 AC. Surrogates match no branch and add
      // nothing.
      for (uint32_t k = 0; k + 1 < length; k += 2) {
        const uint32_t unit = loadU16be(icc.data() + offset + at + k);
        if (unit < 0x80) s += static_cast<char>(unit);
        else if (unit < 0x800) s += static_cast<char>(0xC0 | (unit >> 6)), s += static_cast<char>(0x80 | (unit & 0x3F));
        else if (unit < 0xD800 || unit > 0xDFFF)
          s += static_cast<char>(0xE0 | (unit >> 12)), s += static_cast<char>(0x80 | ((unit >> 6) & 0x3F)),
              s += static_cast<char>(0x80 | (unit & 0x3F));
      }
      return s;
    }
  }
  return {};
}

// ---- Metadata ---------------------------------------------------------------

struct TagName {
  uint16_t tag;
  const char* name;
  char kind;  // 'a' text, 's' short, 'l' long, 'r' rational, 'R' signed rational, 'b' bytes
};

// The EXIF and GPS fields people look for; others show by number.
constexpr TagName kExifTags[] = {
    {0x829A, "ExposureTime", 'r'},     {0x829D, "FNumber", 'r'},           {0x8822, "ExposureProgram", 's'},
    {0x8827, "ISOSpeedRatings", 's'},  {0x9000, "ExifVersion", 'b'},       {0x9003, "DateTimeOriginal", 'a'},
    {0x9004, "DateTimeDigitized", 'a'}, {0x9201, "ShutterSpeedValue", 'R'}, {0x9202, "ApertureValue", 'r'},
    {0x9204, "ExposureBiasValue", 'R'}, {0x9207, "MeteringMode", 's'},     {0x9209, "Flash", 's'},
    {0x920A, "FocalLength", 'r'},      {0xA001, "ColorSpace", 's'},        {0xA002, "PixelXDimension", 'l'},
    {0xA003, "PixelYDimension", 'l'},  {0xA402, "ExposureMode", 's'},      {0xA403, "WhiteBalance", 's'},
    {0xA405, "FocalLengthIn35mmFilm", 's'}, {0xA406, "SceneCaptureType", 's'}, {0xA434, "LensModel", 'a'},
    {0x9010, "OffsetTime", 'a'},       {0x9286, "UserComment", 'b'},       {0xA420, "ImageUniqueID", 'a'},
};
// GPS fields are numbered on their own, from 0 up, so they need a table apart from the EXIF one;
// collectMetadata picks the table by the item's prefix.
constexpr TagName kGpsTags[] = {
    {0x0000, "GPSVersionID", 'b'},   {0x0001, "GPSLatitudeRef", 'a'}, {0x0002, "GPSLatitude", 'r'},
    {0x0003, "GPSLongitudeRef", 'a'}, {0x0004, "GPSLongitude", 'r'},  {0x0005, "GPSAltitudeRef", 'b'},
    {0x0006, "GPSAltitude", 'r'},    {0x0007, "GPSTimeStamp", 'r'},   {0x0012, "GPSMapDatum", 'a'},
    {0x001D, "GPSDateStamp", 'a'},
};
constexpr TagName kRawTiffTags[] = {
    {301, "TransferFunction", 's'},  {318, "WhitePoint", 'r'},       {319, "PrimaryChromaticities", 'r'},
    {529, "YCbCrCoefficients", 'r'}, {531, "YCbCrPositioning", 's'}, {532, "ReferenceBlackWhite", 'r'},
    {342, "TransferRange", 's'},     {33432, "Copyright", 'a'},
};
// Raw tags the properties already show.
constexpr uint16_t kOrientationTag = 274;

// The three letters that follow the 0xA9 byte in a text item's type, and the field name to show
// for them.
struct TextItem {
  const char code[4];
  const char* name;
};
constexpr TextItem kTextItems[] = {
    {"nam", "DocumentName"}, {"inf", "ImageDescription"}, {"mak", "Make"},      {"mod", "Model"},
    {"swr", "Software"},     {"day", "DateTime"},         {"ART", "Artist"},    {"hst", "HostComputer"},
    {"cpy", "Copyright"},    {"src", "Source"},
};

const TagName* findTag(std::span<const TagName> table, uint16_t tag) {
  for (const TagName& t : table)
    if (t.tag == tag) return &t;
  return nullptr;
}

// Drops NULs and spaces from the end only, as stored text often carries a terminator or padding.
// Those inside the text stay.
std::string trimmedText(const std::vector<uint8_t>& v) {
  std::string s(v.begin(), v.end());
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

// Exposure-like fractions stay readable as fractions: unsigned 10/1250 divides evenly and gives
// "1/125", while 3/10 gives "0.3". Signed values are shown as decimals, with both halves
// reinterpreted as signed first. A zero denominator is written out, as in "5/0", instead of being
// divided by.
std::string rationalText(uint32_t num, uint32_t den, bool isSigned) {
  char buf[48];
  if (den == 0) return isSigned ? std::to_string(static_cast<int32_t>(num)) + "/0" : std::to_string(num) + "/0";
  const double v = isSigned ? double(static_cast<int32_t>(num)) / double(static_cast<int32_t>(den)) : double(num) / den;
  if (!isSigned && num < den && num != 0 && den % num == 0) std::snprintf(buf, sizeof buf, "1/%u", den / num);
  else std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// A raw item's value: the importer stores multi-byte values big-endian, and
// the element size follows from the field's usual type.
std::string fieldValue(const TagName* known, const std::vector<uint8_t>& v) {
  // A tag outside the table is judged by its size alone: two bytes read as a short, four as a
  // long, anything else as bytes. A size that does not fit the kind leaves the switch and is
  // handled as bytes too.
  const char kind = known ? known->kind : (v.size() == 2 ? 's' : v.size() == 4 ? 'l' : 'b');
  auto join = [&](std::size_t unit, auto each) {
    std::string out;
    // Stops after 64 elements, so that a long table such as a transfer function does not flood the
    // output.
    for (std::size_t i = 0; i + unit <= v.size() && i < 64 * unit; i += unit) out += (out.empty() ? "" : " ") + each(&v[i]);
    return out;
  };
  switch (kind) {
    case 'a':
      return trimmedText(v);
    case 's':
      if (v.size() % 2 == 0) return join(2, [](const uint8_t* p) { return std::to_string(loadU16be(p)); });
      break;
    case 'l':
      if (v.size() % 4 == 0) return join(4, [](const uint8_t* p) { return std::to_string(loadU32be(p)); });
      // A field listed as long may be stored as a short: the two bytes 0F A0 then give 4000.
      if (v.size() % 2 == 0) return join(2, [](const uint8_t* p) { return std::to_string(loadU16be(p)); });
      break;
    case 'r':
    case 'R':
      if (v.size() % 8 == 0)
        return join(8, [&](const uint8_t* p) { return rationalText(loadU32be(p), loadU32be(p + 4), kind == 'R'); });
      break;
    default:
      break;
  }
  // Bytes that are all printable ASCII or NUL show as text, so an ExifVersion of "0230" appears as
  // such. Others show their size only: 2, 3, 0, 0 gives "4 bytes". An empty value counts as not
  // printable and gives "0 bytes".
  bool printable = !v.empty();
  for (uint8_t c : v) printable = printable && ((c >= 0x20 && c < 0x7F) || c == 0);
  if (printable) return trimmedText(v);
  return std::to_string(v.size()) + " bytes";
}

// Copies the item out and releases the handle, so callers own plain bytes. A failed read and an
// empty item both give an empty vector, which is why callers check the size before loading numbers
// from it.
std::vector<uint8_t> readItem(UserData list, OSType type, int32_t index) {
  Handle data = hostapi::AllocHandle(0);
  if (!data) return {};
  std::vector<uint8_t> out;
  if (hostapi::ReadUserDataItem(list, data, type, index) == kNoError)
    out.assign(*data, *data + hostapi::HandleByteCount(data));
  hostapi::ReleaseHandle(data);
  return out;
}

// UTF-16 big-endian to UTF-8.
std::string utf8FromUtf16be(const std::vector<uint8_t>& bytes) {
  std::string out;
  // Writes one character: the lead byte with its top bits, then `extra` continuation bytes of six
  // bits each. U+00E9 with extra 1 and lead 0xC0 gives C3 A9.
  auto put = [&](uint32_t c, int extra, uint8_t lead) {
    out += static_cast<char>(lead | (c >> (6 * extra)));
    for (int i = extra - 1; i >= 0; --i) out += static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3F));
  };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t c = loadU16be(bytes.data() + i);
    // A high surrogate followed by a low one forms a single character, and the extra step in i
    // passes over the low half. D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
      const uint32_t low = loadU16be(bytes.data() + i + 2);
      if (low >= 0xDC00 && low < 0xE000) c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00), i += 2;
    }
    if (c < 0x80) put(c, 0, 0);
    else if (c < 0x800) put(c, 1, 0xC0);
    else if (c < 0x10000) put(c, 2, 0xE0);
    else put(c, 3, 0xF0);
  }
  return out;
}

// A layer's properties, as importers of layered files list them: blend mode
// ("lmod"), opacity ("lopa") and name ("luni" in UTF-16, else text (c)lnm).
constexpr OSType kLayerNameText = 0xA96C6E6D;
// True means that the type belongs to a layer and is dealt with, even if its value could not be
// read; collectMetadata then leaves it alone. False passes the type on to the other branches
// there.
bool layerProperty(UserData list, OSType type, ImageInfo& info) {
  if (type == fourcc("lmod")) {
    const auto v = readItem(list, type, 1);
    if (v.size() >= 4) setProperty(info.properties, "blend-mode", fourccText(loadU32be(v.data())));
  } else if (type == fourcc("lopa")) {
    const auto v = readItem(list, type, 1);
    if (!v.empty()) setProperty(info.properties, "opacity", std::to_string(v[0]));
  } else if (type == fourcc("luni")) {
    setProperty(info.properties, "layer-name", utf8FromUtf16be(readItem(list, type, 1)));
  } else if (type == kLayerNameText) {
    // The Unicode name wins over the plain one. Asking the list for it makes the result
    // independent of the order in which the two types come up.
    if (hostapi::CountUserDataItems(list, fourcc("luni")) > 0) return true;
    Handle text = hostapi::AllocHandle(0);
    if (text && hostapi::ReadUserDataText(list, text, type, 1, 0) == kNoError)
      setProperty(info.properties, "layer-name", bytesText(*text, static_cast<std::size_t>(hostapi::HandleByteCount(text))));
    if (text) hostapi::ReleaseHandle(text);
  } else {
    return false;
  }
  return true;
}

// Has the importer fill a fresh list, then sorts its items by type into properties and metadata. A
// list that cannot be made, or an importer that gives no metadata, is no error: the image is
// simply described without it.
void collectMetadata(ComponentInstance importer, ImageInfo& info) {
  UserData list = nullptr;
  if (hostapi::NewUserDataList(&list) != kNoError || !list) return;
  if (host::callComponent(importer, importer_selectors::kMetadata, list) == 0) {
    // Walks the distinct types: 0 asks for the first one, and a 0 in return ends the walk. Item 1
    // of a type is the one read.
    for (OSType type = hostapi::FollowingUserDataType(list, 0); type != 0; type = hostapi::FollowingUserDataType(list, type)) {
      // Raw tags are packed into the type as a two-letter prefix in the upper half and the tag
      // number in the lower: 'e', 'x' and 0x829A make the ExposureTime item.
      const uint8_t high = static_cast<uint8_t>(type >> 24), second = static_cast<uint8_t>(type >> 16);
      const uint16_t tag = static_cast<uint16_t>(type & 0xFFFF);
      // Must come before the 0xA9 branch, because the plain layer name also starts with that byte
      // and would otherwise be listed among the text metadata.
      if (layerProperty(list, type, info)) continue;
      if (high == 0xA9) {
        Handle text = hostapi::AllocHandle(0);
        if (!text) continue;
        if (hostapi::ReadUserDataText(list, text, type, 1, 0) == kNoError) {
          std::string name = "text " + fourccText(type).substr(1);
          // Rebuilds each entry's full type to compare it: "nam" becomes 0xA96E616D. The casts to
          // uint8_t keep a character from being sign-extended. Without a match, the name made from
          // the code's own letters stands.
          for (const TextItem& t : kTextItems)
            if ((OSType(0xA9) << 24 | OSType(uint8_t(t.code[0])) << 16 | OSType(uint8_t(t.code[1])) << 8 | uint8_t(t.code[2])) == type)
              name = t.name;
          std::vector<uint8_t> bytes(*text, *text + hostapi::HandleByteCount(text));
          info.metadata.push_back({"tiff", name, trimmedText(bytes)});
        }
        hostapi::ReleaseHandle(text);
      } else if (high == 't' && second == 'i' && tag == kOrientationTag) {
        const auto v = readItem(list, type, 1);
        static constexpr const char* kNames[] = {"top-left", "top-right", "bottom-right", "bottom-left",
                                                 "left-top", "right-top", "right-bottom", "left-bottom"};
        // Values run from 1 to 8 and the names from 0, so 6 gives "right-top". A short item or a
        // value out of range sets no orientation, and one set by the importer's own properties
        // stays.
        if (v.size() >= 2 && loadU16be(v.data()) >= 1 && loadU16be(v.data()) <= 8)
          setProperty(info.properties, "orientation", kNames[loadU16be(v.data()) - 1]);
      } else if ((high == 'e' && second == 'x') || (high == 'g' && second == 'p') || (high == 't' && second == 'i')) {
        const std::span<const TagName> table = high == 'e' ? std::span<const TagName>(kExifTags)
                                               : high == 'g' ? std::span<const TagName>(kGpsTags)
                                                             : std::span<const TagName>(kRawTiffTags);
        // A tag missing from the table is still reported, under its number in hexadecimal.
        const TagName* known = findTag(table, tag);
        char number[16];
        std::snprintf(number, sizeof number, "0x%04X", tag);
        info.metadata.push_back({high == 'e' ? "exif" : high == 'g' ? "gps" : "tiff", known ? known->name : number,
                                 fieldValue(known, readItem(list, type, 1))});
      } else if (type == fourcc("almo")) {
        const auto v = readItem(list, type, 1);
        if (v.size() >= 4) {
          const uint32_t mode = loadU32be(v.data());
          setProperty(info.properties, "alpha", mode == 0x102 ? "associated" : mode == 0x100 ? "straight" : "present");
        }
      } else if (type == fourcc("nth?")) {
        const std::string kinds = trimmedText(readItem(list, type, 1));
        std::string what;
        if (kinds.find("n=th") != std::string::npos) what = "thumbnail";
        // Both marks may be present, which gives "thumbnail, page".
        if (kinds.find("n=pg") != std::string::npos) what += what.empty() ? "page" : ", page";
        if (!what.empty()) setProperty(info.properties, "subfile", what);
      } else if (type == fourcc("iptc")) {
        info.metadata.push_back({"tiff", "IPTC", std::to_string(readItem(list, type, 1).size()) + " bytes"});
      }
    }
  }
  hostapi::DisposeUserDataList(list);
}

// ---- Describing ---------------------------------------------------------------

int32_t describeImage(ComponentInstance importer, int32_t index, ImageInfo& info) {
  info.index = index;
  if (ComponentResult err = host::callComponent(importer, importer_selectors::kSetImageIndex, index)) return err;
  Handle descriptor = nullptr;
  if (ComponentResult err = host::callComponent(importer, importer_selectors::kImageDescriptor, &descriptor)) return err;
  if (!descriptor) return kCodecDataError;
  OwnedHandle owned(descriptor);
  // A copy, so that the printers can use the fields without the handle.
  std::memcpy(&info.descriptor, *descriptor, sizeof info.descriptor);
  int32_t count = 0;
  hostapi::CountDescriptorExtensions(descriptor, 0, &count);
  // Extensions are listed by overall position but fetched by their rank within a type, so the rank
  // is counted here. For types A, B, A the ranks are 1, 1, 2.
  std::vector<std::pair<OSType, int32_t>> seen;  // type, how many of it so far
  for (int32_t i = 1; i <= count; ++i) {
    OSType type = 0;
    if (hostapi::GetDescriptorExtensionType(descriptor, i, &type) != kNoError) continue;
    int32_t nth = 1;
    for (auto& [t, n] : seen)
      if (t == type) nth = ++n;
    if (nth == 1) seen.emplace_back(type, 1);
    Handle extension = nullptr;
    int64_t size = 0;
    if (hostapi::GetDescriptorExtension(descriptor, &extension, type, nth) == kNoError && extension) {
      size = hostapi::HandleByteCount(extension);
      hostapi::ReleaseHandle(extension);
    }
    // An extension that could not be fetched is still listed, with size 0.
    info.extensions.emplace_back(type, size);
  }
  // The order decides which value wins: descriptor first, then the importer's properties, then the
  // metadata, each able to replace what came before.
  genericProperties(info.descriptor, descriptor, info.properties);
  if (u32Extension(descriptor, fourcc("plnr")) == 1u) setProperty(info.properties, "planar", "separate planes");
  importerProperties(importer, info.properties);
  collectMetadata(importer, info);
  // A layer lies at its offset in the picture.
  Matrix matrix;
  // Only layers have a blend mode, so its presence marks one. The test has to follow
  // collectMetadata, which is where layerProperty sets it.
  const bool layer = std::any_of(info.properties.begin(), info.properties.end(), [](const Property& p) { return p.key == "blend-mode"; });
  // The bottom row of the matrix holds the offset as fixed-point numbers, and the shift keeps the
  // whole pixels: 0x00640000 gives 100.
  if (layer && host::callComponent(importer, importer_selectors::kDefaultMatrix, &matrix) == 0)
    setProperty(info.properties, "position", std::to_string(matrix.m[2][0] >> 16) + ", " + std::to_string(matrix.m[2][1] >> 16));

  Handle profile = nullptr;
  if (host::callComponent(importer, importer_selectors::kColorProfile, &profile) == 0 && profile) {
    info.profileSize = hostapi::HandleByteCount(profile);
    info.profileDescription = profileDescription(std::vector<uint8_t>(*profile, *profile + info.profileSize));
    hostapi::ReleaseHandle(profile);
  }
  return 0;
}

// An onlyIndex of 0 means all images, otherwise just that one, counted from 1. The loop relies on
// imageIndexProblem having checked the index and filled in imageCount.
FileInfo describeFile(const std::string& file, int32_t onlyIndex) {
  FileInfo info{file};
  Instance importer = openInput(file, 0, &info.error);
  if (!importer) return info;
  info.importer = importerName(*importer);
  info.error = imageIndexProblem(*importer, onlyIndex, &info.imageCount);
  if (!info.error.empty()) return info;
  const int32_t first = onlyIndex > 0 ? onlyIndex : 1, last = onlyIndex > 0 ? onlyIndex : info.imageCount;
  for (int32_t index = first; index <= last; ++index) {
    ImageInfo image;
    if (int32_t err = describeImage(*importer, index, image)) {
      // Discards what was gathered before the failure, so a half-described image is never shown.
      // The loop goes on to the next image.
      image = ImageInfo{};
      image.index = index;
      image.error = describeError(err);
    }
    info.images.push_back(std::move(image));
  }
  return info;
}

// ---- Printing -----------------------------------------------------------------

std::string label(const std::string& key) {
  std::string s = key;
  for (char& c : s)
    if (c == '-') c = ' ';
  return s;
}

// Expects a file that could be opened; runInfo does not call it when the file itself has an error.
void printText(const FileInfo& f, bool verbose) {
  std::printf("%s:\n", f.file.c_str());
  std::printf("  importer:           %s\n", f.importer.c_str());
  std::printf("  images:             %d\n", f.imageCount);
  for (const ImageInfo& image : f.images) {
    const char* indent = "  ";
    // Judged by the file's count, not by how many images were described, so --image 2 on a file of
    // five still prints "image 2 of 5".
    if (f.imageCount > 1) {
      std::printf("  image %d of %d:\n", image.index, f.imageCount);
      indent = "    ";
    }
    if (!image.error.empty()) {
      std::printf("%serror:              %s\n", indent, image.error.c_str());
      continue;
    }
    for (const Property& p : image.properties) {
      const std::string name = label(p.key) + ":";
      std::printf("%s%-20s%s\n", indent, name.c_str(), p.value.c_str());
    }
    if (image.profileSize) {
      std::printf("%s%-20s%s (%lld bytes)\n", indent, "colour profile:",
                  image.profileDescription.empty() ? "unnamed" : image.profileDescription.c_str(),
                  static_cast<long long>(image.profileSize));
    }
    for (const MetadataField& m : image.metadata) {
      const std::string name = m.group + " " + m.name + ":";
      // Padded to 19 with a separate space, so that a name longer than the column, such as "exif
      // FocalLengthIn35mmFilm:", still stands apart from its value.
      std::printf("%s%-19s %s\n", indent, name.c_str(), m.value.c_str());
    }
    if (verbose) {
      const auto& d = image.descriptor;
      std::printf("%s%-20s'%s'\n", indent, "codec:", fourccText(d.codecType).c_str());
      std::printf("%s%-20s%d\n", indent, "descriptor depth:", d.depth);
      std::printf("%s%-20s%d\n", indent, "data size:", d.dataSize);
      std::printf("%s%-20s%d.%d, vendor '%s', spatial quality 0x%X\n", indent, "version:", d.version, d.revisionLevel,
                  fourccText(d.vendor).c_str(), static_cast<unsigned>(d.spatialQuality));
      for (const auto& [type, size] : image.extensions)
        std::printf("%s%-20s'%s' (%lld bytes)\n", indent, "extension:", fourccText(type).c_str(), static_cast<long long>(size));
    }
  }
}

// Adds one object to the array runInfo has open. Each path out, the early returns for errors
// included, must close what it opened, or the writer's nesting is wrong for the files that follow.
void writeJson(JsonWriter& w, const FileInfo& f, bool verbose) {
  w.beginObject();
  w.member("file", f.file);
  if (!f.error.empty()) {
    w.member("error", f.error);
    w.endObject();
    return;
  }
  w.member("importer", f.importer).member("imageCount", f.imageCount);
  w.key("images").beginArray();
  for (const ImageInfo& image : f.images) {
    w.beginObject();
    w.member("index", image.index);
    if (!image.error.empty()) {
      w.member("error", image.error);
      w.endObject();
      continue;
    }
    const auto& d = image.descriptor;
    w.member("width", int32_t{d.width}).member("height", int32_t{d.height});
    // Numbers taken from the descriptor, always in dpi. The "resolution" under properties is text
    // and may have been replaced by the importer's own.
    w.key("resolution").beginObject();
    w.member("x", fixedToDouble(d.horizontalResolution)).member("y", fixedToDouble(d.verticalResolution)).member("unit", "dpi");
    w.endObject();
    w.key("properties").beginObject();
    for (const Property& p : image.properties) w.member(p.key, p.value);
    w.endObject();
    if (image.profileSize) {
      w.key("colourProfile").beginObject();
      w.member("size", image.profileSize).member("description", image.profileDescription);
      w.endObject();
    }
    // An array of objects, not one object keyed by name, because a group and name can occur more
    // than once.
    w.key("metadata").beginArray();
    for (const MetadataField& m : image.metadata) {
      w.beginObject();
      w.member("group", m.group).member("name", m.name).member("value", m.value);
      w.endObject();
    }
    w.endArray();
    if (verbose) {
      w.key("descriptor").beginObject();
      w.member("codec", fourccText(d.codecType)).member("depth", int32_t{d.depth}).member("dataSize", d.dataSize);
      w.member("vendor", fourccText(d.vendor)).member("spatialQuality", static_cast<uint32_t>(d.spatialQuality));
      w.key("extensions").beginArray();
      for (const auto& [type, size] : image.extensions) {
        w.beginObject();
        w.member("type", fourccText(type)).member("size", size);
        w.endObject();
      }
      w.endArray();
      w.endObject();
    }
    w.endObject();
  }
  w.endArray();
  w.endObject();
}

constexpr const char* kUsage = "usage: velumar info [--json] [--verbose] [--image N] FILE...\n";

}  // namespace

// Returns 0 when all went well, 2 for a wrong command line and otherwise the status of the last
// failure. A file that fails does not stop the ones after it. The arguments are checked in full
// before the host is started.
int runInfo(const std::vector<std::string>& args) {
  bool json = false, verbose = false;
  int32_t index = 0;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::printf(
          "%s\n"
          "Shows which importer takes each file and, for every image it holds,\n"
          "width, height, bits per sample, samples per pixel, colour model, alpha,\n"
          "compression, layout, byte order, orientation, resolution, the colour\n"
          "profile's description and the metadata the importer reports.\n\n"
          "  --json       one JSON document for scripts (its layout is in README.md)\n"
          "  --verbose    also the image descriptor's internal fields\n"
          "  --image N    only image N (1-based) of files holding several\n",
          kUsage);
      return 0;
    }
    if (a == "--json") json = true;
    else if (a == "--verbose" || a == "-v") verbose = true;
    else if (a == "--image") {
      if (i + 1 >= args.size()) return std::fprintf(stderr, "velumar info: --image needs a number\n"), 2;
      char* end = nullptr;
      const long n = std::strtol(args[++i].c_str(), &end, 10);
      // The whole argument must be a number: "3x" leaves text behind and is refused, and an empty
      // one reads as 0, below the minimum. The upper bound keeps the cast below from changing the
      // value.
      if (!end || *end != '\0' || n < 1 || n > INT32_MAX)
        return std::fprintf(stderr, "velumar info: --image takes a number from 1 up, not '%s'\n", args[i].c_str()), 2;
      index = static_cast<int32_t>(n);
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      return std::fprintf(stderr, "velumar info: unknown option '%s'\n", a.c_str()), 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return std::fprintf(stderr, "%s", kUsage), 2;
  startHost();
  int status = 0;
  // The writer keeps a reference to this string, so it has to be declared first and outlive the
  // writer.
  std::string document;
  JsonWriter w(document);
  if (json) w.beginObject().member("schema", int32_t{kJsonSchemaVersion}).key("files").beginArray();
  for (const std::string& file : files) {
    if (file != "-" && isMovieFile(file)) {
      if (int failed = describeMovie(file, json ? &w : nullptr)) status = failed;
      continue;
    }
    std::string why;
    const std::string path = inputPath(file, &why);
    // Such a file gets no entry in the JSON document, only the failure report. One that has a path
    // but cannot be described does get an entry, holding its error.
    if (path.empty()) {
      status = fail(file == "-" ? std::string("standard input") : file, why);
      continue;
    }
    FileInfo info = describeFile(path, index);
    // Shows the name as the user gave it, in place of the path that inputPath returned.
    info.file = file;
    if (!info.error.empty()) status = fail(path, info.error);
    for (const ImageInfo& image : info.images)
      if (!image.error.empty()) status = fail(path, "image " + std::to_string(image.index) + ": " + image.error);
    if (json) {
      writeJson(w, info, verbose);
    } else if (info.error.empty()) {
      printText(info, verbose);
    }
  }
  if (json) {
    w.endArray().endObject();
    // The document goes out in one piece, once its outer array and object are closed.
    std::fputs(document.c_str(), stdout);
  }
  // Output is buffered, so a failed write, to a full disk for example, may only show at the flush.
  // It is reported whatever the status was.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return fail("standard output", describeError(kIOError));
  return status;
}

}  // namespace velumar::cli
