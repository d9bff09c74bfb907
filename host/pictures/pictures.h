// The picture family's host operations (velumar/operations/pictures.def),
// as the host implements them in velumar::hostops; host/operations.h
// declares them as well once the list is part of the operation table.
#pragma once
#include <type_traits>

#include "velumar/imaging.h"
#include "velumar/types.h"

namespace velumar::hostops {
#define VELUMAR_HOST_OPERATION(name, signature) std::type_identity_t<signature> name;
#include "velumar/operations/pictures.def"
#undef VELUMAR_HOST_OPERATION
}  // namespace velumar::hostops
