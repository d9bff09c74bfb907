#include "host/messages.h"

#include <mutex>
#include <utility>

namespace velumar::host {
namespace {

// Enough for any one command; a component that repeats itself without end
// cannot grow the list without bound.
constexpr size_t kMaxKeptMessages = 64;
constexpr size_t kMaxMessageLength = 400;

struct Messages {
  std::mutex mutex;
  std::vector<ComponentMessage> list;
};
Messages& messages() {
  static Messages m;
  return m;
}

}  // namespace

void postComponentMessage(ComponentMessage message) {
  if (message.text.size() > kMaxMessageLength) message.text.resize(kMaxMessageLength);
  std::lock_guard lock(messages().mutex);
  if (messages().list.size() < kMaxKeptMessages) messages().list.push_back(std::move(message));
}

void postMessage(MessageKind kind, const std::string& text) { postComponentMessage({kind, "host", text}); }

std::vector<ComponentMessage> takeMessages() {
  std::lock_guard lock(messages().mutex);
  return std::exchange(messages().list, {});
}

}  // namespace velumar::host
