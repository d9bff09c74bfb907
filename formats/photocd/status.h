// What went wrong in the Photo CD core; the component maps it to a host
// result in one place.
#pragma once
#include <cstdint>

namespace velumar::photocd {

enum class [[nodiscard]] Fault : uint8_t {
  none,
  truncated,  // the data ends before what the pack promises
  malformed,  // a table, a row header or a code that cannot be right
  tooLarge,   // a size outside what the decoder accepts
};

}  // namespace velumar::photocd
