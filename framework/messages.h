// Telling the host why a call failed or what a result lacks, beside the
// result code: one line, kept by the host for whoever shows messages. A
// host that keeps none ignores it, so nothing depends on being heard.
#pragma once
#include <string>

#include "velumar/types.h"

namespace velumar {

void reportFailure(ComponentInstance self, const std::string& reason);
void reportWarning(ComponentInstance self, const std::string& text);

}  // namespace velumar
