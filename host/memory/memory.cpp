#include "host/memory/memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>
#include <algorithm>

#include "host/limits.h"
#include "host/messages.h"
#include "host/operations.h"

namespace velumar::host {
namespace {

// The master block a handle points into: the data pointer comes first so that
// a Handle is the address of the block itself.
struct MasterBlock {
  uint8_t* data = nullptr;
  int64_t size = 0;
  int32_t pins = 0;
  size_t mapped = 0;  // length of the block's own mapping; 0 for heap bytes
};
static_assert(offsetof(MasterBlock, data) == 0);

thread_local OSErr tMemoryError = kNoError;

struct Registry {
  std::mutex mutex;
  std::unordered_set<MasterBlock*> handles;
};
Registry& registry() {
  static Registry r;
  return r;
}

std::atomic<int64_t> gFailAfter{-1};
std::atomic<bool> gMoveOnResize{false};
std::atomic<int64_t> gLivePointers{0};

// One allocation decision for every kind of block, so that failure
// injection reaches handles and pointers alike.
bool allocationAllowed(int64_t size) {
  if (size < 0 || size > kMaxBlockSize) return false;
  if (size > resourceLimits().memory) {
    postMessage(MessageKind::failure, "a block of " + std::to_string(size) + " bytes is more than the memory limit of " +
                                          std::to_string(resourceLimits().memory));
    return false;
  }
  int64_t left = gFailAfter.load();
  while (left >= 0) {
    if (left == 0) return false;
    if (gFailAfter.compare_exchange_weak(left, left - 1)) break;
  }
  return true;
}

MasterBlock* blockOf(Handle handle) {
  if (!handle) return nullptr;
  auto* block = reinterpret_cast<MasterBlock*>(handle);
  std::lock_guard lock(registry().mutex);
  return registry().handles.count(block) ? block : nullptr;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMapLargeBlocks = false;  // keep every block where the sanitizer watches it
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = true;
#endif
#else
constexpr bool kMapLargeBlocks = true;
#endif

// Blocks of several megabytes (offscreens, whole images) get a mapping of
// their own on 2 MB boundaries, marked for huge pages: filling one then
// costs a fault per 2 MB rather than per 4 KB, and the pages come zeroed.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMappedBlockMinimum = size_t{4} << 20;

struct Bytes {
  uint8_t* data = nullptr;
  size_t mapped = 0;
};

uint8_t* mapAligned(size_t length) {
  const size_t span = length + kHugePage;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* base = static_cast<uint8_t*>(raw);
  const size_t lead = (kHugePage - reinterpret_cast<uintptr_t>(base) % kHugePage) % kHugePage;
  if (lead) ::munmap(base, lead);
  if (span - lead > length) ::munmap(base + lead + length, span - lead - length);
  ::madvise(base + lead, length, MADV_HUGEPAGE);
  return base + lead;
}

// malloc(0) may return null; every block gets at least one byte so that an
// empty handle still has a valid data pointer.
Bytes allocBytes(int64_t size, bool clear) {
  const auto n = static_cast<size_t>(size > 0 ? size : 1);
  if (kMapLargeBlocks && n >= kMappedBlockMinimum) {
    const size_t length = (n + kHugePage - 1) / kHugePage * kHugePage;
    if (uint8_t* data = mapAligned(length)) return {data, length};
  }
  return {static_cast<uint8_t*>(clear ? std::calloc(n, 1) : std::malloc(n)), 0};
}

void freeBytes(uint8_t* data, size_t mapped) {
  if (mapped) ::munmap(data, mapped);
  else std::free(data);
}

Handle newHandle(int64_t size, bool clear) {
  if (!allocationAllowed(size)) {
    setMemoryError(kMemoryFullError);
    return nullptr;
  }
  auto* block = new MasterBlock;
  const Bytes bytes = allocBytes(size, clear);
  block->data = bytes.data;
  block->mapped = bytes.mapped;
  if (!block->data) {
    delete block;
    setMemoryError(kMemoryFullError);
    return nullptr;
  }
  block->size = size;
  {
    std::lock_guard lock(registry().mutex);
    registry().handles.insert(block);
  }
  setMemoryError(kNoError);
  return &block->data;
}

// Pointer blocks carry their size in front so that DisposePointer and tests
// can check them.
struct PointerHeader {
  int64_t size;
  int64_t reserved;
};

}  // namespace

void setMemoryError(OSErr error) { tMemoryError = error; }

bool isLiveHandle(Handle handle) { return blockOf(handle) != nullptr; }

void failAllocationAfter(int64_t count) { gFailAfter.store(count); }
void setMoveHandlesOnResize(bool move) { gMoveOnResize.store(move); }
int64_t liveBlockCount() {
  std::lock_guard lock(registry().mutex);
  return static_cast<int64_t>(registry().handles.size()) + gLivePointers.load();
}

}  // namespace velumar::host

namespace velumar::hostops {
using host::setMemoryError;

Handle AllocHandle(int64_t size) { return host::newHandle(size, false); }
Handle AllocClearedHandle(int64_t size) { return host::newHandle(size, true); }

void ReleaseHandle(Handle handle) {
  auto* block = host::blockOf(handle);
  if (!block) {
    setMemoryError(handle ? kNilHandleError : kNoError);
    return;
  }
  {
    std::lock_guard lock(host::registry().mutex);
    host::registry().handles.erase(block);
  }
  host::freeBytes(block->data, block->mapped);
  delete block;
  setMemoryError(kNoError);
}

OSErr ResizeHandle(Handle handle, int64_t size) {
  auto* block = host::blockOf(handle);
  if (!block) return setMemoryError(kNilHandleError), kNilHandleError;
  if (size == block->size) return setMemoryError(kNoError), kNoError;
  // Shrinking needs no memory; only growth can fail.
  if (size < 0 || (size > block->size && !host::allocationAllowed(size)))
    return setMemoryError(kMemoryFullError), kMemoryFullError;
  // A pinned block must keep its address; it can shrink but not grow.
  if (block->pins > 0 && size > block->size) return setMemoryError(kMemoryFullError), kMemoryFullError;
  // A mapped block grows in place up to the end of its mapping.
  const bool fits = size <= block->size || static_cast<uint64_t>(size) <= block->mapped;
  const bool move = block->pins == 0 && (host::gMoveOnResize.load() || !fits);
  if (move) {
    const host::Bytes moved = host::allocBytes(size, false);
    if (!moved.data) return setMemoryError(kMemoryFullError), kMemoryFullError;
    std::memcpy(moved.data, block->data, static_cast<size_t>(std::min(size, block->size)));
    host::freeBytes(block->data, block->mapped);
    block->data = moved.data;
    block->mapped = moved.mapped;
  }
  block->size = size;
  setMemoryError(kNoError);
  return kNoError;
}

int64_t HandleByteCount(Handle handle) {
  auto* block = host::blockOf(handle);
  if (!block) return setMemoryError(kNilHandleError), 0;
  setMemoryError(kNoError);
  return block->size;
}

void PinHandle(Handle handle) {
  if (auto* block = host::blockOf(handle)) ++block->pins, setMemoryError(kNoError);
  else setMemoryError(kNilHandleError);
}

void UnpinHandle(Handle handle) {
  if (auto* block = host::blockOf(handle)) block->pins = block->pins > 0 ? block->pins - 1 : 0, setMemoryError(kNoError);
  else setMemoryError(kNilHandleError);
}

OSErr NewHandleFromBytes(const void* bytes, int64_t count, Handle* handle) {
  if (!handle || (count > 0 && !bytes)) return kParamError;
  *handle = AllocHandle(count);
  if (!*handle) return GetMemoryError();
  if (count > 0) std::memcpy(**handle, bytes, static_cast<size_t>(count));
  return kNoError;
}

OSErr AppendBytesToHandle(const void* bytes, Handle handle, int64_t count) {
  if (count < 0 || (count > 0 && !bytes)) return kParamError;
  const int64_t old = HandleByteCount(handle);
  if (OSErr err = GetMemoryError()) return err;
  // The source may lie inside the handle itself; copy it out before the
  // block can move.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
  if (OSErr err = ResizeHandle(handle, old + count)) return err;
  if (count > 0) std::memcpy(*handle + old, copy.data(), static_cast<size_t>(count));
  return kNoError;
}

OSErr AppendHandleToHandle(Handle source, Handle destination) {
  const int64_t count = HandleByteCount(source);
  if (OSErr err = GetMemoryError()) return err;
  return AppendBytesToHandle(*source, destination, count);
}

OSErr CloneHandle(Handle source, Handle* copy) {
  if (!copy) return kParamError;
  *copy = nullptr;
  const int64_t count = HandleByteCount(source);
  if (OSErr err = GetMemoryError()) return err;
  return NewHandleFromBytes(*source, count, copy);
}

// With a pattern: replaces its first occurrence at or after start and
// answers where it was found, or -1 (and changes nothing) when it is not
// there. Without one: replaces patternLength bytes at start (0 inserts) and
// answers start.
int64_t ReplaceBytesInHandle(Handle handle, int64_t start, const void* pattern, int64_t patternLength,
                             const void* replacement, int64_t replacementLength) {
  const int64_t size = HandleByteCount(handle);
  if (GetMemoryError() || start < 0 || start > size || patternLength < 0 || replacementLength < 0 ||
      (replacementLength > 0 && !replacement))
    return -1;
  int64_t at = start;
  if (pattern) {
    if (patternLength == 0 || patternLength > size - start) return -1;
    const auto* begin = *handle + start;
    const auto* end = *handle + size;
    const auto* p = static_cast<const uint8_t*>(pattern);
    const auto* found = std::search(begin, end, p, p + patternLength);
    if (found == end) return -1;
    at = found - *handle;
  } else {
    patternLength = std::min(patternLength, size - start);
  }
  std::vector<uint8_t> bytes(*handle, *handle + size);
  const auto* r = static_cast<const uint8_t*>(replacement);
  bytes.erase(bytes.begin() + at, bytes.begin() + at + patternLength);
  bytes.insert(bytes.begin() + at, r, r + replacementLength);
  if (ResizeHandle(handle, static_cast<int64_t>(bytes.size())) != kNoError) return -1;
  if (!bytes.empty()) std::memcpy(*handle, bytes.data(), bytes.size());
  return at;
}

void* AllocPointer(int64_t size) {
  if (!host::allocationAllowed(size)) return setMemoryError(kMemoryFullError), nullptr;
  auto* header = static_cast<host::PointerHeader*>(std::malloc(sizeof(host::PointerHeader) + static_cast<size_t>(size)));
  if (!header) return setMemoryError(kMemoryFullError), nullptr;
  header->size = size;
  ++host::gLivePointers;
  setMemoryError(kNoError);
  return header + 1;
}

void* AllocClearedPointer(int64_t size) {
  void* p = AllocPointer(size);
  if (p) std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void DisposePointer(void* pointer) {
  if (pointer) {
    std::free(static_cast<host::PointerHeader*>(pointer) - 1);
    --host::gLivePointers;
  }
  setMemoryError(kNoError);
}

OSErr GetMemoryError() { return host::tMemoryError; }

// Temporary and shared-zone memory are ordinary blocks here: the host has
// one zone, and temporary memory is real memory of its own ('os  ' bit 5).
OSErr AllocTemporaryHandle(int64_t size, Handle* handle) {
  if (!handle) return kParamError;
  *handle = AllocHandle(size);
  return *handle ? kNoError : GetMemoryError();
}
void ReleaseTemporaryHandle(Handle handle) { ReleaseHandle(handle); }
Handle AllocSystemHandle(int64_t size) { return AllocHandle(size); }
void PinHandleHigh(Handle handle) { PinHandle(handle); }

Handle HandleFromPointer(const void* pointer) {
  if (!pointer) return nullptr;
  std::lock_guard lock(host::registry().mutex);
  for (host::MasterBlock* block : host::registry().handles)
    if (pointer >= block->data && pointer < block->data + std::max<int64_t>(block->size, 1)) return &block->data;
  return nullptr;
}

void CopyBytes(const void* source, void* destination, int64_t count) {
  // Overlap-safe: read windows move their unread tail down in place.
  if (count > 0 && source && destination) std::memmove(destination, source, static_cast<size_t>(count));
}

}  // namespace velumar::hostops
