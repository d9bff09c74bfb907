// Dialogs built from resources: items, controls, pop-up menus, appended item
// lists, the resource search, and dialogs that cannot be built.
#include "host/memory/memory.h"
#include "tests/host/dialogs/support.h"
#include "tests/resources/byte_text.h"

namespace velumar::host::testing {
namespace {

using hostops::CreateDialogFromResource;
using velumar::testing::hex;

class DialogManagerTest : public DialogTest {};

TEST_F(DialogManagerTest, BuildsItemsFromTheResources) {
  // Item 12 is the font pop-up, whose menu counts two entries below, one for each name given here,
  // so the names are set before the dialog is built.
  setDialogFontNames({"Geneva", "Times"});
  DialogRef d = CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
  ASSERT_NE(d, nullptr) << hostops::LastDialogError();
  EXPECT_EQ(hostops::LastDialogError(), kNoError);
  EXPECT_EQ(hostops::CountDialogItems(d), 12);

  struct Expected {
    int16_t item;
    int16_t kind;
    int16_t controlKind;  // 0: no control
    std::string text;
  };
  const Expected expected[] = {
      {1, kButtonItem, kPushButtonControl, "OK"},   {2, kButtonItem, kPushButtonControl, "Cancel"},
      {3, kCheckBoxItem, kCheckBoxControl, "Remember"}, {4, kStaticTextItem, 0, "Size:"},
      {5, kEditTextItem, 0, "12"},                  {6, kControlItem, kPopupControl, "Unit:"},
      {7, kControlItem, kSliderControl, "Quality"}, {8, kRadioButtonItem, kRadioButtonControl, "Left"},
      {10, kUserItem, 0, "swatch"},                 {12, kControlItem, kFontPopupControl, "Font:"},
  };
  for (const Expected& e : expected) {
    int16_t kind = 0;
    ControlRef control = nullptr;
    Rect rect;
    ASSERT_EQ(hostops::GetDialogItemInfo(d, e.item, &kind, &control, &rect), kNoError) << e.item;
    EXPECT_EQ(kind, e.kind) << e.item;
    EXPECT_EQ(control != nullptr, e.controlKind != 0) << e.item;
    EXPECT_EQ(itemText(d, e.item), e.text) << e.item;
  }
  Rect rect;
  ASSERT_EQ(hostops::GetDialogItemInfo(d, 7, nullptr, nullptr, &rect), kNoError);
  EXPECT_EQ(rect.top, 100);
  EXPECT_EQ(rect.right, 200);

  // The slider's range and value come from its 'CNTL', a pop-up's range
  // from its menu, which the pop-up's 'CNTL' names.
  ControlRef slider = controlOf(d, 7);
  EXPECT_EQ(hostops::GetControlSetting(slider), 50);
  EXPECT_EQ(hostops::GetControlMinimum(slider), 0);
  EXPECT_EQ(hostops::GetControlMaximum(slider), 100);
  ControlRef unit = controlOf(d, 6);
  EXPECT_EQ(hostops::GetControlSetting(unit), 1);
  // The maximum is the number of entries in the menu, separator included, and the value is the
  // number of the chosen entry, counted from 1.
  EXPECT_EQ(hostops::GetControlMaximum(unit), 4);
  MenuRef menu = hostops::GetControlPopupMenu(unit);
  ASSERT_NE(menu, nullptr);
  Str255 text;
  ASSERT_EQ(hostops::GetMenuItemText(menu, 3, text), kNoError);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "Inches");
  MenuRef fonts = hostops::GetControlPopupMenu(controlOf(d, 12));
  EXPECT_EQ(hostops::CountMenuItems(fonts), 2);

  EXPECT_TRUE(hostops::IsDialogItemEnabled(d, 10));
  EXPECT_FALSE(hostops::IsDialogItemEnabled(d, 11));
  // The first enabled edit text has the keyboard focus.
  EXPECT_EQ(hostops::GetDialogKeyboardFocus(d), 5);

  // The dialog built two menus of its own, for items 6 and 12, and must release both as it goes.
  hostops::DestroyDialog(d);
  EXPECT_EQ(liveDialogCount(), 0);
  EXPECT_EQ(liveMenuCount(), 0);
}

// The value is held inside the range on a change of the value or of either limit. With 0 to 100,
// 250 becomes 100 and -3 becomes 0. Raising the minimum to 20 lifts the value to 20; a maximum of
// 10 then lies below that minimum, so minimum and value both drop to 10.
TEST_F(DialogManagerTest, ControlValuesStayWithinTheirRange) {
  DialogRef d = CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
  ASSERT_NE(d, nullptr);
  ControlRef slider = controlOf(d, 7);
  hostops::SetControlSetting(slider, 250);
  EXPECT_EQ(hostops::GetControlSetting(slider), 100);
  hostops::SetControlSetting(slider, -3);
  EXPECT_EQ(hostops::GetControlSetting(slider), 0);
  hostops::SetControlMinimum(slider, 20);
  EXPECT_EQ(hostops::GetControlSetting(slider), 20);
  hostops::SetControlMaximum(slider, 10);  // the minimum follows down
  EXPECT_EQ(hostops::GetControlMinimum(slider), 10);
  EXPECT_EQ(hostops::GetControlSetting(slider), 10);

  ControlRef box = controlOf(d, 3);
  hostops::SetControlSetting(box, 7);
  EXPECT_EQ(hostops::GetControlSetting(box), 1);
}

TEST_F(DialogManagerTest, PopupMenusGrowAndShrinkWithTheirControls) {
  DialogRef d = CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
  ASSERT_NE(d, nullptr);
  ControlRef unit = controlOf(d, 6);
  MenuRef menu = hostops::GetControlPopupMenu(unit);
  // "that number appended after a separator"
  ASSERT_EQ(hostops::AppendMenuSeparator(menu), kNoError);
  ASSERT_EQ(hostops::AppendMenuItem(menu, pascal("72").data()), kNoError);
  EXPECT_EQ(hostops::CountMenuItems(menu), 6);
  // The pop-up's maximum follows its menu with no call on the control: 4 entries, a separator and
  // one number make 6, and without that the value 6 below would be cut to 4.
  EXPECT_EQ(hostops::GetControlMaximum(unit), 6);
  hostops::SetControlSetting(unit, 6);
  EXPECT_EQ(hostops::GetControlSetting(unit), 6);
  Str255 text;
  ASSERT_EQ(hostops::GetMenuItemText(menu, 5, text), kNoError);
  EXPECT_EQ(text[0], 1);
  EXPECT_EQ(text[1], '-');

  ASSERT_EQ(hostops::SetMenuItemText(menu, 6, pascal("96").data()), kNoError);
  ASSERT_EQ(hostops::DeleteMenuItem(menu, 5), kNoError);
  // Entries close up after a deletion: the first call removes the separator, the number moves from
  // 6 to 5, and the same index removes it too. The value 6 then no longer fits and falls to the
  // last entry, 4.
  ASSERT_EQ(hostops::DeleteMenuItem(menu, 5), kNoError);
  EXPECT_EQ(hostops::GetControlSetting(unit), 4);
  EXPECT_EQ(hostops::DeleteMenuItem(menu, 5), kParamError);
  EXPECT_EQ(hostops::GetMenuItemText(menu, 0, text), kParamError);
}

TEST_F(DialogManagerTest, InstalledMenusStayTheCallersAndReleasedMenusLeaveTheirPopups) {
  DialogRef d = CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
  ASSERT_NE(d, nullptr);
  ControlRef unit = controlOf(d, 6);
  // A value set before the menu arrives is kept for it.
  ASSERT_EQ(hostops::InstallPopupMenu(d, 6, nullptr), kNoError);
  // A null menu detaches the one the dialog built, and that menu is released at once, as the count
  // of 1 shows.
  EXPECT_EQ(hostops::GetControlPopupMenu(unit), nullptr);
  EXPECT_EQ(liveMenuCount(), 1);  // only the font pop-up's
  hostops::SetControlSetting(unit, 3);

  // A menu loaded here belongs to the caller. Installing it lends it to the pop-up, so closing the
  // dialog must leave it alive and the test releases it afterwards.
  MenuRef mine = hostops::LoadMenuResource(kUnitMenu);
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(hostops::InstallPopupMenu(d, 6, mine), kNoError);
  EXPECT_EQ(hostops::GetControlSetting(unit), 3);
  EXPECT_EQ(hostops::InstallPopupMenu(d, 5, mine), kParamError) << "item 5 is no pop-up";

  hostops::DestroyDialog(d);
  EXPECT_EQ(hostops::CountMenuItems(mine), 4) << "the caller's menu outlives the dialog";
  hostops::ReleaseMenu(mine);
  EXPECT_EQ(liveMenuCount(), 0);

  // Releasing a dialog's own menu (as the text importer does before it
  // closes its dialog) detaches it; the dialog then has nothing to release.
  d = CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
  unit = controlOf(d, 6);
  hostops::ReleaseMenu(hostops::GetControlPopupMenu(unit));
  EXPECT_EQ(hostops::GetControlPopupMenu(unit), nullptr);
  // A pop-up whose menu was released under it reads 0, and closing the dialog must not release
  // that menu again.
  EXPECT_EQ(hostops::GetControlSetting(unit), 0);
  hostops::DestroyDialog(d);
  EXPECT_EQ(liveMenuCount(), 0);
}

TEST_F(DialogManagerTest, EditTextSelectionAndItemText) {
  DialogRef d = CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(hostops::SetDialogItemText(d, 5, pascal("2000").data()), kNoError);
  EXPECT_EQ(itemText(d, 5), "2000");
  ASSERT_EQ(hostops::SetDialogItemText(d, 3, pascal("Keep").data()), kNoError);
  EXPECT_EQ(itemText(d, 3), "Keep");
  EXPECT_EQ(hostops::SelectDialogItemText(d, 4, 0, -1), kParamError) << "static text takes no selection";
  EXPECT_EQ(hostops::SelectDialogItemText(d, 5, 0, -1), kNoError);
  EXPECT_EQ(hostops::GetDialogKeyboardFocus(d), 5);
  EXPECT_EQ(hostops::SetDialogItemText(d, 13, pascal("x").data()), kParamError);
  EXPECT_EQ(hostops::GetDialogItemText(d, 5, nullptr), kParamError);
}

// New items keep their own coordinates and are shifted as a block by the edge of what is there.
// The list's check box starts at top 10, left 10 and is 140 wide: below, 90 + 10 gives top 100; to
// the right, 290 + 10 gives left 300 and right 440; overlaid, nothing moves.
TEST_F(DialogManagerTest, AppendsADetachedItemListAtTheItemOffset) {
  struct Case {
    int16_t placement;
    Rect firstNew;  // item 3 after appending
  };
  // The codec dialog's items end at bottom 90, right 290.
  const Case cases[] = {
      {kAppendItemsOverlay, {10, 10, 28, 150}},
      {kAppendItemsBelow, {100, 10, 118, 150}},
      {kAppendItemsRight, {10, 300, 28, 440}},
  };
  for (const Case& c : cases) {
    DialogRef d = CreateDialogFromResource(kCodec, nullptr, kInFrontOfAllWindows);
    ASSERT_NE(d, nullptr);
    Handle dito = hostops::LoadResourceById(kDetachedItemListResourceType, kCodecItems);
    ASSERT_NE(dito, nullptr);
    // The count before appending is the offset that turns the list's own item numbers into the
    // dialog's: with 2 items present, the list's items 1 and 2 become 3 and 4.
    const int16_t offset = hostops::CountDialogItems(d);
    ASSERT_EQ(hostops::AppendDialogItemList(d, dito, c.placement), kNoError);
    // The handle is released before the new items are used, so they must not depend on its bytes.
    hostops::ReleaseHandle(dito);
    EXPECT_EQ(offset, 2);
    EXPECT_EQ(hostops::CountDialogItems(d), 4);
    int16_t kind = 0;
    Rect rect;
    ASSERT_EQ(hostops::GetDialogItemInfo(d, offset + 1, &kind, nullptr, &rect), kNoError);
    EXPECT_EQ(kind, kCheckBoxItem);
    EXPECT_EQ(itemText(d, offset + 1), "Fast");
    EXPECT_EQ(rect.top, c.firstNew.top) << c.placement;
    EXPECT_EQ(rect.left, c.firstNew.left) << c.placement;
    EXPECT_EQ(rect.right, c.firstNew.right) << c.placement;
    EXPECT_EQ(hostops::GetControlMaximum(controlOf(d, offset + 2)), 4);

    hostops::DestroyDialog(d);
    // The session is read after the dialog is destroyed and holds the items as they stood at the
    // end. Its list counts from zero, so index 1 is item 2, whose bottom of 90 shows that the old
    // items stayed put.
    auto session = lastSession();
    ASSERT_EQ(session.finalItems.size(), 4u);
    EXPECT_EQ(session.finalItems[1].rect.bottom, 90);
    EXPECT_NE(std::find(session.log.begin(), session.log.end(), "append 2 items after 2"), session.log.end());
  }
  EXPECT_EQ(liveMenuCount(), 0);
}

TEST_F(DialogManagerTest, RemovingAppendedItemsReleasesTheirMenus) {
  DialogRef d = CreateDialogFromResource(kCodec, nullptr, kInFrontOfAllWindows);
  Handle dito = hostops::LoadResourceById(kDetachedItemListResourceType, kCodecItems);
  ASSERT_EQ(hostops::AppendDialogItemList(d, dito, kAppendItemsBelow), kNoError);
  // Kept past the removal on purpose, to show that a reference to a removed control is refused.
  ControlRef appended = controlOf(d, 4);
  EXPECT_EQ(liveMenuCount(), 1);
  ASSERT_EQ(hostops::RemoveDialogItems(d, 2), kNoError);
  EXPECT_EQ(hostops::CountDialogItems(d), 2);
  EXPECT_EQ(liveMenuCount(), 0);
  // Zero is also a valid setting, so the error code is what tells a refused reference from a real
  // value.
  EXPECT_EQ(hostops::GetControlSetting(appended), 0);
  EXPECT_EQ(hostops::LastDialogError(), kParamError) << "the removed control is gone";
  EXPECT_EQ(hostops::RemoveDialogItems(d, 3), kParamError);

  // Bytes that are no item list, or a handle the host never made, append nothing.
  Handle junk = nullptr;
  // Two zero bytes read as an item count of 0, which no item list may have.
  const uint8_t zero[] = {0, 0};
  ASSERT_EQ(hostops::NewHandleFromBytes(zero, 2, &junk), kNoError);
  EXPECT_EQ(hostops::AppendDialogItemList(d, junk, kAppendItemsBelow), kBadDialogResourceError);
  EXPECT_EQ(hostops::AppendDialogItemList(d, dito, 9), kParamError);
  // This has the shape of a handle and points to real memory, so the refusal must rest on the host
  // knowing which handles it made.
  uint8_t local[4] = {};
  uint8_t* master = local;
  EXPECT_EQ(hostops::AppendDialogItemList(d, &master, kAppendItemsBelow), kParamError);
  EXPECT_EQ(hostops::CountDialogItems(d), 2);
  hostops::ReleaseHandle(junk);
  hostops::ReleaseHandle(dito);
}

// Resources that are missing or break their format give no dialog and an
// error, never a crash; nothing is left behind.
TEST(DialogBuildFailures, GiveAnErrorAndLeaveNothing) {
  ForkBuilder fork;
  addTestDialogs(fork);
  const Rect r{0, 0, 20, 20};
  // The resources form chains, with a dialog naming its item list, a control item its CNTL and a
  // pop-up its MENU, so that a break can sit at a chosen depth.
  fork.add(kDialogResourceType, 200, dialogResource(r, "No items", 201));
  fork.add(kDialogResourceType, 202, dialogResource(r, "Bad kind", 203));
  fork.add(kItemListResourceType, 203, hex("0001 09 01 0000 0000 0001 0001 0000 00"));
  fork.add(kDialogResourceType, 204, dialogResource(r, "Missing control", 205));
  fork.add(kItemListResourceType, 205, itemList({button(r, "OK"), controlItem(r, 999)}));
  fork.add(kDialogResourceType, 206, dialogResource(r, "Wrong menu", 207));
  // The failure is reported for item 3, so items 1 and 2 passed first. The live counts at the end
  // show that nothing made for them remains.
  fork.add(kItemListResourceType, 207, itemList({button(r, "OK"), controlItem(r, 130), controlItem(r, 208)}));
  fork.add(kControlResourceType, 208, popupControl("x", 209));
  // Stored as 209 but holding 210 in its own bytes: the two ids must agree.
  fork.add(kMenuResourceType, 209, menuResource(210, "x", {"a"}));
  fork.add(kDialogResourceType, 211, hex("0000 0000 0014"));
  fork.add(kDialogResourceType, 212, dialogResource(r, "Bad slider", 213));
  fork.add(kItemListResourceType, 213, itemList({controlItem(r, 214)}));
  // A slider whose value is hex 0200, 512, while its maximum is hex 0064, 100.
  fork.add(kControlResourceType, 214, hex("0005 0200 0000 0064 0000 00"));
  OpenFork open(fork);

  struct Case {
    int16_t id;
    OSErr error;
    std::string message;
  };
  const Case cases[] = {
      {999, kResourceNotFoundError, "'DLOG' 999 not found"},
      {200, kResourceNotFoundError, "'DITL' 201 not found"},
      {202, kBadDialogResourceError, "unknown kind 9"},
      {204, kResourceNotFoundError, "item 2: 'CNTL' 999 not found"},
      {206, kBadDialogResourceError, "item 3: 'MENU' 209: 'MENU' 209 says it is menu 210"},
      {211, kBadDialogResourceError, "'DLOG' 211: 'DLOG' ends early"},
      {212, kBadDialogResourceError, "value 512 outside 0 to 100"},
  };
  // A failed build returns null yet still adds a session to the transcript, with the id asked for
  // and the error text, so the last session belongs to this case. The message is matched as a part
  // of that text.
  for (const Case& c : cases) {
    EXPECT_EQ(hostops::CreateDialogFromResource(c.id, nullptr, kInFrontOfAllWindows), nullptr) << c.id;
    EXPECT_EQ(hostops::LastDialogError(), c.error) << c.id;
    auto transcript = dialogTranscript();
    ASSERT_FALSE(transcript.sessions.empty());
    const DialogSession& session = transcript.sessions.back();
    EXPECT_EQ(session.id, c.id);
    EXPECT_NE(session.error.find(c.message), std::string::npos) << session.error;
  }
  EXPECT_EQ(liveDialogCount(), 0);
  EXPECT_EQ(liveMenuCount(), 0);
  EXPECT_EQ(hostops::LoadMenuResource(209), nullptr);
  EXPECT_EQ(hostops::LastDialogError(), kBadDialogResourceError);
}

TEST_F(DialogManagerTest, NoMemoryGivesNoDialog) {
  const int64_t before = liveBlockCount();
  failAllocationAfter(0);
  DialogRef d = CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
  // Switched off before the checks, so that the failure cannot reach a later allocation.
  failAllocationAfter(-1);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(hostops::LastDialogError(), kMemoryFullError);
  EXPECT_EQ(liveBlockCount(), before);

  // A dialog is one live host block until it is destroyed.
  d = CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
  EXPECT_EQ(liveBlockCount(), before + 1);
  hostops::DestroyDialog(d);
  EXPECT_EQ(liveBlockCount(), before);
}

TEST_F(DialogManagerTest, StaleReferencesAreRefused) {
  DialogRef d = CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
  ASSERT_NE(d, nullptr);
  int marker = 0;
  hostops::SetDialogReference(d, &marker);
  EXPECT_EQ(hostops::GetDialogReference(d), &marker);
  ControlRef slider = controlOf(d, 7);
  MenuRef menu = hostops::GetControlPopupMenu(controlOf(d, 6));
  hostops::DestroyDialog(d);

  EXPECT_EQ(hostops::GetDialogReference(d), nullptr);
  EXPECT_EQ(hostops::LastDialogError(), kParamError);
  EXPECT_EQ(hostops::GetControlSetting(slider), 0);
  EXPECT_EQ(hostops::LastDialogError(), kParamError);
  hostops::SetControlSetting(slider, 3);
  EXPECT_EQ(hostops::CountMenuItems(menu), 0);
  EXPECT_EQ(hostops::LastDialogError(), kParamError);
  // The dialog released this menu when it closed, so a second release must do no harm, like the
  // second destroy after it.
  hostops::ReleaseMenu(menu);
  hostops::DestroyDialog(d);
  EXPECT_EQ(hostops::LastDialogError(), kParamError);
  EXPECT_EQ(hostops::CountDialogItems(d), 0);
  EXPECT_EQ(hostops::EnableDialogItem(d, 1), kParamError);
  // Starts at 9 so that the 0 below proves the call wrote it even though it failed.
  int16_t hit = 9;
  EXPECT_EQ(hostops::RunModalDialog(nullptr, &hit), kParamError) << "no dialog is open";
  EXPECT_EQ(hit, 0);
}

TEST_F(DialogManagerTest, SearchesTheHostsSharedResourcesWhileOpen) {
  // The host's file holds the menu of a pop-up that the library's names.
  ForkBuilder shared;
  shared.add(kMenuResourceType, 900, menuResource(900, "Shared", {"one", "two"}));
  auto opened = openResourceFile(shared.build(), "host-shared.rsrc", nullptr);
  ASSERT_NE(opened.ref, 0);
  setHostDialogResources(opened.ref);

  ForkBuilder library;
  library.add(kDialogResourceType, 1, dialogResource({0, 0, 50, 50}, "Uses shared", 1));
  library.add(kItemListResourceType, 1, itemList({button({0, 0, 10, 10}, "OK"), controlItem({10, 0, 20, 10}, 2)}));
  library.add(kControlResourceType, 2, popupControl("Pick:", 900));
  OpenFork open(library, "library.rsrc");

  // The library's fork is open but the shared menu is not yet in the search, so the pop-up cannot
  // be built.
  EXPECT_EQ(hostops::CreateDialogFromResource(1, nullptr, kInFrontOfAllWindows), nullptr);
  EXPECT_EQ(hostops::LastDialogError(), kResourceNotFoundError);
  ASSERT_EQ(hostops::OpenHostResources(), kNoError);
  DialogRef d = hostops::CreateDialogFromResource(1, nullptr, kInFrontOfAllWindows);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(hostops::GetControlMaximum(controlOf(d, 2)), 2);
  // The dialog is still open: its menu was built already, so the shared file may leave the search
  // before the dialog is destroyed.
  hostops::CloseHostResources();
  EXPECT_EQ(hostops::LoadMenuResource(900), nullptr);
  hostops::DestroyDialog(d);
  // The host's reference is cleared before the file closes, so that it does not go on naming a
  // closed file.
  setHostDialogResources(0);
  closeResourceFile(opened.ref);
}

TEST_F(DialogManagerTest, PlacesDialogsOnTheScreenAndOrdersWindows) {
  DialogRef back = CreateDialogFromResource(kCodec, nullptr, kInFrontOfAllWindows);
  DialogRef front = CreateDialogFromResource(kCodec, nullptr, kInFrontOfAllWindows);
  // Made last but with a null window to go behind, which puts it at the back, so it does not
  // become the front dialog.
  DialogRef behindAll = CreateDialogFromResource(kCodec, nullptr, nullptr);
  ASSERT_EQ(hostops::PlaceDialogWindow(front, kCenterOnMainScreen), kNoError);
  EXPECT_EQ(hostops::PlaceDialogWindow(front, 7), kParamError);
  // The modal loop runs the front dialog: the one made last in front.
  int16_t hit = 0;
  ASSERT_EQ(hostops::RunModalDialog(nullptr, &hit), kNoError);
  hostops::DestroyDialog(front);
  hostops::DestroyDialog(back);
  hostops::DestroyDialog(behindAll);
  auto transcript = dialogTranscript();
  // Sessions stand in the order of creation, not of windows: 0 is back, 1 is front and 2 is
  // behindAll. With no script, the loop answers Cancel.
  ASSERT_EQ(transcript.sessions.size(), 3u);
  EXPECT_EQ(transcript.sessions[1].hits, std::vector<int16_t>{kCancelItem});
  EXPECT_TRUE(transcript.sessions[0].hits.empty());
  // Centring leaves half of the spare space on each side: (768 - 100) / 2 = 334 for the top and
  // (1024 - 300) / 2 = 362 for the left edge.
  const auto& log = transcript.sessions[1].log;
  // 1024 x 768 screen, a 100 x 300 dialog.
  EXPECT_NE(std::find(log.begin(), log.end(), "place 334 362"), log.end());
}

}  // namespace
}  // namespace velumar::host::testing
