// The modal loop: the driver's actions become events, each event goes
// through the filter chain and then, unless a filter handled it, to the
// dialog manager's own handling of clicks, choices and keys.
#include <algorithm>

#include "host/dialogs/dialog_operations.h"
#include "host/dialogs/manager.h"

namespace velumar::host {
namespace {

// The event points at the middle of the item's rectangle: top 10 and bottom 30 give v = 20. An
// item that is not found leaves the point as DialogEvent sets it.
DialogEvent makeEvent(DialogRecord& dialog, int16_t kind, int16_t item) {
  DialogEvent event;
  event.kind = kind;
  event.item = item;
  if (const auto* target = dialog.item(item)) {
    event.where.v = static_cast<int16_t>((target->rect.top + target->rect.bottom) / 2);
    event.where.h = static_cast<int16_t>((target->rect.left + target->rect.right) / 2);
  }
  return event;
}

// The item is the focus at the time of queuing. handle() does not read it for keys but looks at
// dialog.focus again, so a Tab earlier in the queue redirects the keys after it.
DialogEvent keyEvent(DialogRecord& dialog, uint16_t character) {
  DialogEvent event = makeEvent(dialog, kKeyDownEvent, dialog.focus);
  event.character = character;
  return event;
}

// For log lines: 65 becomes 'A' in quotes, while 13 stays the number 13.
std::string keyText(uint16_t character) {
  if (character >= 0x20 && character < 0x7F) return "'" + std::string(1, static_cast<char>(character)) + "'";
  return std::to_string(character);
}

// With everything selected, the next character typed replaces the whole text and Backspace empties
// it.
void selectAll(DialogRecord::Item& item) {
  item.selectionStart = 0;
  item.selectionEnd = static_cast<int16_t>(item.text.size());
}

// The index of the menu item whose text is `text`, or 0.
int16_t menuItemNamed(const MenuRecord& menu, std::string_view text) {
  // Separators are passed over but still counted, so the result is the position in the full menu,
  // from 1. Of two items with the same text the first wins.
  for (std::size_t i = 0; i < menu.items.size(); ++i)
    if (!menu.items[i].separator && menu.items[i].text == text) return static_cast<int16_t>(i + 1);
  return 0;
}

// Turns a driver action into events; an action that cannot apply to this
// dialog is reported to the driver and the transcript, and makes none.
void expand(DialogRecord& dialog, const DialogAction& action, DialogDriver& driver) {
  // Logged before any check, so the transcript also shows the actions that are then rejected.
  logTo(dialog, describeAction(action));
  // A rejected action queues nothing, which makes nextEvent() ask the driver for another one.
  auto reject = [&](const std::string& why) {
    logTo(dialog, "error " + why);
    driver.note(viewOf(dialog), why);
  };
  auto* item = dialog.item(action.item);
  const std::string name = "item " + std::to_string(action.item);
  switch (action.kind) {
    // A disabled item is not rejected here: the click still passes through the filter, and
    // handle() logs it if the filter leaves it alone.
    case ActionKind::click:
      if (!item) return reject("no " + name);
      dialog.pending.push_back(makeEvent(dialog, kMouseDownEvent, action.item));
      return;
    case ActionKind::choose: {
      if (!item) return reject("no " + name);
      const ControlRecord* control = item->control.get();
      if (!control || !control->isPopup()) return reject(name + " is not a pop-up");
      int16_t choice = action.value;
      // Value 0 means the choice was given by text. Menu numbers start at 1, so 0 is free for
      // this.
      if (choice == 0) {
        choice = control->menu ? menuItemNamed(*control->menu, action.text) : 0;
        if (choice == 0) return reject(name + " has no menu item " + quoted(action.text));
      }
      // Only the upper bound is checked here. handle() turns down separators and numbers below 1.
      if (choice > control->highest()) {
        return reject(name + " has " + std::to_string(control->highest()) + " menu items, not " + std::to_string(choice));
      }
      DialogEvent event = makeEvent(dialog, kMouseDownEvent, action.item);
      event.value = choice;
      // Without this flag handle() ignores the value, and the click leaves the control's setting
      // as it is.
      event.flags = kEventCarriesValue;
      dialog.pending.push_back(event);
      return;
    }
    case ActionKind::setValue: {
      if (!item) return reject("no " + name);
      if (!item->control || item->control->kind != kSliderControl) return reject(name + " is not a slider");
      DialogEvent event = makeEvent(dialog, kMouseDownEvent, action.item);
      event.value = action.value;
      event.flags = kEventCarriesValue;
      dialog.pending.push_back(event);
      return;
    }
    case ActionKind::type:
      if (!item) return reject("no " + name);
      if (item->kind != kEditTextItem) return reject(name + " is not an edit text");
      if (!item->enabled) return reject(name + " is disabled");
      // The focus must move before the keys are made, since keyEvent() reads it. Selecting all
      // lets the first key replace the old text: typing "ab" over "old" gives "a", then "ab".
      dialog.focus = action.item;
      selectAll(*item);
      // Typing nothing clears the field.
      if (action.text.empty()) dialog.pending.push_back(keyEvent(dialog, kBackspaceKey));
      // Going through uint8_t keeps bytes from 0x80 up in the range 128 to 255. A negative char
      // would otherwise widen to a number above 0xFF, which editKey() ignores.
      for (char c : action.text) dialog.pending.push_back(keyEvent(dialog, static_cast<uint8_t>(c)));
      return;
    case ActionKind::key:
      dialog.pending.push_back(keyEvent(dialog, action.key));
      return;
    case ActionKind::update:
      dialog.pending.push_back(makeEvent(dialog, kUpdateEvent, 0));
      return;
    // Colour actions answer a picker through chooseColour(), so one that arrives in the modal loop
    // has nothing to apply to.
    case ActionKind::colour:
    case ActionKind::cancelColour:
      return reject("no colour picker is open");
    // nextEvent() deals with this kind before it calls expand().
    case ActionKind::end:
      return;
  }
}

// An edit text's own handling of a key.
void editKey(DialogRecord::Item& item, uint16_t character) {
  // Clamping gives 0 <= start <= end <= size, which the erase and replace below rely on to stay
  // inside the text.
  auto start = static_cast<std::size_t>(std::clamp<int>(item.selectionStart, 0, static_cast<int>(item.text.size())));
  auto end = static_cast<std::size_t>(std::clamp<int>(item.selectionEnd, static_cast<int>(start), static_cast<int>(item.text.size())));
  switch (character) {
    case kBackspaceKey:
      // With a bare caret, Backspace takes the character before it: "abc" with the caret at 2
      // becomes "ac" with the caret at 1. At 0 nothing is erased.
      if (start == end && start > 0) --start;
      item.text.erase(start, end - start);
      end = start;
      break;
    case kLeftArrowKey:
      // A selection collapses to its left edge; only a bare caret moves a step, and it stops at 0.
      start = end = start == end && start > 0 ? start - 1 : start;
      break;
    case kRightArrowKey:
      // The mirror case: a selection collapses to its right edge, and a caret stops at the end of
      // the text.
      start = end = start == end && end < item.text.size() ? end + 1 : end;
      break;
    default:
      if (character < 0x20 || character > 0xFF) break;
      // The selected characters are not counted, as they are about to go. A full field can
      // therefore still have part of its text replaced.
      if (item.text.size() - (end - start) >= kMaxItemTextLength) break;
      item.text.replace(start, end - start, 1, static_cast<char>(character));
      start = end = start + 1;
      break;
  }
  item.selectionStart = static_cast<int16_t>(start);
  item.selectionEnd = static_cast<int16_t>(end);
}

// The item that Return/Enter or Escape stand for, when it is enabled; else 0.
int16_t standardKeyItem(DialogRecord& dialog, uint16_t character) {
  // For other keys target stays 0, and the result is then 0 whatever the lookup finds.
  int16_t target = 0;
  if (character == kReturnKey || character == kEnterKey) target = kDefaultItem;
  if (character == kEscapeKey) target = kCancelItem;
  const auto* item = dialog.item(target);
  return item && item->enabled ? target : 0;
}

// Searches in a circle from the item after the focus and tries the focused item last. With 5 items
// and focus 4 the order is 5, 1, 2, 3, 4. With no items the loop does not run, so nothing is
// divided by zero.
void moveFocus(DialogRecord& dialog) {
  const int16_t count = dialog.count();
  for (int16_t step = 1; step <= count; ++step) {
    const auto n = static_cast<int16_t>((dialog.focus + step - 1) % count + 1);
    auto* item = dialog.item(n);
    if (item->kind == kEditTextItem && item->enabled) {
      dialog.focus = n;
      selectAll(*item);
      return;
    }
  }
}

// What the dialog manager does with an event no filter handled: the item
// hit, or 0.
int16_t handle(DialogRecord& dialog, const DialogEvent& event) {
  if (event.kind == kKeyDownEvent) {
    if (int16_t hit = standardKeyItem(dialog, event.character)) return hit;
    // Reached when the button for the key is missing or disabled. The key ends here and never gets
    // to the edit text.
    if (event.character == kReturnKey || event.character == kEnterKey || event.character == kEscapeKey) return 0;
    if (event.character == kTabKey) {
      moveFocus(dialog);
      return 0;
    }
    auto* item = dialog.item(dialog.focus);
    if (!item || item->kind != kEditTextItem || !item->enabled) {
      logTo(dialog, "key " + keyText(event.character) + " ignored");
      return 0;
    }
    editKey(*item, event.character);
    // Each key that reaches an edit text is a hit, even one that changes nothing. RunModalDialog()
    // thus returns after every typed character, and the remaining ones wait in dialog.pending for
    // its next call.
    return dialog.focus;
  }
  if (event.kind != kMouseDownEvent) return 0;
  auto* item = dialog.item(event.item);
  if (!item) return 0;
  if (!item->enabled) {
    logTo(dialog, "item " + std::to_string(event.item) + " is disabled");
    return 0;
  }
  if (ControlRecord* control = item->control.get(); control && (event.flags & kEventCarriesValue)) {
    if (control->isPopup()) {
      // The range test must come first, because the separator lookup indexes the menu with value -
      // 1.
      const bool choosable = event.value >= 1 && event.value <= control->highest() &&
                             !control->menu->items[static_cast<std::size_t>(event.value) - 1].separator;
      if (!choosable) {
        logTo(dialog, "menu item " + std::to_string(event.value) + " cannot be chosen");
        return 0;
      }
    }
    control->set(event.value);
  }
  // A click puts the caret at the end, whereas Tab and a type action select the whole text.
  if (item->kind == kEditTextItem) {
    dialog.focus = event.item;
    item->selectionStart = item->selectionEnd = static_cast<int16_t>(item->text.size());
  }
  return event.item;
}

// Holds either an event to dispatch or, when event is empty, the item that ends the loop.
struct NextEvent {
  std::optional<DialogEvent> event;
  int16_t endItem = 0;  // without an event: the driver ended the loop with this item
};

// A pending update goes first, then queued events. The driver is asked only once the queue is
// empty, so all events of one action are delivered before the next action is fetched.
NextEvent nextEvent(DialogRecord& dialog) {
  if (dialog.updatePending) {
    dialog.updatePending = false;
    return {makeEvent(dialog, kUpdateEvent, 0)};
  }
  while (dialog.pending.empty()) {
    auto driver = currentDriver();
    DialogAction action = driver->nextAction(viewOf(dialog));
    if (action.kind == ActionKind::end) {
      dialog.session->scriptExhausted = true;
      logTo(dialog, describeAction(action));
      return {std::nullopt, action.item};
    }
    expand(dialog, action, *driver);
  }
  DialogEvent event = dialog.pending.front();
  dialog.pending.pop_front();
  return {event};
}

// Also used when the driver ends the loop, so the session's hits include that last item.
void report(DialogRecord& dialog, int16_t hit, int16_t* itemHit) {
  dialog.lastHit = hit;
  dialog.session->hits.push_back(hit);
  logTo(dialog, "hit " + std::to_string(hit));
  *itemHit = hit;
}

}  // namespace
}  // namespace velumar::host

namespace velumar::hostops {
using namespace host;

// Runs until one item is hit, then returns it; events still queued stay with the dialog. The lock
// is held while the filter runs, and StandardDialogFilter() takes it again, so the mutex must let
// one thread lock it twice.
OSErr RunModalDialog(DialogFilterProc filter, int16_t* itemHit) {
  ManagerLock lock(manager().mutex);
  if (!itemHit) return done(kParamError);
  *itemHit = 0;
  DialogRecord* dialog = frontDialog();
  if (!dialog) return done(kParamError);
  // The starting states are taken on the first call only, so later calls do not overwrite them
  // with edited values.
  if (!dialog->ranModal) {
    dialog->ranModal = true;
    dialog->session->initialItems = itemStates(*dialog);
  }
  for (;;) {
    NextEvent next = nextEvent(*dialog);
    if (!next.event) {
      report(*dialog, next.endItem, itemHit);
      return done(kNoError);
    }
    // The filter gets a pointer to this copy, so whatever it changes in the event is what handle()
    // then sees.
    DialogEvent event = *next.event;
    event.sequence = ++manager().eventSequence;
    int16_t hit = 0;
    const bool handled = filter ? filter(dialog, &event, &hit, dialog->reference)
                                : StandardDialogFilter(dialog, &event, &hit, nullptr);
    // Must come before any further use of *dialog, since the filter may have closed it.
    if (!liveDialog(dialog)) {
      // The filter destroyed the dialog: its answer is the loop's.
      *itemHit = handled ? hit : 0;
      return done(kNoError);
    }
    if (!handled) {
      hit = handle(*dialog, event);
    } else if (hit <= 0 && (event.kind == kKeyDownEvent || event.kind == kMouseDownEvent)) {
      // The filter claimed the event but named no item. It is logged and the loop goes on.
      logTo(*dialog, (event.kind == kKeyDownEvent ? "key " + keyText(event.character) : "click " + std::to_string(event.item)) +
                         " swallowed");
    }
    if (hit > 0) {
      report(*dialog, hit, itemHit);
      return done(kNoError);
    }
  }
}

// *itemHit is written only when the result is true. Other events, and keys whose button is missing
// or disabled, are left to the caller.
bool StandardDialogFilter(DialogRef dialog, DialogEvent* event, int16_t* itemHit, void*) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = liveDialog(dialog);
  if (!d || !event || !itemHit || event->kind != kKeyDownEvent) return false;
  const int16_t target = standardKeyItem(*d, event->character);
  if (target == 0) return false;
  *itemHit = target;
  return true;
}

void Beep() {
  ManagerLock lock(manager().mutex);
  if (DialogRecord* front = frontDialog()) {
    ++front->session->beeps;
    logTo(*front, "beep");
  } else {
    manager().looseLog.push_back("beep");
  }
  currentDriver()->beeped();
}

// Returns true only when the driver gives a colour. After a cancel *out holds the starting colour.
bool AskUserForColor(const uint8_t* prompt, const RGBColor* in, RGBColor* out) {
  ManagerLock lock(manager().mutex);
  if (!in || !out) {
    done(kParamError);
    return false;
  }
  const RGBColor initial = *in;
  *out = initial;
  const std::string text = fromPascal(prompt);
  DialogRecord* front = frontDialog();
  std::optional<DialogView> view;
  if (front) view = viewOf(*front);
  auto answer = currentDriver()->chooseColour(view ? &*view : nullptr, text, initial);
  std::string line = "colour " + quoted(text) + " -> ";
  if (answer) {
    *out = *answer;
    line += std::to_string(answer->red) + " " + std::to_string(answer->green) + " " + std::to_string(answer->blue);
  } else {
    line += "cancel";
  }
  // The dialog is checked again because the driver ran in between; if it is no longer live, the
  // line goes to the loose log.
  if (DialogRecord* still = liveDialog(front)) {
    logTo(*still, line);
  } else {
    manager().looseLog.push_back(line);
  }
  done(kNoError);
  return answer.has_value();
}

}  // namespace velumar::hostops
