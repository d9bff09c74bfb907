// The host operation table that theVelumarDispatcher hands out.
#pragma once
#include <cstdint>
#include <type_traits>

#include "velumar/call.h"
#include "velumar/codec.h"
#include "velumar/data_compressor.h"
#include "velumar/dialogs.h"
#include "velumar/data.h"
#include "velumar/imaging.h"
#include "velumar/movies.h"
#include "velumar/types.h"
#include "velumar/userdata.h"

namespace velumar {

struct HostOperations {
  // Bytes of this table as the host built it: a library built against a
  // longer table refuses a shorter one rather than call past its end.
  uint32_t size;
  uint32_t version;
#define VELUMAR_HOST_OPERATION(name, signature) std::add_pointer_t<signature> name;
#include "velumar/host_operations.def"
#undef VELUMAR_HOST_OPERATION
};

inline constexpr uint32_t kHostOperationsVersion = 1;

// Message box styles of ShowMessageBox.
inline constexpr int32_t kMessageBoxOK = 0;
inline constexpr int32_t kMessageBoxIconExclamation = 0x30;

// Entry names resolved by the library's host binding.
inline constexpr const char kHostLibraryName[] = "Velumar.vls";
inline constexpr const char kHostDispatcherEntry[] = "theVelumarDispatcher";
inline constexpr const char kHostCallComponentEntry[] = "VelumarCallComponent";
inline constexpr const char kHostCallWithStorageEntry[] = "VelumarCallWithStorage";

extern "C" {
using HostDispatcherEntry = const HostOperations* (*)(uint32_t requestedVersion);
using HostCallComponentEntry = ComponentResult (*)(ComponentInstance instance, ComponentParamBlock* params);
using HostCallWithStorageEntry = ComponentResult (*)(void* storage, const ComponentParamBlock* params,
                                                     ComponentRoutine routine);
}

}  // namespace velumar
