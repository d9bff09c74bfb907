/*
 * Support for graphics importers: call dispatch that tracks stale parses, data access and image
 * descriptors. Dispatch advances a generation around calls that may change the data, which lets an
 * importer compare it with the one it parsed at. Location queries go to the delegate and reads to
 * the target.
 */
#include "framework/importer.h"

#include <cstddef>
#include <cstring>

namespace velumar {

namespace {
// The words every ParsingImporterStorage begins with.
struct GenerationWords {
  DelegatingStorageWords words;
  uint32_t generation;
};
// dispatchParsingImporter reaches generation through this cast without knowing the parsed type, so
// both layouts must agree.
static_assert(offsetof(ParsingImporterStorage<int>, generation) == offsetof(GenerationWords, generation));
}  // namespace

ComponentResult dispatchParsingImporter(const SelectorTable& table, ComponentParamBlock* params, void* storage) {
  const bool changes = storage && params && changesImporterData(params->selector);
  // From 5, the counter is 6 during the call and 7 after it, so a parse made meanwhile at 6 counts
  // as stale. Closing is not a changing selector, so the later increment does not touch freed
  // storage.
  if (changes) ++static_cast<GenerationWords*>(storage)->generation;
  const ComponentResult result = dispatch(table, params, storage);
  // Advanced again: a parse made while the call ran saw the data half changed.
  if (changes) ++static_cast<GenerationWords*>(storage)->generation;
  return result;
}

ComponentResult importerDataLocation(const DelegatingStorageWords& words, int64_t* offset, int64_t* size) {
  return host::GetImporterDataOffsetAndSize(words.delegate, offset, size);
}

ComponentResult readImporterBytes(const DelegatingStorageWords& words, void* destination, int64_t offset, int32_t count) {
  return host::ReadImporterData(words.target, destination, offset, count);
}

Handle newImageDescriptor(const DescriptorFields& fields, OSErr* error) {
  Handle handle = host::AllocClearedHandle(kImageDescriptorSize);
  if (!handle) {
    if (error) *error = detail::allocationError();
    return nullptr;
  }
  // The block starts cleared, so fields not set here stay zero.
  auto* d = reinterpret_cast<ImageDescriptor*>(*handle);
  d->size = kImageDescriptorSize;
  d->codecType = fields.codecType;
  d->version = fields.version;
  d->vendor = kVendor;
  d->spatialQuality = kLosslessQuality;
  d->width = fields.width;
  d->height = fields.height;
  d->horizontalResolution = fields.horizontalResolution;
  d->verticalResolution = fields.verticalResolution;
  d->frameCount = 1;
  d->depth = fields.depth;
  d->colorTableId = kNoColorTableId;
  if (error) *error = kNoError;
  return handle;
}

OSErr setDescriptorCodecName(Handle descriptor, OSType codecType) {
  CodecInfoRecord info{};
  if (OSErr err = host::GetCodecNameForType(info, codecType, 0)) return err;
  // The name starts with its length byte; a length of 40 is cut to 31, filling 32 bytes with the
  // count.
  const uint8_t length = std::min<uint8_t>(info[codec_info::kTypeName], 31);
  auto* d = reinterpret_cast<ImageDescriptor*>(*descriptor);
  std::memset(d->name, 0, sizeof d->name);
  d->name[0] = length;
  std::memcpy(d->name + 1, info + codec_info::kTypeName + 1, length);
  return kNoError;
}

OSErr attachColorTable(Handle descriptor, Handle table) {
  const OSErr err = host::SetDescriptorColorTable(descriptor, table);
  host::ReleaseColorTable(table);
  return err;
}

// After a failure the held handle is null, so record() may be used only once this has returned
// kNoError.
OSErr DescriptorBuilder::create(const DescriptorFields& fields) {
  OSErr err = kNoError;
  handle_ = newImageDescriptor(fields, &err);
  return err;
}

}  // namespace velumar
