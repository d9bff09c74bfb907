#include "formats/tiff/fax_tables.h"

#include <map>
#include <span>
#include <utility>
#include <vector>

#include "formats/tiff/fax.h"

namespace velumar::tiff::fax {
namespace {

// A code from its text, so the lists below read like the tables of T.4.
constexpr Code code(const char* text, int value) {
  uint16_t bits = 0;
  uint8_t length = 0;
  for (; *text; ++text) {
    bits = static_cast<uint16_t>((bits << 1) | (*text == '1' ? 1 : 0));
    ++length;
  }
  return Code{bits, length, static_cast<int16_t>(value)};
}

// T.4 table 3 (extended make-up codes, the same for both colours).
#define VELUMAR_FAX_EXTENDED_MAKEUP                                                       \
  code("00000001000", 1792), code("00000001100", 1856), code("00000001101", 1920),       \
      code("000000010010", 1984), code("000000010011", 2048), code("000000010100", 2112), \
      code("000000010101", 2176), code("000000010110", 2240), code("000000010111", 2304), \
      code("000000011100", 2368), code("000000011101", 2432), code("000000011110", 2496), \
      code("000000011111", 2560)

}  // namespace

// T.4 tables 1 (terminating) and 2 (make-up), white.
constexpr std::array<Code, 104> kWhiteCodesData = {
    code("00110101", 0),    code("000111", 1),      code("0111", 2),        code("1000", 3),
    code("1011", 4),        code("1100", 5),        code("1110", 6),        code("1111", 7),
    code("10011", 8),       code("10100", 9),       code("00111", 10),      code("01000", 11),
    code("001000", 12),     code("000011", 13),     code("110100", 14),     code("110101", 15),
    code("101010", 16),     code("101011", 17),     code("0100111", 18),    code("0001100", 19),
    code("0001000", 20),    code("0010111", 21),    code("0000011", 22),    code("0000100", 23),
    code("0101000", 24),    code("0101011", 25),    code("0010011", 26),    code("0100100", 27),
    code("0011000", 28),    code("00000010", 29),   code("00000011", 30),   code("00011010", 31),
    code("00011011", 32),   code("00010010", 33),   code("00010011", 34),   code("00010100", 35),
    code("00010101", 36),   code("00010110", 37),   code("00010111", 38),   code("00101000", 39),
    code("00101001", 40),   code("00101010", 41),   code("00101011", 42),   code("00101100", 43),
    code("00101101", 44),   code("00000100", 45),   code("00000101", 46),   code("00001010", 47),
    code("00001011", 48),   code("01010010", 49),   code("01010011", 50),   code("01010100", 51),
    code("01010101", 52),   code("00100100", 53),   code("00100101", 54),   code("01011000", 55),
    code("01011001", 56),   code("01011010", 57),   code("01011011", 58),   code("01001010", 59),
    code("01001011", 60),   code("00110010", 61),   code("00110011", 62),   code("00110100", 63),
    code("11011", 64),      code("10010", 128),     code("010111", 192),    code("0110111", 256),
    code("00110110", 320),  code("00110111", 384),  code("01100100", 448),  code("01100101", 512),
    code("01101000", 576),  code("01100111", 640),  code("011001100", 704), code("011001101", 768),
    code("011010010", 832), code("011010011", 896), code("011010100", 960), code("011010101", 1024),
    code("011010110", 1088), code("011010111", 1152), code("011011000", 1216),
    code("011011001", 1280), code("011011010", 1344), code("011011011", 1408),
    code("010011000", 1472), code("010011001", 1536), code("010011010", 1600),
    code("011000", 1664),   code("010011011", 1728),
    VELUMAR_FAX_EXTENDED_MAKEUP,
};

// T.4 tables 1 and 2, black.
constexpr std::array<Code, 104> kBlackCodesData = {
    code("0000110111", 0),     code("010", 1),            code("11", 2),
    code("10", 3),             code("011", 4),            code("0011", 5),
    code("0010", 6),           code("00011", 7),          code("000101", 8),
    code("000100", 9),         code("0000100", 10),       code("0000101", 11),
    code("0000111", 12),       code("00000100", 13),      code("00000111", 14),
    code("000011000", 15),     code("0000010111", 16),    code("0000011000", 17),
    code("0000001000", 18),    code("00001100111", 19),   code("00001101000", 20),
    code("00001101100", 21),   code("00000110111", 22),   code("00000101000", 23),
    code("00000010111", 24),   code("00000011000", 25),   code("000011001010", 26),
    code("000011001011", 27),  code("000011001100", 28),  code("000011001101", 29),
    code("000001101000", 30),  code("000001101001", 31),  code("000001101010", 32),
    code("000001101011", 33),  code("000011010010", 34),  code("000011010011", 35),
    code("000011010100", 36),  code("000011010101", 37),  code("000011010110", 38),
    code("000011010111", 39),  code("000001101100", 40),  code("000001101101", 41),
    code("000011011010", 42),  code("000011011011", 43),  code("000001010100", 44),
    code("000001010101", 45),  code("000001010110", 46),  code("000001010111", 47),
    code("000001100100", 48),  code("000001100101", 49),  code("000001010010", 50),
    code("000001010011", 51),  code("000000100100", 52),  code("000000110111", 53),
    code("000000111000", 54),  code("000000100111", 55),  code("000000101000", 56),
    code("000001011000", 57),  code("000001011001", 58),  code("000000101011", 59),
    code("000000101100", 60),  code("000001011010", 61),  code("000001100110", 62),
    code("000001100111", 63),  code("0000001111", 64),    code("000011001000", 128),
    code("000011001001", 192), code("000001011011", 256), code("000000110011", 320),
    code("000000110100", 384), code("000000110101", 448), code("0000001101100", 512),
    code("0000001101101", 576), code("0000001001010", 640), code("0000001001011", 704),
    code("0000001001100", 768), code("0000001001101", 832), code("0000001110010", 896),
    code("0000001110011", 960), code("0000001110100", 1024), code("0000001110101", 1088),
    code("0000001110110", 1152), code("0000001110111", 1216), code("0000001010010", 1280),
    code("0000001010011", 1344), code("0000001010100", 1408), code("0000001010101", 1472),
    code("0000001011010", 1536), code("0000001011011", 1600), code("0000001100100", 1664),
    code("0000001100101", 1728),
    VELUMAR_FAX_EXTENDED_MAKEUP,
};

#undef VELUMAR_FAX_EXTENDED_MAKEUP

// T.4 table 4. The extension code is 0000001 followed by three bits that
// name the extension; the decoder needs only its prefix.
constexpr std::array<Code, 10> kModeCodesData = {
    code("0001", int(Mode::pass)),     code("001", int(Mode::horizontal)),
    code("1", int(Mode::v0)),          code("011", int(Mode::vr1)),
    code("000011", int(Mode::vr2)),    code("0000011", int(Mode::vr3)),
    code("010", int(Mode::vl1)),       code("000010", int(Mode::vl2)),
    code("0000010", int(Mode::vl3)),   code("0000001", int(Mode::extension)),
};

const std::array<Code, 104> kWhiteCodes = kWhiteCodesData;
const std::array<Code, 104> kBlackCodes = kBlackCodesData;
const std::array<Code, 10> kModeCodes = kModeCodesData;

namespace {

constexpr uint16_t runEntry(unsigned value, unsigned length) {
  return static_cast<uint16_t>((value << 4) | length);
}

// Fills every index whose leading bits are a code with that code's entry.
// Two codes claiming one index (a list that is not prefix-free) and codes
// longer than the index fail constant evaluation.
template <unsigned Bits>
constexpr std::array<uint16_t, 1u << Bits> buildRunTable(const std::array<Code, 104>& codes) {
  std::array<uint16_t, 1u << Bits> table{};
  for (auto& entry : table) entry = runEntry(kRunInvalid, 0);
  for (const Code& c : codes) {
    if (c.length > Bits || c.value < 0 || c.value > kMaxRun) throw "bad code";
    const unsigned spare = Bits - c.length;
    const unsigned first = unsigned{c.bits} << spare;
    for (unsigned i = 0; i < (1u << spare); ++i) {
      if (table[first + i] != runEntry(kRunInvalid, 0)) throw "code list is not prefix-free";
      table[first + i] = runEntry(static_cast<unsigned>(c.value), c.length);
    }
  }
  // Eleven or more zeros and a one: an EOL, its length counting the extra
  // fill zeros that fit in the index.
  for (unsigned zeros = kEolZeros; zeros < Bits; ++zeros) {
    const unsigned first = 1u << (Bits - 1 - zeros);
    for (unsigned i = first; i < 2 * first; ++i) {
      if (table[i] != runEntry(kRunInvalid, 0)) throw "code overlaps EOL";
      table[i] = runEntry(kRunEol, zeros + 1);
    }
  }
  table[0] = runEntry(kRunZeros, 0);
  return table;
}

// The only bit patterns no run code starts with are 8 to 10 zeros and a one
// (between the extended make-up codes and the EOL); anything else left
// invalid means a code is missing from the list.
template <std::size_t N>
constexpr bool onlyGapIsBeforeEol(const std::array<uint16_t, N>& table, unsigned bits) {
  for (unsigned i = 1; i < N; ++i) {
    unsigned zeros = 0;
    while (!(i & (1u << (bits - 1 - zeros)))) ++zeros;
    const bool invalid = table[i] == runEntry(kRunInvalid, 0);
    if (invalid != (zeros >= 8 && zeros < kEolZeros)) return false;
  }
  return true;
}

constexpr std::array<uint8_t, 1u << kModeBits> buildModeTable() {
  std::array<uint8_t, 1u << kModeBits> table{};
  constexpr uint8_t unset = 0xFF;
  for (auto& entry : table) entry = unset;
  for (const Code& c : kModeCodesData) {
    const unsigned spare = kModeBits - c.length;
    const unsigned first = unsigned{c.bits} << spare;
    for (unsigned i = 0; i < (1u << spare); ++i) {
      if (table[first + i] != unset) throw "mode codes are not prefix-free";
      table[first + i] = static_cast<uint8_t>((unsigned(c.value) << 4) | c.length);
    }
  }
  if (table[0] != unset) throw "mode code of seven zeros";
  table[0] = static_cast<uint8_t>(unsigned(Mode::zeros) << 4);
  for (uint8_t entry : table) {
    if (entry == unset) throw "mode codes are incomplete";
  }
  return table;
}

constexpr std::array<uint8_t, 256> buildBitReverse() {
  std::array<uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
    table[b] = static_cast<uint8_t>(r);
  }
  return table;
}

constexpr auto kWhiteTableData = buildRunTable<kWhiteBits>(kWhiteCodesData);
constexpr auto kBlackTableData = buildRunTable<kBlackBits>(kBlackCodesData);
static_assert(onlyGapIsBeforeEol(kWhiteTableData, kWhiteBits));
static_assert(onlyGapIsBeforeEol(kBlackTableData, kBlackBits));

}  // namespace

const std::array<uint16_t, 1u << kWhiteBits> kWhiteTable = kWhiteTableData;
const std::array<uint16_t, 1u << kBlackBits> kBlackTable = kBlackTableData;
const std::array<uint8_t, 1u << kModeBits> kModeTable = buildModeTable();
const std::array<uint8_t, 256> kBitReverse = buildBitReverse();

namespace {

// ---- The 'tift' resource: the same code lists as 8-bit pages -------------
//
// Each table is a trie of pages of 256 entries. A page stands for a prefix of
// 8k bits; entry x stands for that prefix followed by the 8 bits of x. The
// entry is (value, length) when a code ends within x, (first entry of the
// page for prefix + x, -1) when a code continues past x, and (0, -2) when no
// code starts with the bits. Runs of zeros lead to one page per 8 zeros up to
// 16 zeros; the page for 16 zeros also stands for any longer run and points
// to itself. Pages are numbered breadth first, children in the order of
// their index, which fixes the layout byte for byte.

constexpr int16_t kResourceEol = -4370;  // 0xEEEE
constexpr int16_t kResourceContinue = -1;
constexpr int16_t kResourceInvalid = -2;

struct Prefix {
  uint32_t bits;
  unsigned length;
  auto operator<=>(const Prefix&) const = default;
};

enum class EolRule {
  codesOnly,  // codes, plus EOL for eleven or more zeros and a one
  scan,       // the EOL scan: any other pattern ending in a one is value 0
};

class PageBuilder {
 public:
  PageBuilder(std::span<const Code> codes, EolRule rule) : codes_(codes), rule_(rule) {}

  std::vector<std::pair<int16_t, int16_t>> build() {
    pageOf(Prefix{0, 0});
    for (std::size_t page = 0; page < order_.size(); ++page) fill(order_[page]);
    return entries_;
  }

 private:
  static Prefix canonical(Prefix p) {
    // Sixteen or more zeros all lead to the same page.
    if (p.bits == 0 && p.length > 16) p.length = 16;
    return p;
  }

  int16_t pageOf(Prefix p) {
    p = canonical(p);
    auto [it, added] = pages_.emplace(p, order_.size());
    if (added) order_.push_back(p);
    return static_cast<int16_t>(it->second * 256);
  }

  void fill(Prefix p) {
    // Reserve this page's entries first, so children numbered while filling
    // it land after it.
    const std::size_t base = pages_.at(p) * 256;
    if (entries_.size() < base + 256) entries_.resize(base + 256);
    for (uint32_t x = 0; x < 256; ++x) entries_[base + x] = entryFor(p, x);
  }

  std::pair<int16_t, int16_t> entryFor(Prefix p, uint32_t x) {
    const uint32_t bits = (p.bits << 8) | x;
    const unsigned length = p.length + 8;
    for (const Code& c : codes_) {
      if (c.length <= p.length) continue;
      if (c.length <= length) {
        if ((bits >> (length - c.length)) == c.bits)
          return {c.value, static_cast<int16_t>(c.length - p.length)};
      }
    }
    bool continues = false;
    for (const Code& c : codes_) {
      if (c.length > length && (uint32_t{c.bits} >> (c.length - length)) == bits) continues = true;
    }
    if (continues) return {pageOf(Prefix{bits, length}), kResourceContinue};
    if (p.bits == 0) {
      if (x == 0) return {pageOf(Prefix{0, length}), kResourceContinue};
      unsigned lead = 0;
      while (!(x & (0x80u >> lead))) ++lead;
      const unsigned zeros = p.length + lead;
      const auto used = static_cast<int16_t>(lead + 1);
      if (zeros >= kEolZeros) return {kResourceEol, used};
      if (rule_ == EolRule::scan) return {0, used};
    } else if (rule_ == EolRule::scan) {
      unsigned lead = 0;
      while (!(x & (0x80u >> lead))) ++lead;
      return {0, static_cast<int16_t>(lead + 1)};
    }
    return {0, kResourceInvalid};
  }

  std::span<const Code> codes_;
  EolRule rule_;
  std::map<Prefix, std::size_t> pages_;
  std::vector<Prefix> order_;
  std::vector<std::pair<int16_t, int16_t>> entries_;
};

// The mode table of the resource numbers the modes as the decoder of the
// resource expects: 1 pass, 2 horizontal, 3 V(0), 4 to 6 VR1 to VR3, 7 to 9
// VL1 to VL3, 0 extension.
std::array<Code, 10> resourceModeCodes() {
  std::array<Code, 10> codes = kModeCodesData;
  for (Code& c : codes) {
    const auto mode = static_cast<Mode>(c.value);
    c.value = mode == Mode::extension ? int16_t{0} : static_cast<int16_t>(int(mode) + 1);
  }
  return codes;
}

}  // namespace
}  // namespace velumar::tiff::fax

namespace velumar::tiff {

std::vector<uint8_t> buildFaxTableResource() {
  using namespace fax;
  const auto modes = resourceModeCodes();
  const std::vector<std::pair<int16_t, int16_t>> tables[4] = {
      PageBuilder(kWhiteCodes, EolRule::codesOnly).build(),
      PageBuilder(kBlackCodes, EolRule::codesOnly).build(),
      PageBuilder(modes, EolRule::codesOnly).build(),
      PageBuilder({}, EolRule::scan).build(),
  };
  std::vector<uint8_t> out;
  out.reserve(kFaxTableResourceSize);
  auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&out](int16_t v) {
    const auto u = static_cast<uint16_t>(v);
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  put32(4);
  for (const auto& table : tables) put32(static_cast<uint32_t>(table.size()));
  for (const auto& table : tables) {
    for (auto [value, length] : table) put16(value), put16(length);
  }
  return out;
}

}  // namespace velumar::tiff
