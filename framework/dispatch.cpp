#include "framework/dispatch.h"

#include "framework/host.h"

namespace velumar {

ComponentInstance delegateOf(const SelectorTable& table, const void* storage) {
  if (!storage || table.delegateWord() == DelegateWord::none) return 0;
  return static_cast<const ComponentInstance*>(storage)[static_cast<int>(table.delegateWord())];
}

ComponentResult dispatch(const SelectorTable& table, ComponentParamBlock* params, void* storage) {
  if (!params) return kParamError;
  const SelectorEntry* entry = table.lookup(params->selector);
  const EntryKind kind = entry ? entry->kind : EntryKind::none;
  switch (kind) {
    case EntryKind::none:
      if (table.variant() == DispatchVariant::plain) return kBadSelectorError;
      return host::DelegateCall(delegateOf(table, storage), params);
    case EntryKind::refused:
      return kBadSelectorError;
    case EntryKind::nothing:
      return 0;
    case EntryKind::routine:
      if (entry->descriptor == 0 || !entry->routine) return kBadSelectorError;
      return host::CallWithStorage(storage, params, entry->routine);
  }
  return kBadSelectorError;
}

ComponentResult canDo(const SelectorTable& table, void* storage, int16_t selector) {
  const SelectorEntry* entry = table.lookup(selector);
  const EntryKind kind = entry ? entry->kind : EntryKind::none;
  if (table.variant() == DispatchVariant::plain) return kind == EntryKind::none || kind == EntryKind::refused ? 0 : 1;
  if (kind != EntryKind::none && kind != EntryKind::refused) return 1;
  const ComponentInstance delegate = delegateOf(table, storage);
  return delegate ? host::QueryComponentCanDo(delegate, selector) : 0;
}

ComponentResult setTargetInWord1(DelegatingStorageWords* storage, ComponentInstance target) {
  if (!storage) return kParamError;
  storage->target = target;
  return 0;
}

ComponentResult setTargetInWord2(DelegatingDecompressorWords* storage, ComponentInstance target) {
  if (!storage) return kParamError;
  storage->target = target;
  return 0;
}

}  // namespace velumar
