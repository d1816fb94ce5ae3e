// Unit enumerations: an enum class with a name table found by argument-dependent lookup:
//
//   enum class MuteSource { push_to_talk, hotkey, user };
//   constexpr auto json_enum_names(MuteSource) {
//     return json::EnumNames<3>{"MuteSource", {"pushToTalk", "hotkey", "user"}};
//   }
//
// Written as the name's string; read from the name or the object form {"name":null}.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "protocol/json/codec.h"
#include "protocol/json/record.h"

namespace ovist_protocol::json {

template <std::size_t N>
struct EnumNames {
  std::string_view type_name;
  std::array<std::string_view, N> names;
};

template <class E>
concept UnitEnum = std::is_enum_v<E> && requires(E e) { json_enum_names(e); };

template <UnitEnum E>
constexpr auto enum_table() { return json_enum_names(E{}); }

template <UnitEnum E>
constexpr std::string_view enum_name(E e) {
  return enum_table<E>().names[static_cast<std::size_t>(e)];
}

template <UnitEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  constexpr auto t = enum_table<E>();
  for (std::size_t i = 0; i < t.names.size(); ++i)
    if (t.names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

template <UnitEnum E>
NameTable enum_name_table() {
  static constexpr auto t = enum_table<E>();
  return NameTable{t.names.data(), t.names.size()};
}

// A named class template, as the record codec is, so that its members have vague linkage.
template <class E>
struct EnumCodec {
  template <Source S>
  static Result<E> read(S& s) {
    auto i = s.read_unit_enum(enum_name_table<E>());
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<E>(*i);
  }
  static void write(Writer& w, E e) { w.string(enum_name(e)); }
  static void debug(std::string& out, E e) { out += pascal_case(enum_name(e)); }
};

template <UnitEnum E>
struct Codec<E> : EnumCodec<E> {};

}  // namespace ovist_protocol::json
