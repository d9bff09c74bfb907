// The FlashPix core without the host: compound files built here sector by
// sector (and by gsf, an independent writer, for mini streams), damaged one
// field at a time; property sets written by hand; the drawing choices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats/flashpix/compound_file.h"
#include "formats/flashpix/flashpix.h"
#include "formats/flashpix/property_set.h"
#include "tests/interop/support.h"
#include "velumar/bytes.h"

namespace velumar::flashpix {
namespace {

namespace fs = std::filesystem;

// Stores `v` little-endian at byte `at`, whatever the machine's order. It does not grow the
// vector, so the four bytes must exist already. The tests use it both to build files and to damage
// them.
void put32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A compound file of streams in the root, all in regular sectors (mini
// cut-off 0): sector 0 the table, sectors 1-2 the directory, then the
// streams in order.
struct Built {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> starts;  // first sector of each stream
};
// Sector n starts at byte 512 x (n + 1), since the header takes the first 512 bytes. The fixed
// layout sets limits that are not checked: two directory sectors hold the root and at most 7
// streams, the one table sector covers 128 sectors, and a name has to fit its 64-byte field with
// the terminator.
Built buildFile(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& streams) {
  Built out;
  std::vector<uint8_t>& f = out.bytes;
  // Header, table sector and two directory sectors; the streams are appended behind them.
  f.assign(512 * 4, 0);
  const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(f.data(), signature, 8);
  // Offsets 30 and 32 hold sector sizes as powers of two: 9 for 512 bytes, 6 for mini sectors of
  // 64.
  f[24] = 0x3E, f[26] = 3, f[28] = 0xFE, f[29] = 0xFF, f[30] = 9, f[32] = 6;
  put32(f, 44, 1);            // one table sector
  put32(f, 48, 1);            // directory at sector 1
  put32(f, 56, 0);            // mini cut-off: no mini streams
  // The end-of-chain mark here and at 68 says that there is no mini table and no further list of
  // table sectors.
  put32(f, 60, 0xFFFFFFFE);
  put32(f, 68, 0xFFFFFFFE);
  // The header has room for 109 table sector numbers. They are marked unused first, and then the
  // first is set to the real one.
  for (int i = 0; i < 109; ++i) put32(f, 76 + 4 * static_cast<std::size_t>(i), 0xFFFFFFFF);
  put32(f, 76, 0);            // the table is sector 0
  std::vector<uint32_t> fat(128, 0xFFFFFFFF);
  // The table marks its own sector with a special value, and the directory is the chain 1, 2, end.
  fat[0] = 0xFFFFFFFD;
  fat[1] = 2, fat[2] = 0xFFFFFFFE;
  // Writes one 128-byte directory entry. It reaches the file through the vector and not through a
  // pointer, so it stays valid after the resizes below.
  auto entry = [&](uint32_t n, const std::string& name, uint8_t type, uint32_t right, uint32_t child, uint32_t start, uint32_t size) {
    // Four entries fit a sector, so entry 5 lands at 512 x 3 + 128 = 1664.
    const std::size_t base = 512 * (n < 4 ? 2 : 3) + (n % 4) * 128;  // directory sectors 1 and 2
    for (std::size_t i = 0; i < name.size(); ++i) f[base + 2 * i] = static_cast<uint8_t>(name[i]);
    // The length is in bytes and includes the terminating zero unit, so "one" gives 8.
    f[base + 64] = static_cast<uint8_t>(2 * (name.size() + 1));
    f[base + 66] = type;
    // No entry has a left sibling. The streams form a single list through their right links, which
    // the sibling test below cuts.
    put32(f, base + 68, 0xFFFFFFFF);
    put32(f, base + 72, right);
    put32(f, base + 76, child);
    put32(f, base + 116, start);
    put32(f, base + 120, size);
  };
  // The root is entry 0 and its child is the first stream. Without mini streams it has no data of
  // its own, hence the end mark as its start.
  entry(0, "Root Entry", 5, 0xFFFFFFFF, streams.empty() ? 0xFFFFFFFF : 1, 0xFFFFFFFE, 0);
  uint32_t next = 3;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const auto& [name, data] = streams[i];
    // Rounds up to whole sectors, so 2000 bytes take 4 and an empty stream takes none.
    const auto sectors = static_cast<uint32_t>((data.size() + 511) / 512);
    out.starts.push_back(next);
    // Each sector names the next and the last gets the end mark; a stream in sectors 4 to 7 is
    // stored as 5, 6, 7, end.
    for (uint32_t s = 0; s < sectors; ++s) fat[next + s] = s + 1 < sectors ? next + s + 1 : 0xFFFFFFFE;
    // Stream i is entry i + 1, because the root comes first, so its right sibling is entry i + 2.
    const uint32_t right = i + 1 < streams.size() ? static_cast<uint32_t>(i + 2) : 0xFFFFFFFF;
    entry(static_cast<uint32_t>(i + 1), name, 2, right, 0xFFFFFFFF, sectors ? next : 0xFFFFFFFE, static_cast<uint32_t>(data.size()));
    // Grows the file before the copy; the zero fill pads the stream's last sector. The extra 1
    // skips the header, so sector 4 starts at byte 2560.
    f.resize(512 * (1 + next + sectors), 0);
    std::memcpy(f.data() + 512 * (1 + next), data.data(), data.size());
    next += sectors;
  }
  // The table goes in last, when the chains are complete.
  for (std::size_t i = 0; i < 128; ++i) put32(f, 512 + 4 * i, fat[i]);
  return out;
}

// The i / 251 term matters: i * 7 alone repeats after 256 bytes, which would make all 512-byte
// sectors equal and hide a chain followed in the wrong order.
std::vector<uint8_t> pattern(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return v;
}

// The source is handed a bare pointer, so the callers keep `f` alive while they use the file. The
// empty loading record means that nothing beyond the buffer can be fetched.
Result openMemory(const std::vector<uint8_t>& f, std::unique_ptr<CompoundFile>* out) {
  return CompoundFile::open(std::make_unique<MemoryByteSource>(f.data(), f.size(), DataLoadingRecord{}, f.size()), out);
}

// Returns the first failure, from opening or from reading, so a caller sees one result for the
// whole path.
Result readStream(CompoundFile& file, const std::string& name, std::vector<uint8_t>* out) {
  std::unique_ptr<Stream> s;
  VELUMAR_FPX_TRY(file.root().openStream(name, &s));
  return s->readAll(out, 1u << 24);
}

// One, four and two sectors. Order and sizes are part of the tests: "two" is directory entry 2 and
// starts at sector 4, and "three" has to come last for the short-file test.
const std::vector<std::pair<std::string, std::vector<uint8_t>>> kStreams = {
    {"one", pattern(100, 1)}, {"two", pattern(2000, 2)}, {"three", pattern(700, 3)}};

TEST(CompoundFile, StreamsReadThroughTheirChains) {
  const Built b = buildFile(kStreams);
  std::unique_ptr<CompoundFile> file;
  ASSERT_EQ(openMemory(b.bytes, &file), 0);
  for (const auto& [name, data] : kStreams) {
    std::vector<uint8_t> got;
    ASSERT_EQ(readStream(*file, name, &got), 0) << name;
    EXPECT_EQ(got, data) << name;
  }
  std::unique_ptr<Stream> s;
  EXPECT_EQ(file->root().openStream("missing", &s), kCannotOpen);
  ASSERT_EQ(file->root().openStream("two", &s), 0);
  // Seeking to the size fails, to the last byte succeeds; reads past fail.
  EXPECT_NE(s->seek(2000, 0), 0);
  // One byte is left from here, so the read of two must fail as a whole and leave the position for
  // the read of one that follows.
  EXPECT_EQ(s->seek(1999, 0), 0);
  uint8_t two[2];
  EXPECT_NE(s->read(two, 2), 0);
  EXPECT_EQ(s->position(), 1999u);
  EXPECT_EQ(s->read(two, 1), 0);
  EXPECT_EQ(two[0], kStreams[1].second[1999]);
  // Origin 1 counts from the current position, which is 2000 after the last byte was read.
  EXPECT_EQ(s->seek(-1000, 1), 0);
  EXPECT_EQ(s->position(), 1000u);
}

// Each damage changes one field of the good file; the result says where
// the reader notices.
TEST(CompoundFile, DamagedFilesAreRefused) {
  const Built good = buildFile(kStreams);
  // Sector 4, so the stream's chain is in table entries 4 to 7.
  const uint32_t two = good.starts[1];
  // Table entry n is at byte 512 + 4n, and the directory starts at 1024 with 128 bytes per entry,
  // so 1024 + 2 x 128 + 120 is the size of "two". The cycle turns 4, 5, 6, 7 into 4, 5, 4; the
  // short chain ends after 1024 of the 2000 bytes. Header and directory damage stops the open,
  // while damage to the stream's own chain or size shows when it is read.
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    Result open, stream;  // stream: opening and reading "two"
  } cases[] = {
      {"control", [](auto&) {}, 0, 0},
      {"older signature", [](auto& f) { const uint8_t old[8] = {0x0E, 0x11, 0xFC, 0x0D, 0xD0, 0xCF, 0x11, 0xE0}; std::memcpy(f.data(), old, 8); }, 0, 0},
      {"bad signature", [](auto& f) { f[0] = 0; }, kNotFlashPix, 0},
      {"4096-byte sectors", [](auto& f) { f[30] = 12; }, kCannotOpen, 0},
      {"chain cycle", [&](auto& f) { put32(f, 512 + 4 * (two + 1), two); }, 0, kMalformed},
      {"sector past the file", [&](auto& f) { put32(f, 512 + 4 * two, 0x00100000); }, 0, kMalformed},
      {"oversize stream", [](auto& f) { put32(f, 1024 + 2 * 128 + 120, 0x7FFFFFF0); }, 0, kMalformed},
      {"directory cycle", [](auto& f) { put32(f, 512 + 4 * 2, 1); }, kMalformed, 0},
      {"table sector count", [](auto& f) { put32(f, 44, 0x00FFFFFF); }, kMalformed, 0},
      {"table sector number", [](auto& f) { put32(f, 76, 0x00FFFFFF); }, kMalformed, 0},
      {"short chain", [&](auto& f) { put32(f, 512 + 4 * (two + 1), 0xFFFFFFFE); }, 0, kCannotOpen},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that the damage does not add up.
    std::vector<uint8_t> f = good.bytes;
    c.damage(f);
    std::unique_ptr<CompoundFile> file;
    EXPECT_EQ(openMemory(f, &file), c.open) << c.what;
    // A refused file has nothing to read, and its stream column is not used.
    if (c.open != 0 || !file) continue;
    std::vector<uint8_t> got;
    EXPECT_EQ(readStream(*file, "two", &got), c.stream) << c.what;
    if (c.stream == 0) {
      EXPECT_EQ(got, kStreams[1].second) << c.what;
    }
  }
}

TEST(CompoundFile, SiblingLinksThatLoopOrPointAwayFindNothing) {
  // Link 1 makes the first stream its own sibling; the other number lies far past the directory.
  // The lookup has to end in both cases, and the file still opens.
  for (uint32_t link : {1u, 0x7FFFFFF0u}) {
    Built b = buildFile(kStreams);
    // The directory starts at 1024, entry 1 is 128 bytes in and its right link is at 72.
    put32(b.bytes, 1024 + 128 + 72, link);  // the first stream's right sibling
    std::unique_ptr<CompoundFile> file;
    ASSERT_EQ(openMemory(b.bytes, &file), 0);
    DirectoryEntry e;
    EXPECT_EQ(file->root().findChild("three", &e), kCannotOpen) << link;
    // "one" is reached from the root's child link before the bad link matters.
    EXPECT_EQ(file->root().findChild("one", &e), 0) << link;
  }
}

// The host's data-loading protocol over a file: windows of the asked
// length, moved by skips from the start.
struct Loader {
  std::vector<uint8_t> file;
  // Holds the bytes last handed out; the next load overwrites or replaces them.
  std::vector<uint8_t> window;
  // File position of the next load. Skips move it, loads do not.
  int64_t mark = 0;
  // Lets the test prove that the procedure was really used.
  int calls = 0;
  static OSErr load(uint8_t** pointer, int32_t count, void* refCon) {
    auto& l = *static_cast<Loader*>(refCon);
    ++l.calls;
    // A null pointer asks for a move: a count of 0 goes back to the start and other counts are
    // relative. Position 1536 is reached by a skip of 0 and then one of 1536.
    if (!pointer) {
      l.mark = count == 0 ? 0 : l.mark + count;
      return 0;
    }
    l.window.assign(static_cast<std::size_t>(count), 0);
    // Limits the copy to what the file still has: at mark 1000 of 1200 bytes, a request for 512
    // copies 200 and the rest stays zero.
    const int64_t n = std::clamp<int64_t>(static_cast<int64_t>(l.file.size()) - l.mark, 0, count);
    std::memcpy(l.window.data(), l.file.data() + l.mark, static_cast<std::size_t>(n));
    *pointer = l.window.data();
    // A short window is still handed out along with the error, so the caller has to decide whether
    // the bytes it needs are there.
    return n < count ? kEndOfDataError : 0;
  }
};

// Every source gives the same bytes: a file with a short last sector (its
// end accepted), a memory buffer, and a small buffer with the rest fetched
// through the data-loading procedure (caching on and off).
TEST(CompoundFile, EverySourceReadsTheSameBytes) {
  Built b = buildFile(kStreams);
  // The 700 bytes of "three" leave 188 in its second sector. Cutting the padding behind them takes
  // the file from 5632 to 5308 bytes.
  b.bytes.resize(b.bytes.size() - 512 + 700 % 512);  // "three" ends the file mid-sector
  auto check = [&](std::unique_ptr<ByteSource> source, const char* what, bool caching = true) {
    // Taken before the move, since the source belongs to the compound file afterwards. It is used
    // only while `file` is alive.
    ByteSource* raw = source.get();
    std::unique_ptr<CompoundFile> file;
    ASSERT_EQ(CompoundFile::open(std::move(source), &file), 0) << what;
    // The setting changes after the open, so it governs the stream reads and not the reading of
    // the header and directory.
    raw->setCaching(caching);
    for (const auto& [name, data] : kStreams) {
      std::vector<uint8_t> got;
      EXPECT_EQ(readStream(*file, name, &got), 0) << what << " " << name;
      EXPECT_EQ(got, data) << what << " " << name;
    }
  };
  check(std::make_unique<FileByteSource>(std::make_unique<velumar::SpanSource>(b.bytes)), "file");
  check(std::make_unique<MemoryByteSource>(b.bytes.data(), b.bytes.size(), DataLoadingRecord{}, b.bytes.size()), "memory");
  for (bool caching : {true, false}) {
    // A new loader per round, so the mark and the call count start from zero.
    Loader loader{b.bytes, {}, 0, 0};
    uint8_t* first = nullptr;
    // The first window holds the header and the table sector. The directory and the streams lie
    // beyond its 1024 bytes and have to come through the procedure.
    Loader::load(&first, 1024, &loader);
    check(std::make_unique<MemoryByteSource>(first, 1024, DataLoadingRecord{&Loader::load, &loader}, b.bytes.size()),
          caching ? "loading, cached" : "loading", caching);
    // One call was the test's own, so more than three means that the source made at least three.
    EXPECT_GT(loader.calls, 3);
  }
  // Without a procedure, data past the buffer is not there.
  std::unique_ptr<CompoundFile> file;
  // 2048 bytes cover the header, the table and both directory sectors, so the open succeeds. "two"
  // starts at byte 2560, past the buffer though within the stated size.
  ASSERT_EQ(CompoundFile::open(std::make_unique<MemoryByteSource>(b.bytes.data(), 2048, DataLoadingRecord{}, b.bytes.size()), &file), 0);
  std::vector<uint8_t> got;
  EXPECT_EQ(readStream(*file, "two", &got), kDataExhausted);
}

TEST(CompoundFile, NamesFoldToEightBits) {
  // Lays the units out as a 64-byte directory name, low byte first or, when swapped, high byte
  // first. The unused rest stays zero and ends the name.
  const auto fold = [](std::vector<uint16_t> units, bool swapped) {
    std::array<uint8_t, 64> raw{};
    for (std::size_t i = 0; i < units.size(); ++i) {
      raw[2 * i] = static_cast<uint8_t>(swapped ? units[i] >> 8 : units[i]);
      raw[2 * i + 1] = static_cast<uint8_t>(swapped ? units[i] : units[i] >> 8);
    }
    return foldName(raw);
  };
  EXPECT_EQ(fold({'R', 'e', 's'}, false), "Res");
  EXPECT_EQ(fold({'R', 'e', 's'}, true), "Res");
  EXPECT_EQ(fold({5, 'I', 'm'}, false), "\x05Im");
  EXPECT_EQ(fold({5, 'I', 'm'}, true), "");  // a swapped first unit at or below 0x25
}

// gsf writes small streams into the mini stream, inside nested storages.
TEST(CompoundFile, MiniStreamsOfAnIndependentWriter) {
  if (!interop::haveTool("gsf")) GTEST_SKIP() << "gsf missing";
  interop::TempDir dir;
  fs::create_directories(dir.path() / "in" / "store");
  // The usual cut-off for mini streams is 4096 bytes, so 3000 and 65 go into the mini stream and
  // 9000 into regular sectors. 65 bytes need a second 64-byte mini sector for the last byte.
  const auto small = pattern(3000, 9), large = pattern(9000, 4), tiny = pattern(65, 5);
  interop::writeFile(dir.path() / "in" / "store" / "small", small);
  interop::writeFile(dir.path() / "in" / "store" / "large", large);
  interop::writeFile(dir.path() / "in" / "\x05tiny", tiny);
  // The shell's printf produces the control byte 5 that starts the file name, matching the file
  // written just above.
  const auto made = interop::run("cd " + interop::quote(dir.path() / "in") + " && gsf createole ../out.cfb store \"$(printf '\\005tiny')\"");
  ASSERT_EQ(made.status, 0) << made.output;
  const auto bytes = interop::readFile(dir.path() / "out.cfb");
  std::unique_ptr<CompoundFile> file;
  ASSERT_EQ(openMemory(bytes, &file), 0);
  Storage store;
  ASSERT_EQ(file->root().openStorage("store", &store), 0);
  std::unique_ptr<Stream> s;
  std::vector<uint8_t> got;
  ASSERT_EQ(store.openStream("small", &s), 0);
  ASSERT_EQ(s->readAll(&got, 1u << 20), 0);
  EXPECT_EQ(got, small);
  ASSERT_EQ(store.openStream("large", &s), 0);
  ASSERT_EQ(s->readAll(&got, 1u << 20), 0);
  EXPECT_EQ(got, large);
  ASSERT_EQ(file->root().openStream("\x05tiny", &s), 0);
  ASSERT_EQ(s->readAll(&got, 1u << 20), 0);
  EXPECT_EQ(got, tiny);
  EXPECT_EQ(file->root().openStorage("\x05tiny", &store), kCannotOpen);  // a stream, not a storage
}

// ---- Property sets -----------------------------------------------------------

std::vector<uint8_t> propertySet(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& values) {
  ByteWriter w(ByteOrder::little);
  // The header up to here is 48 bytes, and its last word gives that same 48 as the place of the
  // one section.
  w.u16(0xFFFE), w.u16(0), w.u32(0x00020005), w.zeros(16), w.u32(1), w.zeros(16), w.u32(48);
  // The section opens with its size and count, 8 bytes, and then 8 per property. With eight
  // properties the first value is at 72.
  const uint32_t index = 8 + 8 * static_cast<uint32_t>(values.size());
  uint32_t size = index;
  for (const auto& v : values) size += static_cast<uint32_t>(v.second.size());
  w.u32(size), w.u32(static_cast<uint32_t>(values.size()));
  uint32_t offset = index;
  // Offsets count from the start of the section, not of the stream. This loop and the next must go
  // through the values in the same order, or the offsets point at the wrong data.
  for (const auto& v : values) w.u32(v.first), w.u32(offset), offset += static_cast<uint32_t>(v.second.size());
  for (const auto& v : values) w.append(v.second);
  return w.take();
}
// A type word followed by 32-bit words. Bytes and text have to be packed into words by hand,
// lowest byte first, so 0x04030201 stands for 1, 2, 3, 4.
std::vector<uint8_t> value(uint32_t type, std::initializer_list<uint32_t> words) {
  ByteWriter w(ByteOrder::little);
  w.u32(type);
  for (uint32_t x : words) w.u32(x);
  return w.take();
}
// Copies the bit pattern so that a float can go into the list of words unchanged.
uint32_t floatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(PropertySet, ValuesByTypeReadAgainOnEveryRequest) {
  // Vectors, byte blocks and text carry a count before their data. The text's count of 3 includes
  // the terminating zero, which the result drops. The variant holds a second type word before its
  // value.
  const auto bytes = propertySet({
      {1, value(0x13, {70})},
      {2, value(4, {floatBits(1.5f)})},
      {3, value(0x1004, {2, floatBits(0.25f), floatBits(-2.0f)})},
      {4, value(0x41, {5, 0x04030201, 0x05})},
      {5, value(0x1F, {3, 0x00620061, 0})},     // "ab"
      {6, value(0x1013, {0x40000000})},        // a count the stream cannot hold
      {7, value(0x99, {1})},                    // unknown type
      {8, value(0x0C, {0x03, 0xFFFFFFFF})},     // a variant holding -1
  });
  std::unique_ptr<PropertySet> set;
  ASSERT_EQ(PropertySet::fromBytes(bytes, &set), 0);
  EXPECT_EQ(set->int32(1), 70);
  // The same request again: reading a value must not use it up.
  EXPECT_EQ(set->int32(1), 70);
  EXPECT_EQ(set->real(2), 1.5f);
  const auto v = set->get(3);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->reals, (std::vector<double>{0.25, -2.0}));
  EXPECT_EQ(set->get(4)->bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(set->get(5)->text, u"ab");
  // 0x40000000 elements of 4 bytes come to 2^32, which wraps to 0 in 32 bits, so a check on the
  // product has to be made in a wider type.
  EXPECT_FALSE(set->get(6));
  EXPECT_FALSE(set->get(7));
  EXPECT_EQ(set->int32(8), -1);
  EXPECT_FALSE(set->get(9));
  // A section whose count passes the stream is refused.
  auto broken = bytes;
  // Byte 52 is the section's count, 4 bytes into the section at 48.
  put32(broken, 52, 0x10000000);
  EXPECT_NE(PropertySet::fromBytes(broken, &set), 0);
}

// ---- What the drawing chooses -------------------------------------------------

TEST(FlashPixDrawing, ResolutionChoice) {
  FlashPixInfo info;
  // Six levels, each half the one above: 1200 lines at index 5, then 600 at 4, 300 at 3, down to
  // index 0.
  info.width = 1600, info.height = 1200, info.resolutions = 6;
  // For image 1 the drawn height, times the matrix scale and a share set by the accuracy, picks
  // the smallest level that still has enough lines. At accuracy 0x100, 800 lines count as 560 and
  // the 600-line level serves; at 0x300, 601 lines are one too many for it.
  const struct {
    int32_t index, accuracy, height;
    double scale;  // 0: no matrix
    int32_t resolution;
  } cases[] = {
      {1, 0x300, 1200, 0, 5},    // full size: the full resolution
      {1, 0x300, 600, 0, 4},     // half size: one below
      {1, 0x300, 601, 0, 5},     // just over half: the full one
      {1, 0x300, 1200, 0.5, 4},  // half through the matrix
      {1, 0x300, 1200, -1, 5},   // turned half round: still full size
      {1, 0, 800, 0, 3},         // accuracy 0: 800 lines are drawn from 240 (the 300-line level)
      {1, 0x100, 800, 0, 4},     // accuracy 0x100: 70 per cent
      {1, 0x300, 10, 0, 0},      // smaller than every level: the smallest
      {3, 0x300, 1200, 0, 2},    // image k is resolution k - 1
  };
  for (const auto& c : cases) {
    ResolutionChoice choice;
    std::optional<MatrixScale> m;
    // The same factor on both axes. With -1 the picture is turned and not shrunk, so the choice
    // must go by the size of the factor and ignore its sign.
    if (c.scale) m = MatrixScale{c.scale, 0, 0, c.scale};
    ASSERT_EQ(chooseResolution(c.index, c.accuracy, info, 1600, c.height, m, &choice), 0);
    EXPECT_EQ(choice.index, c.resolution) << c.index << " " << c.accuracy << " " << c.height;
  }
  ResolutionChoice choice;
  // Image 7 would be resolution 6, and the highest here is 5.
  EXPECT_EQ(chooseResolution(7, 0x300, info, 100, 100, std::nullopt, &choice), kBadParameter);
  EXPECT_EQ(chooseResolution(1, 0x300, info, 100, 0, std::nullopt, &choice), kBadParameter);
  // With a single level there is nothing to choose, however small the drawing.
  info.resolutions = 1;
  ASSERT_EQ(chooseResolution(1, 0x300, info, 100, 100, std::nullopt, &choice), 0);
  EXPECT_EQ(choice.index, 0);
}

TEST(FlashPixDrawing, RegionsAlignToTheTileGrid) {
  Region g;
  // A source of (10, 20)-(100, 150) of a 200 x 200 descriptor at a 100 x 100
  // resolution: (5, 10)-(50, 75), aligned to (0, 0)-(64, 128).
  ASSERT_EQ(alignRegion(10, 20, 100, 150, 200, 200, 100, 100, &g), 0);
  // Edges round outwards to multiples of 64: 5 and 10 go down to 0, 50 goes up to 64 and 75 to
  // 128. The source edges stay exact.
  EXPECT_EQ(std::vector<int32_t>({g.top, g.left, g.bottom, g.right}), (std::vector<int32_t>{0, 0, 64, 128}));
  EXPECT_EQ(std::vector<int32_t>({g.srcTop, g.srcLeft, g.srcBottom, g.srcRight}), (std::vector<int32_t>{5, 10, 50, 75}));
  // Past the resolution: limited to it.
  ASSERT_EQ(alignRegion(0, 0, 400, 400, 200, 200, 100, 100, &g), 0);
  EXPECT_EQ(g.srcBottom, 100);
  // The limit applies before the rounding, so the aligned region may reach past the resolution's
  // 100 lines while the source region does not.
  EXPECT_EQ(g.bottom, 128);
  // A descriptor dimension of 0 gives no ratio to scale by and is refused.
  EXPECT_EQ(alignRegion(0, 0, 1, 1, 0, 200, 100, 100, &g), kBadParameter);
  // The sharpen strength grows as the drawing shrinks the resolution.
  EXPECT_GT(mtfValue(1200, 600, 600, 300, 300), mtfValue(1200, 600, 600, 600, 600));
}

TEST(FlashPixColor, ConversionKinds) {
  const Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix4 twist = identity;
  // One element off the diagonal is enough for the matrix to count as a real twist.
  twist[1] = 0.5f;
  // A contrast of 1 with an identity matrix needs no conversion, as if neither were given. When
  // both contrast and twist are real, one combined kind covers them, and grey has separate kinds
  // for 8-bit and 32-bit output.
  const struct {
    uint32_t layout;
    std::optional<float> contrast;
    std::optional<Matrix4> twist;
    bool eight;
    Conversion kind;
  } cases[] = {
      {layout::kRGB, std::nullopt, std::nullopt, false, Conversion::none},
      {layout::kRGB, 1.0f, identity, false, Conversion::none},
      {layout::kYCC, std::nullopt, std::nullopt, false, Conversion::yccTable},
      {layout::kYCCA, std::nullopt, std::nullopt, false, Conversion::ycca},
      {layout::kGrey, 2.0f, std::nullopt, true, Conversion::contrastGrey8},
      {layout::kGreyOpacity, 2.0f, std::nullopt, false, Conversion::contrastGrey32},
      {layout::kYCC, 2.0f, std::nullopt, false, Conversion::yccContrast},
      {layout::kRGBA, 2.0f, std::nullopt, false, Conversion::contrastRGB},
      {layout::kRGB, 2.0f, twist, false, Conversion::twistContrast},
      {layout::kYCCA, std::nullopt, twist, false, Conversion::twistYCC},
      {layout::kRGB, std::nullopt, twist, false, Conversion::twistRGB},
  };
  for (const auto& c : cases) {
    ColorSettings s{c.layout, c.contrast, c.twist, c.eight};
    Conversion kind;
    ASSERT_EQ(chooseConversion(s, &kind), 0);
    EXPECT_EQ(kind, c.kind) << c.layout;
  }
  Conversion kind;
  // Opacity alone has no colour for the contrast to act on, so the request is refused.
  EXPECT_EQ(chooseConversion({layout::kOpacity, 2.0f, std::nullopt, true}, &kind), kUnsupportedLayout);
  ColorTables tables;
  // ((e / 256) / 0.43)^c x 0.43, truncated to 1/256, at most 0.999.
  const auto& two = tables.contrastTable(2.0f);
  // For entry 64, (0.25 / 0.43)^2 x 0.43 is about 0.145, and times 256 that is 37.2, cut to 37.
  // Entry 200 comes to about 1.42, so the limit of 0.999 gives 255.
  EXPECT_EQ(std::vector<int>({two[0], two[64], two[128], two[200], two[255]}), (std::vector<int>{0, 37, 148, 255, 255}));
}

TEST(FlashPixColor, ColourDescriptors) {
  // The upper half of a word gives the colour space, 1 for grey, 2 for YCC and 3 for RGB, and the
  // lower half the channel, with 0x7FFE for opacity. Channels must share a space and come in
  // order. Grey with opacity takes 32 bits and not 16.
  const struct {
    std::vector<uint32_t> words;
    Result result;
    uint32_t layout;
    uint16_t bits;
  } cases[] = {
      {{0x80010000}, 0, layout::kGrey, 8},
      {{0x00007FFE}, 0, layout::kOpacity, 8},
      {{0x00018000, 0x00017FFE}, 0, layout::kGreyOpacity, 32},
      {{0x80030000, 0x80030001, 0x80030002}, 0, layout::kRGB, 24},
      {{0x00020000, 0x00020001, 0x00020002}, 0, layout::kYCC, 24},
      {{0x00038000, 0x00038001, 0x00038002, 0x00007FFE}, 0, layout::kRGBA, 32},
      {{0x00030000, 0x00020001, 0x00030002}, kUnsupportedLayout, 0, 0},  // mixed spaces
      {{0x00030000, 0x00030002, 0x00030001}, kUnsupportedLayout, 0, 0},  // channels out of order
  };
  for (const auto& c : cases) {
    // Two words come first, the second being the channel count, and then one word per channel.
    std::vector<uint8_t> blob(8 + 4 * c.words.size());
    put32(blob, 0, 1);
    put32(blob, 4, static_cast<uint32_t>(c.words.size()));
    for (std::size_t i = 0; i < c.words.size(); ++i) put32(blob, 8 + 4 * i, c.words[i]);
    ColorDescriptor d;
    EXPECT_EQ(parseColorDescriptor(blob, &d), c.result) << std::hex << c.words[0];
    if (c.result == 0) {
      EXPECT_EQ(d.layout, c.layout);
      EXPECT_EQ(d.bitsPerPixel, c.bits);
    }
  }
  // The channel count must match the blob's size (the malformed sample
  // file says five channels in a blob of one).
  std::vector<uint8_t> five = {1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 1, 0x80};
  ColorDescriptor d;
  EXPECT_EQ(parseColorDescriptor(five, &d), kUnsupportedLayout);
}

TEST(FlashPixColor, InformationRecordRoundTrips) {
  FlashPixInfo f;
  f.height = 46, f.width = 70, f.resolutions = 2, f.levelCount = 2, f.displayWidth = 2.5f, f.contrast = 1.25f;
  f.hasRegion = true, f.region = {0.1f, 0.2f, 0.3f, 0.4f};
  f.twist[5] = 2.0f, f.hasTwist = true, f.layout = layout::kYCCA, f.opacity = true, f.bitsPerPixel = 32;
  const auto bytes = f.encode();
  // The height comes first as a 32-bit field, so its low byte is the fourth.
  EXPECT_EQ(bytes[3], 46);  // big-endian
  const auto g = FlashPixInfo::decode(bytes);
  ASSERT_TRUE(g);
  // Encoding the decoded record again compares the whole encoded form at once, without a
  // comparison for the record type.
  EXPECT_EQ(g->encode(), bytes);
  EXPECT_EQ(g->region[3], 0.4f);
  // Input cut to 100 bytes gives no record at all instead of one filled in part.
  EXPECT_FALSE(FlashPixInfo::decode(std::span<const uint8_t>(bytes.data(), 100)));
}

}  // namespace
}  // namespace velumar::flashpix
