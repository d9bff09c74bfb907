/*
 * Filters a dialog's events in two stages: a true from the host's ends the event there, and
 * without a record or procedure the answer is false.
 */
#include "export/base/dialog_filter.h"

#include "framework/host.h"

namespace velumar {

bool ExporterDialogFilter(DialogRef dialog, DialogEvent* event, int16_t* itemHit, void*) {
  if (host::StandardDialogFilter(dialog, event, itemHit, nullptr)) return true;
  const auto* record = static_cast<const ExporterFilterRecord*>(host::GetDialogReference(dialog));
  if (!record || !record->procedure) return false;
  return record->procedure(dialog, event, itemHit, record->data);
}

}  // namespace velumar
