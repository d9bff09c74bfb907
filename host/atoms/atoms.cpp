/*
 * Builds, edits and searches a tree of atoms stored flat in one handle, where an atom is named by
 * its byte offset. Lookups take a span over the handle's bytes, walk down from the root to the
 * wanted offset, then scan that atom's direct children. Insertion uses the same walk, because the
 * atoms on the path must grow with the new child. No index is kept between calls, and an insertion
 * shifts what lies behind it, so offsets a caller holds at or past that point go stale.
 */
#include "host/atoms/atoms.h"

#include <cstring>

#include "host/memory/memory.h"
#include "host/operations.h"
#include "velumar/bytes.h"

namespace velumar::hostimpl {
namespace {

constexpr OSType kRootType = fourcc("sean");
constexpr int kMaxDepth = 64;

bool checkNested(std::span<const uint8_t> bytes, const AtomView& atom, int depth) {
  // Bounds the recursion on hostile nesting: the root is depth 0, so an atom at depth 65 is
  // refused.
  if (depth > kMaxDepth) return false;
  if (atom.childCount == 0) return true;
  std::size_t at = atom.dataOffset();
  for (uint16_t i = 0; i < atom.childCount; ++i) {
    auto child = readAtom(bytes, at, atom.end());
    if (!child || !checkNested(bytes, *child, depth + 1)) return false;
    at = child->end();
  }
  return true;
}

// A handle that is dead or has no bytes gives an empty span, which the root check then rejects, so
// callers need no test of their own. The span borrows the handle's block and must not be used
// after a resize.
std::span<const uint8_t> bytesOf(Handle container) {
  const int64_t size = hostops::HandleByteCount(container);
  if (size <= 0 || !host::isLiveHandle(container)) return {};
  return {*container, static_cast<std::size_t>(size)};
}

// The root atom, checked.
std::optional<AtomView> rootOf(std::span<const uint8_t> bytes) {
  auto root = readAtom(bytes, kAtomContainerHeaderSize, bytes.size());
  if (!root || root->type != kRootType) return std::nullopt;
  return root;
}

// The path of container atoms from the root down to `target`, or empty when
// no atom starts there. Parent 0 is the root.
std::vector<AtomView> pathTo(std::span<const uint8_t> bytes, int32_t target) {
  auto root = rootOf(bytes);
  if (!root) return {};
  // A negative target becomes a huge unsigned offset that no child spans, so it ends as an empty
  // path.
  const std::size_t wanted = target == 0 ? root->offset : static_cast<std::size_t>(target);
  std::vector<AtomView> path{*root};
  while (path.back().offset != wanted) {
    const AtomView& current = path.back();
    bool descended = false;
    for (const AtomView& child : childrenOf(bytes, current)) {
      if (child.offset <= wanted && wanted < child.end()) {
        path.push_back(child);
        descended = true;
        break;
      }
    }
    // An offset inside a leaf's data or in the middle of a header lies within some atom but starts
    // none, so the descent stops here.
    if (!descended || path.size() > kMaxDepth) return {};
  }
  return path;
}

std::optional<AtomView> atomAt(std::span<const uint8_t> bytes, int32_t atom) {
  auto path = pathTo(bytes, atom);
  if (path.empty()) return std::nullopt;
  return path.back();
}

// A container atom: it has children, or is empty with no data.
bool isContainer(const AtomView& atom) { return atom.childCount > 0 || atom.size == kAtomHeaderSize; }

void writeHeader(uint8_t* p, uint32_t size, OSType type, int32_t id, uint16_t children) {
  storeU32be(p, size);
  storeU32be(p + 4, type);
  storeU32be(p + 8, static_cast<uint32_t>(id));
  storeU16be(p + 12, 0);
  storeU16be(p + 14, children);
  storeU32be(p + 16, 0);
}

}  // namespace

std::optional<AtomView> readAtom(std::span<const uint8_t> bytes, std::size_t offset, std::size_t limit) {
  limit = std::min(limit, bytes.size());
  // The first test must come before the subtraction, which would wrap for an offset past the
  // limit.
  if (offset > limit || limit - offset < kAtomHeaderSize) return std::nullopt;
  const uint8_t* p = bytes.data() + offset;
  AtomView atom;
  atom.offset = offset;
  atom.size = loadU32be(p);
  atom.type = loadU32be(p + 4);
  atom.id = static_cast<int32_t>(loadU32be(p + 8));
  atom.childCount = loadU16be(p + 14);
  // A size below the 20-byte header would make dataSize() wrap and could stop a sibling walk from
  // advancing.
  if (atom.size < kAtomHeaderSize || atom.size > limit - offset) return std::nullopt;
  return atom;
}

bool isWellFormedContainer(std::span<const uint8_t> bytes) {
  auto root = rootOf(bytes);
  return root && checkNested(bytes, *root, 0);
}

std::vector<AtomView> childrenOf(std::span<const uint8_t> bytes, const AtomView& parent) {
  std::vector<AtomView> children;
  std::size_t at = parent.dataOffset();
  for (uint16_t i = 0; i < parent.childCount; ++i) {
    auto child = readAtom(bytes, at, parent.end());
    // A bad child ends the list early; InsertChildAtom notices this by comparing the length with
    // childCount.
    if (!child) break;
    children.push_back(*child);
    at = child->end();
  }
  return children;
}

}  // namespace velumar::hostimpl

namespace velumar::hostops {
using namespace hostimpl;

OSErr CreateAtomContainer(Handle* container) {
  if (!container) return kParamError;
  *container = AllocClearedHandle(kAtomContainerHeaderSize + kAtomHeaderSize);
  if (!*container) return GetMemoryError();
  // The block is 32 cleared bytes, so the 12 leading ones are already zero and only the root's
  // header is written.
  writeHeader(**container + kAtomContainerHeaderSize, kAtomHeaderSize, fourcc("sean"), 1, 0);
  return kNoError;
}

OSErr ReleaseAtomContainer(Handle container) {
  if (!container) return kParamError;
  ReleaseHandle(container);
  return GetMemoryError();
}

// Inserts a leaf and reports its offset. In a new container, 4 bytes of data under parent 0 land
// at offset 32 with 24 bytes added: the handle grows from 32 to 56 and the root's size from 20 to
// 44.
OSErr InsertChildAtom(Handle container, int32_t parent, OSType type, int32_t id, int16_t index, int32_t dataSize,
                      const void* data, int32_t* atom) {
  if (atom) *atom = 0;
  if (!container || dataSize < 0 || index < 0) return kParamError;
  auto bytes = bytesOf(container);
  auto path = pathTo(bytes, parent);
  // A leaf without data passes as a container, so it can receive children; a leaf with data
  // cannot.
  if (path.empty() || !isContainer(path.back())) return kParamError;
  const AtomView target = path.back();
  const auto children = childrenOf(bytes, target);
  if (target.childCount == UINT16_MAX || children.size() != target.childCount) return kParamError;
  // Index 1 inserts before the first child; 0 or past the end appends.
  std::size_t at = target.end();
  if (index >= 1 && static_cast<std::size_t>(index) <= children.size()) at = children[static_cast<std::size_t>(index - 1)].offset;
  if (id == 0) {
    // Id 0 asks for the lowest id not yet used by a sibling of that type.
    id = 1;
    // One pass is not enough when ids are out of order: with siblings 2 then 1, the first pass
    // moves from 1 to 2, and only the second finds 2 taken and settles on 3.
    for (bool clash = true; clash;) {
      clash = false;
      for (const auto& child : children)
        if (child.type == type && child.id == id) clash = true, ++id;
    }
  }
  const uint64_t added = kAtomHeaderSize + static_cast<uint64_t>(dataSize);
  for (const auto& ancestor : path)
    if (ancestor.size + added > UINT32_MAX) return kParamError;
  // The caller's data may live inside the container itself.
  std::vector<uint8_t> payload(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + (data ? dataSize : 0));
  const int64_t oldSize = static_cast<int64_t>(bytes.size());
  if (OSErr err = ResizeHandle(container, oldSize + static_cast<int64_t>(added))) return err;
  // Resizing may move the block, so the pointer is fetched again. The AtomViews are copies holding
  // offsets, and the path's atoms start before the insertion point, so they still hold.
  uint8_t* base = *container;
  std::memmove(base + at + added, base + at, static_cast<std::size_t>(oldSize) - at);
  writeHeader(base + at, static_cast<uint32_t>(added), type, id, 0);
  if (dataSize > 0) {
    if (data) std::memcpy(base + at + kAtomHeaderSize, payload.data(), payload.size());
    else std::memset(base + at + kAtomHeaderSize, 0, static_cast<std::size_t>(dataSize));
  }
  // Every atom on the path encloses the new bytes and grows, but only the direct parent gains a
  // child.
  for (const auto& ancestor : path) storeU32be(base + ancestor.offset, ancestor.size + static_cast<uint32_t>(added));
  storeU16be(base + target.offset + 14, static_cast<uint16_t>(target.childCount + 1));
  if (atom) *atom = static_cast<int32_t>(at);
  return kNoError;
}

int32_t ChildAtomByIndex(Handle container, int32_t parent, OSType type, int16_t index, int32_t* id) {
  if (id) *id = 0;
  auto bytes = bytesOf(container);
  auto target = atomAt(bytes, parent);
  if (!target || index < 1) return 0;
  int16_t seen = 0;
  for (const auto& child : childrenOf(bytes, *target)) {
    // Type 0 matches any type, and the 1-based index counts matching children only.
    if (type != 0 && child.type != type) continue;
    if (++seen == index) {
      if (id) *id = child.id;
      return static_cast<int32_t>(child.offset);
    }
  }
  return 0;
}

int32_t ChildAtomById(Handle container, int32_t parent, OSType type, int32_t id) {
  auto bytes = bytesOf(container);
  auto target = atomAt(bytes, parent);
  if (!target) return 0;
  for (const auto& child : childrenOf(bytes, *target))
    if (child.type == type && child.id == id) return static_cast<int32_t>(child.offset);
  return 0;
}

int16_t CountChildAtoms(Handle container, int32_t parent, OSType type) {
  auto bytes = bytesOf(container);
  auto target = atomAt(bytes, parent);
  if (!target) return 0;
  int16_t count = 0;
  for (const auto& child : childrenOf(bytes, *target))
    if (type == 0 || child.type == type) ++count;
  return count;
}

int32_t GetAtomDataSize(Handle container, int32_t atom) {
  auto found = atomAt(bytesOf(container), atom);
  // A missing atom, a container and an empty leaf all answer 0.
  if (!found || found->childCount > 0) return 0;
  return static_cast<int32_t>(found->dataSize());
}

OSErr CopyAtomDataOut(Handle container, int32_t atom, int32_t maxSize, void* data, int32_t* copied) {
  if (copied) *copied = 0;
  if (!data || maxSize < 0) return kParamError;
  auto bytes = bytesOf(container);
  auto found = atomAt(bytes, atom);
  if (!found || atom == 0 || found->childCount > 0) return kParamError;
  // A short buffer is no error: a 10-byte leaf with maxSize 4 copies 4 bytes, and only *copied
  // shows it.
  const auto count = std::min<uint32_t>(found->dataSize(), static_cast<uint32_t>(maxSize));
  std::memcpy(data, bytes.data() + found->dataOffset(), count);
  if (copied) *copied = static_cast<int32_t>(count);
  return kNoError;
}

}  // namespace velumar::hostops
