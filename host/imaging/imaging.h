// Host imaging: controls and queries for the host itself and its tests.
#pragma once
#include <cstdint>

#include "velumar/imaging.h"

namespace velumar::host {

// The bounds that GetDisplayBounds answers for every port: the host has one
// display and draws nothing on it. Default 1920 x 1080 at the origin.
void setMainDisplayBounds(const Rect& bounds);

// Offscreens and opened ports not yet disposed or closed (for leak checks).
int64_t liveDrawingPortCount();

// True when both colour tables are well formed and give every index the
// same value and colour: pixels indexed by one mean the same under the other.
bool sameColors(Handle a, Handle b);

// Colour matchers (inverse tables) currently cached.
int64_t cachedColorMatcherCount();

}  // namespace velumar::host
