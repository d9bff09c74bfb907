// Code lists of ITU-T T.4 (tables 1, 2 and 3 of the recommendation: the
// terminating codes, the make-up codes and the extended make-up codes shared
// by both colours) and the two-dimensional mode codes (T.4 table 4, used
// unchanged by T.6), and the lookup tables the fax decoder builds from them
// at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velumar::tiff::fax {

struct Code {
  uint16_t bits;   // the code word, right-aligned
  uint8_t length;  // in bits
  int16_t value;   // run length, or a Mode for the mode codes
};

// Two-dimensional coding modes (T.4, section 4.2.1.3.2).
enum class Mode : uint8_t {
  pass,
  horizontal,
  v0,
  vr1,
  vr2,
  vr3,
  vl1,
  vl2,
  vl3,
  extension,  // 0000001xxx: uncompressed mode and other extensions
  zeros,      // seven zero bits: an EOL, or nothing valid
  invalid,
};

// An EOL is eleven zeros and a one; Group 3 fill bits add more zeros in
// front of it (T.4, section 4.1.2).
inline constexpr unsigned kEolZeros = 11;

// Code lists. Each list is prefix-free; tables built from them check that at
// compile time.
extern const std::array<Code, 104> kWhiteCodes;  // 64 terminating, 27 make-up, 13 extended make-up
extern const std::array<Code, 104> kBlackCodes;
extern const std::array<Code, 10> kModeCodes;    // the extension code as its 7-bit prefix

// Lookup tables indexed by the next kWhiteBits / kBlackBits / kModeBits bits
// of the stream, most significant first, long enough for the longest code of
// each list (white 12 bits, black 13, modes 7).
//
// Run entries: bits 0-3 hold the code length, bits 4-15 the run length
// (0 to 2560), or one of the special values below.
inline constexpr unsigned kWhiteBits = 12;
inline constexpr unsigned kBlackBits = 13;
inline constexpr unsigned kModeBits = 7;
inline constexpr uint16_t kRunEol = 0xFFF;      // an EOL of 'length' bits
inline constexpr uint16_t kRunZeros = 0xFFE;    // all index bits zero: an EOL with fill, or garbage
inline constexpr uint16_t kRunInvalid = 0xFFD;  // no code starts with these bits
inline constexpr uint16_t kMaxRun = 2560;

constexpr unsigned runLength(uint16_t entry) { return entry & 0xFu; }
constexpr uint16_t runValue(uint16_t entry) { return static_cast<uint16_t>(entry >> 4); }

// Mode entries: bits 0-3 the code length, bits 4-7 the Mode.
constexpr unsigned modeLength(uint8_t entry) { return entry & 0xFu; }
constexpr Mode modeOf(uint8_t entry) { return static_cast<Mode>(entry >> 4); }

extern const std::array<uint16_t, 1u << kWhiteBits> kWhiteTable;
extern const std::array<uint16_t, 1u << kBlackBits> kBlackTable;
extern const std::array<uint8_t, 1u << kModeBits> kModeTable;

// 256-entry bit reversal, for FillOrder 2 data.
extern const std::array<uint8_t, 256> kBitReverse;

}  // namespace velumar::tiff::fax
