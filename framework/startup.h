// Library start-up: the host-version check and registration of the
// library's components.
#pragma once
#include "resources/ids.h"
#include "velumar/types.h"

namespace velumar {

inline constexpr OSType kHostVersionSelector = fourcc("vlim");
inline constexpr OSType kLoadAlertSelector = fourcc("@ini");
inline constexpr int16_t kStartupMessageList = ids::kStartupMessages;
inline constexpr int16_t kMessageFailedBecause = 1;
inline constexpr int16_t kMessageVersionMismatch = 3;
inline constexpr int32_t kOldestHostVersion = 0x06000000;

enum class VersionCheck : int16_t {
  compatible = 0,
  incompatibleQuiet = 1,        // incompatible, nothing more to show
  incompatibleShowMessage = 2,  // incompatible, the library shows its own message
};

VersionCheck checkHostVersion(OSType versionSelector);

// The start-up failure message, exactly as the library's string list gives
// it: "Velumar Image failed to load because " followed by the reason.
void showVersionMismatchMessage();

// The library's initialisation entry (NINI_Proc); always answers 0.
int16_t initializeLibrary();

}  // namespace velumar
