// The two dispatcher variants and the generic selectors every component
// answers. A component's exported dispatch function is one line:
//
//   extern "C" VELUMAR_EXPORT ComponentResult ExportPNGComponentDispatch(ComponentParamBlock* p, void* s) {
//     return dispatch(kTable, p, s);
//   }
#pragma once
#include "velumar/selectors.h"
#include "velumar/types.h"

#define VELUMAR_EXPORT __attribute__((visibility("default")))

namespace velumar {

// First words of an instance's storage, by kind.
struct DelegatingStorageWords {  // graphics importers and exporters, base exporter
  ComponentInstance self;
  ComponentInstance target;
  ComponentInstance delegate;
};
struct DelegatingDecompressorWords {  // decompressors standing on the base decompressor
  ComponentInstance self;
  ComponentInstance delegate;
  ComponentInstance target;
};
struct CodecWords {  // other codecs; movie components keep this in their storage handle
  ComponentInstance self;
};

// Looks the call's selector up in the table and runs, forwards or refuses it.
ComponentResult dispatch(const SelectorTable& table, ComponentParamBlock* params, void* storage);

// The can-do answer for a selector, as selector -3 gives it.
ComponentResult canDo(const SelectorTable& table, void* storage, int16_t selector);

// Generic routines, instantiated per component.
template <const SelectorTable& Table>
ComponentResult canDoRoutine(void* storage, int16_t selector) {
  return canDo(Table, storage, selector);
}

template <uint32_t Version>
ComponentResult versionRoutine(void*) {
  return static_cast<ComponentResult>(Version);
}

// Selector -6 for importers, exporters and the base exporter: the target is
// word 1.
ComponentResult setTargetInWord1(DelegatingStorageWords* storage, ComponentInstance target);
// Selector -6 for a decompressor whose target is word 2.
ComponentResult setTargetInWord2(DelegatingDecompressorWords* storage, ComponentInstance target);

}  // namespace velumar
