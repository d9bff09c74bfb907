/*
 * Holds the image and memory budget shared by the whole process, fills it from the environment and
 * checks requested images against it. A limit keeps its default unless parseResourceAmount accepts
 * the variable's text. Callers get a reference to the one shared object, so a change made through
 * it applies from the next check.
 */
#include "host/limits.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "host/messages.h"
#include "velumar/checked.h"

namespace velumar::host {
namespace {

ResourceLimits fromEnvironment() {
  ResourceLimits limits;
  if (const char* text = std::getenv("VELUMAR_LIMIT_PIXELS"))
    if (auto n = parseResourceAmount(text, false)) limits.pixels = *n;
  if (const char* text = std::getenv("VELUMAR_LIMIT_MEMORY"))
    if (auto n = parseResourceAmount(text, true)) limits.memory = *n;
  return limits;
}

}  // namespace

ResourceLimits& resourceLimits() {
  // Initialised once, even if several threads arrive together; later changes to the environment
  // count only after a reset.
  static ResourceLimits limits = fromEnvironment();
  return limits;
}

// Assigns into the same object, so references handed out earlier stay valid.
void resetResourceLimits() { resourceLimits() = fromEnvironment(); }

std::optional<int64_t> parseResourceAmount(std::string_view text, bool bytes) {
  // Removing the byte suffix first exposes the unit letter: "400MiB" becomes "400M".
  if (bytes && text.size() > 2 && (text.substr(text.size() - 2) == "iB" || text.substr(text.size() - 2) == "ib"))
    text.remove_suffix(2);
  else if (bytes && !text.empty() && (text.back() == 'B' || text.back() == 'b'))
    text.remove_suffix(1);
  int64_t unit = 1;
  if (!text.empty()) {
    const int64_t step = bytes ? 1024 : 1000;
    switch (text.back()) {
      case 'k': case 'K': unit = step; break;
      case 'm': case 'M': unit = step * step; break;
      case 'g': case 'G': unit = step * step * step; break;
      case 't': case 'T': unit = step * step * step * step; break;
      default: break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  // Eighteen digits always fit in 64 bits, so the loop below cannot overflow. Only the
  // multiplication by the unit can, and checkedMul catches that. As bytes, "2G" gives 2 * 1024^3 =
  // 2,147,483,648.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  const auto total = checkedMul(value, unit);
  if (!total || *total <= 0) return std::nullopt;
  return *total;
}

OSErr checkImageBudget(int64_t width, int64_t height, int64_t bytes) {
  const ResourceLimits& limits = resourceLimits();
  const auto pixels = checkedMul(width, height);
  // A product too large for 64 bits counts as over the limit; a value equal to the limit passes.
  if (!pixels || *pixels > limits.pixels) {
    postMessage(MessageKind::failure, std::to_string(width) + " x " + std::to_string(height) +
                                          " pixels is more than the pixel limit of " + std::to_string(limits.pixels));
    return kMemoryFullError;
  }
  if (bytes < 0 || bytes > limits.memory) {
    postMessage(MessageKind::failure, "an image of " + std::to_string(width) + " x " + std::to_string(height) + " needs " +
                                          std::to_string(bytes) + " bytes, more than the memory limit of " +
                                          std::to_string(limits.memory));
    return kMemoryFullError;
  }
  return kNoError;
}

}  // namespace velumar::host
