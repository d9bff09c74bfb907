// Host memory: relocatable handles, pointers and the last memory error.
#pragma once
#include <cstdint>

#include "velumar/types.h"

namespace velumar::host {

// Largest block the host hands out; larger requests fail with -108 rather
// than reach the system allocator.
inline constexpr int64_t kMaxBlockSize = int64_t{4} << 30;

// Sets the memory error of the calling thread (every memory operation does).
void setMemoryError(OSErr error);

// True when the handle is one the host handed out and has not released.
bool isLiveHandle(Handle handle);

// Test controls: fail the allocation that comes after `count` more
// successful ones (-1 switches failure injection off), and move every
// unpinned handle on every resize so stale pointers are caught.
void failAllocationAfter(int64_t count);
void setMoveHandlesOnResize(bool move);
// Handles and pointers not yet released.
int64_t liveBlockCount();

}  // namespace velumar::host
