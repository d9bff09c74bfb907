// What a format exporter says about the files it writes: default file type
// and creator (selector 7), file name extension (8) and MIME list (9).
#pragma once
#include "framework/dispatch.h"
#include "framework/host.h"
#include "velumar/errors.h"

namespace velumar::formats {

template <OSType Type, OSType Creator>
ComponentResult fileTypeAndCreator(DelegatingStorageWords*, OSType* type, OSType* creator) {
  if (!type && !creator) return kParamError;
  if (type) *type = Type;
  if (creator) *creator = Creator;
  return kNoError;
}

template <OSType Extension>
ComponentResult fileExtension(DelegatingStorageWords*, OSType* extension) {
  if (!extension) return kParamError;
  *extension = Extension;
  return kNoError;
}

template <int16_t RegistrationId>
ComponentResult exporterMimeList(DelegatingStorageWords* storage, Handle* list) {
  if (!list) return kParamError;
  return host::LoadComponentResource(storage->self, fourcc("mime"), RegistrationId, list);
}

}  // namespace velumar::formats
