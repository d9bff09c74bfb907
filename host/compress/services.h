// Host sessions, the clock and the version text: what the host itself and
// its tests ask of them.
#pragma once
#include <cstdint>
#include <string>

#include "host/control.h"

namespace velumar::host {

// Sessions begun and not yet ended.
VELUMAR_HOST_API int32_t openHostSessions();

// The version text for a 'vlim' value: "Velumar 6.4", "Velumar 6.4.1",
// "Velumar 7.0b2" (stages 0x20 development "d", 0x40 alpha "a", 0x60 beta
// "b" carry their release number; 0x80 is final).
VELUMAR_HOST_API std::string hostVersionText(int32_t version);

}  // namespace velumar::host
