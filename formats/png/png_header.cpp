#include "formats/png/png_header.h"

#include <algorithm>

#include "formats/png/png_chunks.h"

namespace velumar::png {
namespace {

void appendDigits(std::string& text, uint32_t value) { text += std::to_string(value); }

// ICC.1 (version 2) header and tag table: the profile signature 'acsp' at
// byte 36, the major version at byte 8, the tag count at 128 and 12-byte tag
// entries (signature, offset, size) from 132. A textDescriptionType starts
// with 'desc', 4 reserved bytes, then the ASCII count (terminator included)
// and the text.
constexpr std::size_t kIccVersionOffset = 8;
constexpr std::size_t kIccSignatureOffset = 36;
constexpr std::size_t kIccTagCountOffset = 128;
constexpr std::size_t kIccTagTableOffset = 132;
constexpr std::size_t kIccTagEntrySize = 12;
constexpr std::size_t kIccDescCountOffset = 8;
constexpr std::size_t kIccDescTextOffset = 12;
constexpr std::size_t kIccDescMinimumSize = 30;
constexpr std::size_t kIccDescMaxText = 255;
constexpr OSType kIccProfileSignature = fourcc("acsp");
constexpr OSType kIccDescTag = fourcc("desc");

// PNG keywords: 1 to 79 bytes of printable Latin-1 (PNG section 11.3.4.3).
constexpr std::size_t kMaxKeywordLength = 79;
constexpr const char* kDefaultProfileKeyword = "Profile";

bool isKeywordCharacter(uint8_t c) { return (c >= 32 && c <= 126) || c >= 161; }

std::string profileDescription(std::span<const uint8_t> profile) {
  ByteReader header(profile);
  if (!header.seek(kIccVersionOffset) || header.u8() != 2) return {};
  if (!header.seek(kIccSignatureOffset) || header.u32be() != kIccProfileSignature) return {};
  if (!header.seek(kIccTagCountOffset)) return {};
  const uint32_t count = header.u32be();
  if (!header.ok()) return {};
  // Entries past the profile's end are not read.
  const std::size_t entries = std::min<std::size_t>(count, header.remaining() / kIccTagEntrySize);
  for (std::size_t i = 0; i < entries; ++i) {
    ByteReader entry(profile.subspan(kIccTagTableOffset + i * kIccTagEntrySize, kIccTagEntrySize));
    const uint32_t signature = entry.u32be();
    const uint32_t offset = entry.u32be();
    if (signature != kIccDescTag || uint64_t{offset} + kIccDescMinimumSize > profile.size()) continue;
    ByteReader data(profile.subspan(offset));
    if (data.u32be() != kIccDescTag) continue;
    data.skip(kIccDescCountOffset - 4);
    const uint32_t textCount = data.u32be();
    if (!data.ok()) continue;
    data.seek(kIccDescTextOffset);
    // The count includes the text's terminating zero.
    std::size_t length = textCount == 0 ? 0 : textCount - 1;
    length = std::min({length, kIccDescMaxText, data.remaining()});
    const auto text = data.bytes(length);
    return std::string(text.begin(), text.end());
  }
  return {};
}

// Makes text a valid keyword: it ends at a zero byte, other characters that
// a keyword may not hold become spaces, and runs of spaces collapse to one
// with none at either end.
std::string keywordFrom(const std::string& text) {
  std::string keyword;
  bool pendingSpace = false;
  for (const char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    if (c == 0) break;
    if (c == ' ' || !isKeywordCharacter(c)) {
      pendingSpace = !keyword.empty();
      continue;
    }
    if (pendingSpace) {
      if (keyword.size() + 1 >= kMaxKeywordLength) break;
      keyword += ' ';
      pendingSpace = false;
    }
    if (keyword.size() >= kMaxKeywordLength) break;
    keyword += ch;
  }
  return keyword;
}

}  // namespace

uint32_t pixelsPerMetre(Fixed dotsPerInch) {
  if (dotsPerInch <= 0) dotsPerInch = k72dpi;
  // MakeFixedRatio(resolution, one inch in metres), rounded to nearest; the
  // quotient of a 16.16 value by a 0.32 fraction is at most 2^31 / 0.0254.
  const int64_t numerator = int64_t{dotsPerInch} << 16;
  return static_cast<uint32_t>((numerator + kMetresPerInchFraction / 2) / kMetresPerInchFraction);
}

std::string hostVersionText(uint32_t version) {
  std::string text;
  const uint32_t majorHigh = version >> 28;
  if (majorHigh != 0) appendDigits(text, majorHigh);
  appendDigits(text, (version >> 24) & 0xFu);
  text += '.';
  appendDigits(text, (version >> 20) & 0xFu);
  const uint32_t bugFix = (version >> 16) & 0xFu;
  if (bugFix != 0) {
    text += '.';
    appendDigits(text, bugFix);
  }
  switch ((version >> 8) & 0xFFu) {
    case 0x20:
      text += 'd';
      break;
    case 0x40:
      text += 'a';
      break;
    case 0x60:
      text += 'b';
      break;
    case 0x80:
      return text;
    default:
      break;
  }
  const uint32_t releaseHigh = (version >> 4) & 0xFu;
  if (releaseHigh != 0) appendDigits(text, releaseHigh);
  appendDigits(text, version & 0xFu);
  return text;
}

std::string softwareText(std::optional<uint32_t> hostVersion) {
  std::string text = "Velumar ";
  if (hostVersion) text += hostVersionText(*hostVersion) + ' ';
  text += "(Win32)";
  return text;
}

std::string iccProfileKeyword(std::span<const uint8_t> profile) {
  std::string keyword = keywordFrom(profileDescription(profile));
  return keyword.empty() ? kDefaultProfileKeyword : keyword;
}

std::optional<std::array<uint8_t, 3>> significantBits(ColourType type, OSType firstSourceFormat) {
  if (type != ColourType::rgb) return std::nullopt;
  if (firstSourceFormat == kFormatL565) return std::array<uint8_t, 3>{5, 6, 5};
  if (firstSourceFormat == 16 || firstSourceFormat == kFormatL555) return std::array<uint8_t, 3>{5, 5, 5};
  return std::nullopt;
}

Status appendHeader(ByteWriter& writer, const HeaderInfo& info) {
  const bool palette = info.layout.colourType == ColourType::palette;
  if (palette && (info.palette.empty() || info.palette.size() > kMaxPaletteEntries))
    return badRequest("palette missing or too long");
  if (info.width == 0 || info.height == 0 || info.width > kMaxChunkLength || info.height > kMaxChunkLength) {
    return badRequest("image size outside what a PNG holds");
  }

  writer.append(kPngSignature);
  {
    ChunkBuilder chunk(writer, kChunkIHDR);
    writer.u32be(info.width);
    writer.u32be(info.height);
    writer.u8(info.layout.bitDepth);
    writer.u8(static_cast<uint8_t>(info.layout.colourType));
    writer.u8(0);  // compression method: deflate
    writer.u8(0);  // filter method: the five adaptive filters
    writer.u8(info.interlaced ? 1 : 0);
    VELUMAR_TRY(chunk.finish());
  }
  {
    ChunkBuilder chunk(writer, kChunkGAMA);
    writer.u32be(kGammaValue);
    VELUMAR_TRY(chunk.finish());
  }
  if (const auto bits = significantBits(info.layout.colourType, info.firstSourceFormat)) {
    ChunkBuilder chunk(writer, kChunkSBIT);
    writer.append(*bits);
    VELUMAR_TRY(chunk.finish());
  }
  if (info.hasProfile) {
    ChunkBuilder chunk(writer, kChunkICCP);
    writer.append(info.profileKeyword.data(), info.profileKeyword.size());
    writer.u8(0);  // keyword terminator
    writer.u8(0);  // compression method: deflate
    writer.append(info.compressedProfile);
    VELUMAR_TRY(chunk.finish());
  }
  if (palette) {
    const std::size_t entries = std::min(info.palette.size(), std::size_t{1} << info.layout.bitDepth);
    ChunkBuilder chunk(writer, kChunkPLTE);
    for (const PaletteEntry& entry : info.palette.first(entries)) {
      writer.u8(static_cast<uint8_t>(entry.red >> 8));
      writer.u8(static_cast<uint8_t>(entry.green >> 8));
      writer.u8(static_cast<uint8_t>(entry.blue >> 8));
    }
    VELUMAR_TRY(chunk.finish());
  }
  {
    ChunkBuilder chunk(writer, kChunkPHYS);
    writer.u32be(pixelsPerMetre(info.horizontalResolution));
    writer.u32be(pixelsPerMetre(info.verticalResolution));
    writer.u8(1);  // unit: metre
    VELUMAR_TRY(chunk.finish());
  }
  {
    // PNG section 11.3.4.3: the text is not zero-terminated; a zero byte in
    // it makes the chunk invalid.
    static constexpr char kKeyword[] = "Software";
    const std::string text = softwareText(info.hostVersion);
    ChunkBuilder chunk(writer, kChunkTEXT);
    writer.append(kKeyword, sizeof kKeyword);  // the keyword and its zero separator
    writer.append(text.data(), text.size());
    VELUMAR_TRY(chunk.finish());
  }
  {
    ChunkBuilder chunk(writer, kChunkTIME);
    writer.u16be(info.time.year);
    writer.u8(info.time.month);
    writer.u8(info.time.day);
    writer.u8(info.time.hour);
    writer.u8(info.time.minute);
    writer.u8(info.time.second);
    VELUMAR_TRY(chunk.finish());
  }
  return Status::success();
}

}  // namespace velumar::png
