#include "formats/photoshop/psd_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "velumar/bytes.h"
#include "velumar/checked.h"
#include "velumar/errors.h"

namespace velumar::photoshop {

OSErr SpanSource::read(uint64_t position, std::span<uint8_t> dst) {
  if (position > bytes_.size() || dst.size() > bytes_.size() - position) return kEndOfDataError;
  if (!dst.empty()) std::memcpy(dst.data(), bytes_.data() + position, dst.size());
  return kNoError;
}

bool looksLikePsd(std::span<const uint8_t> header) {
  return header.size() >= kHeaderSize && loadU32be(header.data()) == kSignature && loadU16be(header.data() + 4) == 1;
}

namespace {

// Reads big-endian fields at a moving position through a block cache, so
// that walking hundreds of layer records costs a few host reads. Every
// field is checked against the end of the section it belongs to; the first
// failure sticks.
class FieldReader {
 public:
  explicit FieldReader(ByteSource& source) : source_(source), limit_(source.size()) {}

  uint64_t position() const { return position_; }
  void seek(uint64_t position) { position_ = position; }
  void setLimit(uint64_t limit) { limit_ = std::min(limit, source_.size()); }
  uint64_t limit() const { return limit_; }
  OSErr error() const { return error_; }
  bool ok() const { return error_ == kNoError; }

  uint8_t u8() { return static_cast<uint8_t>(field(1)); }
  uint16_t u16() { return static_cast<uint16_t>(field(2)); }
  uint32_t u32() { return static_cast<uint32_t>(field(4)); }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  void skip(uint64_t count) {
    if (!ok()) return;
    if (position_ > limit_ || count > limit_ - position_) return fail(passesFile(count) ? kEndOfDataError : kCodecDataError);
    position_ += count;
  }
  void fail(OSErr error) {
    if (ok()) error_ = error;
  }
  void clearError() { error_ = kNoError; }

 private:
  uint64_t field(std::size_t count) {
    if (!ok()) return 0;
    if (position_ > limit_ || count > limit_ - position_) {
      // Past the file is data ending early; inside it, a field crossing the
      // end of its section is bad structure.
      fail(passesFile(count) ? kEndOfDataError : kCodecDataError);
      return 0;
    }
    uint8_t bytes[4];
    for (std::size_t i = 0; i < count; ++i) {
      const uint64_t at = position_ + i;
      if (at < blockStart_ || at >= blockStart_ + blockValid_) {
        if (!load(at)) return 0;
      }
      bytes[i] = block_[static_cast<std::size_t>(at - blockStart_)];
    }
    position_ += count;
    uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
  }
  bool passesFile(uint64_t count) const { return position_ > source_.size() || count > source_.size() - position_; }
  bool load(uint64_t at) {
    blockStart_ = at;
    blockValid_ = static_cast<std::size_t>(std::min<uint64_t>(kBlock, source_.size() - at));
    if (OSErr err = source_.read(at, {block_.data(), blockValid_})) {
      blockValid_ = 0;
      fail(err);
      return false;
    }
    return true;
  }

  static constexpr std::size_t kBlock = 16384;
  ByteSource& source_;
  std::array<uint8_t, kBlock> block_{};
  uint64_t blockStart_ = 0;
  std::size_t blockValid_ = 0;
  uint64_t position_ = 0;
  uint64_t limit_;
  OSErr error_ = kNoError;
};

constexpr OSType kUnicodeNameKey = fourcc("luni");
// A layer record holds at least its rectangle, channel count, blend fields
// and extra data length.
constexpr uint64_t kSmallestLayerRecord = 16 + 2 + 12 + 4;

// One layer record at the reader's position, per the layer records of the
// layer and mask section.
void readLayerRecord(FieldReader& r, LayerRecord& layer) {
  layer.top = r.i32();
  layer.left = r.i32();
  layer.bottom = r.i32();
  layer.right = r.i32();
  layer.channels = r.u16();
  uint64_t length = 0;
  for (uint32_t c = 0; c < layer.channels && r.ok(); ++c) {
    layer.channelIds.push_back(r.i16());
    length += r.u32();
  }
  layer.dataLength = length;
  r.u32();  // blend signature
  layer.blendMode = r.u32();
  layer.opacity = r.u8();
  layer.clipping = r.u8();
  layer.flags = r.u8();
  r.u8();
  const uint32_t extra = r.u32();
  if (!r.ok()) return;
  const uint64_t next = r.position() + extra;
  if (next > r.limit()) return r.fail(kCodecDataError);
  if (extra > 0) {
    const uint64_t sectionLimit = r.limit();
    r.setLimit(next);
    r.skip(r.u32());  // layer mask data
    r.skip(r.u32());  // blending ranges
    const uint64_t namePosition = r.position();
    const uint8_t nameLength = r.u8();
    if (nameLength != 0 && r.ok()) layer.namePosition = namePosition;
    r.skip((1u + nameLength + 3u) / 4u * 4u - 1u);
    // Additional information blocks, until the extra data end or a block
    // is not one.
    while (r.ok() && r.limit() - r.position() >= 12) {
      if (r.u32() != kResourceSignature) break;
      const OSType key = r.u32();
      const uint32_t blockLength = r.u32();
      // A block running past the extra data ends the scan but does not
      // spoil the record: the next record starts where the extra data end.
      if (!r.ok() || blockLength > r.limit() - r.position()) break;
      if (key == kUnicodeNameKey) layer.unicodeNamePosition = r.position();
      r.skip(blockLength);
    }
    if (!r.ok()) return;
    r.setLimit(sectionLimit);
  }
  r.seek(next);
}

// The layer count, the records and the layers' data positions, at the
// reader's position (after the layer info length).
OSErr readLayerInfo(FieldReader& r, PsdFile& file) {
  const int32_t count = std::abs(int32_t{r.i16()});
  if (!r.ok()) return r.error();
  if (static_cast<uint64_t>(count) > (r.limit() - r.position()) / kSmallestLayerRecord) return kCodecDataError;
  file.layers.resize(static_cast<std::size_t>(count));
  for (auto& layer : file.layers) {
    readLayerRecord(r, layer);
    if (!r.ok()) return r.error();
  }
  // The layers' channel data follow the records, layer after layer.
  uint64_t position = r.position();
  for (auto& layer : file.layers) {
    layer.dataPosition = position;
    const auto end = checkedAdd(position, layer.dataLength);
    if (!end) return kCodecDataError;
    position = *end;
  }
  return kNoError;
}

}  // namespace

OSErr parsePsdFile(ByteSource& source, PsdFile& file) {
  file = PsdFile{};
  FieldReader r(source);
  if (source.size() < kHeaderSize) return kEndOfDataError;
  if (r.u32() != kSignature) return r.ok() ? kCodecDataError : r.error();
  Header& h = file.header;
  h.version = r.u16();
  r.skip(6);
  h.channels = r.u16();
  h.height = r.u32();
  h.width = r.u32();
  h.bitsPerChannel = r.u16();
  h.colorMode = r.u16();
  if (!r.ok()) return r.error();
  if (h.version != 1) return kCodecDataError;

  // Colour mode data: the palette of an indexed file is its first 768
  // bytes; a shorter one leaves the rest black.
  const uint32_t colorDataLength = r.u32();
  const uint64_t colorData = r.position();
  if (h.colorMode == kIndexedMode && r.ok()) {
    const std::size_t n = std::min<std::size_t>(colorDataLength, kPaletteSize);
    if (n > source.size() - std::min(colorData, source.size())) return kEndOfDataError;
    if (OSErr err = source.read(colorData, {file.palette.data(), n})) return err;
  }
  r.seek(colorData);
  r.skip(colorDataLength);

  file.resourcesLength = r.u32();
  file.resourcesPosition = r.position();
  r.skip(file.resourcesLength);

  const uint32_t layerSectionLength = r.u32();
  const uint64_t layerSection = r.position();
  if (!r.ok()) return r.error();
  const uint64_t compositeCode = layerSection + layerSectionLength;
  if (layerSectionLength > 0) {
    r.setLimit(compositeCode);
    const uint32_t layerInfoLength = r.u32();
    if (layerInfoLength > 0) {
      if (OSErr err = readLayerInfo(r, file)) return err;
    } else if (r.ok()) {
      // No layer info of its own: 16-bit documents keep theirs in an
      // "Lr16" block after the global mask info. Without one there are no
      // layers (the count would be read from other data).
      const uint32_t maskLength = r.u32();
      if (r.ok() && maskLength <= r.limit() - r.position()) r.skip(maskLength);
      else r.seek(r.limit());
      while (r.ok() && r.limit() - r.position() >= 12) {
        const uint32_t signature = r.u32();
        const OSType key = r.u32();
        const uint32_t length = r.u32();
        if (!r.ok() || (signature != kResourceSignature && signature != fourcc("8B64")) || length > r.limit() - r.position()) break;
        if (key == fourcc("Lr16")) {
          // Damaged layers here leave the composite readable.
          r.setLimit(r.position() + length);
          if (readLayerInfo(r, file) != kNoError) file.layers.clear(), r.clearError();
          break;
        }
        r.skip(length);
      }
      if (!r.ok()) return r.error();
    }
    r.setLimit(UINT64_MAX);
  }
  r.seek(compositeCode);
  file.compression = r.u16();
  if (!r.ok()) return r.error();
  if (file.compression != kRawData && file.compression != kRunLengthData) return kCodecDataError;
  file.compositePosition = compositeCode + 2;
  return kNoError;
}

OSErr selectImage(const PsdFile& file, uint64_t fileSize, int32_t index, ImageInfo& info) {
  info = ImageInfo{};
  info.header = file.header;
  info.layerCount = static_cast<int32_t>(file.layers.size());
  if (index <= 1) {
    info.compression = file.compression;
    info.dataOffset = file.compositePosition;
    info.dataSize = fileSize - std::min(fileSize, file.compositePosition);
    return kNoError;
  }
  if (static_cast<std::size_t>(index - 2) >= file.layers.size()) return kParamError;
  const LayerRecord& layer = file.layers[static_cast<std::size_t>(index - 2)];
  const int64_t height = int64_t{layer.bottom} - layer.top;
  const int64_t width = int64_t{layer.right} - layer.left;
  if (height < 0 || width < 0) return kCodecDataError;
  info.header.channels = layer.channels;
  info.header.height = static_cast<uint32_t>(height);
  info.header.width = static_cast<uint32_t>(width);
  info.compression = kLayerData;
  info.dataOffset = layer.dataPosition;
  info.dataSize = layer.dataLength;
  info.left = layer.left;
  info.top = layer.top;
  info.blendMode = layer.blendMode;
  info.opacity = layer.opacity;
  info.clipping = layer.clipping;
  info.flags = layer.flags;
  info.namePosition = layer.namePosition;
  info.unicodeNamePosition = layer.unicodeNamePosition;
  info.channelIds = layer.channelIds;
  return kNoError;
}

OSErr readLayerName(ByteSource& source, uint64_t position, std::vector<uint8_t>& name) {
  name.clear();
  if (position == 0) return kNoError;
  uint8_t length = 0;
  if (OSErr err = source.read(position, {&length, 1})) return err;
  name.resize(length);
  return source.read(position + 1, name);
}

OSErr readUnicodeLayerName(ByteSource& source, uint64_t position, std::vector<uint8_t>& utf16) {
  utf16.clear();
  if (position == 0) return kNoError;
  uint8_t countBytes[4];
  if (OSErr err = source.read(position, countBytes)) return err;
  const uint64_t bytes = uint64_t{loadU32be(countBytes)} * 2;
  if (bytes > source.size() - std::min(source.size(), position + 4)) return kCodecDataError;
  utf16.resize(static_cast<std::size_t>(bytes));
  return source.read(position + 4, utf16);
}

}  // namespace velumar::photoshop
