// Image effects of the host: components of type 'imfx' that change a block
// of pixels in place, steered by an effect description (an atom container
// whose 'what' atom names the effect).
#pragma once
#include <cstdint>

#include "velumar/fourcc.h"

namespace velumar {

inline constexpr OSType kImageEffectType = fourcc("imfx");
inline constexpr OSType kSharpenEffect = fourcc("shrp");

namespace effect_selectors {
// (Handle description, Handle imageDescriptor, uint8_t* pixels, int32_t rowBytes):
// the descriptor gives the block's width, height and depth (32 ARGB or 40 grey).
inline constexpr int16_t kRunEffect = 1;
}  // namespace effect_selectors

}  // namespace velumar
