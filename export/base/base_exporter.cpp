// The base exporter's dispatch table, open and close, its empty settings
// and the progress procedure.
#include "export/base/base_exporter.h"

#include "framework/lifecycle.h"
#include "resources/ids.h"

namespace velumar::base_exporter {
namespace {

using namespace exporter_selectors;

constexpr uint32_t kVersion = ids::kBaseExporter.reports;
constexpr OSType kOperatingSystemAttribute = fourcc("os  ");
// 'os  ' bit 5: the host's temporary memory is real memory of its own.
constexpr int32_t kRealTemporaryMemory = 1 << 5;

// The cleared block suits fields whose unset value is zero; those that use kNoLimit for "none" are
// set by hand, and a new field of that kind needs the same. The storage is attached to the
// instance before the rest is filled in. Only a failed allocation makes open fail.
ComponentResult open(void*, ComponentInstance self) {
  auto* storage = static_cast<Storage*>(host::AllocClearedPointer(static_cast<int64_t>(sizeof(Storage))));
  if (!storage) return detail::allocationError();
  host::SetInstanceStorage(self, storage);
  storage->words.self = self;
  // Until setTarget says otherwise, the instance is its own target, so askTarget calls come back
  // to it.
  storage->words.target = self;
  host::SetComponentTarget(self, self);
  storage->inputLimit = kNoLimit;
  storage->inputSizeCache = kNoLimit;
  storage->outputMaximumSize = kNoLimit;
  int32_t attributes = 0;
  // With attributes 0x20 the masked bit is set and the flag becomes true; with 0x1F it is false.
  // If the query fails, the flag keeps its cleared value, false.
  if (host::QuerySystemAttribute(kOperatingSystemAttribute, &attributes) == kNoError)
    storage->temporaryMemoryUsable = (attributes & kRealTemporaryMemory) != 0;
  // A session that cannot begin is tolerated; the flag tells close whether there is one to end.
  storage->hostSessionOpen = host::BeginHostSession() == kNoError;
  return 0;
}

// Null storage, as a failed allocation in open leaves it, is accepted. The order matters: release
// needs both the storage and the handlers it refers to, the session ends after that, and the block
// holding the session flag is freed last.
ComponentResult close(Storage* storage, ComponentInstance) {
  if (!storage) return 0;
  storage->release();
  if (storage->hostSessionOpen) host::EndHostSession();
  host::DisposePointer(storage);
  return 0;
}

// Changes which component askTarget calls, so a component built on this one can answer those calls
// in its place.
ComponentResult setTarget(Storage* storage, ComponentInstance target) { return setTargetInWord1(&storage->words, target); }

// The base exporter has no settings of its own: it takes any container and
// gives out an empty one.
ComponentResult setSettings(Storage*, Handle) { return 0; }

// A null argument is refused before anything is created. No reference to the new container is kept
// here, so releasing it falls to the caller.
ComponentResult getSettings(Storage*, Handle* container) {
  if (!container) return kParamError;
  *container = nullptr;
  return host::CreateAtomContainer(container);
}

// Empty text is a real handle of length zero, which sets it apart from a null handle, the sign of
// a failed allocation.
ComponentResult getSettingsText(Storage*, Handle* text) {
  if (!text) return kParamError;
  *text = host::AllocHandle(0);
  return *text ? kNoError : detail::allocationError();
}

// Ties selectors to routines for the entry point at the end. open, close and setTarget come in
// through the generic rows, which take the table itself as a template argument; the other routines
// each have a row of their own. A routine added to the header is not reachable by selector until
// it gets a row here.
constexpr SelectorTable kTable{
    layouts::exporter(76),
    DispatchVariant::plain,
    DelegateWord::none,
    genericRows<kTable, kVersion, &open, &close, &setTarget>(),
    {
        {kExport, routine<&exportImage>()},
        {kCanTranscode, routine<&canTranscode>()},
        {kCanUseCompressor, routine<&canUseCompressor>()},
        {kUseCompressor, routine<&useCompressor>()},
        {kSetSettingsFromAtomContainer, routine<&setSettings>()},
        {kGetSettingsAsAtomContainer, routine<&getSettings>()},
        {kGetSettingsAsText, routine<&getSettingsText>()},
        {kSetProgressProcedure, routine<&setProgressProcedure>()},
        {kGetProgressProcedure, routine<&getProgressProcedure>()},
        {kSetInputDataReference, routine<&setInputDataReference>()},
        {kGetInputDataReference, routine<&getInputDataReference>()},
        {kSetInputFile, routine<&setInputFile>()},
        {kGetInputFile, routine<&getInputFile>()},
        {kSetInputHandle, routine<&setInputHandle>()},
        {kGetInputHandle, routine<&getInputHandle>()},
        {kSetInputMemory, routine<&setInputMemory>()},
        {kGetInputMemory, routine<&getInputMemory>()},
        {kSetInputImporter, routine<&setInputImporter>()},
        {kGetInputImporter, routine<&getInputImporter>()},
        {kSetInputPicture, routine<&setInputPicture>()},
        {kGetInputPicture, routine<&getInputPicture>()},
        {kSetInputOffscreen, routine<&setInputOffscreen>()},
        {kGetInputOffscreen, routine<&getInputOffscreen>()},
        {kSetInputPixelMap, routine<&setInputPixelMap>()},
        {kGetInputPixelMap, routine<&getInputPixelMap>()},
        {kSetInputOffsetAndLimit, routine<&setInputOffsetAndLimit>()},
        {kGetInputOffsetAndLimit, routine<&getInputOffsetAndLimit>()},
        {kMayExporterReadInputData, routine<&mayExporterReadInputData>()},
        {kGetInputDataSize, routine<&getInputDataSize>()},
        {kReadInputData, routine<&readInputData>()},
        {kGetInputImageDescriptor, routine<&getInputImageDescriptor>()},
        {kGetInputImageDimensions, routine<&getInputImageDimensions>()},
        {kGetInputImageDepth, routine<&getInputImageDepth>()},
        {kDrawInputImage, routine<&drawInputImage>()},
        {kSetOutputDataReference, routine<&setOutputDataReference>()},
        {kGetOutputDataReference, routine<&getOutputDataReference>()},
        {kSetOutputFile, routine<&setOutputFile>()},
        {kGetOutputFile, routine<&getOutputFile>()},
        {kSetOutputHandle, routine<&setOutputHandle>()},
        {kGetOutputHandle, routine<&getOutputHandle>()},
        {kSetOutputOffsetAndMaxSize, routine<&setOutputOffsetAndMaxSize>()},
        {kGetOutputOffsetAndMaxSize, routine<&getOutputOffsetAndMaxSize>()},
        {kSetOutputFileTypeAndCreator, routine<&setOutputFileTypeAndCreator>()},
        {kGetOutputFileTypeAndCreator, routine<&getOutputFileTypeAndCreator>()},
        {kWriteOutputData, routine<&writeOutputData>()},
        {kSetOutputMark, routine<&setOutputMark>()},
        {kGetOutputMark, routine<&getOutputMark>()},
        {kReadOutputData, routine<&readOutputData>()},
    }};

}  // namespace

// Gives back what the storage owns but not the storage itself. Handles and instances are zeroed
// once released, so a second call finds nothing left to free.
void Storage::release() {
  clearInputs(this);
  if (readAhead) {
    host::ReleaseHandle(readAhead);
    readAhead = nullptr;
    // The address points into the block just released, so it must go with it.
    readAheadAddress = nullptr;
  }
  // Has to come before the output data handler is closed, because it ends the open state held
  // through that handler.
  closeOutput(this);
  if (outputDataHandler) host::CloseComponentInstance(outputDataHandler);
  outputDataHandler = 0;
  if (outputDataReference) host::ReleaseHandle(outputDataReference);
  outputDataReference = nullptr;
  // Type 0 is what marks the storage as having no output.
  outputDataReferenceType = 0;
}

// Null clears the procedure. kDefaultProgressRecord is recognised by its address and must be
// tested before the last branch, which reads through the pointer. Any other record is copied, so
// the caller need not keep its own, though whatever the record points to must stay valid.
ComponentResult setProgressProcedure(Storage* storage, const ProgressRecord* record) {
  if (!record) storage->progress = {};
  else if (record == kDefaultProgressRecord) storage->progress = {kDefaultProgressProc, nullptr};
  else storage->progress = *record;
  return 0;
}

// Gives the stored form: after the default was set, the caller gets a record holding
// kDefaultProgressProc and a null second field, not the special pointer passed in.
ComponentResult getProgressProcedure(Storage* storage, ProgressRecord* record) {
  if (!record) return kParamError;
  *record = storage->progress;
  return 0;
}

}  // namespace velumar::base_exporter

// extern "C" keeps the exported symbol unmangled, so renaming this function changes the name the
// library exports. It stands outside the namespace and only pairs the table with the call's
// parameters and storage.
extern "C" VELUMAR_EXPORT velumar::ComponentResult ExportBaseComponentDispatch(velumar::ComponentParamBlock* params,
                                                                                void* storage) {
  return velumar::dispatch(velumar::base_exporter::kTable, params, storage);
}
