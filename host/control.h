// Host settings that tests and the command line set: the reported host
// version, the load-alert answer, the failure-notification answer, memory
// failure injection, and the record of message boxes shown.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velumar/types.h"

#define VELUMAR_HOST_API __attribute__((visibility("default")))

namespace velumar::host {

struct MessageBoxRecord {
  std::string text;
  std::string caption;
  int32_t buttons = 0;
  int32_t icon = 0;
};

struct HostSettings {
  // 'vlim': 6.4 final by default; nullopt makes the query fail.
  std::optional<int32_t> reportedVersion = 0x06408000;
  // '@ini': whether the host wants load failures shown; nullopt makes the
  // query fail.
  std::optional<bool> loadAlert = true;
  // What NotifyHostOfLoadFailure answers: 0 means the host showed the
  // failure itself.
  OSErr loadFailureAnswer = -1;
  // Whether message boxes are printed to standard error as well as recorded.
  bool printMessages = true;
};

VELUMAR_HOST_API HostSettings& settings();
VELUMAR_HOST_API void resetSettings();

VELUMAR_HOST_API std::vector<MessageBoxRecord> shownMessages();
VELUMAR_HOST_API void clearShownMessages();

// Memory controls (see host/memory/memory.h).
VELUMAR_HOST_API void failAllocationsAfter(int64_t count);
VELUMAR_HOST_API void moveHandlesOnResize(bool move);
// Handles and pointers not yet released.
VELUMAR_HOST_API int64_t liveBlocks();

}  // namespace velumar::host
