// Pieces shared by the text and buffered sources.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "protocol/json/error.h"
#include "protocol/json/number_format.h"

namespace ovist_protocol::json {

// The expected description of a number type: "u32", "i64", "f32".
template <class N>
constexpr std::string_view number_name() {
  if constexpr (std::is_same_v<N, float>) return "f32";
  else if constexpr (std::is_same_v<N, double>) return "f64";
  else if constexpr (std::is_same_v<N, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<N, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<N, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<N, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<N, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<N, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<N, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<N, std::int64_t>) return "i64";
}

// A parsed JSON number in its class.
struct Number {
  enum class Class { unsigned_int, signed_int, floating } cls;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  std::string describe() const {
    switch (cls) {
      case Class::unsigned_int: return describe_integer(u);
      case Class::signed_int: return describe_integer(i);
      default: return describe_float(f);
    }
  }
};

template <class I>
Result<I> number_to_integer(const Number& n, std::string_view expected) {
  using L = std::numeric_limits<I>;
  switch (n.cls) {
    case Number::Class::unsigned_int:
      if (n.u <= static_cast<std::uint64_t>(L::max())) return static_cast<I>(n.u);
      break;
    case Number::Class::signed_int:
      if constexpr (std::is_signed_v<I>)
        if (n.i >= static_cast<std::int64_t>(L::min()) && n.i <= static_cast<std::int64_t>(L::max()))
          return static_cast<I>(n.i);
      break;
    case Number::Class::floating:
      return std::unexpected(fault::invalid_type(n.describe(), expected));
  }
  return std::unexpected(fault::invalid_value(n.describe(), expected));
}

template <class F>
Result<F> number_to_float(const Number& n, std::string_view expected) {
  double d = n.cls == Number::Class::unsigned_int ? static_cast<double>(n.u)
             : n.cls == Number::Class::signed_int ? static_cast<double>(n.i)
                                                  : n.f;
  if constexpr (std::is_same_v<F, float>) {
    // A value beyond the 32-bit range would become infinite and be written as null.
    float f = static_cast<float>(d);
    if (std::isinf(f) && std::isfinite(d)) return std::unexpected(fault::invalid_value(n.describe(), expected));
    return f;
  } else {
    return d;
  }
}

}  // namespace ovist_protocol::json
