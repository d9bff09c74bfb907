#include "host/codecs/jpeg/jpeg_header.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace velumar::jpeg {

const char* statusText(Status status) {
  switch (status) {
    case Status::ok: return "ok";
    case Status::truncated: return "truncated";
    case Status::malformed: return "malformed";
    case Status::unsupported: return "unsupported";
    case Status::tooLarge: return "too large";
    case Status::outOfMemory: return "out of memory";
    case Status::badRequest: return "bad request";
  }
  return "unknown";
}

bool claimFitsData(uint32_t width, uint32_t height, FrameKind frame, uint64_t dataSize) {
  constexpr uint64_t kAlwaysFits = uint64_t{4096} * 4096;
  const uint64_t pixels = uint64_t{width} * height;
  if (pixels <= kAlwaysFits) return true;
  const uint64_t blocks = ((uint64_t{width} + 7) / 8) * ((uint64_t{height} + 7) / 8);
  const bool arithmetic = frame == FrameKind::arithmeticSequential || frame == FrameKind::arithmeticProgressive;
  return dataSize >= (arithmetic ? blocks / 1024 : blocks / 8);
}

bool SpanByteSource::read(uint64_t offset, uint8_t* out, std::size_t count) {
  if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
  std::memcpy(out, bytes_.data() + offset, count);
  return true;
}

namespace {

// Marker codes (ITU T.81 table B.1).
constexpr uint8_t kSOF0 = 0xC0;
constexpr uint8_t kSOF1 = 0xC1;
constexpr uint8_t kSOF2 = 0xC2;
constexpr uint8_t kDHT = 0xC4;
constexpr uint8_t kJPG = 0xC8;
constexpr uint8_t kSOF9 = 0xC9;
constexpr uint8_t kSOF10 = 0xCA;
constexpr uint8_t kDAC = 0xCC;
constexpr uint8_t kSOF15 = 0xCF;
constexpr uint8_t kRST0 = 0xD0;
constexpr uint8_t kRST7 = 0xD7;
constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kTEM = 0x01;
constexpr uint8_t kAPP0 = 0xE0;
constexpr uint8_t kAPP1 = 0xE1;
constexpr uint8_t kAPP14 = 0xEE;

// APP0 "JFIF\0": identifier (5), then version (2), units (1), Xdensity
// (2), Ydensity (2) and the thumbnail, of which the first 7 bytes are read.
constexpr std::array<uint8_t, 5> kJfifIdentifier{'J', 'F', 'I', 'F', 0};
constexpr std::size_t kJfifReadSize = 7;
// APP1 "Exif\0" followed by a pad byte, then a TIFF structure.
constexpr std::array<uint8_t, 5> kExifIdentifier{'E', 'x', 'i', 'f', 0};
// APP14 "Adobe": identifier (5), then version (2), flags0 (2), flags1 (2)
// and transform (1).
constexpr std::array<uint8_t, 5> kAdobeIdentifier{'A', 'd', 'o', 'b', 'e'};
constexpr std::size_t kAdobeReadSize = 7;

constexpr std::size_t kFrameFieldsSize = 6;  // P, Y, X, Nf
constexpr std::size_t kFrameComponentSize = 3;

// Garbage between segments is skipped as libjpeg skips it (it only
// warns), so that what the header parser accepts the decoder reads too;
// the search is bounded so a file of noise fails quickly.
constexpr uint64_t kMaxMarkerSearch = 1 << 20;

// Sequential reading over a ByteSource through a small buffer, so that a
// byte-by-byte marker search costs one source read per block.
class Cursor {
 public:
  explicit Cursor(ByteSource& source) : source_(source) {}

  uint64_t position() const { return position_; }

  bool byte(uint8_t* value) {
    if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferValid_) {
      if (!refill()) return false;
    }
    *value = buffer_[static_cast<std::size_t>(position_ - bufferStart_)];
    ++position_;
    return true;
  }
  bool u16(uint16_t* value) {
    uint8_t hi = 0, lo = 0;
    if (!byte(&hi) || !byte(&lo)) return false;
    *value = static_cast<uint16_t>((hi << 8) | lo);
    return true;
  }
  bool bytes(uint8_t* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      if (!byte(out + i)) return false;
    return true;
  }
  void skip(uint64_t count) { position_ += count; }

 private:
  // Reads the block at the position, shrinking it near the end of the
  // stream (whose length the source does not tell).
  bool refill() {
    for (std::size_t size = buffer_.size(); size > 0; size /= 8) {
      if (source_.read(position_, buffer_.data(), size)) {
        bufferStart_ = position_;
        bufferValid_ = size;
        return true;
      }
    }
    return false;
  }

  ByteSource& source_;
  std::array<uint8_t, 4096> buffer_{};
  uint64_t bufferStart_ = 0;
  uint64_t bufferValid_ = 0;
  uint64_t position_ = 0;
};

// Reads up to the next marker code: optional garbage, then one or more
// 0xFF fill bytes (T.81 B.1.1.2), then a code that is neither 0x00 nor 0xFF.
Status nextMarker(Cursor& cursor, uint8_t* code) {
  const uint64_t start = cursor.position();
  uint8_t b = 0;
  for (;;) {
    if (!cursor.byte(&b)) return Status::truncated;
    if (b != 0xFF) {
      if (cursor.position() - start > kMaxMarkerSearch) return Status::malformed;
      continue;
    }
    do {
      if (!cursor.byte(&b)) return Status::truncated;
    } while (b == 0xFF);
    if (b != 0) break;
    // FF 00 is a stuffed data byte, not a marker.
  }
  *code = b;
  return Status::ok;
}

bool isFrameMarker(uint8_t code) {
  return code >= kSOF0 && code <= kSOF15 && code != kDHT && code != kJPG && code != kDAC;
}

Status readFrame(Cursor& cursor, uint8_t code, uint16_t length, Header* header) {
  switch (code) {
    case kSOF0: header->frame = FrameKind::baseline; break;
    case kSOF1: header->frame = FrameKind::extendedSequential; break;
    case kSOF2: header->frame = FrameKind::progressive; break;
    case kSOF9: header->frame = FrameKind::arithmeticSequential; break;
    case kSOF10: header->frame = FrameKind::arithmeticProgressive; break;
    default: return Status::unsupported;  // lossless and hierarchical frames
  }
  if (length < 2 + kFrameFieldsSize) return Status::malformed;
  uint8_t precision = 0, components = 0;
  uint16_t height = 0, width = 0;
  if (!cursor.byte(&precision) || !cursor.u16(&height) || !cursor.u16(&width) || !cursor.byte(&components))
    return Status::truncated;
  if (length != 2 + kFrameFieldsSize + kFrameComponentSize * components) return Status::malformed;
  if (components == 0 || width == 0) return Status::malformed;
  for (uint8_t i = 0; i < components; ++i) {
    std::array<uint8_t, kFrameComponentSize> c{};
    if (!cursor.bytes(c.data(), c.size())) return Status::truncated;
    const uint8_t h = c[1] >> 4, v = c[1] & 0x0F;
    if (h < 1 || h > 4 || v < 1 || v > 4 || c[2] > 3) return Status::malformed;
  }
  header->precision = precision;
  header->width = width;
  header->height = height;
  header->components = components;
  if (precision != 8) return Status::unsupported;
  // A height of 0 is defined later by a DNL marker, which the decoder does
  // not support.
  if (height == 0) return Status::unsupported;
  if (components != 1 && components != 3 && components != 4) return Status::unsupported;
  return Status::ok;
}

// Application segments that the header reports; the cursor stands after
// the length field and `length` counts the field itself.
Status readApplication(Cursor& cursor, uint8_t code, uint16_t length, Header* header) {
  const std::size_t payload = length - 2u;
  std::array<uint8_t, 5> id{};
  if (payload < id.size()) return Status::ok;
  if (!cursor.bytes(id.data(), id.size())) return Status::truncated;
  if (code == kAPP0 && id == kJfifIdentifier && !header->hasJfif && payload >= id.size() + kJfifReadSize) {
    uint8_t version[2] = {};
    uint8_t units = 0;
    uint16_t x = 0, y = 0;
    if (!cursor.bytes(version, 2) || !cursor.byte(&units) || !cursor.u16(&x) || !cursor.u16(&y)) return Status::truncated;
    header->hasJfif = true;
    header->densityUnits = units;
    header->xDensity = x;
    header->yDensity = y;
  } else if (code == kAPP1 && id == kExifIdentifier) {
    header->hasExif = true;
  } else if (code == kAPP14 && id == kAdobeIdentifier && payload >= id.size() + kAdobeReadSize) {
    uint8_t fields[kAdobeReadSize] = {};
    if (!cursor.bytes(fields, sizeof fields)) return Status::truncated;
    header->hasAdobe = true;
    header->adobeTransform = fields[6];
  }
  return Status::ok;
}

}  // namespace

uint32_t Header::densityToDpi(uint8_t units, uint16_t density) {
  if (density == 0) return kDefaultDpi;
  switch (units) {
    case kDensityPerInch: return density;
    case kDensityPerCentimetre: return (uint32_t{density} * 254 + 50) / 100;
    default: return kDefaultDpi;
  }
}

bool hasJpegSignature(std::span<const uint8_t> firstBytes) {
  return firstBytes.size() >= kSignatureSize && firstBytes[0] == 0xFF && firstBytes[1] == kSOI && firstBytes[2] == 0xFF;
}

Status parseHeader(ByteSource& source, Header* header) {
  if (!header) return Status::badRequest;
  *header = Header{};
  Cursor cursor(source);
  uint8_t soi[2] = {};
  if (!cursor.bytes(soi, 2)) return Status::truncated;
  if (soi[0] != 0xFF || soi[1] != kSOI) return Status::malformed;
  for (;;) {
    uint8_t code = 0;
    if (Status s = nextMarker(cursor, &code); s != Status::ok) return s;
    const uint64_t markerOffset = cursor.position() - 2;
    if ((code >= kRST0 && code <= kRST7) || code == kTEM) continue;  // no length field
    // A second SOI, or the image data or its end before any frame.
    if (code == kSOI || code == kEOI || code == kSOS) return Status::malformed;
    uint16_t length = 0;
    if (!cursor.u16(&length)) return Status::truncated;
    if (length < 2) return Status::malformed;
    const uint64_t next = cursor.position() + length - 2;
    if (isFrameMarker(code)) {
      header->frameHeaderOffset = markerOffset;
      return readFrame(cursor, code, length, header);
    }
    if (code >= kAPP0 && code <= kAPP14)
      if (Status s = readApplication(cursor, code, length, header); s != Status::ok) return s;
    cursor.skip(next - cursor.position());
  }
}

Status parseHeader(std::span<const uint8_t> bytes, Header* header) {
  SpanByteSource source(bytes);
  return parseHeader(source, header);
}

}  // namespace velumar::jpeg
