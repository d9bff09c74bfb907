// The host's reading of plug-in resource forks: the fork map and every
// record kind the host parses itself.
#include <cstdint>
#include <vector>

#include "host/resources/resource_fork.h"
#include "host/resources/resource_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumar::host;
  auto fork = ResourceFork::parse(std::vector<uint8_t>(data, data + size));
  if (!fork) return 0;
  for (const ResourceEntry& entry : fork->entries()) {
    const auto bytes = fork->data(entry);
    parseThing(bytes);
    parseEntryName(bytes);
    parseInitRecord(bytes);
    parsePublicResourceMap(bytes);
    parsePascalString(bytes);
    StringList::parse(bytes);
  }
  return 0;
}
