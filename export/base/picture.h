// What the base exporter reads from a picture itself: its frame and its
// resolution, from the bytes of the picture's version 2 header.
#pragma once
#include "velumar/types.h"

namespace velumar::base_exporter {

struct PictureFrame {
  Rect frame;                   // as stored (bytes 2-9)
  Rect bounds;                  // the frame moved to the origin
  Fixed horizontalResolution = k72dpi;
  Fixed verticalResolution = k72dpi;
};

// -50 for a picture too short for its frame or whose frame is empty.
OSErr readPictureFrame(Handle picture, PictureFrame* frame);

}  // namespace velumar::base_exporter
