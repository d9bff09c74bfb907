// Start-up through the real binaries: the host loads the fixture plug-in and
// runs its initialisation entry under different host settings.
#include "tests/framework/host_fixture.h"

namespace velumar {
namespace {

constexpr const char kMismatchMessage[] =
    "Velumar Image failed to load because the versions of Velumar and Velumar Image do not match.";

// Counts by source path, so the host's own components do not matter and 0 means that the plug-in
// registered nothing.
size_t fixtureRegistrations() {
  size_t count = 0;
  for (const auto& c : host::registeredComponents())
    if (c.source == testing::fixturePluginPath()) ++count;
  return count;
}

TEST(Startup, HostSettingsDecideRegistrationAndMessage) {
  struct Case {
    const char* what;
    // An empty version or alert stands for a host that cannot report that setting.
    std::optional<int32_t> version;
    std::optional<bool> alert;
    // With -1 the plug-in still has to show the message itself; with 0 the host has dealt with the
    // failure and no message may appear.
    OSErr notifyAnswer;
    bool registers;
    bool message;
  };
  // Registration starts at exactly 0x06000000, and 0x05FFFFFF is the last value below it. Below
  // that, the message also depends on the alert setting and the host's answer, except for the very
  // old or unknown versions in the last two rows.
  const Case cases[] = {
      {"6.4 final", 0x06408000, true, -1, true, false},
      {"exactly 6.0", 0x06000000, true, -1, true, false},
      {"a pre-release 6.x still registers", 0x06012005, true, -1, true, false},
      {"just below 6.0", 0x05FFFFFF, true, -1, false, true},
      {"older host, load alert off", 0x05FFFFFF, false, -1, false, false},
      {"older host, alert setting unreadable", 0x05FFFFFF, std::nullopt, -1, false, false},
      {"older host that shows the failure itself", 0x05FFFFFF, true, 0, false, false},
      {"older than 5.0.4: alert not consulted", 0x05003000, false, -1, false, true},
      {"version cannot be reported", std::nullopt, true, -1, false, true},
  };
  for (const auto& c : cases) {
    // Settings are global to the host, so each case starts from a reset. The message counts below
    // are per case as well, which means an earlier case's message must be gone by then.
    host::resetSettings();
    host::settings().printMessages = false;
    host::settings().reportedVersion = c.version;
    host::settings().loadAlert = c.alert;
    host::settings().loadFailureAnswer = c.notifyAnswer;
    // Loading succeeds even where nothing registers: refusing a host is not a load failure.
    ASSERT_TRUE(host::loadPlugin(testing::fixturePluginPath()).loaded) << c.what;
    // Some refusing cases follow ones that registered, so a zero here also requires a new load to
    // drop the earlier registrations.
    EXPECT_EQ(fixtureRegistrations() > 0, c.registers) << c.what;
    const auto messages = host::shownMessages();
    ASSERT_EQ(messages.size(), c.message ? 1u : 0u) << c.what;
    if (c.message) {
      EXPECT_EQ(messages[0].text, kMismatchMessage) << c.what;
      EXPECT_EQ(messages[0].caption, "Velumar") << c.what;
      EXPECT_EQ(messages[0].buttons, kMessageBoxOK);
      EXPECT_EQ(messages[0].icon, kMessageBoxIconExclamation);
    }
  }
  host::resetSettings();
}

TEST(Startup, RegistrationsWithoutCodeAreReportedNotRegistered) {
  host::resetSettings();
  ASSERT_TRUE(testing::loadFixturePlugin().loaded);
  // Starts false, so the check fails both when the entry is not listed and when it is listed as
  // available.
  bool reported = false;
  for (const auto& c : host::unavailableComponents())
    if (c.entry == "FixtureMissingComponentDispatch") reported = !c.available;
  EXPECT_TRUE(reported);
  EXPECT_EQ(host::findComponent({fourcc("imdc"), fourcc("MISS")}), 0u);
  // Loading again replaces the registrations instead of doubling them.
  const size_t before = fixtureRegistrations();
  ASSERT_TRUE(testing::loadFixturePlugin().loaded);
  // An equal count is the proof: doubled registrations would give twice the number.
  EXPECT_EQ(fixtureRegistrations(), before);
}

}  // namespace
}  // namespace velumar
