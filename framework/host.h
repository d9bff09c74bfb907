// The library's view of the host: every host operation as a call through the
// bound operation table, and the two call entries of the binding.
//
// Binding happens on the first host operation: a host library already loaded
// in the process, then the one in this library's own folder, then the folder
// named by the registry. When no host library can be bound, every operation
// fails with -2094 (kHostLibraryAbsentError) and returns no handles.
#pragma once
#include <type_traits>
#include <utility>

#include "velumar/host_calls.h"

namespace velumar::host {

// The bound operation table, or a table of fallbacks that fail with -2094.
const HostOperations& operations();
bool isBound();

#define VELUMAR_HOST_OPERATION VELUMAR_HOST_CALL
#include "velumar/host_operations.def"
#undef VELUMAR_HOST_OPERATION

// The binding's named entries: send a call block to an instance, and run a
// routine with an instance's storage.
ComponentResult CallComponent(ComponentInstance instance, ComponentParamBlock* params);
ComponentResult CallWithStorage(void* storage, const ComponentParamBlock* params, ComponentRoutine routine);

// Typed component call: packs the arguments in declared order.
template <class... A>
ComponentResult callComponent(ComponentInstance instance, int16_t selector, A... args) {
  ComponentParamBlock block = makeParamBlock(selector, args...);
  return CallComponent(instance, &block);
}

}  // namespace velumar::host
