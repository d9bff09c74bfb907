// Atom containers: a handle holding the host's atom byte format.
//
//   bytes 0-11   zero
//   byte 12      the root atom 'sean', id 1
//   every atom   size (4, header and children included), type (4), id (4),
//                reserved (2), child count (2), reserved (4); big-endian
//
// Container atoms hold child atoms; leaf atoms hold data after their header.
// Atoms are referred to by their byte offset in the handle; parent 0 means
// the root.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "velumar/types.h"

namespace velumar::hostimpl {

inline constexpr std::size_t kAtomContainerHeaderSize = 12;
inline constexpr std::size_t kAtomHeaderSize = 20;
inline constexpr int32_t kRootAtom = static_cast<int32_t>(kAtomContainerHeaderSize);

struct AtomView {
  std::size_t offset = 0;
  uint32_t size = 0;
  OSType type = 0;
  int32_t id = 0;
  uint16_t childCount = 0;
  std::size_t end() const { return offset + size; }
  std::size_t dataOffset() const { return offset + kAtomHeaderSize; }
  uint32_t dataSize() const { return size - static_cast<uint32_t>(kAtomHeaderSize); }
};

// Reads the atom at an offset if its header and extent fit inside
// [offset, limit); null otherwise.
std::optional<AtomView> readAtom(std::span<const uint8_t> bytes, std::size_t offset, std::size_t limit);

// Checks a whole container: header, root atom and every nested atom within
// its parent. Containers from files and resources go through this first.
bool isWellFormedContainer(std::span<const uint8_t> bytes);

// The children of a container atom, in order.
std::vector<AtomView> childrenOf(std::span<const uint8_t> bytes, const AtomView& parent);

}  // namespace velumar::hostimpl
