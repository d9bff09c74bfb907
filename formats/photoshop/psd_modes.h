// How each colour mode of a Photoshop image is described to the host: the
// descriptor depth, its colour table, and the description extensions the
// decompressor reads back.
#pragma once
#include <cstdint>

#include "formats/photoshop/psd_file.h"
#include "velumar/types.h"

namespace velumar::photoshop {

enum class TableKind : uint8_t {
  none,
  palette,      // the file's 256 colours
  greyRamp,     // 256 greys, entry 0 black
  duotoneRamp,  // 256 greys, entry i value i
};

// Description extension of a layer: its channel ids, big-endian i16 each.
inline constexpr OSType kChannelIdsExtension = fourcc("chid");

struct ModeLayout {
  int16_t depth = 0;
  TableKind table = TableKind::none;
  bool bitsExtension = false;  // "rgbs": bits per channel
  OSType pixelFormat = 0;      // "cspc", 0 for none
  uint16_t channels = 0;       // "chct", added for every mode
};

// The layout of an image with this header (channels and sizes those of the
// image described), or kCodecDataError for a mode, depth or channel count
// the decompressor does not decode.
OSErr modeLayout(const Header& header, ModeLayout& layout);

}  // namespace velumar::photoshop
