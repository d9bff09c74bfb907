// The component call block and the packing of arguments into it.
//
// A call is a selector and its arguments in declared order, each held in a
// 64-bit slot. Both sides pack and unpack through the templates below, keyed
// by the routine's own signature, so no function pointer is ever cast to a
// different type.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "velumar/types.h"

namespace velumar {

inline constexpr std::size_t kMaxComponentArguments = 16;

struct ComponentParamBlock {
  uint8_t flags = 0;          // host call flags; the library never reads them
  uint8_t argumentSize = 0;   // bytes of arguments in their declared sizes
  int16_t selector = 0;
  uint32_t argumentCount = 0;
  uint64_t arguments[kMaxComponentArguments] = {};
};

// Every component routine is reached through a routine of this shape: the
// instance storage, then the call block to unpack.
using ComponentRoutine = ComponentResult (*)(void* storage, const ComponentParamBlock* params);

// Every exported dispatch function has this shape.
using ComponentDispatch = ComponentResult (*)(ComponentParamBlock* params, void* storage);

template <class T>
inline constexpr bool kPackableArgument =
    std::is_integral_v<T> || std::is_enum_v<T> || std::is_pointer_v<T> ||
    std::is_null_pointer_v<T>;

template <class T>
constexpr uint64_t packArgument(T value) {
  static_assert(kPackableArgument<T>, "component arguments are scalars or pointers");
  if constexpr (std::is_pointer_v<T>) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  } else if constexpr (std::is_null_pointer_v<T>) {
    return 0;
  } else if constexpr (std::is_enum_v<T>) {
    return packArgument(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(value));
  } else {
    return static_cast<uint64_t>(value);
  }
}

template <class T>
T unpackArgument(uint64_t slot) {
  static_assert(kPackableArgument<T>, "component arguments are scalars or pointers");
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(static_cast<uintptr_t>(slot));
  } else if constexpr (std::is_same_v<T, bool>) {
    return slot != 0;
  } else {
    return static_cast<T>(slot);
  }
}

// Size code of an argument or result in a call descriptor: 1 = one byte,
// 2 = two bytes, 3 = four bytes. Pointers count as four-byte values: the
// descriptor describes the routine's declared shape, not the slot width.
template <class T>
constexpr uint32_t callSizeCode() {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return 3;
  } else if constexpr (std::is_enum_v<T>) {
    return callSizeCode<std::underlying_type_t<T>>();
  } else {
    static_assert(sizeof(T) <= 4 || std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>,
                  "unsupported argument size");
    return sizeof(T) == 1 ? 1 : sizeof(T) == 2 ? 2 : 3;
  }
}

template <class T>
constexpr uint8_t declaredSize() {
  constexpr uint32_t code = callSizeCode<T>();
  return code == 3 ? 4 : static_cast<uint8_t>(code);
}

// Call descriptor of a routine returning R and taking the storage followed by
// A...: bits 0-3 zero, bits 4-5 the result size, then two bits per argument,
// the storage first.
template <class R, class... A>
constexpr uint32_t callDescriptor() {
  static_assert(sizeof...(A) <= 12, "a call descriptor holds at most 13 arguments");
  uint32_t descriptor = callSizeCode<R>() << 4;
  uint32_t shift = 6;
  descriptor |= 3u << shift;  // the storage
  ((shift += 2, descriptor |= callSizeCode<A>() << shift), ...);
  return descriptor;
}

template <class... A>
ComponentParamBlock makeParamBlock(int16_t selector, A... args) {
  static_assert(sizeof...(A) <= kMaxComponentArguments, "too many component arguments");
  ComponentParamBlock block;
  block.selector = selector;
  block.argumentCount = sizeof...(A);
  block.argumentSize = static_cast<uint8_t>((0u + ... + declaredSize<A>()));
  std::size_t i = 0;
  ((block.arguments[i++] = packArgument(args)), ...);
  return block;
}

}  // namespace velumar
