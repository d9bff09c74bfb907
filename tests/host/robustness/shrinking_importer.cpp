/*
 * Implements a test importer that empties the file during its own validation, then reads the
 * data's last bytes and keeps the result for the test, which must set shrinkingFile() before
 * opening the importer.
 */
#include "tests/host/robustness/shrinking_importer.h"

#include <unistd.h>

#include <vector>

#include "framework/importer.h"

namespace velumar::robustness {
namespace {

// Starts nonzero so that a validation that never reached the read cannot pass for a successful
// one.
ComponentResult gTailRead = 1;

ComponentResult validate(ImporterStorage* storage, bool* valid) {
  *valid = false;
  if (::truncate(shrinkingFile().c_str(), 0) != 0) return kIOError;
  int64_t offset = 0, size = 0;
  if (ComponentResult err = importerDataLocation(storage->words, &offset, &size)) return err;
  std::vector<uint8_t> tail(4096);
  // The start is computed from the reported size, which must be at least 4096. The read's result
  // is only recorded; validation itself still returns 0 with valid false.
  gTailRead = readImporterBytes(storage->words, tail.data(), offset + size - 4096, 4096);
  return 0;
}

constexpr SelectorTable kTable{
    layouts::importer(55),
    DispatchVariant::delegating,
    DelegateWord::word2,
    {
        {selectors::kOpen, routine<&openDelegating<ImporterStorage, kBaseImporterType, kBaseImporterType, DelegateOpen::into>>()},
        {selectors::kClose, routine<&closeImporter<>>()},
        {selectors::kTarget, routine<&setTargetInWord1>()},
        {importer_selectors::kValidate, routine<&validate>()},
    }};

}  // namespace

std::string& shrinkingFile() {
  static std::string path;
  return path;
}

ComponentResult tailReadResult() { return gTailRead; }

ComponentResult dispatchShrinkingImporter(ComponentParamBlock* params, void* storage) { return dispatch(kTable, params, storage); }

}  // namespace velumar::robustness
