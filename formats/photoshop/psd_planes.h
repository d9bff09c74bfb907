// Planar channel data into destination pixels.
//
// A Photoshop image stores each channel as a plane of rows, raw or packed
// with PackBits: the composite with one compression for the whole image and
// a table of packed row lengths up front, each layer with a compression
// code (and its own table) per channel. The decoder locates every row of
// the channels it reads once per image, then turns any run of rows into
// destination pixels through a buffer of planes, or straight into the
// destination when no conversion is needed.
#pragma once
#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/common/codec_data_stream.h"
#include "velumar/types.h"

namespace velumar::photoshop {

// What the destination receives.
enum class OutputKind : uint8_t {
  rgb,          // by depth: 1-bit or 8-bit rows as stored, 32-bit A R G B
  cmyk,         // bytes 255 - C, 255 - M, 255 - Y, 255 - K (the file stores 255 - ink)
  grey16,       // 'b16g': one 16-bit word
  greyAlpha32,  // 'b32a': 16-bit alpha, 16-bit grey
  rgb48,        // 'b48r': 16-bit R, G, B
  argb64,       // 'b64a': 16-bit A, R, G, B
};
std::optional<OutputKind> outputKindOf(OSType code);

struct PlaneLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  uint32_t bytesPerSample = 1;  // 1 or 2
  bool runLength = false;       // rows are PackBits-packed (composite) or carry codes (layer)
  bool layerData = false;       // each channel starts with its own compression code
  int16_t depth = 0;            // descriptor depth: 1, 8, 24, 32 or 40
  // Layer data: the position of the channel with id -1 (transparency), 0,
  // 1, 2 and 3 (colours), -1 where the layer has none; all -1 when the ids
  // are not known, and channels are then taken by position.
  std::array<int32_t, 5> idPositions{-1, -1, -1, -1, -1};
};

class PlaneDecoder {
 public:
  // Chooses the channels to read and the conversion. kCodecDataError for an
  // output the layout cannot give, kParamError for 'rgb ' output at a depth
  // it does not draw.
  OSErr configure(const PlaneLayout& layout, OutputKind kind, uint16_t transferMode);

  // Locates every row of the channels read: the packed row lengths of the
  // composite, or each layer channel's code and lengths. Once per image.
  OSErr locateRows(formats::CodecDataStream& stream);
  bool rowsLocated() const { return located_; }

  // Plane buffer bytes one row of the image needs; 0 when rows go straight
  // into the destination.
  std::size_t planeBytesPerRow() const;

  // Decodes image rows [first, first + count) into destination rows of
  // rowBytes bytes each, through `planes` (a whole number of rows of
  // planeBytesPerRow(), at least one when that is not 0).
  OSErr decodeRows(formats::CodecDataStream& stream, uint32_t first, uint32_t count, uint8_t* destination, int64_t rowBytes,
                   std::span<uint8_t> planes);

 private:
  struct ChannelRows {
    bool raw = true;
    uint64_t base = 0;              // raw: the first row
    std::vector<uint64_t> starts;   // packed: height + 1 positions
  };
  enum class Convert : uint8_t { straight, highBytes, argb, argbAlpha, cmyk, words };

  std::size_t rowLength() const;  // bytes of one stored row of one channel
  OSErr readChannelRows(formats::CodecDataStream& stream, const ChannelRows& rows, uint32_t first, uint32_t count,
                        uint8_t* out, int64_t stride) const;
  void convertRows(std::span<uint8_t> planes, uint32_t count, uint8_t* destination, int64_t rowBytes) const;

  PlaneLayout layout_;
  OutputKind kind_ = OutputKind::rgb;
  Convert convert_ = Convert::straight;
  uint16_t transferMode_ = 0;
  std::vector<uint32_t> slots_;       // channels read, in the order the conversion takes them
  std::vector<ChannelRows> rows_;     // per slot
  bool located_ = false;
  bool invert_ = false;
};

// One destination row of 32-bit A R G B pixels from 8-bit colour planes and
// an alpha plane, by transfer mode (the host's alpha modes, dither bit
// cleared: kStraightAlphaMode and the two premultiplied ones); any other
// mode writes the alpha sample as A.
void compositeArgbRow(const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* alpha, uint8_t* destination,
                      std::size_t width, uint16_t transferMode);

}  // namespace velumar::photoshop
