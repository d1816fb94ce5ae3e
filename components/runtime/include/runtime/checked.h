// Integer arithmetic that says when its result does not fit: sums, differences and products of
// values read from outside (a file's times and sizes, a stored row's numbers) go through these,
// so that the largest values end in a refusal the caller words, never in a wrapped number or a
// loop that never ends. Any integer types (128-bit ones too), the result in the type asked for.
#pragma once

#include <limits>
#include <optional>

namespace ovist_runtime::checked {

template <class T, class A, class B>
constexpr std::optional<T> add(A a, B b) {
  T out{};
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

template <class T, class A, class B>
constexpr std::optional<T> sub(A a, B b) {
  T out{};
  if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
  return out;
}

template <class T, class A, class B>
constexpr std::optional<T> mul(A a, B b) {
  T out{};
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// The sum or difference held at the nearest end of T's range when it passes one.
template <class T, class A, class B>
constexpr T saturating_add(A a, B b) {
  if (auto sum = add<T>(a, b)) return *sum;
  return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

template <class T, class A, class B>
constexpr T saturating_sub(A a, B b) {
  if (auto difference = sub<T>(a, b)) return *difference;
  return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

}  // namespace ovist_runtime::checked
