// Data references, file specifications and the data-handler protocol.
//
// A data reference is a handle whose contents depend on its type:
//   'alis'  an alias of a file: the file's path, UTF-8, zero-terminated
//   'hndl'  a pointer-sized handle value (built and read through
//           NewHandleDataReference / HandleOfDataReference, never by size)
//   'ptr '  a pointer-sized address followed by a 64-bit byte count
// Data handlers are host components of type 'dhlr' whose subtype is the
// reference type they accept.
#pragma once
#include <cstdint>

#include "velumar/types.h"

namespace velumar {

inline constexpr OSType kDataHandlerType = fourcc("dhlr");
inline constexpr OSType kAliasDataReference = fourcc("alis");
inline constexpr OSType kHandleDataReference = fourcc("hndl");
inline constexpr OSType kPointerDataReference = fourcc("ptr ");

// A file specification: the file's path, UTF-8, zero-terminated.
inline constexpr int32_t kMaxPathLength = 4096;
struct FileSpec {
  char path[kMaxPathLength] = {};
};

// Capabilities asked of FindDataHandler.
inline constexpr int32_t kDataHandlerCanRead = 1;
inline constexpr int32_t kDataHandlerCanWrite = 8;

// Results of data handlers.
inline constexpr OSErr kNoDataHandlerError = -2003;
inline constexpr OSErr kFileDoesNotExistYet = -2000;

// Permissions of OpenDataFile and OpenAliasFile.
inline constexpr int16_t kReadPermission = 1;
inline constexpr int16_t kReadWritePermission = 3;

namespace data_handler_selectors {
inline constexpr int16_t kSetDataReference = 0x01;   // (Handle reference) -> 0, or -2000 for a file not there yet
inline constexpr int16_t kGetDataReference = 0x02;   // (Handle* copy)
inline constexpr int16_t kOpenForRead = 0x03;        // ()
inline constexpr int16_t kCloseForRead = 0x04;       // ()
inline constexpr int16_t kOpenForWrite = 0x05;       // () -> -43 when the file does not exist
inline constexpr int16_t kCloseForWrite = 0x06;      // ()
inline constexpr int16_t kCreateFileWithFlags = 0x07;  // (OSType creator, uint32_t flags): replaces an existing file
inline constexpr int16_t kCreateFile = 0x08;         // (OSType creator, bool deleteExisting)
inline constexpr int16_t kSetFileType = 0x09;        // (OSType type)
inline constexpr int16_t kSetFileSize = 0x0A;        // (int64_t size)
inline constexpr int16_t kGetFileSize = 0x0B;        // (int64_t* size)
inline constexpr int16_t kReadInto = 0x0C;           // (void* destination, int64_t offset, int32_t count) -> -39 past the end
inline constexpr int16_t kWrite = 0x0D;              // (const void* data, int64_t offset, int32_t count)
inline constexpr int16_t kPrepareRead = 0x0E;        // (int64_t offset, int32_t count)
inline constexpr int16_t kGetFileType = 0x0F;        // (OSType* type)
inline constexpr int16_t kGetFileName = 0x10;        // (uint8_t* name: length-prefixed, 256 bytes)
inline constexpr int16_t kGetFileCreator = 0x11;     // (OSType* creator)
}  // namespace data_handler_selectors

}  // namespace velumar
