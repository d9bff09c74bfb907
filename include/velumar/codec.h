// Records of the image codec protocol: the codec information record, the
// decompress and compress requests, the capability record, the
// sub-decompressor records, and the callbacks they carry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "velumar/imaging.h"
#include "velumar/types.h"

namespace velumar {

// ---------------------------------------------------------------------------
// Codec information record: 72 bytes, big-endian in a codec's 'cdci'
// resource and copied unchanged to callers of codec selector 0. Read and
// written field by field at these offsets.
namespace codec_info {
inline constexpr std::size_t kSize = 72;
inline constexpr std::size_t kTypeName = 0;  // length-prefixed, 32 bytes
inline constexpr std::size_t kVersion = 32;
inline constexpr std::size_t kRevisionLevel = 34;
inline constexpr std::size_t kVendor = 36;
inline constexpr std::size_t kDecompressFlags = 40;
inline constexpr std::size_t kCompressFlags = 44;
inline constexpr std::size_t kFormatFlags = 48;
inline constexpr std::size_t kCompressionAccuracy = 52;
inline constexpr std::size_t kDecompressionAccuracy = 53;
inline constexpr std::size_t kCompressionSpeed = 54;
inline constexpr std::size_t kDecompressionSpeed = 56;
inline constexpr std::size_t kCompressionLevel = 58;
inline constexpr std::size_t kMinimumHeight = 60;
inline constexpr std::size_t kMinimumWidth = 62;
inline constexpr std::size_t kDecompressPipelineLatency = 64;
inline constexpr std::size_t kCompressPipelineLatency = 66;
inline constexpr std::size_t kPrivateData = 68;
}  // namespace codec_info

using CodecInfoRecord = uint8_t[codec_info::kSize];

// ---------------------------------------------------------------------------
// Callbacks. Reference values are pointer-sized.

// message: 0 open, 1 update (fraction 16.16 of the work done), 2 close. A
// non-zero answer to an update asks the codec to stop.
using ProgressProc = OSErr (*)(int16_t message, Fixed fraction, void* refCon);
inline constexpr int16_t kProgressOpen = 0;
inline constexpr int16_t kProgressUpdate = 1;
inline constexpr int16_t kProgressClose = 2;
// The host's default progress: accepted wherever a progress procedure is.
inline const ProgressProc kDefaultProgressProc = reinterpret_cast<ProgressProc>(static_cast<intptr_t>(-1));

// With a data pointer: make `count` bytes available at *dataPointer (which
// the host may move). Without one: move the data mark by `count` bytes,
// count 0 meaning back to the start.
using DataLoadingProc = OSErr (*)(uint8_t** dataPointer, int32_t count, void* refCon);

// With data: take count bytes at the output position and advance. Without:
// move the output position by count, which may be negative.
using FlushProc = OSErr (*)(uint8_t* data, int32_t count, void* refCon);

using CompletionProc = void (*)(OSErr result, int16_t flags, void* refCon);
inline constexpr int16_t kCompletionSourceDone = 0x1;
inline constexpr int16_t kCompletionDestinationDone = 0x2;

struct ProgressRecord {
  ProgressProc procedure = nullptr;
  void* refCon = nullptr;
};
struct DataLoadingRecord {
  DataLoadingProc procedure = nullptr;
  void* refCon = nullptr;
};
struct FlushRecord {
  FlushProc procedure = nullptr;
  void* refCon = nullptr;
};
struct CompletionRecord {
  CompletionProc procedure = nullptr;
  void* refCon = nullptr;
};

// ---------------------------------------------------------------------------
// Capability record: filled by a codec in prepare (selectors 3 and 5) and
// in the sub-decompressor preflight.
#pragma pack(push, 2)
struct CapabilityRecord {
  int32_t flags = 0;
  int16_t wantedPixelSize = 0;
  int16_t extendWidth = 0;   // pixels the codec may write past the right edge
  int16_t extendHeight = 0;
  int16_t bandMinimum = 0;
  int16_t bandIncrement = 0;
};
#pragma pack(pop)
static_assert(sizeof(CapabilityRecord) == 14);

// Capability flags.
inline constexpr int32_t kCodecCanRemapColor = 0x200;
inline constexpr int32_t kCodecWantsDestinationPixels = 0x400010;
inline constexpr int32_t kCodecWantsOffscreenDestination = 0x08000000;
inline constexpr int32_t kCodecScalingTakenOver = 0x1;
inline constexpr int32_t kCodecMaskTakenOver = 0x100;

// Condition flags of a band.
inline constexpr int32_t kConditionFirstBand = 0x1;
inline constexpr int32_t kConditionLastBand = 0x2;

// Accuracy of a decompression.
inline constexpr int32_t kNormalAccuracy = 0x200;
inline constexpr int32_t kHighAccuracy = 0x300;

// ---------------------------------------------------------------------------
// Decompress request: the parameters of codec selectors 5 and 6 and of the
// sub-decompressor calls. Fields keep their documented order with native
// pointer width.
struct DecompressRequest {
  int32_t sequence = 0;
  Handle descriptor = nullptr;          // ImageDescriptor
  uint8_t* data = nullptr;              // compressed data of this band
  int32_t bufferSize = 0;
  int32_t frameNumber = 0;
  int32_t firstLine = 0;                // the band covers firstLine <= line < lastLine
  int32_t lastLine = 0;
  int32_t conditionFlags = 0;
  int16_t callerFlags = 0;
  CapabilityRecord* capabilities = nullptr;
  ProgressRecord progress;
  CompletionRecord completion;
  DataLoadingRecord dataLoading;
  DrawingPort* port = nullptr;
  PixelMap destination;                 // the destination pixel map
  void* mask = nullptr;                 // mask region, or none
  PixelMap* matte = nullptr;
  Rect sourceRect;
  const Matrix* matrix = nullptr;
  int32_t accuracy = 0;
  int16_t transferMode = 0;
  int32_t frameTime = 0;
  int32_t reserved = 0;
  int8_t matrixFlags = 0;
  int8_t matrixType = 0;
  Rect destinationRect;                 // the band's rectangle in destination pixels
  Handle wantedDestinationPixelTypes = nullptr;  // list hung on the request by prepare (kWantedPixelTypesListSize)
  int32_t sourceOffset = 0;
  int32_t requestedBufferWidth = 0;     // asked for by sub-decompressors that pick a resolution
  int32_t requestedBufferHeight = 0;
  Rect displayableArea;
};

// Compress request: codec selectors 3 and 4.
struct CompressRequest {
  int32_t sequence = 0;
  Handle descriptor = nullptr;          // ImageDescriptor; its data size receives the output size
  uint8_t* data = nullptr;              // output buffer
  int32_t bufferSize = 0;
  int32_t frameNumber = 0;
  int32_t firstLine = 0;                // the band covers firstLine <= line < lastLine
  int32_t lastLine = 0;
  int32_t conditionFlags = 0;
  int16_t callerFlags = 0;
  CapabilityRecord* capabilities = nullptr;
  ProgressRecord progress;
  CompletionRecord completion;
  FlushRecord flush;
  PixelMap source;                      // the source pixel map
  int32_t similarity = 0;
  OSType wantedSourcePixelType = 0;     // written by prepare
};

// ---------------------------------------------------------------------------
// Sub-decompressor protocol of the base decompressor.

struct SubCodecCapabilities {
  int32_t recordSize = 0;
  int32_t bandRecordSize = 0;           // private per-band record the base allocates
  bool canRunAsynchronously = false;
};

struct SubCodecBandRecord {
  uint8_t* baseAddress = nullptr;       // the band's first destination pixel
  int32_t rowBytes = 0;
  uint8_t* data = nullptr;
  ProgressRecord progress;
  DataLoadingRecord dataLoading;
  void* privateRecord = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

namespace codec_selectors {
inline constexpr int16_t kGetCodecInfo = 0;
inline constexpr int16_t kGetCompressionTime = 1;
inline constexpr int16_t kGetMaxCompressionSize = 2;
inline constexpr int16_t kPreCompress = 3;
inline constexpr int16_t kBandCompress = 4;
inline constexpr int16_t kPreDecompress = 5;
inline constexpr int16_t kBandDecompress = 6;
inline constexpr int16_t kBusy = 7;
inline constexpr int16_t kGetCompressedImageSize = 8;
inline constexpr int16_t kShowSettingsDialog = 0x0B;
inline constexpr int16_t kGetSettings = 0x0C;
inline constexpr int16_t kSetSettings = 0x0D;
inline constexpr int16_t kDescriptorsEquivalent = 0x10;
inline constexpr int16_t kReleaseImageBuffer = 0x12;
inline constexpr int16_t kProvideImageBuffer = 0x14;
inline constexpr int16_t kSettingsAsText = 0x1A;
inline constexpr int16_t kSubPreflight = 0x200;
inline constexpr int16_t kSubInitialize = 0x201;
inline constexpr int16_t kSubBeginBand = 0x202;
inline constexpr int16_t kSubDrawBand = 0x203;
inline constexpr int16_t kSubEndBand = 0x204;
inline constexpr int16_t kSubQueueStarting = 0x205;
inline constexpr int16_t kSubQueueStopping = 0x206;
}  // namespace codec_selectors

namespace importer_selectors {
inline constexpr int16_t kImageDescriptor = 7;
inline constexpr int16_t kDataOffsetAndSize = 8;
inline constexpr int16_t kReadData = 9;
inline constexpr int16_t kSetClip = 0x0A;
inline constexpr int16_t kGetClip = 0x0B;
inline constexpr int16_t kSetSourceRect = 0x0C;
inline constexpr int16_t kGetSourceRect = 0x0D;
inline constexpr int16_t kNaturalBounds = 0x0E;
inline constexpr int16_t kDraw = 0x0F;
inline constexpr int16_t kSetDrawingTarget = 0x10;
inline constexpr int16_t kGetDrawingTarget = 0x11;
inline constexpr int16_t kSetMatrix = 0x12;
inline constexpr int16_t kGetMatrix = 0x13;
inline constexpr int16_t kSetGraphicsMode = 0x17;
inline constexpr int16_t kGetGraphicsMode = 0x18;
inline constexpr int16_t kSetQuality = 0x19;
inline constexpr int16_t kGetQuality = 0x1A;
inline constexpr int16_t kAliasedDataReference = 0x1E;
inline constexpr int16_t kValidate = 0x1F;
inline constexpr int16_t kMetadata = 0x20;
inline constexpr int16_t kMIMETypeList = 0x21;
inline constexpr int16_t kImageCount = 0x2B;
inline constexpr int16_t kSetImageIndex = 0x2C;
inline constexpr int16_t kDefaultMatrix = 0x32;
inline constexpr int16_t kDefaultGraphicsMode = 0x34;
inline constexpr int16_t kDefaultSourceRect = 0x35;
inline constexpr int16_t kColorProfile = 0x36;
inline constexpr int16_t kDestinationRect = 0x38;
// The host's own importer calls, outside every library importer's table so
// that they always reach the base importer.
inline constexpr int16_t kSetDataFile = 0x40;          // (const char* path)
inline constexpr int16_t kSetDataHandle = 0x41;        // (Handle data)
inline constexpr int16_t kGetDataReference = 0x42;     // (Handle* reference, OSType* type)
inline constexpr int16_t kSetDataReference = 0x43;     // (Handle reference, OSType type)
inline constexpr int16_t kGetDataReferenceRange64 = 0x44;  // (int64_t* offset, int64_t* limit)
inline constexpr int16_t kSetDataReferenceRange64 = 0x45;  // (int64_t offset, int64_t limit)
inline constexpr int16_t kGetFlags = 0x46;             // (uint32_t* flags)
inline constexpr int16_t kSetFlags = 0x47;             // (uint32_t flags)
inline constexpr int16_t kGetImageIndex = 0x48;        // (int32_t* index)
// Answered by a library importer that can say more of its current image
// than the descriptor holds (bits per sample, compression, layout...):
// a new handle of UTF-8 "key\tvalue\n" lines, the caller's to release.
// The base importer refuses it.
inline constexpr int16_t kImageProperties = 0x49;      // (Handle* text)
}  // namespace importer_selectors

// Bit 31 of an importer's flags: it reads an image embedded in another file.
inline constexpr uint32_t kEmbeddedImageFlag = 0x80000000u;

}  // namespace velumar
