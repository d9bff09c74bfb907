// What every graphics exporter shares with the base exporter ('grex'
// 'base'): the exporter selectors (exporter_selectors.h), the open and close
// of a format exporter standing on the base exporter, and typed calls to an
// exporter's target.
//
// A format exporter opens the base exporter as its delegate in its open
// routine and makes itself the base exporter's target; selectors it does not
// implement fall through to the base exporter, and the base exporter's calls
// to itself come back to the format exporter first. It reads its input and
// writes its output through its own target, so that an exporter adopting it
// sees those calls too.
#pragma once
#include <cstdint>

#include "export/base/exporter_selectors.h"
#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "velumar/codec.h"
#include "velumar/data.h"
#include "velumar/imaging.h"

namespace velumar {

// Format exporters: words self, target and the base exporter.
template <class S, DelegateOpen Style = DelegateOpen::instance>
ComponentResult openExporter(void* slot, ComponentInstance self) {
  return openDelegating<S, kExporterType, kBaseExporterSubtype, Style>(slot, self);
}
template <class S>
ComponentResult closeExporter(S* storage, ComponentInstance self) {
  return closeDelegating(storage, self);
}

// A call on an exporter's target (word 1): the format exporter itself, or
// the exporter that adopted it.
template <class... A>
ComponentResult askTarget(const DelegatingStorageWords& words, int16_t selector, A... args) {
  return host::callComponent(words.target, selector, args...);
}

}  // namespace velumar
