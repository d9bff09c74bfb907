/*
 * Builds dialogs from resources, keeps them with their controls and menus in one process-wide
 * manager, and tears them down again. Creation finds the dialog template and item list, lets
 * appendItems build and register the items, puts the dialog among the windows and then tells the
 * driver; destruction records the final state, tells the driver, and only then unregisters and
 * frees. References from callers are checked by address against the manager's registries, so these
 * must change in step with the objects they list. The hostops functions take the recursive lock,
 * while the host helpers expect it to be held. Results go through done into one shared last error.
 */
#include "host/dialogs/manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/components/resource_files.h"
#include "host/dialogs/dialog_operations.h"
#include "host/dialogs/script.h"
#include "host/operations.h"
#include "velumar/fourcc.h"

namespace velumar {

int16_t ControlRecord::lowest() const {
  // Menu items count from 1, and 0 means nothing can be chosen. Without a menu or with an empty
  // one the range is 0 to 0, which keeps the lower bound from passing the upper one in std::clamp.
  if (isPopup()) return menu && !menu->items.empty() ? 1 : 0;
  return minimum;
}

int16_t ControlRecord::highest() const {
  if (isPopup()) return menu ? static_cast<int16_t>(menu->items.size()) : 0;
  return maximum;
}

// Clamps on reading and leaves the stored value alone, because a menu can change after the value
// was set. A stored 4 reads as 2 with a two-item menu and as 4 again once a six-item menu is
// installed.
int16_t ControlRecord::setting() const { return std::clamp(value, lowest(), highest()); }
// A pop-up without a menu keeps the value for the menu installed later.
void ControlRecord::set(int16_t v) {
  if (isPopup() && !menu) {
    // No upper limit is known yet, so only negative values are changed.
    value = std::max<int16_t>(v, 0);
    return;
  }
  value = std::clamp(v, lowest(), highest());
}

}  // namespace velumar

namespace velumar::host {
namespace {

// Gives the form 'CNTL' 200 used in failure messages.
std::string describe(OSType type, int16_t id) { return "'" + fourccText(type) + "' " + std::to_string(id); }

// A script path wins over VELUMAR_DIALOGS, and an empty path counts as unset. A script that can't
// be read leads to cancelling, not to the terminal. So does a mode other than "terminal".
std::shared_ptr<DialogDriver> driverFromEnvironment() {
  if (const char* path = std::getenv("VELUMAR_DIALOG_SCRIPT"); path && *path) {
    auto script = readDialogScriptFile(path);
    if (script) return std::make_shared<ScriptedDriver>(std::move(*script));
    std::fprintf(stderr, "velumar: dialog script %s: %s; every dialog is cancelled\n", path, script.message().c_str());
    return std::make_shared<CancellingDriver>();
  }
  if (const char* mode = std::getenv("VELUMAR_DIALOGS"); mode && std::string_view(mode) == "terminal") {
    return terminalDriver(nullptr, nullptr);
  }
  return std::make_shared<CancellingDriver>();
}

// The range 0 to 1 suits buttons, check boxes and radio buttons; for a control resource
// appendItems overwrites it. The control is not yet registered or tied to a dialog.
std::unique_ptr<ControlRecord> controlFor(int16_t kind, std::string title) {
  auto control = std::make_unique<ControlRecord>();
  control->kind = kind;
  control->minimum = 0;
  control->maximum = 1;
  control->title = std::move(title);
  return control;
}

}  // namespace

DialogManager& manager() {
  // Never destroyed: dialogs left at exit would release host memory after
  // the memory family is gone.
  static DialogManager* instance = new DialogManager;
  return *instance;
}

// The record was built by placement new in a host pointer block, so it is destroyed by hand first
// and the block given back after; a plain delete would go to the wrong allocator.
void DialogDeleter::operator()(DialogRecord* dialog) const {
  dialog->~DialogRecord();
  hostops::DisposePointer(dialog);
}

std::shared_ptr<DialogDriver> currentDriver() {
  DialogManager& m = manager();
  // The environment is read only while no driver is set, so a driver installed earlier takes
  // precedence over it.
  if (!m.driver) m.driver = driverFromEnvironment();
  return m.driver;
}

// Compares addresses and never follows the reference it is given, so a reference to a destroyed
// dialog can be tested.
DialogRecord* liveDialog(DialogRef dialog) {
  if (!dialog) return nullptr;
  for (const DialogHolder& d : manager().windows)
    if (d.get() == dialog) return d.get();
  return nullptr;
}

ControlRecord* liveControl(ControlRef control) {
  return control && manager().controls.count(control) ? control : nullptr;
}

MenuRecord* liveMenu(MenuRef menu) { return menu && manager().menus.count(menu) ? menu : nullptr; }

DialogRecord* frontDialog() { return manager().windows.empty() ? nullptr : manager().windows.front().get(); }

// Success overwrites an earlier error as well, so the last error belongs to the latest operation
// that reported one.
OSErr done(OSErr error) {
  manager().lastError = error;
  return error;
}

std::optional<std::vector<uint8_t>> findDialogResource(OSType type, int16_t id) {
  const DialogManager& m = manager();
  auto copy = [](std::span<const uint8_t> data) { return std::vector<uint8_t>(data.begin(), data.end()); };
  // A resource in the current file hides one of the same type and id in the shared file.
  if (auto data = findResource(hostops::CurrentResourceFile(), type, id)) return copy(*data);
  if (m.hostResourcesOpen > 0 && m.sharedFile != 0) {
    if (auto data = findResource(m.sharedFile, type, id)) return copy(*data);
  }
  return std::nullopt;
}

// Sets out only on success. The menu is neither registered nor given an owner here; that is left
// to the caller.
std::optional<BuildFailure> loadMenu(int16_t id, std::unique_ptr<MenuRecord>& out) {
  auto bytes = findDialogResource(kMenuResourceType, id);
  if (!bytes) return BuildFailure{kResourceNotFoundError, describe(kMenuResourceType, id) + " not found"};
  auto parsed = parseMenuTemplate(*bytes, id);
  if (!parsed) return BuildFailure{kBadDialogResourceError, describe(kMenuResourceType, id) + ": " + parsed.message()};
  out = std::make_unique<MenuRecord>();
  out->id = parsed->id;
  out->title = parsed->title;
  for (const std::string& text : parsed->items) out->items.push_back({text, text == kMenuSeparator});
  return std::nullopt;
}

MenuRecord* registerMenu(std::unique_ptr<MenuRecord> menu) {
  // Taken before the move, which leaves menu null. The same address serves as the map key, and
  // liveMenu looks it up.
  MenuRecord* raw = menu.get();
  manager().menus.emplace(raw, std::move(menu));
  return raw;
}

void releaseMenu(MenuRecord* menu) {
  DialogManager& m = manager();
  // Goes through the controls of all dialogs, since one menu can be installed on several pop-ups.
  // Each pointer must be cleared before the erase frees the menu.
  for (ControlRecord* control : m.controls)
    if (control->menu == menu) control->menu = nullptr;
  m.menus.erase(menu);
}

std::optional<BuildFailure> appendItems(DialogRecord& dialog, std::span<const uint8_t> itemList) {
  auto parsed = parseItemList(itemList);
  if (!parsed) return BuildFailure{kBadDialogResourceError, "item list: " + parsed.message()};
  if (dialog.items.size() + parsed->size() > kMaxDialogItems) {
    return BuildFailure{kParamError, "more than " + std::to_string(kMaxDialogItems) + " items"};
  }
  // New items and menus stay in these locals until all of them are built, so an early return frees
  // them and leaves the dialog and the registries unchanged.
  std::vector<DialogRecord::Item> built;
  std::vector<std::unique_ptr<MenuRecord>> menus;
  // Numbering in messages continues after the existing items: with 4 present, the first new one is
  // "item 5".
  int number = dialog.count();
  for (const ItemTemplate& t : *parsed) {
    const std::string where = "item " + std::to_string(++number) + ": ";
    DialogRecord::Item item;
    item.kind = t.kind;
    item.enabled = t.enabled;
    item.rect = t.rect;
    switch (t.kind) {
      case kButtonItem:
        item.control = controlFor(kPushButtonControl, t.text);
        break;
      case kCheckBoxItem:
        item.control = controlFor(kCheckBoxControl, t.text);
        break;
      case kRadioButtonItem:
        item.control = controlFor(kRadioButtonControl, t.text);
        break;
      case kControlItem: {
        auto bytes = findDialogResource(kControlResourceType, t.controlId);
        if (!bytes) return BuildFailure{kResourceNotFoundError, where + describe(kControlResourceType, t.controlId) + " not found"};
        auto cntl = parseControlTemplate(*bytes);
        if (!cntl) {
          return BuildFailure{kBadDialogResourceError, where + describe(kControlResourceType, t.controlId) + ": " + cntl.message()};
        }
        item.control = controlFor(cntl->kind, cntl->title);
        item.control->minimum = cntl->minimum;
        item.control->maximum = cntl->maximum;
        // A menu id of 0 leaves the pop-up without a menu until one is installed.
        if (cntl->kind == kPopupControl && cntl->menuId != 0) {
          std::unique_ptr<MenuRecord> menu;
          if (auto failure = loadMenu(cntl->menuId, menu)) return BuildFailure{failure->code, where + failure->message};
          menu->owner = &dialog;
          // The raw pointer stays valid as ownership moves to menus and then to the manager,
          // because the record itself doesn't move.
          item.control->menu = menu.get();
          menus.push_back(std::move(menu));
        } else if (cntl->kind == kFontPopupControl) {
          auto menu = std::make_unique<MenuRecord>();
          menu->id = cntl->menuId;
          menu->title = cntl->title;
          for (const std::string& name : manager().fontNames) menu->items.push_back({name, false});
          // Without names set for it, the pop-up lists the host's fonts.
          for (int16_t font = 0; manager().fontNames.empty() && font < 256; ++font) {
            // Room for a length byte and 255 characters. Clearing it makes a number for which no
            // name is written read as length 0, and it is skipped.
            uint8_t name[256] = {};
            hostops::FontNameFromNumber(font, name);
            if (name[0]) menu->items.push_back({std::string(reinterpret_cast<char*>(name + 1), name[0]), false});
          }
          menu->owner = &dialog;
          item.control->menu = menu.get();
          menus.push_back(std::move(menu));
        }
        // Must follow the range and menu set-up, because set clamps to them. A value of 7 in the
        // range 0 to 10 would be cut to 1 by the default range.
        item.control->set(cntl->value);
        break;
      }
      default:
        item.text = t.text;
        // The selection starts at 0, so the whole text begins selected: "abc" gives 0 to 3.
        item.selectionEnd = static_cast<int16_t>(item.text.size());
        break;
    }
    built.push_back(std::move(item));
  }
  // Nothing below reports a failure, so registration starts here.
  for (auto& menu : menus) registerMenu(std::move(menu));
  for (auto& item : built) {
    if (item.control) {
      item.control->dialog = &dialog;
      // The registry holds the control's own heap address, which survives moving the item and
      // later growth of the item vector. Pointers to the items themselves do not.
      manager().controls.insert(item.control.get());
    }
    dialog.items.push_back(std::move(item));
  }
  return std::nullopt;
}

// The control leaves the registry first, so releaseMenu no longer reaches it and its menu pointer
// isn't cleared. The caller must drop the item right afterwards without using that pointer.
void forgetItem(DialogRecord& dialog, DialogRecord::Item& item) {
  if (!item.control) return;
  ControlRecord* control = item.control.get();
  manager().controls.erase(control);
  if (control->menu && control->menu->owner == &dialog) releaseMenu(control->menu);
}

void destroy(DialogRecord* dialog) {
  DialogManager& m = manager();
  DialogSession& session = *dialog->session;
  // Has to be taken while the controls and menus still exist, since itemStates reads titles,
  // values and menu entries from them.
  session.finalItems = itemStates(*dialog);
  // A dialog that never ran modally gets its closing state as its initial one.
  if (!dialog->ranModal) session.initialItems = session.finalItems;
  session.result = dialog->lastHit;
  session.destroyed = true;
  logTo(*dialog, "destroy " + std::to_string(dialog->lastHit));
  // The driver is told while the dialog is still live and its items are whole.
  if (auto driver = currentDriver()) driver->dialogClosed(viewOf(*dialog));
  for (auto& item : dialog->items) forgetItem(*dialog, item);
  // Menus the dialog loaded that a pop-up no longer shows.
  for (auto it = m.menus.begin(); it != m.menus.end();) {
    // The iterator steps on before releaseMenu erases the entry; a map erase invalidates only
    // iterators to the erased element.
    MenuRecord* menu = (it++)->first;
    if (menu->owner == dialog) releaseMenu(menu);
  }
  // This frees the record, so it comes last and dialog must not be used after it. The session
  // lives on through the transcript's shared pointer.
  std::erase_if(m.windows, [dialog](const DialogHolder& d) { return d.get() == dialog; });
}

std::vector<ItemState> itemStates(const DialogRecord& dialog) {
  std::vector<ItemState> states;
  int16_t number = 0;
  for (const auto& item : dialog.items) {
    ItemState s;
    s.number = ++number;
    s.kind = item.kind;
    s.enabled = item.enabled;
    s.rect = item.rect;
    if (const ControlRecord* control = item.control.get()) {
      s.controlKind = control->kind;
      // Value and range come from the clamping accessors, so a pop-up reports its menu's range
      // instead of the stored fields.
      s.value = control->setting();
      s.minimum = control->lowest();
      s.maximum = control->highest();
      s.text = control->title;
      if (control->menu) {
        for (const auto& entry : control->menu->items) s.menu.push_back(entry.separator ? std::string(kMenuSeparator) : entry.text);
      }
    } else {
      s.text = item.text;
    }
    states.push_back(std::move(s));
  }
  return states;
}

DialogView viewOf(DialogRecord& dialog) {
  // Item states are built afresh on each call, so a view shows the dialog as it stood at that
  // moment.
  return DialogView{&dialog, dialog.id, dialog.title, itemStates(dialog), dialog.focus};
}

// Needs a session, which creation assigns before the first call. Lines kept there outlast the
// dialog.
void logTo(DialogRecord& dialog, std::string line) { dialog.session->log.push_back(std::move(line)); }

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Quotes and backslashes get a backslash in front, so the closing quote stays recognisable;
    // other characters pass unchanged.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string describeAction(const DialogAction& action) {
  auto n = [](int value) { return std::to_string(value); };
  switch (action.kind) {
    case ActionKind::click:
      return "click " + n(action.item);
    case ActionKind::choose:
      // A nonzero value is the chosen item number; with 0 the choice is shown by its text, as in
      // choose 3 "Red".
      return "choose " + n(action.item) + " " + (action.value != 0 ? n(action.value) : quoted(action.text));
    case ActionKind::setValue:
      return "set " + n(action.item) + " " + n(action.value);
    case ActionKind::type:
      return "type " + n(action.item) + " " + quoted(action.text);
    case ActionKind::key:
      switch (action.key) {
        case kReturnKey:
          return "key return";
        case kEnterKey:
          return "key enter";
        case kEscapeKey:
          return "key escape";
        case kTabKey:
          return "key tab";
        case kBackspaceKey:
          return "key backspace";
        default:
          return "key " + n(action.key);
      }
    case ActionKind::update:
      return "update";
    case ActionKind::colour:
      return "colour " + n(action.colour.red) + " " + n(action.colour.green) + " " + n(action.colour.blue);
    case ActionKind::cancelColour:
      return "colour cancel";
    case ActionKind::end:
      return "end " + n(action.item);
  }
  return "?";
}

std::string fromPascal(const uint8_t* text) {
  if (!text) return {};
  // The first byte is the length, so zero bytes within the text are kept and at most 255 bytes are
  // read.
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

void toPascal(std::string_view text, uint8_t* out) {
  // Longer text is cut without an error. The limit must stay within 255 because the length goes
  // into one byte, and no terminator is written.
  const std::size_t length = std::min<std::size_t>(text.size(), kMaxItemTextLength);
  out[0] = static_cast<uint8_t>(length);
  std::memcpy(out + 1, text.data(), length);
}

}  // namespace velumar::host

namespace velumar::hostops {
using namespace host;

OSErr OpenHostResources() {
  ManagerLock lock(manager().mutex);
  // A count, so nested open and close pairs work: after two opens and one close the shared file is
  // still searched.
  ++manager().hostResourcesOpen;
  return done(kNoError);
}

void CloseHostResources() {
  ManagerLock lock(manager().mutex);
  // An extra close is ignored; a negative count would swallow the next open.
  if (manager().hostResourcesOpen > 0) --manager().hostResourcesOpen;
  done(kNoError);
}

DialogRef CreateDialogFromResource(int16_t id, void*, DialogRef behind) {
  DialogManager& m = manager();
  ManagerLock lock(m.mutex);
  auto session = std::make_shared<DialogSession>();
  session->id = id;
  // Failed creations enter the transcript too, with their error, which is why the session exists
  // before the first lookup.
  auto failed = [&](OSErr code, std::string message) -> DialogRef {
    session->error = message;
    session->log.push_back("error " + message);
    m.transcript.push_back(session);
    done(code);
    return nullptr;
  };

  auto dlog = findDialogResource(kDialogResourceType, id);
  if (!dlog) return failed(kResourceNotFoundError, describe(kDialogResourceType, id) + " not found");
  auto layout = parseDialogTemplate(*dlog);
  if (!layout) return failed(kBadDialogResourceError, describe(kDialogResourceType, id) + ": " + layout.message());
  session->title = layout->title;
  auto items = findDialogResource(kItemListResourceType, layout->itemListId);
  if (!items) return failed(kResourceNotFoundError, describe(kItemListResourceType, layout->itemListId) + " not found");

  void* block = AllocClearedPointer(sizeof(DialogRecord));
  if (!block) return failed(GetMemoryError(), "no memory for the dialog");
  // From here the holder owns the block, so a failure in appendItems frees it on return. Nothing
  // has been registered by then that would need undoing.
  DialogHolder dialog(new (block) DialogRecord);
  dialog->id = id;
  dialog->title = layout->title;
  dialog->bounds = layout->bounds;
  dialog->session = session;
  if (auto failure = appendItems(*dialog, *items)) {
    return failed(failure->code, describe(kItemListResourceType, layout->itemListId) + " " + failure->message);
  }
  for (int16_t n = 1; n <= dialog->count(); ++n) {
    auto* item = dialog->item(n);
    if (item->kind == kEditTextItem && item->enabled) {
      dialog->focus = n;
      break;
    }
  }
  session->log.push_back("create " + std::to_string(id) + " " + quoted(dialog->title));
  m.transcript.push_back(session);

  // Kept because the holder is emptied by the move into windows.
  DialogRecord* raw = dialog.get();
  auto position = m.windows.begin();
  // Windows run front to back. The front marker or an unknown dialog puts the new one first, null
  // puts it last, and a live dialog puts it directly behind: B in A, B, C gives A, B, new, C.
  if (behind != kInFrontOfAllWindows) {
    if (!behind) {
      position = m.windows.end();
    } else {
      position = std::find_if(m.windows.begin(), m.windows.end(), [behind](const DialogHolder& d) { return d.get() == behind; });
      position = position == m.windows.end() ? m.windows.begin() : position + 1;
    }
  }
  m.windows.insert(position, std::move(dialog));
  // Comes after the insert, so a driver that calls back finds the dialog live.
  if (auto driver = currentDriver()) driver->dialogOpened(viewOf(*raw));
  if (layout->flags & dialog_resource::kDialogVisible) {
    raw->visible = true;
    raw->updatePending = true;
    logTo(*raw, "show");
  }
  done(kNoError);
  return raw;
}

void DestroyDialog(DialogRef dialog) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = liveDialog(dialog);
  // A second call for the same dialog ends here with kParamError instead of freeing it twice.
  if (!d) return (void)done(kParamError);
  destroy(d);
  done(kNoError);
}

OSErr LastDialogError() {
  ManagerLock lock(manager().mutex);
  // Doesn't go through done, so reading the error leaves it in place.
  return manager().lastError;
}

void SetDialogReference(DialogRef dialog, void* value) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = liveDialog(dialog);
  if (!d) return (void)done(kParamError);
  // The pointer is stored as given; destroying the dialog doesn't free what it points to.
  d->reference = value;
  done(kNoError);
}

void* GetDialogReference(DialogRef dialog) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = liveDialog(dialog);
  done(d ? kNoError : kParamError);
  return d ? d->reference : nullptr;
}

void ShowDialogWindow(DialogRef dialog) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = liveDialog(dialog);
  if (!d) return (void)done(kParamError);
  // Showing a visible dialog succeeds without another log line or update.
  if (!d->visible) {
    d->visible = true;
    d->updatePending = true;
    logTo(*d, "show");
  }
  done(kNoError);
}

OSErr PlaceDialogWindow(DialogRef dialog, int16_t placement) {
  ManagerLock lock(manager().mutex);
  DialogRecord* d = liveDialog(dialog);
  if (!d) return done(kParamError);
  // The host's one screen.
  constexpr int kScreenWidth = 1024;
  constexpr int kScreenHeight = 768;
  const int width = d->bounds.right - d->bounds.left;
  const int height = d->bounds.bottom - d->bounds.top;
  int top = 0;
  // A dialog taller or wider than the screen keeps its top left on it.
  switch (placement) {
    case kCenterOnMainScreen:
      // Half of the free height goes above the dialog, or a third for the alert position: a dialog
      // 400 wide and 200 high gets top 284 or 189, and left 312 in both cases.
      top = (kScreenHeight - height) / 2;
      break;
    case kAlertPositionOnMainScreen:
      top = (kScreenHeight - height) / 3;
      break;
    default:
      // Returns before the bounds are touched.
      return done(kParamError);
  }
  top = std::max(top, 0);
  const int left = std::max((kScreenWidth - width) / 2, 0);
  d->bounds = Rect{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(top + height),
                   static_cast<int16_t>(left + width)};
  logTo(*d, "place " + std::to_string(top) + " " + std::to_string(left));
  return done(kNoError);
}

}  // namespace velumar::hostops
