// FlashPix images inside a compound file: the view (global information,
// data object, optional transform with its viewing parameters), the image
// (its storage, contents properties and resolutions) and the drawing of a
// band of 64 x 64 tiles. No host calls: JPEG tiles and the sharpen step go
// through the interfaces below, which the components implement over the
// host.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/flashpix/color.h"
#include "formats/flashpix/compound_file.h"
#include "formats/flashpix/property_set.h"

namespace velumar::flashpix {

inline constexpr int32_t kTileSize = 64;

// Halvings of x while it is above one tile.
constexpr int32_t levels(int64_t x) {
  int32_t n = 0;
  while (x > kTileSize) x >>= 1, ++n;
  return n;
}

// The class of a FlashPix image's root storage.
bool isFlashPixRoot(const ClassId& id);

struct ColorDescriptor {
  uint32_t layout = 0;
  bool uncalibrated = false;
  bool opacity = false;
  uint16_t bitsPerPixel = 0;
};
// kUnsupportedLayout for a blob of another size or channel arrangement.
Result parseColorDescriptor(std::span<const uint8_t> blob, ColorDescriptor* out);

// What the importer learned, carried to the decompressor in the 'fpxt'
// descriptor extension.
struct FlashPixInfo {
  static constexpr std::size_t kSize = 192;
  int32_t height = 0;
  int32_t width = 0;
  int32_t resolutions = 0;
  int32_t levelCount = 0;
  float displayWidth = 0;   // inches
  float displayHeight = 0;
  float aspectRatio = 0;
  float filtering = 0;
  float contrast = 0;
  bool hasRegion = false;
  bool hasOrientation = false;
  std::array<float, 4> region{};
  Matrix4 orientation{};
  Matrix4 twist{};
  uint32_t layout = 0;
  bool uncalibrated = false;
  bool opacity = false;
  uint16_t bitsPerPixel = 0;
  bool hasTwist = false;

  std::array<uint8_t, kSize> encode() const;  // big-endian fields
  static std::optional<FlashPixInfo> decode(std::span<const uint8_t> bytes);
};

// The transform's viewing parameters, each present or not.
struct ViewParameters {
  std::optional<float> aspectRatio;
  std::optional<std::array<float, 4>> region;  // x, y, width, height in units of the image height
  std::optional<float> filtering;
  std::optional<Matrix4> orientation;
  std::optional<Matrix4> twist;
  std::optional<float> contrast;
};

// Where a band's pixels go and which tiles meet it. Coordinates are pixels
// of the chosen resolution, relative to the region's origin (which lies on
// the tile grid); the band's memory holds its rectangle at `base`.
struct BandTarget {
  uint8_t* base = nullptr;
  int32_t rowBytes = 0;
  int32_t pixelBits = 32;  // 8 or 32: the band's memory
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  int32_t regionTop = 0, regionLeft = 0;
  int32_t firstTileRow = 0, endTileRow = 0, firstTileColumn = 0, endTileColumn = 0;
};

// The part of a 64 x 64 tile to write: tile rows [top, bottom) and columns
// [left, right), the first at the destination pointer.
struct TilePart {
  int32_t top = 0, left = 0, bottom = kTileSize, right = kTileSize;
};

// Working pixel formats of a band.
inline constexpr uint32_t kWorking8Bit = 8;
inline constexpr uint32_t kWorking32Bit = 32;
inline constexpr uint32_t kWorkingAYCC = fourcc("AYCC");

class JpegTileCodec {
 public:
  virtual ~JpegTileCodec() = default;
  // The next tile starts a new sequence: the codec prepares again.
  virtual void restartSequence() = 0;
  // Decodes one tile stream (with its tables in front when they changed).
  virtual Result decode(std::span<const uint8_t> stream, uint32_t inputCode, uint32_t workingFormat, uint8_t* destination,
                        int32_t rowBytes, const TilePart& part) = 0;
};

class Sharpener {
 public:
  virtual ~Sharpener() = default;
  virtual Result sharpen(const BandTarget& band, double filtering, double mtf) = 0;
};

struct MetadataText {
  uint32_t type;
  std::u16string text;
};

// The tiles of one stored resolution.
class Resolution {
 public:
  static constexpr uint32_t kStreamHeaderSize = 28;  // before the subimage header's fields and the tile data
  static constexpr uint32_t kMaxTiles = 1u << 20;

  Result open(const Storage& image, int32_t index, const PropertySet& contents);
  int32_t index() const { return index_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t tilesAcross() const { return across_; }
  uint32_t tileCount() const { return tiles_; }
  // Entry of tile i: offset, size, compression, subtype.
  std::array<uint32_t, 4> tile(uint32_t i) const;
  Result readTile(uint32_t i, std::vector<uint8_t>* bytes);

 private:
  int32_t index_ = -1;
  Storage storage_;
  std::unique_ptr<Stream> header_;
  std::unique_ptr<Stream> data_;
  int32_t width_ = 0, height_ = 0, across_ = 0;
  uint32_t tiles_ = 0;
  std::vector<uint8_t> table_;
};

class Image {
 public:
  Result open(const Storage& storage);
  int32_t resolutions() const { return resolutions_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  const ColorDescriptor& color() const { return color_; }
  // Display size in inches (0 when absent or without a height).
  float displayWidth() const { return displayWidth_; }
  float displayHeight() const { return displayHeight_; }
  const Storage& storage() const { return storage_; }
  const PropertySet* information() const { return info_.get(); }
  const PropertySet& contents() const { return *contents_; }
  Result useResolution(int32_t index, Resolution** out);

  // JPEG tables by index, loaded once per image.
  Result jpegTables(uint32_t index, std::span<const uint8_t>* out);
  uint32_t maxJpegTable() const { return maxTable_; }

 private:
  Storage storage_;
  std::unique_ptr<PropertySet> summary_, contents_, info_;
  int32_t resolutions_ = 0, width_ = 0, height_ = 0;
  float displayWidth_ = 0, displayHeight_ = 0;
  ColorDescriptor color_;
  std::unique_ptr<Resolution> current_;
  uint32_t maxTable_ = 0;
  std::vector<std::optional<std::vector<uint8_t>>> tables_;
};

class View {
 public:
  // Over a compound file whose root is a FlashPix image; the view owns it.
  static Result open(std::unique_ptr<CompoundFile> file, std::unique_ptr<View>* out);

  CompoundFile& file() { return *file_; }
  const ViewParameters& parameters() const { return parameters_; }
  Result openImage();
  Image* image() { return image_.get(); }
  Result fillInfo(FlashPixInfo* info);

  Result colorProfile(std::vector<uint8_t>* bytes);
  Result metadata(std::vector<MetadataText>* items);

  // Draws the tiles of a band at resolution r, then sharpens (when the view
  // filters) and converts its colours.
  Result render(int32_t resolution, double mtf, const BandTarget& band, JpegTileCodec& jpeg, Sharpener* sharpener);

 private:
  Result decodeTile(Resolution& r, uint32_t index, uint8_t* destination, const BandTarget& band, const TilePart& part,
                    JpegTileCodec& jpeg, uint32_t working);

  std::unique_ptr<CompoundFile> file_;
  Storage root_;
  std::unique_ptr<PropertySet> global_, dataObject_, transform_;
  int32_t output_ = 0, source_ = 0;
  ViewParameters parameters_;
  std::unique_ptr<Image> image_;
  ColorTables tables_;
  int32_t lastTable_ = -1;
  uint32_t lastInput_ = 0, lastWorking_ = 0;
};

// ---------------------------------------------------------------------------
// Choosing what to draw.

// The resolution that stands for a drawing and the destination size the
// matrix gives (inputs: image index, accuracy, the image's summary, the
// descriptor's size and the matrix's scale entries as reals, or none).
struct ResolutionChoice {
  int32_t index = 0;
  int32_t scaledWidth = 0, scaledHeight = 0;
};
struct MatrixScale {
  double m00, m01, m10, m11;
};
Result chooseResolution(int32_t imageIndex, int32_t accuracy, const FlashPixInfo& info, int32_t width, int32_t height,
                        const std::optional<MatrixScale>& matrix, ResolutionChoice* out);

// The sharpen strength for a resolution of (w, h) of an image of full
// height fullHeight drawn at (W, D).
double mtfValue(int32_t fullHeight, int32_t w, int32_t h, int32_t W, int32_t D);

// The tile-aligned region that covers a source rectangle (in descriptor
// pixels) at resolution size (rw, rh).
struct Region {
  int32_t top = 0, left = 0, bottom = 0, right = 0;          // aligned, resolution pixels
  int32_t srcTop = 0, srcLeft = 0, srcBottom = 0, srcRight = 0;  // the source, relative to the region
};
Result alignRegion(int32_t top, int32_t left, int32_t bottom, int32_t right, int32_t descriptorWidth,
                   int32_t descriptorHeight, int32_t rw, int32_t rh, Region* out);

}  // namespace velumar::flashpix
