// Reading PICT pictures (version 1 and version 2): the frame, and the
// operations that draw pixels, in order. Over bytes only; drawing them is
// pictures.cpp's.
//
// A picture is its size (16 bits, unreliable past 64 KB and not read), its
// frame (top, left, bottom, right), then opcodes: one byte each in version
// 1, two bytes each and word-aligned in version 2, each followed by data
// whose length the PICT opcode table fixes or the data itself gives. What
// is read:
//   - the clip region (its bounding box: regions here are rectangles),
//   - bit maps and pixel maps (BitsRect, PackBitsRect, DirectBitsRect and
//     their region variants), unpacked into rows,
//   - compressed images (opcode 0x8200: a matrix, a source rectangle, a
//     stored image description and its data),
// state and annotations (colours, pen and text state, comments, reserved
// opcodes) are skipped, and the end opcode stops the walk. Any opcode that
// draws something else (lines, shapes, text, patterns) or moves the origin
// stops the walk as unsupported: a picture is drawn whole or reported.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "velumar/imaging.h"

namespace velumar::host::pictures {

struct PictureClip {
  Rect bounds;
};

// Pixels as a pixel map of the host can hold them.
struct PictureBits {
  OSType format = 0;            // 1, 2, 4, 8 indexed; 16 (xRGB 1-5-5-5); 24 (xRGB); 32 (ARGB)
  Rect bounds;                  // the pixel map's own coordinates
  int32_t rowBytes = 0;
  std::vector<uint8_t> pixels;  // rows of rowBytes
  std::vector<RGBColor> colors; // indexed formats: the colour of each pixel value
  Rect source;                  // in the pixel map's coordinates
  Rect destination;             // in the picture's coordinates
  int16_t mode = 0;
  std::optional<Rect> mask;     // region variants: the mask's bounding box
};

struct PictureCompressed {
  Matrix matrix;                           // image pixels to picture coordinates
  Rect source;                             // in image pixels
  int16_t mode = 0;
  int32_t accuracy = 0;
  std::span<const uint8_t> description;    // the stored (big-endian) image description
  std::span<const uint8_t> data;           // the compressed data
};

using PictureOperation = std::variant<PictureClip, PictureBits, PictureCompressed>;

enum class PictureStatus {
  ok,
  truncated,    // the bytes end inside the header or an opcode
  malformed,    // values no picture can have
  unsupported,  // an opcode this reader does not draw
  stopped,      // the visitor stopped the walk
};

struct PictureResult {
  PictureStatus status = PictureStatus::ok;
  uint16_t opcode = 0;  // the opcode the walk stopped at
};

// The frame and the version: false when the bytes cannot hold a header.
bool readPictureHeader(std::span<const uint8_t> bytes, Rect* frame, int* version);

// Walks the opcodes, calling `visit` for each operation that draws; a
// visitor answering false stops the walk.
PictureResult readPicture(std::span<const uint8_t> bytes, const std::function<bool(const PictureOperation&)>& visit);

// Pixel maps above this many bytes of rows are refused as malformed.
inline constexpr int64_t kMaxPictureRowsBytes = int64_t{256} << 20;

}  // namespace velumar::host::pictures
