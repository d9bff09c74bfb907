/*
 * Lets a person at a terminal drive the dialogs: it prints the dialog, prompts and reads lines
 * until one parses into a usable action or colour. The words typed are those of the scripts, as
 * parseAction() does the parsing, apart from help and show, which are dealt with here. A bad line
 * prints a message and asks again, and the end of the input counts as cancel.
 */
#include "host/dialogs/terminal_driver.h"

#include "host/dialogs/manager.h"
#include "host/dialogs/script.h"

namespace velumar::host {
namespace {

// Written by hand beside parseAction(), so a change to the verbs there needs a change here.
constexpr std::string_view kHelp =
    "  click K          click item K            ok, cancel     click item 1, item 2\n"
    "  choose K M       pop-up K: menu item M (a number, or \"its text\")\n"
    "  set K V          slider K to V           type K TEXT    TEXT into edit text K\n"
    "  return, enter, escape, tab, backspace    press that key\n"
    "  update           redraw                  show           print the dialog again\n";

std::string trimmed(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  // A line of blanks is already empty by now, so it comes back as an empty string.
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
  return line.substr(start);
}

}  // namespace

TerminalDriver::TerminalDriver(std::FILE* input, std::FILE* output, bool ownsFiles)
    : input_(input), output_(output), ownsFiles_(ownsFiles) {}

// Both pointers may be the same file, which must then be closed just once.
TerminalDriver::~TerminalDriver() {
  if (!ownsFiles_) return;
  if (input_) std::fclose(input_);
  if (output_ && output_ != input_) std::fclose(output_);
}

void TerminalDriver::print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), output_);
  // The prompts end without a newline, so they need the flush to show before the read waits.
  std::fflush(output_);
}

std::optional<std::string> TerminalDriver::readLine() {
  std::string line;
  char buffer[256];
  // fgets returns at most 255 characters here, so a longer line is put together from several
  // reads. A last line without a newline still counts; none is returned only when nothing was
  // read.
  while (std::fgets(buffer, sizeof buffer, input_)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') return line;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

void TerminalDriver::show(const DialogView& dialog) {
  std::string text = "\n" + dialog.title + " (dialog " + std::to_string(dialog.id) + ")\n";
  for (const ItemState& item : dialog.items) {
    text += describeItem(item) + "\n";
    if (!item.isPopup()) continue;
    std::string menu = "       menu:";
    const char* separator = " ";
    for (std::size_t i = 0; i < item.menu.size(); ++i) {
      // Separators are left out but keep their number, so the figures shown are the ones choose
      // expects: Cut, a separator and Paste print as "1 Cut, 3 Paste".
      if (item.menu[i] == kMenuSeparator) continue;
      menu += separator + std::to_string(i + 1) + " " + item.menu[i];
      separator = ", ";
    }
    text += menu + "\n";
  }
  print(text);
}

DialogAction TerminalDriver::nextAction(const DialogView& dialog) {
  show(dialog);
  for (;;) {
    print("action (help for the list)> ");
    auto line = readLine();
    if (!line) {
      print("\nend of input: cancel\n");
      return DialogAction{};
    }
    const std::string text = trimmed(*line);
    if (text.empty()) continue;
    if (text == "help") {
      print(kHelp);
      continue;
    }
    if (text == "show") {
      show(dialog);
      continue;
    }
    auto action = parseAction(text);
    // Colour lines parse well but have no use here, so they are turned down at once and the user
    // is asked again.
    if (action && action->kind != ActionKind::colour && action->kind != ActionKind::cancelColour) return *action;
    print("? " + (action ? std::string("no colour picker is open") : action.message()) + "\n");
  }
}

std::optional<RGBColor> TerminalDriver::chooseColour(const DialogView*, std::string_view prompt, RGBColor initial) {
  print("\ncolour picker: " + std::string(prompt) + " (now " + std::to_string(initial.red) + " " +
        std::to_string(initial.green) + " " + std::to_string(initial.blue) + ")\n");
  for (;;) {
    print("colour R G B (0-65535 each), or cancel> ");
    auto line = readLine();
    if (!line) return std::nullopt;
    std::string text = trimmed(*line);
    if (text.empty()) continue;
    if (text == "cancel") return std::nullopt;
    // Adding the verb lets the user type just "255 0 0"; a line that already starts with either
    // spelling is left alone.
    if (text.rfind("colour", 0) != 0 && text.rfind("color", 0) != 0) text = "colour " + text;
    auto action = parseAction(text);
    if (action && action->kind == ActionKind::colour) return action->colour;
    if (action && action->kind == ActionKind::cancelColour) return std::nullopt;
    print("? " + (action ? std::string("a colour or cancel") : action.message()) + "\n");
  }
}

void TerminalDriver::beeped() { print("(beep)\n"); }

void TerminalDriver::note(const DialogView&, std::string_view message) { print("? " + std::string(message) + "\n"); }

// Uses the caller's files only when both are given; otherwise it tries the controlling terminal
// first, then fills the gaps with stdin and stderr. The driver closes only the files opened here.
std::shared_ptr<DialogDriver> terminalDriver(std::FILE* input, std::FILE* output) {
  if (input && output) return std::make_shared<TerminalDriver>(input, output, false);
  std::FILE* in = std::fopen("/dev/tty", "r");
  std::FILE* out = in ? std::fopen("/dev/tty", "w") : nullptr;
  if (in && out) return std::make_shared<TerminalDriver>(in, out, true);
  // The terminal opened for reading but not for writing, so the half that did open is closed
  // before falling back.
  if (in) std::fclose(in);
  return std::make_shared<TerminalDriver>(input ? input : stdin, output ? output : stderr, false);
}

}  // namespace velumar::host
