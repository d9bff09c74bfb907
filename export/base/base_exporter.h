// The base exporter ('grex' 'base'): its instance storage and its routines,
// one file per concern (inputs, drawing the input, outputs, the export
// driver and the compressor path); base_exporter.cpp holds the table.
#pragma once
#include <cstdint>

#include "export/base/exporter.h"
#include "framework/dispatch.h"
#include "velumar/codec.h"
#include "velumar/data.h"
#include "velumar/imaging.h"

namespace velumar::base_exporter {

// The read-ahead window over undecoded input that the data-loading callback
// slides through the read-ahead buffer.
struct ReadWindow {
  uint32_t start;        // input position of the buffer's first byte
  uint32_t leftAfter;    // input bytes after the valid bytes
  uint32_t total;        // input size
  uint32_t position;     // current position of the decompressor
  uint32_t valid;        // bytes of the buffer that hold input
  bool justRefilled;     // the next pointer call starts at the buffer's start
};

// Zero-filled at open. Inputs are referred to, except the descriptor and the
// data reference, which are copies; handlers and buffers are owned.
struct Storage {
  DelegatingStorageWords words;  // self, target; the base exporter has no delegate
  bool temporaryMemoryUsable;
  bool hostSessionOpen;
  ProgressRecord progress;       // procedure: none, kDefaultProgressProc or a procedure

  Handle inputPixelMap;
  DrawingPort* inputOffscreen;
  Handle inputPicture;
  ComponentInstance inputImporter;
  Handle inputDescriptor;        // owned copy
  const uint8_t* inputMemory;
  uint32_t inputMemorySize;
  Handle inputDataReference;     // owned copy
  OSType inputDataReferenceType;
  uint32_t inputOffset;
  uint32_t inputLimit;           // kNoLimit: none
  uint32_t inputSizeCache;       // kNoLimit: not yet asked
  ComponentInstance inputDataHandler;  // owned

  Handle readAhead;              // owned; kept until close
  uint8_t* readAheadAddress;     // while pinned
  uint32_t readAheadCapacity;
  ReadWindow window;

  OSType outputFileType;
  OSType outputCreator;
  Handle outputDataReference;    // owned copy
  OSType outputDataReferenceType;  // 0: no output
  uint32_t outputMark;
  uint32_t outputOffset;
  uint32_t outputMaximumSize;    // kNoLimit: none
  bool truncateOutput;
  ComponentInstance outputDataHandler;  // owned
  bool outputOpenForWriting;
  bool outputOpenForReading;

  void release();
};

inline constexpr int32_t kReadAheadSize = 32768;

template <class... A>
ComponentResult askTarget(const Storage* storage, int16_t selector, A... args) {
  return host::callComponent(storage->words.target, selector, args...);
}

// Drops every input: owned copies released, the input data handler closed,
// offset 0, limit and size cache unset.
void clearInputs(Storage* storage);
bool hasAnyInput(const Storage* storage);
// The input importer draws its image plainly: identity or translation,
// whole source, no clip cutting into it, dither copy.
bool importerDrawsPlainly(const Storage* storage);
// A plain depth (1-40) for a depth answer that may be a pixel format code.
int16_t plainDepth(int32_t depth);

// Closes the output data handler's open state, as each export ends.
void closeOutput(Storage* storage);

// ---- Routines, by selector ------------------------------------------------

// 1, 2, 4, 5
ComponentResult exportImage(Storage* storage, uint32_t* sizeWritten);
ComponentResult canTranscode(Storage* storage, bool* can);
ComponentResult canUseCompressor(Storage* storage, bool* can, Handle* settings);
ComponentResult useCompressor(Storage* storage, Handle settings, Handle* descriptor);

// 0x23 - 0x3D
ComponentResult setProgressProcedure(Storage* storage, const ProgressRecord* record);
ComponentResult getProgressProcedure(Storage* storage, ProgressRecord* record);
ComponentResult setInputDataReference(Storage* storage, Handle reference, OSType type, Handle descriptor);
ComponentResult getInputDataReference(Storage* storage, Handle* reference, OSType* type);
ComponentResult setInputFile(Storage* storage, const FileSpec* file, Handle descriptor);
ComponentResult getInputFile(Storage* storage, FileSpec* file);
ComponentResult setInputHandle(Storage* storage, Handle data, Handle descriptor);
ComponentResult getInputHandle(Storage* storage, Handle* data);
ComponentResult setInputMemory(Storage* storage, const uint8_t* data, uint32_t size, Handle descriptor);
ComponentResult getInputMemory(Storage* storage, const uint8_t** data, uint32_t* size);
ComponentResult setInputImporter(Storage* storage, ComponentInstance importer);
ComponentResult getInputImporter(Storage* storage, ComponentInstance* importer);
ComponentResult setInputPicture(Storage* storage, Handle picture);
ComponentResult getInputPicture(Storage* storage, Handle* picture);
ComponentResult setInputOffscreen(Storage* storage, DrawingPort* offscreen);
ComponentResult getInputOffscreen(Storage* storage, DrawingPort** offscreen);
ComponentResult setInputPixelMap(Storage* storage, Handle pixelMap);
ComponentResult getInputPixelMap(Storage* storage, Handle* pixelMap);
ComponentResult setInputOffsetAndLimit(Storage* storage, uint32_t offset, uint32_t limit);
ComponentResult getInputOffsetAndLimit(Storage* storage, uint32_t* offset, uint32_t* limit);
ComponentResult mayExporterReadInputData(Storage* storage, bool* may);
ComponentResult getInputDataSize(Storage* storage, uint32_t* size);
ComponentResult readInputData(Storage* storage, void* destination, uint32_t offset, uint32_t size);
ComponentResult getInputImageDescriptor(Storage* storage, Handle* descriptor);
ComponentResult getInputImageDimensions(Storage* storage, Rect* dimensions);
ComponentResult getInputImageDepth(Storage* storage, int32_t* depth);
ComponentResult drawInputImage(Storage* storage, DrawingPort* port, GraphicsDevice* device, const Rect* source,
                               const Rect* destination);

// 0x3E - 0x4B
ComponentResult setOutputDataReference(Storage* storage, Handle reference, OSType type);
ComponentResult getOutputDataReference(Storage* storage, Handle* reference, OSType* type);
ComponentResult setOutputFile(Storage* storage, const FileSpec* file);
ComponentResult getOutputFile(Storage* storage, FileSpec* file);
ComponentResult setOutputHandle(Storage* storage, Handle data);
ComponentResult getOutputHandle(Storage* storage, Handle* data);
ComponentResult setOutputOffsetAndMaxSize(Storage* storage, uint32_t offset, uint32_t maximum, bool truncate);
ComponentResult getOutputOffsetAndMaxSize(Storage* storage, uint32_t* offset, uint32_t* maximum, bool* truncate);
ComponentResult setOutputFileTypeAndCreator(Storage* storage, OSType type, OSType creator);
ComponentResult getOutputFileTypeAndCreator(Storage* storage, OSType* type, OSType* creator);
ComponentResult writeOutputData(Storage* storage, const void* data, uint32_t size);
ComponentResult setOutputMark(Storage* storage, uint32_t position);
ComponentResult getOutputMark(Storage* storage, uint32_t* position);
ComponentResult readOutputData(Storage* storage, void* destination, uint32_t offset, uint32_t size);

}  // namespace velumar::base_exporter
