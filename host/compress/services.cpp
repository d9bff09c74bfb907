// Host sessions, the host clock and the host's version text.
#include "host/compress/services.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "host/operations.h"

namespace velumar::host {
namespace {

// Counts open host sessions in one atomic counter, tells the time in seconds or calendar fields,
// and turns the packed version number into text. Both time operations consult SOURCE_DATE_EPOCH
// before the system clock, so a run can be given a fixed time; a malformed value is an error and
// does not fall back to the real clock.
std::atomic<int32_t> gSessions{0};

constexpr int16_t kUTC = 0;
constexpr int16_t kLocal = 1;
constexpr int kDateTimeFields = 7;

// SOURCE_DATE_EPOCH as decimal seconds: unset gives none, anything but
// digits (or a value past what time_t holds) is malformed.
enum class Epoch { unset, valid, malformed };
Epoch sourceDateEpoch(int64_t* seconds) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text) return Epoch::unset;
  if (!*text) return Epoch::malformed;
  int64_t value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return Epoch::malformed;
    // Tests for overflow before multiplying, since signed overflow is undefined. With value
    // 922337203685477580 a next digit of 7 reaches INT64_MAX exactly and passes; for 8 the limit
    // drops to 922337203685477579 and the text is malformed.
    if (value > (INT64_MAX - (*p - '0')) / 10) return Epoch::malformed;
    value = value * 10 + (*p - '0');
  }
  *seconds = value;
  return Epoch::valid;
}

int decodeBCD(uint8_t byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

}  // namespace

int32_t openHostSessions() { return gSessions.load(); }

// Reads the fields from the top down: 0x06408000 gives major 6, minor 4, no bug-fix part and stage
// 0x80, which has no letter, so "Velumar 6.4".
std::string hostVersionText(int32_t version) {
  const auto v = static_cast<uint32_t>(version);
  std::string text = "Velumar " + std::to_string(decodeBCD(static_cast<uint8_t>(v >> 24))) + "." +
                     std::to_string((v >> 20) & 0x0F);
  if (const uint32_t bugFix = (v >> 16) & 0x0F) text += "." + std::to_string(bugFix);
  const auto stage = static_cast<uint8_t>(v >> 8);
  const char* letter = stage == 0x20 ? "d" : stage == 0x40 ? "a" : stage == 0x60 ? "b" : nullptr;
  if (letter) text += letter + std::to_string(v & 0xFF);
  return text;
}

}  // namespace velumar::host

namespace velumar::hostops {

OSErr BeginHostSession() {
  ++host::gSessions;
  return kNoError;
}

void EndHostSession() {
  int32_t open = host::gSessions.load();
  // A failed exchange reloads the count into open, so the test for zero is repeated and an
  // unmatched end cannot make the count negative.
  while (open > 0 && !host::gSessions.compare_exchange_weak(open, open - 1)) {
  }
}

OSErr GetHostTime(int64_t* seconds) {
  if (!seconds) return kParamError;
  switch (host::sourceDateEpoch(seconds)) {
    case host::Epoch::valid:
      return kNoError;
    case host::Epoch::malformed:
      return kParamError;
    case host::Epoch::unset:
      break;
  }
  *seconds = static_cast<int64_t>(std::time(nullptr));
  return kNoError;
}

OSErr GetHostDateTime(int16_t zone, int16_t* fields) {
  if (!fields || (zone != host::kUTC && zone != host::kLocal)) return kParamError;
  int64_t seconds = 0;
  if (OSErr err = GetHostTime(&seconds)) return err;
  // A fixed clock has no zone: local time is UTC then.
  int64_t ignored = 0;
  // GetHostTime does not say where its seconds came from, so the variable is examined again.
  const bool fixed = host::sourceDateEpoch(&ignored) == host::Epoch::valid;
  const auto when = static_cast<std::time_t>(seconds);
  std::tm parts{};
  const bool ok = (zone == host::kLocal && !fixed) ? localtime_r(&when, &parts) != nullptr : gmtime_r(&when, &parts) != nullptr;
  if (!ok || parts.tm_year + 1900 > INT16_MAX) return kParamError;
  // The caller's array needs room for seven values. tm_mon counts from 0 and is shifted to 1 to
  // 12; the weekday stays 0 for Sunday.
  const int values[host::kDateTimeFields] = {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                                             parts.tm_min,         parts.tm_sec,      parts.tm_wday};
  for (int i = 0; i < host::kDateTimeFields; ++i) fields[i] = static_cast<int16_t>(values[i]);
  return kNoError;
}

OSErr GetHostVersionText(uint8_t* text) {
  if (!text) return kParamError;
  int32_t version = 0;
  if (OSErr err = QuerySystemAttribute(fourcc("vlim"), &version)) return err;
  const std::string value = host::hostVersionText(version);
  // The text is a length byte followed by the characters, with no terminator, so at most 256 bytes
  // are written.
  const std::size_t length = std::min<std::size_t>(value.size(), 255);
  text[0] = static_cast<uint8_t>(length);
  std::memcpy(text + 1, value.data(), length);
  return kNoError;
}

}  // namespace velumar::hostops
