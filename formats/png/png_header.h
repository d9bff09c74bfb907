// The signature and the chunks before the image data, in the order the
// compressor writes them: IHDR, gAMA, sBIT, iCCP, PLTE, pHYs, tEXt, tIME.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "formats/png/png_layout.h"
#include "velumar/bytes.h"
#include "formats/common/status.h"
#include "velumar/errors.h"
#include "velumar/types.h"

namespace velumar::png {

// A moment in UTC, as the host's clock gives it (tIME, PNG section 11.3.6.1).
struct PngTime {
  uint16_t year = 0;
  uint8_t month = 1;  // 1-12
  uint8_t day = 1;    // 1-31
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
};

// One colour table entry of the host: 16-bit components, of which PLTE keeps
// the high bytes.
struct PaletteEntry {
  uint16_t red = 0;
  uint16_t green = 0;
  uint16_t blue = 0;
};

// The host's colour tables hold at most this many entries.
inline constexpr std::size_t kMaxPaletteEntries = 256;

// gAMA value written with every image: 40000, a file gamma of 0.4.
inline constexpr uint32_t kGammaValue = 40000;

// One inch in metres as a 0.32 fixed-point fraction: dividing a 16.16
// resolution in dots per inch by it gives pixels per metre.
inline constexpr int32_t kMetresPerInchFraction = 0x06809D49;

// Pixels per metre for pHYs from a 16.16 resolution in dots per inch,
// rounded to nearest (72 dpi gives 2835). A resolution that is not positive
// counts as 72 dpi: pHYs cannot express it.
uint32_t pixelsPerMetre(Fixed dotsPerInch);

// The host version word as text: 0x06518000 gives "6.5.1", 0x07012003
// "7.0.1d3" (major in the top byte, minor and bug-fix nibbles, stage byte
// 0x20 d, 0x40 a, 0x60 b, 0x80 final, then the release number).
std::string hostVersionText(uint32_t version);

// tEXt "Software" text: "Velumar ", the host version and a space when the
// version is known, then "(Win32)".
std::string softwareText(std::optional<uint32_t> hostVersion);

// The iCCP keyword for a profile: the ASCII description of a version 2
// profile's 'desc' tag, or "Profile". The text is made a valid PNG keyword
// (PNG section 11.3.4.3: 1 to 79 printable Latin-1 characters, no leading,
// trailing or doubled spaces).
std::string iccProfileKeyword(std::span<const uint8_t> profile);

// sBIT of an RGB image whose source was a 16-bit direct format: 5, 6, 5 for
// L565 and 5, 5, 5 for the others; nothing for any other image.
std::optional<std::array<uint8_t, 3>> significantBits(ColourType type, OSType firstSourceFormat);

struct HeaderInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelLayout layout;
  bool interlaced = false;
  OSType firstSourceFormat = 0;                // the source format first seen by the instance (sBIT)
  bool hasProfile = false;                     // write iCCP
  std::string profileKeyword;                  // from iccProfileKeyword
  std::span<const uint8_t> compressedProfile;  // the profile as a zlib stream
  std::span<const PaletteEntry> palette;       // the colour table of a palette image
  Fixed horizontalResolution = k72dpi;
  Fixed verticalResolution = k72dpi;
  std::optional<uint32_t> hostVersion;
  PngTime time;
};

// Appends the signature and the header chunks. A palette image needs a
// colour table of 1 to 256 entries (else -50); PLTE keeps the first
// 2^bit depth of them, the most a PNG palette of that depth may hold.
Status appendHeader(ByteWriter& writer, const HeaderInfo& info);

}  // namespace velumar::png
