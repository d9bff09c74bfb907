// System services: attributes, start-up notifications and the message box.
#include <cstdio>
#include <mutex>

#include "host/control.h"
#include "host/memory/memory.h"
#include "host/operations.h"

namespace velumar::host {
namespace {

// The one process-wide record behind this code. Its mutex is held while recorded messages are
// added, copied out or cleared.
struct State {
  std::mutex mutex;
  HostSettings settings;
  std::vector<MessageBoxRecord> messages;
};
// Built on the first call, which C++ makes safe when several threads arrive at once, so nothing
// depends on static initialisation order.
State& state() {
  static State s;
  return s;
}

constexpr OSType kHostVersion = fourcc("vlim");
constexpr OSType kOperatingSystem = fourcc("os  ");
constexpr OSType kLoadAlert = fourcc("@ini");
// 'os  ' bit 5: temporary memory is real memory of its own.
constexpr int32_t kRealTemporaryMemory = 1 << 5;
constexpr OSErr kUnknownAttributeError = -5550;

}  // namespace

HostSettings& settings() { return state().settings; }
void resetSettings() {
  std::lock_guard lock(state().mutex);
  // Assigned in place, so a reference obtained earlier from settings() stays valid and now reads
  // the defaults.
  state().settings = HostSettings{};
  state().messages.clear();
}

// Returns a copy made under the lock, so the caller can walk it while ShowMessageBox appends more.
std::vector<MessageBoxRecord> shownMessages() {
  std::lock_guard lock(state().mutex);
  return state().messages;
}
void clearShownMessages() {
  std::lock_guard lock(state().mutex);
  state().messages.clear();
}

void failAllocationsAfter(int64_t count) { failAllocationAfter(count); }
void moveHandlesOnResize(bool move) { setMoveHandlesOnResize(move); }
int64_t liveBlocks() { return liveBlockCount(); }

}  // namespace velumar::host

namespace velumar::hostops {

OSErr QuerySystemAttribute(OSType selector, int32_t* value) {
  if (!value) return kParamError;
  const auto& settings = host::settings();
  switch (selector) {
    case host::kHostVersion:
      // With no version configured, the selector is answered as if unknown and *value is left
      // unwritten.
      if (!settings.reportedVersion) return host::kUnknownAttributeError;
      *value = *settings.reportedVersion;
      return kNoError;
    case host::kOperatingSystem:
      *value = host::kRealTemporaryMemory;
      return kNoError;
    default:
      return host::kUnknownAttributeError;
  }
}

OSErr GetHostLoadAlertSetting(OSType selector, uint8_t* show) {
  if (!show || selector != host::kLoadAlert) return kParamError;
  const auto& alert = host::settings().loadAlert;
  // An unset alert setting is an error, distinct from a set false, which succeeds and writes 0.
  if (!alert) return host::kUnknownAttributeError;
  *show = *alert ? 1 : 0;
  return kNoError;
}

OSErr NotifyHostOfLoadFailure(int32_t, int32_t, int32_t, int32_t) { return host::settings().loadFailureAnswer; }

// Opens no window: it records the message, prints it to stderr if the settings ask for that, and
// answers at once.
int32_t ShowMessageBox(const char* text, const char* caption, int32_t buttons, int32_t icon, void*) {
  host::MessageBoxRecord record{text ? text : "", caption ? caption : "", buttons, icon};
  std::lock_guard lock(host::state().mutex);
  if (host::state().settings.printMessages) std::fprintf(stderr, "%s: %s\n", record.caption.c_str(), record.text.c_str());
  // Moved only after the print above, which still reads the record's strings.
  host::state().messages.push_back(std::move(record));
  return 1;  // OK
}

}  // namespace velumar::hostops
