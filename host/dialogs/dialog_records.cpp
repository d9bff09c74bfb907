/*
 * Turns the raw bytes of dialog, item list, control and menu resources into templates, or into a
 * failure that says whether the data was cut short or breaks a rule. The parsers share no state:
 * each puts its own ByteReader over the data and reads the fields in stored order. Several reads
 * are made before one look at ok(), so values read up to then mean nothing until that test passes.
 * Counts are checked against the limits and the bytes left before memory is reserved for them.
 */
#include "host/dialogs/dialog_records.h"

#include "velumar/bytes.h"

namespace velumar::host {
namespace {

// T appears only in the return type, so callers have to name it.
template <class T>
Parsed<T> truncated(const std::string& what) {
  return Parsed<T>::failure(RecordError::truncated, what + " ends early");
}
// For data that is long enough but whose values or length break a rule.
template <class T>
Parsed<T> malformed(std::string message) {
  return Parsed<T>::failure(RecordError::malformed, std::move(message));
}

// The four reads must stay separate statements in this order, which is the order of the stored
// bytes. The reader is not checked here; that is left to the caller.
Rect readRect(ByteReader& r) {
  Rect rect;
  rect.top = r.i16be();
  rect.left = r.i16be();
  rect.bottom = r.i16be();
  rect.right = r.i16be();
  return rect;
}

// Equal edges pass, so an empty rectangle is accepted: top 10 with bottom 10 is fine, bottom 9 is
// not.
bool inverted(const Rect& r) { return r.bottom < r.top || r.right < r.left; }

// A length byte and its characters; empty (and the reader failed) when they
// are not all there.
std::string readPascal(ByteReader& r) {
  const uint8_t length = r.u8();
  auto bytes = r.bytes(length);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Parsed<DialogTemplate> parseDialogTemplate(std::span<const uint8_t> data) {
  ByteReader r(data);
  DialogTemplate t;
  t.bounds = readRect(r);
  t.itemListId = r.i16be();
  t.flags = r.u16be();
  t.title = readPascal(r);
  // This one test covers all the reads above, and comes before the others so that short data is
  // reported as truncated rather than by its meaningless values.
  if (!r.ok()) return truncated<DialogTemplate>("'DLOG'");
  if (r.remaining() != 0) return malformed<DialogTemplate>("'DLOG' has " + std::to_string(r.remaining()) + " bytes after its title");
  if (inverted(t.bounds)) return malformed<DialogTemplate>("'DLOG' bounds are inverted");
  return t;
}

Parsed<std::vector<ItemTemplate>> parseItemList(std::span<const uint8_t> data) {
  using Items = std::vector<ItemTemplate>;
  ByteReader r(data);
  const uint16_t count = r.u16be();
  if (!r.ok()) return truncated<Items>("item list");
  // Unlike a menu, an item list may not be empty.
  if (count == 0 || count > kMaxDialogItems) {
    return malformed<Items>("item list claims " + std::to_string(count) + " items (1 to " +
                            std::to_string(kMaxDialogItems) + " allowed)");
  }
  // Each item takes at least its fixed fields and a length byte.
  if (r.remaining() / item_list::kMinimumItemSize < count) return truncated<Items>("item list");
  Items items;
  items.reserve(count);
  // Counts from 1 so that messages name items by the numbers dialogs use.
  for (uint16_t n = 1; n <= count; ++n) {
    const std::string where = "item " + std::to_string(n);
    ItemTemplate item;
    item.kind = r.u8();
    // Only the enabled bit is looked at; other bits are ignored without an error.
    const uint8_t flags = r.u8();
    item.enabled = (flags & item_list::kItemEnabled) != 0;
    item.rect = readRect(r);
    item.controlId = r.i16be();
    item.text = readPascal(r);
    // Still needed after the size check before the loop, which counts every text as empty; longer
    // texts can use up the data early.
    if (!r.ok()) return truncated<Items>("item list at " + where);
    // A range test, so it relies on the item kinds being numbered without gaps.
    if (item.kind < kButtonItem || item.kind > kUserItem) {
      return malformed<Items>(where + " has unknown kind " + std::to_string(item.kind));
    }
    if (inverted(item.rect)) return malformed<Items>(where + " has an inverted rectangle");
    // Being a control item and having a nonzero control id must go together. A control item with
    // id 0 gets the first message, an edit text item with id 128 the second.
    if ((item.kind == kControlItem) != (item.controlId != 0)) {
      return malformed<Items>(where + (item.kind == kControlItem ? " is a control item without a 'CNTL'"
                                                                 : " names a 'CNTL' but is no control item"));
    }
    items.push_back(std::move(item));
  }
  if (r.remaining() != 0) return malformed<Items>("item list has " + std::to_string(r.remaining()) + " bytes after its last item");
  return items;
}

Parsed<ControlTemplate> parseControlTemplate(std::span<const uint8_t> data) {
  ByteReader r(data);
  ControlTemplate t;
  t.kind = r.i16be();
  t.value = r.i16be();
  t.minimum = r.i16be();
  t.maximum = r.i16be();
  t.menuId = r.i16be();
  t.title = readPascal(r);
  if (!r.ok()) return truncated<ControlTemplate>("'CNTL'");
  if (r.remaining() != 0) return malformed<ControlTemplate>("'CNTL' has " + std::to_string(r.remaining()) + " bytes after its title");
  if (t.kind < kPushButtonControl || t.kind > kFontPopupControl) {
    return malformed<ControlTemplate>("'CNTL' has unknown kind " + std::to_string(t.kind));
  }
  const bool popup = t.kind == kPopupControl || t.kind == kFontPopupControl;
  // For a pop-up, value, minimum and maximum are taken as they stand. Value 5 with range 0 to 0
  // passes for a pop-up but is refused for a slider.
  if (!popup && (t.minimum > t.maximum || t.value < t.minimum || t.value > t.maximum)) {
    return malformed<ControlTemplate>("'CNTL' value " + std::to_string(t.value) + " outside " + std::to_string(t.minimum) +
                                      " to " + std::to_string(t.maximum));
  }
  // The rule runs one way only: a pop-up with menu id 0 is accepted here.
  if (!popup && t.menuId != 0) return malformed<ControlTemplate>("'CNTL' is no pop-up but names a menu");
  return t;
}

Parsed<MenuTemplate> parseMenuTemplate(std::span<const uint8_t> data, int16_t resourceId) {
  ByteReader r(data);
  MenuTemplate t;
  t.id = r.i16be();
  t.title = readPascal(r);
  const uint16_t count = r.u16be();
  if (!r.ok()) return truncated<MenuTemplate>("'MENU'");
  if (t.id != resourceId) {
    return malformed<MenuTemplate>("'MENU' " + std::to_string(resourceId) + " says it is menu " + std::to_string(t.id));
  }
  if (count > kMaxMenuItems) return malformed<MenuTemplate>("'MENU' claims " + std::to_string(count) + " items");
  // An item takes at least its length byte, so 3 items cannot fit in 2 bytes. A count of 0 passes
  // and gives an empty menu.
  if (r.remaining() < count) return truncated<MenuTemplate>("'MENU'");
  t.items.reserve(count);
  for (uint16_t n = 0; n < count; ++n) {
    t.items.push_back(readPascal(r));
    if (!r.ok()) return truncated<MenuTemplate>("'MENU'");
  }
  if (r.remaining() != 0) return malformed<MenuTemplate>("'MENU' has " + std::to_string(r.remaining()) + " bytes after its last item");
  return t;
}

}  // namespace velumar::host
