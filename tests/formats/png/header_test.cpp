/*
 * Tests what goes in front of the image data in a PNG file: first the conversions that make single
 * values (resolution, version text, profile keyword), then whole headers. The header tests start
 * from rgbInfo, change the fields under test and hand the result to header, which appends it to a
 * ByteWriter and splits the bytes into chunks again. Chunk order is checked through types, and
 * chunk content against literal bytes.
 */
#include <gtest/gtest.h>

#include "formats/png/png_header.h"
#include "png_test_support.h"

namespace velumar::png {
namespace {

using test::Bytes;

// Resolutions are 16.16 fixed-point dots per inch and an inch is 0.0254 metres: 96 << 16 is 96
// dpi, 96 / 0.0254 = 3779.53, so 3780. Zero and negative values give the 72 dpi result.
TEST(PixelsPerMetre, RoundsToNearest) {
  const std::pair<Fixed, uint32_t> cases[] = {
      {k72dpi, 2835},               // 2834.6
      {96 << 16, 3780},             // 3779.53
      {300 << 16, 11811},           // 11811.02
      {kFixedOne, 39},              // 39.37
      {(72 << 16) + 0x8000, 2854},  // 72.5 dpi: 2854.33
      {0x7FFFFFFF, 1290079},        // the largest resolution
      {0, 2835},                    // not expressible: 72 dpi
      {-(72 << 16), 2835},
  };
  for (const auto& [resolution, expected] : cases) EXPECT_EQ(pixelsPerMetre(resolution), expected) << resolution;
}

// The version is read as hexadecimal digits: 0x10204015 has major 10, minor 2, patch 0 (left out),
// stage 0x40 for 'a' and revision 15. Stage 0x80 with revision 0 adds nothing, while stage 0 puts
// the revision straight after the number, so 0x06400007 gives 6.47.
TEST(SoftwareText, FormatsTheHostVersion) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0x06408000, "6.4"},     {0x06518000, "6.5.1"}, {0x07012003, "7.0.1d3"},
      {0x10204015, "10.2a15"}, {0x05106002, "5.1b2"}, {0x06400007, "6.47"},
  };
  for (const auto& [version, text] : cases) EXPECT_EQ(hostVersionText(version), text) << std::hex << version;
  EXPECT_EQ(softwareText(0x06518000u), "Velumar 6.5.1 (Win32)");
  EXPECT_EQ(softwareText(std::nullopt), "Velumar (Win32)");
}

// A version 2 profile with the 'acsp' signature and a non-empty description supplies its own
// keyword; version 4, a missing signature, no bytes and an empty text each give Profile.
TEST(IccProfileKeyword, TakesAVersion2DescriptionOrProfile) {
  EXPECT_EQ(iccProfileKeyword(test::makeIccProfile(2, "sRGB IEC61966-2.1")), "sRGB IEC61966-2.1");
  EXPECT_EQ(iccProfileKeyword(test::makeIccProfile(4, "sRGB IEC61966-2.1")), "Profile");
  EXPECT_EQ(iccProfileKeyword(test::makeIccProfile(2, "sRGB", false)), "Profile");
  EXPECT_EQ(iccProfileKeyword({}), "Profile");
  EXPECT_EQ(iccProfileKeyword(test::makeIccProfile(2, "")), "Profile");
  // Made into a valid PNG keyword: no control characters, zero bytes,
  // leading, trailing or doubled spaces, at most 79 bytes.
  EXPECT_EQ(iccProfileKeyword(test::makeIccProfile(2, "  My\tprofile  v2 ")), "My profile v2");
  // The stored text count covers the whole string and its terminator, so it is the embedded zero,
  // not the count, that ends the keyword.
  EXPECT_EQ(iccProfileKeyword(test::makeIccProfile(2, std::string("Cut") + '\0' + "here")), "Cut");
  EXPECT_EQ(iccProfileKeyword(test::makeIccProfile(2, std::string(200, 'x'))), std::string(79, 'x'));
  // A cut at 79 bytes leaves 78 letters and a space, so the rule against trailing spaces must
  // still hold after the cut.
  EXPECT_EQ(iccProfileKeyword(test::makeIccProfile(2, std::string(78, 'x') + " yz")), std::string(78, 'x'));
}

TEST(IccProfileKeyword, ReadsNothingOutsideTheProfile) {
  const Bytes good = test::makeIccProfile(2, "Display");
  // The desc entry's offset beyond the end, its data not 'desc', a text
  // count past the end, a tag count far beyond the table: each stays inside
  // the profile's bytes (the sanitizer build checks the reads).
  Bytes farOffset = good;
  // 132 is the first tag entry, after the 128-byte header and the four-byte tag count; 12 skips
  // the 'wtpt' entry and 4 the 'desc' signature, which lands on the top byte of the offset.
  farOffset[132 + 12 + 4] = 0x7F;
  EXPECT_EQ(iccProfileKeyword(farOffset), "Profile");
  Bytes notDesc = good;
  notDesc[176] = 'X';
  EXPECT_EQ(iccProfileKeyword(notDesc), "Profile");
  Bytes longCount = good;
  // Top byte of the text count, behind the 'desc' type and four reserved bytes: 8 becomes
  // 0x40000008.
  longCount[176 + 8] = 0x40;
  EXPECT_EQ(iccProfileKeyword(longCount).substr(0, 7), "Display");
  Bytes manyTags = good;
  manyTags[128] = 0xFF;
  EXPECT_EQ(iccProfileKeyword(manyTags), "Display");
  // Every prefix in steps of seven bytes, so the cut falls in the header, the tag table and the
  // text in turn.
  for (std::size_t size = 0; size < good.size(); size += 7) {
    const std::string keyword = iccProfileKeyword(std::span(good).first(size));
    EXPECT_TRUE(keyword == "Profile" || keyword == "Display") << size;
  }
}

// Baseline for the header tests. The width has four different bytes and the two resolutions
// differ, so a swapped byte order or axis shows up; second 60 is the leap second that tIME
// permits. EXPECT is used because ASSERT needs a function returning void.
HeaderInfo rgbInfo() {
  HeaderInfo info;
  info.width = 0x01020304;
  info.height = 7;
  EXPECT_EQ(toResult(resolveLayout(24, 32, info.layout)), kNoError);
  info.firstSourceFormat = 32;
  info.horizontalResolution = k72dpi;
  info.verticalResolution = 300 << 16;
  info.hostVersion = 0x06408000;
  info.time = {2024, 2, 29, 23, 59, 60};
  return info;
}

// parseChunks throws without the PNG signature, so this also proves that appendHeader writes it.
std::vector<test::Chunk> header(const HeaderInfo& info) {
  ByteWriter writer;
  EXPECT_EQ(toResult(appendHeader(writer, info)), kNoError);
  return test::parseChunks(writer.bytes());
}

std::vector<std::string> types(const std::vector<test::Chunk>& chunks) {
  std::vector<std::string> names;
  for (const auto& chunk : chunks) names.push_back(chunk.type);
  return names;
}

TEST(AppendHeader, WritesEveryChunkWithItsContent) {
  const auto chunks = header(rgbInfo());
  ASSERT_EQ(types(chunks), (std::vector<std::string>{"IHDR", "gAMA", "pHYs", "tEXt", "tIME"}));
  // Width, height, bit depth 8, colour type 2 (RGB), then compression, filter and interlace, all
  // 0.
  EXPECT_EQ(chunks[0].data, (Bytes{1, 2, 3, 4, 0, 0, 0, 7, 8, 2, 0, 0, 0}));
  // 0x9C40 is 40000: gAMA stores gamma times 100000, here 0.4.
  EXPECT_EQ(chunks[1].data, (Bytes{0, 0, 0x9C, 0x40}));
  EXPECT_EQ(chunks[2].data, (Bytes{0, 0, 0x0B, 0x13, 0, 0, 0x2E, 0x23, 1}));  // 2835, 11811
  const std::string software = "Software";
  Bytes text(software.begin(), software.end());
  text.push_back(0);
  const std::string value = "Velumar 6.4 (Win32)";
  text.insert(text.end(), value.begin(), value.end());
  EXPECT_EQ(chunks[3].data, text);
  EXPECT_EQ(chunks[4].data, (Bytes{0x07, 0xE8, 2, 29, 23, 59, 60}));
}

TEST(AppendHeader, SignificantBitsForSixteenBitSources) {
  // These sources hold five or six bits per channel, so sBIT records how much of each 8-bit sample
  // is real.
  const std::pair<OSType, Bytes> cases[] = {{16, {5, 5, 5}}, {kFormatL555, {5, 5, 5}}, {kFormatL565, {5, 6, 5}}};
  for (const auto& [source, bits] : cases) {
    HeaderInfo info = rgbInfo();
    info.firstSourceFormat = source;
    const auto chunks = header(info);
    ASSERT_EQ(types(chunks), (std::vector<std::string>{"IHDR", "gAMA", "sBIT", "pHYs", "tEXt", "tIME"}));
    EXPECT_EQ(chunks[2].data, bits);
  }
  // Only RGB images carry it.
  HeaderInfo rgba = rgbInfo();
  ASSERT_EQ(toResult(resolveLayout(32, 32, rgba.layout)), kNoError);
  rgba.firstSourceFormat = kFormatL565;
  EXPECT_EQ(types(header(rgba)).size(), 5u);
}

TEST(AppendHeader, PaletteAndProfile) {
  std::vector<PaletteEntry> palette;
  for (uint16_t i = 0; i < 256; ++i) {
    // The high bytes are i, 0x12 and 0xFF - i for the entries that get written, with low bytes
    // that mostly differ, so taking the wrong half of a component is noticed.
    palette.push_back(
        {static_cast<uint16_t>(i * 257), static_cast<uint16_t>(0x1234 + i), static_cast<uint16_t>(0xFF00 - i * 256)});
  }
  HeaderInfo info = rgbInfo();
  ASSERT_EQ(toResult(resolveLayout(2, 2, info.layout)), kNoError);
  info.palette = palette;
  info.hasProfile = true;
  info.profileKeyword = "Display P3";
  const Bytes compressed = {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  info.compressedProfile = compressed;
  info.hostVersion = std::nullopt;
  const auto chunks = header(info);
  ASSERT_EQ(types(chunks), (std::vector<std::string>{"IHDR", "gAMA", "iCCP", "PLTE", "pHYs", "tEXt", "tIME"}));
  EXPECT_EQ(chunks[0].data[8], 2);  // bit depth
  EXPECT_EQ(chunks[0].data[9], 3);  // palette
  // Keyword, its terminating zero, then compression method 0; the compressed bytes follow
  // unchanged.
  Bytes iccp = {'D', 'i', 's', 'p', 'l', 'a', 'y', ' ', 'P', '3', 0, 0};
  iccp.insert(iccp.end(), compressed.begin(), compressed.end());
  EXPECT_EQ(chunks[2].data, iccp);
  // A 2-bit image's palette holds at most four entries: the high bytes.
  EXPECT_EQ(chunks[3].data, (Bytes{0, 0x12, 0xFF, 1, 0x12, 0xFE, 2, 0x12, 0xFD, 3, 0x12, 0xFC}));
  const std::string value = "Velumar (Win32)";
  // Skips the nine bytes of "Software" and its zero separator.
  EXPECT_EQ(Bytes(chunks[5].data.begin() + 9, chunks[5].data.end()), Bytes(value.begin(), value.end()));

  ByteWriter writer;
  info.palette = {};
  EXPECT_EQ(toResult(appendHeader(writer, info)), kParamError);
  // The 257th entry, one more than an 8-bit index can address; an indexed image without a palette
  // is refused above in the same way.
  palette.push_back({});
  info.palette = palette;
  EXPECT_EQ(toResult(appendHeader(writer, info)), kParamError);
}

}  // namespace
}  // namespace velumar::png
