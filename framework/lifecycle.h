// Shared open and close routines, by component kind.
//
// Storage types begin with the words of their kind (dispatch.h) followed by
// the component's fields. A component that owns handles or objects gives its
// storage a `release()` member, which close runs before anything else; every
// release in it tests what it frees, because close also runs after a partly
// finished open.
#pragma once
#include <array>
#include <cstddef>
#include <type_traits>

#include "framework/dispatch.h"
#include "framework/host.h"

namespace velumar {

namespace detail {
template <class S>
void releaseOwned(S* storage) {
  if constexpr (requires { storage->release(); }) storage->release();
}
template <class S>
void initialize(S* storage) {
  if constexpr (requires { storage->initialize(); }) storage->initialize();
}
// Allocation failures report through the memory error; a host that returns
// nothing without one still means no memory.
inline OSErr allocationError() {
  const OSErr err = host::GetMemoryError();
  return err ? err : kMemoryFullError;
}
}  // namespace detail

// How a delegating component opens its delegate: by instance (0 means it
// could not be opened: -2004) or into an out-argument (its error is returned).
enum class DelegateOpen { instance, into };

// Importers and format exporters: words self, target, delegate.
template <class S, OSType DelegateType, OSType DelegateSubtype, DelegateOpen Style>
ComponentResult openDelegating(void*, ComponentInstance self) {
  static_assert(std::is_standard_layout_v<S> && std::is_trivially_copyable_v<S>);
  auto* storage = static_cast<S*>(host::AllocClearedPointer(static_cast<int64_t>(sizeof(S))));
  if (!storage) return detail::allocationError();
  host::SetInstanceStorage(self, storage);
  auto& words = reinterpret_cast<DelegatingStorageWords&>(*storage);
  words.self = self;
  words.target = self;
  if constexpr (Style == DelegateOpen::instance) {
    words.delegate = host::OpenDefaultInstance(DelegateType, DelegateSubtype);
    if (!words.delegate) return kCannotOpenHandlerError;
  } else {
    if (OSErr err = host::OpenDefaultInto(DelegateType, DelegateSubtype, &words.delegate)) return err;
    if (!words.delegate) return kCannotOpenHandlerError;
  }
  if (ComponentResult result = host::SetComponentTarget(words.delegate, self)) return result;
  detail::initialize(storage);
  return 0;
}

template <class S>
ComponentResult closeDelegating(S* storage, ComponentInstance) {
  if (!storage) return 0;
  detail::releaseOwned(storage);
  auto& words = reinterpret_cast<DelegatingStorageWords&>(*storage);
  if (words.delegate) host::CloseComponentInstance(words.delegate);
  host::DisposePointer(storage);
  return 0;
}

// Decompressors that stand on the host's base decompressor: words self,
// delegate, target.
template <class S>
ComponentResult openOnBaseDecompressor(void*, ComponentInstance self) {
  static_assert(std::is_standard_layout_v<S> && std::is_trivially_copyable_v<S>);
  auto* storage = static_cast<S*>(host::AllocClearedPointer(static_cast<int64_t>(sizeof(S))));
  if (!storage) return detail::allocationError();
  host::SetInstanceStorage(self, storage);
  auto& words = reinterpret_cast<DelegatingDecompressorWords&>(*storage);
  words.self = self;
  words.target = self;
  if (OSErr err = host::OpenDefaultInto(fourcc("imdc"), fourcc("base"), &words.delegate)) return err;
  if (!words.delegate) return kCannotOpenHandlerError;
  if (ComponentResult result = host::SetComponentTarget(words.delegate, self)) return result;
  detail::initialize(storage);
  return 0;
}

template <class S>
ComponentResult closeOnBaseDecompressor(S* storage, ComponentInstance) {
  if (!storage) return 0;
  detail::releaseOwned(storage);
  auto& words = reinterpret_cast<DelegatingDecompressorWords&>(*storage);
  if (words.delegate) host::CloseComponentInstance(words.delegate);
  host::DisposePointer(storage);
  return 0;
}

// Codecs that answer the codec protocol themselves.
template <class S>
ComponentResult openCodec(void*, ComponentInstance self) {
  static_assert(std::is_standard_layout_v<S> && std::is_trivially_copyable_v<S>);
  auto* storage = static_cast<S*>(host::AllocClearedPointer(static_cast<int64_t>(sizeof(S))));
  if (!storage) return detail::allocationError();
  host::SetInstanceStorage(self, storage);
  reinterpret_cast<CodecWords&>(*storage).self = self;
  detail::initialize(storage);
  return 0;
}

template <class S>
ComponentResult closeCodec(S* storage, ComponentInstance) {
  if (!storage) return 0;
  detail::releaseOwned(storage);
  host::DisposePointer(storage);
  return 0;
}

// Movie importers and exporters keep their storage in a relocatable block
// and receive the handle as their storage.
template <class S>
ComponentResult openMovieComponent(void*, ComponentInstance self) {
  static_assert(std::is_standard_layout_v<S> && std::is_trivially_copyable_v<S>);
  Handle storage = host::AllocClearedHandle(static_cast<int64_t>(sizeof(S)));
  if (!storage) return detail::allocationError();
  auto* fields = reinterpret_cast<S*>(*storage);
  reinterpret_cast<CodecWords&>(*fields).self = self;
  detail::initialize(fields);
  host::SetInstanceStorage(self, storage);
  return 0;
}

template <class S>
ComponentResult closeMovieComponent(uint8_t** storage, ComponentInstance) {
  if (!storage) return 0;
  if (*storage) detail::releaseOwned(reinterpret_cast<S*>(*storage));
  host::ReleaseHandle(storage);
  return 0;
}

// The generic rows every component's table starts with: open, close, can
// do (answered from the table itself), version and, for the kinds that have
// one, target. A table passes them before its own rows:
//
//   constexpr SelectorTable kTable{layout, variant, word,
//       genericRows<kTable, kVersion, &openCodec<Storage>, &closeCodec<Storage>>(), {...own rows...}};
template <const SelectorTable& Table, uint32_t Version, auto Open, auto Close, auto Target = nullptr>
constexpr std::array<SelectorTable::Assignment, 5> genericRows() {
  SelectorTable::Assignment target{selectors::kTarget, SelectorEntry{}};
  if constexpr (!std::is_same_v<decltype(Target), std::nullptr_t>) target.second = routine<Target>();
  return {{
      {selectors::kOpen, routine<Open>()},
      {selectors::kClose, routine<Close>()},
      {selectors::kCanDo, routine<&canDoRoutine<Table>>()},
      {selectors::kVersion, routine<&versionRoutine<Version>>()},
      target,
  }};
}

// The generic rows of a codec that answers the codec protocol itself with
// its state in S.
template <const SelectorTable& Table, uint32_t Version, class S>
constexpr auto codecRows() {
  return genericRows<Table, Version, &openCodec<S>, &closeCodec<S>>();
}

}  // namespace velumar
