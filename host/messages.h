// What components tell the host beside their result codes: a one-line
// reason for a failure ("BigTIFF files are not supported") or a warning
// about a result that is not whole ("data end before row 212"). The host
// keeps them in order until the application takes them; a host that does
// not care may drop them, so components never depend on being heard.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/control.h"

namespace velumar::host {

enum class MessageKind : int32_t { failure = 0, warning = 1 };

struct ComponentMessage {
  MessageKind kind = MessageKind::failure;
  std::string component;  // the registered name of who said it, or "host"
  std::string text;
};

// Records a message: the host's own, when it refuses something itself, or
// one a component reported.
VELUMAR_HOST_API void postMessage(MessageKind kind, const std::string& text);
void postComponentMessage(ComponentMessage message);
// Every message since the last call, oldest first.
VELUMAR_HOST_API std::vector<ComponentMessage> takeMessages();

}  // namespace velumar::host
