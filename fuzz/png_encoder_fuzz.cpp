// Fuzz target of the PNG encoder core. The first bytes choose the image
// (width, height, source layout, interlacing, filter setting, palette size,
// row padding, output window, colour profile); the rest are the pixels,
// repeated as needed. The encoder writes through a flushed window with the
// stored-block deflater, and the file is then read back here: chunk CRCs,
// the stored zlib stream and its Adler-32, and every scanline unfiltered and
// compared with the converted source row. Any disagreement traps.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/png/png_crc.h"
#include "formats/png/png_encoder.h"
#include "formats/png/png_interlace.h"
#include "formats/png/png_stored_deflater.h"
#include "velumar/bytes.h"

namespace {

using namespace velumar;
using namespace velumar::png;

struct SourceKind {
  int16_t depth;
  OSType format;
};

// Every layout the encoder writes, and a few it must refuse.
constexpr SourceKind kKinds[] = {
    {1, 1},
    {2, 2},
    {4, 4},
    {8, 8},
    {33, 33},
    {34, 34},
    {36, 36},
    {40, 40},
    {40, 8},
    {24, 32},
    {32, 32},
    {40, kFormatB16g},
    {32, kFormatB32a},
    {24, kFormatB48r},
    {32, kFormatB64a},
    {16, 16},
    {24, kFormatL555},
    {0, 0},
};

constexpr FilterSetting kFilters[] = {FilterSetting::none,    FilterSetting::sub,   FilterSetting::up,
                                      FilterSetting::average, FilterSetting::paeth, FilterSetting::best,
                                      FilterSetting::adaptive};

// Many conditions read from a stream as they are tested, so they must be evaluated in every build;
// under NDEBUG an assert would drop the reads along with the test.
void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Picks whichever of left, above and upper left is nearest to a + b - c, with ties going to a,
// then b. The sums need int, since p can leave the byte range: a 10, b 20, c 40 gives p -10,
// distances 20, 30 and 50, and so a.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Reads back what the encoder wrote and compares it with the source.
void verify(const std::vector<uint8_t>& file, const EncodeRequest& request, const PixelLayout& layout) {
  check(file.size() > 8 && std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8) == 0);
  ByteReader reader(file);
  reader.skip(8);
  std::vector<uint8_t> zlib;
  bool ended = false;
  while (reader.remaining() > 0) {
    check(!ended);
    const uint32_t length = reader.u32be();
    const auto typeAndData = reader.bytes(std::size_t{length} + 4);
    check(reader.ok() && typeAndData.size() == length + 4u);
    check(reader.u32be() == crc32(typeAndData) && reader.ok());
    const uint32_t type = loadU32be(typeAndData.data());
    // The zlib stream may be split at any byte between IDAT chunks, so their data is joined before
    // any of it is parsed.
    if (type == fourcc("IDAT")) zlib.insert(zlib.end(), typeAndData.begin() + 4, typeAndData.end());
    ended = type == fourcc("IEND");
  }
  check(ended);

  // Stored blocks only: a byte with BFINAL and BTYPE 00, LEN, NLEN, data.
  ByteReader stream(zlib);
  check(stream.u8() == 0x78 && stream.u8() == 0x01);
  std::vector<uint8_t> data;
  for (bool last = false; !last;) {
    const uint8_t header = stream.u8();
    // A stored block ends on a byte boundary, so the next three header bits start a fresh byte,
    // and only the lowest, BFINAL, may be set.
    check(stream.ok() && (header & ~1u) == 0);
    last = header & 1u;
    const uint16_t length = stream.u16le();
    // The complement is computed as an int, so without the cast its upper bits would spoil the
    // comparison: NLEN 0xFFFA becomes 0xFFFF0005, cut to 5.
    check(stream.ok() && static_cast<uint16_t>(~stream.u16le()) == length);
    const auto block = stream.bytes(length);
    check(stream.ok());
    data.insert(data.end(), block.begin(), block.end());
  }
  check(stream.u32be() == adler32(1, data) && stream.ok() && stream.remaining() == 0);

  const SourcePixels& source = request.source;
  const std::size_t distance = layout.filterDistance();
  std::size_t at = 0;
  std::vector<uint8_t> previous, expected;
  for (const InterlacePass& pass : interlacePasses(request.interlaced)) {
    const uint32_t width = pass.width(source.width), height = pass.height(source.height);
    if (width == 0 || height == 0) continue;
    const auto length = static_cast<std::size_t>(layout.scanlineBytes(width));
    // Each pass is filtered as an image of its own: its first row sees zeros above it, not the
    // last row of the pass before.
    previous.assign(length, 0);
    expected.resize(length);
    for (uint32_t row = 0; row < height; ++row) {
      // The subtraction cannot wrap, because this check came before every earlier advance of at.
      // The extra byte is the row's filter type.
      check(data.size() - at >= length + 1);
      const uint8_t filter = data[at];
      check(filter <= 4);
      uint8_t* line = data.data() + at + 1;
      for (std::size_t i = 0; i < length; ++i) {
        // Unfiltering works in place from left to right, so line[i - distance] already holds its
        // final value when it serves as the left neighbour.
        const int a = i >= distance ? line[i - distance] : 0;
        const int b = previous[i];
        const int c = i >= distance ? previous[i - distance] : 0;
        const int predictor = filter == 0   ? 0
                              : filter == 1 ? a
                              : filter == 2 ? b
                              : filter == 3 ? (a + b) / 2
                                            : paeth(a, b, c);
        // The sum wraps modulo 256, as the filters require: 0xF0 plus predictor 0x20 gives 0x10.
        line[i] = static_cast<uint8_t>(line[i] + predictor);
      }
      const std::size_t sourceRow = pass.startRow + std::size_t{row} * pass.rowStep;
      convertRow(layout, source.bytes.data() + sourceRow * source.rowBytes, pass.startColumn, pass.columnStep, width,
                 expected.data());
      check(std::memcmp(line, expected.data(), length) == 0);
      previous.assign(line, line + length);
      at += length + 1;
    }
  }
  check(at == data.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, std::size_t size) {
  // The furthest header byte read is input[9], by the block size and by the host version, so ten
  // bytes cover every fixed read below.
  constexpr std::size_t kHeader = 10;
  if (size < kHeader) return 0;
  const uint32_t width = 1 + (loadU16be(input) % 300);
  const uint32_t height = 1 + input[2] % 64;
  const SourceKind kind = kKinds[input[3] % std::size(kKinds)];
  const uint8_t options = input[4];
  const std::size_t paletteEntries = input[5] + (options & 0x80 ? 1u : 0u);  // 0 to 256
  const std::size_t padding = input[6] % 8;
  const std::size_t window = 1 + loadU16be(input + 7) % 5000;
  // Runs from 1 to 65536; the top value is one more than the 16-bit LEN of a stored block can
  // express.
  const std::size_t block = 1 + input[9] * 257u;
  const std::span<const uint8_t> rest(input + kHeader, size - kHeader);

  EncodeRequest request;
  PixelLayout layout;
  const bool supported = resolveLayout(kind.depth, kind.format, layout).ok();
  const std::size_t rowPixels = supported ? static_cast<std::size_t>(layout.sourceRowBytes(width)) : width * 4u;
  // The last row gets no padding: with 3 rows of 10 bytes and padding 2, the buffer holds 2 * 12 +
  // 10 = 34 bytes.
  const std::size_t rowBytes = rowPixels + padding;
  // An exact-size copy, so that any read past the source is caught.
  std::vector<uint8_t> pixels((height - 1) * rowBytes + rowPixels);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = rest.empty() ? 0 : rest[i % rest.size()];
  std::vector<PaletteEntry> palette(paletteEntries);
  for (std::size_t i = 0; i < palette.size(); ++i) {
    palette[i] = {static_cast<uint16_t>(i * 257), static_cast<uint16_t>(i * 100), static_cast<uint16_t>(~i)};
  }
  // The profile: the tail of the input, whatever it holds.
  const std::span<const uint8_t> profile = (options & 0x40) ? rest.subspan(rest.size() / 2) : rest.first(0);

  request.source = {pixels, rowBytes, width, height, kind.depth, kind.format};
  request.interlaced = options & 1u;
  // The shift keeps the higher flag bits, so they take part in the choice: options 0x40 gives 32 %
  // 7 = 4, which is paeth.
  request.filter = kFilters[(options >> 1) % std::size(kFilters)];
  request.palette = palette;
  request.iccProfile = profile;
  request.horizontalResolution = static_cast<Fixed>(loadU32be(input + 5));
  request.hostVersion = (options & 0x20) ? std::optional<uint32_t>(loadU32be(input + 6)) : std::nullopt;
  request.time = {2024, 1, 2, 3, 4, 5};
  request.firstSourceFormat = kind.format;

  std::vector<uint8_t> file;
  std::vector<uint8_t> buffer(window);
  BufferedOutput out(buffer, [&](std::span<const uint8_t> filled) {
    file.insert(file.end(), filled.begin(), filled.end());
    return ComponentResult{kNoError};
  });
  StoredDeflater deflater(block);
  const ComponentResult result = toResult(encodePng(request, deflater, out));
  if (!supported) {
    check(result == kCodecConditionError && file.empty());
    return 0;
  }
  const bool paletteOk = layout.colourType != ColourType::palette || (paletteEntries >= 1 && paletteEntries <= 256);
  // Compared for equality so that both directions count: a valid palette must not be refused, and
  // an empty one must not be accepted for a palette image.
  check((result == kNoError) == paletteOk);
  if (result != kNoError) return 0;
  // Bytes still in the window reach file only here, so the size comparison and verify have to come
  // after it.
  check(out.finish().ok());
  check(file.size() == out.total());
  verify(file, request, layout);
  return 0;
}
