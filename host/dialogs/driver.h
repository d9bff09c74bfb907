// The user behind the dialogs: a driver that the dialog manager asks for the
// next action whenever a modal loop has no event left, and for the answer
// of the colour picker.
//
// The dialog manager turns each action into events and sends them through
// the modal loop's filter chain, as a window system would: a click is a
// mouse-down on the item, a choice in a pop-up or a slider setting is a
// mouse-down that carries the value, typed text is one key-down per byte
// for the edit text item (which first gets the keyboard focus with its
// whole text selected), Return/Enter/Escape are key-downs that the standard
// filter maps to items 1 and 2. An `end` action finishes the loop with its
// item without consulting any filter, so that a loop ends even when the
// library's filter swallows every event.
//
// Drivers: the scripted driver (host/dialogs/script.h), the terminal driver
// (host/dialogs/terminal_driver.h), and, when none is chosen, one that
// cancels every dialog. host/dialogs/dialog_control.h picks one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/control.h"
#include "velumar/dialogs.h"
#include "velumar/imaging.h"

namespace velumar::host {

// What an item shows, for drivers and transcripts.
struct VELUMAR_HOST_API ItemState {
  int16_t number = 0;
  int16_t kind = 0;         // kButtonItem ... kUserItem
  int16_t controlKind = 0;  // for controls: kPushButtonControl ... kFontPopupControl
  bool enabled = true;
  int16_t value = 0;
  int16_t minimum = 0;
  int16_t maximum = 0;
  std::string text;               // the item's text, or a control's title
  std::vector<std::string> menu;  // a pop-up's items, kMenuSeparator for separators
  Rect rect;

  bool isPopup() const { return controlKind == kPopupControl || controlKind == kFontPopupControl; }
  // A pop-up's chosen item text, or empty.
  std::string choice() const;
  bool operator==(const ItemState& other) const;
};

// One line per item: "4  [x] Interlaced", "3  Depth: <Best Depth>"...
VELUMAR_HOST_API std::string describeItem(const ItemState& item);

struct DialogView {
  DialogRef dialog = nullptr;
  int16_t id = 0;
  std::string title;
  std::vector<ItemState> items;
  int16_t focus = 0;  // the edit text item with the keyboard focus, or 0
};

enum class ActionKind {
  click,         // mouse-down on `item`
  choose,        // pop-up `item`: menu item `value`, or the item whose text is `text` when `value` is 0
  setValue,      // slider `item` to `value`
  type,          // `text` into edit text `item`
  key,           // the key `key` (Return, Enter, Escape, Tab, Backspace)
  update,        // an update event
  colour,        // colour picker: choose `colour`
  cancelColour,  // colour picker: cancel
  end,           // finish the loop with `item` (the driver has nothing more to say)
};

struct DialogAction {
  ActionKind kind = ActionKind::end;
  int16_t item = kCancelItem;
  int16_t value = 0;
  std::string text;
  uint16_t key = 0;
  RGBColor colour;
  std::string source;  // as written, for transcripts and messages
};

class VELUMAR_HOST_API DialogDriver {
 public:
  virtual ~DialogDriver();

  virtual void dialogOpened(const DialogView&) {}
  virtual void dialogClosed(const DialogView&) {}
  // The next action in the modal loop of `dialog`.
  virtual DialogAction nextAction(const DialogView& dialog) = 0;
  // The colour picker, opened while `front` (or no dialog) is frontmost:
  // a colour, or none to cancel.
  virtual std::optional<RGBColor> chooseColour(const DialogView* front, std::string_view prompt, RGBColor initial) = 0;
  virtual void beeped() {}
  // Something the user should know: an action that did not apply.
  virtual void note(const DialogView&, std::string_view) {}
};

}  // namespace velumar::host
