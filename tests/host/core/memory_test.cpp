// Host memory: handles really move when they grow unpinned, pinned ones do
// not, and failures report through the memory error.
#include <gtest/gtest.h>

#include <cstring>

#include "host/memory/memory.h"
#include "host/operations.h"

namespace velumar {
namespace {

TEST(Memory, UnpinnedHandlesMoveAndKeepTheirBytes) {
  host::setMoveHandlesOnResize(true);
  Handle h = hostops::AllocHandle(4);
  ASSERT_NE(h, nullptr);
  std::memcpy(*h, "abcd", 4);
  const uint8_t* before = *h;
  ASSERT_EQ(hostops::ResizeHandle(h, 3), kNoError);
  EXPECT_NE(*h, before);  // moved, as a stale pointer must find out
  EXPECT_EQ(0, std::memcmp(*h, "abc", 3));
  hostops::PinHandle(h);
  before = *h;
  EXPECT_EQ(hostops::ResizeHandle(h, 2), kNoError);
  EXPECT_EQ(*h, before);
  EXPECT_EQ(hostops::ResizeHandle(h, 64), kMemoryFullError);  // a pinned block cannot grow
  hostops::UnpinHandle(h);
  hostops::ReleaseHandle(h);
  host::setMoveHandlesOnResize(false);
}

TEST(Memory, FailuresAndBadHandles) {
  host::failAllocationAfter(0);
  EXPECT_EQ(hostops::AllocClearedPointer(16), nullptr);
  EXPECT_EQ(hostops::GetMemoryError(), kMemoryFullError);
  host::failAllocationAfter(-1);
  EXPECT_EQ(hostops::AllocHandle(-1), nullptr);
  EXPECT_EQ(hostops::AllocHandle(host::kMaxBlockSize + 1), nullptr);
  EXPECT_EQ(hostops::GetMemoryError(), kMemoryFullError);
  uint8_t* fake = nullptr;
  EXPECT_EQ(hostops::ResizeHandle(&fake, 10), kNilHandleError);
  hostops::ReleaseHandle(&fake);  // not a handle of the host: ignored
  EXPECT_EQ(hostops::GetMemoryError(), kNilHandleError);
}

TEST(Memory, ReplaceBytesInHandle) {
  struct Case {
    const char* text;
    int64_t start;
    const char* pattern;
    const char* replacement;
    const char* expected;
    int64_t answer;
  };
  const Case cases[] = {
      {"Depth: ^0", 1, "^0", "Millions", "Depth: Millions", 7},
      {"^0 first", 1, "^0", "x", "^0 first", -1},  // searched from the second character on
      {"no marker", 1, "^0", "x", "no marker", -1},
      {"a\tb", 0, "\t", "     ", "a     b", 1},
      {"insert", 3, nullptr, "--", "ins--ert", 3},
  };
  for (const auto& c : cases) {
    Handle h = nullptr;
    ASSERT_EQ(hostops::NewHandleFromBytes(c.text, static_cast<int64_t>(std::strlen(c.text)), &h), kNoError);
    const int64_t answer = hostops::ReplaceBytesInHandle(h, c.start, c.pattern, c.pattern ? static_cast<int64_t>(std::strlen(c.pattern)) : 0,
                                                         c.replacement, static_cast<int64_t>(std::strlen(c.replacement)));
    EXPECT_EQ(answer, c.answer) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(*h), static_cast<size_t>(hostops::HandleByteCount(h))), c.expected) << c.text;
    hostops::ReleaseHandle(h);
  }
}

}  // namespace
}  // namespace velumar
