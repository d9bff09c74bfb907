// What the PNG compressor and the PNG exporter components share: the atoms
// of the compressor's own settings container, which the exporter also hands
// to the compressor as its private settings.
#pragma once
#include <cstdint>
#include <utility>

#include "formats/png/png_settings.h"
#include "framework/atoms.h"
#include "framework/host.h"
#include "framework/owners.h"
#include "velumar/fourcc.h"
#include "velumar/types.h"

namespace velumar::png {

// The compressor's settings container: 'ilac' and 'pngf' as big-endian
// 32-bit values, and 'iccp' with the profile's bytes when there is one.
inline OSErr buildCodecSettings(uint32_t interlace, FilterSetting filter, Handle profile, OwnedContainer& out) {
  Handle raw = nullptr;
  if (OSErr err = host::CreateAtomContainer(&raw)) return err;
  OwnedContainer container(raw);
  if (OSErr err = atoms::insertU32(raw, atoms::kRoot, kInterlaceAtom, interlace)) return err;
  if (OSErr err = atoms::insertU32(raw, atoms::kRoot, kFilterAtom, static_cast<uint32_t>(filter))) return err;
  if (profile)
    if (OSErr err = atoms::insertHandle(raw, atoms::kRoot, kProfileAtom, profile)) return err;
  out = std::move(container);
  return kNoError;
}

}  // namespace velumar::png
