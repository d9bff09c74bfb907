#include "export/base/picture.h"

#include "framework/host.h"
#include "velumar/bytes.h"

namespace velumar::base_exporter {
namespace {

// Picture layout: size (2), frame (8), then opcodes; a version 2 picture
// starts with the version opcode 0x0011 0x02FF and the extended header
// opcode 0x0C00 whose version -2 (0xFFFE) carries the resolutions.
constexpr int64_t kFrameOffset = 2;
constexpr int64_t kHeaderWithResolution = 40;
constexpr int64_t kVersionWordOffset = 12;
constexpr int64_t kHeaderOpcodeOffset = 14;
constexpr int64_t kHeaderVersionOffset = 16;
constexpr int64_t kHorizontalResolutionOffset = 20;
constexpr int64_t kVerticalResolutionOffset = 24;
constexpr uint16_t kHeaderOpcode = 0x0C00;
constexpr uint16_t kExtendedHeaderVersion = 0xFFFE;

}  // namespace

OSErr readPictureFrame(Handle picture, PictureFrame* frame) {
  if (!picture || !frame) return kParamError;
  const int64_t size = host::HandleByteCount(picture);
  if (size < kFrameOffset + 8) return kParamError;
  const uint8_t* p = *picture;
  ByteReader reader(p, static_cast<size_t>(size));
  reader.seek(kFrameOffset);
  frame->frame.top = reader.i16be();
  frame->frame.left = reader.i16be();
  frame->frame.bottom = reader.i16be();
  frame->frame.right = reader.i16be();
  const int32_t width = int32_t{frame->frame.right} - frame->frame.left;
  const int32_t height = int32_t{frame->frame.bottom} - frame->frame.top;
  if (width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX) return kParamError;
  frame->bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
  frame->horizontalResolution = frame->verticalResolution = k72dpi;
  if (size >= kHeaderWithResolution && loadU16be(p + kVersionWordOffset) > 0x0200 &&
      loadU16be(p + kHeaderOpcodeOffset) == kHeaderOpcode && loadU16be(p + kHeaderVersionOffset) == kExtendedHeaderVersion) {
    const auto horizontal = static_cast<Fixed>(loadU32be(p + kHorizontalResolutionOffset));
    const auto vertical = static_cast<Fixed>(loadU32be(p + kVerticalResolutionOffset));
    // A header that gives no usable resolution keeps the default.
    if (horizontal > 0 && vertical > 0) frame->horizontalResolution = horizontal, frame->verticalResolution = vertical;
  }
  return kNoError;
}

}  // namespace velumar::base_exporter
