// The PNG compressor ('imco' 'png ') through the host's image compression:
// every layout it writes, from the source formats that lead to it, read
// back by pngcheck, libpng and Pillow; its settings, their text and their
// dialog.
#include <cstdlib>
#include <set>

#include "host/dialogs/dialog_control.h"
#include "tests/formats/png/components/support.h"

namespace velumar::png::components {
namespace {

using test::TempDir;

// The compressor reads its settings with 0x0C and takes them with 0x0D; the exporter's selectors
// use the same two numbers the other way round, so constants must not be carried from one test
// file to the other.
constexpr int16_t kGetCodecInfo = 0;
constexpr int16_t kGetMaxCompressionSize = 2;
constexpr int16_t kRequestSettings = 0x0B;
constexpr int16_t kGetSettings = 0x0C;
constexpr int16_t kSetSettings = 0x0D;
constexpr int16_t kSettingsAsText = 0x1A;
constexpr int16_t kGetSettingsItems = 0x2E;
constexpr int16_t kValidateSettings = 0x33;

// Turns the settings container into plain values and back, so that the tests can state an
// interlace flag and a filter number without building atoms themselves.
class Compressor : public PngComponentTest {
 protected:
  // Gives the compressor its settings through its settings container.
  void configure(ComponentInstance codec, bool interlaced, uint32_t filter) {
    // Both values go in as four-byte big-endian atoms at the root of the container. The assertion
    // below ends this helper alone when it fails, not the test that called it.
    Handle settings = container({{fourcc("ilac"), u32(interlaced ? 1 : 0)}, {fourcc("pngf"), u32(filter)}});
    ASSERT_EQ(host::callComponent(codec, kSetSettings, settings), 0);
  }

  // A member without a value means that its atom was missing or, for the two numbers, was not four
  // bytes long. Comparing a member with a number therefore also checks that the atom is there.
  struct Settings {
    std::optional<uint32_t> interlace, filter;
    std::optional<Bytes> profile;
  };
  // Asks the instance for its settings and picks the three atoms out of the root. The compressor
  // fills a handle the caller supplies, so an empty one is allocated first; a null handle would be
  // answered with kParamError.
  Settings settingsOf(ComponentInstance codec) {
    Handle handle = own(hostapi::AllocHandle(0));
    EXPECT_EQ(host::callComponent(codec, kGetSettings, handle), 0);
    Settings s;
    // The size is checked before be32 reads four bytes, so a shorter atom ends up as a missing
    // value instead of a read past its end.
    if (auto v = atomData(handle, 0, fourcc("ilac")); v && v->size() == 4) s.interlace = test::be32(v->data());
    if (auto v = atomData(handle, 0, fourcc("pngf")); v && v->size() == 4) s.filter = test::be32(v->data());
    s.profile = atomData(handle, 0, fourcc("iccp"));
    return s;
  }
};

// ---- Layouts --------------------------------------------------------------

struct LayoutCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  OSType format;
  // The depth asked of the compressor, which is separate from the source format: format 32 at
  // depth 24 gives RGB without alpha, while the same format at depth 32 gives RGBA.
  int16_t depth;
  // The colour type as PNG numbers it: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA.
  uint8_t colourType;
  // Bits per sample, not per pixel: a 32-bit RGBA pixel has four samples of 8 bits, a 64-bit one
  // four of 16.
  uint8_t bitDepth;
};

// GoogleTest prints a parameter through this operator, so a failure shows the layout's name
// instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

// Each PNG layout the compressor writes, from a source that needs no
// conversion by the host.
const LayoutCase kLayouts[] = {
    {"black_and_white", 1, 1, 0, 1},
    {"palette2", 2, 2, 3, 2},
    {"palette4", 4, 4, 3, 4},
    {"palette8", 8, 8, 3, 8},
    {"grey1", 33, 33, 0, 1},
    {"grey2", 34, 34, 0, 2},
    {"grey4", 36, 36, 0, 4},
    {"grey8", 40, 40, 0, 8},
    {"rgb_from_xrgb", 24, 24, 2, 8},
    {"rgb_from_argb", 32, 24, 2, 8},
    {"rgba", 32, 32, 6, 8},
    {"grey16", kGrey16PixelFormat, 40, 0, 16},
    {"grey_alpha16", kGreyAlpha32PixelFormat, 32, 4, 16},
    {"rgb16", kRGB48PixelFormat, 24, 2, 16},
    {"rgba16", kARGB64PixelFormat, 32, 6, 16},
};

// Adds the layout parameter to the compressor fixture, so each row of kLayouts runs as a test of
// its own with its own SetUp and TearDown.
class Layouts : public Compressor, public ::testing::WithParamInterface<LayoutCase> {};

// Checks one layout in two steps, plain and interlaced: first the header fields, then the pixels
// as two independent decoders see them. A mistake shared by the compressor and one decoder would
// still show in the other.
TEST_P(Layouts, PeersDecodeTheSourcePixels) {
  const LayoutCase& c = GetParam();
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    // The odd size leaves rows that do not fill their last byte: 37 pixels at 1 bit take 5 bytes
    // with 3 bits unused. It also gives the Adam7 passes uneven widths and heights.
    SourceImage image = makeImage(c.format, c.depth, 37, 23, static_cast<unsigned>(c.format * 7 + c.depth));
    const ComponentInstance codec = openCompressor();
    // The filter is set explicitly because the default, Best, leaves palette rows unfiltered; with
    // Adaptive the palette layouts go through the filter choice as well.
    configure(codec, interlaced, kAdaptiveFilter);
    OSErr err = 0;
    const Bytes file = compress(pixelMapOf(image), c.depth, codec, &err);
    // Must come before the chunks are parsed, since a failed compression may leave no IHDR for the
    // checks below to look at.
    ASSERT_EQ(err, kNoError);

    const auto chunks = test::parseChunks(file);
    // In IHDR the width and height fill bytes 0 to 7; byte 8 is the bit depth, 9 the colour type
    // and 12 the interlace method, where 1 means Adam7.
    const auto& ihdr = chunks.at(0);
    ASSERT_EQ(ihdr.type, "IHDR");
    EXPECT_EQ(ihdr.data[8], c.bitDepth);
    EXPECT_EQ(ihdr.data[9], c.colourType);
    EXPECT_EQ(ihdr.data[12], interlaced ? 1 : 0);

    TempDir dir;
    std::string report;
    EXPECT_TRUE(pngcheckAccepts(dir, file, &report)) << report;

    const test::Pam pam = decodeWithLibpng(dir, file);
    EXPECT_EQ(pam.width, 37u);
    EXPECT_EQ(pam.height, 23u);
    // These samples are compared as they are, at the file's own bit depth, so this check sees the
    // low bits that the Pillow comparison can lose.
    EXPECT_EQ(pam.samples, image.samples) << "libpng";

    // Pillow widens sub-byte grey to 8 bits, narrows 16-bit colour to 8
    // bits (keeping the high byte) and 16-bit grey with alpha to RGBA; 16-bit
    // grey it keeps.
    const PillowImage pillow = decodeWithPillow(dir, file);
    // Rebuilds the source samples in the form Pillow returns them, so that its conversions are not
    // taken for errors of the compressor.
    std::vector<uint32_t> expected;
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
      uint32_t v = image.samples[i];
      // Scales to the full 8-bit range: at 2 bits the value 2 becomes 2 * 255 / 3 = 170, at 4 bits
      // 9 becomes 153. The division is exact because 255 is a multiple of 1, 3 and 15.
      if (image.grey && image.pngBitDepth < 8) v = v * 255 / ((1u << image.pngBitDepth) - 1);
      // The sample size Pillow reports decides, not the layout, so 16-bit grey that comes back in
      // two bytes is left whole. A narrowed 0xABCD is expected as 0xAB, without rounding.
      if (image.pngBitDepth == 16 && pillow.sampleBytes == 1) v >>= 8;
      // Samples alternate between grey and alpha, so the even positions are grey. In RGBA mode
      // each grey is repeated for red, green and blue and the alpha is kept once: g, a becomes g,
      // g, g, a.
      const bool greyOfGreyAlpha = image.grey && image.pngSamples == 2 && i % 2 == 0;
      expected.insert(expected.end(), greyOfGreyAlpha && pillow.mode == "RGBA" ? 3 : 1, v);
    }
    EXPECT_EQ(pillow.samples, expected) << "Pillow mode " << pillow.mode;
  }
}

// The last argument takes the test name from the table, giving names such as
// Png/Layouts.PeersDecodeTheSourcePixels/grey8 that can be used in a test filter.
INSTANTIATE_TEST_SUITE_P(Png, Layouts, ::testing::ValuesIn(kLayouts),
                         [](const auto& param) { return std::string(param.param.name); });

// Sources the host converts first: the compressor asks for 32-bit pixels
// at depth 24, and a 16-bit source leaves its 5 significant bits in sBIT.
TEST_F(Compressor, SixteenBitSourceKeepsItsSignificantBits) {
  // The two 16-bit formats differ in green: format 16 has 5 bits for each colour, the 565 format
  // has 6 for green. Running both shows that sBIT follows the source format.
  for (const OSType format : {OSType{16}, kL565PixelFormat}) {
    SourceImage image = makeImage(format, 24, 19, 7, 5);
    const ComponentInstance codec = openCompressor();
    OSErr err = 0;
    const Bytes file = compress(pixelMapOf(image), 24, codec, &err);
    ASSERT_EQ(err, kNoError);
    const auto chunks = test::parseChunks(file);
    EXPECT_EQ(chunks.at(0).data[9], 2);
    const test::Chunk* sbit = findChunk(chunks, "sBIT");
    ASSERT_NE(sbit, nullptr);
    // The parentheses around the braced lists are needed because the preprocessor would otherwise
    // split the macro's arguments at the commas inside them.
    EXPECT_EQ(sbit->data, format == 16 ? (Bytes{5, 5, 5}) : (Bytes{5, 6, 5}));

    // The pixels are the host's own widening of the source.
    Bytes argb(static_cast<std::size_t>(19 * 4 * 7));
    // A 32-bit map laid over the argb buffer: 19 pixels of 4 bytes make rows of 76 bytes, and 7
    // rows make 532 bytes. The buffer must outlive the map, which points into it.
    PixelMap wide;
    const Rect bounds{0, 0, 7, 19};
    ASSERT_EQ(hostapi::InitPixelMap(&wide, 32, &bounds, argb.data(), 19 * 4, nullptr), kNoError);
    const PixelMap source = pixelMapOf(image);
    // The host does the widening here too, so the expected values follow its own rule for filling
    // the low bits instead of a second formula kept in the test.
    ASSERT_EQ(hostapi::CopyPixels(&source, &wide, &bounds, &bounds, kCopyMode, nullptr), kNoError);
    std::vector<uint32_t> expected;
    // Each pixel is stored as alpha, red, green, blue. The first byte is skipped because the file
    // is RGB and libpng returns three samples per pixel.
    for (std::size_t i = 0; i < argb.size(); i += 4) expected.insert(expected.end(), {argb[i + 1], argb[i + 2], argb[i + 3]});
    TempDir dir;
    EXPECT_EQ(decodeWithLibpng(dir, file).samples, expected);
  }
}

TEST_F(Compressor, PaletteComesFromTheDescriptorsColourTable) {
  SourceImage image = makeImage(4, 4, 9, 3, 11);
  const ComponentInstance codec = openCompressor();
  const Bytes file = compress(pixelMapOf(image), 4, codec);
  const auto chunks = test::parseChunks(file);
  const test::Chunk* plte = findChunk(chunks, "PLTE");
  ASSERT_NE(plte, nullptr);
  // The whole table of 16 entries is expected, 48 bytes, whether or not the 27 pixels use every
  // index.
  ASSERT_EQ(plte->data.size(), 16u * 3);
  // The entries start after the table's header, inside the block the handle points to. The pointer
  // is good as long as that block is neither resized nor freed, which holds through the loop.
  const auto* table = reinterpret_cast<const ColorSpec*>(*image.colorTable + kColorTableHeaderSize);
  for (std::size_t i = 0; i < 16; ++i) {
    // Table components have 16 bits and PNG's have 8; the high byte is kept without rounding, so
    // 0xABCD is expected as 0xAB.
    EXPECT_EQ(plte->data[3 * i], table[i].red >> 8);
    EXPECT_EQ(plte->data[3 * i + 1], table[i].green >> 8);
    EXPECT_EQ(plte->data[3 * i + 2], table[i].blue >> 8);
  }
}

// ---- Filters --------------------------------------------------------------

// The stored filter type of every row of a file that is not interlaced.
std::vector<int> rowFilters(const Bytes& file, unsigned bitsPerPixel, std::vector<test::StoredRow>* rows = nullptr) {
  // Works from the file alone: the image data is inflated and cut into rows using the width and
  // height from IHDR. The bits per pixel come from the caller and must match the file, or the row
  // boundaries shift.
  const auto chunks = test::parseChunks(file);
  const auto& ihdr = chunks.at(0).data;
  const auto stored = test::walkScanlines(test::inflateAll(test::idatData(chunks)), test::be32(ihdr.data()),
                                          test::be32(ihdr.data() + 4), bitsPerPixel, ihdr[12] != 0);
  std::vector<int> filters;
  for (const auto& row : stored) filters.push_back(row.filter);
  // Replaces what the caller's vector held, so the same vector can be used again for another file.
  if (rows) *rows = stored;
  return filters;
}

TEST_F(Compressor, FilterSettingChoosesEachRowsFilter) {
  SourceImage rgb = makeImage(32, 24, 48, 40, 3, true);
  SourceImage palette = makeImage(8, 8, 48, 40, 3, true);

  // The settings 0 to 4 are PNG's own filter types, none, sub, up, average and Paeth, so the
  // number given must turn up unchanged at the start of all 40 rows.
  for (uint32_t fixed = 0; fixed <= 4; ++fixed) {
    const ComponentInstance codec = openCompressor();
    configure(codec, false, fixed);
    EXPECT_EQ(rowFilters(compress(pixelMapOf(rgb), 24, codec), 24), std::vector<int>(40, static_cast<int>(fixed)));
  }

  // Best: none for palette images, the cheapest filter per row otherwise,
  // as the adaptive setting gives for both.
  const ComponentInstance best = openCompressor();
  // This instance is not configured, so the check rests on Best being the default, which
  // SettingsContainerRoundTrip tests.
  EXPECT_EQ(rowFilters(compress(pixelMapOf(palette), 8, best), 8), std::vector<int>(40, 0));
  std::vector<test::StoredRow> rows;
  const std::vector<int> chosen = rowFilters(compress(pixelMapOf(rgb), 24, best), 24, &rows);
  std::set<int> distinct;
  for (const auto& row : rows) {
    // The choice is worked out again from the unfiltered row and the one above it, with 3 bytes
    // per pixel as the distance to the left neighbour.
    EXPECT_EQ(row.filter, test::referenceChoice(row.bytes, row.previous, 3));
    distinct.insert(row.filter);
  }
  // If the rows all preferred one filter, a compressor that used that filter throughout would pass
  // the loop above, so the picture itself is checked too.
  EXPECT_GE(distinct.size(), 3u) << "the fixture should make rows prefer different filters";

  const ComponentInstance adaptive = openCompressor();
  configure(adaptive, false, kAdaptiveFilter);
  EXPECT_EQ(rowFilters(compress(pixelMapOf(rgb), 24, adaptive), 24), chosen);
  // The rows now hold the palette image. Its pixels are one byte each, hence the distance of 1 in
  // the reference choice below.
  const std::vector<int> paletteChoice = rowFilters(compress(pixelMapOf(palette), 8, adaptive), 8, &rows);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(paletteChoice[i], test::referenceChoice(rows[i].bytes, rows[i].previous, 1));
}

// ---- Output ---------------------------------------------------------------

struct Collected {
  Bytes bytes;
  // Counts calls that bring no data as well, so it can exceed the number of pieces in bytes.
  int calls = 0;
};

// Appends each piece in the order of the calls; the reference pointer carries the Collected to
// fill. A null pointer or a count of zero or less adds nothing and still succeeds.
OSErr collect(uint8_t* data, int32_t count, void* refCon) {
  auto* collected = static_cast<Collected*>(refCon);
  ++collected->calls;
  if (data && count > 0) collected->bytes.insert(collected->bytes.end(), data, data + count);
  return kNoError;
}

// Fails on the first call. The test expects the compressor to answer with kCodecFlushError instead
// of passing this code on.
OSErr refuse(uint8_t*, int32_t, void*) { return -36; }

TEST_F(Compressor, FlushProcedureReceivesTheSameFile) {
  SourceImage image = makeImage(32, 32, 40, 30, 8);
  const ComponentInstance codec = openCompressor();
  const Bytes whole = compress(pixelMapOf(image), 32, codec);

  Collected collected;
  // The record holds a plain pointer to collected, which must stay alive until compress returns.
  const FlushRecord flush{&collect, &collected};
  Handle descriptor = nullptr;
  OSErr err = 0;
  compress(pixelMapOf(image), 32, codec, &err, &flush, 100, &descriptor);
  ASSERT_EQ(err, kNoError);
  EXPECT_EQ(collected.bytes, whole);
  // Shows that the file arrives in pieces as it is made and not in one call at the end.
  EXPECT_GT(collected.calls, 10);
  // The descriptor must give the size of the whole file, although the data went out through the
  // procedure in many parts.
  EXPECT_EQ(reinterpret_cast<const ImageDescriptor*>(*descriptor)->dataSize, static_cast<int32_t>(whole.size()));

  const FlushRecord failing{&refuse, nullptr};
  compress(pixelMapOf(image), 32, codec, &err, &failing, 100);
  EXPECT_EQ(err, kCodecFlushError);
}

TEST_F(Compressor, CodecInfoAndMaximumSize) {
  const ComponentInstance codec = openCompressor();
  uint8_t info[codec_info::kSize] = {};
  ASSERT_EQ(host::callComponent(codec, kGetCodecInfo, static_cast<uint8_t*>(info)), 0);
  // The name is stored with its length in the first byte and its characters after it, so the
  // string is built from info + 1 with info[0] as its length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info + 1), info[0]), "PNG");
  EXPECT_EQ(loadU32be(info + codec_info::kVendor), fourcc("tsly"));
  EXPECT_EQ(host::callComponent(codec, kGetCodecInfo, static_cast<uint8_t*>(nullptr)), kParamError);

  SourceImage image = makeImage(32, 32, 100, 50, 2);
  const PixelMap map = pixelMapOf(image);
  int32_t size = 0;
  // The bound follows from the map: 100 pixels of 4 bytes over 50 rows make 20000 bytes, 1% of
  // that is 200, and with the two fixed parts the total is 23218.
  ASSERT_EQ(host::callComponent(codec, kGetMaxCompressionSize, &map, &map.bounds, int16_t{32}, kLosslessQuality, &size), 0);
  // Rows of 400 bytes, 1% slack, headers and the fixed margin.
  EXPECT_EQ(size, 20000 + 200 + 938 + 2080);
  // Depth 16 is not one the compressor writes, so asking for a size fails just as compressing does
  // below, even though the 32-bit source is fine.
  EXPECT_EQ(host::callComponent(codec, kGetMaxCompressionSize, &map, &map.bounds, int16_t{16}, kLosslessQuality, &size),
            kParamError);
  OSErr err = 0;
  compress(map, 16, codec, &err);
  EXPECT_NE(err, kNoError);
}

TEST_F(Compressor, SameClockGivesTheSameFile) {
  // Fixes the time written to the file. The variable belongs to the whole process, so it is
  // removed once both files are made, before a later assertion could end the test early.
  ASSERT_EQ(::setenv("SOURCE_DATE_EPOCH", "1700000000", 1), 0);
  SourceImage image = makeImage(40, 40, 16, 16, 4);
  // Each file comes from a new instance, so the match cannot depend on state left behind by an
  // earlier compression.
  const Bytes first = compress(pixelMapOf(image), 40, openCompressor());
  const Bytes second = compress(pixelMapOf(image), 40, openCompressor());
  ::unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(first, second);
  const auto chunks = test::parseChunks(first);
  const test::Chunk* time = findChunk(chunks, "tIME");
  ASSERT_NE(time, nullptr);
  // The year takes two bytes, high byte first: 0x07E7 is 2023. Month, day, hour, minute and second
  // follow in one byte each.
  EXPECT_EQ(time->data, (Bytes{0x07, 0xE7, 11, 14, 22, 13, 20}));  // 2023-11-14 22:13:20 UTC
  const test::Chunk* software = findChunk(chunks, "tEXt");
  ASSERT_NE(software, nullptr);
  // The length is given because the keyword ends in a NUL that would otherwise cut the string
  // short: 8 characters, the NUL and 19 characters of text make 28.
  EXPECT_EQ(text(software->data), std::string("Software\0Velumar 6.4 (Win32)", 28));
}

// ---- Settings -------------------------------------------------------------

TEST_F(Compressor, SettingsContainerRoundTrip) {
  const ComponentInstance codec = openCompressor();
  Settings defaults = settingsOf(codec);
  EXPECT_EQ(defaults.interlace, 0u);
  EXPECT_EQ(defaults.filter, kBestFilter);
  EXPECT_FALSE(defaults.profile);

  const Bytes profile = test::makeIccProfile(2, "Test RGB");
  Handle settings = container({{fourcc("ilac"), u32(1)}, {fourcc("pngf"), u32(kAdaptiveFilter)}, {fourcc("iccp"), profile}});
  ASSERT_EQ(host::callComponent(codec, kSetSettings, settings), 0);
  Settings stored = settingsOf(codec);
  EXPECT_EQ(stored.interlace, 1u);
  EXPECT_EQ(stored.filter, kAdaptiveFilter);
  EXPECT_EQ(stored.profile, profile);

  // The profile goes into the file, deflated, under its description.
  SourceImage image = makeImage(32, 24, 8, 8, 1);
  const auto chunks = test::parseChunks(compress(pixelMapOf(image), 24, codec));
  const test::Chunk* iccp = findChunk(chunks, "iCCP");
  ASSERT_NE(iccp, nullptr);
  const std::string keyword = "Test RGB";
  // Keeps the two reads below in range, since both rely on at least 10 bytes being there.
  ASSERT_GT(iccp->data.size(), keyword.size() + 2);
  // The 8 characters of the keyword are followed by a NUL and by the compression method, which is
  // 0 for deflate. The compressed profile therefore starts at byte 10.
  EXPECT_EQ(text(Bytes(iccp->data.begin(), iccp->data.begin() + 10)), keyword + std::string(2, '\0'));
  EXPECT_EQ(test::inflateAll(std::span(iccp->data).subspan(10)), profile);

  // Values the settings do not know leave them as they were; an empty
  // profile atom clears the profile.
  ASSERT_EQ(host::callComponent(codec, kSetSettings, container({{fourcc("pngf"), u32(9)}, {fourcc("ilac"), u32(2)}})), 0);
  // The call that offered 9 and 2 returned 0, so unknown values are skipped without an error and
  // the caller has to read the settings back to notice.
  EXPECT_EQ(settingsOf(codec).filter, kAdaptiveFilter);
  EXPECT_EQ(settingsOf(codec).interlace, 1u);
  // Clearing the profile and changing the filter in one container shows that the empty atom does
  // not stop the others from being read.
  ASSERT_EQ(host::callComponent(codec, kSetSettings, container({{fourcc("iccp"), {}}, {fourcc("pngf"), u32(3)}})), 0);
  EXPECT_FALSE(settingsOf(codec).profile);
  EXPECT_EQ(settingsOf(codec).filter, 3u);

  // What is not a container is refused; nothing and an empty handle are no
  // settings at all.
  EXPECT_EQ(host::callComponent(codec, kSetSettings, newHandle(Bytes(19, 0))), kParamError);
  // Starts from a valid empty container and changes one byte, so the refusal must come from
  // looking at the contents and not from the length.
  Bytes wrongRoot = bytesOf(container({}));
  wrongRoot[16] = 'x';
  EXPECT_EQ(host::callComponent(codec, kSetSettings, newHandle(wrongRoot)), kParamError);
  EXPECT_EQ(host::callComponent(codec, kSetSettings, own(hostapi::AllocHandle(0))), 0);
  EXPECT_EQ(host::callComponent(codec, kSetSettings, static_cast<Handle>(nullptr)), 0);
  // Reading needs a handle to fill, so null is an error here, while for kSetSettings it just means
  // that there is nothing to set.
  EXPECT_EQ(host::callComponent(codec, kGetSettings, static_cast<Handle>(nullptr)), kParamError);
  // None of the calls above, refused or empty, may have touched the filter stored before them.
  EXPECT_EQ(settingsOf(codec).filter, 3u);
}

TEST_F(Compressor, SettingsAsText) {
  struct Case {
    bool interlaced;
    uint32_t filter;
    const char* text;
  };
  // Each line ends in a carriage return, the last one included, and the interlace line comes
  // before the filter.
  const Case cases[] = {
      {false, kBestFilter, "Not interlaced\rFilter: Best\r"},
      {true, kAdaptiveFilter, "Interlaced\rFilter: Adaptive\r"},
      {false, 0, "Not interlaced\rFilter: None\r"},
      {true, 4, "Interlaced\rFilter: Paeth\r"},
  };
  const ComponentInstance codec = openCompressor();
  for (const Case& c : cases) {
    // The same instance is set again for each case, so the text has to follow the current settings
    // and not those it was opened with.
    configure(codec, c.interlaced, c.filter);
    // The compressor allocates this handle and returns it through the pointer, unlike
    // kGetSettings, which fills one that the caller made.
    Handle lines = nullptr;
    ASSERT_EQ(host::callComponent(codec, kSettingsAsText, &lines), 0);
    own(lines);
    EXPECT_EQ(text(bytesOf(lines)), c.text);
  }
  EXPECT_EQ(host::callComponent(codec, kSettingsAsText, static_cast<Handle*>(nullptr)), kParamError);
}

// ---- Dialogs --------------------------------------------------------------

class CompressorDialog : public Compressor {
 protected:
  // A failed assertion here makes GoogleTest skip the test body but still run TearDown, so the
  // scripts are not played against a host that cannot load the dialog.
  void SetUp() override {
    Compressor::SetUp();
    ASSERT_TRUE(hostOpensComponentResources()) << "the host cannot open a component's resource file";
  }
  void TearDown() override {
    // Scripts and transcripts are held by the host and not by the fixture, so they are reset here
    // to keep one test's dialog out of the next.
    host::resetDialogs();
    Compressor::TearDown();
  }
  // Has to run before the request, because the dialog takes its input from the script while the
  // request is being handled.
  void script(const std::string& text) {
    std::string error;
    ASSERT_TRUE(host::useDialogScript(text, &error)) << error;
  }
  ComponentResult request(ComponentInstance codec, Handle settings) {
    const Rect rect{};
    return host::callComponent(codec, kRequestSettings, settings, &rect, static_cast<DialogFilterProc>(nullptr));
  }
};

TEST_F(CompressorDialog, OkStoresTheChosenSettings) {
  const ComponentInstance codec = openCompressor();
  // In this dialog item 3 is the interlace check box and item 4 the filter pop-up. The click turns
  // the default 0 into 1, and Average is filter 3.
  script("dialog -19117\nclick 3\nchoose 4 \"Average\"\nok\n");
  Handle settings = own(hostapi::AllocHandle(0));
  ASSERT_EQ(request(codec, settings), 0);
  EXPECT_EQ(test::be32(atomData(settings, 0, fourcc("ilac"))->data()), 1u);
  EXPECT_EQ(test::be32(atomData(settings, 0, fourcc("pngf"))->data()), 3u);
  // OK must store the choices twice, in the handle that was passed and in the instance, so both
  // are read.
  EXPECT_EQ(settingsOf(codec).interlace, 1u);
  EXPECT_EQ(settingsOf(codec).filter, 3u);

  const auto transcript = host::dialogTranscript();
  ASSERT_EQ(transcript.sessions.size(), 1u);
  const auto& session = transcript.sessions[0];
  EXPECT_EQ(session.title, "PNG Options");
  EXPECT_TRUE(session.destroyed);
  EXPECT_EQ(host::liveMenuCount(), 0);
}

TEST_F(CompressorDialog, DialogStartsFromTheGivenSettingsAndCancelKeepsOurs) {
  const ComponentInstance codec = openCompressor();
  // The instance and the handle are given different settings, so the dialog's first values show
  // which of the two it started from.
  configure(codec, false, 2);
  // The given settings show in the dialog; Cancel leaves the handle and
  // the instance as they were.
  Handle settings = container({{fourcc("ilac"), u32(1)}, {fourcc("pngf"), u32(kAdaptiveFilter)}});
  const Bytes before = bytesOf(settings);
  // The click switches the given interlace off before Cancel. Had the change been kept, the handle
  // would differ from the copy made above.
  script("dialog -19117\nclick 3\ncancel\n");
  // Cancel counts as success for the compressor, whereas the exporter's dialog returns
  // kUserCanceledError.
  ASSERT_EQ(request(codec, settings), 0);
  EXPECT_EQ(bytesOf(settings), before);
  EXPECT_EQ(settingsOf(codec).interlace, 0u);
  EXPECT_EQ(settingsOf(codec).filter, 2u);

  const auto transcript = host::dialogTranscript();
  ASSERT_EQ(transcript.sessions.size(), 1u);
  const auto& session = transcript.sessions[0];
  ASSERT_NE(itemOf(session.initialItems, 3), nullptr);
  EXPECT_EQ(itemOf(session.initialItems, 3)->value, 1);
  ASSERT_NE(itemOf(session.initialItems, 4), nullptr);
  // A pop-up's value is the position of the chosen item in its menu, counted from 1, and not the
  // filter number stored in the settings.
  EXPECT_EQ(itemOf(session.initialItems, 4)->value, 8);  // "Adaptive"
  EXPECT_EQ(host::liveDialogCount(), 0);
}

TEST_F(Compressor, SettingsItemsForTheHostsDialog) {
  const ComponentInstance codec = openCompressor();
  // The items are given for the first point alone; with another size the compressor answers
  // kBadSelectorError, as if it did not have the call.
  const Point defaultSize{0, -1}, otherSize{120, 300};
  Handle items = nullptr;
  ASSERT_EQ(host::callComponent(codec, kGetSettingsItems, &defaultSize, &items), 0);
  // Taken over before the second call, which is given the address of the same variable.
  own(items);
  const Bytes list = bytesOf(items);
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(loadU16be(list.data()), 2);  // the check box and the filter pop-up
  EXPECT_EQ(host::callComponent(codec, kGetSettingsItems, &otherSize, &items), kBadSelectorError);
  // Starts as false so that the true expected below can only have come from the call.
  bool valid = false;
  EXPECT_EQ(host::callComponent(codec, kValidateSettings, &valid), 0);
  EXPECT_TRUE(valid);
}

}  // namespace
}  // namespace velumar::png::components
