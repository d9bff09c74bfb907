/*
 * Turns one row of four-byte ink pixels into ARGB, channel by channel.
 */
#include "formats/cmyk/cmyk.h"

namespace velumar::cmyk {

void convertRow(const uint8_t* cmyk, uint8_t* argb, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x, cmyk += 4, argb += 4) {
    const int black = cmyk[3];
    argb[0] = 255;
    for (int c = 0; c < 3; ++c) {
      // Ink 200 with black 100 gives -45, stored as 0.
      const int value = 255 - cmyk[c] - black;
      argb[1 + c] = static_cast<uint8_t>(value > 0 ? value : 0);
    }
  }
}

}  // namespace velumar::cmyk
