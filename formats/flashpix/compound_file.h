// A read-only reader of compound files (the Compound File Binary format: a
// header, a sector allocation table, a directory of storages and streams,
// and a mini stream for small streams), as FlashPix images need them:
// 512-byte sectors, 64-byte mini sectors, storages and streams found by
// name.
//
// Layering: a ByteSource delivers 512-byte blocks of the file (from a file
// through a cache, or from a buffer the host hands over, fetching more
// through its data-loading procedure); the CompoundFile decodes the header
// and tables over it; Storage and Stream are views of directory entries.
//
// Everything from the file is checked before use: sector numbers against
// the sectors the file can hold, chains for cycles (every chain is walked
// once, when its stream is opened, with each sector marked), stream sizes
// against what the file and its chain hold, entry numbers against the
// directory's length.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/common/byte_source.h"
#include "formats/flashpix/status.h"
#include "velumar/codec.h"

namespace velumar::flashpix {

inline constexpr uint32_t kBlockSize = 512;

// ---------------------------------------------------------------------------
// Byte sources. Block b covers bytes [512 b, 512 b + 512) of the file: the
// header is block 0, sector n is block n + 1. Bytes past the end of the file
// read as zero.

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The 512 bytes of block b, valid until the next call on this source.
  virtual Result block(uint64_t b, const uint8_t** data) = 0;
  // Bytes of the whole file, 0 when not known.
  virtual uint64_t fileSize() const = 0;
  // Large reads (tile data) switch the sector cache off, so that they do
  // not push out the directory and table sectors.
  virtual void setCaching(bool) {}
};

// A ring of 512-byte slots: lookup is linear, a new block takes the next
// slot in turn.
class SectorCache {
 public:
  Result allocate(std::size_t bytes);
  const uint8_t* find(uint64_t b) const;
  // The next slot, now holding block b (its bytes are the caller's to fill).
  uint8_t* take(uint64_t b);
  std::size_t slots() const { return blocks_.size(); }

 private:
  std::vector<uint8_t> memory_;
  std::vector<uint64_t> blocks_;
  std::vector<bool> valid_;
  std::size_t next_ = 0;
};

// A file read through a bounded source (the importer's data through the
// host, or bytes in memory), with a cache of 15 sectors.
class FileByteSource : public ByteSource {
 public:
  static constexpr std::size_t kCacheBytes = 7680;
  explicit FileByteSource(std::unique_ptr<velumar::ByteSource> file) : file_(std::move(file)) {}
  Result block(uint64_t b, const uint8_t** data) override;
  uint64_t fileSize() const override { return file_ ? file_->size() : 0; }

 private:
  std::unique_ptr<velumar::ByteSource> file_;
  SectorCache cache_;
  uint64_t last_ = UINT64_MAX;
  const uint8_t* lastData_ = nullptr;
};

// The decompressor's data: a buffer in memory, used in place, and, when the
// host gives a data-loading procedure, more of the data fetched through it
// one window at a time. The cache (20 sectors) keeps the blocks fetched
// through the procedure while caching is on.
class MemoryByteSource final : public ByteSource {
 public:
  static constexpr std::size_t kCacheBytes = 10240;
  // totalSize: the whole file's size when known (else 0).
  MemoryByteSource(const uint8_t* data, uint64_t size, DataLoadingRecord loading, uint64_t totalSize);
  // The next band brings a new buffer of the same data.
  void repoint(const uint8_t* data, uint64_t size, DataLoadingRecord loading);
  Result block(uint64_t b, const uint8_t** data) override;
  uint64_t fileSize() const override { return total_; }
  void setCaching(bool on) override { caching_ = on; }

 private:
  Result fetch(uint64_t b, uint32_t length);

  const uint8_t* data_;
  uint64_t size_;
  DataLoadingRecord loading_;
  uint64_t total_;
  uint64_t windowStart_ = 0;  // data offset of data_[0]
  uint32_t windowLength_;     // what a fetch asks for with caching off: the given buffer's whole sectors
  uint8_t* hostPointer_;      // the pointer the host last handed out
  SectorCache cache_;
  bool caching_ = true;
  std::array<uint8_t, kBlockSize> partial_{};  // a block cut short by the end of the data
};

// ---------------------------------------------------------------------------
// Directory.

using ClassId = std::array<uint8_t, 16>;

enum class EntryType : uint8_t { empty = 0, storage = 1, stream = 2, root = 5 };

struct DirectoryEntry {
  uint32_t number = 0;
  std::string name;  // folded to 8 bits (see foldName)
  EntryType type = EntryType::empty;
  uint32_t left = kNoEntry;
  uint32_t right = kNoEntry;
  uint32_t child = kNoEntry;
  ClassId classId{};
  uint32_t start = 0;
  uint32_t size = 0;

  static constexpr uint32_t kNoEntry = 0xFFFFFFFF;
  bool isStorage() const { return type == EntryType::storage || type == EntryType::root; }
};

// An entry's UTF-16 name to 8-bit text: each unit gives its low byte, or its
// high byte when the low byte is 0 (names written byte-swapped still match).
// A first unit whose high byte is at or below 0x25 (the 0x05 of property-set
// names, swapped) yields an empty name.
std::string foldName(std::span<const uint8_t, 64> units);

class CompoundFile;

// A stream's bytes, read through its chain of sectors or mini sectors.
class Stream {
 public:
  uint32_t size() const { return size_; }
  uint32_t position() const { return position_; }
  // Fails (position unchanged) when position + count passes the size.
  Result read(void* out, uint32_t count);
  // origin 0: from the start; 1: from the current position. A result not
  // below the size fails.
  Result seek(int64_t offset, int origin);
  Result u16(uint16_t* v);
  Result u32(uint32_t* v);
  // The whole stream, when it is at most limit bytes.
  Result readAll(std::vector<uint8_t>* out, uint32_t limit);
  ByteSource& source();

 private:
  friend class CompoundFile;
  CompoundFile* file_ = nullptr;
  bool mini_ = false;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
  std::vector<uint32_t> chain_;  // sector (or mini sector) numbers, in order
};

class PropertySet;

// A storage (the root at first): children by name.
class Storage {
 public:
  const DirectoryEntry& entry() const { return entry_; }
  const ClassId& classId() const { return entry_.classId; }
  // kCannotOpen when there is no such child or it has the other kind.
  Result openStorage(std::string_view name, Storage* out) const;
  Result openStream(std::string_view name, std::unique_ptr<Stream>* out) const;
  Result openPropertySet(std::string_view name, std::unique_ptr<PropertySet>* out) const;
  // Any child entry by name.
  Result findChild(std::string_view name, DirectoryEntry* out) const;

 private:
  friend class CompoundFile;
  CompoundFile* file_ = nullptr;
  DirectoryEntry entry_;
};

struct Header {
  ClassId classId{};
  uint16_t minorVersion = 0;
  uint16_t majorVersion = 0;
  uint16_t byteOrder = 0;
  uint16_t sectorShift = 0;
  uint16_t miniSectorShift = 0;
  uint32_t fatSectors = 0;
  uint32_t firstDirectorySector = 0;
  uint32_t transaction = 0;
  uint32_t miniCutoff = 0;
  uint32_t firstMiniFatSector = 0;
  uint32_t miniFatSectors = 0;
  uint32_t firstDifatSector = 0;
  uint32_t difatSectors = 0;
};

// Accepted header signatures: the standard one and the older beta one.
bool hasCompoundSignature(std::span<const uint8_t> first8);

class CompoundFile {
 public:
  // Sector numbers with a meaning of their own.
  static constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
  static constexpr uint32_t kFree = 0xFFFFFFFF;
  static constexpr uint32_t kMiniSectorSize = 64;

  // Parses header and tables; kNotFlashPix for a bad signature, kCannotOpen
  // for a sector size other than 512, kMalformed for tables that
  // contradict themselves.
  static Result open(std::unique_ptr<ByteSource> source, std::unique_ptr<CompoundFile>* out);

  const Header& header() const { return header_; }
  Storage root();
  ByteSource& source() { return *source_; }
  // The next sector of a chain; fails for sector numbers outside the table.
  Result nextSector(uint32_t sector, uint32_t* next);
  Result entry(uint32_t number, DirectoryEntry* out);
  uint32_t entryCount() const { return static_cast<uint32_t>(directory_.size() * (kBlockSize / 128)); }
  Result openStream(const DirectoryEntry& e, std::unique_ptr<Stream>* out);

 private:
  friend class Stream;
  friend class Storage;
  CompoundFile() = default;
  Result parse();
  Result loadFatSector(uint32_t t);
  // The chain from start, at most `limit` sectors long (stopping at the end
  // mark); refuses cycles and sector numbers the file cannot hold.
  Result chain(uint32_t start, uint64_t limit, bool mini, std::vector<uint32_t>* out);
  Result miniNext(uint32_t sector, uint32_t* next) const;
  Result readUnit(const Stream& s, uint64_t unit, const uint8_t** data);

  std::unique_ptr<ByteSource> source_;
  Header header_;
  uint64_t sectorLimit_ = 0;          // sector numbers below this exist in the file
  std::vector<uint32_t> difat_;       // table sector numbers
  std::vector<uint32_t> fat_;
  std::vector<bool> fatLoaded_;
  std::vector<uint32_t> miniFat_;
  std::vector<uint32_t> directory_;   // the directory's sectors
  std::vector<uint32_t> miniStream_;  // the mini stream's sectors (root entry's chain)
  uint32_t miniStreamSize_ = 0;
  DirectoryEntry root_;
};

}  // namespace velumar::flashpix
