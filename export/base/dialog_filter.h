// The modal filter of every exporter's options dialog.
//
// An exporter running its dialog attaches the caller's filter (selector
// 0x0B's filter procedure and reference value) to the dialog with
// SetDialogReference, pointing at an ExporterFilterRecord that lives as long
// as the dialog, and runs RunModalDialog with ExporterDialogFilter.
#pragma once
#include <cstdint>

#include "velumar/dialogs.h"

namespace velumar {

struct ExporterFilterRecord {
  DialogFilterProc procedure = nullptr;  // the caller's filter, or none
  void* data = nullptr;                  // handed to it as its reference
};

// The host's standard filtering first (Return, Enter, Escape); then the
// caller's filter found through the dialog's reference, if any. `reference`
// is not read: the record comes from the dialog.
bool ExporterDialogFilter(DialogRef dialog, DialogEvent* event, int16_t* itemHit, void* reference);

}  // namespace velumar
