// Checked arithmetic for numbers that come from files.
#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace velumar {

template <class T>
constexpr std::optional<T> checkedAdd(T a, T b) {
  T result{};
  if (__builtin_add_overflow(a, b, &result)) return std::nullopt;
  return result;
}

template <class T>
constexpr std::optional<T> checkedMul(T a, T b) {
  T result{};
  if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
  return result;
}

// Narrowing that refuses values the destination cannot hold.
template <class To, class From>
constexpr std::optional<To> checkedCast(From value) {
  static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
  To result{};
  if (__builtin_add_overflow(value, From{0}, &result)) return std::nullopt;
  return result;
}

}  // namespace velumar
