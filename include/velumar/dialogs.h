// Dialogs, controls and menus: the records that the host's dialog manager and
// the library share, and the byte formats of the dialog resources.
//
// Dialogs, controls and menus are the host's objects, reached through opaque
// pointer-sized references. Every operation checks that a reference names a
// live object before it touches it; a stale or foreign one gives -50 (or no
// effect for operations without a result).
//
// Resource formats (all numbers big-endian, strings length-prefixed):
//
// 'DLOG' dialog:
//   bounds        Rect (top, left, bottom, right; 4 x i16)   offset 0
//   item list id  i16, the 'DITL' of the dialog's items       offset 8
//   flags         u16, kDialogVisible: shown at creation      offset 10
//   title         length-prefixed string                      offset 12
//
// 'DITL' item list, and 'dito' detached item list (the same bytes, loaded
// apart from a dialog and appended to one later):
//   count         u16, number of items (1 ... kMaxDialogItems)
//   per item:
//     kind        u8: kButtonItem ... kUserItem
//     flags       u8: kItemEnabled when the item reports hits and is not dimmed
//     rectangle   Rect, in the dialog's coordinates
//     control id  i16: the 'CNTL' of a kControlItem, 0 for every other kind
//     text        length-prefixed: title of a button, check box or radio
//                 button; the text of static and edit text; a label for a
//                 user item; empty for a control item (the 'CNTL' has it)
//
// 'CNTL' control:
//   kind          u16: kPushButtonControl ... kFontPopupControl
//   value         i16, initial value (a pop-up's chosen menu item)
//   minimum       i16
//   maximum       i16 (a pop-up's range is always 1 ... its menu's item count)
//   menu id       i16: the 'MENU' of a pop-up; 0 for none (a menu is
//                 installed later, or the host fills a font pop-up itself)
//   title         length-prefixed; shown before a pop-up's choice
//
// 'MENU' menu:
//   id            i16, equal to the resource's own id
//   title         length-prefixed
//   count         u16, number of items (0 ... kMaxMenuItems)
//   items         length-prefixed strings; "-" is a separator, which cannot
//                 be chosen
//
// A resource whose bytes do not follow its format (short, with bytes after
// its last field, an unknown kind, an inverted rectangle, a slider whose
// value is outside its range, a menu whose id differs from its resource id)
// is refused: the dialog is not created and LastDialogError answers
// kBadDialogResourceError. A resource that is missing gives -192.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velumar/fourcc.h"
#include "velumar/types.h"

namespace velumar {

struct DialogRecord;
struct ControlRecord;
struct MenuRecord;
using DialogRef = DialogRecord*;
using ControlRef = ControlRecord*;
using MenuRef = MenuRecord*;

// `behind` of CreateDialogFromResource: in front of every other dialog.
// None (null) places the new dialog behind every other one.
inline const DialogRef kInFrontOfAllWindows = reinterpret_cast<DialogRef>(static_cast<intptr_t>(-1));

// The items that Return/Enter and Escape stand for.
inline constexpr int16_t kDefaultItem = 1;
inline constexpr int16_t kCancelItem = 2;

inline constexpr OSType kDialogResourceType = fourcc("DLOG");
inline constexpr OSType kItemListResourceType = fourcc("DITL");
inline constexpr OSType kDetachedItemListResourceType = fourcc("dito");
inline constexpr OSType kControlResourceType = fourcc("CNTL");
inline constexpr OSType kMenuResourceType = fourcc("MENU");

// A dialog resource that does not follow its format.
inline constexpr OSErr kBadDialogResourceError = -199;

// ---- Items and controls --------------------------------------------------

// Item kinds, as in item lists and GetDialogItemInfo.
inline constexpr int16_t kButtonItem = 1;
inline constexpr int16_t kCheckBoxItem = 2;
inline constexpr int16_t kRadioButtonItem = 3;
inline constexpr int16_t kStaticTextItem = 4;
inline constexpr int16_t kEditTextItem = 5;
inline constexpr int16_t kControlItem = 6;  // a control described by a 'CNTL'
inline constexpr int16_t kUserItem = 7;     // drawn by the library on update events

// Control kinds of 'CNTL'. Buttons, check boxes and radio buttons of an
// item list are controls of the matching kind too.
inline constexpr int16_t kPushButtonControl = 1;
inline constexpr int16_t kCheckBoxControl = 2;
inline constexpr int16_t kRadioButtonControl = 3;
inline constexpr int16_t kPopupControl = 4;
inline constexpr int16_t kSliderControl = 5;
// A pop-up whose menu the host fills with the names of the installed fonts.
inline constexpr int16_t kFontPopupControl = 6;

inline constexpr std::size_t kMaxDialogItems = 255;
inline constexpr std::size_t kMaxMenuItems = 255;
inline constexpr std::size_t kMaxItemTextLength = 255;
inline constexpr std::string_view kMenuSeparator = "-";

// ---- Events and the modal filter -------------------------------------------

inline constexpr int16_t kNullEvent = 0;
inline constexpr int16_t kMouseDownEvent = 1;  // on `item`
inline constexpr int16_t kKeyDownEvent = 3;    // `character` for the item with the keyboard focus
inline constexpr int16_t kUpdateEvent = 6;     // the library draws its user items

inline constexpr uint16_t kCommandKeyModifier = 0x0100;
inline constexpr uint16_t kShiftKeyModifier = 0x0200;
inline constexpr uint16_t kOptionKeyModifier = 0x0800;
inline constexpr uint16_t kControlKeyModifier = 0x1000;

inline constexpr uint16_t kEnterKey = 0x03;
inline constexpr uint16_t kBackspaceKey = 0x08;
inline constexpr uint16_t kTabKey = 0x09;
inline constexpr uint16_t kReturnKey = 0x0D;
inline constexpr uint16_t kEscapeKey = 0x1B;
inline constexpr uint16_t kLeftArrowKey = 0x1C;
inline constexpr uint16_t kRightArrowKey = 0x1D;

// Event flag: `value` carries the menu item chosen in a pop-up or the value
// a slider is set to. The dialog manager applies it after the filter chain
// unless a filter handled the event.
inline constexpr uint16_t kEventCarriesValue = 0x0001;

struct DialogEvent {
  int16_t kind = kNullEvent;
  uint16_t modifiers = 0;
  uint16_t character = 0;  // key down: the character code (one byte of text)
  int16_t item = 0;        // mouse down: the item; key down: the focused edit text item, or 0
  int16_t value = 0;       // see kEventCarriesValue
  uint16_t flags = 0;
  Point where;             // mouse down: the centre of the item's rectangle
  uint32_t sequence = 0;   // increases by one with every event the host makes
};

// A modal filter. Answers true when it handled the event; *itemHit is then
// the item the modal loop reports (0 or less: the event is swallowed and
// the loop goes on). Answering false leaves the event to the dialog manager.
// RunModalDialog passes the dialog's reference value (SetDialogReference) as
// `reference`.
using DialogFilterProc = bool (*)(DialogRef dialog, DialogEvent* event, int16_t* itemHit, void* reference);

// ---- Placement -------------------------------------------------------------

// PlaceDialogWindow.
inline constexpr int16_t kCenterOnMainScreen = 1;
inline constexpr int16_t kAlertPositionOnMainScreen = 2;

// AppendDialogItemList: the appended rectangles as given, moved right of the
// dialog's items, or moved below them. The dialog's bounds grow to hold
// them. The new items are numbered from the dialog's item count before the
// call plus one: that count is the offset of the appended list.
inline constexpr int16_t kAppendItemsOverlay = 0;
inline constexpr int16_t kAppendItemsRight = 1;
inline constexpr int16_t kAppendItemsBelow = 2;

// ---- Resource layouts ------------------------------------------------------

namespace dialog_resource {
inline constexpr std::size_t kBounds = 0;
inline constexpr std::size_t kItemListId = 8;
inline constexpr std::size_t kFlags = 10;
inline constexpr std::size_t kTitle = 12;
inline constexpr std::size_t kMinimumSize = kTitle + 1;
inline constexpr uint16_t kDialogVisible = 0x0001;
}  // namespace dialog_resource

namespace item_list {
inline constexpr std::size_t kCount = 0;
inline constexpr std::size_t kFirstItem = 2;
// Offsets inside one item.
inline constexpr std::size_t kKind = 0;
inline constexpr std::size_t kFlags = 1;
inline constexpr std::size_t kRect = 2;
inline constexpr std::size_t kControlId = 10;
inline constexpr std::size_t kText = 12;
inline constexpr std::size_t kMinimumItemSize = kText + 1;
inline constexpr uint8_t kItemEnabled = 0x01;
}  // namespace item_list

namespace control_resource {
inline constexpr std::size_t kKind = 0;
inline constexpr std::size_t kValue = 2;
inline constexpr std::size_t kMinimum = 4;
inline constexpr std::size_t kMaximum = 6;
inline constexpr std::size_t kMenuId = 8;
inline constexpr std::size_t kTitle = 10;
inline constexpr std::size_t kMinimumSize = kTitle + 1;
}  // namespace control_resource

namespace menu_resource {
inline constexpr std::size_t kId = 0;
inline constexpr std::size_t kTitle = 2;
// After the title: the item count (u16), then the items.
inline constexpr std::size_t kMinimumSize = kTitle + 1 + 2;
}  // namespace menu_resource

}  // namespace velumar
