// The TIFF decompressor's reading of a directory: which row decoder, which
// sample layout and destination format, and where the strips or tiles are.
//
// The decompressor does not trust the importer's description: it reads the
// header and directory again, checks them against what the image
// descriptor and its extensions promised (DecodeExpectations), and produces
// a DecodePlan that decode.h walks.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "formats/common/byte_source.h"
#include "formats/common/rows.h"
#include "formats/common/status.h"
#include "formats/tiff/directory.h"
#include "velumar/fourcc.h"

namespace velumar::tiff {

enum class Codec : uint8_t { none, packBits, lzw, fax };

// CCITT modes, numbered as the fax decoder takes them.
enum class FaxMode : uint8_t { modifiedHuffman = 0, group3TwoD = 1, group3OneD = 2, group4 = 3 };

// What the image descriptor and its extensions say. The file's image may
// not be larger than the descriptor; its strips and tiles must have the
// sizes the descriptor was built for.
struct DecodeExpectations {
  uint32_t width = 0;           // descriptor width and height; 0 = no limit
  uint32_t height = 0;
  uint32_t rowsPerStrip = 0;    // 'strp', 0 when absent
  uint32_t tileWidth = 0;       // 'tile', 0 when absent
  uint32_t tileHeight = 0;
  uint32_t imageIndex = 1;      // 'indx'
  OSType destinationFormat = 0; // the destination's pixel format; a deep one gets full precision
  bool operator==(const DecodeExpectations&) const = default;
};

struct UnitLayout {
  bool tiled = false;
  uint32_t unitWidth = 0;       // pixels per row of a unit: ImageWidth, or TileWidth
  uint32_t unitHeight = 0;      // rows per unit: RowsPerStrip, or TileLength
  uint32_t across = 1;          // units per row of units
  uint32_t down = 1;            // rows of units
  uint32_t perPlane = 1;
  uint32_t planes = 1;
  Entry offsets;
  Entry byteCounts;
  bool derivedByteCount = false;  // one uncompressed strip without StripByteCounts
  uint32_t derivedCount = 0;
};

struct DecodePlan {
  ByteOrder order = ByteOrder::big;
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t compression = 1;
  uint16_t photometric = 0;     // as in the file
  Codec codec = Codec::none;
  FaxMode faxMode = FaxMode::modifiedHuffman;
  bool reverseFill = false;     // FillOrder 2: bytes are read least significant bit first
  uint32_t t4Options = 0;
  bool predictor = false;
  RowFormat format;             // plane 0; formatForPlane() for the others
  std::shared_ptr<const std::array<uint32_t, 256>> palette;  // palette with alpha
  UnitLayout layout;
  // Destination extent the decoder writes: edge tiles and whole YCbCr blocks
  // reach past the image into the destination's extra width and height.
  uint32_t paddedWidth = 0;
  uint32_t paddedHeight = 0;
  uint64_t fileSize = 0;

  RowFormat formatForPlane(uint32_t plane) const;
  DestFormat destination() const { return destinationFormat(format); }
  uint32_t destinationBitsPerPixel() const { return velumar::destinationBitsPerPixel(format); }
};

Status planDecode(ByteSource& source, const DecodeExpectations& expect, DecodePlan& plan);

}  // namespace velumar::tiff
