// Where the public test images are. The location is a setting: the
// environment variable VELUMAR_CORPUS_DIR, else the CMake cache variable of
// the same name (default ../shared/corpus beside the source tree). Tests
// that read it skip, naming the setting, when it is absent; nothing else
// in the suite depends on it.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace velumar::test {

inline std::filesystem::path corpusDir() {
  if (const char* value = std::getenv("VELUMAR_CORPUS_DIR"); value != nullptr && *value != '\0') return value;
  return VELUMAR_CORPUS_DIR;
}

inline std::string corpusMissing(const std::filesystem::path& dir) {
  return "no public corpus at " + dir.string() + " (set VELUMAR_CORPUS_DIR)";
}

}  // namespace velumar::test

// Skips the running test when the folder of the corpus it needs is absent.
#define VELUMAR_REQUIRE_CORPUS(dir)                                                               \
  do {                                                                                            \
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << ::velumar::test::corpusMissing(dir);       \
  } while (false)
