// The host operations for programs that link the host library (the velumar
// command, tests): the same table the plug-in binds to, reached directly.
#pragma once
#include "velumar/host_calls.h"

extern "C" const velumar::HostOperations* theVelumarDispatcher(uint32_t requestedVersion);

namespace velumar::hostapi {

inline const HostOperations& operations() { return *theVelumarDispatcher(kHostOperationsVersion); }

#define VELUMAR_HOST_OPERATION VELUMAR_HOST_CALL
#include "velumar/host_operations.def"
#undef VELUMAR_HOST_OPERATION

}  // namespace velumar::hostapi
