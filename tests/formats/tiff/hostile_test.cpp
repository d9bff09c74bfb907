// Hostile and broken inputs: each gives a clean error (or decodes what it
// can) without a crash, and without any large allocation on the way, which
// this program checks by watching every allocation made during the call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "tiff_support.h"

namespace {
thread_local bool gTracking = false;
thread_local std::size_t gLargest = 0;
}  // namespace

// The allocation watch replaces the global allocation functions. Under
// AddressSanitizer, which has its own, it is left out (the fuzz target
// checks allocation there with a malloc limit) and the size checks pass.
#if !defined(__SANITIZE_ADDRESS__)
// The replacements pair malloc with free; GCC's check cannot see that
// operator new is replaced too.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  if (gTracking && n > gLargest) gLargest = n;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace tifftest {
namespace {

constexpr std::size_t kSmallAllocation = 1 << 20;

class NullSink final : public PixelSink {
 public:
  uint8_t* row(uint32_t, uint32_t) override { return nullptr; }
};

struct Outcome {
  Status describe;
  Status plan;
  Status decode;
  std::size_t largest = 0;
};

// The importer's description, then the decoder's own plan and a decode of
// every unit into scratch rows, watching the allocations of all three.
Outcome attack(const std::vector<uint8_t>& file, DecodeExpectations expect = {}) {
  Outcome o;
  SpanSource source(file);
  gLargest = 0;
  gTracking = true;
  ImageDescription d;
  o.describe = describeImage(source, {}, d);
  DecodePlan plan;
  o.plan = planDecode(source, expect, plan);
  if (o.plan.ok()) {
    NullSink sink;
    CcittFaxDecoder fax;
    o.decode = decodeBand(source, plan, {}, sink, &fax);
  }
  gTracking = false;
  o.largest = gLargest;
  return o;
}

TiffBuilder stripImage(uint32_t w, uint32_t h, uint32_t compression, const std::vector<uint8_t>& data) {
  TiffBuilder b;
  b.simpleImage(w, h, {8}, 1, data, compression);
  return b;
}

TEST(TiffHostile, HugeClaimsInTinyFilesAreRefusedBeforeAllocating) {
  // Beyond the host's 16-bit bounds.
  Outcome o = attack(stripImage(65535, 65535, 1, {1, 2, 3, 4}).build());
  EXPECT_EQ(o.describe.fault, Fault::unsupported);
  EXPECT_EQ(o.plan.fault, Fault::unsupported);
  // Inside the bounds, but 1 GB of pixels from a few bytes of LZW.
  o = attack(stripImage(32767, 32767, 5, {0x80, 0x00, 0x00, 0x40}).build());
  EXPECT_EQ(o.describe.fault, Fault::malformed) << describe(o.describe);
  EXPECT_EQ(o.plan.fault, Fault::malformed) << describe(o.plan);
  // Ten million strips claimed by a table that is not in the file.
  TiffBuilder many;
  many.longTag(tag::kImageWidth, 100).longTag(tag::kImageLength, 10000).shortTag(tag::kBitsPerSample, 8);
  many.shortTag(tag::kCompression, 5).shortTag(tag::kPhotometric, 1).rawEntry(tag::kStripOffsets, kLong, 10000000, 8);
  many.longTag(tag::kRowsPerStrip, 1).rawEntry(tag::kStripByteCounts, kLong, 10000000, 8);
  o = attack(many.build());
  EXPECT_EQ(o.describe.fault, Fault::truncated) << describe(o.describe);
  EXPECT_EQ(o.plan.fault, Fault::truncated) << describe(o.plan);
  // Value blocks far past the end: an ICC profile and a colour map.
  auto icc = stripImage(4, 2, 1, std::vector<uint8_t>(8));
  icc.rawEntry(tag::kIccProfile, kUndefined, 0x40000000, 8);
  o = attack(icc.build());
  EXPECT_EQ(o.describe.fault, Fault::truncated) << describe(o.describe);
  TiffBuilder palette;
  palette.simpleImage(4, 2, {8}, 3, std::vector<uint8_t>(8)).rawEntry(tag::kColorMap, kShort, 0x30000000, 8);
  o = attack(palette.build());
  EXPECT_EQ(o.describe.fault, Fault::truncated) << describe(o.describe);
  EXPECT_LE(o.largest, kSmallAllocation);
}

TEST(TiffHostile, BrokenStructureGivesBadData) {
  // First directory past the end; a directory claiming 65535 entries.
  std::vector<uint8_t> far = {'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0};
  EXPECT_EQ(toResult(attack(far).describe), kCodecDataError);
  std::vector<uint8_t> crowded = {'M', 'M', 0, 42, 0, 0, 0, 8, 0xFF, 0xFF, 1, 0, 3, 0};
  const Outcome o = attack(crowded);
  EXPECT_EQ(toResult(o.describe), kCodecDataError);
  EXPECT_EQ(toResult(o.plan), kCodecDataError);
  EXPECT_LE(o.largest, kSmallAllocation);
  // No entries at all: the decoder refuses an empty directory.
  std::vector<uint8_t> empty = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(attack(empty).plan.fault, Fault::malformed);
}

// A 4 x 2 grey image whose one strip is at `offset` with `count` bytes.
std::vector<uint8_t> stripAt(uint32_t compression, const std::vector<uint8_t>& data, uint32_t offset, uint32_t count) {
  TiffBuilder b;
  const uint32_t at = b.blob(data);
  b.longTag(tag::kImageWidth, 4).longTag(tag::kImageLength, 2).shortTag(tag::kBitsPerSample, 8);
  b.shortTag(tag::kCompression, compression).shortTag(tag::kPhotometric, 1);
  b.longTag(tag::kStripOffsets, offset ? offset : at).longTag(tag::kStripByteCounts, count);
  return b.build();
}

TEST(TiffHostile, StripDataOutsideTheFileIsBadData) {
  Outcome o = attack(stripAt(1, std::vector<uint8_t>(8), 0x7FFFFFF0, 8));
  EXPECT_TRUE(o.describe.ok());
  EXPECT_EQ(o.decode.fault, Fault::truncated);
  // An uncompressed strip shorter than its rows: the bytes after it are
  // not its own.
  o = attack(stripAt(1, std::vector<uint8_t>(8), 0, 6));
  EXPECT_EQ(o.decode.fault, Fault::truncated);
  // A byte count far beyond the file: only the bytes there are read.
  o = attack(stripAt(32773, {0x07, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 0xFFFFFFF0));
  EXPECT_TRUE(o.decode.ok()) << describe(o.decode);
  EXPECT_LE(o.largest, kSmallAllocation);
}

TEST(TiffHostile, LzwStringsRunningPastTheLastRowAreDropped) {
  // One code makes a 3-byte string for a strip of 2 bytes; more codes follow.
  // 9-bit codes: Clear, 'A', 258 ('AA'), 258, EOI.
  const std::vector<uint8_t> codes = {0x80, 0x10, 0x60, 0x50, 0x28, 0x08};
  const Decoded d = decodeTiff(stripImage(2, 1, 5, codes).build());
  ASSERT_TRUE(d.status.ok()) << describe(d.status);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0xBE, 0xBE}));  // 'A' inverted: minisblack to a grey ramp
}

// A large image stored as one strip decodes in memory of a row or so: no
// buffer of the strip or of the image is made on the way.
TEST(TiffHostile, OneStripImagesDecodeInRowSizedMemory) {
  TempDir dir;
  const std::string a = (dir / "a.tif").string(), b = (dir / "b.tif").string();
  ASSERT_TRUE(run("convert-im6.q16 -size 3000x2000 gradient:red-blue -depth 8 -compress none " + a +
                      " && tiffcp -c lzw:2 -r 2000 " + a + " " + b,
                  dir / "log"));
  for (const std::string& path : {a, b}) {
    const std::vector<uint8_t> file = readFile(path);
    const Outcome o = attack(file, {3000, 2000, 0, 0, 0, 1, 0});
    ASSERT_TRUE(o.describe.ok() && o.plan.ok() && o.decode.ok()) << describe(o.decode);
    // One 3000-pixel ARGB row is 12 KB; the LZW table and row buffers stay
    // well under 100 KB, against 18 MB for the strip.
    EXPECT_LE(o.largest, 100u * 1024) << path;
  }
}

// Every prefix of real files, and the files with bytes flipped, decode or
// fail cleanly.
TEST(TiffHostile, TruncatedAndDamagedFilesNeverCrash) {
  TempDir dir;
  std::vector<uint16_t> samples(61 * 37 * 3);
  std::mt19937 rng(2);
  for (auto& s : samples) s = uint16_t(rng() % 256);
  writePam(dir / "src.pam", 61, 37, 3, 255, "RGB", samples);
  const std::string src = (dir / "src.pam").string();
  ASSERT_TRUE(run("convert-im6.q16 " + src + " -compress none " + (dir / "a.tif").string() + " && tiffcp -c lzw:2 -r 8 " +
                      (dir / "a.tif").string() + " " + (dir / "lzw.tif").string() + " && tiffcp -c packbits -t -w 16 -l 16 " +
                      (dir / "a.tif").string() + " " + (dir / "pb.tif").string(),
                  dir / "log"));
  for (const char* name : {"lzw.tif", "pb.tif"}) {
    const std::vector<uint8_t> file = readFile(dir / name);
    for (std::size_t cut = 0; cut < file.size(); cut += 1 + cut / 16) {
      const std::vector<uint8_t> prefix(file.begin(), file.begin() + static_cast<long>(cut));
      const Outcome o = attack(prefix, {0, 0, 0, 16, 16, 1, 0});
      EXPECT_FALSE(o.describe.ok() && o.plan.ok() && o.decode.ok() && cut + 64 < file.size()) << name << " cut at " << cut;
      EXPECT_LE(o.largest, kSmallAllocation);
    }
    std::mt19937 flips(3);
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> damaged = file;
      for (int k = 0; k < 4; ++k) damaged[flips() % damaged.size()] ^= uint8_t(1 + flips() % 255);
      const Outcome o = attack(damaged, {0, 0, 0, 16, 16, 1, 0});
      EXPECT_LE(o.largest, kSmallAllocation);
    }
  }
}

}  // namespace
}  // namespace tifftest
