// Atom containers hold the host's byte format exactly: what the operations
// build is what the plug-in's 'mime' resources and settings handles carry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/atoms/atoms.h"
#include "host/operations.h"
#include "velumar/bytes.h"

namespace velumar {
namespace {

using hostops::ChildAtomByIndex;
using hostops::InsertChildAtom;

// Builds atom containers through the host's operations, compares the handle with bytes laid out by
// hand, then damages such bytes and expects them to be refused. After 12 zero bytes comes the root
// atom 'sean'. An atom is a 20-byte header followed by data or child atoms, and its size counts
// all of that. Atoms are addressed by their byte offset, with 0 for the root, so an insertion can
// shift offsets obtained before it.
std::vector<uint8_t> bytesOf(Handle h) { return std::vector<uint8_t>(*h, *h + hostops::HandleByteCount(h)); }

// Expected bytes built by hand: header, root, children.
void atomHeader(ByteWriter& w, uint32_t size, const char (&type)[5], int32_t id, uint16_t children) {
  w.u32be(size);
  w.u32be(fourcc(type));
  w.i32be(id);
  w.u16be(0);
  w.u16be(children);
  w.u32be(0);
}

TEST(AtomContainer, BuildsTheHostByteFormat) {
  Handle c = nullptr;
  ASSERT_EQ(hostops::CreateAtomContainer(&c), kNoError);
  int32_t mime = 0, ext = 0;
  ASSERT_EQ(InsertChildAtom(c, 0, fourcc("mime"), 1, 0, 10, "image/tiff", &mime), kNoError);
  ASSERT_EQ(InsertChildAtom(c, 0, fourcc("ext "), 1, 0, 3, "tif", &ext), kNoError);
  // Index 1 inserts in front of the first child.
  ASSERT_EQ(InsertChildAtom(c, 0, fourcc("nofa"), 1, 1, 0, nullptr, nullptr), kNoError);

  ByteWriter w;
  w.zeros(12);
  // The root's own header is 20 bytes, the empty 'nofa' 20, 'mime' 20 + 10 and 'ext ' 20 + 3,
  // which makes 93.
  atomHeader(w, 20 + 20 + 30 + 23, "sean", 1, 3);
  atomHeader(w, 20, "nofa", 1, 0);
  atomHeader(w, 30, "mime", 1, 0);
  w.append("image/tiff", 10);
  atomHeader(w, 23, "ext ", 1, 0);
  w.append("tif", 3);
  EXPECT_EQ(bytesOf(c), w.bytes());

  int32_t id = 0;
  // Looked up afresh, because inserting 'nofa' in front moved this atom by 20 bytes, from offset
  // 62 to 82.
  const int32_t found = ChildAtomByIndex(c, 0, fourcc("ext "), 1, &id);
  EXPECT_EQ(id, 1);
  char text[8] = {};
  int32_t copied = 0;
  // The limit of 2 cuts the three bytes of "tif" short, and the cleared array supplies the
  // terminator.
  EXPECT_EQ(hostops::CopyAtomDataOut(c, found, 2, text, &copied), kNoError);
  EXPECT_EQ(copied, 2);
  EXPECT_EQ(std::string(text), "ti");
  EXPECT_EQ(hostops::CountChildAtoms(c, 0, 0), 3);
  EXPECT_EQ(ChildAtomByIndex(c, 0, fourcc("ext "), 2, nullptr), 0);
  hostops::ReleaseAtomContainer(c);
}

TEST(AtomContainer, NestedContainersGrowEveryAncestor) {
  Handle c = nullptr;
  ASSERT_EQ(hostops::CreateAtomContainer(&c), kNoError);
  int32_t vide = 0, sptl = 0;
  ASSERT_EQ(InsertChildAtom(c, 0, fourcc("vide"), 1, 0, 0, nullptr, &vide), kNoError);
  const uint8_t spatial[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  ASSERT_EQ(InsertChildAtom(c, vide, fourcc("sptl"), 1, 0, 14, spatial, &sptl), kNoError);
  ASSERT_EQ(InsertChildAtom(c, vide, fourcc("dasz"), 1, 0, 4, "\0\0\1\0", nullptr), kNoError);
  // Id 0 asks for a fresh one.
  int32_t second = 0;
  ASSERT_EQ(InsertChildAtom(c, vide, fourcc("dasz"), 0, 0, 4, "\0\0\2\0", &second), kNoError);

  const auto bytes = bytesOf(c);
  EXPECT_TRUE(hostimpl::isWellFormedContainer(bytes));
  EXPECT_EQ(loadU32be(bytes.data() + 12), bytes.size() - 12);  // root covers everything
  vide = ChildAtomByIndex(c, 0, fourcc("vide"), 1, nullptr);
  // The header is 20 bytes, 'sptl' takes 20 + 14 and each 'dasz' 20 + 4, so 102 in all.
  EXPECT_EQ(loadU32be(bytes.data() + vide), 20u + 34 + 24 + 24);
  int32_t id = 0;
  ChildAtomByIndex(c, vide, fourcc("dasz"), 2, &id);
  EXPECT_EQ(id, 2);
  uint8_t out[14] = {};
  EXPECT_EQ(hostops::CopyAtomDataOut(c, ChildAtomByIndex(c, vide, fourcc("sptl"), 1, nullptr), 14, out, nullptr), kNoError);
  EXPECT_EQ(0, std::memcmp(out, spatial, 14));
  // A leaf holds data, not children.
  EXPECT_EQ(InsertChildAtom(c, sptl, fourcc("oops"), 1, 0, 0, nullptr, nullptr), kParamError);
  hostops::ReleaseAtomContainer(c);
}

TEST(AtomContainer, HostileBytesAreRefusedNotFollowed) {
  Handle c = nullptr;
  ASSERT_EQ(hostops::CreateAtomContainer(&c), kNoError);
  ASSERT_EQ(InsertChildAtom(c, 0, fourcc("mime"), 1, 0, 4, "abcd", nullptr), kNoError);
  const auto good = bytesOf(c);
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
  };
  // The root header starts at offset 12, with its type at 16 and its child count at 26; the child
  // starts at 32. The value written at 26 sets the 16-bit count to 5 and leaves the two bytes
  // after it zero.
  const Case cases[] = {
      {"root larger than the handle", 12, 0xFFFFFFF0},
      {"child larger than its parent", 32, 0x7FFFFFFF},
      {"child smaller than a header", 32, 3},
      {"more children than fit", 26, 0x00050000},
      {"root not 'sean'", 16, fourcc("nope")},
  };
  for (const auto& k : cases) {
    // Each case damages a fresh copy, so the faults do not add up.
    auto bad = good;
    storeU32be(bad.data() + k.offset, k.value);
    EXPECT_FALSE(hostimpl::isWellFormedContainer(bad)) << k.what;
    std::memcpy(*c, bad.data(), bad.size());
    // Lookups over a bad container find nothing and read nothing outside it.
    ChildAtomByIndex(c, 0, fourcc("mime"), 1, nullptr);
    hostops::CountChildAtoms(c, 0, 0);
  }
  hostops::ReleaseAtomContainer(c);
}

}  // namespace
}  // namespace velumar
