// Records read from the TOML tree, each declared once as a list of fields in declaration order
// (`Record<R>`). The one entry reader dispatches on the value's kind: a table by its keys in
// ascending byte order, an array by position, a date-time refused as the table of its private
// key, any other kind refused with the record's "struct R" text.
//
//   template <> struct Record<RawGame> {
//     static constexpr std::string_view type_name = "RawGame", variant_name = "";
//     static constexpr bool strict = false;
//     static constexpr auto fields = std::make_tuple(
//         field<&RawGame::id>("id", read_string, Presence::required), ...);
//   };
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "protocol/json/error.h"
#include "protocol/json/names.h"
#include "protocol/toml/error.h"
#include "protocol/toml/read.h"
#include "protocol/toml/value.h"

namespace ovist_protocol::toml {

// required: a missing key is a fault, and so is a positional array that ends before it.
// optional: a missing key is none; the positional form still needs the element.
// defaulted: a missing key or element keeps the record's default member value.
enum class Presence : std::uint8_t { required, optional, defaulted };

template <auto Ptr>
struct MemberOf;
template <class R, class M, M R::*Ptr>
struct MemberOf<Ptr> {
  using Record = R;
  using Type = M;
};

template <auto Ptr>
struct Field {
  using Type = typename MemberOf<Ptr>::Type;
  std::string_view name;
  Result<Type> (*read)(const Value&);
  Presence presence;
  static constexpr auto ptr = Ptr;
};

template <auto Ptr>
constexpr Field<Ptr> field(std::string_view name, Result<typename MemberOf<Ptr>::Type> (*read)(const Value&),
                           Presence presence) {
  return {name, read, presence};
}

// Specialised per record; `strict` records (variants and records inside buffered values)
// refuse elements beyond their last field.
template <class R>
struct Record;

namespace detail {

template <class R>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<R>::fields)>>;

template <class R>
constexpr auto field_names() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
                    Record<R>::fields);
}

template <class R>
inline constexpr auto kNames = field_names<R>();

template <class R>
json::StructInfo info() {
  return {Record<R>::type_name, Record<R>::variant_name, field_count<R>};
}

template <std::size_t I, class R>
Result<void> assign(R& out, const Value& v) {
  const auto& f = std::get<I>(Record<R>::fields);
  auto r = f.read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  out.*(f.ptr) = std::move(*r);
  return {};
}

template <class R, std::size_t... I>
Result<void> assign_at(std::size_t idx, R& out, const Value& v, std::index_sequence<I...>) {
  Result<void> r;
  ((idx == I ? (void)(r = assign<I>(out, v)) : void()), ...);
  return r;
}

inline std::size_t find_name(const std::string_view* names, std::size_t n, std::string_view key) {
  for (std::size_t i = 0; i < n; ++i)
    if (names[i].size() == key.size() && names[i] == key) return i;
  return n;
}

std::unexpected<Error> missing_field(std::string_view name);
std::unexpected<Error> invalid_length(std::size_t n, std::string_view expected);
std::unexpected<Error> too_many(std::size_t n, std::size_t fields);

template <class R>
Result<R> read_keyed(const Value& table) {
  constexpr std::size_t N = field_count<R>;
  const auto& names = kNames<R>;
  R out{};
  std::array<bool, N> seen{};
  for (const Entry& e : table.entries()) {
    std::size_t idx = find_name(names.data(), N, e.key());
    if (idx == N) return std::unexpected(unknown_field(e.key(), names.data(), N).at(e.key_span()));
    if (seen[idx]) return std::unexpected(Error{json::fault::duplicate_field(e.key()).message, e.key_span(), {}, {}});
    seen[idx] = true;
    auto r = assign_at(idx, out, e.value, std::make_index_sequence<N>{});
    if (!r) {
      Error err = std::move(r.error());
      err.at(e.value.span());
      err.path.insert(err.path.begin(), std::string(e.key()));
      return std::unexpected(std::move(err));
    }
  }
  Result<R> missing = std::move(out);
  std::apply(
      [&](const auto&... f) {
        std::size_t i = 0;
        ((missing && !seen[i] && f.presence == Presence::required ? (void)(missing = missing_field(f.name)) : void(),
          ++i),
         ...);
      },
      Record<R>::fields);
  return missing;
}

template <class R>
Result<R> read_positional(const Value& array) {
  constexpr std::size_t N = field_count<R>;
  const std::size_t n = array.items().size();
  Result<R> out = R{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto step = [&](auto idx) {
      constexpr std::size_t K = decltype(idx)::value;
      if (!out) return false;
      if (K < n) {
        auto r = assign<K>(*out, array.items()[K]);
        if (!r) out = std::unexpected(std::move(r.error()));
        return static_cast<bool>(out);
      }
      if (std::get<K>(Record<R>::fields).presence == Presence::defaulted) return true;
      out = invalid_length(K, info<R>().expected_length());
      return false;
    };
    (step(std::integral_constant<std::size_t, I>{}) && ...);
  }(std::make_index_sequence<N>{});
  if (out && Record<R>::strict && n > N) return too_many(n, N);
  return out;
}

}  // namespace detail

// The entry reader of record R: any value, positioned faults; a fault without a place gets the
// value's span.
template <class R>
Result<R> read_record(const Value& v) {
  Result<R> r = [&]() -> Result<R> {
    if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
    switch (v.kind) {
      case Kind::table: return detail::read_keyed<R>(v);
      case Kind::array: return detail::read_positional<R>(v);
      case Kind::datetime: {
        const auto& names = detail::kNames<R>;
        return std::unexpected(unknown_field(kDatetimeKey, names.data(), names.size()));
      }
      default: return std::unexpected(invalid_type(v, detail::info<R>().expected()));
    }
  }();
  if (!r) r.error().at(v.span());
  return r;
}

}  // namespace ovist_protocol::toml
