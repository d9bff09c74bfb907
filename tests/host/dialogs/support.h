// A resource fork of test dialogs, built with the library's dialog resource
// helpers and opened as the current resource file, and the small pieces of
// library-like code the tests drive dialogs with.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/components/resource_files.h"
#include "host/dialogs/dialog_control.h"
#include "host/dialogs/dialog_operations.h"
#include "host/operations.h"
#include "resources/dialog_resources.h"

namespace velumar::host::testing {

using namespace velumar::literals;
using namespace velumar::rsrc;

// 'DLOG' 128 "Settings" (visible):
//   1 OK, 2 Cancel, 3 check box "Remember", 4 static "Size:", 5 edit "12",
//   6 pop-up "Unit:" (CNTL 130, MENU 131: Pixels, -, Inches, Points),
//   7 slider "Quality" 0..100 = 50 (CNTL 132), 8/9 radios "Left"/"Right",
//   10 user item "swatch", 11 static "Hint" (disabled), 12 font pop-up (CNTL 133)
// 'DLOG' 140 "Codec Options" (hidden): 1 OK, 2 Cancel; 'dito' 141: check box
//   "Fast", the pop-up of CNTL 130
inline constexpr int16_t kSettings = 128;
inline constexpr int16_t kCodec = 140;
inline constexpr int16_t kCodecItems = 141;
inline constexpr int16_t kUnitMenu = 131;

inline void addTestDialogs(ForkBuilder& fork) {
  fork.add(kDialogResourceType, kSettings,
           dialogResource({40, 40, 300, 400}, "Settings", kSettings, dialog_resource::kDialogVisible));
  fork.add(kItemListResourceType, kSettings,
           itemList({
               button({230, 270, 250, 340}, "OK"),
               button({230, 180, 250, 250}, "Cancel"),
               checkBox({10, 10, 28, 200}, "Remember"),
               staticText({40, 10, 56, 60}, "Size:"),
               editText({40, 70, 56, 130}, "12"),
               controlItem({70, 10, 90, 200}, 130),
               controlItem({100, 10, 120, 200}, 132),
               radioButton({130, 10, 148, 100}, "Left"),
               radioButton({130, 110, 148, 200}, "Right"),
               userItem({160, 10, 200, 60}, "swatch"),
               staticText({160, 70, 176, 200}, "Hint").disabled(),
               controlItem({200, 10, 220, 200}, 133),
           }));
  fork.add(kControlResourceType, 130, popupControl("Unit:", kUnitMenu));
  fork.add(kMenuResourceType, kUnitMenu, menuResource(kUnitMenu, "Unit", {"Pixels", kMenuSeparator, "Inches", "Points"}));
  fork.add(kControlResourceType, 132, sliderControl(0, 100, 50, "Quality"));
  fork.add(kControlResourceType, 133, fontPopupControl("Font:"));

  fork.add(kDialogResourceType, kCodec, dialogResource({0, 0, 100, 300}, "Codec Options", kCodec));
  fork.add(kItemListResourceType, kCodec,
           itemList({button({70, 220, 90, 290}, "OK"), button({70, 140, 90, 210}, "Cancel")}));
  fork.add(kDetachedItemListResourceType, kCodecItems,
           itemList({checkBox({10, 10, 28, 150}, "Fast"), controlItem({40, 10, 60, 200}, 130)}));
}

// Opens a fork as the current resource file for the life of the object,
// and leaves a fresh dialog manager behind.
class OpenFork {
 public:
  explicit OpenFork(const ForkBuilder& fork, const char* path = "dialog-test.rsrc") {
    auto opened = openResourceFile(fork.build(), path, nullptr);
    EXPECT_NE(opened.ref, 0) << opened.error;
    ref_ = opened.ref;
    previous_ = hostops::CurrentResourceFile();
    hostops::SetCurrentResourceFile(ref_);
  }
  ~OpenFork() {
    resetDialogs();
    hostops::SetCurrentResourceFile(previous_);
    closeResourceFile(ref_);
  }
  OpenFork(const OpenFork&) = delete;
  OpenFork& operator=(const OpenFork&) = delete;
  ResourceFileRef ref() const { return ref_; }

 private:
  ResourceFileRef ref_ = 0;
  ResourceFileRef previous_ = 0;
};

class DialogTest : public ::testing::Test {
 protected:
  static ForkBuilder testFork() {
    ForkBuilder fork;
    addTestDialogs(fork);
    return fork;
  }
  void SetUp() override { resetDialogs(); }
  void TearDown() override { resetDialogs(); }

  void script(std::string_view text) {
    std::string error;
    ASSERT_TRUE(useDialogScript(text, &error)) << error;
  }
  // The session of the dialog made last.
  static DialogSession lastSession() {
    auto transcript = dialogTranscript();
    if (transcript.sessions.empty()) {
      ADD_FAILURE() << "no dialog in the transcript";
      return {};
    }
    return transcript.sessions.back();
  }

  OpenFork fork_{testFork()};
};

inline std::vector<uint8_t> pascal(std::string_view text) {
  std::vector<uint8_t> p(1 + text.size());
  p[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), p.begin() + 1);
  return p;
}

inline std::string itemText(DialogRef dialog, int16_t item) {
  Str255 text{};
  EXPECT_EQ(hostops::GetDialogItemText(dialog, item, text), kNoError);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

inline ControlRef controlOf(DialogRef dialog, int16_t item) {
  ControlRef control = nullptr;
  EXPECT_EQ(hostops::GetDialogItemInfo(dialog, item, nullptr, &control, nullptr), kNoError);
  return control;
}

inline void toggle(DialogRef dialog, int16_t item) {
  ControlRef control = controlOf(dialog, item);
  hostops::SetControlSetting(control, static_cast<int16_t>(1 - hostops::GetControlSetting(control)));
}

// The shape of the library's dialog code: run the modal loop until OK or
// Cancel, toggling check box hits, and answer every hit in order.
inline std::vector<int16_t> runUntilDone(DialogRef dialog, DialogFilterProc filter,
                                         const std::vector<int16_t>& checkBoxes = {3}) {
  std::vector<int16_t> hits;
  // A loop that never ends fails the test rather than hanging it.
  for (int round = 0; round < 1000; ++round) {
    int16_t hit = 0;
    EXPECT_EQ(hostops::RunModalDialog(filter, &hit), kNoError);
    hits.push_back(hit);
    if (hit == kDefaultItem || hit == kCancelItem || hit <= 0) return hits;
    for (int16_t box : checkBoxes)
      if (hit == box) toggle(dialog, box);
  }
  ADD_FAILURE() << "the modal loop did not end";
  return hits;
}

// A library-style filter: the standard filter first; then in edit text item
// 5 only digits and control characters pass, anything else beeps and is
// swallowed.
inline bool digitsFilter(DialogRef dialog, DialogEvent* event, int16_t* itemHit, void*) {
  if (hostops::StandardDialogFilter(dialog, event, itemHit, nullptr)) return true;
  if (event->kind == kKeyDownEvent && event->item == 5 && event->character >= 0x20 &&
      !(event->character >= '0' && event->character <= '9')) {
    hostops::Beep();
    *itemHit = 0;
    return true;
  }
  return false;
}

}  // namespace velumar::host::testing
