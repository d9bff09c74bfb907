// Calls through an operation table: each host operation becomes a callable
// object of the same name that forwards to the table's entry. In a
// namespace, with `operations()` declared there first:
//
//   #define VELUMAR_HOST_OPERATION VELUMAR_HOST_CALL
//   #include "velumar/host_operations.def"
//   #undef VELUMAR_HOST_OPERATION
#pragma once
#include <utility>

#include "velumar/host_operations.h"

namespace velumar {

template <const HostOperations& (*Table)(), auto Member>
struct HostOperation {
  template <class... A>
  decltype(auto) operator()(A&&... args) const {
    return (Table().*Member)(std::forward<A>(args)...);
  }
};

}  // namespace velumar

#define VELUMAR_HOST_CALL(name, signature) \
  inline constexpr ::velumar::HostOperation<&operations, &::velumar::HostOperations::name> name{};
