/*
 * Turns dialog, item, control and menu declarations into the record bytes that callers add to a
 * fork. The item factories only fill in a DialogItem; its kind, control id and rectangle are
 * checked when itemList writes it out. The pop-up, slider and check-box helpers all go through
 * controlResource, which holds the range rules for them. Input that fails a check throws
 * BuildError before any bytes are returned, and the functions share no state, so they can be
 * called in any order.
 */
#include "resources/dialog_resources.h"

namespace velumar::rsrc {
namespace {

// Equal edges pass, so an empty rectangle is accepted; {20, 0, 10, 50} throws because bottom 10 is
// less than top 20.
void checkRect(const Rect& r, std::string_view what) {
  if (r.bottom < r.top || r.right < r.left) {
    throw BuildError(std::string(what) + " has an inverted rectangle (" + std::to_string(r.top) + ", " +
                     std::to_string(r.left) + ", " + std::to_string(r.bottom) + ", " + std::to_string(r.right) + ")");
  }
}

void writeRect(RecordWriter& w, const Rect& r) { w.i16(r.top).i16(r.left).i16(r.bottom).i16(r.right); }

// controlId stays 0 and enabled stays true, from DialogItem's defaults.
DialogItem item(int16_t kind, Rect rect, std::string_view text) {
  DialogItem result;
  result.kind = kind;
  result.rect = rect;
  result.text = std::string(text);
  return result;
}

}  // namespace

DialogItem DialogItem::disabled() const {
  DialogItem copy = *this;
  copy.enabled = false;
  return copy;
}

DialogItem button(Rect rect, std::string_view title) { return item(kButtonItem, rect, title); }
DialogItem checkBox(Rect rect, std::string_view title) { return item(kCheckBoxItem, rect, title); }
DialogItem radioButton(Rect rect, std::string_view title) { return item(kRadioButtonItem, rect, title); }
DialogItem staticText(Rect rect, std::string_view text) { return item(kStaticTextItem, rect, text); }
DialogItem editText(Rect rect, std::string_view text) { return item(kEditTextItem, rect, text); }
DialogItem userItem(Rect rect, std::string_view label) { return item(kUserItem, rect, label); }

// The text stays empty because itemList refuses a control item with text; it refuses a controlId
// of 0 as well.
DialogItem controlItem(Rect rect, int16_t controlId) {
  DialogItem result = item(kControlItem, rect, {});
  result.controlId = controlId;
  return result;
}

std::vector<uint8_t> dialogResource(Rect bounds, std::string_view title, int16_t itemListId, uint16_t flags) {
  checkRect(bounds, "dialog \"" + std::string(title) + "\"");
  RecordWriter w;
  writeRect(w, bounds);
  w.i16(itemListId).u16(flags).pstring(title);
  return w.take();
}

std::vector<uint8_t> itemList(std::span<const DialogItem> items) {
  if (items.empty() || items.size() > kMaxDialogItems) {
    throw BuildError("item list with " + std::to_string(items.size()) + " items (1 to " +
                     std::to_string(kMaxDialogItems) + " allowed)");
  }
  RecordWriter w;
  w.u16(static_cast<uint16_t>(items.size()));
  int number = 0;
  for (const DialogItem& i : items) {
    const std::string what = "item " + std::to_string(++number);
    // Relies on kButtonItem and kUserItem being the lowest and highest kinds, so a kind added
    // outside them needs this test widened.
    if (i.kind < kButtonItem || i.kind > kUserItem) throw BuildError(what + " has unknown kind " + std::to_string(i.kind));
    // Both sides must agree: a control item with id 0 gives true != false, a button with id -19130
    // gives false != true, and both throw.
    if ((i.kind == kControlItem) != (i.controlId != 0)) {
      throw BuildError(what + (i.kind == kControlItem ? " is a control item without a 'CNTL'" : " names a 'CNTL' but is no control item"));
    }
    if (i.kind == kControlItem && !i.text.empty()) throw BuildError(what + ": a control item takes its title from its 'CNTL'");
    checkRect(i.rect, what);
    w.u8(static_cast<uint8_t>(i.kind)).u8(i.enabled ? item_list::kItemEnabled : 0);
    writeRect(w, i.rect);
    // The id is written for every item, as 0 outside control items, so the fields keep the same
    // order whatever the kind.
    w.i16(i.controlId).pstring(i.text);
  }
  return w.take();
}

std::vector<uint8_t> itemList(std::initializer_list<DialogItem> items) {
  return itemList(std::span<const DialogItem>(items.begin(), items.size()));
}

std::vector<uint8_t> controlResource(int16_t kind, int16_t value, int16_t minimum, int16_t maximum, int16_t menuId,
                                     std::string_view title) {
  if (kind < kPushButtonControl || kind > kFontPopupControl) throw BuildError("control of unknown kind " + std::to_string(kind));
  const bool popup = kind == kPopupControl || kind == kFontPopupControl;
  // Pop-ups skip the range test because popupControl passes 1 for both minimum and maximum; an
  // initialItem of 3 would otherwise be refused as above 1.
  if (!popup && (minimum > maximum || value < minimum || value > maximum)) {
    throw BuildError("control \"" + std::string(title) + "\": value " + std::to_string(value) + " outside " +
                     std::to_string(minimum) + " to " + std::to_string(maximum));
  }
  if (!popup && menuId != 0) throw BuildError("control \"" + std::string(title) + "\" is no pop-up but names a menu");
  RecordWriter w;
  w.u16(static_cast<uint16_t>(kind)).i16(value).i16(minimum).i16(maximum).i16(menuId).pstring(title);
  return w.take();
}

std::vector<uint8_t> popupControl(std::string_view title, int16_t menuId, int16_t initialItem) {
  return controlResource(kPopupControl, initialItem, 1, 1, menuId, title);
}

std::vector<uint8_t> fontPopupControl(std::string_view title) {
  return controlResource(kFontPopupControl, 1, 1, 1, 0, title);
}

std::vector<uint8_t> sliderControl(int16_t minimum, int16_t maximum, int16_t initial, std::string_view title) {
  return controlResource(kSliderControl, initial, minimum, maximum, 0, title);
}

// The 0 to 1 range makes controlResource throw for an initial value of 2 or -1.
std::vector<uint8_t> checkBoxControl(std::string_view title, int16_t initial) {
  return controlResource(kCheckBoxControl, initial, 0, 1, 0, title);
}

// An empty list is allowed here, unlike in itemList, and stores a count of 0.
std::vector<uint8_t> menuResource(int16_t id, std::string_view title, std::span<const std::string_view> items) {
  if (items.size() > kMaxMenuItems) {
    throw BuildError("menu \"" + std::string(title) + "\" with more than " + std::to_string(kMaxMenuItems) + " items");
  }
  RecordWriter w;
  w.i16(id).pstring(title).u16(static_cast<uint16_t>(items.size()));
  for (std::string_view text : items) w.pstring(text);
  return w.take();
}

std::vector<uint8_t> menuResource(int16_t id, std::string_view title, std::initializer_list<std::string_view> items) {
  return menuResource(id, title, std::span<const std::string_view>(items.begin(), items.size()));
}

}  // namespace velumar::rsrc
