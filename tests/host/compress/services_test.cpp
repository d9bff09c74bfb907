// Host sessions, the host clock and the host's version text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/api.h"
#include "host/compress/services.h"
#include "host/control.h"

namespace velumar {
namespace {

// Works on state that belongs to the whole process: the count of open sessions, the environment
// variables SOURCE_DATE_EPOCH and TZ, and the version in the host settings. Counts are therefore
// compared with their starting value, the epoch is put back by a guard object, and TZ and the
// settings by plain calls. Version texts arrive as Pascal strings, so the helper here takes the
// length from the first byte.
std::string text(const uint8_t* pascal) { return std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]); }

// Sets SOURCE_DATE_EPOCH (or unsets it) for one test and restores it.
class Epoch {
 public:
  explicit Epoch(const char* value) {
    // The old value is copied at once, because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("SOURCE_DATE_EPOCH")) saved_ = old, hadOld_ = true;
    if (value) ::setenv("SOURCE_DATE_EPOCH", value, 1);
    else ::unsetenv("SOURCE_DATE_EPOCH");
  }
  ~Epoch() {
    if (hadOld_) ::setenv("SOURCE_DATE_EPOCH", saved_.c_str(), 1);
    else ::unsetenv("SOURCE_DATE_EPOCH");
  }

 private:
  std::string saved_;
  // Tells a variable that was not set from one that was set but empty; the first has to be unset
  // again.
  bool hadOld_ = false;
};

TEST(HostServices, SessionsNest) {
  const int32_t before = host::openHostSessions();
  ASSERT_EQ(hostapi::BeginHostSession(), kNoError);
  ASSERT_EQ(hostapi::BeginHostSession(), kNoError);
  EXPECT_EQ(host::openHostSessions(), before + 2);
  hostapi::EndHostSession();
  hostapi::EndHostSession();
  EXPECT_EQ(host::openHostSessions(), before);
}

TEST(HostServices, ClockStandsAtSourceDateEpoch) {
  struct Case {
    const char* epoch;
    int16_t fields[7];  // year, month, day, hour, minute, second, weekday
  };
  // Weekdays count from Sunday as 0, so Thursday, 1 January 1970, is 4. The second row is a leap
  // day.
  const Case cases[] = {
      {"0", {1970, 1, 1, 0, 0, 0, 4}},
      {"951782400", {2000, 2, 29, 0, 0, 0, 2}},
      {"1700000000", {2023, 11, 14, 22, 13, 20, 2}},
  };
  const char* zone = std::getenv("TZ");
  const std::string savedZone = zone ? zone : "";
  ::setenv("TZ", "America/New_York", 1);
  for (const Case& c : cases) {
    Epoch epoch(c.epoch);
    int64_t seconds = -1;
    ASSERT_EQ(hostapi::GetHostTime(&seconds), kNoError);
    EXPECT_EQ(seconds, std::stoll(c.epoch));
    // Both values must give the same UTC fields although TZ names New York: the last case expects
    // 22:13:20, not 17:13:20.
    for (int16_t z : {int16_t{0}, int16_t{1}}) {
      int16_t fields[7] = {};
      ASSERT_EQ(hostapi::GetHostDateTime(z, fields), kNoError);
      for (int i = 0; i < 7; ++i) EXPECT_EQ(fields[i], c.fields[i]) << c.epoch << " zone " << z << " field " << i;
    }
  }
  if (zone) ::setenv("TZ", savedZone.c_str(), 1);
  else ::unsetenv("TZ");

  // A value that is set but unusable is an error and does not fall back to the current time. "12a"
  // has a character after its digits, and the last value overflows int64_t.
  for (const char* bad : {"", "12a", "-5", "99999999999999999999999"}) {
    Epoch epoch(bad);
    int64_t seconds = 0;
    EXPECT_EQ(hostapi::GetHostTime(&seconds), kParamError) << "'" << bad << "'";
    int16_t fields[7];
    EXPECT_EQ(hostapi::GetHostDateTime(0, fields), kParamError) << bad;
  }
  Epoch unset(nullptr);
  int64_t now = 0;
  ASSERT_EQ(hostapi::GetHostTime(&now), kNoError);
  // This number lies in September 2020, so the real clock passes it.
  EXPECT_GT(now, 1600000000);
  int16_t fields[7];
  EXPECT_EQ(hostapi::GetHostDateTime(2, fields), kParamError);
  EXPECT_EQ(hostapi::GetHostDateTime(0, nullptr), kParamError);
  EXPECT_EQ(hostapi::GetHostTime(nullptr), kParamError);
}

TEST(HostServices, VersionTextFollowsTheReportedVersion) {
  struct Case {
    int32_t version;
    const char* text;
  };
  // The first byte holds the major version as decimal digits, so 0x10 reads as 10. The next byte
  // holds the minor and fix digits, the third the stage and the last its number: 0x07006002 gives
  // 7, 0, b and 2.
  for (const Case& c : {Case{0x06408000, "Velumar 6.4"}, Case{0x06418000, "Velumar 6.4.1"}, Case{0x07006002, "Velumar 7.0b2"},
                        Case{0x10002001, "Velumar 10.0d1"}, Case{0x05504003, "Velumar 5.5a3"}})
    EXPECT_EQ(host::hostVersionText(c.version), c.text);

  uint8_t version[256] = {};
  ASSERT_EQ(hostapi::GetHostVersionText(version), kNoError);
  EXPECT_EQ(text(version), "Velumar 6.4") << "the default host";
  host::settings().reportedVersion = 0x07006002;
  ASSERT_EQ(hostapi::GetHostVersionText(version), kNoError);
  EXPECT_EQ(text(version), "Velumar 7.0b2");
  host::settings().reportedVersion.reset();
  EXPECT_NE(hostapi::GetHostVersionText(version), kNoError) << "no version to report";
  // Brings back the default version for tests that run later in this process.
  host::resetSettings();
  EXPECT_EQ(hostapi::GetHostVersionText(nullptr), kParamError);
}

}  // namespace
}  // namespace velumar
