// What the TIFF importer tells the host about one image: dimensions, depth,
// pixel format, layout, resolution and colour table, with the refusals of
// the importer's directory rules.
//
// The importer keeps no parsed state; each of its operations calls
// describeImage() with the outputs it needs, and builds its answer (image
// descriptor and extensions, default matrix, colour profile) from the
// result.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "formats/common/byte_source.h"
#include "formats/common/status.h"
#include "formats/tiff/directory.h"
#include "velumar/fourcc.h"
#include "velumar/types.h"

namespace velumar::tiff {

// Outputs a caller asks for. Checks tied to an output run only when it is
// asked for, as reading it may cost file reads.
enum Want : uint32_t {
  kWantColorTable = 1u << 0,
  kWantResolution = 1u << 1,
  kWantPixelFormat = 1u << 2,
  kWantJpeg = 1u << 3,
  kWantIccProfile = 1u << 4,
  kWantAll = 0xFFFFFFFFu,
};

struct ImporterOptions {
  uint32_t imageIndex = 1;
  // Embedded TIFF (an EXIF block) or metadata collection: missing image
  // tags, JPEG tags and lone directories are accepted.
  bool lenient = false;
  // Metadata collection: compression and depth are not checked.
  bool metadataMode = false;
  uint32_t want = kWantAll;
};

// Dimensions above this do not fit the host's 16-bit image bounds.
inline constexpr uint32_t kMaxDimension = 32767;

struct ColorEntry {
  uint16_t red = 0, green = 0, blue = 0;
};

struct ImageDescription {
  uint32_t width = 0;
  uint32_t height = 0;
  int16_t depth = 0;               // 1, 2, 4, 8 indexed; 24, 32 direct; 33..40 grey
  OSType pixelFormat = 0;          // 'b16g', 'b32a', 'b48r', 'b64a', 'cmyk' or 0
  bool planar = false;
  uint32_t tileWidth = 0;          // tile size, or the YCbCr block size for odd-sized strips
  uint32_t tileHeight = 0;
  uint32_t rowsPerStrip = 0;       // 0 when not in strips or RowsPerStrip absent
  uint16_t compression = 1;
  uint16_t photometric = 0;
  bool hasPhotometric = false;
  Fixed horizontalResolution = k72dpi;
  Fixed verticalResolution = k72dpi;
  std::vector<ColorEntry> colorTable;   // palette images of depth 8 or less
  std::vector<uint8_t> iccProfile;
  uint32_t jpegOffset = 0;              // lenient mode: JPEGInterchangeFormat(Length)
  uint32_t jpegLength = 0;
  bool hasExifDirectory = false;
  std::optional<uint32_t> newSubfileType;
  std::optional<uint32_t> extraSample;  // ExtraSamples value when inline with count 1

  // The depth the descriptor carries: 24 for CMYK, else depth.
  int16_t descriptorDepth() const { return pixelFormat == fourcc("cmyk") ? int16_t(24) : depth; }
};

// Reads the header, follows the chain to opts.imageIndex and describes that
// image. The chain ending before the index gives Fault::noSuchImage.
Status describeImage(ByteSource& source, const ImporterOptions& opts, ImageDescription& out);

// The same over a directory already read.
Status describeDirectory(ByteSource& source, const Directory& directory, const ImporterOptions& opts,
                         ImageDescription& out);

// Reads the header and the directory of image `index` (importer semantics:
// Fault::noSuchImage past the chain).
Status openDirectory(ByteSource& source, uint32_t index, Header& header, Directory& directory);

// Image descriptor extensions: each absent one is not added. Values are
// stored big-endian by the glue.
struct DescriptorExtensions {
  std::optional<OSType> cspc;                    // pixel format
  std::optional<uint32_t> plnr;                  // 1 when planar
  std::optional<uint32_t> strp;                  // rows per strip, when below the height
  std::optional<std::pair<uint32_t, uint32_t>> tile;  // tile or block width, height
  uint32_t indx = 1;                             // image index, always present
};
DescriptorExtensions descriptorExtensions(const ImageDescription& d, uint32_t imageIndex);

// Entry of the importer's name list (1 to 8) for a compression, 0 for none.
int codecNameIndex(uint16_t compression);

// Largest factor by which each compression may expand its bytes, used to
// refuse images the file cannot hold before anything is allocated for them.
uint64_t plausibleDecodedBytes(uint16_t compression, uint32_t width, uint64_t fileSize);

}  // namespace velumar::tiff
