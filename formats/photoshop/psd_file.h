// The structure of a Photoshop file as this importer reads it: the header,
// the colour mode data (the palette of indexed files), where the image
// resources lie, the layer records, and where the composite image's data
// start. All integers in the file are big-endian; positions count from the
// start of the file.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "velumar/fourcc.h"
#include "velumar/types.h"

namespace velumar::photoshop {

inline constexpr OSType kSignature = fourcc("8BPS");
inline constexpr OSType kResourceSignature = fourcc("8BIM");
inline constexpr std::size_t kHeaderSize = 26;
inline constexpr std::size_t kPaletteSize = 768;
// The descriptor holds 16-bit sizes.
inline constexpr uint32_t kLargestSide = 32767;

enum ColorMode : uint16_t {
  kBitmapMode = 0,
  kGrayscaleMode = 1,
  kIndexedMode = 2,
  kRGBMode = 3,
  kCMYKMode = 4,
  kMultichannelMode = 7,
  kDuotoneMode = 8,
  kLabMode = 9,
};

// Compression codes of image data.
inline constexpr uint16_t kRawData = 0;
inline constexpr uint16_t kRunLengthData = 1;
// The compression a layer's image reports: every channel carries its own code.
inline constexpr uint16_t kLayerData = 3;

struct Header {
  uint16_t version = 0;
  uint16_t channels = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  uint16_t bitsPerChannel = 0;
  uint16_t colorMode = 0;
};

struct LayerRecord {
  int32_t top = 0, left = 0, bottom = 0, right = 0;
  uint16_t channels = 0;
  std::vector<int16_t> channelIds;   // -1 transparency, 0, 1, ... colours, -2 and below masks
  uint64_t dataPosition = 0;
  uint64_t dataLength = 0;
  OSType blendMode = 0;
  uint8_t opacity = 0, clipping = 0, flags = 0;
  uint64_t namePosition = 0;         // the length-prefixed name, 0 if none
  uint64_t unicodeNamePosition = 0;  // the "luni" data (count, UTF-16BE), 0 if none
};

struct PsdFile {
  Header header;
  std::array<uint8_t, kPaletteSize> palette{};  // indexed files: 256 red, 256 green, 256 blue
  uint64_t resourcesPosition = 0;               // the first resource block
  uint32_t resourcesLength = 0;
  std::vector<LayerRecord> layers;
  uint16_t compression = 0;                     // of the composite image
  uint64_t compositePosition = 0;               // just after the composite's compression code
};

// What the importer describes: the composite (index 1) or one layer.
struct ImageInfo {
  Header header;           // channels, height and width are the layer's for a layer
  uint16_t compression = 0;
  int32_t layerCount = 0;
  uint64_t dataOffset = 0;
  uint64_t dataSize = 0;
  int32_t left = 0, top = 0;
  OSType blendMode = 0;
  uint8_t opacity = 255, clipping = 0, flags = 0;
  uint64_t namePosition = 0;
  uint64_t unicodeNamePosition = 0;
  std::vector<int16_t> channelIds;  // a layer's, in the order of its channel data
};

// Random access to the file's bytes; reads outside size() are refused.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t size() const = 0;
  // Reads dst.size() bytes at position: kEndOfDataError past the end, or a
  // host read error.
  virtual OSErr read(uint64_t position, std::span<uint8_t> dst) = 0;
};

// A file in memory.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  OSErr read(uint64_t position, std::span<uint8_t> dst) override;

 private:
  std::span<const uint8_t> bytes_;
};

// True for the 26 header bytes of a file this importer takes.
bool looksLikePsd(std::span<const uint8_t> header);

// Reads the structure; bad structure is kCodecDataError (-8969), data
// ending early the source's error.
OSErr parsePsdFile(ByteSource& source, PsdFile& file);

// The image of a 1-based index (0 counts as 1): 1 the composite, k >= 2
// layer k - 2. An index past the last layer is kParamError.
OSErr selectImage(const PsdFile& file, uint64_t fileSize, int32_t index, ImageInfo& info);

// The length-prefixed layer name at position, or the "luni" name's UTF-16BE
// bytes; empty when there is none.
OSErr readLayerName(ByteSource& source, uint64_t position, std::vector<uint8_t>& name);
OSErr readUnicodeLayerName(ByteSource& source, uint64_t position, std::vector<uint8_t>& utf16);

}  // namespace velumar::photoshop
