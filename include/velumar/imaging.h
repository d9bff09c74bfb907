// Imaging records shared by the host and the library: image descriptors and
// their extensions, colour tables, pixel formats, pixel maps, regions,
// matrices, drawing ports.
//
// Records without pointers that live in handles (descriptor, colour table,
// region) are kept in native byte order in memory; the descriptor has a
// big-endian stored form for files (StoreDescriptor, SwapDescriptorTo*).
// Records with pointers (pixel map, drawing port) keep their fields in the
// documented order with native pointer width.
#pragma once
#include <cstddef>
#include <cstdint>

#include "velumar/fourcc.h"
#include "velumar/types.h"

namespace velumar {

// ---------------------------------------------------------------------------
// Colours, matrices

struct RGBColor {
  uint16_t red = 0;
  uint16_t green = 0;
  uint16_t blue = 0;
};
static_assert(sizeof(RGBColor) == 6);

// 2.30 fixed point, used in the third column of a matrix.
using Fraction = int32_t;
inline constexpr Fraction kFractionOne = 0x40000000;

// A point (x, y) maps to (x', y') = ((a x + c y + tx) / w', (b x + d y + ty) / w')
// with w' = u x + v y + w: rows {a, b, u}, {c, d, v}, {tx, ty, w}. The first
// two columns are 16.16 Fixed, the third 2.30 Fraction.
struct Matrix {
  int32_t m[3][3] = {{kFixedOne, 0, 0}, {0, kFixedOne, 0}, {0, 0, kFractionOne}};
};
static_assert(sizeof(Matrix) == 36);

// GetMatrixKind answers. Each kind may also translate.
inline constexpr int16_t kIdentityMatrixKind = 0;
inline constexpr int16_t kTranslateMatrixKind = 1;    // translation only
inline constexpr int16_t kScaleMatrixKind = 2;        // axis scaling (a, d) and translation
inline constexpr int16_t kLinearMatrixKind = 3;       // rotation or skew (b or c non-zero)
inline constexpr int16_t kPerspectiveMatrixKind = 4;  // u, v non-zero or w not 1.0

// ---------------------------------------------------------------------------
// Image descriptor

// The 86-byte description of an image, in native order in its handle. Typed
// extensions follow the 86 bytes in the same handle, each an 8-byte header
// {uint32 size of header and data, OSType type} in native order followed by
// its data, with no padding; the record size field counts the record and all
// its extensions. Extension data are kept as given (the library writes them
// big-endian); the host's own colour table extension is big-endian too, so
// the stored form differs from memory only in the record's fields and the
// extension headers.
#pragma pack(push, 2)
struct ImageDescriptor {
  int32_t size;              // 86 plus the extensions
  OSType codecType;          // subtype of the decompressor that reads the data
  int32_t reserved1;
  int16_t reserved2;
  int16_t dataReferenceIndex;
  int16_t version;
  int16_t revisionLevel;
  OSType vendor;
  uint32_t temporalQuality;
  uint32_t spatialQuality;   // 0x400 lossless, 0x200 normal
  int16_t width;
  int16_t height;
  Fixed horizontalResolution;
  Fixed verticalResolution;
  int32_t dataSize;
  int16_t frameCount;
  uint8_t name[32];          // length-prefixed, at most 31 characters
  int16_t depth;             // 1-32; 33, 34, 36, 40 grey of 1, 2, 4, 8 bits
  int16_t colorTableId;      // -1: none, or attached as an extension
};
#pragma pack(pop)
static_assert(sizeof(ImageDescriptor) == 86);
static_assert(offsetof(ImageDescriptor, codecType) == 4);
static_assert(offsetof(ImageDescriptor, dataReferenceIndex) == 14);
static_assert(offsetof(ImageDescriptor, vendor) == 20);
static_assert(offsetof(ImageDescriptor, spatialQuality) == 28);
static_assert(offsetof(ImageDescriptor, width) == 32);
static_assert(offsetof(ImageDescriptor, horizontalResolution) == 36);
static_assert(offsetof(ImageDescriptor, dataSize) == 44);
static_assert(offsetof(ImageDescriptor, frameCount) == 48);
static_assert(offsetof(ImageDescriptor, name) == 50);
static_assert(offsetof(ImageDescriptor, depth) == 82);
static_assert(offsetof(ImageDescriptor, colorTableId) == 84);

inline constexpr int32_t kImageDescriptorSize = 86;
inline constexpr int32_t kDescriptorExtensionHeaderSize = 8;
inline constexpr uint32_t kLosslessQuality = 0x400;
inline constexpr uint32_t kNormalQuality = 0x200;
inline constexpr int16_t kNoColorTableId = -1;
// Codec type of DescriptorForPixelMap: uncompressed pixels.
inline constexpr OSType kRawCodecType = fourcc("raw ");
// Extension type under which SetDescriptorColorTable keeps its copy.
inline constexpr OSType kColorTableExtension = fourcc("clut");
// Extension holding a pixel format code (big-endian u32).
inline constexpr OSType kPixelFormatExtension = fourcc("cspc");

// ---------------------------------------------------------------------------
// Colour table: a handle of 8 + 8 n bytes in native order. Pixel value i
// selects entry i whatever the entry's value field holds.

struct ColorSpec {
  uint16_t value;
  uint16_t red;
  uint16_t green;
  uint16_t blue;
};
static_assert(sizeof(ColorSpec) == 8);

struct ColorTableHeader {
  int32_t seed;
  uint16_t flags;
  int16_t size;  // entry count - 1
};
static_assert(sizeof(ColorTableHeader) == 8);

inline constexpr int32_t kColorTableHeaderSize = 8;
inline constexpr int32_t kMaxColorTableEntries = 32768;
// Standard table ids, which are also their seeds: the colour tables of 1, 2,
// 4 and 8 bits have their depth as id, the white-to-black grey ramps 32 plus
// their bits. NewColorTableSeed never hands out a value below
// kFirstNewColorTableSeed.
inline constexpr int16_t kGrey1BitTableId = 33;
inline constexpr int16_t kGrey2BitTableId = 34;
inline constexpr int16_t kGrey4BitTableId = 36;
inline constexpr int16_t kGrey8BitTableId = 40;
inline constexpr int32_t kFirstNewColorTableSeed = 1024;

// ---------------------------------------------------------------------------
// Pixel formats. A pixel map's format is a depth number or a four-character
// code; multi-byte samples are big-endian unless the code says otherwise.
//   1, 2, 4, 8     indices into the pixel map's colour table
//   33, 34, 36, 40 grey of 1, 2, 4, 8 bits, 0 = white, all ones = black
//   16             xRGB 1-5-5-5 in a big-endian 16-bit word
//   24             32-bit pixels x, R, G, B (the x byte is written 0xFF)
//   32             32-bit pixels A, R, G, B
//   'b16g'         16-bit grey, 0 = black
//   'b32a'         16-bit alpha, then 16-bit grey
//   'b48r'         16-bit R, G, B
//   'b64a'         16-bit A, R, G, B
//   'cmyk'         bytes C, M, Y, K (no alpha)
//   'L555'         xRGB 1-5-5-5 in a little-endian 16-bit word
//   'L565'         RGB 5-6-5 in a little-endian 16-bit word
inline constexpr OSType kGrey16PixelFormat = fourcc("b16g");
inline constexpr OSType kGreyAlpha32PixelFormat = fourcc("b32a");
inline constexpr OSType kRGB48PixelFormat = fourcc("b48r");
inline constexpr OSType kARGB64PixelFormat = fourcc("b64a");
inline constexpr OSType kCMYKPixelFormat = fourcc("cmyk");
inline constexpr OSType kL555PixelFormat = fourcc("L555");
inline constexpr OSType kL565PixelFormat = fourcc("L565");

// The 96-byte record of RegisterPixelFormat.
struct PixelFormatRegistration {
  int32_t size;                // 96
  int32_t formatFlags;
  int16_t bitsPerPixel[14];    // per component group; the first one counts
  int32_t reserved[15];
};
static_assert(sizeof(PixelFormatRegistration) == 96);

// A codec's list of wanted destination pixel types: a zero-filled handle of
// this many bytes holding 32-bit entries (pixel sizes or pixel formats),
// first choice first, ended by a zero entry.
inline constexpr int32_t kWantedPixelTypesListSize = 12;

// ---------------------------------------------------------------------------
// Pixel map

// The fields of the pixel map of the decompress request, in their order,
// with native pointers and 32-bit row bytes: the flag bits that the 16-bit
// field carried are held apart in rowFlags. Read row bytes through
// GetPixelMapRowBytes or GetPixelMapHandleRowBytes.
struct PixelMap {
  uint8_t* baseAddress = nullptr;  // the pixel at (bounds.top, bounds.left)
  int32_t rowBytes = 0;
  uint16_t rowFlags = 0;           // kPixelMapRowFlag for a pixel map
  Rect bounds;
  int16_t version = 0;
  int16_t packType = 0;
  int32_t packSize = 0;
  Fixed horizontalResolution = k72dpi;
  Fixed verticalResolution = k72dpi;
  int16_t pixelType = 0;           // kIndexedPixelType or kDirectPixelType
  int16_t pixelSize = 0;           // bits per pixel in memory
  int16_t componentCount = 0;
  int16_t componentSize = 0;
  OSType pixelFormat = 0;          // 0: derived from pixelSize (1-8 indexed, 16, 32)
  Handle colorTable = nullptr;     // indexed and grey formats; not owned by the record
  void* extension = nullptr;
};

inline constexpr uint16_t kPixelMapRowFlag = 0x8000;
inline constexpr int16_t kIndexedPixelType = 0;
inline constexpr int16_t kDirectPixelType = 16;

// Pixel lock state (GetPixelsState / SetPixelsState).
inline constexpr uint32_t kPixelsLocked = 0x1;

// ---------------------------------------------------------------------------
// Region: a handle holding this header and `count` rectangles in native
// order. The rectangles do not overlap and are kept in bands: sorted by top
// then left, each band's rectangles sharing top and bottom, adjacent bands
// merged when their spans are equal, so equal regions have equal bytes.
struct RegionHeader {
  int32_t size;   // 16 + 8 * count
  Rect bounds;    // all zero when empty
  int32_t count;
};
static_assert(sizeof(RegionHeader) == 16);

// ---------------------------------------------------------------------------
// Drawing ports and devices

struct GraphicsDevice {
  uint32_t signature;
  Rect bounds;
};

// A drawing port: where drawing goes (its pixel map), what limits it (port
// rectangle and clip region) and the state drawing operations read. An
// offscreen is a port that owns its pixel map and pixels. A caller may
// allocate kDrawingPortRecordSize bytes and make them a port with
// OpenDrawingPort. Fields after `transferMode` are for the families that
// draw text and pictures: they start zero and the imaging family leaves them
// alone.
struct DrawingPort {
  uint32_t signature = 0;          // kDrawingPortSignature while open
  uint16_t kind = 0;               // kPlainPort or kOffscreenPort
  uint16_t reserved = 0;
  Rect portRect;
  Handle pixelMap = nullptr;       // PixelMap in a handle; none for a measuring port
  Handle clip = nullptr;           // region owned by the port
  RGBColor foreColor{0, 0, 0};
  RGBColor backColor{0xFFFF, 0xFFFF, 0xFFFF};
  int16_t transferMode = 0;
  int16_t penVisibility = 0;       // 0 shown, below 0 hidden
  int16_t textFont = 0;
  int16_t textSize = 0;
  uint16_t textFace = 0;
  uint16_t reserved2 = 0;
  void* drawingProcs = nullptr;    // replaceable drawing procedures; none = standard
  void* recording = nullptr;       // picture being recorded through this port
  void* familyState = nullptr;
  // Offscreens only.
  Handle pixels = nullptr;
  GraphicsDevice* device = nullptr;
  uint32_t offscreenFlags = 0;
  uint32_t pixelsState = 0;
};

inline constexpr int32_t kDrawingPortRecordSize = sizeof(DrawingPort);
inline constexpr uint32_t kDrawingPortSignature = fourcc("port");
inline constexpr uint32_t kGraphicsDeviceSignature = fourcc("gdev");
inline constexpr uint16_t kPlainPort = 1;
inline constexpr uint16_t kOffscreenPort = 2;

// NewOffscreen flags. Offscreen pixels come from one pool here, so temporary
// memory is honoured by allocating normally; other bits (0x1000 is what the
// exporters pass) are accepted and have no effect.
inline constexpr uint32_t kOffscreenUseTemporaryMemory = 0x4;

// Transfer modes of CopyPixels. The dither bit may be added to any of them;
// colours are mapped to the nearest without dithering.
inline constexpr int16_t kCopyMode = 0;
inline constexpr int16_t kDitherModeFlag = 0x40;
inline constexpr int16_t kStraightAlphaMode = 0x100;
inline constexpr int16_t kPremultipliedWhiteAlphaMode = 0x101;
inline constexpr int16_t kPremultipliedBlackAlphaMode = 0x102;

}  // namespace velumar
