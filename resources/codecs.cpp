// Codec resources: the ten codec descriptions ('cdci', 72-byte
// CodecInfoRecord, copied unchanged to callers of the codec-information
// selector) and the public extras of two codecs.
#include <array>

#include "resources/builder.h"
#include "resources/fork_format.h"
#include "resources/ids.h"

namespace velumar::rsrc {
namespace {

using namespace velumar::literals;

// Shared by all ten records.
constexpr uint16_t kCodecVersion = 1;
constexpr uint16_t kCodecRevision = 1;
constexpr OSType kCodecVendor = "tsly"_4cc;

struct CodecDescription {
  int16_t id;
  std::string_view typeName;
  uint32_t decompressFlags;
  uint32_t compressFlags;
  uint32_t formatFlags;
  uint8_t compressAccuracy;
  uint8_t decompressAccuracy;
  uint16_t compressSpeed;
  uint16_t decompressSpeed;
  uint8_t compressionLevel;
  uint16_t minimumHeight;
  uint16_t minimumWidth;
  uint16_t decompressLatency;
  uint16_t compressLatency;
};

// clang-format off
constexpr std::array kCodecs = std::to_array<CodecDescription>({
// id                       type name         decompress  compress    format      acc c/d   speed c/d  level min h/w latency d/c
{ids::kFlashPixCodecInfo, "FlashPix Image", 0x00400020, 0x04000000, 0x00000020,   0, 128,    0, 200,  128,  1, 1,   0, 0},  // FlashPix decompressor
{ids::kScriblexCodecInfo, "Scriblex",       0x00000001, 0x00000001, 0x00000001, 255, 100,  200, 200,  100,  1, 1,   0, 0},  // Scriblex decompressor
{ids::kPhotoCDCodecInfo, "Photo CD",       0x00407870, 0x04000000, 0x00000020,   0, 200,    0, 200,    0,  2, 2,   0, 0},  // Photo CD decompressor
{ids::kPhotoshopCodecInfo, "Planar RGB",     0x00000029, 0x00000028, 0x00000468, 100, 100,  200, 200,  100,  1, 1,   0, 0},  // Photoshop codec
{ids::kSgiCodecInfo, "SGI",            0x00400028, 0x00000000, 0x00000068, 100, 100,  200, 200,  100,  1, 1,   0, 0},  // SGI decompressor
{ids::kBmpCodecInfo, "BMP",            0x00000000, 0x0000002D, 0x00001E4D, 100, 100,  200, 200,  100,  1, 1,   0, 0},  // BMP compressor
{ids::kCmykCodecInfo, "CMYK",           0x00000020, 0x04000020, 0x04000040, 128, 128,  200, 200,  128,  1, 1,   0, 0},  // CMYK decompressor
{ids::kTiffCodecInfo, "TIFF",           0x0040002F, 0x0040002F, 0x00001F6F, 255, 100,  200, 200,  100,  1, 1,   0, 0},  // TIFF codec
{ids::kTgaCodecInfo, "TGA",            0x00000038, 0x00000478, 0x00000478, 255, 100,  200, 200,  100,  1, 1,   0, 0},  // TGA codec
{ids::kPngCodecInfo, "PNG",            0x0040002F, 0x0040002F, 0x00001F6F, 255, 100,  200, 200,  100,  1, 1,   0, 0},  // PNG compressor
});
// clang-format on

std::vector<uint8_t> codecRecord(const CodecDescription& c) {
  RecordWriter w;
  w.pstringField(c.typeName, fork::codecinfo::kTypeNameSize);
  w.u16(kCodecVersion).u16(kCodecRevision).code(kCodecVendor);
  w.u32(c.decompressFlags).u32(c.compressFlags).u32(c.formatFlags);
  w.u8(c.compressAccuracy).u8(c.decompressAccuracy).u16(c.compressSpeed).u16(c.decompressSpeed);
  w.u8(c.compressionLevel).u8(0);  // reserved
  w.u16(c.minimumHeight).u16(c.minimumWidth).u16(c.decompressLatency).u16(c.compressLatency);
  w.u32(0);  // private data
  if (w.size() != fork::codecinfo::kSize) throw BuildError("codec record of the wrong size");
  return w.take();
}

// 'ccop' -18012, the TIFF compressor's public compression options: a
// settings container in the form its set-settings selector reads, holding
// the defaults an instance starts with (big-endian 'tife' 0, PackBits
// 'tifc' 32773), so a host can offer or restore them.
std::vector<uint8_t> tiffCompressionOptions() {
  return atomContainer({
      Atom::leaf("tife"_4cc, 1, std::vector<uint8_t>{0}),
      Atom::leaf("tifc"_4cc, 1, RecordWriter().u32(32773).take()),
  });
}

// 'ccha' -19100, the Scriblex decompressor's public characteristics: the
// capability values its prepare-to-decompress reports, for a host that
// plans bands before opening the codec. Version (2) = 1, wanted pixel size
// (2), extend width (2), extend height (2), flags (4): bit 0 = the whole
// image is decoded as one band.
std::vector<uint8_t> scriblexCharacteristics() {
  return RecordWriter().u16(1).u16(1).u16(8).u16(0).u32(1).take();
}

}  // namespace

VELUMAR_FORK_SOURCE(addCodecResources) {
  for (const CodecDescription& codec : kCodecs) fork.add("cdci"_4cc, codec.id, codecRecord(codec));
  fork.add("ccop"_4cc, -18012, tiffCompressionOptions());
  fork.add("ccha"_4cc, -19100, scriblexCharacteristics());
}

}  // namespace velumar::rsrc
