// Newtypes: a value of its own type around one inner value, written and read as the inner value
// and shown as "Name(value)". Tag supplies kName.
#pragma once

#include <compare>
#include <string>

#include "protocol/json/codec.h"

namespace ovist_protocol::json {

template <class Tag, class Rep>
struct Newtype {
  using Repr = Rep;
  Rep value{};

  constexpr Newtype() = default;
  constexpr explicit Newtype(Rep v) : value(std::move(v)) {}
  auto operator<=>(const Newtype&) const = default;
  bool operator==(const Newtype&) const = default;
};

template <class Tag, class Rep>
struct Codec<Newtype<Tag, Rep>> {
  using T = Newtype<Tag, Rep>;
  template <Source S>
  static Result<T> read(S& s) {
    auto v = Codec<Rep>::read(s);
    if (!v) return std::unexpected(std::move(v.error()));
    return T{std::move(*v)};
  }
  static void write(Writer& w, const T& v) { Codec<Rep>::write(w, v.value); }
  static void debug(std::string& out, const T& v) {
    out += Tag::kName;
    out += '(';
    Codec<Rep>::debug(out, v.value);
    out += ')';
  }
};

}  // namespace ovist_protocol::json
