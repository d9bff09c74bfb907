#include "host/components/host_components.h"

#include "host/components/registry.h"

namespace velumar::host {

// Each host component family adds its registration here as it arrives.
void registerHostComponents() {}

}  // namespace velumar::host
