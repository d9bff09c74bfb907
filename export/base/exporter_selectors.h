// The selectors of graphics exporters with their arguments, and the values
// the base exporter's input and output selectors share with their callers.
// Both sides of the boundary include this: format exporters and the base
// exporter, and the host's programs that drive exporters.
#pragma once
#include <cstdint>

#include "velumar/codec.h"
#include "velumar/types.h"

namespace velumar {

inline constexpr OSType kExporterType = fourcc("grex");
inline constexpr OSType kBaseExporterSubtype = fourcc("base");

// Selectors of graphics exporters and their arguments after the storage.
// Out arguments are pointers; "Boolean" is bool.
namespace exporter_selectors {
inline constexpr int16_t kExport = 1;                       // (uint32_t* sizeWritten or null)
inline constexpr int16_t kCanTranscode = 2;                 // (bool* canTranscode)
inline constexpr int16_t kTranscode = 3;                    // ()
inline constexpr int16_t kCanUseCompressor = 4;             // (bool* canUse, Handle* settingsContainer)
inline constexpr int16_t kUseCompressor = 5;                // (Handle settingsContainer, Handle* descriptor or null)
inline constexpr int16_t kStandaloneExport = 6;             // ()
inline constexpr int16_t kDefaultFileTypeAndCreator = 7;    // (OSType* type, OSType* creator)
inline constexpr int16_t kDefaultFileNameExtension = 8;     // (OSType* extension)
inline constexpr int16_t kMIMETypeList = 9;                 // (Handle* container)
inline constexpr int16_t kRequestSettings = 0x0B;           // (DialogFilterProc filter, void* filterData)
inline constexpr int16_t kSetSettingsFromAtomContainer = 0x0C;  // (Handle container)
inline constexpr int16_t kGetSettingsAsAtomContainer = 0x0D;    // (Handle* container)
inline constexpr int16_t kGetSettingsAsText = 0x0E;         // (Handle* text): lines ended by carriage returns
inline constexpr int16_t kSetDontRecompress = 0x0F;         // (bool)
inline constexpr int16_t kGetDontRecompress = 0x10;         // (bool*)
inline constexpr int16_t kSetInterlaceStyle = 0x11;         // (int32_t)
inline constexpr int16_t kGetInterlaceStyle = 0x12;         // (int32_t*)
inline constexpr int16_t kSetMetadata = 0x13;
inline constexpr int16_t kGetMetadata = 0x14;
inline constexpr int16_t kSetTargetDataSize = 0x15;
inline constexpr int16_t kGetTargetDataSize = 0x16;
inline constexpr int16_t kSetCompressionMethod = 0x17;
inline constexpr int16_t kGetCompressionMethod = 0x18;
inline constexpr int16_t kSetCompressionQuality = 0x19;
inline constexpr int16_t kGetCompressionQuality = 0x1A;
inline constexpr int16_t kSetResolution = 0x1B;             // (Fixed horizontal, Fixed vertical)
inline constexpr int16_t kGetResolution = 0x1C;             // (Fixed*, Fixed*)
inline constexpr int16_t kSetDepth = 0x1D;                  // (int32_t)
inline constexpr int16_t kGetDepth = 0x1E;                  // (int32_t*)
inline constexpr int16_t kSetColorProfile = 0x21;
inline constexpr int16_t kGetColorProfile = 0x22;

// The base exporter's input sources, output sink and progress.
inline constexpr int16_t kSetProgressProcedure = 0x23;      // (const ProgressRecord* or null or kDefaultProgressRecord)
inline constexpr int16_t kGetProgressProcedure = 0x24;      // (ProgressRecord*)
inline constexpr int16_t kSetInputDataReference = 0x25;     // (Handle reference, OSType type, Handle descriptor)
inline constexpr int16_t kGetInputDataReference = 0x26;     // (Handle* copy, OSType* type)
inline constexpr int16_t kSetInputFile = 0x27;              // (const FileSpec*, Handle descriptor)
inline constexpr int16_t kGetInputFile = 0x28;              // (FileSpec*)
inline constexpr int16_t kSetInputHandle = 0x29;            // (Handle data, Handle descriptor)
inline constexpr int16_t kGetInputHandle = 0x2A;            // (Handle*)
inline constexpr int16_t kSetInputMemory = 0x2B;            // (const uint8_t* data, uint32_t size, Handle descriptor)
inline constexpr int16_t kGetInputMemory = 0x2C;            // (const uint8_t** data, uint32_t* size)
inline constexpr int16_t kSetInputImporter = 0x2D;          // (ComponentInstance)
inline constexpr int16_t kGetInputImporter = 0x2E;          // (ComponentInstance*)
inline constexpr int16_t kSetInputPicture = 0x2F;           // (Handle picture)
inline constexpr int16_t kGetInputPicture = 0x30;           // (Handle*)
inline constexpr int16_t kSetInputOffscreen = 0x31;         // (DrawingPort*)
inline constexpr int16_t kGetInputOffscreen = 0x32;         // (DrawingPort**)
inline constexpr int16_t kSetInputPixelMap = 0x33;          // (Handle pixelMap)
inline constexpr int16_t kGetInputPixelMap = 0x34;          // (Handle*)
inline constexpr int16_t kSetInputOffsetAndLimit = 0x35;    // (uint32_t offset, uint32_t limit)
inline constexpr int16_t kGetInputOffsetAndLimit = 0x36;    // (uint32_t*, uint32_t*)
inline constexpr int16_t kMayExporterReadInputData = 0x37;  // (bool*)
inline constexpr int16_t kGetInputDataSize = 0x38;          // (uint32_t*)
inline constexpr int16_t kReadInputData = 0x39;             // (void* destination, uint32_t offset, uint32_t size)
inline constexpr int16_t kGetInputImageDescriptor = 0x3A;   // (Handle*): the caller's to release
inline constexpr int16_t kGetInputImageDimensions = 0x3B;   // (Rect*)
inline constexpr int16_t kGetInputImageDepth = 0x3C;        // (int32_t*)
inline constexpr int16_t kDrawInputImage = 0x3D;            // (DrawingPort*, GraphicsDevice*, const Rect* source or null, const Rect* destination)
inline constexpr int16_t kSetOutputDataReference = 0x3E;    // (Handle reference, OSType type)
inline constexpr int16_t kGetOutputDataReference = 0x3F;    // (Handle* copy, OSType* type)
inline constexpr int16_t kSetOutputFile = 0x40;             // (const FileSpec*)
inline constexpr int16_t kGetOutputFile = 0x41;             // (FileSpec*)
inline constexpr int16_t kSetOutputHandle = 0x42;           // (Handle)
inline constexpr int16_t kGetOutputHandle = 0x43;           // (Handle*)
inline constexpr int16_t kSetOutputOffsetAndMaxSize = 0x44; // (uint32_t offset, uint32_t maximum, bool truncate)
inline constexpr int16_t kGetOutputOffsetAndMaxSize = 0x45; // (uint32_t*, uint32_t*, bool*)
inline constexpr int16_t kSetOutputFileTypeAndCreator = 0x46;  // (OSType type, OSType creator)
inline constexpr int16_t kGetOutputFileTypeAndCreator = 0x47;  // (OSType*, OSType*)
inline constexpr int16_t kWriteOutputData = 0x48;           // (const void* data, uint32_t size)
inline constexpr int16_t kSetOutputMark = 0x49;             // (uint32_t position)
inline constexpr int16_t kGetOutputMark = 0x4A;             // (uint32_t*)
inline constexpr int16_t kReadOutputData = 0x4B;            // (void* destination, uint32_t offset, uint32_t size)

inline constexpr int16_t kSetThumbnailEnabled = 0x4C;
inline constexpr int16_t kGetThumbnailEnabled = 0x4D;
inline constexpr int16_t kSetExifEnabled = 0x4E;
inline constexpr int16_t kGetExifEnabled = 0x4F;
}  // namespace exporter_selectors

// The value of selector 0x23 that asks for the host's default progress.
inline const ProgressRecord* const kDefaultProgressRecord =
    reinterpret_cast<const ProgressRecord*>(static_cast<intptr_t>(-1));

// No limit: the input limit and the output maximum size.
inline constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

// Written past the output's maximum size.
inline constexpr OSErr kOutputTooLargeError = -2046;

}  // namespace velumar
