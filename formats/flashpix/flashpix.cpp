/*
 * Finds the image inside a FlashPix compound file and draws bands of it from its stored tiles. A
 * View follows the root's global property set to a data object and, when that object names a
 * transform, on to the object it was made from; the image storage itself is opened at the first
 * call that needs it. Rendering then opens one stored resolution, decodes the tiles that overlap
 * the band, sharpens the result and converts its colours in place. The JPEG tables last sent to
 * the codec are remembered from tile to tile and forgotten when a new band starts. The free
 * functions at the end choose a resolution and a tile-aligned region from the figures in
 * FlashPixInfo, which packs into a big-endian record.
 */
#include "formats/flashpix/flashpix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "velumar/bytes.h"

namespace velumar::flashpix {
namespace {

// Class identifiers as stored (the first three fields little-endian).
constexpr ClassId kFlashPixRootClass = {0x00, 0x67, 0x61, 0x56, 0x54, 0xC1, 0xCE, 0x11,
                                        0x85, 0x53, 0x00, 0xAA, 0x00, 0xA1, 0xF9, 0x5B};

// Property identifiers.
namespace pid {
// Identifiers have a meaning only within their own property set: 0x00010100 is looked up in the
// global info, in a data object and in a transform, for a different thing each time.
inline constexpr uint32_t kVisibleOutputs = 0x00010100;
// View::open only requires these three to be present; their values are not used.
inline constexpr uint32_t kGlobalRequired[] = {0x00010101, 0x00010102, 0x00010103};
// A value of 0 means that the data object has no transform and is its own source.
inline constexpr uint32_t kTransformIndex = 0x00010101;
inline constexpr uint32_t kDataObjectRequired = 0x00010100;
inline constexpr uint32_t kInputObjects = 0x00010100;
inline constexpr uint32_t kAspectRatio = 0x10000000;
inline constexpr uint32_t kRegion = 0x10000001;
inline constexpr uint32_t kFiltering = 0x10000002;
inline constexpr uint32_t kOrientation = 0x10000003;
inline constexpr uint32_t kTwist = 0x10000004;
inline constexpr uint32_t kContrast = 0x10000005;
inline constexpr uint32_t kResolutionCount = 0x01000000;
inline constexpr uint32_t kWidth = 0x01000002;
inline constexpr uint32_t kHeight = 0x01000003;
inline constexpr uint32_t kDisplayHeight = 0x01000004;
inline constexpr uint32_t kDisplayWidth = 0x01000005;
inline constexpr uint32_t kDisplayUnits = 0x01000006;
inline constexpr uint32_t kMaxJpegTable = 0x03000002;
// The table number goes in bits 16 to 23, so table 3 is 0x03030001. Image::open keeps numbers
// below 256, which keeps them from carrying into the top byte.
constexpr uint32_t jpegTable(uint32_t i) { return 0x03000001 + (i << 16); }
constexpr uint32_t resolutionWidth(int32_t r) { return 0x02000000 + (static_cast<uint32_t>(r) << 16); }
constexpr uint32_t resolutionHeight(int32_t r) { return 0x02000001 + (static_cast<uint32_t>(r) << 16); }
// The resolution number sits in bits 16 and up: resolution 4 has its colour descriptor at
// 0x02040002.
constexpr uint32_t resolutionColor(int32_t r) { return 0x02000002 + (static_cast<uint32_t>(r) << 16); }
}  // namespace pid

// Stored resolutions: full at count - 1, each one below half the size.
constexpr int32_t kMaxResolutions = 24;
// Pixel dimensions the drawing accepts.
constexpr int32_t kMaxDimension = 1 << 24;
// Tile data larger than this is refused before anything is allocated.
constexpr uint32_t kMaxTileBytes = 4u << 20;

// The format must take exactly one int. Numbers are padded with zeros by the format, so
// "Resolution %04d" with 3 gives "Resolution 0003". Text beyond 63 characters would be cut.
std::string numbered(const char* format, int32_t n) {
  char text[64];
  std::snprintf(text, sizeof text, format, n);
  return text;
}
// The 0x05 prefix is a literal of its own because a hex escape takes every hex digit after it:
// written as one literal with "Data Object", it would swallow the D and the a.
std::string propertySetName(const char* format, int32_t n) { return "\x05" + numbered(format, n); }

// Reads the float vector of exactly N elements of a property, when present;
// another length is malformed.
template <std::size_t N>
Result floatVector(const PropertySet& set, uint32_t id, std::optional<std::array<float, N>>* out) {
  const auto v = set.get(id);
  // An absent property is a success that leaves the optional as it was, so the caller can tell
  // "not given" from a vector of zeros.
  if (!v) return 0;
  if (!v->isVector() || v->reals.size() != N) return kMalformed;
  std::array<float, N> a{};
  for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<float>(v->reals[i]);
  *out = a;
  return 0;
}

// Unlike floatVector, this treats an absent property as an error, and an empty list too, since the
// callers need the number to find the next object.
Result firstElement(const PropertySet& set, uint32_t id, int32_t* out) {
  const auto v = set.get(id);
  if (!v || v->integers.empty()) return kCannotOpen;
  *out = static_cast<int32_t>(v->integers[0]);
  return 0;
}

// The float's bit pattern is stored, not a rounded number, so getFloat gives back the same value.
void putFloat(uint8_t* p, float f) { storeU32be(p, std::bit_cast<uint32_t>(f)); }
float getFloat(const uint8_t* p) { return std::bit_cast<float>(loadU32be(p)); }

// Layout info by channel words (see parseColorDescriptor).
constexpr uint32_t kOpacityChannel = 0x7FFE;
// Values of the 15-bit space field, taken from bits 16 to 30 of a channel word.
constexpr uint32_t kSpaceNone = 0, kSpaceMono = 1, kSpaceYCC = 2, kSpaceRGB = 3;

}  // namespace

// Compares the 16 bytes in their stored order, so the id must be passed just as it was read from
// the directory entry.
bool isFlashPixRoot(const ClassId& id) { return id == kFlashPixRootClass; }

// ---- Colour descriptor ------------------------------------------------------

Result parseColorDescriptor(std::span<const uint8_t> blob, ColorDescriptor* out) {
  // The channel count lies in bytes 4 to 7, so eight bytes must be there before it is read.
  if (blob.size() < 8) return kUnsupportedLayout;
  const uint32_t channels = loadU32le(blob.data() + 4);
  // The size must match the count exactly: three channels need 8 + 4 * 3 = 20 bytes. The limit of
  // 4 also keeps the loop below inside w.
  if (channels < 1 || channels > 4 || blob.size() != 8 + 4 * std::size_t{channels}) return kUnsupportedLayout;
  struct Word {
    uint32_t space, channel;
    bool uncalibrated, flag;
  };
  // Entries from channels onward stay unset, so each case below may look only at the words its own
  // count covers.
  Word w[4];
  for (uint32_t i = 0; i < channels; ++i) {
    const uint32_t v = loadU32le(blob.data() + 8 + 4 * i);
    // The high half holds the space with the uncalibrated mark on top, the low half the channel
    // with its flag on top. For example 0x00038001 is space 3, channel 1, calibrated, flag set.
    w[i] = {(v >> 16) & 0x7FFF, v & 0x7FFF, ((v >> 16) & 0x8000) != 0, (v & 0x8000) != 0};
  }
  ColorDescriptor d;
  d.uncalibrated = w[0].uncalibrated;
  // Called with 3 for four channels as well, so the space and calibration of the opacity word are
  // not compared with the colours.
  auto sameSpace = [&](uint32_t n) {
    for (uint32_t i = 1; i < n; ++i)
      if (w[i].space != w[0].space || w[i].uncalibrated != w[0].uncalibrated) return false;
    return true;
  };
  // The colours must come as channels 0, 1, 2 in that order. The flag is expected set when an
  // opacity channel follows and clear when there is none.
  auto colourChannels = [&](bool flag) {
    for (uint32_t i = 0; i < 3; ++i)
      if (w[i].channel != i || w[i].flag != flag) return false;
    return true;
  };
  switch (channels) {
    case 1:
      if (w[0].space == kSpaceMono && w[0].channel == 0) d.layout = layout::kGrey, d.bitsPerPixel = 8;
      else if (w[0].space == kSpaceNone && w[0].channel == kOpacityChannel) d.layout = layout::kOpacity, d.bitsPerPixel = 8, d.opacity = true;
      break;
    case 2:
      // Here only the grey word may carry the flag. The layout counts as 32 bits per pixel
      // although it has two channels.
      if (w[0].space == kSpaceMono && w[1].space == kSpaceMono && w[0].channel == 0 && w[1].channel == kOpacityChannel &&
          w[0].flag && !w[1].flag)
        d.layout = layout::kGreyOpacity, d.bitsPerPixel = 32, d.opacity = true;
      break;
    case 3:
      if (sameSpace(3) && colourChannels(false)) {
        if (w[0].space == kSpaceRGB) d.layout = layout::kRGB;
        else if (w[0].space == kSpaceYCC) d.layout = layout::kYCC;
        d.bitsPerPixel = 24;
      }
      break;
    case 4:
      if (sameSpace(3) && colourChannels(true) && w[3].channel == kOpacityChannel && !w[3].flag) {
        if (w[0].space == kSpaceRGB) d.layout = layout::kRGBA;
        else if (w[0].space == kSpaceYCC) d.layout = layout::kYCCA;
        d.bitsPerPixel = 32;
        d.opacity = true;
      }
      break;
    default:
      break;
  }
  // A layout still at 0 means that no combination matched, including three good channels in a
  // space other than RGB or YCC. The caller's descriptor is left untouched then.
  if (d.layout == 0) return kUnsupportedLayout;
  *out = d;
  return 0;
}

// ---- FlashPixInfo -------------------------------------------------------------

std::array<uint8_t, FlashPixInfo::kSize> FlashPixInfo::encode() const {
  // The offsets below are the record's format and must stay equal to those in decode. Fields are
  // packed without alignment: after the two flags at 36 and 37, the four region floats fill 38 to
  // 53, the sixteen of orientation 54 to 117 and the sixteen of twist 118 to 181.
  std::array<uint8_t, kSize> b{};
  uint8_t* p = b.data();
  storeU32be(p + 0, static_cast<uint32_t>(height));
  storeU32be(p + 4, static_cast<uint32_t>(width));
  storeU32be(p + 8, static_cast<uint32_t>(resolutions));
  storeU32be(p + 12, static_cast<uint32_t>(levelCount));
  putFloat(p + 16, displayWidth);
  putFloat(p + 20, displayHeight);
  putFloat(p + 24, aspectRatio);
  putFloat(p + 28, filtering);
  putFloat(p + 32, contrast);
  p[36] = hasRegion;
  p[37] = hasOrientation;
  for (int i = 0; i < 4; ++i) putFloat(p + 38 + 4 * i, region[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 16; ++i) putFloat(p + 54 + 4 * i, orientation[static_cast<std::size_t>(i)]);
  for (int i = 0; i < 16; ++i) putFloat(p + 118 + 4 * i, twist[static_cast<std::size_t>(i)]);
  storeU32be(p + 182, layout);
  p[186] = uncalibrated;
  p[187] = opacity;
  storeU16be(p + 188, bitsPerPixel);
  // This flag stands at the end, apart from the other two at 36 and 37.
  p[190] = hasTwist;
  return b;
}

// Reads what encode wrote. Bytes past kSize are ignored and a shorter input yields nothing.
// Numbers are taken as they stand, so users check them; chooseResolution, for one, tests the
// resolution count before it relies on it.
std::optional<FlashPixInfo> FlashPixInfo::decode(std::span<const uint8_t> bytes) {
  if (bytes.size() < kSize) return std::nullopt;
  const uint8_t* p = bytes.data();
  FlashPixInfo f;
  f.height = static_cast<int32_t>(loadU32be(p + 0));
  f.width = static_cast<int32_t>(loadU32be(p + 4));
  f.resolutions = static_cast<int32_t>(loadU32be(p + 8));
  f.levelCount = static_cast<int32_t>(loadU32be(p + 12));
  f.displayWidth = getFloat(p + 16);
  f.displayHeight = getFloat(p + 20);
  f.aspectRatio = getFloat(p + 24);
  f.filtering = getFloat(p + 28);
  f.contrast = getFloat(p + 32);
  // Any non-zero byte counts as true, though encode writes only 0 or 1.
  f.hasRegion = p[36] != 0;
  f.hasOrientation = p[37] != 0;
  for (int i = 0; i < 4; ++i) f.region[static_cast<std::size_t>(i)] = getFloat(p + 38 + 4 * i);
  for (int i = 0; i < 16; ++i) f.orientation[static_cast<std::size_t>(i)] = getFloat(p + 54 + 4 * i);
  for (int i = 0; i < 16; ++i) f.twist[static_cast<std::size_t>(i)] = getFloat(p + 118 + 4 * i);
  f.layout = loadU32be(p + 182);
  f.uncalibrated = p[186] != 0;
  f.opacity = p[187] != 0;
  f.bitsPerPixel = loadU16be(p + 188);
  f.hasTwist = p[190] != 0;
  return f;
}

// ---- Resolution -------------------------------------------------------------

Result Resolution::open(const Storage& image, int32_t index, const PropertySet& contents) {
  // The index stays at -1 until everything has been read, so a resolution that failed to open
  // cannot pass for the one wanted.
  index_ = -1;
  VELUMAR_FPX_TRY(image.openStorage(numbered("Resolution %04d", index), &storage_));
  VELUMAR_FPX_TRY(storage_.openStream("Subimage 0000 Header", &header_));
  VELUMAR_FPX_TRY(storage_.openStream("Subimage 0000 Data", &data_));
  (void)contents;
  // The stream header (byte order, format, system, class) comes before the
  // subimage header's fields; offsets in them count from its end.
  uint32_t f[9];
  if (header_->seek(kStreamHeaderSize, 0) != 0) return kCannotOpen;
  // Nine consecutive little-endian words; the first and the seventh are read only to step over
  // them.
  for (uint32_t& v : f)
    if (header_->u32(&v) != 0) return kCannotOpen;
  const uint32_t width = f[1], height = f[2], count = f[3], tileWidth = f[4], tileHeight = f[5];
  const uint32_t tableOffset = f[7], entryLength = f[8];
  if (tileWidth != kTileSize || tileHeight != kTileSize) return kBadTileSize;
  if (entryLength != 16) return kMalformed;
  // Checked while still unsigned, so that the casts below stay positive and the rounding up to
  // whole tiles cannot overflow.
  if (width > kMaxDimension || height > kMaxDimension) return kMalformed;
  width_ = static_cast<int32_t>(width);
  height_ = static_cast<int32_t>(height);
  // Rounds up to whole tiles: with tiles of 64, a width of 65 gives (65 + 63) / 64 = 2 across.
  across_ = static_cast<int32_t>((width + kTileSize - 1) / kTileSize);
  const uint32_t down = (height + kTileSize - 1) / kTileSize;
  // The tile count is the one the header states, not across times down. An image with no area has
  // no tiles, whatever count it states, and render then draws nothing.
  tiles_ = (width == 0 || height == 0 || across_ == 0 || down == 0) ? 0 : count;
  if (tiles_ > kMaxTiles) return kMalformed;
  table_.clear();
  if (tiles_ > 0) {
    // Summed in 64 bits, since a table offset near 2^32 would wrap in 32. The table must fit in
    // the stream before memory for it is taken.
    const uint64_t at = uint64_t{kStreamHeaderSize} + tableOffset;
    if (at + uint64_t{16} * tiles_ > header_->size()) return kCannotOpen;
    try {
      table_.assign(std::size_t{16} * tiles_, 0);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    if (header_->seek(static_cast<int64_t>(at), 0) != 0 || header_->read(table_.data(), 16 * tiles_) != 0) return kCannotOpen;
  }
  index_ = index;
  return 0;
}

// Gives offset, size, type and subtype from the 16-byte table entry. The index is not checked
// here: the caller must keep it below tileCount(), as decodeTile does.
std::array<uint32_t, 4> Resolution::tile(uint32_t i) const {
  const uint8_t* e = table_.data() + std::size_t{16} * i;
  return {loadU32le(e), loadU32le(e + 4), loadU32le(e + 8), loadU32le(e + 12)};
}

// Tile data is read with the sector cache off, so that the directory and
// table sectors stay cached.
Result Resolution::readTile(uint32_t i, std::vector<uint8_t>* bytes) {
  const auto [offset, size, type, subtype] = tile(i);
  (void)type, (void)subtype;
  const uint64_t at = uint64_t{kStreamHeaderSize} + offset;
  // The offset counts from the end of the stream header, as the table's own offset does. Both
  // limits are tested before the buffer is sized from the file's number.
  if (size > kMaxTileBytes || at + size > data_->size()) return kCannotOpen;
  try {
    bytes->assign(size, 0);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  // Single-colour tiles may have no data; their colour is in the table entry, and an empty buffer
  // is the right answer.
  if (size == 0) return 0;
  ByteSource& source = data_->source();
  source.setCaching(false);
  Result r = data_->seek(static_cast<int64_t>(at), 0);
  if (r == 0) r = data_->read(bytes->data(), size);
  // Reached after a failed read too, so caching is on again whatever happened.
  source.setCaching(true);
  // Running out of memory or of data is passed on as it is, so the caller can tell it from a
  // damaged file; other failures become kCannotOpen.
  return r == 0 ? 0 : (r == kOutOfMemory || r == kDataExhausted ? r : kCannotOpen);
}

// ---- Image ----------------------------------------------------------------------

Result Image::open(const Storage& storage) {
  storage_ = storage;
  if (storage_.openPropertySet("\x05SummaryInformation", &summary_) != 0) return kCannotOpen;
  if (storage_.openPropertySet("\x05Image Contents", &contents_) != 0) return kCannotOpen;
  // This set is optional: it feeds only metadata(), which then reports nothing.
  if (storage_.openPropertySet("\x05Image Info", &info_) != 0) info_.reset();
  const auto count = contents_->int32(pid::kResolutionCount);
  const auto width = contents_->int32(pid::kWidth);
  const auto height = contents_->int32(pid::kHeight);
  if (!count || !width || !height) return kCannotOpen;
  // The upper limit on the count also bounds the property identifiers built from it: the highest
  // resolution number is 23, which gives 0x02170002 for its colour.
  if (*count < 1 || *count > kMaxResolutions || *width < 1 || *height < 1 || *width > kMaxDimension || *height > kMaxDimension)
    return kMalformed;
  resolutions_ = *count;
  width_ = *width;
  height_ = *height;

  const auto dh = contents_->real(pid::kDisplayHeight);
  const auto dw = contents_->real(pid::kDisplayWidth);
  // Units 1, 2, 3 are metres, centimetres, millimetres. Other units have no
  // known length: the display size is then unused, as if absent, so that
  // the image keeps its pixel size.
  double factor = 0;
  // Factors turn the stored unit into inches: 10 centimetres become 10 * 0.3937 = 3.937.
  switch (contents_->int32(pid::kDisplayUnits).value_or(0)) {
    case 1: factor = 39.37; break;
    case 2: factor = 0.3937; break;
    case 3: factor = 0.03937; break;
    default: break;
  }
  if (dh && dw && *dh != 0 && factor != 0) {
    displayWidth_ = static_cast<float>(*dw * factor);
    displayHeight_ = static_cast<float>(*dh * factor);
    // Narrowing to float may overflow to infinity; both sizes are then dropped together, so that
    // one never stands without the other.
    if (!std::isfinite(displayWidth_) || !std::isfinite(displayHeight_)) displayWidth_ = displayHeight_ = 0;
  }

  // The layout of the full resolution, the last stored one.
  const auto blob = contents_->get(pid::resolutionColor(resolutions_ - 1));
  // decodeTile applies this one layout to the tiles of every resolution; descriptors of the
  // smaller ones are not read.
  if (!blob) return kCannotOpen;
  VELUMAR_FPX_TRY(parseColorDescriptor(blob->blob(), &color_));

  const int32_t max = contents_->int32(pid::kMaxJpegTable).value_or(0);
  if (max < 0 || max >= 256) return kUnsupportedJpeg;
  maxTable_ = static_cast<uint32_t>(max);
  // One slot for each number from 0 to maxTable_ inclusive, filled by jpegTables at first use.
  tables_.assign(maxTable_ + 1, std::nullopt);
  return 0;
}

// Keeps one resolution open at a time and reuses it when the same index is asked for again. The
// pointer given out therefore holds only until a call with another index.
Result Image::useResolution(int32_t index, Resolution** out) {
  if (index < 0 || index >= resolutions_) return kBadParameter;
  if (!current_ || current_->index() != index) {
    // The old resolution is released before the new one is opened. If opening fails, none is
    // current and the next call tries afresh.
    current_.reset();
    std::unique_ptr<Resolution> r(new (std::nothrow) Resolution);
    if (!r) return kOutOfMemory;
    VELUMAR_FPX_TRY(r->open(storage_, index, *contents_));
    current_ = std::move(r);
  }
  *out = current_.get();
  return 0;
}

Result Image::jpegTables(uint32_t index, std::span<const uint8_t>* out) {
  if (index > maxTable_) return kUnsupportedJpeg;
  auto& slot = tables_[index];
  if (!slot) {
    const auto v = contents_->get(pid::jpegTable(index));
    if (!v) return kCannotOpen;
    // The bytes are copied into the slot, so the span handed out stays good after the property
    // value is gone, for as long as the image keeps its slots.
    slot = v->bytes;
  }
  *out = *slot;
  return 0;
}

// ---- View -------------------------------------------------------------------------

Result View::open(std::unique_ptr<CompoundFile> file, std::unique_ptr<View>* out) {
  if (!file || !out) return kBadParameter;
  std::unique_ptr<View> v(new (std::nothrow) View);
  if (!v) return kOutOfMemory;
  // The file moves into the view first, because storages hold a plain pointer to the CompoundFile
  // and must not outlive it.
  v->file_ = std::move(file);
  v->root_ = v->file_->root();
  if (v->root_.classId() != kFlashPixRootClass) return kNotFlashPix;

  if (v->root_.openPropertySet("\x05Global Info", &v->global_) != 0) return kCannotOpen;
  int32_t b = 0;
  // Only the first visible output is shown, even when the list has more.
  VELUMAR_FPX_TRY(firstElement(*v->global_, pid::kVisibleOutputs, &b));
  for (uint32_t id : pid::kGlobalRequired)
    if (!v->global_->get(id)) return kCannotOpen;
  v->output_ = b;

  if (v->root_.openPropertySet(propertySetName("Data Object %06d", b), &v->dataObject_) != 0) return kCannotOpen;
  const auto c = v->dataObject_->int32(pid::kTransformIndex);
  const auto d = v->dataObject_->int32(pid::kDataObjectRequired);
  if (!c || !d) return kCannotOpen;
  // Without a transform the output is its own source. With one, the transform's first input is the
  // source, and dataObject_ is reopened so that it describes that object instead of the output.
  if (*c == 0) {
    v->source_ = b;
    if (*d == 0) return kMalformed;
  } else {
    if (v->root_.openPropertySet(propertySetName("Transform %06d", *c), &v->transform_) != 0) return kCannotOpen;
    int32_t q = 0;
    VELUMAR_FPX_TRY(firstElement(*v->transform_, pid::kInputObjects, &q));
    v->source_ = q;
    if (v->root_.openPropertySet(propertySetName("Data Object %06d", q), &v->dataObject_) != 0) return kCannotOpen;

    const PropertySet& t = *v->transform_;
    ViewParameters& p = v->parameters_;
    p.aspectRatio = t.real(pid::kAspectRatio);
    p.filtering = t.real(pid::kFiltering);
    p.contrast = t.real(pid::kContrast);
    VELUMAR_FPX_TRY(floatVector(t, pid::kRegion, &p.region));
    VELUMAR_FPX_TRY(floatVector(t, pid::kOrientation, &p.orientation));
    VELUMAR_FPX_TRY(floatVector(t, pid::kTwist, &p.twist));
    if (p.aspectRatio && p.region) {
      const auto& r = *p.region;
      // Coordinates are in units of the view's height: elements 0 and 2 are held against the
      // aspect ratio, 1 and 3 against 1. If one of them lies beyond, the whole region is replaced
      // by the full view rather than trimmed. With a ratio of 1.5, a region reaching 1.6 across
      // becomes 0, 0, 1.5, 1.
      if (r[0] > *p.aspectRatio || r[2] > *p.aspectRatio || r[1] > 1.0f || r[3] > 1.0f)
        p.region = std::array<float, 4>{0, 0, *p.aspectRatio, 1.0f};
    }
  }
  *out = std::move(v);
  return 0;
}

// May be called any number of times; after the first success it returns at once. The public calls
// that need the image begin with it.
Result View::openImage() {
  if (image_) return 0;
  std::unique_ptr<Image> image(new (std::nothrow) Image);
  if (!image) return kOutOfMemory;
  Storage storage;
  // A transformed view looks for store 1 first and for the store with the source's number only
  // when that fails. An untransformed one has just the store of its output.
  const bool found = transform_ ? (root_.openStorage(numbered("Data Object Store %06d", 1), &storage) == 0 ||
                                   root_.openStorage(numbered("Data Object Store %06d", source_), &storage) == 0)
                                : root_.openStorage(numbered("Data Object Store %06d", output_), &storage) == 0;
  if (!found) return kNoImageObject;
  VELUMAR_FPX_TRY(image->open(storage));
  // Kept only once it has opened fully, so image_ is either empty or ready for use.
  image_ = std::move(image);
  return 0;
}

Result View::fillInfo(FlashPixInfo* info) {
  VELUMAR_FPX_TRY(openImage());
  FlashPixInfo f;
  const ViewParameters& p = parameters_;
  // 0 stands for an absent number here. Region, orientation and twist have flags of their own,
  // since zeros could be real values there.
  f.aspectRatio = p.aspectRatio.value_or(0);
  f.filtering = p.filtering.value_or(0);
  f.contrast = p.contrast.value_or(0);
  if (p.region) f.hasRegion = true, f.region = *p.region;
  if (p.orientation) f.hasOrientation = true, f.orientation = *p.orientation;
  if (p.twist) f.hasTwist = true, f.twist = *p.twist;
  f.height = image_->height();
  f.width = image_->width();
  f.resolutions = image_->resolutions();
  f.displayWidth = image_->displayWidth();
  f.displayHeight = image_->displayHeight();
  f.layout = image_->color().layout;
  f.uncalibrated = image_->color().uncalibrated;
  f.opacity = image_->color().opacity;
  f.bitsPerPixel = image_->color().bitsPerPixel;
  f.levelCount = 1 + std::max(levels(f.height), levels(f.width));
  *info = f;
  return 0;
}

Result View::colorProfile(std::vector<uint8_t>* bytes) {
  VELUMAR_FPX_TRY(openImage());
  std::unique_ptr<Stream> s;
  if (image_->storage().openStream(numbered("ICC Profile %04d", 1), &s) != 0) return kCannotOpen;
  // The profile is read whole, under the same size limit as a property set; a larger one counts as
  // not openable.
  return s->readAll(bytes, PropertySet::kMaxStreamBytes) == 0 ? 0 : kCannotOpen;
}

Result View::metadata(std::vector<MetadataText>* items) {
  VELUMAR_FPX_TRY(openImage());
  const PropertySet* info = image_->information();
  // No info set is not an error: the image just has no texts to report.
  if (!info) return 0;
  static constexpr struct {
    uint32_t id;
    uint32_t type;
  } kTexts[] = {
      {0x22000000, fourcc("\xA9" "cpy")}, {0x22000003, fourcc("\xA9" "ART")}, {0x23000003, fourcc("\xA9" "nam")},
      {0x2300000F, fourcc("\xA9" "wnt")}, {0x24000000, fourcc("\xA9" "man")}, {0x24000001, fourcc("\xA9" "mak")},
  };
  for (const auto& t : kTexts) {
    const auto v = info->get(t.id);
    if (!v || v->text.empty()) continue;
    // Cut to 255 bytes, counted in bytes and not in characters.
    items->push_back({t.type, v->text.substr(0, 255)});
  }
  return 0;
}

// ---- Drawing ----------------------------------------------------------------------

Result View::decodeTile(Resolution& r, uint32_t index, uint8_t* destination, const BandTarget& band, const TilePart& part,
                        JpegTileCodec& jpeg, uint32_t working) {
  // Must come before tile(), which indexes the table unchecked.
  if (index >= r.tileCount()) return kMalformed;
  const auto [offset, size, type, subtype] = r.tile(index);
  // An entry without data is accepted only as a single-colour tile with offset 0.
  if (size == 0 && !(type == 1 && offset == 0)) return kBadParameter;
  std::vector<uint8_t> bytes;
  VELUMAR_FPX_TRY(r.readTile(index, &bytes));
  const uint32_t l = image_->color().layout;
  const bool eight = band.pixelBits == 8;
  const int32_t pixelBytes = eight ? 1 : 4;
  const int32_t rows = part.bottom - part.top, columns = part.right - part.left;
  // Rows count from the top of the part, not of the tile: destination already points at the part's
  // first pixel.
  auto rowAt = [&](int32_t y) { return destination + static_cast<std::ptrdiff_t>(y) * band.rowBytes; };

  switch (type) {
    case 0: {  // raw: 64 pixels a row, channels as stored, opacity last
      const int32_t channels = l == layout::kGrey ? 1 : (l == layout::kRGB || l == layout::kYCC) ? 3
                             : (l == layout::kRGBA || l == layout::kYCCA) ? 4 : 0;
      // Opacity alone and grey with opacity have no raw form here.
      if (channels == 0) return kUnsupportedLayout;
      if (eight && channels != 1) return kBadParameter;
      // A raw tile is stored whole, also at the image's edge: three channels need 64 * 64 * 3 =
      // 12288 bytes, however small the part drawn.
      if (bytes.size() < std::size_t{kTileSize} * kTileSize * static_cast<std::size_t>(channels)) return kMalformed;
      for (int32_t y = 0; y < rows; ++y) {
        // Starts at the part's first pixel inside the stored tile: with top 3, left 5 and three
        // channels, that is (3 * 64 + 5) * 3 = 591 bytes in.
        const uint8_t* in = bytes.data() + (static_cast<std::size_t>(part.top + y) * kTileSize + static_cast<std::size_t>(part.left)) *
                                               static_cast<std::size_t>(channels);
        uint8_t* out = rowAt(y);
        for (int32_t x = 0; x < columns; ++x, in += channels) {
          if (eight) {
            // 8-bit bands hold grey inverted: a stored 0 is written as 255.
            out[x] = static_cast<uint8_t>(255 - in[0]);
            continue;
          }
          uint8_t* o = out + 4 * x;
          switch (channels) {
            case 1: o[0] = 255, o[1] = o[2] = o[3] = in[0]; break;
            case 3: o[0] = 0, o[1] = in[0], o[2] = in[1], o[3] = in[2]; break;
            default: o[0] = in[3], o[1] = in[0], o[2] = in[1], o[3] = in[2]; break;
          }
        }
      }
      return 0;
    }
    case 1: {  // one colour: the subtype's bytes, least significant first
      // A subtype of 0x00332211 gives 0x11, 0x22 and 0x33 as the first, second and third channel.
      const auto b0 = static_cast<uint8_t>(subtype), b1 = static_cast<uint8_t>(subtype >> 8), b2 = static_cast<uint8_t>(subtype >> 16),
                    b3 = static_cast<uint8_t>(subtype >> 24);
      uint8_t px[4];
      if (l == layout::kGrey) px[0] = 255, px[1] = px[2] = px[3] = b0;
      else if (l == layout::kRGB || l == layout::kYCC) px[0] = 255, px[1] = b0, px[2] = b1, px[3] = b2;
      else if (l == layout::kOpacity) px[0] = b0, px[1] = px[2] = px[3] = 0;
      else if (l == layout::kRGBA || l == layout::kYCCA) px[0] = b3, px[1] = b0, px[2] = b1, px[3] = b2;
      else return kUnsupportedLayout;
      // An 8-bit band takes the single channel as the raw path writes grey.
      const uint8_t grey = static_cast<uint8_t>(255 - (l == layout::kOpacity ? b0 : px[1]));
      for (int32_t y = 0; y < rows; ++y) {
        uint8_t* out = rowAt(y);
        if (eight) std::memset(out, grey, static_cast<std::size_t>(columns));
        else
          for (int32_t x = 0; x < columns; ++x) std::memcpy(out + 4 * x, px, 4);
      }
      return 0;
    }
    case 2: {  // JPEG
      // Bits 16 to 23 say how the colours were converted before compression, bits 24 to 31 which
      // shared table set applies. 0x02010000 means conversion 1 with table set 2.
      const uint32_t conversion = (subtype >> 16) & 0xFF, table = subtype >> 24;
      uint32_t input = l;
      // Conversion 1 on an RGB layout means that the JPEG data itself holds YCC, so the codec is
      // told the matching YCC layout as its input.
      if (conversion == 1) {
        if (l == layout::kRGB) input = layout::kYCC;
        else if (l == layout::kRGBA) input = layout::kYCCA;
        else return kUnsupportedJpeg;
      } else if (conversion != 0) {
        return kUnsupportedJpeg;
      }
      std::span<const uint8_t> stream = bytes;
      // Declared outside the branch because stream may point into it until the decode call at the
      // end.
      std::vector<uint8_t> joined;
      if (table != 0) {
        std::span<const uint8_t> tables;
        VELUMAR_FPX_TRY(image_->jpegTables(table, &tables));
        // The tables go in front of the tile's data only when the set differs from the last one
        // sent. A run of tiles with the same set relies on the codec still holding it, so the
        // order of decoding matters.
        if (static_cast<int32_t>(table) != lastTable_) {
          try {
            joined.reserve(tables.size() + bytes.size());
          } catch (const std::bad_alloc&) {
            return kOutOfMemory;
          }
          joined.insert(joined.end(), tables.begin(), tables.end());
          joined.insert(joined.end(), bytes.begin(), bytes.end());
          stream = joined;
          lastTable_ = static_cast<int32_t>(table);
        }
      }
      (void)pixelBytes;
      return jpeg.decode(stream, input, working, destination, band.rowBytes, part);
    }
    default:
      return kUnsupportedCompression;
  }
}

// Draws the tiles of one resolution that overlap the band into the band's memory. An error in a
// tile ends the call at once, leaving the band partly drawn and not yet sharpened or converted.
Result View::render(int32_t resolution, double mtf, const BandTarget& band, JpegTileCodec& jpeg, Sharpener* sharpener) {
  VELUMAR_FPX_TRY(openImage());
  const uint32_t l = image_->color().layout;
  const uint32_t working = (l == layout::kGrey || l == layout::kOpacity) ? kWorking8Bit
                           : isPhotoYCC(l)                              ? kWorkingAYCC
                                                                        : kWorking32Bit;
  // The band's memory must have the working format's pixel size.
  if ((working == kWorking8Bit) != (band.pixelBits == 8) || (band.pixelBits != 8 && band.pixelBits != 32)) return kBadParameter;
  if (!band.base || band.right < band.left || band.bottom < band.top) return kBadParameter;
  const int32_t pixelBytes = band.pixelBits / 8;
  // The row stride must hold a full row of the band: 100 pixels of 4 bytes need at least 400. A
  // negative stride fails this test as well.
  if (int64_t{band.right - band.left} * pixelBytes > band.rowBytes) return kBadParameter;

  ColorSettings settings;
  settings.layout = l;
  settings.contrast = parameters_.contrast;
  settings.twist = parameters_.twist;
  settings.eightBitDestination = band.pixelBits == 8;
  Conversion conversion = Conversion::none;
  // Settled before any tile is decoded, so an unsupported combination leaves the band untouched.
  VELUMAR_FPX_TRY(chooseConversion(settings, &conversion));

  Resolution* r = nullptr;
  VELUMAR_FPX_TRY(image_->useResolution(resolution, &r));
  jpeg.restartSequence();
  // Goes with restartSequence: -1 matches no table number, so the first tile that uses a shared
  // set brings it along again.
  lastTable_ = -1;

  // Tile rows come from the count, rounded up: 10 tiles, 4 across, make (10 + 3) / 4 = 3 rows. Two
  // positions of the last row then have no tile, and drawing one of them ends in kMalformed. The
  // test for 0 also avoids dividing by an across of 0.
  const int32_t down = r->tileCount() == 0 ? 0 : static_cast<int32_t>((r->tileCount() + static_cast<uint32_t>(r->tilesAcross()) - 1) / static_cast<uint32_t>(r->tilesAcross()));
  for (int32_t row = band.firstTileRow; row < band.endTileRow; ++row) {
    for (int32_t column = band.firstTileColumn; column < band.endTileColumn; ++column) {
      // Positions outside the tile grid are skipped, and the band keeps what it held there.
      if (row < 0 || column < 0 || column >= r->tilesAcross() || row >= down) continue;
      // From here on coordinates count from the region's corner, as the band's edges do. With
      // regionTop 128 and a band from 80 to 112, tile row 3 starts at 3 * 64 - 128 = 64; rows 80
      // to 112 are drawn, which are rows 16 to 48 of the tile.
      const int32_t tileTop = row * kTileSize - band.regionTop, tileLeft = column * kTileSize - band.regionLeft;
      const int32_t top = std::max(tileTop, band.top), bottom = std::min(tileTop + kTileSize, band.bottom);
      const int32_t left = std::max(tileLeft, band.left), right = std::min(tileLeft + kTileSize, band.right);
      if (top >= bottom || left >= right) continue;
      uint8_t* destination = band.base + static_cast<std::ptrdiff_t>(top - band.top) * band.rowBytes +
                             static_cast<std::ptrdiff_t>(left - band.left) * pixelBytes;
      const TilePart part{top - tileTop, left - tileLeft, bottom - tileTop, right - tileLeft};
      const uint32_t index = static_cast<uint32_t>(row) * static_cast<uint32_t>(r->tilesAcross()) + static_cast<uint32_t>(column);
      VELUMAR_FPX_TRY(decodeTile(*r, index, destination, band, part, jpeg, working));
    }
  }

  // Sharpening runs on the working format and so must come before the colour conversion. A
  // filtering value closer to 0 than 0.0001 counts as none.
  if (parameters_.filtering && std::fabs(*parameters_.filtering) >= 0.0001f && sharpener)
    VELUMAR_FPX_TRY(sharpener->sharpen(band, *parameters_.filtering, mtf));
  tables_.apply(conversion, settings, band.base, band.rowBytes, band.right - band.left, band.bottom - band.top);
  return 0;
}

// ---- Choosing what to draw ---------------------------------------------------------

Result chooseResolution(int32_t imageIndex, int32_t accuracy, const FlashPixInfo& info, int32_t width, int32_t height,
                        const std::optional<MatrixScale>& matrix, ResolutionChoice* out) {
  // Guards the index arithmetic below, as info may come from a decoded record.
  if (info.resolutions < 1 || info.resolutions > kMaxResolutions) return kMalformed;
  if (imageIndex > info.resolutions || imageIndex < 1) return kBadParameter;
  ResolutionChoice c;
  c.scaledWidth = width;
  c.scaledHeight = height;
  // An index of 2 or more names a stored resolution directly, counted from 1, and ignores matrix
  // and accuracy. Index 1 asks for the choice made below.
  if (imageIndex >= 2) {
    c.index = imageIndex - 1;
    *out = c;
    return 0;
  }
  if (height == 0) return kBadParameter;
  double s = 1;
  if (matrix) {
    // Magnitudes, so that a flip or a rotation keeps its scale.
    const double sx = std::max(std::fabs(matrix->m00), std::fabs(matrix->m01));
    const double sy = std::max(std::fabs(matrix->m10), std::fabs(matrix->m11));
    // Clamped before the cast, because a double outside the range of int32_t has no defined
    // result.
    c.scaledWidth = static_cast<int32_t>(std::clamp(width * sx, -1e9, 1e9));
    c.scaledHeight = static_cast<int32_t>(std::clamp(height * sy, -1e9, 1e9));
    s = std::max(sx, sy);
  }
  if (info.resolutions == 1) {
    c.index = 0;
    *out = c;
    return 0;
  }
  double t = height * s;
  if (accuracy == 0) {
    // Lower accuracy asks for fewer rows, with a floor so that a larger picture does not fall
    // below a smaller one's step: 600 gives max(180, 200) = 200, 400 gives 160, 250 gives 125 and
    // 150 gives 100.
    if (t > 500) t = std::max(0.3 * t, 200.0);
    else if (t > 300) t = std::max(0.4 * t, 150.0);
    else if (t > 200) t = 0.5 * t;
    else if (t > 100) t = 100;
  } else if (accuracy == 0x100) {
    t = 0.7 * t;
  }
  const auto target = static_cast<int64_t>(std::clamp(t, -1e12, 1e12));
  // Finds the first halving that is too small; the resolution one step above it is the smallest
  // that still has enough rows. For a height of 1024 and a target of 300, 512 suffices and 256
  // does not, so n is 2, and with 5 resolutions index 3 is taken, the one with 512 rows. A target
  // of 0 or less runs to n = 31 and ends at index 0.
  int32_t n = 1;
  while (n < 31 && !(target > (int64_t{info.height} >> n))) ++n;
  c.index = n > info.resolutions ? 0 : info.resolutions - n;
  *out = c;
  return 0;
}

double mtfValue(int32_t fullHeight, int32_t w, int32_t h, int32_t W, int32_t D) {
  if (h <= 0) return 10.0;
  // Whole-number ratio, 1 at full resolution, where the first term drops out. At a ratio of 2 that
  // term is 7 / 4 + 2.5 = 4.25.
  const int32_t q = fullHeight / h;
  const double a = std::min(w, h), b = std::min(W, D);
  if (b <= 0) return 10.0;
  // Ratio of the shorter sides, squared: 512 against 1024 gives 0.25 and adds about 1.5 to the
  // result.
  const double r = a * a / (b * b);
  double mtf = (q != 1 ? 7.0 / std::pow(4.0, q - 1) + 2.5 : 0.0) + 0.0000051 * r + 6 * r;
  // The factor reaches 0.94 + 0.06 = 1 at 1000, so the value does not jump where the reduction
  // stops.
  if (b < 1000) mtf *= 0.94 * std::pow(b * 0.001, 1.097610796626) + 0.06;
  return mtf;
}

Result alignRegion(int32_t top, int32_t left, int32_t bottom, int32_t right, int32_t descriptorWidth,
                   int32_t descriptorHeight, int32_t rw, int32_t rh, Region* out) {
  if (descriptorWidth <= 0 || descriptorHeight <= 0 || rw <= 0 || rh <= 0) return kBadParameter;
  // Multiplies in 64 bits before dividing, and turns negative coordinates into 0. Fractions are
  // dropped: 100 of 200 at a width of 401 gives 200.
  auto scale = [](int32_t v, int32_t num, int32_t den) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} * num / den, 0, INT32_MAX));
  };
  int32_t t = scale(top, rh, descriptorHeight), b = scale(bottom, rh, descriptorHeight);
  int32_t l = scale(left, rw, descriptorWidth), r = scale(right, rw, descriptorWidth);
  r = std::min(r, rw);
  b = std::min(b, rh);
  // Done after the far edges have been limited, so that a region wholly outside the image shrinks
  // to an empty one at its edge instead of turning inside out.
  t = std::min(t, b);
  l = std::min(l, r);
  Region g;
  g.top = t / kTileSize * kTileSize;
  g.left = l / kTileSize * kTileSize;
  // At least one tile is kept even for an empty region: with t and b both 128, rounding up gives
  // 128 and the second operand makes it 192.
  g.bottom = std::max((b + kTileSize - 1) / kTileSize * kTileSize, g.top + kTileSize);
  g.right = std::max((r + kTileSize - 1) / kTileSize * kTileSize, g.left + kTileSize);
  // The wanted pixels relative to the aligned corner: rows 70 to 130 give an area of 64 to 192,
  // with srcTop 6 and srcBottom 66.
  g.srcTop = t - g.top;
  g.srcLeft = l - g.left;
  g.srcBottom = b - g.top;
  g.srcRight = r - g.left;
  *out = g;
  return 0;
}

}  // namespace velumar::flashpix
