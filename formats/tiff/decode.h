// Decoding strips and tiles into destination rows.
//
// Two levels:
//  - UnitDecoder decodes one strip or tile, fed its compressed bytes in
//    pieces of any size, and writes each row converted into the memory a
//    RowSink gives for it. Working memory is one source row plus a little
//    slack (and the 32 KB LZW table), never the strip or the image.
//  - decodeBand() walks the strips or tiles (and planes) that cover a band
//    of image rows, reads their bytes through the ByteSource in bounded
//    pieces and places their rows through a PixelSink.
//
// Fax strips (Compression 2, 3, 4) are decoded by a FaxDecoder the caller
// supplies (the fax row decoder lives in its own files); without one they
// fail as unsupported.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "formats/common/byte_source.h"
#include "formats/common/packbits.h"
#include "formats/common/rows.h"
#include "formats/common/status.h"
#include "formats/tiff/lzw.h"
#include "formats/tiff/plan.h"
#include "formats/tiff/predictor.h"
#include "formats/tiff/row_buffer.h"

namespace velumar::tiff {

// Where the rows of one strip or tile go.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Memory for row `index` of the unit (0 = its top row), with room for
  // destinationRowBytes(format, unit width) bytes; planar rows write only
  // their byte lane, so the memory must hold what earlier planes wrote.
  // Null drops the row (it is converted into scratch memory).
  virtual uint8_t* row(uint32_t index) = 0;
  // The unit's data ended (an LZW end code, a fax page's end) before row
  // `index`: that row and those after it keep what they held.
  virtual void dataEnded(uint32_t /*index*/) {}
};

// One strip or tile to decode.
struct UnitJob {
  uint32_t width = 0;   // pixels per row: ImageWidth for strips, TileWidth for tiles
  uint32_t rows = 0;    // image rows to produce
  uint32_t plane = 0;   // planar images: the sample this unit holds
};

// ---- Fax hook -------------------------------------------------------------

struct FaxUnit {
  uint32_t width = 0;
  uint32_t rows = 0;
  FaxMode mode = FaxMode::modifiedHuffman;
  bool reverseFill = false;   // FillOrder 2
  uint32_t t4Options = 0;
};

// Receives decoded fax rows: ceil(width / 8) bytes, most significant bit
// first, a set bit is black.
class FaxRowTarget {
 public:
  virtual ~FaxRowTarget() = default;
  virtual Status row(uint32_t index, std::span<const uint8_t> bits) = 0;
  // The data ended before row `index`; the rows from there came out white.
  virtual void dataEnded(uint32_t /*index*/) {}
};

// A CCITT T.4 / T.6 row decoder for one strip or tile. It delivers the
// unit's rows in order; rows it does not deliver are left white.
class FaxDecoder {
 public:
  virtual ~FaxDecoder() = default;
  virtual Status decode(const FaxUnit& unit, std::span<const uint8_t> input, FaxRowTarget& target) = 0;
};

// ---- One unit ---------------------------------------------------------------

class UnitDecoder final : private RowConsumer {
 public:
  // `lzwHistory`: output the LZW decoder keeps to copy strings from (see
  // LzwDecoder; tests make it small).
  explicit UnitDecoder(std::size_t lzwHistory = LzwDecoder::kHistory);
  ~UnitDecoder() override;

  // Prepares for one unit. Fax plans do not use UnitDecoder (decodeUnit()).
  Status begin(const DecodePlan& plan, const UnitJob& job, RowSink& sink);
  // The next piece of the unit's compressed bytes.
  Status feed(std::span<const uint8_t> bytes);
  // The unit's bytes are all fed. A row cut short is written with the rest
  // zero; rows still missing are bad data, except after an LZW
  // end-of-information code (they stay as they are).
  Status finish();
  // True when no more bytes are wanted (all rows produced, or LZW ended).
  bool complete() const;

  // Bytes of one source row and number of source rows, for the job begun.
  std::size_t sourceRowBytes() const { return rowBytes_; }
  uint64_t sourceBytesNeeded() const { return uint64_t(rowBytes_) * sourceRows_; }

 private:
  Status row(const uint8_t* bytes) override;

  Codec codec_ = Codec::none;
  RowFormat format_;
  std::optional<RowConverter> converter_;
  RowBuffer buffer_;
  PackBitsDecoder packBits_;
  std::unique_ptr<LzwDecoder> lzw_;
  std::size_t lzwHistory_;
  RowSink* sink_ = nullptr;
  uint32_t width_ = 0;
  uint32_t rowsPerSource_ = 1;
  uint32_t nextRow_ = 0;
  uint32_t sourceRows_ = 0;
  std::size_t rowBytes_ = 0;
  std::vector<uint8_t> scratch_;
  std::size_t destRowBytes_ = 0;
};

// Decodes one whole unit from its bytes (any codec; fax through `fax`).
Status decodeUnit(const DecodePlan& plan, const UnitJob& job, std::span<const uint8_t> bytes, RowSink& sink,
                  FaxDecoder* fax);

// ---- Bands ------------------------------------------------------------------

// Where decoded rows land in the destination.
class PixelSink {
 public:
  virtual ~PixelSink() = default;
  // Memory of destination row y (0 = the image's top) from pixel column x
  // on, with room for one unit row in the plan's destination format (rows
  // and columns run up to the plan's padded size). Null drops the row.
  virtual uint8_t* row(uint32_t y, uint32_t x) = 0;
  // Called after each strip or tile; a status other than success (for
  // example Fault::stopped from a progress callback) ends the band.
  virtual Status unitDone(uint32_t /*done*/, uint32_t /*total*/) { return Status::success(); }
  // A unit's data ended before image row y, which the band wanted.
  virtual void dataEnded(uint32_t /*y*/) {}
};

struct BandRequest {
  uint32_t startLine = 0;
  uint32_t stopLine = UINT32_MAX;  // clipped to the image height
};

// Decodes the strips or tiles covering [startLine, stopLine) of every plane.
// The first error ends the band; rows already written stay.
Status decodeBand(ByteSource& source, const DecodePlan& plan, const BandRequest& band, PixelSink& sink,
                  FaxDecoder* fax = nullptr);

// Offsets and byte counts of the strips or tiles, read on demand a window
// at a time so that a table of any length costs a fixed amount of memory.
class UnitTable {
 public:
  UnitTable(ByteSource& source, const DecodePlan& plan) : source_(source), plan_(plan) {}
  Status get(uint32_t index, uint32_t& offset, uint32_t& byteCount);

 private:
  static constexpr uint32_t kWindow = 128;
  ByteSource& source_;
  const DecodePlan& plan_;
  uint32_t first_ = 0;
  uint32_t count_ = 0;
  uint32_t offsets_[kWindow] = {};
  uint32_t byteCounts_[kWindow] = {};
};

}  // namespace velumar::tiff
