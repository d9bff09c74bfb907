// CCITT facsimile decoding for TIFF strips and tiles: Compression 2
// (modified Huffman, ITU-T T.4 one-dimensional coding without EOLs, rows
// byte-aligned), 3 (T.4 Group 3, one- or two-dimensional rows, each
// introduced by an EOL) and 4 (T.6 Group 4, two-dimensional, no EOLs).
//
// The decoder works over the whole coded data of one strip or tile held in a
// byte span and hands every decoded row to a sink, one after another. It
// keeps per-row state only (the reference line and the line being decoded,
// held as lists of changing elements, plus one packed output row), never a
// page buffer, so a strip of any height costs O(width) memory.
//
// Output rows: ceil(width / 8) bytes, 1 bit per pixel, most significant bit
// first, a SET BIT MEANS BLACK (white runs give 0 bits, black runs 1 bits,
// whatever the PhotometricInterpretation says); bits past the width in the
// last byte are 0. The span handed to the sink is valid only during the call.
//
// Damage handling, by mode:
// - Compression 2 and Group 4 cannot resynchronise: an invalid code, an
//   EOL in a Compression 2 row, a run longer than the room left in the row,
//   or an extension code ends decoding with an error. In Group 4 an EOL
//   (the start of the end-of-facsimile-block) ends the coded data.
// - Group 3: a damaged row keeps the pixels of its complete codes, the rest
//   of it is white, and decoding picks up again at the next EOL; an EOL met
//   inside a row ends that row early (rest white) and introduces the next.
//   Runs longer than the room left are cut at the row end.
// - When the coded data ends (a code would need bits past the end of the
//   span, or the Group 4 EOL) before the last row, the row being decoded
//   keeps the pixels of its complete codes, the rest of the job is white,
//   and the outcome is ok: the job's rows are always all delivered unless an
//   error occurs. Empty input for a job with rows is an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "formats/common/status.h"
#include "resources/ids.h"
#include "velumar/errors.h"
#include "velumar/fourcc.h"

namespace velumar::tiff {

// The TIFF Compression values of the fax schemes.
enum class FaxKind : uint16_t {
  modifiedHuffman = 2,  // T.4 one-dimensional, no EOLs, rows byte-aligned
  group3 = 3,           // T.4 with EOLs (T4Options say whether 2-D rows occur)
  group4 = 4,           // T.6
};

// T4Options bits (TIFF 6.0, section 11). Only kT4TwoDimensional changes the
// decoding; fill bits are accepted whether or not the flag says so, and
// uncompressed mode is refused when the data uses it.
inline constexpr uint32_t kT4TwoDimensional = 1u << 0;
inline constexpr uint32_t kT4Uncompressed = 1u << 1;
inline constexpr uint32_t kT4FillBits = 1u << 2;

// Widest row the decoder accepts (a row buffer of 128 KiB). Fax pages are a
// few thousand pixels wide; wide bilevel scans stay well inside this.
inline constexpr uint32_t kMaxFaxWidth = 1u << 20;

struct FaxParams {
  uint32_t width = 0;      // pixels per row, 1 to kMaxFaxWidth
  uint32_t rows = 0;       // rows the strip or tile holds
  FaxKind kind = FaxKind::group4;
  uint32_t t4Options = 0;  // group3 only
  uint16_t fillOrder = 1;  // TIFF FillOrder: 1 = most significant bit first, 2 = least
};

enum class FaxStatus : uint8_t {
  ok,
  badParams,         // width 0 or above kMaxFaxWidth, unknown kind or fill order
  noMemory,          // the row buffers could not be allocated
  noData,            // empty input for a job with rows
  badCode,           // invalid code (Compression 2, Group 4) or EOL in a Compression 2 row
  runOverflow,       // run past the row end (Compression 2, Group 4)
  missingReference,  // Group 3 two-dimensional row as the first row of a strip
  unsupported,       // extension code (uncompressed mode) in the data
  stopped,           // the sink asked to stop
};

struct FaxOutcome {
  FaxStatus status = FaxStatus::ok;
  uint32_t rowsDelivered = 0;  // rows handed to the sink
  uint32_t codedRows = 0;      // of those, rows decoded to their end from the data; the row
                               // in which the data ended, and the white rows after it, are not
                               // counted
  uint32_t damagedRows = 0;    // Group 3 rows that ended early on a bad code or an EOL
};

// Receives decoded rows in order, row 0 first. Returning false stops the
// decoder (outcome stopped).
class FaxRowSink {
 public:
  virtual bool putRow(uint32_t row, std::span<const uint8_t> bits) = 0;

 protected:
  ~FaxRowSink() = default;
};

// Adapts a callable bool(uint32_t row, std::span<const uint8_t> bits).
template <class F>
class FaxRowCallback final : public FaxRowSink {
 public:
  explicit FaxRowCallback(F f) : f_(std::move(f)) {}
  bool putRow(uint32_t row, std::span<const uint8_t> bits) override { return f_(row, bits); }

 private:
  F f_;
};

// Bytes of one output row.
constexpr std::size_t faxRowBytes(uint32_t width) { return (std::size_t{width} + 7) / 8; }

FaxStatus checkFaxParams(const FaxParams& params);

// Decodes params.rows rows of data (the strip's or tile's bytes, exactly
// StripByteCounts long) into sink.
FaxOutcome decodeFax(std::span<const uint8_t> data, const FaxParams& params, FaxRowSink& sink);

// The shared status for a decoder outcome: bad parameters (a width from the
// file beyond the decoder's reach), codes and missing data are bad data,
// uncompressed mode is unsupported, memory is the host's memory error.
// stopped maps to success: the sink knows why it stopped.
Status toStatus(FaxStatus status);

// The decode-table resource of the TIFF codec: type 'tift', id -19135,
// named "TIFF fax decode tables LE", 28 692 bytes. The decoder builds its
// tables at compile time from the T.4 code lists and does not need it; the
// resource carries the same code lists as pages of 256 entries (value i16,
// length i16, little-endian) for the resource fork.
inline constexpr OSType kFaxTableResourceType = fourcc("tift");
inline constexpr int16_t kFaxTableResourceId = ids::kFaxTables;
inline constexpr char kFaxTableResourceName[] = "TIFF fax decode tables LE";
inline constexpr std::size_t kFaxTableResourceSize = 28692;
std::vector<uint8_t> buildFaxTableResource();

}  // namespace velumar::tiff
