// Declarations of the host's implementations of every host operation, one
// function per entry of the operation list, each with the list's signature.
// The families define them in their own folders; table.cpp gathers them.
#pragma once
#include <type_traits>

#include "velumar/host_operations.h"

namespace velumar::hostops {
#define VELUMAR_HOST_OPERATION(name, signature) std::type_identity_t<signature> name;
#include "velumar/host_operations.def"
#undef VELUMAR_HOST_OPERATION
}  // namespace velumar::hostops
