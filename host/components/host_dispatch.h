// Dispatch for the host's own components: the same selector tables as the
// library's, with calls made directly rather than through a binding.
#pragma once
#include "host/operations.h"
#include "velumar/selectors.h"

namespace velumar::host {

struct DirectCalls {
  static ComponentResult delegateCall(ComponentInstance delegate, ComponentParamBlock* params) {
    return hostops::DelegateCall(delegate, params);
  }
  static ComponentResult callWithStorage(void* storage, const ComponentParamBlock* params, ComponentRoutine routine) {
    return routine(storage, params);
  }
  static ComponentResult queryCanDo(ComponentInstance instance, int16_t selector) {
    return hostops::QueryComponentCanDo(instance, selector);
  }
};

inline ComponentResult hostDispatch(const SelectorTable& table, ComponentParamBlock* params, void* storage) {
  return dispatchWith<DirectCalls>(table, params, storage);
}

template <const SelectorTable& Table>
ComponentResult hostCanDo(void* storage, int16_t selector) {
  return canDoWith<DirectCalls>(Table, storage, selector);
}

}  // namespace velumar::host
