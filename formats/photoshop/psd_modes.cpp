#include "formats/photoshop/psd_modes.h"

#include <array>

#include "velumar/errors.h"
#include "velumar/imaging.h"

namespace velumar::photoshop {
namespace {

struct ModeRule {
  uint16_t mode;
  uint16_t minimumChannels;
  uint16_t bits8;        // accepted bits per channel: 8, or 1 for bitmaps
  bool sixteenBits;      // 16 bits accepted too
  int16_t depth;         // with the minimum channels
  int16_t depthExtra;    // with more channels (0: same)
  TableKind table;
  bool bitsExtension;
  OSType pixelFormat8;   // "cspc" for 8 bits
  OSType pixelFormat16;  // for 16 bits with the minimum channels
  OSType pixelFormat16Extra;  // for 16 bits with one channel more
};

// Modes not listed (multichannel, Lab and any other) are refused. Bits a
// mode does not list are refused too: decoding 16-bit CMYK or indexed data
// as 8-bit samples would give a wrong picture.
constexpr std::array<ModeRule, 6> kModes{{
    {kBitmapMode, 1, 1, false, 1, 0, TableKind::none, false, 0, 0, 0},
    {kGrayscaleMode, 1, 8, true, 8, 0, TableKind::greyRamp, true, 0, kGrey16PixelFormat, kGreyAlpha32PixelFormat},
    {kIndexedMode, 1, 8, false, 8, 0, TableKind::palette, false, 0, 0, 0},
    {kRGBMode, 3, 8, true, 24, 32, TableKind::none, true, 0, kRGB48PixelFormat, kARGB64PixelFormat},
    {kCMYKMode, 4, 8, false, 24, 0, TableKind::none, false, kCMYKPixelFormat, 0, 0},
    {kDuotoneMode, 1, 8, false, 40, 0, TableKind::duotoneRamp, false, 0, 0, 0},
}};

}  // namespace

OSErr modeLayout(const Header& header, ModeLayout& layout) {
  layout = ModeLayout{};
  const ModeRule* rule = nullptr;
  for (const auto& r : kModes)
    if (r.mode == header.colorMode) rule = &r;
  if (!rule) return kCodecDataError;
  const bool sixteen = header.bitsPerChannel == 16;
  if (header.bitsPerChannel != rule->bits8 && !(sixteen && rule->sixteenBits)) return kCodecDataError;
  if (header.channels < rule->minimumChannels) return kCodecDataError;
  const bool extra = header.channels > rule->minimumChannels;
  layout.depth = extra && rule->depthExtra ? rule->depthExtra : rule->depth;
  layout.table = rule->table;
  layout.bitsExtension = rule->bitsExtension;
  layout.pixelFormat = rule->pixelFormat8;
  if (sixteen) {
    if (header.channels == rule->minimumChannels) layout.pixelFormat = rule->pixelFormat16;
    else if (header.channels == rule->minimumChannels + 1) layout.pixelFormat = rule->pixelFormat16Extra;
  }
  layout.channels = header.channels;
  return kNoError;
}

}  // namespace velumar::photoshop
