#include "host/messages.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "host/components/registry.h"
#include "host/operations.h"

namespace velumar::hostops {

OSErr ReportComponentMessage(ComponentInstance self, int32_t kind, const char* text) {
  if (!text || (kind != 0 && kind != 1)) return kParamError;
  const auto info = host::componentInfo(ComponentOfInstance(self));
  // Only the first line: the message is one line in whatever shows it.
  std::string line(text, strnlen(text, 4096));
  if (const auto end = line.find_first_of("\r\n"); end != std::string::npos) line.resize(end);
  host::postComponentMessage({static_cast<host::MessageKind>(kind), info ? info->name : std::string("?"), std::move(line)});
  return kNoError;
}

}  // namespace velumar::hostops
