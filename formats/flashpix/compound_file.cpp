/*
 * Opens a compound file, a small file system of storages and streams kept in sectors, and reads
 * streams from it. A ByteSource hands out blocks by number, from a file or from memory that a
 * loading procedure can move along; block 0 is the header and sector s is block s + 1.
 * CompoundFile::parse reads the header, the sector table, the directory and the small-sector
 * structures, in that order because later steps use earlier ones. Storage finds entries by name,
 * and Stream maps positions to sectors. Both hold a plain pointer to the CompoundFile, which must
 * outlive them.
 */
#include "formats/flashpix/compound_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "formats/flashpix/property_set.h"
#include "velumar/bytes.h"

namespace velumar::flashpix {
namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint8_t kOldSignature[8] = {0x0E, 0x11, 0xFC, 0x0D, 0xD0, 0xCF, 0x11, 0xE0};

constexpr uint16_t kSectorShift = 9;
constexpr uint16_t kMiniSectorShift = 6;
constexpr uint32_t kEntriesPerSector = kBlockSize / 4;
constexpr uint32_t kEntrySize = 128;
constexpr uint32_t kHeaderDifatEntries = 109;
// Without a known file size, the table may describe at most this many
// table sectors (a 4 GiB file).
constexpr uint32_t kMaxFatSectorsUnsized = 1u << 16;

// Header field offsets.
constexpr std::size_t kClassIdOffset = 8;
constexpr std::size_t kVersionsOffset = 24;
// The 109 numbers of 4 bytes that start here end at 512, exactly where the header block ends.
constexpr std::size_t kDifatOffset = 76;

// Directory entry field offsets.
constexpr std::size_t kTypeOffset = 66;
constexpr std::size_t kLeftOffset = 68;
constexpr std::size_t kEntryClassOffset = 80;
constexpr std::size_t kStartOffset = 116;

// Turns a failed allocation into null so that callers can return kOutOfMemory. A length of 0 may
// give null too, as an empty vector's data() need not point anywhere.
template <class T>
T* nothrowVector(std::vector<T>& v, std::size_t n, T fill) {
  try {
    v.assign(n, fill);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return v.data();
}

}  // namespace

bool hasCompoundSignature(std::span<const uint8_t> first8) {
  return first8.size() >= 8 && (std::memcmp(first8.data(), kSignature, 8) == 0 || std::memcmp(first8.data(), kOldSignature, 8) == 0);
}

// Reduces up to 31 two-byte units to single bytes, taking the low byte, or the high byte when the
// low one is 0. Hex 41 00 and 00 41 both give A, and 42 30 gives B, so different names can fold to
// the same text. A zero unit ends the name.
std::string foldName(std::span<const uint8_t, 64> units) {
  std::string name;
  for (std::size_t i = 0; i < 31; ++i) {
    const uint8_t lo = units[2 * i], hi = units[2 * i + 1];
    uint8_t c = lo ? lo : hi;
    // A first unit with a zero low byte and a high byte up to 0x25 counts as the end, which leaves
    // the name empty.
    if (i == 0 && lo == 0 && hi <= 0x25) c = 0;
    if (c == 0) break;
    name.push_back(static_cast<char>(c));
  }
  return name;
}

// ---- Cache ----------------------------------------------------------------

Result SectorCache::allocate(std::size_t bytes) {
  const std::size_t n = bytes / kBlockSize;
  if (!nothrowVector(memory_, n * kBlockSize, uint8_t{0}) || !nothrowVector(blocks_, n, uint64_t{0})) return kOutOfMemory;
  // blocks_ starts as zeros and 0 is a real block number, so without these flags an unused slot
  // would pass for the header block.
  valid_.assign(n, false);
  next_ = 0;
  return 0;
}

const uint8_t* SectorCache::find(uint64_t b) const {
  for (std::size_t i = 0; i < blocks_.size(); ++i)
    if (valid_[i] && blocks_[i] == b) return memory_.data() + i * kBlockSize;
  return nullptr;
}

// Slots are reused in turn, however recently a block was looked up. Sources hand out pointers into
// these slots, so a caller has to finish with one block before asking for more. allocate must have
// made at least one slot, or the modulo divides by zero.
uint8_t* SectorCache::take(uint64_t b) {
  const std::size_t i = next_;
  next_ = (next_ + 1) % blocks_.size();
  blocks_[i] = b;
  valid_[i] = true;
  return memory_.data() + i * kBlockSize;
}

// ---- Sources --------------------------------------------------------------

Result FileByteSource::block(uint64_t b, const uint8_t** data) {
  // Small reads ask for the same block many times in a row; this answers them without searching
  // the cache.
  if (b == last_) return *data = lastData_, 0;
  if (!file_) return kBadParameter;
  if (cache_.slots() == 0) VELUMAR_FPX_TRY(cache_.allocate(kCacheBytes));
  const uint8_t* found = cache_.find(b);
  if (!found) {
    // A last sector cut short by the file's end reads as zeros past it.
    const uint64_t offset = b * kBlockSize, size = file_->size();
    uint8_t* slot = cache_.take(b);
    std::memset(slot, 0, kBlockSize);
    // For a file of 1000 bytes, block 1 gets 488 bytes and keeps 24 zeros. Block 2 lies wholly
    // past the end and succeeds as zeros without a read.
    if (offset < size) {
      const auto count = static_cast<std::size_t>(std::min<uint64_t>(kBlockSize, size - offset));
      if (const velumar::Status s = file_->read(offset, {slot, count}); !s) {
        std::memset(slot, 0, kBlockSize);
        last_ = UINT64_MAX;
        // A host error code is passed on as it is; other read failures become kDataExhausted.
        if (s.fault == velumar::Fault::hostError && s.hostCode != 0) return s.hostCode;
        return kDataExhausted;
      }
    }
    found = slot;
  }
  last_ = b;
  lastData_ = found;
  *data = found;
  return 0;
}

MemoryByteSource::MemoryByteSource(const uint8_t* data, uint64_t size, DataLoadingRecord loading, uint64_t totalSize)
    : data_(data), size_(size), loading_(loading), total_(totalSize), hostPointer_(const_cast<uint8_t*>(data)) {
  repoint(data, size, loading);
}

void MemoryByteSource::repoint(const uint8_t* data, uint64_t size, DataLoadingRecord loading) {
  data_ = data;
  size_ = size;
  loading_ = loading;
  // The new data is taken to begin at the start of the file.
  windowStart_ = 0;
  hostPointer_ = const_cast<uint8_t*>(data);
  // Whole blocks, at least one and at most 1 MiB: a buffer of 5000 bytes gives 4608, an empty one
  // 512.
  windowLength_ = static_cast<uint32_t>(std::clamp<uint64_t>(size / kBlockSize * kBlockSize, kBlockSize, 1u << 20));
}

// Moves the host's data to the block: the mark back to the start, on to the
// block's offset, then the bytes made available at the pointer the host
// handed out last (which stands at the mark).
Result MemoryByteSource::fetch(uint64_t b, uint32_t length) {
  const uint64_t offset = b * kBlockSize;
  // The procedure takes a signed 32-bit distance, so later blocks cannot be reached.
  if (offset > INT32_MAX) return kDataExhausted;
  if (OSErr err = loading_.procedure(nullptr, 0, loading_.refCon)) return err;
  if (offset > 0)
    if (OSErr err = loading_.procedure(nullptr, static_cast<int32_t>(offset), loading_.refCon)) return err;
  uint8_t* pointer = hostPointer_;
  const OSErr err = loading_.procedure(&pointer, static_cast<int32_t>(length), loading_.refCon);
  // A window near the file's end can ask for more than is left, so the end-of-data error is let
  // through and the pointer decides.
  if (err != 0 && err != kEndOfDataError) return err;
  if (!pointer) return kDataExhausted;
  // These fields describe one window together, so they change after the last failure exit.
  hostPointer_ = pointer;
  data_ = pointer;
  size_ = length;
  windowStart_ = offset;
  return 0;
}

Result MemoryByteSource::block(uint64_t b, const uint8_t** data) {
  const uint64_t offset = b * kBlockSize;
  const uint64_t windowEnd = windowStart_ + size_;
  // The window has to hold the whole block: with 1000 bytes at hand, block 0 is answered here, but
  // block 1 needs bytes 512 to 1023 and is not.
  if (offset >= windowStart_ && offset + kBlockSize <= windowEnd) return *data = data_ + (offset - windowStart_), 0;
  // The last block of the file, cut short by the file's end: the rest reads
  // as zero.
  const bool lastOfFile = total_ > 0 && offset < total_ && offset + kBlockSize > total_;
  // With a total of 1000, block 1 copies 488 bytes. partial_ is a single buffer, refilled by the
  // next such request.
  if (lastOfFile && offset >= windowStart_ && total_ <= windowEnd) {
    partial_.fill(0);
    std::memcpy(partial_.data(), data_ + (offset - windowStart_), static_cast<std::size_t>(total_ - offset));
    return *data = partial_.data(), 0;
  }
  if (!loading_.procedure) return kDataExhausted;
  if (caching_) {
    if (cache_.slots() == 0) VELUMAR_FPX_TRY(cache_.allocate(kCacheBytes));
    if (const uint8_t* found = cache_.find(b)) return *data = found, 0;
  }
  // One block at a time while caching, else a window of the given
  // buffer's length.
  VELUMAR_FPX_TRY(fetch(b, caching_ ? kBlockSize : windowLength_));
  if (caching_) {
    uint8_t* slot = cache_.take(b);
    // data_ points at memory the host handed out, which a later fetch may move or refill, so a
    // block that is to be kept is copied.
    std::memcpy(slot, data_, kBlockSize);
    return *data = slot, 0;
  }
  // The fetched window starts at the requested block, so its first byte is the block's.
  return *data = data_, 0;
}

// ---- Compound file ----------------------------------------------------------

Result CompoundFile::open(std::unique_ptr<ByteSource> source, std::unique_ptr<CompoundFile>* out) {
  if (!out) return kBadParameter;
  // *out is emptied first and set after parse succeeds, so the caller gets a fully opened file or
  // null. The source belongs to this call and is destroyed on failure too.
  out->reset();
  if (!source) return kBadParameter;
  std::unique_ptr<CompoundFile> file(new (std::nothrow) CompoundFile);
  if (!file) return kOutOfMemory;
  file->source_ = std::move(source);
  // parse sizes its vectors from numbers in the file; a failed allocation there becomes a result
  // code.
  try {
    VELUMAR_FPX_TRY(file->parse());
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  *out = std::move(file);
  return 0;
}

Result CompoundFile::parse() {
  const uint8_t* block = nullptr;
  VELUMAR_FPX_TRY(source_->block(0, &block));
  if (!hasCompoundSignature({block, 8})) return kNotFlashPix;
  ByteReader r(block, kBlockSize, ByteOrder::little);
  r.seek(kClassIdOffset);
  std::memcpy(header_.classId.data(), r.bytes(16).data(), 16);
  r.seek(kVersionsOffset);
  header_.minorVersion = r.u16();
  header_.majorVersion = r.u16();
  header_.byteOrder = r.u16();
  header_.sectorShift = r.u16();
  header_.miniSectorShift = r.u16();
  // Five 16-bit fields from offset 24 end at 34; the skip leads to 44, and the eight 32-bit fields
  // that follow end at 76, where the table numbers begin.
  r.skip(10);
  header_.fatSectors = r.u32();
  header_.firstDirectorySector = r.u32();
  header_.transaction = r.u32();
  header_.miniCutoff = r.u32();
  header_.firstMiniFatSector = r.u32();
  header_.miniFatSectors = r.u32();
  header_.firstDifatSector = r.u32();
  header_.difatSectors = r.u32();
  if (!r.ok()) return kMalformed;
  // The code below computes with the fixed kBlockSize, so other sector sizes are refused.
  if (header_.sectorShift != kSectorShift) return kCannotOpen;
  if (header_.miniSectorShift != kMiniSectorShift) return kMalformed;

  const uint64_t size = source_->fileSize();
  // The header block is not a sector, and a partial last one counts: 10000 bytes make 20 blocks,
  // so 19 sectors, numbered 0 to 18. A size of 0 means unknown.
  sectorLimit_ = size ? (size + kBlockSize - 1) / kBlockSize - 1 : uint64_t{kMaxFatSectorsUnsized} * kEntriesPerSector;
  // Runs before memory is set aside by this count. The last limit keeps fat_ to 131072 * 128
  // entries, about 16.8 million.
  if (header_.fatSectors == 0 || header_.fatSectors > sectorLimit_ || header_.fatSectors > kMaxFatSectorsUnsized * 2)
    return kMalformed;
  // From here on, a number below sectorLimit_ also has a place in fat_, so checks against the
  // limit protect that indexing too.
  sectorLimit_ = std::min<uint64_t>(sectorLimit_, uint64_t{header_.fatSectors} * kEntriesPerSector);

  const uint32_t inHeader = std::min(header_.fatSectors, kHeaderDifatEntries);
  difat_.reserve(header_.fatSectors);
  // Has to run before another block is requested, as block may then show other contents. With 300
  // table sectors, 109 numbers come from here and 191 from two index sectors.
  for (uint32_t i = 0; i < inHeader; ++i) difat_.push_back(loadU32le(block + kDifatOffset + 4 * i));
  // The rest of the table's sector numbers: a chain of index sectors, each
  // 127 numbers and the next index sector.
  if (header_.fatSectors > kHeaderDifatEntries) {
    std::vector<bool> seen(static_cast<std::size_t>(sectorLimit_), false);
    uint32_t s = header_.firstDifatSector;
    for (uint32_t n = 0; n < header_.difatSectors && difat_.size() < header_.fatSectors; ++n) {
      // Stops an index chain that leaves the file or returns to a sector already used.
      if (s >= sectorLimit_ || seen[s]) return kMalformed;
      seen[s] = true;
      const uint8_t* index = nullptr;
      VELUMAR_FPX_TRY(source_->block(uint64_t{s} + 1, &index));
      for (uint32_t i = 0; i + 1 < kEntriesPerSector && difat_.size() < header_.fatSectors; ++i)
        difat_.push_back(loadU32le(index + 4 * i));
      s = loadU32le(index + kBlockSize - 4);
    }
    if (difat_.size() < header_.fatSectors) return kMalformed;
  }
  // Sets up space without reading. nextSector loads a table sector when one of its links is first
  // needed.
  fat_.assign(static_cast<std::size_t>(header_.fatSectors) * kEntriesPerSector, kFree);
  fatLoaded_.assign(header_.fatSectors, false);

  // chain needs sectorLimit_, difat_ and fat_, and entry needs directory_, which fixes the order
  // of these steps.
  VELUMAR_FPX_TRY(chain(header_.firstDirectorySector, sectorLimit_, false, &directory_));
  if (directory_.empty()) return kMalformed;
  VELUMAR_FPX_TRY(entry(0, &root_));
  if (root_.type != EntryType::root && root_.type != EntryType::storage) return kMalformed;

  if (header_.miniFatSectors > 0) {
    std::vector<uint32_t> sectors;
    // The chain may end early, so miniFat_ can be shorter than the header says; later checks use
    // its real size.
    VELUMAR_FPX_TRY(chain(header_.firstMiniFatSector, header_.miniFatSectors, false, &sectors));
    miniFat_.reserve(sectors.size() * kEntriesPerSector);
    for (uint32_t s : sectors) {
      const uint8_t* table = nullptr;
      VELUMAR_FPX_TRY(source_->block(uint64_t{s} + 1, &table));
      for (uint32_t i = 0; i < kEntriesPerSector; ++i) miniFat_.push_back(loadU32le(table + 4 * i));
    }
  }
  if (root_.size > 0 && root_.start != kEndOfChain) {
    VELUMAR_FPX_TRY(chain(root_.start, (uint64_t{root_.size} + kBlockSize - 1) / kBlockSize, false, &miniStream_));
    // The smaller of the stated size and what the chain holds: a size of 1000 with a one-sector
    // chain gives 512. readUnit depends on this to stay inside miniStream_.
    miniStreamSize_ = static_cast<uint32_t>(std::min<uint64_t>(root_.size, miniStream_.size() * uint64_t{kBlockSize}));
  }
  return 0;
}

Storage CompoundFile::root() {
  Storage s;
  s.file_ = this;
  s.entry_ = root_;
  return s;
}

Result CompoundFile::loadFatSector(uint32_t t) {
  // The numbers in difat_ were copied from the file unchecked, so they are tested here before use.
  const uint32_t sector = difat_[t];
  if (sector >= sectorLimit_) return kMalformed;
  const uint8_t* table = nullptr;
  VELUMAR_FPX_TRY(source_->block(uint64_t{sector} + 1, &table));
  for (uint32_t i = 0; i < kEntriesPerSector; ++i) fat_[std::size_t{t} * kEntriesPerSector + i] = loadU32le(table + 4 * i);
  fatLoaded_[t] = true;
  return 0;
}

Result CompoundFile::nextSector(uint32_t sector, uint32_t* next) {
  // Sector 300 has its link in table sector 300 / 128 = 2, which fills fat_[256] to fat_[383].
  const uint32_t t = sector / kEntriesPerSector;
  if (t >= header_.fatSectors) return kMalformed;
  if (!fatLoaded_[t]) VELUMAR_FPX_TRY(loadFatSector(t));
  *next = fat_[sector];
  return 0;
}

Result CompoundFile::miniNext(uint32_t sector, uint32_t* next) const {
  if (sector >= miniFat_.size()) return kMalformed;
  *next = miniFat_[sector];
  return 0;
}

// Collects sector numbers from start until the end marker or until limit is reached. An early end
// is no error: out is then shorter, and callers that care must look at its size. A limit of 0
// gives an empty chain without looking at start.
Result CompoundFile::chain(uint32_t start, uint64_t limit, bool mini, std::vector<uint32_t>* out) {
  out->clear();
  // Small sectors need both a link and room in the stream that holds them, so the shorter of the
  // two sets the bound.
  const uint64_t capacity = mini ? std::min<uint64_t>(miniFat_.size(), miniStreamSize_ / kMiniSectorSize) : sectorLimit_;
  std::vector<bool> seen(static_cast<std::size_t>(capacity), false);
  uint32_t s = start;
  while (out->size() < limit && s != kEndOfChain) {
    // A number seen before means a loop, such as 5 to 9 and back to 5, which would otherwise
    // repeat until limit.
    if (s >= capacity || seen[s]) return kMalformed;
    seen[s] = true;
    out->push_back(s);
    VELUMAR_FPX_TRY(mini ? miniNext(s, &s) : nextSector(s, &s));
  }
  return 0;
}

Result CompoundFile::entry(uint32_t number, DirectoryEntry* out) {
  if (number >= entryCount()) return kMalformed;
  const uint8_t* sector = nullptr;
  // Four entries of 128 bytes share a sector: entry 6 is in the second directory sector at byte
  // 256.
  VELUMAR_FPX_TRY(source_->block(uint64_t{directory_[number / 4]} + 1, &sector));
  const uint8_t* e = sector + (number % 4) * kEntrySize;
  DirectoryEntry d;
  d.number = number;
  d.name = foldName(std::span<const uint8_t, 64>(e, 64));
  d.type = static_cast<EntryType>(e[kTypeOffset]);
  d.left = loadU32le(e + kLeftOffset);
  d.right = loadU32le(e + kLeftOffset + 4);
  d.child = loadU32le(e + kLeftOffset + 8);
  std::memcpy(d.classId.data(), e + kEntryClassOffset, 16);
  d.start = loadU32le(e + kStartOffset);
  d.size = loadU32le(e + kStartOffset + 4);
  *out = std::move(d);
  return 0;
}

Result CompoundFile::openStream(const DirectoryEntry& e, std::unique_ptr<Stream>* out) {
  if (e.type != EntryType::stream) return kCannotOpen;
  const uint64_t fileSize = source_->fileSize();
  if (fileSize && e.size > fileSize) return kMalformed;
  std::unique_ptr<Stream> s(new (std::nothrow) Stream);
  if (!s) return kOutOfMemory;
  s->file_ = this;
  s->size_ = e.size;
  // The size alone decides where the data lives: below miniCutoff in 64-byte small sectors,
  // otherwise in ordinary sectors. 100 small bytes take two units.
  s->mini_ = e.size < header_.miniCutoff;
  const uint32_t unit = s->mini_ ? kMiniSectorSize : kBlockSize;
  const uint64_t units = (uint64_t{e.size} + unit - 1) / unit;
  // A stream longer than its chain could ever be is refused now; one whose
  // chain merely ends early fails when a read reaches the missing part.
  if (units > (s->mini_ ? miniFat_.size() : sectorLimit_)) return kMalformed;
  try {
    VELUMAR_FPX_TRY(chain(e.start, units, s->mini_, &s->chain_));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  *out = std::move(s);
  return 0;
}

Result CompoundFile::readUnit(const Stream& s, uint64_t unit, const uint8_t** data) {
  // A chain that ended early shows up here, at the first missing unit.
  if (unit >= s.chain_.size()) return kCannotOpen;
  if (!s.mini_) return source_->block(uint64_t{s.chain_[unit]} + 1, data);
  // Small sectors are stored inside ordinary ones: small sector 10 starts at byte 640, which is
  // byte 128 of the sector miniStream_[1].
  const uint64_t offset = uint64_t{s.chain_[unit]} * kMiniSectorSize;
  if (offset + kMiniSectorSize > miniStreamSize_) return kCannotOpen;
  const uint8_t* sector = nullptr;
  VELUMAR_FPX_TRY(source_->block(uint64_t{miniStream_[offset / kBlockSize]} + 1, &sector));
  *data = sector + offset % kBlockSize;
  return 0;
}

// ---- Streams ----------------------------------------------------------------

Result Stream::read(void* out, uint32_t count) {
  // Added in 64 bits so that a large count cannot wrap around the test.
  if (uint64_t{position_} + count > size_) return kCannotOpen;
  const uint32_t unit = mini_ ? CompoundFile::kMiniSectorSize : kBlockSize;
  auto* dst = static_cast<uint8_t*>(out);
  uint32_t position = position_;
  while (count > 0) {
    const uint8_t* data = nullptr;
    // Reads are split at unit ends: 10 bytes from position 60 of a small stream take 4 from unit 0
    // and 6 from unit 1. They are copied at once because the next readUnit may reuse the block.
    VELUMAR_FPX_TRY(file_->readUnit(*this, position / unit, &data));
    const uint32_t within = position % unit;
    const uint32_t n = std::min(count, unit - within);
    std::memcpy(dst, data + within, n);
    dst += n;
    position += n;
    count -= n;
  }
  // A failed read leaves the position where it was, though part of the output may already be
  // written.
  position_ = position;
  return 0;
}

// An origin of 1 counts from the current position, other values from the start. The target must be
// an existing byte: a stream of 100 bytes accepts 99 and refuses 100, and an empty one refuses 0.
// Reading can still leave position_ at size_.
Result Stream::seek(int64_t offset, int origin) {
  const int64_t base = origin == 1 ? int64_t{position_} : 0;
  const int64_t target = base + offset;
  if (target < 0 || target >= int64_t{size_}) return kCannotOpen;
  position_ = static_cast<uint32_t>(target);
  return 0;
}

Result Stream::u16(uint16_t* v) {
  uint8_t b[2];
  VELUMAR_FPX_TRY(read(b, 2));
  *v = loadU16le(b);
  return 0;
}

Result Stream::u32(uint32_t* v) {
  uint8_t b[4];
  VELUMAR_FPX_TRY(read(b, 4));
  *v = loadU32le(b);
  return 0;
}

ByteSource& Stream::source() { return file_->source(); }

Result Stream::readAll(std::vector<uint8_t>* out, uint32_t limit) {
  // Tested before allocating, so the caller's limit and not the file bounds the memory.
  if (size_ > limit) return kMalformed;
  try {
    out->assign(size_, 0);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  // Starts over wherever the stream stood, and ends at its end on success.
  position_ = 0;
  return read(out->data(), size_);
}

// ---- Storages ---------------------------------------------------------------

// The children form a tree through their sibling links; its ordering is not
// relied on, every entry is visited at most once.
Result Storage::findChild(std::string_view name, DirectoryEntry* out) const {
  if (!file_ || !entry_.isStorage()) return kCannotOpen;
  const uint32_t count = file_->entryCount();
  std::vector<bool> seen(count, false);
  // An explicit stack keeps a long one-sided tree from using up the call stack. Children of the
  // entries met are not followed, so the search covers one level.
  std::vector<uint32_t> pending{entry_.child};
  while (!pending.empty()) {
    const uint32_t n = pending.back();
    pending.pop_back();
    // Skips absent links, numbers outside the directory and links back to visited entries, so
    // damaged links cannot cause an endless search.
    if (n == DirectoryEntry::kNoEntry || n >= count || seen[n]) continue;
    seen[n] = true;
    DirectoryEntry e;
    VELUMAR_FPX_TRY(file_->entry(n, &e));
    // The comparison is exact, including case, on names folded by foldName.
    if (e.name == name && e.type != EntryType::empty) return *out = std::move(e), 0;
    pending.push_back(e.right);
    pending.push_back(e.left);
  }
  return kCannotOpen;
}

Result Storage::openStorage(std::string_view name, Storage* out) const {
  DirectoryEntry e;
  VELUMAR_FPX_TRY(findChild(name, &e));
  // A stream of this name, or an entry of root type, is refused.
  if (e.type != EntryType::storage) return kCannotOpen;
  out->file_ = file_;
  out->entry_ = std::move(e);
  return 0;
}

Result Storage::openStream(std::string_view name, std::unique_ptr<Stream>* out) const {
  DirectoryEntry e;
  VELUMAR_FPX_TRY(findChild(name, &e));
  // findChild fails on a null file_, so it is set here. The type test is left to
  // CompoundFile::openStream, which refuses a storage of this name.
  return file_->openStream(e, out);
}

Result Storage::openPropertySet(std::string_view name, std::unique_ptr<PropertySet>* out) const {
  std::unique_ptr<Stream> stream;
  VELUMAR_FPX_TRY(openStream(name, &stream));
  // Ownership of the stream passes on with this call.
  return PropertySet::open(std::move(stream), out);
}

}  // namespace velumar::flashpix
