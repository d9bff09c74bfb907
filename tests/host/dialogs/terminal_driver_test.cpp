// The terminal driver, fed through a pipe as a person at a terminal would
// type, printing to a file.
#include <unistd.h>

#include <cstdio>

#include "tests/host/dialogs/support.h"

namespace velumar::host::testing {
namespace {

class TerminalDriverTest : public DialogTest {
 protected:
  // Sends `typed` through a pipe and runs `body` with the driver reading it;
  // answers what the driver printed.
  template <class Body>
  std::string withTerminal(std::string_view typed, Body body) {
    // All the typed text is written before anything reads it, so it has to fit in the pipe's
    // buffer; a longer text would block in write.
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    // With the write end closed, the driver sees end of input after the last typed line instead of
    // waiting forever.
    close(fds[1]);
    std::FILE* input = fdopen(fds[0], "r");
    std::FILE* output = std::tmpfile();
    useTerminalDialogs(input, output);
    body();
    // Switches away from the terminal driver before its streams are closed. Closing input also
    // closes fds[0], which fdopen took over.
    useCancellingDialogs();
    std::fclose(input);
    // The driver left the file position at the end of its output, so reading must start over from
    // the beginning.
    std::rewind(output);
    std::string printed;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, output)) > 0;) printed.append(buffer, n);
    std::fclose(output);
    return printed;
  }
  static bool printed(const std::string& text, std::string_view line) { return text.find(line) != std::string::npos; }
};

// Eight typed lines yield five hits. "help", "bogus", the blank line and "show" give none, while
// "type 5 4x2" gives two: digitsFilter swallows the x with a beep, and 4 and 2 replace "12" with
// "42".
TEST_F(TerminalDriverTest, ShowsTheDialogAndTakesOneActionPerLine) {
  std::vector<int16_t> hits;
  const std::string out = withTerminal("help\nclick 3\nbogus\n\nchoose 6 \"Inches\"\ntype 5 4x2\nshow\nok\n", [&] {
    DialogRef d = hostops::CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
    ASSERT_NE(d, nullptr);
    hits = runUntilDone(d, digitsFilter);
  });
  EXPECT_EQ(hits, (std::vector<int16_t>{3, 6, 5, 5, 1}));
  for (std::string_view line : {
           "Settings (dialog 128)\n",
           "   3  [ ] Remember\n",
           "   3  [x] Remember\n",
           "   5  edit \"12\"\n",
           "   5  edit \"42\"\n",
           "   6  Unit: <Pixels>\n",
           "       menu: 1 Pixels, 3 Inches, 4 Points\n",
           "   6  Unit: <Inches>\n",
           "   7  Quality slider 0..100 = 50\n",
           "  11  Hint  (disabled)\n",
           "? unknown action \"bogus\"\n",
           "(beep)\n",
           "click K",
       }) {
    EXPECT_TRUE(printed(out, line)) << line << "\nnot in:\n" << out;
  }
}

// The script stops after one click without OK or Cancel, so the second hit can only come from the
// end of the input.
TEST_F(TerminalDriverTest, TheEndOfInputCancels) {
  std::vector<int16_t> hits;
  const std::string out = withTerminal("click 3\n", [&] {
    DialogRef d = hostops::CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
    hits = runUntilDone(d, nullptr);
  });
  EXPECT_EQ(hits, (std::vector<int16_t>{3, kCancelItem}));
  EXPECT_TRUE(printed(out, "end of input: cancel"));
}

// The first "colour" line is refused because no picker is open. The first click on item 10 opens
// one, which rejects "1 2" and stays open for "7 8 9". The second click's picker takes "cancel",
// which closes only the picker, so "ok" still reaches the dialog.
TEST_F(TerminalDriverTest, AsksForColours) {
  std::vector<RGBColor> colours;
  bool cancelled = false;
  const std::string out = withTerminal("colour 1 2 3\nclick 10\n1 2\n7 8 9\nclick 10\ncancel\nok\n", [&] {
    DialogRef d = hostops::CreateDialogFromResource(kSettings, nullptr, kInFrontOfAllWindows);
    for (int16_t hit = 0; hit != kDefaultItem && hit != kCancelItem;) {
      ASSERT_EQ(hostops::RunModalDialog(nullptr, &hit), kNoError);
      if (hit != 10) continue;
      RGBColor in{0, 0, 0xFFFF};
      RGBColor chosen;
      // chosen starts uninitialised and is read only when the call reports a choice.
      if (hostops::AskUserForColor(pascal("Choose the text color").data(), &in, &chosen)) colours.push_back(chosen);
      else cancelled = true;
    }
    (void)d;
  });
  ASSERT_EQ(colours.size(), 1u);
  EXPECT_EQ(colours[0].red, 7);
  EXPECT_EQ(colours[0].blue, 9);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(printed(out, "? no colour picker is open"));
  EXPECT_TRUE(printed(out, "colour picker: Choose the text color (now 0 0 65535)"));
  EXPECT_TRUE(printed(out, "? colour needs red, green and blue"));
}

}  // namespace
}  // namespace velumar::host::testing
