// The dialog family's host operations (velumar/operations/dialogs.def), as
// the host implements them in velumar::hostops. The operation table takes
// them from host/operations.h once the list is part of the table; this
// header declares them for the family and its tests either way.
#pragma once
#include <type_traits>

#include "velumar/dialogs.h"
#include "velumar/imaging.h"
#include "velumar/types.h"

namespace velumar::hostops {
#define VELUMAR_HOST_OPERATION(name, signature) std::type_identity_t<signature> name;
#include "velumar/operations/dialogs.def"
#undef VELUMAR_HOST_OPERATION
}  // namespace velumar::hostops
