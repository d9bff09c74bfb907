/*
 * Passes one message to the host, marked as failure or warning, and discards the host's answer so
 * reporting cannot change the caller's result.
 */
#include "framework/messages.h"

#include "framework/host.h"

namespace velumar {
namespace {

constexpr int32_t kFailureMessage = 0;
constexpr int32_t kWarningMessage = 1;

}  // namespace

void reportFailure(ComponentInstance self, const std::string& reason) {
  (void)host::ReportComponentMessage(self, kFailureMessage, reason.c_str());
}

void reportWarning(ComponentInstance self, const std::string& text) {
  (void)host::ReportComponentMessage(self, kWarningMessage, text.c_str());
}

}  // namespace velumar
