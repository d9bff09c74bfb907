// Basic types that cross the boundary between the host and the library.
#pragma once
#include <cstdint>

#include "velumar/errors.h"
#include "velumar/fourcc.h"

namespace velumar {

// A relocatable block: a reference to a master pointer that the host may
// change whenever the block is resized while unpinned.
using Handle = uint8_t**;

// Component and instance identifiers are 32-bit values looked up in the
// host's registry; records and settings store them in 4-byte fields.
using Component = uint32_t;
using ComponentInstance = uint32_t;

// Reference to an open resource file; 0 is none.
using ResourceFileRef = int32_t;

// 16.16 fixed point.
using Fixed = int32_t;
inline constexpr Fixed kFixedOne = 0x00010000;
inline constexpr Fixed k72dpi = 0x00480000;

struct Rect {
  int16_t top = 0;
  int16_t left = 0;
  int16_t bottom = 0;
  int16_t right = 0;
};

struct Point {
  int16_t v = 0;
  int16_t h = 0;
};

// Length-prefixed text of at most 255 characters.
using Str255 = uint8_t[256];

}  // namespace velumar
