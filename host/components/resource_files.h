// Open resource files: each plug-in's fork, read from its file, with the
// module it belongs to. The resource manager's operations search the current
// file; component resources come from the file of the component's
// registration.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velumar/types.h"

namespace velumar::host {

struct OpenedResourceFile {
  ResourceFileRef ref = 0;
  std::string error;
};

// Opens a fork held in memory; `module` is the loaded library whose entries
// the fork's registrations name (null for a fork without code).
OpenedResourceFile openResourceFile(std::vector<uint8_t> fork, std::string path, void* module);
void closeResourceFile(ResourceFileRef file);
// The file already opened for this path, or 0.
ResourceFileRef resourceFileForPath(const std::string& path);

std::optional<std::span<const uint8_t>> findResource(ResourceFileRef file, OSType type, int16_t id);
std::vector<int16_t> resourceIds(ResourceFileRef file, OSType type);
void* moduleOf(ResourceFileRef file);
std::string pathOf(ResourceFileRef file);

}  // namespace velumar::host
