// A graphics importer for tests whose validate truncates its file to
// nothing and then reads the last 4 KB it was given.
#pragma once
#include <string>

#include "velumar/call.h"

namespace velumar::robustness {

std::string& shrinkingFile();
// The result of the read after the truncation.
ComponentResult tailReadResult();
ComponentResult dispatchShrinkingImporter(ComponentParamBlock* params, void* storage);

}  // namespace velumar::robustness
