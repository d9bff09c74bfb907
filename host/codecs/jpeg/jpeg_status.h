// Outcomes of the JPEG core, mapped to host errors in one place by the
// components (jpeg_components.h).
#pragma once
#include <cstdint>

namespace velumar::jpeg {

enum class Status : uint8_t {
  ok,
  truncated,    // the data ended before the image did
  malformed,    // the bytes are not a JPEG stream, or a damaged one
  unsupported,  // a valid stream of a kind this decoder does not read
  tooLarge,     // dimensions or decoder memory beyond the limits
  outOfMemory,  // an allocation failed
  badRequest,   // the caller's arguments are unusable
};

const char* statusText(Status status);

}  // namespace velumar::jpeg
