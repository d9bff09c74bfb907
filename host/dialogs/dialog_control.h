// Host controls of the dialog manager, for tests and the command line: which
// driver answers the dialogs, the host's shared dialog resources, the font
// names of font pop-ups, and the transcript of what the dialogs did.
//
// With no driver chosen, the environment decides at the first dialog:
// VELUMAR_DIALOG_SCRIPT=FILE runs the script in FILE, VELUMAR_DIALOGS=terminal
// asks on the terminal; otherwise every dialog is cancelled.
//
// Script text, one action per line ('#' starts a comment):
//   dialog -19119            the following actions are for the next dialog with
//   dialog "PNG Options"     this id or title (or "*": any dialog); each such
//                            section serves one dialog, in order
//   default cancel | ok      how every dialog ends when its actions run out
//                            (cancel, item 2, unless set)
//   click K                  mouse-down on item K
//   ok | cancel              click item 1 | item 2
//   choose K M               pop-up K: menu item M, or M as "quoted text"
//   set K V                  slider K to V
//   type K TEXT              TEXT (rest of the line, or "quoted") into edit text
//                            K, replacing its text, key by key
//   return | enter | escape | tab | backspace    that key ("press return" too)
//   update                   an update event (user items are drawn)
//   colour R G B             answer the colour picker (0-65535 each; "color" too)
//   colour cancel            cancel the colour picker
// A colour answer applies to the colour picker opened next from the dialog
// of its section; the picker finds none and cancels otherwise.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/control.h"
#include "host/dialogs/driver.h"

namespace velumar::host {

// What one dialog did, from creation to destruction.
struct VELUMAR_HOST_API DialogSession {
  int16_t id = 0;
  std::string title;
  // Why the dialog could not be created; empty for a created dialog.
  std::string error;
  // At the first modal loop (after the library set its controls up), and
  // when the dialog was destroyed.
  std::vector<ItemState> initialItems;
  std::vector<ItemState> finalItems;
  std::vector<int16_t> hits;  // item hits the modal loops reported, in order
  int beeps = 0;
  bool scriptExhausted = false;
  bool destroyed = false;
  int16_t result = 0;  // the last item hit when destroyed
  // One line per happening: "create -19119 \"PNG Options\"", "show",
  // "click 4", "hit 4", "key 'a' 7 swallowed", "beep", "disable 5", "enable 5",
  // "colour \"Choose\" -> 1 2 3", "frame 0 0 10 10", "error ...", "destroy 1"...
  std::vector<std::string> log;
  // Drawing done in the dialog: "frame t l b r", "fill t l b r R G B",
  // "group t l b r \"title\"".
  std::vector<std::string> drawings;

  // The item state of item n in finalItems (or initialItems), or none.
  const ItemState* finalItem(int16_t n) const;
  const ItemState* initialItem(int16_t n) const;
};

struct DialogTranscript {
  std::vector<DialogSession> sessions;
  // Beeps and colour pickers outside any dialog.
  std::vector<std::string> log;
};

VELUMAR_HOST_API DialogTranscript dialogTranscript();
VELUMAR_HOST_API void clearDialogTranscript();

// Drivers. Each replaces the one before; a script's sections start afresh.
VELUMAR_HOST_API void useCancellingDialogs();
// false, with a message naming the line, when the script does not parse (the
// driver is then unchanged).
VELUMAR_HOST_API bool useDialogScript(std::string_view script, std::string* error);
VELUMAR_HOST_API bool useDialogScriptFile(const std::string& path, std::string* error);
// Reads actions from `input`, shows dialogs on `output`; with none, the
// process's terminal (standard input and standard error without one).
VELUMAR_HOST_API void useTerminalDialogs(std::FILE* input = nullptr, std::FILE* output = nullptr);
VELUMAR_HOST_API void useDialogDriver(std::shared_ptr<DialogDriver> driver);
// Back to the default: the environment decides again at the next dialog.
VELUMAR_HOST_API void useDefaultDialogs();

// The host's shared dialog resources: an open resource file searched after
// the current one while OpenHostResources is in effect (0: none).
VELUMAR_HOST_API void setHostDialogResources(ResourceFileRef file);
// The names a font pop-up lists, in order.
VELUMAR_HOST_API void setDialogFontNames(std::vector<std::string> names);

// Destroys every dialog and menu, clears the transcript, forgets the shared
// resources and returns to the default driver: a fresh dialog manager.
VELUMAR_HOST_API void resetDialogs();
VELUMAR_HOST_API int liveDialogCount();
VELUMAR_HOST_API int liveMenuCount();

}  // namespace velumar::host
