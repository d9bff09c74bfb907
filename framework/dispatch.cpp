/*
 * Binds the dispatcher templates to the real host and stores a component's target. HostCalls
 * supplies the three host operations that dispatchWith and canDoWith need, so those templates need
 * not name the host themselves.
 */
#include "framework/dispatch.h"

#include "framework/host.h"

namespace velumar {
namespace {

// The library reaches the other side of every call through the host.
struct HostCalls {
  static ComponentResult delegateCall(ComponentInstance delegate, ComponentParamBlock* params) {
    return host::DelegateCall(delegate, params);
  }
  static ComponentResult callWithStorage(void* storage, const ComponentParamBlock* params, ComponentRoutine routine) {
    return host::CallWithStorage(storage, params, routine);
  }
  static ComponentResult queryCanDo(ComponentInstance instance, int16_t selector) {
    return host::QueryComponentCanDo(instance, selector);
  }
};

}  // namespace

ComponentResult dispatch(const SelectorTable& table, ComponentParamBlock* params, void* storage) {
  return dispatchWith<HostCalls>(table, params, storage);
}

ComponentResult canDo(const SelectorTable& table, void* storage, int16_t selector) {
  return canDoWith<HostCalls>(table, storage, selector);
}

ComponentResult setTargetInWord1(DelegatingStorageWords* storage, ComponentInstance target) {
  if (!storage) return kParamError;
  storage->target = target;
  return 0;
}

// Same steps as setTargetInWord1, but this storage kind holds its delegate in word 1. A table must
// use the setter that matches its storage, or the new target would overwrite the delegate.
ComponentResult setTargetInWord2(DelegatingDecompressorWords* storage, ComponentInstance target) {
  if (!storage) return kParamError;
  storage->target = target;
  return 0;
}

}  // namespace velumar
