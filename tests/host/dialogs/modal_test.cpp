// The modal loop under the scripted driver: actions through the filter
// chain, the standard filter, the transcript, and loops that always end.
#include <cstdlib>
#include <fstream>

#include "host/dialogs/script.h"
#include "tests/host/dialogs/support.h"

namespace velumar::host::testing {
namespace {

using hostops::CreateDialogFromResource;

class ModalTest : public DialogTest {
 protected:
  // Uses EXPECT, since ASSERT needs a function that returns void; after a failure the caller gets
  // null back.
  DialogRef open(int16_t id = kSettings) {
    DialogRef d = CreateDialogFromResource(id, nullptr, kInFrontOfAllWindows);
    EXPECT_NE(d, nullptr) << hostops::LastDialogError();
    return d;
  }
  static bool logged(const DialogSession& session, std::string_view line) {
    return std::find(session.log.begin(), session.log.end(), line) != session.log.end();
  }
};

TEST_F(ModalTest, TypedKeysGoThroughTheFilterWhichBeepsAndSwallows) {
  script(R"(dialog 128
type 5 1a2
click 3
ok)");
  DialogRef d = open();
  // The loop returns once for each hit. The two digits give 5 twice and the letter none, the click
  // gives 3, and ok, played as a click on item 1, ends the run.
  EXPECT_EQ(runUntilDone(d, digitsFilter), (std::vector<int16_t>{5, 5, 3, 1}));
  EXPECT_EQ(itemText(d, 5), "12") << "the whole text was replaced key by key; 'a' never arrived";
  hostops::DestroyDialog(d);

  const DialogSession s = lastSession();
  EXPECT_EQ(s.id, kSettings);
  EXPECT_EQ(s.title, "Settings");
  EXPECT_EQ(s.beeps, 1);
  EXPECT_EQ(s.hits, (std::vector<int16_t>{5, 5, 3, 1}));
  EXPECT_EQ(s.result, kDefaultItem);
  EXPECT_FALSE(s.scriptExhausted);
  EXPECT_EQ(s.log, (std::vector<std::string>{"create 128 \"Settings\"", "show", "type 5 \"1a2\"", "hit 5", "beep",
                                             "key 'a' swallowed", "hit 5", "click 3", "hit 3", "click 1", "hit 1",
                                             "destroy 1"}));
  ASSERT_NE(s.initialItem(3), nullptr);
  EXPECT_EQ(s.initialItem(3)->value, 0);
  EXPECT_EQ(s.finalItem(3)->value, 1);
  EXPECT_EQ(s.initialItem(5)->text, "12");
  EXPECT_EQ(describeItem(*s.finalItem(3)), "   3  [x] Remember");
}

TEST_F(ModalTest, ChoicesAndSlidersApplyUnlessAFilterHandlesThem) {
  script(R"(dialog "Settings"
choose 6 3
choose 6 "Points"
choose 6 2
set 7 80
set 7 500
click 11
cancel)");
  DialogRef d = open();
  // Seven actions give five hits: the choice of entry 2, a separator, and the click on disabled
  // item 11 give none. Setting 500 still counts as a hit, though the slider stops at its maximum
  // of 100.
  EXPECT_EQ(runUntilDone(d, nullptr), (std::vector<int16_t>{6, 6, 7, 7, 2}));
  EXPECT_EQ(hostops::GetControlSetting(controlOf(d, 6)), 4);
  EXPECT_EQ(hostops::GetControlSetting(controlOf(d, 7)), 100);
  hostops::DestroyDialog(d);
  const DialogSession s = lastSession();
  EXPECT_TRUE(logged(s, "menu item 2 cannot be chosen")) << "a separator";
  EXPECT_TRUE(logged(s, "item 11 is disabled"));
  EXPECT_EQ(s.finalItem(6)->choice(), "Points");
  EXPECT_EQ(s.result, kCancelItem);

  // A filter that answers a choice itself keeps the control unchanged.
  script("dialog 128\nchoose 6 3\n");
  d = open();
  // The choice reaches the filter as a mouse-down event carrying the entry number, before the
  // control changes. Returning true with a hit ends the event there, so the pop-up keeps its 1;
  // other events are passed on with false.
  auto takeClicks = [](DialogRef, DialogEvent* event, int16_t* hit, void*) {
    if (event->kind != kMouseDownEvent) return false;
    EXPECT_EQ(event->flags & kEventCarriesValue, kEventCarriesValue);
    EXPECT_EQ(event->value, 3);
    EXPECT_EQ(event->where.v, 80) << "the centre of the item";
    *hit = event->item;
    return true;
  };
  int16_t hit = 0;
  ASSERT_EQ(hostops::RunModalDialog(takeClicks, &hit), kNoError);
  EXPECT_EQ(hit, 6);
  EXPECT_EQ(hostops::GetControlSetting(controlOf(d, 6)), 1);
}

TEST_F(ModalTest, ReturnEnterAndEscapeThroughTheStandardFilter) {
  struct Case {
    std::string_view key;
    bool disableDefault;
    int16_t expected;
  };
  // With item 1 disabled, Return does nothing and the loop goes on to the
  // script's end: Cancel.
  const Case cases[] = {
      {"return", false, 1}, {"enter", false, 1}, {"press escape", false, 2}, {"return", true, 2},
  };
  for (const Case& c : cases) {
    script("dialog 128\n" + std::string(c.key) + "\n");
    DialogRef d = open();
    if (c.disableDefault) hostops::DisableDialogItem(d, kDefaultItem);
    EXPECT_EQ(runUntilDone(d, digitsFilter), std::vector<int16_t>{c.expected}) << c.key;
    hostops::DestroyDialog(d);
    // The script runs out just where Return met a disabled item 1; in the other cases the key
    // itself ended the dialog.
    EXPECT_EQ(lastSession().scriptExhausted, c.disableDefault) << c.key;
  }

  DialogRef d = open();
  // Called directly, without a loop: Escape is answered with Cancel, while a letter and a click
  // return false and are left to the loop.
  DialogEvent escape;
  escape.kind = kKeyDownEvent;
  escape.character = kEscapeKey;
  int16_t hit = 0;
  EXPECT_TRUE(hostops::StandardDialogFilter(d, &escape, &hit, nullptr));
  EXPECT_EQ(hit, kCancelItem);
  DialogEvent letter = escape;
  letter.character = 'x';
  hit = 0;
  EXPECT_FALSE(hostops::StandardDialogFilter(d, &letter, &hit, nullptr));
  EXPECT_EQ(hit, 0);
  DialogEvent click;
  click.kind = kMouseDownEvent;
  click.item = 1;
  EXPECT_FALSE(hostops::StandardDialogFilter(d, &click, &hit, nullptr));
}

TEST_F(ModalTest, ALoopEndsWhenTheScriptRunsOut) {
  // No driver chosen and no environment: every dialog is cancelled.
  DialogRef d = open();
  EXPECT_EQ(runUntilDone(d, nullptr), std::vector<int16_t>{kCancelItem});
  hostops::DestroyDialog(d);
  EXPECT_TRUE(lastSession().scriptExhausted);

  // A filter that swallows every event cannot keep the loop going.
  script("dialog 128\nclick 3\ntype 5 999\nreturn\nok\n");
  d = open();
  // True with a hit of 0 eats the event. Even the scripted ok is lost this way, so Cancel has to
  // come from the end of the script, past the filter, and the text stays 12.
  auto swallowAll = [](DialogRef, DialogEvent*, int16_t* hit, void*) {
    *hit = 0;
    return true;
  };
  EXPECT_EQ(runUntilDone(d, swallowAll), std::vector<int16_t>{kCancelItem});
  EXPECT_EQ(itemText(d, 5), "12");
  hostops::DestroyDialog(d);

  // The script's default answer, and sections serving one dialog each.
  script("default ok\ndialog 128\nclick 3\ndialog 128\nclick 8\n");
  // A section is used up by the dialog it serves. The first run plays click 3, the second click 8,
  // and the third finds no section; each then ends with the default answer, 1.
  for (auto expected : {std::vector<int16_t>{3, 1}, std::vector<int16_t>{8, 1}, std::vector<int16_t>{1}}) {
    d = open();
    EXPECT_EQ(runUntilDone(d, nullptr), expected);
    hostops::DestroyDialog(d);
  }
  // A section for another dialog leaves this one to the default.
  script("dialog 140\nclick 1\n");
  d = open();
  EXPECT_EQ(runUntilDone(d, nullptr), std::vector<int16_t>{kCancelItem});
}

TEST_F(ModalTest, ActionsThatDoNotApplyAreReportedAndSkipped) {
  script(R"(dialog 128
click 40
choose 5 1
choose 6 9
choose 6 "Miles"
set 6 3
type 4 hello
colour 1 2 3
ok)");
  DialogRef d = open();
  // Seven of the eight actions cannot be carried out. Each leaves an error line in the log and
  // gives no hit, so the loop goes on to ok.
  EXPECT_EQ(runUntilDone(d, nullptr), std::vector<int16_t>{kDefaultItem});
  hostops::DestroyDialog(d);
  const DialogSession s = lastSession();
  for (std::string_view line :
       {"error no item 40", "error item 5 is not a pop-up", "error item 6 has 4 menu items, not 9",
        "error item 6 has no menu item \"Miles\"", "error item 6 is not a slider", "error item 4 is not an edit text",
        "error no colour picker is open"}) {
    EXPECT_TRUE(logged(s, line)) << line;
  }
}

TEST_F(ModalTest, EditingKeysAndFocus) {
  // type replaces the whole text, then adds key by key, with a hit for each key. Typing an empty
  // string clears the text with one hit, and quotes keep the blanks at both ends. tab gives no
  // hit.
  script(R"(dialog 128
type 5 abc
backspace
type 5 ""
type 5 "  x y  "
tab
type 5 q
ok)");
  DialogRef d = open();
  std::vector<std::string> texts;
  // Runs the loop by hand rather than with runUntilDone, because the text must be read after each
  // hit.
  for (;;) {
    int16_t hit = 0;
    ASSERT_EQ(hostops::RunModalDialog(nullptr, &hit), kNoError);
    if (hit == kDefaultItem || hit == kCancelItem) break;
    texts.push_back(itemText(d, 5));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "ab", "abc", "ab", "", " ", "  ", "  x", "  x ", "  x y", "  x y ",
                                             "  x y  ", "q"}));
  hostops::DestroyDialog(d);
  // The text of an edit item holds 255 characters at most.
  script("dialog 128\ntype 5 " + std::string(300, '7') + "\nok\n");
  DialogRef e = open();
  runUntilDone(e, nullptr);
  // Of the 300 keys typed, those after the 255th change nothing; 255 is also the most a Pascal
  // string's length byte can count.
  EXPECT_EQ(itemText(e, 5), std::string(255, '7'));
}

TEST_F(ModalTest, ColourPickerAnswersFromTheDialogsSection) {
  script(R"(dialog 128
click 10
colour 65535 0 32768
click 10
colour cancel
click 10
ok)");
  DialogRef d = open();
  std::vector<std::pair<bool, RGBColor>> answers;
  // Each click on item 10 opens the picker from the caller's side, between two runs of the loop,
  // and the picker looks for its answer in the next action of the same script section.
  for (;;) {
    int16_t hit = 0;
    ASSERT_EQ(hostops::RunModalDialog(nullptr, &hit), kNoError);
    if (hit != 10) break;
    RGBColor in{1, 2, 3};
    RGBColor out;
    const bool chosen = hostops::AskUserForColor(pascal("Choose the text color").data(), &in, &out);
    answers.emplace_back(chosen, out);
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers[0].first);
  EXPECT_EQ(answers[0].second.red, 65535);
  EXPECT_EQ(answers[0].second.blue, 32768);
  EXPECT_FALSE(answers[1].first);
  EXPECT_EQ(answers[1].second.green, 2) << "cancelled: the colour given";
  // The next action is ok, which the picker leaves in place: it cancels, and the loop then plays
  // ok and ends with 1.
  EXPECT_FALSE(answers[2].first) << "the next action is no colour answer";
  hostops::DestroyDialog(d);
  const DialogSession s = lastSession();
  EXPECT_TRUE(logged(s, "colour \"Choose the text color\" -> 65535 0 32768"));
  EXPECT_TRUE(logged(s, "colour \"Choose the text color\" -> cancel"));
  EXPECT_EQ(s.result, kDefaultItem);

  // Outside any dialog: cancelled and noted in the transcript's own log.
  RGBColor in{4, 5, 6};
  RGBColor out;
  EXPECT_FALSE(hostops::AskUserForColor(pascal("Background").data(), &in, &out));
  hostops::Beep();
  EXPECT_EQ(dialogTranscript().log, (std::vector<std::string>{"colour \"Background\" -> cancel", "beep"}));
}

TEST_F(ModalTest, UpdateEventsLetTheFilterDrawUserItems) {
  script("dialog 128\nupdate\nok\n");
  DialogRef d = open();
  // The reference is the pointer set on the dialog, here the counter. Returning false after
  // drawing leaves the update to the loop, so drawing adds no hit.
  auto draw = [](DialogRef dialog, DialogEvent* event, int16_t*, void* reference) {
    if (event->kind != kUpdateEvent) return false;
    ++*static_cast<int*>(reference);
    Rect swatch;
    hostops::GetDialogItemInfo(dialog, 10, nullptr, nullptr, &swatch);
    const RGBColor red{0xFFFF, 0, 0};
    hostops::FillDialogRect(dialog, &swatch, &red);
    hostops::FrameDialogRect(dialog, &swatch);
    hostops::DrawDialogGroupBox(dialog, &swatch, pascal("Text:").data());
    return false;
  };
  int updates = 0;
  hostops::SetDialogReference(d, &updates);
  EXPECT_EQ(runUntilDone(d, draw), std::vector<int16_t>{kDefaultItem});
  EXPECT_EQ(updates, 2) << "one when shown, one from the script";
  hostops::DestroyDialog(d);
  const auto drawings = lastSession().drawings;
  // Two updates of three drawings each. A rectangle is written as top, left, bottom, right, and a
  // fill adds red, green and blue.
  ASSERT_EQ(drawings.size(), 6u);
  EXPECT_EQ(drawings[0], "fill 160 10 200 60 65535 0 0");
  EXPECT_EQ(drawings[1], "frame 160 10 200 60");
  EXPECT_EQ(drawings[2], "group 160 10 200 60 \"Text:\"");
}

TEST_F(ModalTest, EnablingAndDisablingIsRecordedAndStopsHits) {
  script("dialog 128\nclick 3\nclick 3\nok\n");
  DialogRef d = open();
  int16_t hit = 0;
  ASSERT_EQ(hostops::RunModalDialog(nullptr, &hit), kNoError);
  EXPECT_EQ(hit, 3);
  ASSERT_EQ(hostops::DisableDialogItem(d, 3), kNoError);
  // Item 3 is already disabled, so this call succeeds but logs nothing; the log ends with two
  // disable lines, one from this pair and one from the call after the enable below.
  ASSERT_EQ(hostops::DisableDialogItem(d, 3), kNoError);
  ASSERT_EQ(hostops::RunModalDialog(nullptr, &hit), kNoError);
  EXPECT_EQ(hit, 1) << "the second click met a disabled item";
  hostops::EnableDialogItem(d, 3);
  hostops::DisableDialogItem(d, 3);
  hostops::DestroyDialog(d);
  const DialogSession s = lastSession();
  EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "disable 3"), 2);
  EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "enable 3"), 1);
  EXPECT_TRUE(s.initialItem(3)->enabled);
  EXPECT_FALSE(s.finalItem(3)->enabled);
}

TEST_F(ModalTest, AFilterMayDestroyItsDialog) {
  script("dialog 128\nclick 3\n");
  open();
  // The loop must not touch the dialog once the filter returns, since it is gone by then; it
  // passes on the filter's hit, 99, and reports no error.
  auto closeOnClick = [](DialogRef dialog, DialogEvent* event, int16_t* hit, void*) {
    if (event->kind != kMouseDownEvent) return false;
    hostops::DestroyDialog(dialog);
    *hit = 99;
    return true;
  };
  int16_t hit = 0;
  ASSERT_EQ(hostops::RunModalDialog(closeOnClick, &hit), kNoError);
  EXPECT_EQ(hit, 99);
  EXPECT_EQ(liveDialogCount(), 0);
}

TEST(DialogScripts, RefuseBadLinesNamingThem) {
  struct Case {
    std::string_view script;
    std::string_view message;
  };
  const Case cases[] = {
      {"click 3", "line 1: \"click 3\" comes before any dialog line"},
      {"dialog 1\n\nclick", "line 3: click needs an item number"},
      {"dialog 1\nclick 0", "line 2: click needs an item number"},
      {"dialog 1\nchoose 3", "line 2: choose needs a menu item number"},
      {"dialog 1\nchoose 3 \"open", "line 2: choose needs a menu item number"},
      {"dialog 1\nset 3 40000", "line 2: set needs a slider item number and a value"},
      {"dialog 1\ntype x", "line 2: type needs an edit text item number"},
      {"dialog 1\ncolour 1 2", "line 2: colour needs red, green and blue"},
      {"dialog 1\ncolor 1 2 70000", "line 2: color needs red, green and blue"},
      {"dialog 1\npress space", "line 2: press needs return"},
      {"dialog 1\nclick 3 4", "line 2: unexpected \"4\" after click"},
      {"dialog 1\ncancel now", "line 2: cancel takes nothing"},
      {"dialog 1\njump 3", "line 2: unknown action \"jump\""},
      {"dialog", "line 1: dialog needs an id, a title or *"},
      {"default maybe", "line 1: default needs ok or cancel"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(useDialogScript(c.script, &error)) << c.script;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.script << " gave " << error;
  }
}

TEST(DialogScripts, ReadSectionsAndEveryActionForm) {
  auto script = parseDialogScript(R"(# options
dialog -19119
  choose 3 11
dialog "PNG Options"
dialog PNG Options
dialog *
press enter
cancel colour
color 1 2 3
type 7   spaced  text
type 7 "quoted \"too\""
)");
  ASSERT_TRUE(script) << script.message();
  ASSERT_EQ(script->sections.size(), 4u);
  EXPECT_EQ(script->sections[0].match, ScriptSection::Match::id);
  EXPECT_EQ(script->sections[0].id, -19119);
  EXPECT_EQ(script->sections[0].line, 2);
  EXPECT_EQ(script->sections[1].title, "PNG Options");
  EXPECT_EQ(script->sections[2].title, "PNG Options");
  EXPECT_EQ(script->sections[3].match, ScriptSection::Match::any);
  const auto& actions = script->sections[3].actions;
  ASSERT_EQ(actions.size(), 5u);
  EXPECT_EQ(actions[0].key, kEnterKey);
  EXPECT_EQ(actions[1].kind, ActionKind::cancelColour);
  EXPECT_EQ(actions[2].colour.green, 2);
  // Without quotes the blanks before the text are dropped and those inside it stay; in quotes, a
  // backslash lets a quote stand in the text.
  EXPECT_EQ(actions[3].text, "spaced  text");
  EXPECT_EQ(actions[4].text, "quoted \"too\"");
}

TEST(DialogScripts, TheEnvironmentNamesAScriptFile) {
  ForkBuilder fork;
  addTestDialogs(fork);
  OpenFork open(fork);
  const std::string path = ::testing::TempDir() + "dialog_script_test.txt";
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // it is read.
  std::ofstream(path) << "dialog 128\nclick 8\nok\n";
  setenv("VELUMAR_DIALOG_SCRIPT", path.c_str(), 1);
  // Called after setenv, and again below once the file has changed, so that the new script is
  // taken up.
  useDefaultDialogs();
  DialogRef d = hostops::CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
  EXPECT_EQ(runUntilDone(d, nullptr), (std::vector<int16_t>{8, 1}));
  hostops::DestroyDialog(d);

  // A script that does not parse cancels every dialog.
  std::ofstream(path) << "dialog 128\nclick\n";
  useDefaultDialogs();
  d = hostops::CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
  EXPECT_EQ(runUntilDone(d, nullptr), std::vector<int16_t>{kCancelItem});
  // Unset so that later tests in this process do not pick up the script. The file is removed
  // before the next check, which needs a path that cannot be opened.
  unsetenv("VELUMAR_DIALOG_SCRIPT");
  std::remove(path.c_str());

  std::string error;
  EXPECT_FALSE(useDialogScriptFile(path, &error));
  EXPECT_NE(error.find(path), std::string::npos);
}

}  // namespace
}  // namespace velumar::host::testing
