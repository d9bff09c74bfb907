/*
 * Collects TIFF directories in memory, gives them file offsets and serialises them in either byte
 * order. Directories and entries are added first; layOut then fixes every offset and closes the
 * structure to further edits, after which one block may be appended and the header written. Values
 * can still be overwritten after layout because their sizes stay the same, which is how strip
 * tables get filled late. The writer checks its position against the planned offsets as it goes,
 * so layOut and writeHeaderAndDirectories must change together. The end of the code chooses pixel
 * formats and strip sizes.
 */
#include "formats/tiff/writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace velumar::tiff {

// Returns the first entry with the tag, or null. The pointer is into the entries vector, so adding
// or removing entries can invalidate it.
const OutputEntry* OutputDirectory::find(uint16_t tag) const {
  for (const auto& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

// Guards the calls that change structure: once offsets are assigned, a new or removed entry would
// shift everything behind it.
Status TiffFileWriter::editable(DirectoryId dir) const {
  if (laidOut_) return badRequest("directories are laid out");
  if (dir >= dirs_.size()) return badRequest("no such directory");
  return Status::success();
}

// The id is the index in dirs_. Directories are not removed singly, so an id stays valid until
// clear().
Status TiffFileWriter::newDirectory(DirectoryId& id) {
  if (laidOut_) return badRequest("directories are laid out");
  if (dirs_.size() >= 64) return badRequest("too many directories");
  id = static_cast<DirectoryId>(dirs_.size());
  dirs_.emplace_back();
  return Status::success();
}

Status TiffFileWriter::setRoot(DirectoryId id) {
  VELUMAR_TRY(editable(id));
  root_ = id;
  return Status::success();
}

Status TiffFileWriter::addEntry(DirectoryId dir, uint16_t tag, uint16_t type, uint32_t count,
                                std::span<const uint8_t> data) {
  VELUMAR_TRY(editable(dir));
  const uint64_t size = uint64_t(count) * elementSize(type);
  // Empty data skips the size check and asks for a zero-filled value, a placeholder to be filled
  // later through setValues.
  if (!data.empty() && data.size() != size) return badRequest("value size differs from its count");
  // Both totals run over all directories together, not per directory; layOut relies on them to
  // stay within 32-bit offsets.
  if (entryTotal_ >= kMaxEntries || valueTotal_ + size > kMaxValueBytes) return badRequest("directories too large");
  OutputEntry entry{tag, type, count, {}, 0};
  if (data.empty()) entry.value.assign(size, 0);
  else entry.value.assign(data.begin(), data.end());
  auto& entries = dirs_[dir].entries;
  // Before the first greater tag, so equal tags keep the order they came in.
  auto at = std::upper_bound(entries.begin(), entries.end(), tag,
                             [](uint16_t t, const OutputEntry& e) { return t < e.tag; });
  entries.insert(at, std::move(entry));
  ++entryTotal_;
  valueTotal_ += size;
  return Status::success();
}

namespace {
// Keeps the machine's byte order; putValue does any swapping when the file is written.
template <typename T>
std::vector<uint8_t> nativeBytes(std::span<const T> values) {
  std::vector<uint8_t> bytes(values.size_bytes());
  if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}
}  // namespace

// An empty list is refused here because addEntry would accept it as an entry with count 0.
Status TiffFileWriter::addShorts(DirectoryId dir, uint16_t tag, std::span<const uint16_t> values) {
  if (values.empty()) return badRequest("empty entry");
  return addEntry(dir, tag, kShort, static_cast<uint32_t>(values.size()), nativeBytes(values));
}

Status TiffFileWriter::addLongs(DirectoryId dir, uint16_t tag, std::span<const uint32_t> values) {
  if (values.empty()) return badRequest("empty entry");
  return addEntry(dir, tag, kLong, static_cast<uint32_t>(values.size()), nativeBytes(values));
}

// One RATIONAL is a single element of 8 bytes, so it is stored out of line.
Status TiffFileWriter::addRational(DirectoryId dir, uint16_t tag, uint32_t numerator, uint32_t denominator) {
  const uint32_t pair[2] = {numerator, denominator};
  return addEntry(dir, tag, kRational, 1, nativeBytes(std::span<const uint32_t>(pair)));
}

// The count includes the final 0 byte: a text of 7 characters gives count 8. The length test is
// strict so that this byte still fits the limit.
Status TiffFileWriter::addAscii(DirectoryId dir, uint16_t tag, std::span<const uint8_t> text) {
  if (text.size() >= kMaxValueBytes) return badRequest("text too long");
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return addEntry(dir, tag, kAscii, static_cast<uint32_t>(bytes.size()), bytes);
}

// Does not call editable, so it also works after layout. The entry's size cannot change here, only
// its bytes.
Status TiffFileWriter::setValues(DirectoryId dir, uint16_t tag, uint32_t first, std::span<const uint8_t> values) {
  if (dir >= dirs_.size()) return badRequest("no such directory");
  for (auto& e : dirs_[dir].entries) {
    if (e.tag != tag) continue;
    const uint64_t size = elementSize(e.type);
    if (values.size() % size != 0 || uint64_t(first) + values.size() / size > e.count)
      return badRequest("values beyond the entry's count");
    // first counts elements, not bytes: first = 2 in a LONG entry starts at byte 8.
    if (!values.empty()) std::memcpy(e.value.data() + first * size, values.data(), values.size());
    return Status::success();
  }
  return badRequest("no entry with the tag");
}

// index is in elements of the entry's own type, so the tag should name a LONG entry.
Status TiffFileWriter::setLong(DirectoryId dir, uint16_t tag, uint32_t index, uint32_t v) {
  return setValues(dir, tag, index, nativeBytes(std::span<const uint32_t>(&v, 1)));
}

Status TiffFileWriter::removeEntries(DirectoryId dir, uint16_t tag) {
  VELUMAR_TRY(editable(dir));
  auto& entries = dirs_[dir].entries;
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->tag != tag) {
      ++it;
      continue;
    }
    // Both totals are given back, so the freed room counts towards the limits again.
    --entryTotal_;
    valueTotal_ -= it->value.size();
    it = entries.erase(it);
  }
  return Status::success();
}

// Passing kNoDirectory as following ends the chain, which is written as offset 0.
Status TiffFileWriter::linkNext(DirectoryId dir, DirectoryId following) {
  VELUMAR_TRY(editable(dir));
  if (following != kNoDirectory && following >= dirs_.size()) return badRequest("no such directory");
  dirs_[dir].next = following;
  return Status::success();
}

// addEntry runs first and so validates the parent. The value stays 0 until layOut stores the
// child's offset, found again through parent and parentTag.
Status TiffFileWriter::addSubDirectory(DirectoryId parent, uint16_t tag, DirectoryId& id) {
  VELUMAR_TRY(addEntry(parent, tag, kLong, 1));
  VELUMAR_TRY(newDirectory(id));
  dirs_[id].parent = parent;
  dirs_[id].parentTag = tag;
  return Status::success();
}

// Places each directory, followed directly by its own out-of-line values. A first directory with 2
// entries, one holding 8 bytes, starts at 8, takes 2 * 12 + 6 = 30 bytes, has its value at 38, and
// the next directory starts at 46.
Status TiffFileWriter::layOut() {
  if (laidOut_) return badRequest("directories are laid out");
  uint64_t position = 8;
  for (auto& dir : dirs_) {
    dir.fileOffset = static_cast<uint32_t>(position);
    position += dir.byteSize();
    for (auto& e : dir.entries) {
      if (!e.outOfLine()) continue;
      e.valueOffset = static_cast<uint32_t>(position);
      position += e.byteSize();
      // Keeps offsets even, as TIFF requires. The header and directories have even sizes, so only
      // an odd-sized value can need the pad byte.
      position += position & 1;
    }
  }
  // kMaxEntries and kMaxValueBytes keep this far below 4 GB.
  for (const auto& dir : dirs_)
    if (dir.parent != kNoDirectory) VELUMAR_TRY(setLong(dir.parent, dir.parentTag, 0, dir.fileOffset));
  laidOut_ = true;
  dataStart_ = dataPosition_ = static_cast<uint32_t>(position);
  return Status::success();
}

Status TiffFileWriter::appendBlock(std::vector<uint8_t> block) {
  // A data position that has moved from dataStart means strips were already placed, and the block
  // would shift them.
  if (!laidOut_ || block_ || dataPosition_ != dataStart_) return badRequest("block after the first strip");
  if (block.size() > kMaxValueBytes) return badRequest("block too large");
  blockOffset_ = dataStart_;
  const uint64_t end = uint64_t(dataStart_) + block.size();
  dataStart_ = dataPosition_ = static_cast<uint32_t>(end);
  block_ = std::move(block);
  return Status::success();
}

namespace {
// Writes a value element by element: each swap unit reversed when the file's
// order differs from the machine's.
void putValue(ByteWriter& w, const OutputEntry& e, ByteOrder order) {
  constexpr ByteOrder native = std::endian::native == std::endian::little ? ByteOrder::little : ByteOrder::big;
  const uint32_t unit = swapUnit(e.type);
  if (order == native || unit == 1) return w.append(e.value);
  // Reverses within each unit while units keep their sequence: on a little-endian machine the LONG
  // 8 is held as 08 00 00 00 and goes to a big-endian file as 00 00 00 08.
  for (std::size_t i = 0; i + unit <= e.value.size(); i += unit)
    for (uint32_t k = unit; k-- > 0;) w.u8(e.value[i + k]);
}
}  // namespace

// Changes nothing in the writer, so it can run again after setValues or for the other byte order.
// out is assigned only on success.
Status TiffFileWriter::writeHeaderAndDirectories(ByteOrder order, std::vector<uint8_t>& out) const {
  if (!laidOut_) return badRequest("directories are not laid out");
  ByteWriter w(order);
  w.u8(order == ByteOrder::little ? 'I' : 'M');
  w.u8(order == ByteOrder::little ? 'I' : 'M');
  // 42 is the fixed number that identifies a TIFF file, written in the order the two letters
  // before it announce.
  w.u16(42);
  w.u32(root_ == kNoDirectory ? 0 : dirs_[root_].fileOffset);
  for (const auto& dir : dirs_) {
    if (w.size() != dir.fileOffset) return badRequest("directory out of place");
    w.u16(static_cast<uint16_t>(dir.entries.size()));
    for (const auto& e : dir.entries) {
      w.u16(e.tag);
      w.u16(e.type);
      w.u32(e.count);
      if (e.outOfLine()) {
        w.u32(e.valueOffset);
      } else {
        putValue(w, e, order);
        // Inline values sit at the start of the 4-byte field: a SHORT 1 in big-endian order
        // becomes 00 01 00 00.
        w.zeros(4 - e.value.size());
      }
    }
    w.u32(dir.next == kNoDirectory ? 0 : dirs_[dir.next].fileOffset);
    for (const auto& e : dir.entries) {
      if (!e.outOfLine()) continue;
      if (w.size() != e.valueOffset) return badRequest("value out of place");
      putValue(w, e, order);
      // Must match the padding in layOut, or the next position check fails.
      if (e.value.size() & 1) w.u8(0);
    }
  }
  if (block_) {
    if (w.size() != blockOffset_) return badRequest("block out of place");
    w.append(*block_);
  }
  if (w.size() != dataStart_) return badRequest("header size differs from its layout");
  out = w.take();
  return Status::success();
}

// Also lifts the laid-out state, so building can start again; ids handed out earlier no longer
// refer to anything.
void TiffFileWriter::clear() { *this = TiffFileWriter{}; }

// ---- Image layout -----------------------------------------------------------

namespace {
// Columns follow PixelLayout: depth, bits per pixel, samples, bits per sample, photometric. Depths
// 33 to 40 are 32 plus the bit count and use photometric 0 (white is zero); 3 is palette, 1 black
// is zero, 2 RGB.
constexpr PixelLayout kPixelLayouts[] = {
    {1, 1, 1, 1, 0},   {33, 1, 1, 1, 0},  {2, 2, 1, 2, 3},   {4, 4, 1, 4, 3},
    {8, 8, 1, 8, 3},   {34, 2, 1, 2, 0},  {36, 4, 1, 4, 0},  {40, 8, 1, 8, 0},
    {24, 24, 3, 8, 2}, {32, 32, 4, 8, 2}, {kDepthGrey16, 16, 1, 16, 1},
    {kDepthGreyA16, 32, 2, 16, 1},        {kDepthRgb16, 48, 3, 16, 2},
    {kDepthRgba16, 64, 4, 16, 2},
};
}  // namespace

// Leaves layout untouched when the depth is not in the table.
Status pixelLayoutFor(uint32_t depth, PixelLayout& layout) {
  for (const auto& row : kPixelLayouts)
    if (row.depth == depth) return layout = row, Status::success();
  return cannotWrite("depth not written");
}

Status stripLayoutFor(uint32_t width, uint32_t height, uint32_t bitsPerPixel, StripLayout& strips) {
  if (width == 0 || height == 0 || bitsPerPixel == 0) return badRequest("empty image");
  const uint64_t rowBytes = (uint64_t(width) * bitsPerPixel + 7) / 8;
  // Holds back 256 MB below the 32-bit limit for what precedes the strips. It judges uncompressed
  // size, before any coding.
  if (rowBytes * height > UINT32_MAX - (1u << 28)) return badRequest("image too large for a TIFF file");
  strips.rowBytes = static_cast<uint32_t>(rowBytes);
  // Rows of 300 bytes give 8192 / 300 = 27 per strip, so a height of 100 makes (100 + 26) / 27 = 4
  // strips. A row longer than 8192 bytes gives 0, which the clamp raises to 1.
  strips.rowsPerStrip = std::clamp<uint32_t>(static_cast<uint32_t>(8192 / rowBytes), 1, height);
  strips.stripCount = (height + strips.rowsPerStrip - 1) / strips.rowsPerStrip;
  return Status::success();
}

}  // namespace velumar::tiff
