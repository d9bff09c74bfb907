// The dialog driver for people: each time a modal loop needs an action it
// prints the dialog's title and its items with their numbers and current
// values, and reads one line in the script's action language ("click 4",
// "choose 3 11", "type 7 32000", "return", "ok", "cancel"...), "show" to
// print the dialog again or "help". The end of the input cancels.
#pragma once
#include <cstdio>
#include <optional>
#include <string>

#include "host/dialogs/driver.h"

namespace velumar::host {

class TerminalDriver final : public DialogDriver {
 public:
  // `ownsFiles`: close both files with the driver.
  TerminalDriver(std::FILE* input, std::FILE* output, bool ownsFiles);
  ~TerminalDriver() override;
  TerminalDriver(const TerminalDriver&) = delete;
  TerminalDriver& operator=(const TerminalDriver&) = delete;

  DialogAction nextAction(const DialogView& dialog) override;
  std::optional<RGBColor> chooseColour(const DialogView* front, std::string_view prompt, RGBColor initial) override;
  void beeped() override;
  void note(const DialogView& dialog, std::string_view message) override;

 private:
  std::optional<std::string> readLine();
  void show(const DialogView& dialog);
  void print(std::string_view text);

  std::FILE* input_;
  std::FILE* output_;
  bool ownsFiles_;
};

}  // namespace velumar::host
