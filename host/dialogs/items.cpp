// Dialog items, controls, pop-up menus and drawing in dialogs.
#include <algorithm>

#include "host/dialogs/dialog_operations.h"
#include "host/dialogs/manager.h"
#include "host/memory/memory.h"
#include "host/operations.h"

namespace velumar::host {
namespace {

// In-memory menus may outgrow the resource limit, up to the largest item
// number a control value can hold.
constexpr std::size_t kMaxMenuLength = 32767;

// Values run top, left, bottom, right, so a rect of 10, 20, 30, 120 gives "10 20 30 120".
std::string rectText(const Rect& r) {
  return std::to_string(r.top) + " " + std::to_string(r.left) + " " + std::to_string(r.bottom) + " " + std::to_string(r.right);
}

// Item numbers start at 1. The owner is stored even when the number is out of range, so a caller
// can get a live dialog with a null item. The item pointer holds only until the dialog's item
// vector changes.
DialogRecord::Item* liveItem(DialogRef dialog, int16_t item, DialogRecord** owner = nullptr) {
  DialogRecord* d = liveDialog(dialog);
  if (owner) *owner = d;
  return d ? d->item(item) : nullptr;
}

// Accepts the null that liveItem gives for a dead dialog or a bad number, so the two calls can be
// nested. The item keeps ownership of the control.
ControlRecord* popupOf(DialogRecord::Item* item) {
  return item && item->control && item->control->isPopup() ? item->control.get() : nullptr;
}

OSErr setEnabled(DialogRef dialog, int16_t number, bool enabled) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = nullptr;
  auto* item = liveItem(dialog, number, &d);
  if (!item) return done(kParamError);
  // Only a real change is logged; enabling an enabled item succeeds without a transcript line.
  if (item->enabled != enabled) {
    item->enabled = enabled;
    logTo(*d, (enabled ? "enable " : "disable ") + std::to_string(number));
  }
  return done(kNoError);
}

// Callers build the text before this check runs, so they must not dereference a null rect to make
// it. They pass an empty string instead and let the test here answer kParamError.
OSErr drawing(DialogRef dialog, const Rect* rect, std::string what) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = liveDialog(dialog);
  if (!d || !rect) return done(kParamError);
  d->session->drawings.push_back(std::move(what));
  return done(kNoError);
}

}  // namespace
}  // namespace velumar::host

namespace velumar::hostops {
using namespace host;

int16_t CountDialogItems(DialogRef dialog) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = liveDialog(dialog);
  done(d ? kNoError : kParamError);
  return d ? d->count() : 0;
}

// Each output pointer may be null to skip that value. On failure none is written, and an item
// without a control gives a null control.
OSErr GetDialogItemInfo(DialogRef dialog, int16_t number, int16_t* kind, ControlRef* control, Rect* rect) {
  ManagerLock lock(manager().mutex);
  auto* item = liveItem(dialog, number);
  if (!item) return done(kParamError);
  if (kind) *kind = item->kind;
  if (control) *control = item->control.get();
  if (rect) *rect = item->rect;
  return done(kNoError);
}

OSErr GetDialogItemText(DialogRef dialog, int16_t number, uint8_t* text) {
  ManagerLock lock(manager().mutex);
  auto* item = liveItem(dialog, number);
  if (!item || !text) return done(kParamError);
  // A control's title stands in for item text. The buffer needs room for the length byte and up to
  // kMaxItemTextLength bytes.
  toPascal(item->control ? item->control->title : item->text, text);
  return done(kNoError);
}

OSErr SetDialogItemText(DialogRef dialog, int16_t number, const uint8_t* text) {
  ManagerLock lock(manager().mutex);
  auto* item = liveItem(dialog, number);
  if (!item || !text) return done(kParamError);
  if (item->control) {
    item->control->title = fromPascal(text);
  } else {
    item->text = fromPascal(text);
    // Collapses the selection to the point after the new text, so old offsets can't reach past it:
    // "abc" gives 3 and 3.
    item->selectionStart = item->selectionEnd = static_cast<int16_t>(item->text.size());
  }
  return done(kNoError);
}

OSErr SelectDialogItemText(DialogRef dialog, int16_t number, int16_t start, int16_t end) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = nullptr;
  auto* item = liveItem(dialog, number, &d);
  if (!item || item->kind != kEditTextItem) return done(kParamError);
  const auto length = static_cast<int16_t>(item->text.size());
  // A negative or too large end means the end of the text. It must be settled before start is
  // clamped, because end is start's upper limit: in "hello", 2 and 32767 select 2 to 5, while 9
  // and 3 give 3 and 3.
  if (end < 0 || end > length) end = length;
  start = std::clamp<int16_t>(start, 0, end);
  item->selectionStart = start;
  item->selectionEnd = end;
  d->focus = number;
  return done(kNoError);
}

int16_t GetDialogKeyboardFocus(DialogRef dialog) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = liveDialog(dialog);
  done(d ? kNoError : kParamError);
  return d ? d->focus : 0;
}

OSErr EnableDialogItem(DialogRef dialog, int16_t item) { return setEnabled(dialog, item, true); }
OSErr DisableDialogItem(DialogRef dialog, int16_t item) { return setEnabled(dialog, item, false); }

bool IsDialogItemEnabled(DialogRef dialog, int16_t number) {
  ManagerLock lock(manager().mutex);
  auto* item = liveItem(dialog, number);
  done(item ? kNoError : kParamError);
  return item && item->enabled;
}

OSErr AppendDialogItemList(DialogRef dialog, Handle itemList, int16_t placement) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = liveDialog(dialog);
  // The liveness test has to come before the handle is dereferenced; a live handle without a block
  // is refused too.
  if (!d || !itemList || !isLiveHandle(itemList) || !*itemList) return done(kParamError);
  if (placement != kAppendItemsOverlay && placement != kAppendItemsRight && placement != kAppendItemsBelow) {
    return done(kParamError);
  }
  // A private copy, so that parsing and the resource lookups in appendItems don't depend on the
  // handle's block.
  const std::vector<uint8_t> bytes(*itemList, *itemList + HandleByteCount(itemList));
  // Taken before appending: offset separates old items from new ones, and the two extents below
  // must measure the old items alone.
  const int16_t offset = d->count();
  int right = 0;
  int bottom = 0;
  for (const auto& item : d->items) {
    right = std::max<int>(right, item.rect.right);
    bottom = std::max<int>(bottom, item.rect.bottom);
  }
  // On failure appendItems has added nothing, so items, bounds and focus stay as they were.
  if (auto failure = appendItems(*d, bytes)) {
    logTo(*d, "error append: " + failure->message);
    return done(failure->code);
  }
  // At most one axis shifts, and an overlay shifts neither. With old items reaching right to 200,
  // an appended item spanning 10 to 90 lands at 210 to 290. The sums are ints capped at 32767, so
  // they can't wrap in int16_t.
  const int dh = placement == kAppendItemsRight ? right : 0;
  const int dv = placement == kAppendItemsBelow ? bottom : 0;
  int extentRight = 0;
  int extentBottom = 0;
  for (int16_t n = 1; n <= d->count(); ++n) {
    Rect& r = d->item(n)->rect;
    if (n > offset) {
      r = Rect{static_cast<int16_t>(std::min(r.top + dv, 32767)), static_cast<int16_t>(std::min(r.left + dh, 32767)),
               static_cast<int16_t>(std::min(r.bottom + dv, 32767)), static_cast<int16_t>(std::min(r.right + dh, 32767))};
    }
    extentRight = std::max<int>(extentRight, r.right);
    extentBottom = std::max<int>(extentBottom, r.bottom);
  }
  Rect& b = d->bounds;
  // Item rects are relative to the dialog, so extents are added to its left and top. The dialog
  // can grow but not shrink: left 100 and extent 290 give a right edge of at least 390.
  b.right = static_cast<int16_t>(std::min(std::max<int>(b.right, b.left + extentRight), 32767));
  b.bottom = static_cast<int16_t>(std::min(std::max<int>(b.bottom, b.top + extentBottom), 32767));
  // Focus 0 means that no item has it. An existing focus is kept; otherwise the first enabled edit
  // text among the new items gets it.
  if (d->focus == 0) {
    for (int16_t n = static_cast<int16_t>(offset + 1); n <= d->count(); ++n) {
      if (d->item(n)->kind == kEditTextItem && d->item(n)->enabled) {
        d->focus = n;
        break;
      }
    }
  }
  logTo(*d, "append " + std::to_string(d->count() - offset) + " items after " + std::to_string(offset));
  return done(kNoError);
}

OSErr RemoveDialogItems(DialogRef dialog, int16_t count) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = liveDialog(dialog);
  if (!d || count < 0 || count > d->count()) return done(kParamError);
  for (int16_t i = 0; i < count; ++i) {
    // Must run before pop_back, which frees the control while the manager's registry would still
    // hold its raw pointer.
    forgetItem(*d, d->items.back());
    d->items.pop_back();
  }
  if (d->focus > d->count()) d->focus = 0;
  logTo(*d, "remove " + std::to_string(count) + " items");
  return done(kNoError);
}

int16_t GetControlSetting(ControlRef control) {
  ManagerLock lock(manager().mutex);
  ControlRecord* c = liveControl(control);
  done(c ? kNoError : kParamError);
  // Reading through setting() keeps the answer in range when a menu has shrunk: a stored 5 with 3
  // items left gives 3.
  return c ? c->setting() : 0;
}

void SetControlSetting(ControlRef control, int16_t value) {
  ManagerLock lock(manager().mutex);
  ControlRecord* c = liveControl(control);
  if (c) c->set(value);
  done(c ? kNoError : kParamError);
}

int16_t GetControlMinimum(ControlRef control) {
  ManagerLock lock(manager().mutex);
  ControlRecord* c = liveControl(control);
  done(c ? kNoError : kParamError);
  return c ? c->lowest() : 0;
}

int16_t GetControlMaximum(ControlRef control) {
  ManagerLock lock(manager().mutex);
  ControlRecord* c = liveControl(control);
  done(c ? kNoError : kParamError);
  return c ? c->highest() : 0;
}

// A pop-up's range follows its menu; for other controls the other bound
// moves along when the range would invert.
void SetControlMinimum(ControlRef control, int16_t minimum) {
  ManagerLock lock(manager().mutex);
  ControlRecord* c = liveControl(control);
  if (!c) return (void)done(kParamError);
  if (!c->isPopup()) {
    c->minimum = minimum;
    c->maximum = std::max(c->maximum, minimum);
    // Comes after both bounds are in order, since set clamps to them. Raising the minimum to 10 in
    // the range 0 to 5 makes the range 10 to 10 and the value 10.
    c->set(c->value);
  }
  done(kNoError);
}

void SetControlMaximum(ControlRef control, int16_t maximum) {
  ManagerLock lock(manager().mutex);
  ControlRecord* c = liveControl(control);
  if (!c) return (void)done(kParamError);
  if (!c->isPopup()) {
    c->maximum = maximum;
    c->minimum = std::min(c->minimum, maximum);
    // Brings the value under a lowered maximum: in the range 0 to 100, a value of 80 becomes 50
    // when the maximum does.
    c->set(c->value);
  }
  done(kNoError);
}

MenuRef GetControlPopupMenu(ControlRef control) {
  ManagerLock lock(manager().mutex);
  ControlRecord* c = liveControl(control);
  done(c ? kNoError : kParamError);
  return c ? c->menu : nullptr;
}

OSErr InstallPopupMenu(DialogRef dialog, int16_t number, MenuRef menu) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = nullptr;
  ControlRecord* control = popupOf(liveItem(dialog, number, &d));
  if (!control || (menu && !liveMenu(menu))) return done(kParamError);
  // Without this early exit, reinstalling the dialog's own menu would release it on the next line
  // and then store the dead pointer.
  if (control->menu == menu) return done(kNoError);
  // Menus from NewMenu and LoadMenuResource have no owner, so they stay registered and can be
  // installed again. The control's value isn't touched; setting() fits it to the new menu when it
  // is read.
  if (control->menu && control->menu->owner == d) releaseMenu(control->menu);
  control->menu = menu;
  logTo(*d, (menu ? "install menu " + std::to_string(menu->id) + " on " : "remove menu from ") + std::to_string(number));
  return done(kNoError);
}

MenuRef LoadMenuResource(int16_t id) {
  ManagerLock lock(manager().mutex);
  std::unique_ptr<MenuRecord> menu;
  if (auto failure = loadMenu(id, menu)) {
    done(failure->code);
    return nullptr;
  }
  done(kNoError);
  return registerMenu(std::move(menu));
}

MenuRef NewMenu(int16_t id, const uint8_t* title) {
  ManagerLock lock(manager().mutex);
  auto menu = std::make_unique<MenuRecord>();
  menu->id = id;
  menu->title = fromPascal(title);
  done(kNoError);
  return registerMenu(std::move(menu));
}

void ReleaseMenu(MenuRef menu) {
  ManagerLock lock(manager().mutex);
  MenuRecord* m = liveMenu(menu);
  if (m) releaseMenu(m);
  done(m ? kNoError : kParamError);
}

int16_t CountMenuItems(MenuRef menu) {
  ManagerLock lock(manager().mutex);
  MenuRecord* m = liveMenu(menu);
  done(m ? kNoError : kParamError);
  return m ? static_cast<int16_t>(m->items.size()) : 0;
}

OSErr AppendMenuItem(MenuRef menu, const uint8_t* text) {
  ManagerLock lock(manager().mutex);
  MenuRecord* m = liveMenu(menu);
  if (!m || !text || m->items.size() >= kMaxMenuLength) return done(kParamError);
  m->items.push_back({fromPascal(text), false});
  return done(kNoError);
}

OSErr AppendMenuSeparator(MenuRef menu) {
  ManagerLock lock(manager().mutex);
  MenuRecord* m = liveMenu(menu);
  if (!m || m->items.size() >= kMaxMenuLength) return done(kParamError);
  m->items.push_back({std::string(kMenuSeparator), true});
  return done(kNoError);
}

OSErr DeleteMenuItem(MenuRef menu, int16_t item) {
  ManagerLock lock(manager().mutex);
  MenuRecord* m = liveMenu(menu);
  if (!m || item < 1 || static_cast<std::size_t>(item) > m->items.size()) return done(kParamError);
  // Later items move down by one number while a pop-up's stored value stays: with A, B and C,
  // deleting item 2 makes C item 2.
  m->items.erase(m->items.begin() + (item - 1));
  return done(kNoError);
}

OSErr GetMenuItemText(MenuRef menu, int16_t item, uint8_t* text) {
  ManagerLock lock(manager().mutex);
  MenuRecord* m = liveMenu(menu);
  if (!m || !text || item < 1 || static_cast<std::size_t>(item) > m->items.size()) return done(kParamError);
  toPascal(m->items[static_cast<std::size_t>(item) - 1].text, text);
  return done(kNoError);
}

OSErr SetMenuItemText(MenuRef menu, int16_t item, const uint8_t* text) {
  ManagerLock lock(manager().mutex);
  MenuRecord* m = liveMenu(menu);
  if (!m || !text || item < 1 || static_cast<std::size_t>(item) > m->items.size()) return done(kParamError);
  auto& entry = m->items[static_cast<std::size_t>(item) - 1];
  entry.text = fromPascal(text);
  // New text turns a separator into an ordinary item, even when that text equals kMenuSeparator.
  entry.separator = false;
  return done(kNoError);
}

OSErr FrameDialogRect(DialogRef dialog, const Rect* rect) {
  return drawing(dialog, rect, rect ? "frame " + rectText(*rect) : std::string());
}

OSErr FillDialogRect(DialogRef dialog, const Rect* rect, const RGBColor* color) {
  // Null arguments make drawing record kParamError, and the colour is never dereferenced.
  if (!color) return drawing(nullptr, nullptr, {});
  return drawing(dialog, rect,
                 rect ? "fill " + rectText(*rect) + " " + std::to_string(color->red) + " " + std::to_string(color->green) +
                            " " + std::to_string(color->blue)
                      : std::string());
}

OSErr DrawDialogGroupBox(DialogRef dialog, const Rect* rect, const uint8_t* title) {
  // A null title comes out as an empty quoted string, since fromPascal accepts null.
  return drawing(dialog, rect, rect ? "group " + rectText(*rect) + " " + quoted(fromPascal(title)) : std::string());
}

}  // namespace velumar::hostops
