/*
 * Reads the TIFF header, walks the chain of directories and decodes entries and their values in
 * the file's byte order. readHeader() supplies the order and first offset, findDirectory() turns
 * an image index into an offset, and readDirectory() loads the entries there. Entries only record
 * where their values lie and whether they fit in the file; the value readers fetch them later and
 * refuse those that do not fit. Both chain walks remember visited offsets, so a looping file
 * cannot keep them running.
 */
#include "formats/tiff/directory.h"

#include <algorithm>
#include <unordered_set>

namespace velumar::tiff {
namespace {

// Small values sit at the start of the field in either byte order, so the element size must choose
// the read. A big-endian SHORT 1 is stored as 00 01 00 00, which would give 65536 if read as a
// LONG.
uint32_t decodeInline(const uint8_t* field, uint32_t size, ByteOrder order) {
  ByteReader r(field, 4, order);
  switch (size) {
    case 1: return r.u8();
    case 2: return r.u16();
    default: return r.u32();
  }
}

// Reads the entry count and the link of the directory at offset, without its
// entries: what the chain walk needs.
Status readLink(ByteSource& source, ByteOrder order, uint32_t offset, uint16_t& entryCount, uint32_t& next) {
  if (!rangeInside(offset, 2, source.size())) return truncated("directory offset past the end of the file");
  uint8_t countBytes[2];
  VELUMAR_TRY(source.read(offset, countBytes));
  entryCount = ByteReader(countBytes, 2, order).u16();
  // Computed in 64 bits so that a high offset cannot wrap. A directory at 8 with 10 entries has
  // its link at 8 + 2 + 120 = 130.
  const uint64_t linkAt = uint64_t(offset) + 2 + uint64_t(entryCount) * kEntrySize;
  if (!rangeInside(linkAt, 4, source.size())) {
    // Entries that fit with the link cut off: the chain ends here.
    if (!rangeInside(offset + 2u, uint64_t(entryCount) * kEntrySize, source.size()))
      return truncated("directory entries past the end of the file");
    next = 0;
    return Status::success();
  }
  uint8_t linkBytes[4];
  VELUMAR_TRY(source.read(linkAt, linkBytes));
  next = ByteReader(linkBytes, 4, order).u32();
  return Status::success();
}

bool endsChain(uint32_t link) { return link == 0 || link == kEndOfChainQuirk; }

// Lets a bad position fail only when the values are wanted, so an unused broken tag does not spoil
// the image.
Status checkFits(const Entry& entry) {
  return entry.fits ? Status::success() : truncated("tag values past the end of the file");
}

}  // namespace

// Needs only the first four bytes; the magic number must be written in the order that the mark
// announces.
bool looksLikeTiff(std::span<const uint8_t> b) {
  if (b.size() < 4) return false;
  return (b[0] == 'I' && b[1] == 'I' && b[2] == 0x2A && b[3] == 0x00) ||
         (b[0] == 'M' && b[1] == 'M' && b[2] == 0x00 && b[3] == 0x2A);
}

Status readHeader(ByteSource& source, Header& header) {
  if (source.size() < kHeaderSize) return malformed("file shorter than a TIFF header");
  uint8_t bytes[kHeaderSize];
  VELUMAR_TRY(source.read(0, bytes));
  if (bytes[0] != bytes[1] || (bytes[0] != 'I' && bytes[0] != 'M')) return malformed("no TIFF byte-order mark");
  header.order = bytes[0] == 'I' ? ByteOrder::little : ByteOrder::big;
  ByteReader r(bytes, kHeaderSize, header.order);
  // Steps over the byte-order mark, which has already been judged byte by byte because the order
  // was not yet known.
  r.skip(2);
  if (r.u16() != kTiffMagic) return malformed("TIFF magic number is not 42");
  header.firstDirectory = r.u32();
  return Status::success();
}

// The pointer refers into entries and holds only until that vector changes.
const Entry* Directory::find(uint16_t tagNumber) const {
  for (const Entry& e : entries)
    if (e.tag == tagNumber) return &e;
  return nullptr;
}

Status readDirectory(ByteSource& source, ByteOrder order, uint32_t offset, Directory& directory) {
  uint16_t count = 0;
  uint32_t next = 0;
  VELUMAR_TRY(readLink(source, order, offset, count, next));
  // readLink has checked that the entries lie inside the file, so this
  // allocation is bounded by the file (and by 65535 entries).
  std::vector<uint8_t> raw(std::size_t(count) * kEntrySize);
  VELUMAR_TRY(source.read(uint64_t(offset) + 2, raw));

  directory.offset = offset;
  directory.next = next;
  directory.order = order;
  directory.entries.clear();
  directory.entries.reserve(count);
  ByteReader r(raw, order);
  // A tag repeated in one directory keeps its first entry, as other
  // readers do; the repeats are dropped here so every rule sees the same.
  std::vector<bool> seen(65536, false);
  for (uint16_t i = 0; i < count; ++i) {
    Entry e;
    e.index = i;
    e.tag = r.u16();
    e.type = r.u16();
    e.count = r.u32();
    const auto field = r.bytes(4);
    std::copy(field.begin(), field.end(), e.inlineBytes);
    e.elementSize = elementSize(e.type);
    // Up to four bytes are stored in the entry itself: two SHORTs are inline, while three need six
    // bytes, so the field holds their position.
    e.isInline = e.byteSize() < 5;
    if (e.isInline) {
      e.inlineValue = decodeInline(e.inlineBytes, e.elementSize, order);
      // Points at the value field, which follows 8 bytes of tag, type and count, so valuePosition
      // is a file position in both cases.
      e.valuePosition = uint64_t(offset) + 2 + uint64_t(i) * kEntrySize + 8;
      e.fits = true;
    } else {
      e.valuePosition = ByteReader(e.inlineBytes, 4, order).u32();
      // A bad range is only noted here; checkFits() reports it when the values are read.
      e.fits = rangeInside(e.valuePosition, e.byteSize(), source.size());
    }
    if (seen[e.tag]) continue;
    seen[e.tag] = true;
    directory.entries.push_back(e);
  }
  return Status::success();
}

// Indexes start at 1, so index 3 follows two links and index 1 reads nothing. The offset found is
// not checked here; readDirectory() does that when it reads the entries.
Status findDirectory(ByteSource& source, const Header& header, uint32_t index, uint32_t& offset) {
  if (index == 0 || index > kMaxImages) return Status::fail(Fault::noSuchImage, "image index outside 1..10001");
  uint32_t at = header.firstDirectory;
  std::unordered_set<uint32_t> seen{at};
  for (uint32_t i = 1; i < index; ++i) {
    uint16_t count = 0;
    uint32_t next = 0;
    VELUMAR_TRY(readLink(source, header.order, at, count, next));
    if (endsChain(next)) return Status::fail(Fault::noSuchImage, "image index beyond the directory chain");
    // An offset seen before means that the chain has turned back on itself and would never reach
    // the index.
    if (!seen.insert(next).second) return Status::fail(Fault::noSuchImage, "directory chain loops");
    at = next;
  }
  offset = at;
  return Status::success();
}

Status countImages(ByteSource& source, bool embedded, uint32_t& count) {
  // Set before anything can fail, so the caller sees 1 even with an error status.
  count = 1;
  Header header;
  VELUMAR_TRY(readHeader(source, header));
  std::unordered_set<uint32_t> seen{header.firstDirectory};
  uint32_t at = header.firstDirectory;
  while (count < kMaxImages) {
    uint16_t entries = 0;
    uint32_t next = 0;
    // A broken link after the first directory ends the chain instead of
    // hiding the images before it.
    if (Status s = readLink(source, header.order, at, entries, next); !s.ok()) return count == 1 ? s : Status::success();
    // A link that points outside the file or back to an earlier directory ends the count without
    // an error.
    if (endsChain(next) || !rangeInside(next, 2, source.size()) || !seen.insert(next).second) break;
    at = next;
    ++count;
    // In an embedded TIFF, a second directory whose JPEG length is 0 holds no image, so the count
    // goes back to 1.
    if (embedded && count == 2) {
      Directory second;
      if (Status s = readDirectory(source, header.order, at, second); !s.ok()) {
        count = 1;
        return s;
      }
      for (const Entry& e : second.entries) {
        if (e.tag == tag::kJpegInterchangeFormatLength && e.isInline && e.inlineValue == 0) {
          count = 1;
          return Status::success();
        }
      }
    }
  }
  return Status::success();
}

Status readUnsignedRange(ByteSource& source, ByteOrder order, const Entry& entry, uint64_t first,
                         std::span<uint32_t> out) {
  // first is compared before the subtraction, which would otherwise wrap for a first beyond count.
  if (first > entry.count || out.size() > entry.count - first) return malformed("tag has fewer values than needed");
  // Elements wider than four bytes yield only their first four, while the stride below still steps
  // over the whole element.
  const uint32_t size = std::min<uint32_t>(entry.elementSize, 4);
  if (entry.isInline) {
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = decodeInline(entry.inlineBytes + (first + i) * size, size, order);
    return Status::success();
  }
  VELUMAR_TRY(checkFits(entry));
  const uint32_t stride = entry.elementSize;
  uint8_t chunk[1024];
  // Entries that are not inline have at least five bytes of values, so stride is not 0 here.
  // SHORTs go 512 to a chunk.
  const std::size_t perChunk = sizeof chunk / stride;
  for (std::size_t done = 0; done < out.size();) {
    const std::size_t n = std::min(perChunk, out.size() - done);
    VELUMAR_TRY(source.read(uint64_t(entry.valuePosition) + (first + done) * stride,
                                 std::span<uint8_t>(chunk, n * stride)));
    for (std::size_t i = 0; i < n; ++i) out[done + i] = decodeInline(chunk + i * stride, size, order);
    done += n;
  }
  return Status::success();
}

Status readUnsigned(ByteSource& source, ByteOrder order, const Entry& entry, uint32_t i, uint32_t& value) {
  return readUnsignedRange(source, order, entry, i, std::span<uint32_t>(&value, 1));
}

Status readUnsignedArray(ByteSource& source, ByteOrder order, const Entry& entry, std::span<uint32_t> out) {
  if (out.empty()) return Status::success();
  // One stored value serves all samples: a BitsPerSample of 8 with count 1 fills three outputs
  // with 8, 8, 8.
  if (entry.count == 1) {
    uint32_t v = 0;
    VELUMAR_TRY(readUnsigned(source, order, entry, 0, v));
    std::fill(out.begin(), out.end(), v);
    return Status::success();
  }
  if (entry.count < out.size()) return malformed("tag has fewer values than samples");
  return readUnsignedRange(source, order, entry, 0, out);
}

// An entry without values gives true. result means something only with a success status, since a
// read may fail after some chunks have passed.
Status allValuesAre(ByteSource& source, ByteOrder order, const Entry& entry, uint32_t value, bool& result) {
  result = true;
  uint32_t chunk[256];
  for (uint64_t done = 0; done < entry.count;) {
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(256, entry.count - done));
    VELUMAR_TRY(readUnsignedRange(source, order, entry, done, std::span<uint32_t>(chunk, n)));
    for (std::size_t i = 0; i < n; ++i)
      if (chunk[i] != value) result = false;
    done += n;
  }
  return Status::success();
}

Status readRational(ByteSource& source, ByteOrder order, const Entry& entry, uint32_t i, uint32_t& numerator,
                    uint32_t& denominator) {
  if (entry.type != kRational && entry.type != kSRational) return malformed("tag is not RATIONAL");
  if (i >= entry.count) return malformed("tag has fewer values than needed");
  // A rational takes 8 bytes and so is never inline; valuePosition must lie inside the file before
  // the i-th pair is read.
  VELUMAR_TRY(checkFits(entry));
  uint8_t bytes[8];
  VELUMAR_TRY(source.read(uint64_t(entry.valuePosition) + uint64_t(i) * 8, bytes));
  ByteReader r(bytes, 8, order);
  numerator = r.u32();
  denominator = r.u32();
  return Status::success();
}

Status readRawBytes(ByteSource& source, const Entry& entry, uint64_t maxBytes, std::vector<uint8_t>& out) {
  // The range is checked against the file before anything is allocated.
  VELUMAR_TRY(checkFits(entry));
  const uint64_t size = entry.byteSize();
  // The caller's limit is applied before resize(), so the entry's count alone cannot decide how
  // much memory is taken.
  if (size > maxBytes) return unsupported("tag value block larger than the limit");
  out.resize(static_cast<std::size_t>(size));
  if (entry.isInline) {
    std::copy_n(entry.inlineBytes, out.size(), out.begin());
    return Status::success();
  }
  return source.read(entry.valuePosition, out);
}

Status readValuesBigEndian(ByteSource& source, ByteOrder order, const Entry& entry, uint64_t maxBytes,
                           std::vector<uint8_t>& out) {
  VELUMAR_TRY(readRawBytes(source, entry, maxBytes, out));
  // Big-endian files and one-byte elements already have the wanted byte order. In a little-endian
  // file the SHORT 0x1234 arrives as 34 12 and has to leave as 12 34.
  if (order == ByteOrder::big || entry.elementSize == 1) return Status::success();
  // Rationals are two 4-byte values; every other element is one value.
  const std::size_t unit = (entry.type == kRational || entry.type == kSRational) ? 4 : entry.elementSize;
  for (std::size_t at = 0; at + unit <= out.size(); at += unit) std::reverse(out.data() + at, out.data() + at + unit);
  return Status::success();
}

}  // namespace velumar::tiff
