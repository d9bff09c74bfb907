// Host memory: handles really move when they grow unpinned, pinned ones do
// not, and failures report through the memory error.
#include <gtest/gtest.h>

#include <algorithm>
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

// Blocks of several megabytes: cleared when asked, their bytes kept through
// growth and shrinking, whether they grow in place or move.
TEST(Memory, LargeBlocksKeepTheirBytesAcrossResizes) {
  constexpr int64_t kLarge = int64_t{5} << 20;
  Handle h = hostops::AllocClearedHandle(kLarge);
  ASSERT_NE(h, nullptr);
  bool clear = true;
  for (int64_t i = 0; i < kLarge; i += 4096) clear = clear && (*h)[i] == 0;
  EXPECT_TRUE(clear && (*h)[kLarge - 1] == 0);
  const auto pattern = [](int64_t i) { return static_cast<uint8_t>(i * 7 + (i >> 12)); };
  for (int64_t i = 0; i < kLarge; ++i) (*h)[i] = pattern(i);
  int64_t kept = kLarge;
  for (const int64_t size : {kLarge + 12345, kLarge / 2, kLarge * 3, int64_t{100}}) {
    ASSERT_EQ(hostops::ResizeHandle(h, size), kNoError) << size;
    EXPECT_EQ(hostops::HandleByteCount(h), size);
    kept = std::min(kept, size);
    bool same = true;
    for (int64_t i = 0; i < kept; ++i) same = same && (*h)[i] == pattern(i);
    EXPECT_TRUE(same) << size;
    (*h)[size - 1] = pattern(size - 1);  // the whole block is there to write
    EXPECT_EQ(hostops::HandleFromPointer(*h + size - 1), h) << size;
  }
  hostops::ReleaseHandle(h);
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
