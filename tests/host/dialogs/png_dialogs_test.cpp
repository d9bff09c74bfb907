// The library's PNG dialogs (resources/dialogs_png.cpp), built from the same
// source the plug-in's fork is compiled from and driven the way the PNG
// exporter and compressor drive them.
#include "tests/host/dialogs/support.h"

namespace velumar::host::testing {
namespace {

using namespace velumar::literals;

constexpr int16_t kExporterDialog = -19119;
constexpr int16_t kCodecDialog = -19117;
// Both codes lie far outside 0..4, the range of the plain filter numbers, so a single int32_t
// carries either kind and filterToItem can separate them with a range test.
constexpr int32_t kBestFilter = "bflt"_4cc;
constexpr int32_t kAdaptiveFilter = "aflt"_4cc;

// Menu items of the depth and filter pop-ups, as the exporter maps them.
int16_t depthToItem(int16_t depth) {
  // Depths 1 and 33 share item 3, so the mapping does not round-trip: 33 goes to item 3 and
  // itemToDepth brings back 1. A depth that is not listed, 0 included, selects item 1, "Best
  // Depth".
  switch (depth) {
    case 1: case 33: return 3;
    case 34: return 4;
    case 2: return 5;
    case 36: return 6;
    case 4: return 7;
    case 40: return 8;
    case 8: return 9;
    case 24: return 10;
    case 32: return 11;
    default: return 1;
  }
}
int16_t itemToDepth(int16_t item) {
  // The index is the one-based menu item, so slot 0 is filler, and slots 1 and 2 ("Best Depth" and
  // the separator) hold 0. The range check below keeps the index inside the twelve slots; item 12
  // answers 0, just as item 1 does.
  constexpr int16_t depths[] = {0, 0, 0, 1, 34, 2, 36, 4, 40, 8, 24, 32};
  return item >= 1 && item <= 11 ? depths[item] : 0;
}
int16_t filterToItem(int32_t filter) {
  // Filters 0..4 start at item 3 because "Best" and the separator take the first two places;
  // filter 4 lands on item 7, "Paeth".
  if (filter >= 0 && filter <= 4) return static_cast<int16_t>(filter + 3);
  return filter == kAdaptiveFilter ? 8 : 1;
}
int32_t itemToFilter(int16_t item) {
  // Undoes filterToItem. The separator and out-of-range items fall through to kBestFilter, so a
  // valid filter code comes back whatever the setting.
  if (item >= 3 && item <= 7) return item - 3;
  return item == 8 ? kAdaptiveFilter : kBestFilter;
}

// The shared exporter filter: the standard filter, then the caller's.
bool exporterFilter(DialogRef dialog, DialogEvent* event, int16_t* itemHit, void*) {
  // An event the standard filter handles ends here and never reaches the caller's filter.
  if (hostops::StandardDialogFilter(dialog, event, itemHit, nullptr)) return true;
  // The dialog reference holds the address of a filter variable, not the filter itself. That is
  // why two null checks follow: one for a dialog without a reference, one for a variable that
  // holds no filter, which is the case in the exporter test.
  auto* caller = static_cast<DialogFilterProc*>(hostops::GetDialogReference(dialog));
  return caller && *caller && (*caller)(dialog, event, itemHit, nullptr);
}

class PngDialogTest : public ::testing::Test {
 protected:
  // Runs before fork_ is destroyed, so the dialogs are reset while their resource file is still
  // open.
  void TearDown() override { resetDialogs(); }
  // The lambda is called on the spot: each registered source adds its resources to one builder,
  // and the finished fork is open before a test body starts.
  OpenFork fork_{[] {
    ForkBuilder fork;
    for (const RegisteredSource& source : registeredSources()) source.function(fork);
    return fork;
  }()};
};

TEST_F(PngDialogTest, ExporterOptionsFollowTheUsersChoices) {
  std::string error;
  // Item 3 is chosen by number and item 6 by title, so both forms of "choose" are exercised.
  ASSERT_TRUE(useDialogScript("dialog -19119\nchoose 3 11\nclick 4\nchoose 6 \"Paeth\"\nok\n", &error)) << error;
  int16_t depth = 0;
  int16_t interlace = 0;
  int32_t filter = kBestFilter;

  ASSERT_EQ(hostops::OpenHostResources(), kNoError);
  DialogRef d = hostops::CreateDialogFromResource(kExporterDialog, nullptr, kInFrontOfAllWindows);
  ASSERT_NE(d, nullptr) << hostops::LastDialogError();
  DialogFilterProc callersFilter = nullptr;
  // The dialog keeps a pointer to this local, so callersFilter has to outlive the modal loop
  // below.
  hostops::SetDialogReference(d, &callersFilter);
  hostops::ShowDialogWindow(d);
  auto refresh = [&] {
    hostops::SetControlSetting(controlOf(d, 3), depthToItem(depth));
    hostops::SetControlSetting(controlOf(d, 4), interlace);
    hostops::SetControlSetting(controlOf(d, 6), filterToItem(filter));
  };
  refresh();
  std::vector<int16_t> hits;
  for (int16_t hit = 0; hit != kDefaultItem && hit != kCancelItem;) {
    ASSERT_EQ(hostops::RunModalDialog(exporterFilter, &hit), kNoError);
    hits.push_back(hit);
    if (hit == 3) depth = itemToDepth(hostops::GetControlSetting(controlOf(d, 3)));
    // The loop owns the check box state: it flips its flag and writes it back. refresh also
    // rewrites both pop-ups from the variables, so the depth must already have been stored at hit
    // 3; with depth still 0 the pop-up would jump back to "Best Depth".
    if (hit == 4) interlace = static_cast<int16_t>(1 - interlace), refresh();
    if (hit == 6) filter = itemToFilter(hostops::GetControlSetting(controlOf(d, 6)));
  }
  hostops::DestroyDialog(d);
  hostops::CloseHostResources();

  EXPECT_EQ(hits, (std::vector<int16_t>{3, 4, 6, 1}));
  EXPECT_EQ(depth, 32);
  EXPECT_EQ(interlace, 1);
  // "Paeth" is item 7, and 7 - 3 gives filter 4.
  EXPECT_EQ(filter, 4);

  // Taken as a copy after the dialog is gone, since the transcript outlives the dialog.
  const DialogSession s = dialogTranscript().sessions.back();
  EXPECT_EQ(s.title, "PNG Options");
  // The item vectors count from zero while dialog items count from one, so finalItems[2] is item
  // 3. The size is asserted first because the indexing below relies on it.
  ASSERT_EQ(s.finalItems.size(), 6u);
  EXPECT_EQ(s.finalItems[2].menu,
            (std::vector<std::string>{"Best Depth", "-", "Black and White", "4 Grays", "4 Colors", "16 Grays",
                                      "16 Colors", "256 Grays", "256 Colors", "Millions of Colors",
                                      "Millions of Colors+"}));
  EXPECT_EQ(s.finalItems[2].choice(), "Millions of Colors+");
  EXPECT_EQ(s.finalItems[2].text, "Depth:");
  EXPECT_EQ(s.finalItems[3].kind, kCheckBoxItem);
  EXPECT_EQ(s.finalItems[3].text, "Interlaced");
  EXPECT_EQ(s.finalItems[4].text, "Filter");
  EXPECT_EQ(s.finalItems[5].menu,
            (std::vector<std::string>{"Best", "-", "None", "Sub", "Up", "Average", "Paeth", "Adaptive"}));
  EXPECT_EQ(s.initialItems[5].choice(), "Best");
  EXPECT_EQ(describeItem(s.finalItems[0]), "   1  [ OK ]");
}

TEST_F(PngDialogTest, CodecOptionsAppendTheirItemsAtOffsetTwo) {
  std::string error;
  ASSERT_TRUE(useDialogScript("dialog \"PNG Options\"\nclick 3\nchoose 4 8\nreturn\n", &error)) << error;
  DialogRef d = hostops::CreateDialogFromResource(kCodecDialog, nullptr, kInFrontOfAllWindows);
  ASSERT_NE(d, nullptr) << hostops::LastDialogError();
  const int16_t n = hostops::CountDialogItems(d);
  // The script names items 3 and 4 outright, which are n + 1 and n + 2 only while the dialog
  // itself has two items.
  ASSERT_EQ(n, 2);

  // Settings items (0x2E): the detached list; install (0x2F) at offset n.
  Handle items = hostops::LoadResourceById(kDetachedItemListResourceType, kCodecDialog);
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(hostops::AppendDialogItemList(d, items, kAppendItemsOverlay), kNoError);
  // The list is released straight after the append, so the checks that follow also show that the
  // dialog no longer depends on this handle.
  hostops::ReleaseHandle(items);
  ASSERT_EQ(hostops::CountDialogItems(d), 4);
  EXPECT_EQ(itemText(d, n + 1), "Interlaced");
  EXPECT_EQ(itemText(d, n + 2), "Filter:");
  hostops::SetControlSetting(controlOf(d, n + 1), 0);
  MenuRef menu = hostops::LoadMenuResource(-19127);
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(hostops::InstallPopupMenu(d, n + 2, menu), kNoError);
  hostops::SetControlSetting(controlOf(d, n + 2), filterToItem(kBestFilter));
  ASSERT_EQ(hostops::PlaceDialogWindow(d, kCenterOnMainScreen), kNoError);
  hostops::ShowDialogWindow(d);

  // Only item n + 1 is passed as a check box, so runUntilDone toggles it from 0 to 1 and leaves
  // the pop-up's setting alone. The script's "return" arrives as hit 1, the default item.
  std::vector<int16_t> hits = runUntilDone(d, nullptr, {static_cast<int16_t>(n + 1)});
  EXPECT_EQ(hits, (std::vector<int16_t>{3, 4, 1}));

  // Remove (0x32): read the controls, release the menu.
  EXPECT_EQ(hostops::GetControlSetting(controlOf(d, n + 1)), 1);
  EXPECT_EQ(itemToFilter(hostops::GetControlSetting(controlOf(d, n + 2))), kAdaptiveFilter);
  // The menu is released while its control still exists; the control must then answer null rather
  // than a stale menu, and no live menu may remain once the dialog is destroyed.
  hostops::ReleaseMenu(menu);
  EXPECT_EQ(hostops::GetControlPopupMenu(controlOf(d, n + 2)), nullptr);
  hostops::DestroyDialog(d);
  EXPECT_EQ(liveMenuCount(), 0);
}

}  // namespace
}  // namespace velumar::host::testing
