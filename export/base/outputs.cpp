// The base exporter's output sink (selectors 0x3E-0x4B): a data reference
// with an offset, a maximum size and a write position, opened for writing
// on the first write.
#include "export/base/base_exporter.h"
#include "framework/owners.h"

namespace velumar::base_exporter {
namespace {

using namespace exporter_selectors;
using namespace data_handler_selectors;

constexpr OSErr kFileNotFound = kFileNotFoundError;

// Closing comes first, since closeOutput needs the handler instance still there to send its close
// calls to. Each field is cleared once released, so calling this again, or on a half set up
// output, is harmless. setOutputDataReference relies on that when a later step fails.
void dropOutput(Storage* storage) {
  closeOutput(storage);
  if (storage->outputDataHandler) host::CloseComponentInstance(storage->outputDataHandler);
  storage->outputDataHandler = 0;
  if (storage->outputDataReference) host::ReleaseHandle(storage->outputDataReference);
  storage->outputDataReference = nullptr;
  storage->outputDataReferenceType = 0;
}

// The output's file type and creator as the target reports them.
void outputTypeAndCreator(Storage* storage, OSType* type, OSType* creator) {
  *type = *creator = 0;
  askTarget(storage, kGetOutputFileTypeAndCreator, type, creator);
}

// The output's data handler open for writing. A file that is not there yet
// is created (replacing one that appears meanwhile) with the creator and
// type; an existing one is cut at the output offset when truncate is set.
OSErr openForWriting(Storage* storage) {
  // closeOutput clears this flag, so a write after a close opens the file again, and cuts it again
  // at the output offset if truncate is still set.
  if (storage->outputOpenForWriting) return kNoError;
  OSType type = 0, creator = 0;
  outputTypeAndCreator(storage, &type, &creator);
  const ComponentInstance handler = storage->outputDataHandler;
  ComponentResult result = host::callComponent(handler, kOpenForWrite);
  if (result == kFileNotFound) {
    result = host::callComponent(handler, kCreateFileWithFlags, creator, uint32_t{0});
    if (result == kBadSelectorError) result = host::callComponent(handler, kCreateFile, creator, true);
    if (result) return static_cast<OSErr>(result);
    // A new file whose type cannot be set ends the opening, unless the handler merely lacks the
    // selector. For an existing file, further down, the result is ignored.
    result = host::callComponent(handler, kSetFileType, type);
    if (result && result != kBadSelectorError) return static_cast<OSErr>(result);
    result = host::callComponent(handler, kOpenForWrite);
    if (result) return static_cast<OSErr>(result);
  } else if (result == 0) {
    // The cut keeps what lies before the offset: with offset 100, a 500-byte file becomes 100
    // bytes long, and a write at mark 0 starts at byte 100.
    if (storage->truncateOutput)
      if (ComponentResult err = host::callComponent(handler, kSetFileSize, int64_t{storage->outputOffset})) return static_cast<OSErr>(err);
    host::callComponent(handler, kSetFileType, type);
  } else {
    return static_cast<OSErr>(result);
  }
  storage->outputOpenForWriting = true;
  return kNoError;
}

// Whether `size` bytes from `offset` stay within the maximum size.
bool withinMaximum(const Storage* storage, uint32_t offset, uint32_t size) {
  // Both callers count `offset` from the output offset, so the maximum is measured from there too.
  // The sum needs 64 bits: 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and pass.
  return uint64_t{offset} + size <= storage->outputMaximumSize;
}

}  // namespace

// The handler and the reference stay, so a later read or write can open the output again. The
// flags tell which close calls are due; their results are dropped.
void closeOutput(Storage* storage) {
  if (storage->outputDataHandler) {
    if (storage->outputOpenForWriting) host::callComponent(storage->outputDataHandler, kCloseForWrite);
    if (storage->outputOpenForReading) host::callComponent(storage->outputDataHandler, kCloseForRead);
  }
  storage->outputOpenForWriting = false;
  storage->outputOpenForReading = false;
}

ComponentResult setOutputDataReference(Storage* storage, Handle reference, OSType type) {
  if (!reference || !type) return kParamError;
  // The former output goes before the new one is tried, so a failure further down leaves the
  // storage with no output at all.
  dropOutput(storage);
  if (OSErr err = host::CloneHandle(reference, &storage->outputDataReference)) return dropOutput(storage), err;
  storage->outputDataReferenceType = type;
  storage->outputMark = 0;
  storage->outputOffset = 0;
  storage->outputMaximumSize = kNoLimit;
  storage->truncateOutput = true;
  const Component handler = host::FindDataHandler(reference, type, kDataHandlerCanWrite);
  if (!handler) return dropOutput(storage), kNoDataHandlerError;
  storage->outputDataHandler = host::OpenComponentInstance(handler);
  if (!storage->outputDataHandler) return dropOutput(storage), kCannotOpenHandlerError;
  // A file that does not exist yet is what an output usually is.
  const ComponentResult result = host::callComponent(storage->outputDataHandler, kSetDataReference, storage->outputDataReference);
  // openForWriting creates a missing file on the first write, so that one answer counts as success
  // here.
  if (result != 0 && result != kFileDoesNotExistYet) return dropOutput(storage), result;
  return 0;
}

// The caller receives a clone, never the stored handle. The outputs are cleared first, so without
// an output it reads null and 0 along with the error.
ComponentResult getOutputDataReference(Storage* storage, Handle* reference, OSType* type) {
  if (!reference && !type) return kParamError;
  if (reference) *reference = nullptr;
  if (type) *type = 0;
  if (!storage->outputDataReference) return kParamError;
  if (reference)
    if (OSErr err = host::CloneHandle(storage->outputDataReference, reference)) return err;
  if (type) *type = storage->outputDataReferenceType;
  return 0;
}

ComponentResult setOutputFile(Storage* storage, const FileSpec* file) {
  if (!file) return kParamError;
  Handle alias = nullptr;
  const OSErr made = host::MakeMinimalFileAlias(file, &alias);
  // Takes the alias over before the error check, so that each way out releases it.
  // setOutputDataReference keeps a clone of its own.
  const OwnedHandle owned(alias);
  if (made) return made;
  return askTarget(storage, kSetOutputDataReference, alias, kAliasDataReference);
}

ComponentResult getOutputFile(Storage* storage, FileSpec* file) {
  if (!file) return kParamError;
  Handle reference = nullptr;
  OSType type = 0;
  const ComponentResult asked = askTarget(storage, kGetOutputDataReference, &reference, &type);
  const OwnedHandle owned(reference);
  if (asked) return asked;
  // An output of another kind, such as one set by setOutputHandle, has no file to report and
  // answers kParamError.
  return type == kAliasDataReference && reference ? host::FollowFileAlias(reference, file) : kParamError;
}

ComponentResult setOutputHandle(Storage* storage, Handle data) {
  if (!data) return kParamError;
  Handle reference = nullptr;
  const OSErr made = host::NewHandleDataReference(data, &reference);
  const OwnedHandle owned(reference);
  if (made) return made;
  return askTarget(storage, kSetOutputDataReference, reference, kHandleDataReference);
}

ComponentResult getOutputHandle(Storage* storage, Handle* data) {
  if (!data) return kParamError;
  *data = nullptr;
  Handle reference = nullptr;
  OSType type = 0;
  const ComponentResult asked = askTarget(storage, kGetOutputDataReference, &reference, &type);
  const OwnedHandle owned(reference);
  if (asked) return asked;
  if (type == kHandleDataReference && reference) *data = host::HandleOfDataReference(reference);
  return *data ? 0 : kParamError;
}

// Only stores the values. The truncate flag is read when the file is next opened for writing, so
// it does nothing to an output already open. Call this after setOutputDataReference, which resets
// all three.
ComponentResult setOutputOffsetAndMaxSize(Storage* storage, uint32_t offset, uint32_t maximum, bool truncate) {
  storage->outputOffset = offset;
  storage->outputMaximumSize = maximum;
  storage->truncateOutput = truncate;
  return 0;
}

ComponentResult getOutputOffsetAndMaxSize(Storage* storage, uint32_t* offset, uint32_t* maximum, bool* truncate) {
  if (offset) *offset = storage->outputOffset;
  if (maximum) *maximum = storage->outputMaximumSize;
  if (truncate) *truncate = storage->truncateOutput;
  return 0;
}

ComponentResult setOutputFileTypeAndCreator(Storage* storage, OSType type, OSType creator) {
  if (!type && !creator) return kParamError;
  // With nothing stored yet and only one code given, the other is filled in from the target's
  // defaults. Otherwise a type set alone would leave the creator 0, and the getter, seeing one
  // code present, would not ask for defaults.
  if (!storage->outputFileType && !storage->outputCreator && (!type || !creator)) {
    OSType defaultType = 0, defaultCreator = 0;
    askTarget(storage, kDefaultFileTypeAndCreator, &defaultType, &defaultCreator);
    storage->outputFileType = defaultType;
    storage->outputCreator = defaultCreator;
  }
  if (type) storage->outputFileType = type;
  if (creator) storage->outputCreator = creator;
  return 0;
}

ComponentResult getOutputFileTypeAndCreator(Storage* storage, OSType* type, OSType* creator) {
  if (!type && !creator) return kParamError;
  // The defaults are stored once fetched, so the target is not asked again as long as either code
  // is nonzero.
  if (!storage->outputFileType && !storage->outputCreator) {
    OSType defaultType = 0, defaultCreator = 0;
    askTarget(storage, kDefaultFileTypeAndCreator, &defaultType, &defaultCreator);
    storage->outputFileType = defaultType;
    storage->outputCreator = defaultCreator;
  }
  if (type) *type = storage->outputFileType;
  if (creator) *creator = storage->outputCreator;
  return 0;
}

// The size check comes before the output is opened, so that a write that
// cannot fit leaves an existing output file as it was.
ComponentResult writeOutputData(Storage* storage, const void* data, uint32_t size) {
  if ((!data && size) || size > INT32_MAX) return kParamError;
  if (!storage->outputDataHandler) return kParamError;
  if (!withinMaximum(storage, storage->outputMark, size)) return kOutputTooLargeError;
  if (OSErr err = openForWriting(storage)) return err;
  // An empty write has still opened the output by now, and so created or cut the file.
  if (size == 0) return 0;
  // The mark counts from the output offset: offset 100 and mark 50 write at byte 150.
  const int64_t at = int64_t{storage->outputOffset} + storage->outputMark;
  if (ComponentResult err = host::callComponent(storage->outputDataHandler, kWrite, data, at, static_cast<int32_t>(size)))
    return err;
  // Moves only after a successful write, so a failed one can be repeated at the same position.
  storage->outputMark += size;
  return 0;
}

// Any position is accepted; one beyond the maximum is refused by the next writeOutputData.
ComponentResult setOutputMark(Storage* storage, uint32_t position) {
  storage->outputMark = position;
  return 0;
}

ComponentResult getOutputMark(Storage* storage, uint32_t* position) {
  if (!position) return kParamError;
  *position = storage->outputMark;
  return 0;
}

// Reads at `offset` from the output offset and neither uses nor moves the mark.
ComponentResult readOutputData(Storage* storage, void* destination, uint32_t offset, uint32_t size) {
  if ((!destination && size) || size > INT32_MAX) return kParamError;
  if (!storage->outputDataHandler) return kParamError;
  // An output open for writing is read through that same opening; it is opened for reading only
  // when neither flag is set.
  if (!storage->outputOpenForReading && !storage->outputOpenForWriting) {
    if (ComponentResult err = host::callComponent(storage->outputDataHandler, kOpenForRead)) return err;
    storage->outputOpenForReading = true;
  }
  if (!withinMaximum(storage, offset, size)) return kOutputTooLargeError;
  if (size == 0) return 0;
  return host::callComponent(storage->outputDataHandler, kReadInto, destination, int64_t{storage->outputOffset} + offset,
                             static_cast<int32_t>(size));
}

}  // namespace velumar::base_exporter
