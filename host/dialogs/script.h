// Dialog scripts (the language is described in host/dialogs/dialog_control.h)
// and the driver that plays them.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dialogs/driver.h"
#include "host/resources/parsed.h"

namespace velumar::host {

struct ScriptSection {
  enum class Match { id, title, any };
  Match match = Match::any;
  int16_t id = 0;
  std::string title;
  std::vector<DialogAction> actions;
  int line = 0;

  bool matches(const DialogView& dialog) const;
};

struct DialogScript {
  std::vector<ScriptSection> sections;
  int16_t exhaustedItem = kCancelItem;
};

// One action line ("click 4", "choose 3 11"...), without section lines.
Parsed<DialogAction> parseAction(std::string_view line);
// A whole script; messages name the line ("line 3: ...").
Parsed<DialogScript> parseDialogScript(std::string_view text);
// The script in a file; messages name the file's problem or the line.
Parsed<DialogScript> readDialogScriptFile(const std::string& path);

// Each dialog opened takes the first unused section that matches it; a
// dialog without one, or whose actions have run out, gets `end` with the
// script's exhausted item.
class ScriptedDriver final : public DialogDriver {
 public:
  explicit ScriptedDriver(DialogScript script);

  void dialogOpened(const DialogView& dialog) override;
  void dialogClosed(const DialogView& dialog) override;
  DialogAction nextAction(const DialogView& dialog) override;
  std::optional<RGBColor> chooseColour(const DialogView* front, std::string_view prompt, RGBColor initial) override;

 private:
  struct Binding {
    std::size_t section = 0;
    std::size_t next = 0;
  };
  Binding* bindingOf(const DialogView& dialog);

  DialogScript script_;
  std::vector<bool> used_;
  std::map<DialogRef, Binding> bindings_;
};

// Every dialog ends with Cancel, every colour picker is cancelled.
class CancellingDriver final : public DialogDriver {
 public:
  DialogAction nextAction(const DialogView&) override { return {}; }
  std::optional<RGBColor> chooseColour(const DialogView*, std::string_view, RGBColor) override { return std::nullopt; }
};

}  // namespace velumar::host
