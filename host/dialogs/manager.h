// The dialog manager's model: dialogs with their items, controls and menus,
// kept by one process-wide manager (the host's windows), and the internal
// interface the operations are written on.
//
// Every operation takes the manager's lock (recursive: the library's filter
// calls back into operations from inside the modal loop) and checks that
// the dialog, control or menu it was given is live before using it.
#pragma once
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "host/dialogs/dialog_control.h"
#include "host/dialogs/dialog_records.h"
#include "host/dialogs/driver.h"

namespace velumar {

struct MenuItemRecord {
  std::string text;
  bool separator = false;
};

struct MenuRecord {
  int16_t id = 0;
  std::string title;
  std::vector<MenuItemRecord> items;
  // The dialog whose pop-up loaded the menu from its 'CNTL'; the menu goes
  // with that dialog. None for menus the library made or loaded.
  DialogRecord* owner = nullptr;
};

struct ControlRecord {
  DialogRecord* dialog = nullptr;
  int16_t kind = 0;
  int16_t value = 0;
  int16_t minimum = 0;
  int16_t maximum = 0;
  std::string title;
  MenuRecord* menu = nullptr;

  bool isPopup() const { return kind == kPopupControl || kind == kFontPopupControl; }
  // A pop-up's range follows its menu.
  int16_t lowest() const;
  int16_t highest() const;
  int16_t setting() const;
  void set(int16_t v);
};

struct DialogRecord {
  struct Item {
    int16_t kind = 0;
    bool enabled = true;
    Rect rect;
    std::string text;
    std::unique_ptr<ControlRecord> control;
    // Edit text: the selection, as character offsets.
    int16_t selectionStart = 0;
    int16_t selectionEnd = 0;
  };

  int16_t id = 0;
  std::string title;
  Rect bounds;
  bool visible = false;
  void* reference = nullptr;
  std::vector<Item> items;
  int16_t focus = 0;
  // Events made from the driver's last action, not yet delivered.
  std::deque<DialogEvent> pending;
  bool updatePending = false;
  bool ranModal = false;
  int16_t lastHit = 0;
  std::shared_ptr<host::DialogSession> session;

  Item* item(int16_t number) {
    return number >= 1 && static_cast<std::size_t>(number) <= items.size() ? &items[static_cast<std::size_t>(number) - 1]
                                                                           : nullptr;
  }
  int16_t count() const { return static_cast<int16_t>(items.size()); }
};

}  // namespace velumar

namespace velumar::host {

// A dialog's record lives in a host pointer block, so that dialogs fail
// with the host's memory error and count among its live blocks.
struct DialogDeleter {
  void operator()(DialogRecord* dialog) const;
};
using DialogHolder = std::unique_ptr<DialogRecord, DialogDeleter>;

struct DialogManager {
  std::recursive_mutex mutex;
  // Front to back.
  std::vector<DialogHolder> windows;
  std::map<MenuRecord*, std::unique_ptr<MenuRecord>> menus;
  std::set<ControlRecord*> controls;

  std::shared_ptr<DialogDriver> driver;  // none: not chosen yet
  std::vector<std::shared_ptr<DialogSession>> transcript;
  std::vector<std::string> looseLog;  // beeps and pickers outside dialogs

  OSErr lastError = kNoError;
  int hostResourcesOpen = 0;
  ResourceFileRef sharedFile = 0;
  std::vector<std::string> fontNames;
  uint32_t eventSequence = 0;
};

DialogManager& manager();
using ManagerLock = std::lock_guard<std::recursive_mutex>;

// The driver in effect, chosen from the environment on first use. Callers
// hold the pointer while they call it: a callback may change the driver.
std::shared_ptr<DialogDriver> currentDriver();
std::shared_ptr<DialogDriver> terminalDriver(std::FILE* input, std::FILE* output);

DialogRecord* liveDialog(DialogRef dialog);
ControlRecord* liveControl(ControlRef control);
MenuRecord* liveMenu(MenuRef menu);
DialogRecord* frontDialog();
// Sets the family's last error (LastDialogError) and answers it.
OSErr done(OSErr error);

// Resource lookup for dialogs, controls and menus: the current resource
// file, then the host's shared resources while they are open. The bytes are
// copied.
std::optional<std::vector<uint8_t>> findDialogResource(OSType type, int16_t id);

struct BuildFailure {
  OSErr code = kNoError;
  std::string message;
};
// Items from an item list's bytes with their controls and menus resolved.
// Only when every item could be built are they appended to `dialog`, their
// controls registered and the menus their pop-ups loaded registered as the
// dialog's own.
std::optional<BuildFailure> appendItems(DialogRecord& dialog, std::span<const uint8_t> itemList);
std::optional<BuildFailure> loadMenu(int16_t id, std::unique_ptr<MenuRecord>& out);
MenuRecord* registerMenu(std::unique_ptr<MenuRecord> menu);
// Detaches the menu from every pop-up showing it and frees it.
void releaseMenu(MenuRecord* menu);
// Unregisters an item's control and releases the menu it owns.
void forgetItem(DialogRecord& dialog, DialogRecord::Item& item);
void destroy(DialogRecord* dialog);

DialogView viewOf(DialogRecord& dialog);
std::vector<ItemState> itemStates(const DialogRecord& dialog);
void logTo(DialogRecord& dialog, std::string line);
// Canonical text of an action, as the transcript shows it: "click 4",
// "choose 3 11", "type 7 \"123\"", "key return", "end 2"...
std::string describeAction(const DialogAction& action);
std::string quoted(std::string_view text);

// Pascal strings at the boundary.
std::string fromPascal(const uint8_t* text);
void toPascal(std::string_view text, uint8_t* out);

}  // namespace velumar::host
