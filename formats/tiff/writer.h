// TIFF writing: the directories a written file carries, their layout and
// their serialisation in either byte order (TIFF 6.0, section 2).
//
// Entries hold their values in the machine's order; layout gives every
// directory and every value of more than 4 bytes its file offset, and the
// serialiser writes header, directories, values and the appended block (a
// thumbnail) in the file's order. Strips go after dataStart(); their tables
// are filled with setValues() before or after the header is written.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/common/status.h"
#include "formats/tiff/directory.h"
#include "velumar/bytes.h"

namespace velumar::tiff {

struct OutputEntry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> value;  // count x element size bytes, machine order
  uint32_t valueOffset = 0;    // assigned by layout when the value is out of line

  uint32_t byteSize() const { return static_cast<uint32_t>(value.size()); }
  bool outOfLine() const { return value.size() > 4; }
};

// Index of a directory in the writer's list.
using DirectoryId = uint32_t;
inline constexpr DirectoryId kNoDirectory = UINT32_MAX;

struct OutputDirectory {
  std::vector<OutputEntry> entries;  // ascending by tag; equal tags in the order added
  DirectoryId next = kNoDirectory;   // its offset goes into the next-IFD field
  DirectoryId parent = kNoDirectory; // a sub-directory's parent and the tag pointing here
  uint16_t parentTag = 0;
  uint32_t fileOffset = 0;

  uint32_t byteSize() const { return static_cast<uint32_t>(entries.size()) * 12 + 6; }
  const OutputEntry* find(uint16_t tag) const;
};

class TiffFileWriter {
 public:
  // Directories and entries together are bounded so that every offset fits
  // the 32-bit fields of the file.
  static constexpr uint32_t kMaxEntries = 4096;
  static constexpr uint64_t kMaxValueBytes = 256u << 20;

  Status newDirectory(DirectoryId& id);
  Status setRoot(DirectoryId id);
  // Adds an entry with a zero-filled value, or a copy of `data` (machine
  // order, count x element size bytes) when it is given.
  Status addEntry(DirectoryId dir, uint16_t tag, uint16_t type, uint32_t count,
                  std::span<const uint8_t> data = {});
  // Convenience forms for the unsigned and text entries most tags use.
  Status addShorts(DirectoryId dir, uint16_t tag, std::span<const uint16_t> values);
  Status addLongs(DirectoryId dir, uint16_t tag, std::span<const uint32_t> values);
  Status addShort(DirectoryId dir, uint16_t tag, uint16_t v) { return addShorts(dir, tag, {&v, 1}); }
  Status addLong(DirectoryId dir, uint16_t tag, uint32_t v) { return addLongs(dir, tag, {&v, 1}); }
  Status addRational(DirectoryId dir, uint16_t tag, uint32_t numerator, uint32_t denominator);
  // ASCII entry: the text and one 0 byte.
  Status addAscii(DirectoryId dir, uint16_t tag, std::span<const uint8_t> text);
  // Copies `values` (machine order elements) into the first entry with the
  // tag from element `first` on.
  Status setValues(DirectoryId dir, uint16_t tag, uint32_t first, std::span<const uint8_t> values);
  Status setLong(DirectoryId dir, uint16_t tag, uint32_t index, uint32_t v);
  // Drops every entry with the tag.
  Status removeEntries(DirectoryId dir, uint16_t tag);
  Status linkNext(DirectoryId dir, DirectoryId following);
  // A LONG entry under `tag` in the parent that layout points at the new
  // directory.
  Status addSubDirectory(DirectoryId parent, uint16_t tag, DirectoryId& id);

  Status layOut();
  // Places a block (a thumbnail) at dataStart, once, before any strip.
  Status appendBlock(std::vector<uint8_t> block);
  uint32_t appendedOffset() const { return blockOffset_; }
  // Header, directories, values and the appended block, ending at dataStart.
  Status writeHeaderAndDirectories(ByteOrder order, std::vector<uint8_t>& out) const;

  bool laidOut() const { return laidOut_; }
  uint32_t dataStart() const { return dataStart_; }
  uint32_t dataPosition() const { return dataPosition_; }
  void setDataPosition(uint32_t p) { dataPosition_ = p; }
  DirectoryId root() const { return root_; }
  const std::vector<OutputDirectory>& directories() const { return dirs_; }
  void clear();

 private:
  Status editable(DirectoryId dir) const;

  std::vector<OutputDirectory> dirs_;
  DirectoryId root_ = kNoDirectory;
  bool laidOut_ = false;
  uint32_t entryTotal_ = 0;
  uint64_t valueTotal_ = 0;
  std::optional<std::vector<uint8_t>> block_;
  uint32_t blockOffset_ = 0;
  uint32_t dataStart_ = 0;
  uint32_t dataPosition_ = 0;
};

// Unit by which an element's bytes are reversed between byte orders: the
// halves of a rational separately, a DOUBLE whole.
constexpr uint32_t swapUnit(uint16_t type) {
  switch (type) {
    case kRational:
    case kSRational: return 4;
    default: return elementSize(type);
  }
}

// ---- Image layout -----------------------------------------------------------

// Depth codes for 16-bit samples, as the host names them.
inline constexpr uint32_t kDepthGrey16 = 0x62313667;   // 'b16g'
inline constexpr uint32_t kDepthGreyA16 = 0x62333261;  // 'b32a'
inline constexpr uint32_t kDepthRgb16 = 0x62343872;    // 'b48r'
inline constexpr uint32_t kDepthRgba16 = 0x62363461;   // 'b64a'

struct PixelLayout {
  uint32_t depth = 0;
  uint16_t bitsPerPixel = 0, samplesPerPixel = 0, bitsPerSample = 0, photometric = 0;
};

// The file layout for a writing depth; unsupported for a depth not written.
Status pixelLayoutFor(uint32_t depth, PixelLayout& layout);

struct StripLayout {
  uint32_t rowBytes = 0, rowsPerStrip = 0, stripCount = 0;
};

// Strips of about 8 KB: 8192 div rowBytes rows, at least 1, at most the
// height. Zero sizes and rows past the 32-bit file limit are refused.
Status stripLayoutFor(uint32_t width, uint32_t height, uint32_t bitsPerPixel, StripLayout& strips);

}  // namespace velumar::tiff
