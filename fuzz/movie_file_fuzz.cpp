// Fuzz target for the host's movie file reader: parses the input as an ISO
// base media file and walks every track's edits and samples.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/movies/movie_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<velumar::MovieRecord> movie;
  if (velumar::host::parseMovieFile({data, size}, movie) != 0 || !movie) return 0;
  uint64_t sum = 0;
  for (const auto& track : movie->tracks) {
    for (const velumar::EditEntry& e : track->edits) sum += static_cast<uint64_t>(e.duration);
    if (!track->media) continue;
    for (const velumar::SampleEntry& s : track->media->samples)
      for (uint8_t b : track->media->dataOf(s)) sum += b;
  }
  return sum == 1 ? 1 : 0;
}
