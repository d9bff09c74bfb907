// The host controls of dialog_control.h, and the records drivers and
// transcripts share.
#include <algorithm>

#include "host/dialogs/dialog_control.h"
#include "host/dialogs/manager.h"
#include "host/dialogs/script.h"

namespace velumar::host {
namespace {

bool sameRect(const Rect& a, const Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// The first item with the number wins, and null means no item has it. The pointer goes into
// `items`, so it holds only until that vector is changed or destroyed.
const ItemState* itemNumbered(const std::vector<ItemState>& items, int16_t n) {
  auto it = std::find_if(items.begin(), items.end(), [n](const ItemState& s) { return s.number == n; });
  return it == items.end() ? nullptr : &*it;
}

// The swap and the announcements happen under one lock. A null driver is stored like any other but
// has nobody to announce the dialogs to, which is how useDefaultDialogs gets its effect.
void choose(std::shared_ptr<DialogDriver> driver) {
  DialogManager& m = manager();
  ManagerLock lock(m.mutex);
  m.driver = std::move(driver);
  if (!m.driver) return;
  // Dialogs already open meet the new driver, back to front.
  for (auto it = m.windows.rbegin(); it != m.windows.rend(); ++it) m.driver->dialogOpened(viewOf(**it));
}

}  // namespace

DialogDriver::~DialogDriver() = default;

// `value` counts menu items from 1: with three items, 3 gives menu[2], while 0 and 4 give an empty
// string. The test for values below 1 comes before the cast, since a negative value would become a
// huge index.
std::string ItemState::choice() const {
  if (!isPopup() || value < 1 || static_cast<std::size_t>(value) > menu.size()) return {};
  return menu[static_cast<std::size_t>(value) - 1];
}

// Compares field by field, so a field added to ItemState must be added here too, or two states
// that differ only in it will count as equal.
bool ItemState::operator==(const ItemState& b) const {
  return number == b.number && kind == b.kind && controlKind == b.controlKind && enabled == b.enabled &&
         value == b.value && minimum == b.minimum && maximum == b.maximum && text == b.text && menu == b.menu &&
         sameRect(rect, b.rect);
}

std::string describeItem(const ItemState& item) {
  std::string number = std::to_string(item.number);
  // Right-aligns the number in four columns: 12 gets two spaces in front. The size test keeps the
  // unsigned subtraction from wrapping for a number of five characters, such as 12345, which is
  // then not padded.
  std::string line = std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number + "  ";
  // The label brings its own trailing space, so that an untitled pop-up or slider starts without a
  // gap.
  const std::string label = item.text.empty() ? std::string() : item.text + " ";
  switch (item.controlKind) {
    case kPushButtonControl:
      line += "[ " + item.text + " ]";
      break;
    case kCheckBoxControl:
      line += (item.value ? "[x] " : "[ ] ") + item.text;
      break;
    case kRadioButtonControl:
      line += (item.value ? "(*) " : "( ) ") + item.text;
      break;
    case kPopupControl:
    case kFontPopupControl:
      // A pop-up with no valid choice shows as "<>", because choice() is then empty.
      line += label + "<" + item.choice() + ">";
      break;
    case kSliderControl:
      line += label + "slider " + std::to_string(item.minimum) + ".." + std::to_string(item.maximum) + " = " +
              std::to_string(item.value);
      break;
    // Items whose controlKind matches no case above are told apart by their item kind instead.
    default:
      if (item.kind == kEditTextItem) line += "edit " + quoted(item.text);
      else if (item.kind == kUserItem) line += "user item" + (item.text.empty() ? std::string() : " " + item.text);
      else line += item.text;
      break;
  }
  if (!item.enabled) line += "  (disabled)";
  return line;
}

const ItemState* DialogSession::finalItem(int16_t n) const { return itemNumbered(finalItems, n); }
const ItemState* DialogSession::initialItem(int16_t n) const { return itemNumbered(initialItems, n); }

// Copies the sessions themselves, not the pointers the manager holds, so the result stays as it
// was while open dialogs go on recording.
DialogTranscript dialogTranscript() {
  DialogManager& m = manager();
  ManagerLock lock(m.mutex);
  DialogTranscript transcript;
  for (const auto& session : m.transcript) transcript.sessions.push_back(*session);
  transcript.log = m.looseLog;
  return transcript;
}

// A session goes once its dialog is destroyed; one whose dialog could not be created is known by
// its error text. The loose log belongs to no dialog and is emptied completely.
void clearDialogTranscript() {
  DialogManager& m = manager();
  ManagerLock lock(m.mutex);
  // Dialogs still open go on being recorded.
  std::erase_if(m.transcript, [](const auto& session) { return session->destroyed || !session->error.empty(); });
  m.looseLog.clear();
}

void useCancellingDialogs() { choose(std::make_shared<CancellingDriver>()); }

// `error` may be null, and is left untouched on success. Parsing finishes before choose() is
// called, so a bad script never reaches the manager or takes its lock.
bool useDialogScript(std::string_view script, std::string* error) {
  auto parsed = parseDialogScript(script);
  if (!parsed) {
    if (error) *error = parsed.message();
    return false;
  }
  choose(std::make_shared<ScriptedDriver>(std::move(*parsed)));
  return true;
}

bool useDialogScriptFile(const std::string& path, std::string* error) {
  auto parsed = readDialogScriptFile(path);
  if (!parsed) {
    if (error) *error = path + ": " + parsed.message();
    return false;
  }
  choose(std::make_shared<ScriptedDriver>(std::move(*parsed)));
  return true;
}

void useTerminalDialogs(std::FILE* input, std::FILE* output) { choose(terminalDriver(input, output)); }
void useDialogDriver(std::shared_ptr<DialogDriver> driver) { choose(std::move(driver)); }
void useDefaultDialogs() { choose(nullptr); }

// Only stores the reference; the file is neither opened nor checked here.
void setHostDialogResources(ResourceFileRef file) {
  ManagerLock lock(manager().mutex);
  manager().sharedFile = file;
}

void setDialogFontNames(std::vector<std::string> names) {
  ManagerLock lock(manager().mutex);
  manager().fontNames = std::move(names);
}

// Windows go first, while the driver, menus and controls are still in place; the loop ends only
// because destroy() takes the front window out of the list. The transcript is cleared after that,
// so anything recorded during the destruction goes with it.
void resetDialogs() {
  DialogManager& m = manager();
  ManagerLock lock(m.mutex);
  while (!m.windows.empty()) destroy(m.windows.front().get());
  m.menus.clear();
  m.controls.clear();
  m.transcript.clear();
  m.looseLog.clear();
  m.lastError = kNoError;
  m.hostResourcesOpen = 0;
  m.sharedFile = 0;
  m.fontNames.clear();
  m.driver = nullptr;
}

// The count is taken under the lock, but may be out of date as soon as it is returned.
int liveDialogCount() {
  ManagerLock lock(manager().mutex);
  return static_cast<int>(manager().windows.size());
}

int liveMenuCount() {
  ManagerLock lock(manager().mutex);
  return static_cast<int>(manager().menus.size());
}

}  // namespace velumar::host
