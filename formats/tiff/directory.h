// TIFF file structure: header, image file directories (IFDs), their entries
// and the values the entries point at (TIFF 6.0, section 2).
//
// Everything here is structural: an entry is decoded and its value range
// checked against the file, but what a tag means is decided by the
// importer's description (describe.h) and the decoder's plan (plan.h), which
// apply different rules to the same directory.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "formats/common/byte_source.h"
#include "formats/common/status.h"
#include "velumar/bytes.h"

namespace velumar::tiff {

// Field types (TIFF 6.0, section 2, plus the 6.0 additions).
enum FieldType : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
  kFloat = 11,
  kDouble = 12,
};

// Bytes per element; types outside the table count as one byte.
constexpr uint32_t elementSize(uint16_t type) {
  switch (type) {
    case kShort:
    case kSShort: return 2;
    case kLong:
    case kSLong:
    case kFloat: return 4;
    case kRational:
    case kSRational:
    case kDouble: return 8;
    default: return 1;
  }
}

namespace tag {
inline constexpr uint16_t kNewSubfileType = 254;
inline constexpr uint16_t kImageWidth = 256;
inline constexpr uint16_t kImageLength = 257;
inline constexpr uint16_t kBitsPerSample = 258;
inline constexpr uint16_t kCompression = 259;
inline constexpr uint16_t kPhotometric = 262;
inline constexpr uint16_t kFillOrder = 266;
inline constexpr uint16_t kDocumentName = 269;
inline constexpr uint16_t kImageDescription = 270;
inline constexpr uint16_t kMake = 271;
inline constexpr uint16_t kModel = 272;
inline constexpr uint16_t kStripOffsets = 273;
inline constexpr uint16_t kOrientation = 274;
inline constexpr uint16_t kSamplesPerPixel = 277;
inline constexpr uint16_t kRowsPerStrip = 278;
inline constexpr uint16_t kStripByteCounts = 279;
inline constexpr uint16_t kXResolution = 282;
inline constexpr uint16_t kYResolution = 283;
inline constexpr uint16_t kPlanarConfiguration = 284;
inline constexpr uint16_t kT4Options = 292;
inline constexpr uint16_t kT6Options = 293;
inline constexpr uint16_t kResolutionUnit = 296;
inline constexpr uint16_t kTransferFunction = 301;
inline constexpr uint16_t kSoftware = 305;
inline constexpr uint16_t kDateTime = 306;
inline constexpr uint16_t kArtist = 315;
inline constexpr uint16_t kHostComputer = 316;
inline constexpr uint16_t kPredictor = 317;
inline constexpr uint16_t kWhitePoint = 318;
inline constexpr uint16_t kPrimaryChromaticities = 319;
inline constexpr uint16_t kColorMap = 320;
inline constexpr uint16_t kTileWidth = 322;
inline constexpr uint16_t kTileLength = 323;
inline constexpr uint16_t kTileOffsets = 324;
inline constexpr uint16_t kTileByteCounts = 325;
inline constexpr uint16_t kSubIFDs = 330;
inline constexpr uint16_t kInkSet = 332;
inline constexpr uint16_t kExtraSamples = 338;
inline constexpr uint16_t kSampleFormat = 339;
inline constexpr uint16_t kTransferRange = 342;
inline constexpr uint16_t kJpegProc = 512;
inline constexpr uint16_t kJpegInterchangeFormat = 513;
inline constexpr uint16_t kJpegInterchangeFormatLength = 514;
inline constexpr uint16_t kJpegRestartInterval = 515;
inline constexpr uint16_t kJpegLosslessPredictors = 517;
inline constexpr uint16_t kJpegPointTransforms = 518;
inline constexpr uint16_t kJpegQTables = 519;
inline constexpr uint16_t kJpegDCTables = 520;
inline constexpr uint16_t kJpegACTables = 521;
inline constexpr uint16_t kYCbCrCoefficients = 529;
inline constexpr uint16_t kYCbCrSubSampling = 530;
inline constexpr uint16_t kYCbCrPositioning = 531;
inline constexpr uint16_t kReferenceBlackWhite = 532;
inline constexpr uint16_t kCopyright = 33432;
inline constexpr uint16_t kPhotoshopResources = 34377;
inline constexpr uint16_t kExifIfd = 34665;
inline constexpr uint16_t kIccProfile = 34675;
inline constexpr uint16_t kGpsIfd = 34853;
}  // namespace tag

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kEntrySize = 12;
inline constexpr uint16_t kTiffMagic = 42;

// Compression values (TIFF 6.0, sections 3, 9, 10, 11, 13 and 22).
inline constexpr uint16_t kCompressionNone = 1;
inline constexpr uint16_t kCompressionModifiedHuffman = 2;  // CCITT T.4 one-dimensional, no EOLs
inline constexpr uint16_t kCompressionFaxGroup3 = 3;
inline constexpr uint16_t kCompressionFaxGroup4 = 4;
inline constexpr uint16_t kCompressionLzw = 5;
inline constexpr uint16_t kCompressionOldJpeg = 6;
inline constexpr uint16_t kCompressionJpeg = 7;
inline constexpr uint16_t kCompressionPackBits = 32773;

// PlanarConfiguration and Predictor values (TIFF 6.0, sections 3 and 14).
inline constexpr uint16_t kPlanarContiguous = 1;
inline constexpr uint16_t kPlanarSeparate = 2;
inline constexpr uint16_t kPredictorNone = 1;
inline constexpr uint16_t kPredictorHorizontal = 2;

// ExtraSamples values (TIFF 6.0, section 18).
inline constexpr uint16_t kExtraSampleUnspecified = 0;
inline constexpr uint16_t kExtraSampleAssociatedAlpha = 1;
inline constexpr uint16_t kExtraSampleUnassociatedAlpha = 2;

// A next-directory link that some writers leave where 0 belongs; it ends
// the chain as 0 does.
inline constexpr uint32_t kEndOfChainQuirk = 0x00080008;

// The longest directory chain followed: 10001 images.
inline constexpr uint32_t kMaxImages = 10001;

struct Header {
  ByteOrder order = ByteOrder::big;
  uint32_t firstDirectory = 0;
};

// True for "II" 42 or "MM" 42 in the first four bytes.
bool looksLikeTiff(std::span<const uint8_t> firstBytes);

// Reads and checks the 8-byte header: malformed for a wrong mark or magic.
Status readHeader(ByteSource& source, Header& header);

// One directory entry.
struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t elementSize = 1;
  bool isInline = false;      // count x element size below 5: values in the entry itself
  bool fits = false;          // the values lie inside the file
  uint32_t inlineValue = 0;   // inline entries: the first element, by its size; else 0
  uint64_t valuePosition = 0; // file position of the values (the entry's own field when inline)
  uint16_t index = 0;         // position of the entry in its directory
  uint8_t inlineBytes[4] = {};

  uint64_t byteSize() const { return uint64_t(count) * elementSize; }
  bool isShortOrLong() const { return type == kShort || type == kLong; }
};

class Directory {
 public:
  uint32_t offset = 0;
  uint32_t next = 0;
  ByteOrder order = ByteOrder::big;
  std::vector<Entry> entries;  // in file order, each tag once (its first entry)

  const Entry* find(uint16_t tag) const;
  bool has(uint16_t tagNumber) const { return find(tagNumber) != nullptr; }
};

// Reads the directory at offset: its entry count, every entry (a repeated
// tag keeps its first entry) and the link to the next directory. The entries must lie inside the file (truncated
// otherwise); a value range outside the file only marks its entry as not
// fitting, so that an unused broken tag does not spoil the image.
Status readDirectory(ByteSource& source, ByteOrder order, uint32_t offset, Directory& directory);

// Offset of directory `index` (1 = the first) along the chain. A chain that
// ends (link 0 or the quirk link), loops, leaves the file or grows past
// kMaxImages before the index is reached gives Fault::noSuchImage.
Status findDirectory(ByteSource& source, const Header& header, uint32_t index, uint32_t& offset);

// Number of images: the distinct directories of the chain, at most
// kMaxImages. With `embedded`, a second directory that holds a
// JPEGInterchangeFormatLength of 0 is no image, so the count stays 1.
Status countImages(ByteSource& source, bool embedded, uint32_t& count);

// Value access. Each reads inline values from the entry and others from the
// file, after checking that the values lie inside it (truncated otherwise).

// Elements [first, first + out.size()) of a BYTE, SHORT or LONG entry.
Status readUnsignedRange(ByteSource& source, ByteOrder order, const Entry& entry, uint64_t first,
                         std::span<uint32_t> out);
// Element `i` of a BYTE, SHORT or LONG entry.
Status readUnsigned(ByteSource& source, ByteOrder order, const Entry& entry, uint32_t i, uint32_t& value);
// The first `out.size()` elements; a count of 1 fills every output with the
// one value (as in a BitsPerSample written once for every sample).
Status readUnsignedArray(ByteSource& source, ByteOrder order, const Entry& entry, std::span<uint32_t> out);
// Whether every value of a BYTE, SHORT or LONG entry equals `value`.
Status allValuesAre(ByteSource& source, ByteOrder order, const Entry& entry, uint32_t value, bool& result);
// Element `i` of a RATIONAL or SRATIONAL entry.
Status readRational(ByteSource& source, ByteOrder order, const Entry& entry, uint32_t i, uint32_t& numerator,
                    uint32_t& denominator);
// All value bytes as stored, at most maxBytes (unsupported past it).
Status readRawBytes(ByteSource& source, const Entry& entry, uint64_t maxBytes, std::vector<uint8_t>& out);
// The value bytes with every element in big-endian order: 2- and 4-byte
// elements reversed from a little-endian file, the two halves of a rational
// each reversed, a DOUBLE reversed whole.
Status readValuesBigEndian(ByteSource& source, ByteOrder order, const Entry& entry, uint64_t maxBytes,
                           std::vector<uint8_t>& out);

}  // namespace velumar::tiff
