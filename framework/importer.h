// What every graphics importer shares: storage on the base importer, data
// access (location from the base importer, reads through the target), the
// image descriptor's common fields, and the MIME list.
#pragma once
#include <cstdint>

#include "framework/dispatch.h"
#include "framework/host.h"
#include "framework/lifecycle.h"
#include "velumar/codec.h"

namespace velumar {

inline constexpr OSType kBaseImporterType = fourcc("grip");
inline constexpr OSType kVendor = fourcc("tsly");

// Storage of importers with no fields of their own.
struct ImporterStorage {
  DelegatingStorageWords words;
};

// Storage of importers that keep what they parsed between calls: after the
// delegating words, a generation that advances whenever the data reference,
// the data range, the image index or the flags may have changed, and the
// importer's parsed state (its own type), released at close through
// release(). An importer reuses what it parsed while the generation it
// parsed at is current. Its dispatch function calls dispatchParsingImporter.
template <class Parsed>
struct ParsingImporterStorage {
  DelegatingStorageWords words;
  uint32_t generation;
  Parsed* parsed;

  void release() {
    delete parsed;
    parsed = nullptr;
  }
};

// The selectors after which an importer's parsed state is stale.
constexpr bool changesImporterData(int16_t selector) {
  using namespace importer_selectors;
  switch (selector) {
    case kSetDataFile:
    case kSetDataHandle:
    case kSetDataReference:
    case kSetDataReferenceRange64:
    case kSetFlags:
    case kSetImageIndex: return true;
    default: return false;
  }
}

// dispatch() for importers with ParsingImporterStorage: every call that may
// change the data advances the generation, whether it succeeds or not.
ComponentResult dispatchParsingImporter(const SelectorTable& table, ComponentParamBlock* params, void* storage);

// The shared open and close of importers standing on the base importer.
template <class S = ImporterStorage>
ComponentResult openImporter(void* slot, ComponentInstance self) {
  return openDelegating<S, kBaseImporterType, kBaseImporterType, DelegateOpen::instance>(slot, self);
}
template <class S = ImporterStorage>
ComponentResult closeImporter(S* storage, ComponentInstance self) {
  return closeDelegating(storage, self);
}

// The generic rows of an importer standing on the base importer, its
// delegate in word 2 and its target in word 1.
template <const SelectorTable& Table, uint32_t Version, class S = ImporterStorage, DelegateOpen How = DelegateOpen::into>
constexpr auto importerRows() {
  return genericRows<Table, Version, &openDelegating<S, kBaseImporterType, kBaseImporterType, How>, &closeImporter<S>,
                     &setTargetInWord1>();
}

// Where the image file lies in the data source: always asked of the base
// importer.
ComponentResult importerDataLocation(const DelegatingStorageWords& words, int64_t* offset, int64_t* size);
// Reads through the target, so that a component that adopted this importer
// sees and can redirect the reads.
ComponentResult readImporterBytes(const DelegatingStorageWords& words, void* destination, int64_t offset, int32_t count);

// The common fields of a new descriptor; the caller fills in the rest of
// what its format gives. Answers null (and the memory error) on failure.
struct DescriptorFields {
  OSType codecType = 0;
  int16_t width = 0;
  int16_t height = 0;
  int16_t depth = 0;
  Fixed horizontalResolution = k72dpi;
  Fixed verticalResolution = k72dpi;
  int16_t version = 0;
};
Handle newImageDescriptor(const DescriptorFields& fields, OSErr* error);
// Copies the installed decompressor's name (length byte included) into the
// descriptor's name field.
OSErr setDescriptorCodecName(Handle descriptor, OSType codecType);
// Attaches a colour table (copied into the descriptor) and releases it,
// whatever the outcome.
OSErr attachColorTable(Handle descriptor, Handle table);

// A descriptor under construction: released unless handed over.
class DescriptorBuilder {
 public:
  DescriptorBuilder() = default;
  DescriptorBuilder(const DescriptorBuilder&) = delete;
  DescriptorBuilder& operator=(const DescriptorBuilder&) = delete;
  ~DescriptorBuilder() {
    if (handle_) host::ReleaseHandle(handle_);
  }
  OSErr create(const DescriptorFields& fields);
  Handle get() const { return handle_; }
  ImageDescriptor* record() const { return reinterpret_cast<ImageDescriptor*>(*handle_); }
  Handle release() {
    Handle h = handle_;
    handle_ = nullptr;
    return h;
  }

 private:
  Handle handle_ = nullptr;
};

// Selector 0x21: the importer's 'mime' resource, handed out as is.
template <int16_t RegistrationId>
ComponentResult mimeTypeList(DelegatingStorageWords* storage, Handle* list) {
  if (!list) return kParamError;
  return host::LoadComponentResource(storage->self, fourcc("mime"), RegistrationId, list);
}

}  // namespace velumar
