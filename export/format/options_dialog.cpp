// The options dialog runner of format exporters (format_exporter.h).
#include "export/base/dialog_filter.h"
#include "export/format/format_exporter.h"
#include "framework/owners.h"
#include "framework/resources.h"

namespace velumar::format_exporter::detail {

// Both a failed lookup and an item without a control give null, so callers need one check; the
// item's kind and rectangle are dropped.
ControlRef controlOf(DialogRef dialog, int16_t item) {
  int16_t kind = 0;
  ControlRef control = nullptr;
  Rect rect;
  if (host::GetDialogItemInfo(dialog, item, &kind, &control, &rect) != kNoError) return nullptr;
  return control;
}

OSErr runOptionsDialog(ComponentInstance self, int16_t id, DialogFilterProc filter, void* filterData,
                       const DialogCallbacks& callbacks) {
  // Opened before the dialog, whose template is looked up by id; the scope, like the filter
  // record, is declared first and so is destroyed after the dialog.
  DialogResourceScope resources;
  if (OSErr err = resources.open(self)) return err;
  // The caller's filter is reached through the dialog's reference: the
  // record outlives the dialog.
  ExporterFilterRecord caller{filter, filterData};
  const OwnedDialog dialog(host::CreateDialogFromResource(id, nullptr, kInFrontOfAllWindows));
  if (!dialog) return kMemoryFullError;
  host::SetDialogReference(dialog.get(), &caller);
  host::ShowDialogWindow(dialog.get());
  // Runs once, before the first event, so the callback can set initial control values.
  callbacks.show(callbacks.context, dialog.get());

  for (;;) {
    int16_t hit = 0;
    if (OSErr err = host::RunModalDialog(&ExporterDialogFilter, &hit)) return err;
    switch (hit) {
      case kOkItem:
        return kNoError;
      case kCancelItem:
        return kUserCanceledError;
      // Only OK, Cancel or a failing modal call ends the loop; other items go to the callback.
      default:
        callbacks.hit(callbacks.context, dialog.get(), hit);
        break;
    }
  }
}

}  // namespace velumar::format_exporter::detail
