#include "host/pictures/picture_reader.h"

#include <algorithm>
#include <cstring>

#include "velumar/bytes.h"

namespace velumar::host::pictures {
namespace {

constexpr std::size_t kFrameOffset = 2;
constexpr std::size_t kFirstOpcodeOffset = 10;
constexpr uint16_t kVersionOpcode = 0x0011;
constexpr uint16_t kVersion2 = 0x02FF;
constexpr uint8_t kVersion1 = 0x01;
// rowBytes' top bit says a pixel map follows rather than a bit map; the two
// below it are flags too.
constexpr uint16_t kPixelMapFlag = 0x8000;
constexpr uint16_t kRowBytesMask = 0x3FFF;
// Rows shorter than this are stored unpacked; rows longer than 250 bytes
// have a 16-bit byte count, shorter ones an 8-bit one.
constexpr int32_t kPackedRowMinimum = 8;
constexpr int32_t kWordCountRow = 250;

// Opcodes of the PICT opcode table.
namespace op {
constexpr uint16_t kNop = 0x0000;
constexpr uint16_t kClip = 0x0001;
constexpr uint16_t kOrigin = 0x000C;
constexpr uint16_t kBitsRect = 0x0090;
constexpr uint16_t kBitsRegion = 0x0091;
constexpr uint16_t kPackBitsRect = 0x0098;
constexpr uint16_t kPackBitsRegion = 0x0099;
constexpr uint16_t kDirectBitsRect = 0x009A;
constexpr uint16_t kDirectBitsRegion = 0x009B;
constexpr uint16_t kShortComment = 0x00A0;
constexpr uint16_t kLongComment = 0x00A1;
constexpr uint16_t kEnd = 0x00FF;
constexpr uint16_t kCompressedImage = 0x8200;
}  // namespace op

Rect readRect(ByteReader& r) {
  Rect rect;
  rect.top = r.i16be();
  rect.left = r.i16be();
  rect.bottom = r.i16be();
  rect.right = r.i16be();
  return rect;
}

bool isEmptyRect(const Rect& r) { return r.bottom <= r.top || r.right <= r.left; }
int32_t widthOf(const Rect& r) { return int32_t{r.right} - r.left; }
int32_t heightOf(const Rect& r) { return int32_t{r.bottom} - r.top; }

// A region: its size (header included) and bounding box, then its data.
bool readRegion(ByteReader& r, Rect* bounds) {
  const uint16_t size = r.u16be();
  const Rect box = readRect(r);
  if (!r.ok() || size < 10) return false;
  if (!r.skip(size - 10u)) return false;
  if (bounds) *bounds = box;
  return true;
}

// PackBits (TIFF 6.0, section 9) into exactly out.size() bytes, in units of
// `unit` bytes: a count byte n, then n + 1 literal units for n >= 0, or one
// unit repeated 1 - n times for -127 <= n <= -1; -128 is skipped.
bool unpackBits(std::span<const uint8_t> in, std::span<uint8_t> out, std::size_t unit) {
  std::size_t i = 0, o = 0;
  while (o < out.size()) {
    if (i >= in.size()) return false;
    const auto n = static_cast<int8_t>(in[i++]);
    if (n == -128) continue;
    if (n >= 0) {
      const std::size_t count = (static_cast<std::size_t>(n) + 1) * unit;
      if (count > in.size() - i || count > out.size() - o) return false;
      std::memcpy(out.data() + o, in.data() + i, count);
      i += count;
      o += count;
    } else {
      const std::size_t repeats = static_cast<std::size_t>(1 - n);
      if (unit > in.size() - i || repeats * unit > out.size() - o) return false;
      for (std::size_t k = 0; k < repeats; ++k, o += unit) std::memcpy(out.data() + o, in.data() + i, unit);
      i += unit;
    }
  }
  return true;
}

// One stored row: the packed bytes of one row, or the row itself.
bool readRow(ByteReader& r, int32_t rowBytes, bool packed, std::size_t unit, std::span<uint8_t> out) {
  if (!packed) {
    const auto bytes = r.bytes(out.size());
    if (!r.ok()) return false;
    std::memcpy(out.data(), bytes.data(), out.size());
    return true;
  }
  const std::size_t count = rowBytes > kWordCountRow ? r.u16be() : r.u8();
  const auto bytes = r.bytes(count);
  return r.ok() && unpackBits(bytes, out, unit);
}

// The pixel map record after rowBytes: bounds, version, pack type and
// size, resolutions, pixel type and size, components, plane bytes, table
// and reserved words.
struct PixMapRecord {
  Rect bounds;
  int16_t packType = 0;
  int16_t pixelType = 0;
  int16_t pixelSize = 0;
  int16_t componentCount = 0;
  int16_t componentSize = 0;
};

PixMapRecord readPixMap(ByteReader& r) {
  PixMapRecord p;
  p.bounds = readRect(r);
  r.u16be();  // version
  p.packType = r.i16be();
  r.u32be();  // pack size
  r.u32be();  // horizontal resolution
  r.u32be();  // vertical resolution
  p.pixelType = r.i16be();
  p.pixelSize = r.i16be();
  p.componentCount = r.i16be();
  p.componentSize = r.i16be();
  r.u32be();  // plane bytes
  r.u32be();  // colour table
  r.u32be();  // reserved
  return p;
}

// A colour table: seed, flags, entry count - 1, then {value, red, green,
// blue}. Device tables (flags bit 15) give colours by position, others by
// their value field.
bool readColorTable(ByteReader& r, int16_t pixelSize, std::vector<RGBColor>* colors) {
  r.u32be();
  const uint16_t flags = r.u16be();
  const int32_t count = r.i16be() + 1;
  if (!r.ok() || count < 0 || count > 256) return false;
  const std::size_t entries = std::size_t{1} << pixelSize;
  colors->assign(entries, RGBColor{0, 0, 0});
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t value = r.u16be();
    const RGBColor c{r.u16be(), r.u16be(), r.u16be()};
    const std::size_t index = (flags & 0x8000) ? static_cast<std::size_t>(i) : value;
    if (index < entries) (*colors)[index] = c;
  }
  return r.ok();
}

// The mask region of the region variants, after the mode: its bounding box.
bool readMask(ByteReader& r, PictureBits* bits) {
  Rect mask;
  if (!readRegion(r, &mask)) return false;
  bits->mask = mask;
  return true;
}

// Whether the input can hold `rows` stored rows at all: every packed row
// has a count and at least two bytes per 128 of its length.
bool roomForRows(const ByteReader& r, int32_t rows, int64_t storedRowMinimum) {
  return int64_t{rows} * storedRowMinimum <= static_cast<int64_t>(r.remaining());
}

PictureStatus readIndexedBits(ByteReader& r, uint16_t rowBytesField, bool packed, bool masked, PictureBits* bits) {
  const bool pixelMap = rowBytesField & kPixelMapFlag;
  const int32_t rowBytes = rowBytesField & kRowBytesMask;
  int16_t pixelSize = 1;
  if (pixelMap) {
    const PixMapRecord p = readPixMap(r);
    if (!r.ok()) return PictureStatus::truncated;
    bits->bounds = p.bounds;
    pixelSize = p.pixelSize;
    if (p.pixelType != 0 || (pixelSize != 1 && pixelSize != 2 && pixelSize != 4 && pixelSize != 8))
      return PictureStatus::unsupported;
    if (!readColorTable(r, pixelSize, &bits->colors)) return r.ok() ? PictureStatus::malformed : PictureStatus::truncated;
  } else {
    bits->bounds = readRect(r);
    // A bit map: 1 is black.
    bits->colors = {RGBColor{0xFFFF, 0xFFFF, 0xFFFF}, RGBColor{0, 0, 0}};
  }
  bits->format = static_cast<OSType>(pixelSize);
  const int32_t width = widthOf(bits->bounds);
  const int32_t height = heightOf(bits->bounds);
  if (!r.ok()) return PictureStatus::truncated;
  if (isEmptyRect(bits->bounds) || rowBytes < (int64_t{width} * pixelSize + 7) / 8) return PictureStatus::malformed;
  bits->rowBytes = rowBytes;
  bits->source = readRect(r);
  bits->destination = readRect(r);
  bits->mode = r.i16be();
  if (masked && !readMask(r, bits)) return PictureStatus::truncated;
  if (!r.ok()) return PictureStatus::truncated;
  packed = packed && rowBytes >= kPackedRowMinimum;
  if (int64_t{rowBytes} * height > kMaxPictureRowsBytes) return PictureStatus::malformed;
  if (!roomForRows(r, height, packed ? 1 + 2 * ((rowBytes + 127) / 128) : rowBytes)) return PictureStatus::truncated;
  bits->pixels.assign(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    std::span<uint8_t> row(bits->pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(rowBytes),
                           static_cast<std::size_t>(rowBytes));
    if (!readRow(r, rowBytes, packed, 1, row)) return r.ok() ? PictureStatus::malformed : PictureStatus::truncated;
  }
  return PictureStatus::ok;
}

PictureStatus readDirectBits(ByteReader& r, bool masked, PictureBits* bits) {
  r.u32be();  // base address, 0xFF by convention
  const uint16_t rowBytesField = r.u16be();
  const PixMapRecord p = readPixMap(r);
  bits->source = readRect(r);
  bits->destination = readRect(r);
  bits->mode = r.i16be();
  if (masked && !readMask(r, bits)) return PictureStatus::truncated;
  if (!r.ok()) return PictureStatus::truncated;
  const int32_t rowBytes = rowBytesField & kRowBytesMask;
  const int32_t width = widthOf(p.bounds);
  const int32_t height = heightOf(p.bounds);
  if (!(rowBytesField & kPixelMapFlag) || isEmptyRect(p.bounds)) return PictureStatus::malformed;
  if (p.pixelSize != 16 && p.pixelSize != 32) return PictureStatus::unsupported;
  if (rowBytes < width * (p.pixelSize / 8)) return PictureStatus::malformed;
  if (int64_t{width} * 4 * height > kMaxPictureRowsBytes) return PictureStatus::malformed;
  bits->bounds = p.bounds;

  // Pack types of a pixel map: 0 the default (3 for 16
  // bits, 4 for 32), 1 none, 2 the pad byte dropped, 3 PackBits by pixel,
  // 4 PackBits by component, components stored one plane after another.
  int16_t packType = p.packType;
  if (packType == 0) packType = p.pixelSize == 16 ? 3 : 4;
  if (rowBytes < kPackedRowMinimum) packType = 1;
  if ((p.pixelSize == 16 && packType != 1 && packType != 3) || (p.pixelSize == 32 && (packType < 1 || packType > 4 || packType == 3)))
    return PictureStatus::unsupported;

  const bool alpha = p.pixelSize == 32 && p.componentCount == 4;
  bits->format = p.pixelSize == 16 ? OSType{16} : alpha ? OSType{32} : OSType{24};
  bits->rowBytes = width * (p.pixelSize / 8);
  bits->pixels.assign(static_cast<std::size_t>(bits->rowBytes) * static_cast<std::size_t>(height), 0);
  const int32_t components = p.pixelSize == 32 ? (alpha ? 4 : 3) : 1;
  const int32_t storedRow = packType == 1 ? rowBytes : packType == 2 ? width * 3 : packType == 4 ? width * components : rowBytes;
  const bool packed = packType == 3 || packType == 4;
  if (!roomForRows(r, height, packed ? 1 + 2 * ((storedRow + 127) / 128) : storedRow)) return PictureStatus::truncated;
  std::vector<uint8_t> row(static_cast<std::size_t>(storedRow));
  for (int32_t y = 0; y < height; ++y) {
    if (!readRow(r, rowBytes, packed, packType == 3 ? 2 : 1, row)) return r.ok() ? PictureStatus::malformed : PictureStatus::truncated;
    uint8_t* out = bits->pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(bits->rowBytes);
    const auto w = static_cast<std::size_t>(width);
    switch (packType) {
      case 1:
      case 3:
        std::memcpy(out, row.data(), static_cast<std::size_t>(bits->rowBytes));
        if (p.pixelSize == 32 && !alpha)
          for (std::size_t x = 0; x < w; ++x) out[4 * x] = 0xFF;
        break;
      case 2:
        for (std::size_t x = 0; x < w; ++x) {
          out[4 * x] = 0xFF;
          std::memcpy(out + 4 * x + 1, row.data() + 3 * x, 3);
        }
        break;
      default:  // 4: planes of alpha (with four components), red, green, blue
        for (std::size_t x = 0; x < w; ++x) {
          const std::size_t first = alpha ? 1 : 0;
          out[4 * x] = alpha ? row[x] : 0xFF;
          out[4 * x + 1] = row[(first + 0) * w + x];
          out[4 * x + 2] = row[(first + 1) * w + x];
          out[4 * x + 3] = row[(first + 2) * w + x];
        }
        break;
    }
  }
  return PictureStatus::ok;
}

// Opcode 0x8200: version, matrix, matte size and rectangle, mode, source
// rectangle, accuracy, mask size, the matte's description and data, the
// mask region, then the image description and its data.
PictureStatus readCompressed(std::span<const uint8_t> record, PictureCompressed* image) {
  ByteReader r(record.data(), record.size());
  r.u16be();
  for (auto& row : image->matrix.m)
    for (int32_t& value : row) value = r.i32be();
  const uint32_t matteSize = r.u32be();
  readRect(r);
  image->mode = r.i16be();
  image->source = readRect(r);
  image->accuracy = r.i32be();
  const uint32_t maskSize = r.u32be();
  if (!r.ok()) return PictureStatus::truncated;
  if (matteSize) {
    const uint32_t described = r.has(4) ? loadU32be(r.data().data() + r.offset()) : 0;
    if (!r.skip(matteSize) || !r.skip(described)) return PictureStatus::truncated;
  }
  if (maskSize && !r.skip(maskSize)) return PictureStatus::truncated;
  if (!r.has(kImageDescriptorSize)) return PictureStatus::truncated;
  const uint8_t* description = r.data().data() + r.offset();
  const uint32_t descriptionSize = loadU32be(description);
  const uint32_t dataSize = loadU32be(description + offsetof(ImageDescriptor, dataSize));
  if (descriptionSize < kImageDescriptorSize) return PictureStatus::malformed;
  image->description = r.bytes(descriptionSize);
  image->data = r.bytes(dataSize);
  return r.ok() ? PictureStatus::ok : PictureStatus::truncated;
}

// What follows an opcode that is skipped: its data's length, read from the
// data where the opcode carries it. nullopt: the opcode is not one that is
// skipped.
std::optional<std::size_t> skippedLength(uint16_t opcode, ByteReader& r, int version) {
  switch (opcode) {
    case 0x0002: case 0x0009: case 0x000A: case 0x0010: return 8;  // patterns, text ratio
    case 0x0003: case 0x0005: case 0x0008: case 0x000D: case 0x0015: case 0x0016: return 2;
    case 0x0004: return 1;                                          // text face
    case 0x0006: case 0x0007: case 0x000B: case 0x000E: case 0x000F: return 4;
    case kVersionOpcode: return version == 1 ? 1 : 2;
    case 0x0017: case 0x0018: case 0x0019: case 0x001C: case 0x001E: return 0;
    case 0x001A: case 0x001B: case 0x001D: case 0x001F: return 6;   // colours
    case op::kShortComment: return 2;
    case op::kLongComment: {
      r.u16be();
      return r.u16be();
    }
    default:
      break;
  }
  // State of text (font name, justification, glyph state) and reserved
  // opcodes whose data says its length.
  if (opcode == 0x002C || opcode == 0x002D || opcode == 0x002E || (opcode >= 0x0024 && opcode <= 0x0027) ||
      opcode == 0x002F || (opcode >= 0x0092 && opcode <= 0x0097) || (opcode >= 0x009C && opcode <= 0x009F) ||
      (opcode >= 0x00A2 && opcode <= 0x00AF))
    return r.u16be();
  if (opcode >= 0x00B0 && opcode <= 0x00CF) return 0;
  if (opcode >= 0x00D0 && opcode <= 0x00FE) return r.u32be();
  if (opcode >= 0x0100 && opcode <= 0x7FFF) return static_cast<std::size_t>(opcode >> 8) * 2;  // the header opcode 0x0C00 among them
  if (opcode >= 0x8000 && opcode <= 0x80FF) return 0;
  if (opcode >= 0x8100 && opcode != op::kCompressedImage && opcode != 0x8201) return r.u32be();
  return std::nullopt;
}

}  // namespace

bool readPictureHeader(std::span<const uint8_t> bytes, Rect* frame, int* version) {
  if (bytes.size() < kFirstOpcodeOffset + 2) return false;
  ByteReader r(bytes.data(), bytes.size());
  r.seek(kFrameOffset);
  *frame = readRect(r);
  const uint16_t word = loadU16be(bytes.data() + kFirstOpcodeOffset);
  if (word == kVersionOpcode && bytes.size() >= kFirstOpcodeOffset + 4 &&
      loadU16be(bytes.data() + kFirstOpcodeOffset + 2) == kVersion2)
    *version = 2;
  else if (bytes[kFirstOpcodeOffset] == kVersionOpcode && bytes[kFirstOpcodeOffset + 1] == kVersion1)
    *version = 1;
  else
    return false;
  return true;
}

PictureResult readPicture(std::span<const uint8_t> bytes, const std::function<bool(const PictureOperation&)>& visit) {
  Rect frame;
  int version = 0;
  if (!readPictureHeader(bytes, &frame, &version)) return {PictureStatus::truncated, 0};
  if (isEmptyRect(frame)) return {PictureStatus::malformed, 0};
  ByteReader r(bytes.data(), bytes.size());
  r.seek(kFirstOpcodeOffset);
  for (;;) {
    // Version 2 opcodes start on even offsets.
    if (version == 2 && (r.offset() & 1)) r.skip(1);
    const uint16_t opcode = version == 2 ? r.u16be() : r.u8();
    if (!r.ok()) return {PictureStatus::truncated, 0};
    auto fail = [&](PictureStatus status) { return PictureResult{status, opcode}; };
    switch (opcode) {
      case op::kEnd:
        return {PictureStatus::ok, opcode};
      case op::kNop:
        continue;
      case op::kClip: {
        PictureClip clip;
        if (!readRegion(r, &clip.bounds)) return fail(PictureStatus::truncated);
        if (!visit(clip)) return fail(PictureStatus::stopped);
        continue;
      }
      case op::kBitsRect:
      case op::kBitsRegion:
      case op::kPackBitsRect:
      case op::kPackBitsRegion:
      case op::kDirectBitsRect:
      case op::kDirectBitsRegion: {
        PictureBits bits;
        const bool masked = opcode == op::kBitsRegion || opcode == op::kPackBitsRegion || opcode == op::kDirectBitsRegion;
        PictureStatus status;
        if (opcode == op::kDirectBitsRect || opcode == op::kDirectBitsRegion) {
          status = readDirectBits(r, masked, &bits);
        } else {
          const uint16_t rowBytes = r.u16be();
          status = r.ok() ? readIndexedBits(r, rowBytes, opcode >= op::kPackBitsRect, masked, &bits) : PictureStatus::truncated;
        }
        if (status != PictureStatus::ok) return fail(status);
        if (!visit(bits)) return fail(PictureStatus::stopped);
        continue;
      }
      case op::kCompressedImage: {
        const uint32_t length = r.u32be();
        const auto record = r.bytes(length);
        if (!r.ok()) return fail(PictureStatus::truncated);
        PictureCompressed image;
        if (PictureStatus status = readCompressed(record, &image); status != PictureStatus::ok) return fail(status);
        if (!visit(image)) return fail(PictureStatus::stopped);
        continue;
      }
      case op::kOrigin:
        return fail(PictureStatus::unsupported);
      default:
        break;
    }
    const std::optional<std::size_t> length = skippedLength(opcode, r, version);
    if (!length) return fail(PictureStatus::unsupported);
    if (!r.ok() || !r.skip(*length)) return fail(PictureStatus::truncated);
  }
}

}  // namespace velumar::host::pictures
