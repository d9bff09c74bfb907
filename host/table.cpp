// The operation table that theVelumarDispatcher hands out, filled from the
// operation list with the host's implementation of each operation.
#include "host/control.h"
#include "host/operations.h"

namespace velumar::host {
namespace {

const HostOperations kOperations = {
    sizeof(HostOperations),
    kHostOperationsVersion,
#define VELUMAR_HOST_OPERATION(name, signature) &hostops::name,
#include "velumar/host_operations.def"
#undef VELUMAR_HOST_OPERATION
};

}  // namespace
}  // namespace velumar::host

// A library asking for another version of the table gets none and stays
// unbound.
extern "C" VELUMAR_HOST_API const velumar::HostOperations* theVelumarDispatcher(uint32_t requestedVersion) {
  return requestedVersion == velumar::kHostOperationsVersion ? &velumar::host::kOperations : nullptr;
}
