// What the host's own graphics importers share: storage that begins with
// the words self, target and the base importer; open and close standing
// on the base importer; the target and version answers (together the
// generic rows of the selector table); and the MIME list built from a table
// of text atoms.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "host/components/host_dispatch.h"
#include "host/components/owned.h"
#include "host/components/registry.h"
#include "host/operations.h"

namespace velumar::host {

// The maker of the host's own components.
inline constexpr OSType kHostManufacturer = fourcc("tsly");

inline OSErr importerAllocationError() {
  const OSErr err = hostops::GetMemoryError();
  return err ? err : kMemoryFullError;
}

// Opens the storage S (cleared; its words self, target and delegate come
// first) and the base
// importer as delegate, targeted back at this instance.
template <class S>
ComponentResult openImporter(void*, ComponentInstance self) {
  auto* storage = static_cast<S*>(hostops::AllocClearedPointer(sizeof(S)));
  if (!storage) return importerAllocationError();
  hostops::SetInstanceStorage(self, storage);
  storage->self = self;
  storage->target = self;
  if (OSErr err = hostops::OpenDefaultInto(fourcc("grip"), fourcc("grip"), &storage->delegate)) return err;
  if (!storage->delegate) return kCannotOpenHandlerError;
  return hostops::SetComponentTarget(storage->delegate, self);
}

template <class S>
ComponentResult closeImporter(S* storage, ComponentInstance) {
  if (!storage) return 0;
  if (storage->delegate) hostops::CloseComponentInstance(storage->delegate);
  hostops::DisposePointer(storage);
  return 0;
}

template <int32_t Version>
ComponentResult importerVersion(void*) {
  return Version;
}

template <class S>
ComponentResult setImporterTarget(S* storage, ComponentInstance target) {
  storage->target = target;
  return 0;
}

// The generic rows of a host importer's table, passed before its own rows.
template <const SelectorTable& Table, class S, int32_t Version>
constexpr std::array<SelectorTable::Assignment, 5> importerRows() {
  return {{
      {selectors::kOpen, routine<&openImporter<S>>()},
      {selectors::kClose, routine<&closeImporter<S>>()},
      {selectors::kCanDo, routine<&hostCanDo<Table>>()},
      {selectors::kVersion, routine<&importerVersion<Version>>()},
      {selectors::kTarget, routine<&setImporterTarget<S>>()},
  }};
}

struct TextAtom {
  OSType type;
  const char* text;
};

// The MIME list: an atom container holding one child atom per entry.
template <const auto& Atoms>
ComponentResult importerMimeTypeList(void*, Handle* out) {
  if (!out) return kParamError;
  *out = nullptr;
  Handle created = nullptr;
  if (OSErr err = hostops::CreateAtomContainer(&created)) return err;
  OwnedHandle list(created);
  for (const TextAtom& atom : Atoms) {
    const auto length = static_cast<int32_t>(std::strlen(atom.text));
    if (OSErr err = hostops::InsertChildAtom(list.get(), 0, atom.type, 1, 0, length, atom.text, nullptr)) return err;
  }
  *out = list.release();
  return 0;
}

// Registers one of the host's importers ('grip' SUBTYPE, made by the host).
inline void registerHostImporter(OSType subtype, const char* name, const char* information, uint32_t version,
                                 const char* entry, ComponentDispatch dispatch) {
  ComponentInfo info;
  info.description = {fourcc("grip"), subtype, kHostManufacturer};
  info.name = name;
  info.information = information;
  info.version = version;
  info.entry = entry;
  info.source = "host";
  registerComponent(info, dispatch);
}

}  // namespace velumar::host
