/*
 * Turns script text into sections of actions and plays them back to dialogs. parseDialogScript()
 * cuts the text into lines, deals with the dialog and default lines itself and gives the others to
 * parseAction(), which reads them word by word through Line. ScriptedDriver ties a dialog to a
 * section when it opens and keeps a position in that section. nextAction() and chooseColour()
 * share this position, so a colour answer must stand in the script exactly where the picker opens.
 * A dialog must be announced through dialogOpened() first, or it gets only the closing action.
 */
#include "host/dialogs/script.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velumar::host {
namespace {

// Counting the carriage return as blank lets files with CRLF line ends parse like any others.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the same characters, so the caller's text must outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Walks one line: words separated by blanks, or double-quoted texts with \"
// and \\ escapes.
class Line {
 public:
  // rest_ is kept trimmed from here on, which is why atEnd() and quotedNext() need to look no
  // further than its front.
  explicit Line(std::string_view text) : rest_(trim(text)) {}

  bool atEnd() const { return rest_.empty(); }
  bool quotedNext() const { return !rest_.empty() && rest_.front() == '"'; }

  // The next word or quoted text; none at the end or for an unclosed quote.
  std::optional<std::string> token() {
    if (rest_.empty()) return std::nullopt;
    std::string result;
    if (rest_.front() == '"') {
      std::size_t i = 1;
      for (; i < rest_.size() && rest_[i] != '"'; ++i) {
        // A backslash before any other character stays in the text as it is.
        if (rest_[i] == '\\' && i + 1 < rest_.size() && (rest_[i + 1] == '"' || rest_[i + 1] == '\\')) ++i;
        result.push_back(rest_[i]);
      }
      // rest_ is left untouched here, so atEnd() stays false after an unclosed quote.
      if (i == rest_.size()) return std::nullopt;
      // No blank is needed after the closing quote: "a"b yields a and then b.
      rest_ = trim(rest_.substr(i + 1));
      return result;
    }
    std::size_t end = 0;
    while (end < rest_.size() && !isBlank(rest_[end])) ++end;
    result = std::string(rest_.substr(0, end));
    rest_ = trim(rest_.substr(end));
    return result;
  }

  // Everything left, as written.
  std::string_view remainder() {
    // Takes the text raw, without handling quotes or escapes, and leaves the line at its end.
    std::string_view r = rest_;
    rest_ = {};
    return r;
  }

 private:
  std::string_view rest_;
};

// Accepts a missing token, so callers can pass line.token() straight in. The whole token must be
// the number: 12x, +5 and values too large for a long all give none.
std::optional<long> number(const std::optional<std::string>& token, long minimum, long maximum) {
  if (!token || token->empty()) return std::nullopt;
  long value = 0;
  const char* begin = token->data();
  const char* end = begin + token->size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || value < minimum || value > maximum) return std::nullopt;
  return value;
}

// The largest int16_t, so the casts of item and menu numbers below lose nothing.
constexpr long kLargestItem = 32767;

Parsed<DialogAction> bad(std::string message) {
  return Parsed<DialogAction>::failure(RecordError::malformed, std::move(message));
}

struct KeyName {
  std::string_view name;
  uint16_t key;
};
// The error text for "press" in parseAction() lists these names by hand, so a new key has to be
// added there too.
constexpr KeyName kKeys[] = {
    {"return", kReturnKey}, {"enter", kEnterKey}, {"escape", kEscapeKey}, {"tab", kTabKey}, {"backspace", kBackspaceKey},
};

std::optional<uint16_t> keyNamed(std::string_view name) {
  for (const KeyName& k : kKeys)
    if (k.name == name) return k.key;
  return std::nullopt;
}

// Both spellings are accepted wherever the word may stand.
bool isColourWord(const std::optional<std::string>& word) { return word && (*word == "colour" || *word == "color"); }

}  // namespace

bool ScriptSection::matches(const DialogView& dialog) const {
  switch (match) {
    case Match::id:
      return dialog.id == id;
    case Match::title:
      return dialog.title == title;
    case Match::any:
      return true;
  }
  return false;
}

// Reads a verb, then its arguments in order; each call to token() uses up a word, so the order of
// the reads is the grammar. Leftover words are an error, except after an unquoted type, which
// takes the rest of the line.
Parsed<DialogAction> parseAction(std::string_view text) {
  Line line(text);
  DialogAction action;
  action.source = std::string(trim(text));
  auto verb = line.token();
  if (!verb) return bad("empty action");

  auto item = [&]() -> std::optional<int16_t> {
    auto n = number(line.token(), 1, kLargestItem);
    if (!n) return std::nullopt;
    return static_cast<int16_t>(*n);
  };
  // Passes a finished action on only when the line is used up: "click 4 5" fails with 5 as the
  // unexpected part.
  auto finished = [&](Parsed<DialogAction> result) -> Parsed<DialogAction> {
    if (result && !line.atEnd()) return bad("unexpected \"" + std::string(line.remainder()) + "\" after " + *verb);
    return result;
  };

  if (*verb == "click") {
    auto k = item();
    if (!k) return bad("click needs an item number");
    action.kind = ActionKind::click;
    action.item = *k;
    return finished(action);
  }
  if (*verb == "ok" || *verb == "cancel") {
    // Alone, cancel clicks the Cancel item; followed by colour it turns down a picker instead.
    if (*verb == "cancel" && !line.atEnd()) {
      if (!isColourWord(line.token())) return bad("cancel takes nothing, or \"colour\"");
      action.kind = ActionKind::cancelColour;
      return finished(action);
    }
    action.kind = ActionKind::click;
    action.item = *verb == "ok" ? kDefaultItem : kCancelItem;
    return finished(action);
  }
  if (*verb == "choose") {
    auto k = item();
    if (!k) return bad("choose needs a pop-up item number");
    action.kind = ActionKind::choose;
    action.item = *k;
    // Must be asked before token() strips the quotes. It tells the menu text "3" from the menu
    // number 3.
    const bool quoted = line.quotedNext();
    auto choice = line.token();
    if (!choice) return bad("choose needs a menu item number or a \"quoted\" menu item text");
    if (quoted) {
      action.text = *choice;
    } else {
      auto m = number(choice, 1, kLargestItem);
      if (!m) return bad("choose needs a menu item number or a \"quoted\" menu item text");
      action.value = static_cast<int16_t>(*m);
    }
    return finished(action);
  }
  if (*verb == "set") {
    auto k = item();
    // Both arguments are read before either is checked, so one message covers a bad item and a bad
    // value. Negative values are allowed.
    auto v = number(line.token(), INT16_MIN, INT16_MAX);
    if (!k || !v) return bad("set needs a slider item number and a value");
    action.kind = ActionKind::setValue;
    action.item = *k;
    action.value = static_cast<int16_t>(*v);
    return finished(action);
  }
  if (*verb == "type") {
    auto k = item();
    if (!k) return bad("type needs an edit text item number");
    action.kind = ActionKind::type;
    action.item = *k;
    // Quotes keep blanks at either end of the text, which the unquoted form loses to trimming.
    if (line.quotedNext()) {
      auto quoted = line.token();
      if (!quoted) return bad("type: the quoted text is not closed");
      action.text = *quoted;
      return finished(action);
    }
    // With nothing after the item number the text is empty, and the modal loop then clears the
    // field.
    action.text = std::string(line.remainder());
    return action;
  }
  if (*verb == "press") {
    auto name = line.token();
    auto key = name ? keyNamed(*name) : std::nullopt;
    if (!key) return bad("press needs return, enter, escape, tab or backspace");
    action.kind = ActionKind::key;
    action.key = *key;
    return finished(action);
  }
  // A key name on its own means the same as press with that name.
  if (auto key = keyNamed(*verb)) {
    action.kind = ActionKind::key;
    action.key = *key;
    return finished(action);
  }
  if (*verb == "update") {
    action.kind = ActionKind::update;
    return finished(action);
  }
  if (isColourWord(verb)) {
    // The first word is kept because it may be either cancel or the red value.
    auto first = line.token();
    if (first && *first == "cancel") {
      action.kind = ActionKind::cancelColour;
      return finished(action);
    }
    auto red = number(first, 0, 0xFFFF);
    auto green = number(line.token(), 0, 0xFFFF);
    auto blue = number(line.token(), 0, 0xFFFF);
    if (!red || !green || !blue) return bad(*verb + " needs red, green and blue (0 to 65535) or cancel");
    action.kind = ActionKind::colour;
    action.colour = {static_cast<uint16_t>(*red), static_cast<uint16_t>(*green), static_cast<uint16_t>(*blue)};
    return finished(action);
  }
  return bad("unknown action \"" + *verb + "\"");
}

// Stops at the first bad line, and no part of the script is returned then. Blank and comment lines
// are counted too, so the number in the message matches the file.
Parsed<DialogScript> parseDialogScript(std::string_view text) {
  DialogScript script;
  int lineNumber = 0;
  auto failure = [&](const std::string& message) {
    return Parsed<DialogScript>::failure(RecordError::malformed, "line " + std::to_string(lineNumber) + ": " + message);
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    // A last line without a newline leaves the text empty, which ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++lineNumber;
    const std::string_view content = trim(raw);
    // A # starts a comment only at the front of a line; further on it is part of the action.
    if (content.empty() || content.front() == '#') continue;

    Line line(content);
    const std::string verb = *line.token();
    if (verb == "dialog") {
      ScriptSection section;
      section.line = lineNumber;
      if (line.atEnd()) return failure("dialog needs an id, a title or *");
      const bool quoted = line.quotedNext();
      if (quoted) {
        auto title = line.token();
        if (!title || !line.atEnd()) return failure("dialog: a quoted title must close and end the line");
        section.match = ScriptSection::Match::title;
        section.title = *title;
      } else {
        const std::string_view rest = line.remainder();
        Line probe(rest);
        // A second Line tests for a number so that rest stays whole for use as a title. 128 is an
        // id, but "128 Files" has words left over and 40000 is out of range, so both become
        // titles. Quoting the number forces a title as well.
        auto id = number(probe.token(), INT16_MIN, INT16_MAX);
        if (rest == "*") {
          section.match = ScriptSection::Match::any;
        } else if (id && probe.atEnd()) {
          section.match = ScriptSection::Match::id;
          section.id = static_cast<int16_t>(*id);
        } else {
          section.match = ScriptSection::Match::title;
          section.title = std::string(rest);
        }
      }
      script.sections.push_back(std::move(section));
      continue;
    }
    if (verb == "default") {
      auto answer = line.token();
      if (!answer || !line.atEnd() || (*answer != "ok" && *answer != "cancel")) {
        return failure("default needs ok or cancel");
      }
      // This applies to the whole script wherever the line stands, and the last default line wins.
      script.exhaustedItem = *answer == "ok" ? kDefaultItem : kCancelItem;
      continue;
    }
    auto action = parseAction(content);
    if (!action) return failure(action.message());
    if (script.sections.empty()) return failure("\"" + std::string(content) + "\" comes before any dialog line");
    // Actions belong to the latest dialog line above them.
    script.sections.back().actions.push_back(std::move(*action));
  }
  return script;
}

// Problems opening the file and problems in its text come back as the same kind of failure, told
// apart by the message. An empty file gives a script without sections.
Parsed<DialogScript> readDialogScriptFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Parsed<DialogScript>::failure(RecordError::malformed, "cannot read it: " + std::string(std::strerror(errno)));
  std::ostringstream text;
  text << file.rdbuf();
  return parseDialogScript(text.str());
}

// used_ takes its size from script_, not from the moved-from parameter, so script_ must stay
// declared before it.
ScriptedDriver::ScriptedDriver(DialogScript script)
    : script_(std::move(script)), used_(script_.sections.size(), false) {}

// A section serves one dialog at most. With two sections for the same title, the first dialog
// opened takes the first and the next dialog takes the second.
void ScriptedDriver::dialogOpened(const DialogView& dialog) {
  for (std::size_t i = 0; i < script_.sections.size(); ++i) {
    if (used_[i] || !script_.sections[i].matches(dialog)) continue;
    used_[i] = true;
    bindings_[dialog.dialog] = Binding{i, 0};
    return;
  }
}

// The section stays marked as used, so opening the dialog again moves on to a later matching
// section.
void ScriptedDriver::dialogClosed(const DialogView& dialog) { bindings_.erase(dialog.dialog); }

// The pointer leads into the map, so the position can be advanced through it; it is good until the
// dialog closes.
ScriptedDriver::Binding* ScriptedDriver::bindingOf(const DialogView& dialog) {
  auto it = bindings_.find(dialog.dialog);
  return it == bindings_.end() ? nullptr : &it->second;
}

DialogAction ScriptedDriver::nextAction(const DialogView& dialog) {
  Binding* binding = bindingOf(dialog);
  if (binding) {
    const auto& actions = script_.sections[binding->section].actions;
    if (binding->next < actions.size()) return actions[binding->next++];
  }
  // Only the item is set, so the kind that ends the loop has to come from DialogAction's default.
  DialogAction end;
  end.item = script_.exhaustedItem;
  return end;
}

std::optional<RGBColor> ScriptedDriver::chooseColour(const DialogView* front, std::string_view, RGBColor) {
  Binding* binding = front ? bindingOf(*front) : nullptr;
  if (!binding) return std::nullopt;
  const auto& actions = script_.sections[binding->section].actions;
  if (binding->next >= actions.size()) return std::nullopt;
  const DialogAction& next = actions[binding->next];
  // An action of another kind is not used up: the picker counts as cancelled and nextAction()
  // delivers that action later.
  if (next.kind != ActionKind::colour && next.kind != ActionKind::cancelColour) return std::nullopt;
  // The position moves before the cancel check, so that a cancelling line is used up as well.
  ++binding->next;
  if (next.kind == ActionKind::cancelColour) return std::nullopt;
  return next.colour;
}

}  // namespace velumar::host
