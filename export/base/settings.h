// The exporter settings container: the host atom container that a format
// exporter's can-use-compressor answer hands to the base exporter's
// compressor path, and that exporters give out as their settings.
//
//   'vide' (id 1) under the root, required, holding
//     'sptl' (id 1) required, 14 bytes: codec type (4), codec component or
//            choice (4; 0 any, -1 fastest, -2 best fidelity, -3 smallest),
//            depth (2), spatial quality (4)
//     'dasz' optional, 4 bytes: target data size in bytes
//     'reso' optional, 8 bytes: horizontal and vertical resolution, 16.16
//     'copa' optional, any length: the codec's own settings container,
//            whole, handed to the codec's set-settings selector (0x0D)
// Values are big-endian.
#pragma once
#include <cstdint>

#include "velumar/types.h"

namespace velumar::export_settings {

inline constexpr OSType kVideo = fourcc("vide");
inline constexpr OSType kSpatial = fourcc("sptl");
inline constexpr OSType kDataSize = fourcc("dasz");
inline constexpr OSType kResolution = fourcc("reso");
inline constexpr OSType kCodecSettings = fourcc("copa");

inline constexpr int32_t kSpatialSize = 14;
inline constexpr int32_t kDataSizeSize = 4;
inline constexpr int32_t kResolutionSize = 8;

// Codec choices of 'sptl' besides a component.
inline constexpr int32_t kAnyCodec = 0;
inline constexpr int32_t kFastestCodec = -1;
inline constexpr int32_t kBestFidelityCodec = -2;
inline constexpr int32_t kSmallestCodec = -3;

struct Spatial {
  OSType codecType = 0;
  int32_t codec = kAnyCodec;
  int16_t depth = 0;
  uint32_t quality = 0;
};

struct Resolution {
  Fixed horizontal = k72dpi;
  Fixed vertical = k72dpi;
};

// The 14 bytes of 'sptl' and back.
void encodeSpatial(const Spatial& spatial, uint8_t* bytes);
Spatial decodeSpatial(const uint8_t* bytes);

// The 'vide' atom under the root: -50 when the container has none.
OSErr findVideo(Handle container, int32_t* video);

// Reads 'sptl': -50 when 'vide' or 'sptl' is missing or 'sptl' is not 14
// bytes.
OSErr readSpatial(Handle container, Spatial* spatial);
// Rewrites the 14 bytes of an existing 'sptl' in place.
OSErr replaceSpatial(Handle container, const Spatial& spatial);

// The optional atoms: false when absent (or of the wrong size).
bool readTargetDataSize(Handle container, uint32_t* size);
bool readResolution(Handle container, Resolution* resolution);
// A copy of the 'copa' data in a new handle, the caller's; null when absent
// (*error tells an absent atom from a failed copy).
Handle copyCodecSettings(Handle container, OSErr* error);

// A new container holding 'vide' with 'sptl' and, when given, 'dasz',
// 'reso' and 'copa' (the codec settings handle's bytes). Null on failure,
// with *error set.
struct Contents {
  Spatial spatial;
  const uint32_t* targetDataSize = nullptr;
  const Resolution* resolution = nullptr;
  Handle codecSettings = nullptr;
};
Handle newSettingsContainer(const Contents& contents, OSErr* error);

// Adds a child atom of 'vide' (an existing container's).
OSErr addVideoChild(Handle container, OSType type, const void* data, int32_t size);

}  // namespace velumar::export_settings
