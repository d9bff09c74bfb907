// Start-up resources: the initialisation record and its entry name, the
// library's version, and the message shown when start-up fails.
#include "resources/builder.h"
#include "resources/ids.h"
#include "resources/registration.h"

namespace velumar::rsrc {
namespace {

using namespace velumar::literals;

// 'vers' 1. The version check of NINI_Proc reads its first four bytes as
// one 32-bit version: major, minor and bug-fix nibbles, stage, non-release.
struct VersionResource {
  uint8_t major;
  uint8_t minor;
  uint8_t bugFix;
  uint8_t stage;  // 0x20 development, 0x40 alpha, 0x60 beta, 0x80 final
  uint8_t nonRelease;
  uint16_t region;
  std::string_view shortText;
  std::string_view longText;
};
constexpr VersionResource kVersion = {6, 4, 0, 0x80, 0, 0, "6.4", "6.4, Velumar Image plug-in for Velumar"};

uint8_t bcd(uint8_t value) {
  if (value > 99) throw BuildError("version number above 99");
  return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

std::vector<uint8_t> versionRecord(const VersionResource& v) {
  if (v.minor > 15 || v.bugFix > 15) throw BuildError("minor and bug-fix versions take one nibble each");
  RecordWriter w;
  w.u8(bcd(v.major)).u8(static_cast<uint8_t>((v.minor << 4) | v.bugFix)).u8(v.stage).u8(v.nonRelease);
  w.u16(v.region).pstring(v.shortText).pstring(v.longText);
  return w.take();
}

}  // namespace

VELUMAR_FORK_SOURCE(addStartupResources) {
  addInitRecord(fork, "NINI_Proc");

  fork.add("vers"_4cc, 1, versionRecord(kVersion));

  fork.add("STR#"_4cc, ids::kStartupMessages,
           stringList({"Velumar Image failed to load because ", "it was already loaded.",
                       "the versions of Velumar and Velumar Image do not match.", "of an unknown error."}));
}

}  // namespace velumar::rsrc
