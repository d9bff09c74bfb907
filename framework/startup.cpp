/*
 * Registers the library's components at load time if the host is recent enough, and reports a
 * version conflict. NINI_Proc runs initializeLibrary, where the host's version number alone
 * decides registration, while checkHostVersion decides only whether a message appears. Versions
 * are compared as packed 32-bit numbers, the library's being read from 'vers' resource 1.
 */
#include "framework/startup.h"

#include <cstring>

#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/owners.h"
#include "velumar/bytes.h"

namespace velumar {
namespace {

// Version numbers: major (bits 24-31), minor and bug-fix nibbles (16-23),
// release stage (8-15: 0x20 development, 0x80 final), non-release (0-7).
constexpr uint32_t kStageMask = 0x0000FF00;
constexpr uint32_t kFinalStage = 0x00008000;
// Compared with the whole low half, so 0x2001 does not count as development.
constexpr uint32_t kDevelopmentLowHalf = 0x2000;

bool isFinal(uint32_t version) { return (version & kStageMask) == kFinalStage; }

}  // namespace

VersionCheck checkHostVersion(OSType versionSelector) {
  bool showMessage = true;
  int32_t host = 0;
  // On hosts above 0x05004000 a failed settings query silences the message, just as a zero setting
  // does.
  if (host::QuerySystemAttribute(kHostVersionSelector, &host) == 0 && host > 0x05004000) {
    uint8_t show = 1;
    showMessage = host::GetHostLoadAlertSetting(kLoadAlertSelector, &show) == 0 && show != 0;
  }

  auto failure = [&] {
    if (!showMessage) return VersionCheck::incompatibleQuiet;
    return host::NotifyHostOfLoadFailure(0, 0, 0, 8) == 0 ? VersionCheck::incompatibleQuiet
                                                          : VersionCheck::incompatibleShowMessage;
  };

  if (host::QuerySystemAttribute(versionSelector, &host) != 0) return failure();
  const OwnedHandle vers(host::LoadResourceById(fourcc("vers"), 1));
  if (!vers || host::HandleByteCount(vers.get()) < 4) return failure();
  const uint32_t library = loadU32be(*vers);
  const auto hostVersion = static_cast<uint32_t>(host);

  bool mismatch = !(isFinal(library) || isFinal(hostVersion));
  const bool development =
      (library & 0xFFFF) == kDevelopmentLowHalf || (hostVersion & 0xFFFF) == kDevelopmentLowHalf;
  // Versions one bug-fix or minor step apart (bits 16-19) still match.
  if (mismatch && (library & ~0x000F0000u) == (hostVersion & ~0x000F0000u)) {
    // 0x06124000 and 0x06134000 give 2 and 3, so they match. The subtraction is unsigned and
    // wraps, hence the test in both directions.
    const uint32_t a = (library >> 16) & 0xF, b = (hostVersion >> 16) & 0xF;
    if (a - b == 1 || b - a == 1) mismatch = false;
  }
  if (development) return VersionCheck::compatible;

  bool compatible;
  if (mismatch) {
    if ((library >> 16) == 0x0500 && (hostVersion >> 16) == 0x0500 && (library & 0x6000) && (hostVersion & 0x6000))
      return VersionCheck::compatible;
    // The low 12 bits are ignored: 0x06104001 fits 0x06104012, but 0x06104000 does not fit
    // 0x06106000.
    compatible = (library & ~0xFFFu) == (hostVersion & ~0xFFFu);
  } else {
    compatible = host >= kOldestHostVersion;
  }
  return compatible ? VersionCheck::compatible : failure();
}

void showVersionMismatchMessage() {
  // Each length byte is at most 255, so 255 + 255 + 1 = 511 bytes fit in text. Zeroing makes a
  // string that was not filled in empty.
  Str255 first{}, reason{};
  host::LoadIndexedString(first, kStartupMessageList, kMessageFailedBecause);
  host::LoadIndexedString(reason, kStartupMessageList, kMessageVersionMismatch);
  // Two length-prefixed strings joined into one zero-terminated text.
  char text[512];
  std::memcpy(text, first + 1, first[0]);
  std::memcpy(text + first[0], reason + 1, reason[0]);
  text[first[0] + reason[0]] = 0;
  host::ShowMessageBox(text, "Velumar", kMessageBoxOK, kMessageBoxIconExclamation, nullptr);
}

int16_t initializeLibrary() {
  bool failed = false;
  int32_t host = 0;
  bool show = false;
  // With no host version to compare, the message is shown without running the check, and nothing
  // is registered.
  if (host::QuerySystemAttribute(kHostVersionSelector, &host) != 0) {
    failed = true;
    show = true;
  } else {
    if (host < kOldestHostVersion) failed = true;
    show = checkHostVersion(kHostVersionSelector) == VersionCheck::incompatibleShowMessage;
  }
  if (show) showVersionMismatchMessage();
  if (!failed) host::RegisterResourceFileComponents(host::CurrentResourceFile(), 1);
  return 0;
}

}  // namespace velumar

extern "C" VELUMAR_EXPORT int16_t NINI_Proc() { return velumar::initializeLibrary(); }
