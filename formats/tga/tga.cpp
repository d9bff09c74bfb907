/*
 * Turns TGA headers, colour maps and pixel rows into host form and back, working only on memory
 * the caller supplies. For reading, the header is parsed first, and its fields then decide the
 * host depth and the file layout that fileRowToHost needs. For writing, hostRowToFile puts a row
 * into file order and encodeRow packs it, into room sized by maxEncodedRow. Nothing is kept
 * between calls. The row functions check no buffer sizes, so callers must provide enough room.
 */
#include "formats/tga/tga.h"

#include <algorithm>
#include <cstring>

#include "velumar/bytes.h"

namespace velumar::tga {

// The reader moves on with each call, so the order of these lines is the file's field order: 8
// bytes, 4 skipped, then 6 more make up the 18.
Header readHeader(std::span<const uint8_t, kHeaderSize> bytes) {
  ByteReader r(bytes, ByteOrder::little);
  Header h;
  h.idLength = r.u8();
  h.colorMapType = r.u8();
  h.imageType = r.u8();
  h.mapFirst = r.u16();
  h.mapLength = r.u16();
  h.mapEntryBits = r.u8();
  r.skip(4);  // x and y origin: where the image sits on a display, not read
  h.width = r.u16();
  h.height = r.u16();
  h.pixelDepth = r.u8();
  h.descriptor = r.u8();
  return h;
}

OSErr checkHeader(const Header& h) {
  if (h.colorMapType > 1) return kParamError;
  switch (h.imageType) {
    case 1: case 2: case 3: case 9: case 10: case 11: break;
    default: return kParamError;
  }
  switch (h.pixelDepth) {
    case 8: case 16: case 24: case 32: break;
    default: return kParamError;
  }
  // Reached only for a known type and depth, so an unsupported file that also has a zero size
  // answers kParamError.
  if (h.width == 0 || h.height == 0 || h.width > kMaxDimension || h.height > kMaxDimension) return kCodecDataError;
  return kNoError;
}

bool pixelsFit(const Header& h, uint64_t available) {
  const uint64_t pixels = uint64_t{h.width} * h.height;
  const uint64_t bytes = h.pixelDepth / 8u;
  // Packets are counted over the whole image, not by row, because they may cross row ends. For 300
  // pixels of 24 bits, run-length data needs at least 3 packets of 4 bytes, 12 in all, against 900
  // uncompressed.
  const uint64_t needed = h.runLength() ? (pixels + kMaxPacket - 1) / kMaxPacket * (1 + bytes) : pixels * bytes;
  return needed <= available;
}

namespace {
// Masking with 7 drops the run-length bit, so types 3 and 11 both match.
bool greyType(const Header& h) { return (h.imageType & 7) == 3; }
}  // namespace

int16_t hostDepth(const Header& h) {
  if (greyType(h) && h.pixelDepth == 16) return 32;
  // Grey with a colour map falls through and stays at depth 8, where the pixels are indexes into
  // that map.
  if (h.mapLength == 0 && greyType(h) && h.pixelDepth == 8) return kGreyDepth;
  return h.pixelDepth;
}

int16_t fileLayout(const Header& h, int16_t depth) {
  return depth == 32 && greyType(h) && h.pixelDepth == 16 ? kGreyAlphaLayout : depth;
}

namespace {

// 5 bits to 16: the value's bits repeated down the word.
uint16_t widen5(unsigned v) {
  // The top bits fill the gap below: 16 becomes 0x84 and then 0x8484, while 0 and 31 reach exactly
  // 0 and 0xFFFF.
  const unsigned b8 = (v << 3) | (v >> 2);
  return static_cast<uint16_t>(b8 * 0x0101);
}

}  // namespace

std::vector<Color> readColorMap(const Header& h, std::span<const uint8_t> map) {
  const std::size_t entryBytes = h.mapEntryBytes();
  const std::size_t first = h.mapFirst;
  if (h.mapLength == 0 || first >= 256) return {};
  // Keeps first plus count within 256: a map of 20 entries from index 250 yields 6, and the table
  // has 256.
  const std::size_t count = std::min<std::size_t>(h.mapLength, 256 - first);
  std::vector<Color> table(first + count);
  // A map cut short ends the loop at its last whole entry; the remaining colours stay black.
  for (std::size_t i = 0; i < count && (i + 1) * entryBytes <= map.size(); ++i) {
    const uint8_t* e = map.data() + i * entryBytes;
    Color& c = table[first + i];
    // One-byte entries match neither branch and stay black.
    if (entryBytes >= 3) {
      c = {static_cast<uint16_t>(e[2] * 0x0101), static_cast<uint16_t>(e[1] * 0x0101), static_cast<uint16_t>(e[0] * 0x0101)};
    } else if (entryBytes == 2) {
      const unsigned v = loadU16le(e);
      c = {widen5((v >> 10) & 31), widen5((v >> 5) & 31), widen5(v & 31)};
    }
  }
  return table;
}

std::size_t filePixelBytes(int16_t depth) {
  switch (depth) {
    case 8: case kGreyDepth: return 1;
    case 16: case kGreyAlphaLayout: return 2;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
  }
}

std::size_t hostPixelBytes(int16_t depth) {
  switch (depth) {
    case 8: case kGreyDepth: return 1;
    case 16: return 2;
    case 24: case 32: case kGreyAlphaLayout: return 4;
    default: return 0;
  }
}

// Output is filled left to right in either direction; only the input pointer turns. Reversing 4
// pixels of 3 bytes starts at byte 9 and steps by -3.
void fileRowToHost(int16_t depth, const uint8_t* in, uint8_t* out, std::size_t width, bool reverse) {
  const std::size_t fileBytes = filePixelBytes(depth);
  const std::size_t hostBytes = hostPixelBytes(depth);
  // With reverse, the last file pixel comes first: walk the input backwards.
  const std::ptrdiff_t step = reverse ? -static_cast<std::ptrdiff_t>(fileBytes) : static_cast<std::ptrdiff_t>(fileBytes);
  const uint8_t* p = reverse ? in + (width - 1) * fileBytes : in;
  if (width == 0) return;
  switch (depth) {
    case 8:
      if (!reverse) return void(std::memcpy(out, in, width));
      for (std::size_t x = 0; x < width; ++x, p += step) out[x] = p[0];
      return;
    case kGreyDepth:
      // File grey has 0 as black, host grey 0 as white.
      for (std::size_t x = 0; x < width; ++x, p += step) out[x] = static_cast<uint8_t>(~p[0]);
      return;
    case 16:
      for (std::size_t x = 0; x < width; ++x, p += step, out += hostBytes) out[0] = p[1], out[1] = p[0];
      return;
    case 24:
      // The file has no alpha here, so the host's first byte is set to opaque.
      for (std::size_t x = 0; x < width; ++x, p += step, out += hostBytes) out[0] = 0xFF, out[1] = p[2], out[2] = p[1], out[3] = p[0];
      return;
    case 32:
      for (std::size_t x = 0; x < width; ++x, p += step, out += hostBytes) out[0] = p[3], out[1] = p[2], out[2] = p[1], out[3] = p[0];
      return;
    case kGreyAlphaLayout:
      for (std::size_t x = 0; x < width; ++x, p += step, out += hostBytes) out[0] = p[1], out[1] = out[2] = out[3] = p[0];
      return;
    default:
      return;
  }
}

void writeHeader(uint8_t* out, int16_t depth, uint16_t width, uint16_t height) {
  // Clears what is not set below: the ID length, the first map index and the origin.
  std::memset(out, 0, kHeaderSize);
  const bool mapped = depth == 8;
  out[1] = mapped ? 1 : 0;
  out[2] = mapped ? 9 : depth == kGreyDepth ? 11 : 10;
  if (mapped) {
    out[5] = 0x00, out[6] = 0x01;  // 256 entries
    out[7] = 24;
  }
  out[12] = static_cast<uint8_t>(width), out[13] = static_cast<uint8_t>(width >> 8);
  out[14] = static_cast<uint8_t>(height), out[15] = static_cast<uint8_t>(height >> 8);
  out[16] = static_cast<uint8_t>(depth == kGreyDepth ? 8 : depth);
  // Rows are written in the order they are passed, so the caller must start with the top one.
  out[17] = kTopToBottomBit;
}

uint64_t maxEncodedRow(std::size_t width, std::size_t pixelBytes) {
  // Literal packets cost a header per 128 pixels, plus one per stretch
  // between runs; every run packet (three pixels or more) saves at least
  // the byte of the literal header after it.
  return uint64_t{width} * pixelBytes + uint64_t{width} / kMaxPacket + 1;
}

// Undoes fileRowToHost for an unmirrored row. At depth 24 the input steps 4 bytes and the output
// 3, dropping the host's first byte.
void hostRowToFile(int16_t depth, const uint8_t* in, uint8_t* out, std::size_t width) {
  switch (depth) {
    case 8:
      std::memcpy(out, in, width);
      return;
    case kGreyDepth:
      for (std::size_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(~in[x]);
      return;
    case 16:
      for (std::size_t x = 0; x < width; ++x, in += 2, out += 2) out[0] = in[1], out[1] = in[0];
      return;
    case 24:
      for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) out[0] = in[3], out[1] = in[2], out[2] = in[1];
      return;
    case 32:
      for (std::size_t x = 0; x < width; ++x, in += 4, out += 4) out[0] = in[3], out[1] = in[2], out[2] = in[1], out[3] = in[0];
      return;
    default:
      return;
  }
}

// Each row is coded alone, so no packet crosses into the next. Five one-byte pixels AAAAB give
// 0x83 A, then 0x00 B; ABBB gives 0x00 A, then 0x82 B.
std::size_t encodeRow(const uint8_t* pixels, std::size_t width, std::size_t pixelBytes, uint8_t* out) {
  const auto same = [&](std::size_t a, std::size_t b) {
    return std::memcmp(pixels + a * pixelBytes, pixels + b * pixelBytes, pixelBytes) == 0;
  };
  uint8_t* const start = out;
  std::size_t x = 0;
  while (x < width) {
    // The first pixel from x on that equals the next two starts a run.
    std::size_t run = x;
    while (run + 2 < width && !(same(run, run + 1) && same(run, run + 2))) ++run;
    // Fewer than three pixels are left to compare, so no run can start and the rest goes out as
    // literals.
    if (run + 2 >= width) run = width;
    while (x < run) {
      const std::size_t n = std::min<std::size_t>(run - x, kMaxPacket);
      *out++ = static_cast<uint8_t>(n - 1);
      std::memcpy(out, pixels + x * pixelBytes, n * pixelBytes);
      out += n * pixelBytes;
      x += n;
    }
    if (run < width) {
      std::size_t n = 1;
      while (x + n < width && n < kMaxPacket && same(x, x + n)) ++n;
      *out++ = static_cast<uint8_t>(0x80 | (n - 1));
      std::memcpy(out, pixels + x * pixelBytes, pixelBytes);
      out += pixelBytes;
      // A run longer than 128 is cut here and searched afresh, so one or two left-over pixels may
      // end up in a literal packet.
      x += n;
    }
  }
  return static_cast<std::size_t>(out - start);
}

}  // namespace velumar::tga
