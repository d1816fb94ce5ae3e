// Tagged values: one of several variants, each a struct with its tag name and its members:
//
//   struct Running { float progress; static constexpr std::string_view kTag = "running";
//                    static constexpr auto fields() { ... } bool operator==(const Running&) const = default; };
//   struct JobState : json::Tagged<json::Unit<"queued">, Running, ...> {
//     static constexpr std::string_view kJsonName = "JobState";
//     using Tagged::Tagged;
//   };
//
// The tag member is "type" unless the type declares kTagMember. Written as an object with the
// tag first; read from an object (tag anywhere) or an array whose first element is the tag.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "protocol/json/codec.h"
#include "protocol/json/record.h"

namespace ovist_protocol::json {

template <std::size_t N>
struct FixedString {
  char s[N]{};
  constexpr FixedString(const char (&v)[N]) {
    for (std::size_t i = 0; i < N; ++i) s[i] = v[i];
  }
  constexpr operator std::string_view() const { return {s, N - 1}; }
};

// A variant without members.
template <FixedString Tag>
struct Unit {
  static constexpr std::string_view kTag = Tag;
  static constexpr auto fields() { return FieldList<>{}; }
  bool operator==(const Unit&) const = default;
};

template <class... Vs>
struct Tagged {
  using Variants = std::variant<Vs...>;
  Variants value;

  Tagged() = default;
  // In place: the variant's own converting constructor would weigh every alternative against V
  // for each V it is given, which is costly to compile for a type of seventy variants.
  template <class V>
    requires(std::is_same_v<std::decay_t<V>, Vs> || ...)
  Tagged(V&& v) : value(std::in_place_type<std::decay_t<V>>, std::forward<V>(v)) {}

  template <class V>
  bool is() const { return std::holds_alternative<V>(value); }
  template <class V>
  const V* get() const { return std::get_if<V>(&value); }
  template <class V>
  V* get() { return std::get_if<V>(&value); }
  std::size_t index() const { return value.index(); }
  std::string_view tag() const {
    return std::visit([](const auto& v) { return std::string_view(std::decay_t<decltype(v)>::kTag); }, value);
  }

  bool operator==(const Tagged&) const = default;
};

template <class T>
concept TaggedValue = requires {
  typename T::Variants;
  { T::kJsonName } -> std::convertible_to<std::string_view>;
};

template <class T>
constexpr std::string_view tag_member() {
  if constexpr (requires { T::kTagMember; }) return T::kTagMember;
  else return "type";
}

template <class Variant>
struct VariantTags;
template <class... Vs>
struct VariantTags<std::variant<Vs...>> {
  static constexpr std::array<std::string_view, sizeof...(Vs)> names{Vs::kTag...};
};

template <TaggedValue T>
NameTable tag_table() {
  static constexpr auto& names = VariantTags<typename T::Variants>::names;
  return NameTable{names.data(), names.size()};
}

// Reads the variant `index` of T from the buffered rest of its object or array.
template <TaggedValue T>
Result<T> read_variant(std::size_t index, Value& rest) {
  using Vars = typename T::Variants;
  Result<T> out = std::unexpected(Error{});
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((index == I ? (out = [&]() -> Result<T> {
        using V = std::variant_alternative_t<I, Vars>;
        if constexpr (kFieldCount<V> == 0) {
          if (auto* a = rest.get<Array>(); a && !a->empty())
            return std::unexpected(fault::invalid_length(a->size(), "0 elements in sequence"));
          return T{V{}};
        } else {
          ValueSource vs(rest);
          auto v = read_members<V>(vs, StructInfo{T::kJsonName, V::kTag, kFieldCount<V>});
          if (!v) return std::unexpected(std::move(v.error()));
          return T{std::move(*v)};
        }
      }(), true) : false) || ...);
  }(std::make_index_sequence<std::variant_size_v<Vars>>{});
  return out;
}

// From text, an object with its tag first (as written) is read in place; any fault sends the
// reading back to the start of the value and through the buffered path, so that fault texts and
// positions are the buffered path's.
template <TaggedValue T>
std::optional<T> read_tag_first(TextSource& s, const TagInfo& info) {
  auto index = s.leading_tag(info);
  if (!index) return std::nullopt;
  using Vars = typename T::Variants;
  std::optional<T> out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((*index == I ? ([&] {
        using V = std::variant_alternative_t<I, Vars>;
        StructInfo members{T::kJsonName, V::kTag, kFieldCount<V>};
        RecordReader<V> rec(members);
        if (s.read_members_after_tag(info, rec)) out.emplace(std::move(rec).take());
      }(), true) : false) || ...);
  }(std::make_index_sequence<std::variant_size_v<Vars>>{});
  return out;
}

// Whether every variant of T names its members apart, and apart from the tag member.
template <TaggedValue T>
constexpr bool variant_names_unique() {
  return []<class... Vs>(std::variant<Vs...>*) {
    return ([] {
      if (!field_names_unique<Vs>()) return false;
      for (std::string_view name : field_names<Vs>())
        if (name == tag_member<T>()) return false;
      return true;
    }() && ...);
  }(static_cast<typename T::Variants*>(nullptr));
}

// The codec of tagged value T: a named class template with members out of the class, as the
// record codec is, so that it can be instantiated once and declared `extern template` elsewhere.
template <class T>
struct TaggedCodec {
  static_assert(variant_names_unique<T>(), "two members of one record share a JSON name");
  static Result<T> read(TextSource& s);
  static Result<T> read(ValueSource& s);
  static void write(Writer& w, const T& v);
  static void debug(std::string& out, const T& v);

 private:
  template <Source S>
  static Result<T> read_from(S& s);
};

template <TaggedValue T>
struct Codec<T> : TaggedCodec<T> {};

template <class T>
template <Source S>
Result<T> TaggedCodec<T>::read_from(S& s) {
  TagInfo info{tag_member<T>(), T::kJsonName, tag_table<T>()};
  if constexpr (std::is_same_v<S, TextSource>) {
    auto start = s.mark();
    if (auto v = read_tag_first<T>(s, info)) return std::move(*v);
    s.rewind(start);
  }
  auto t = s.read_tagged(info);
  if (!t) return std::unexpected(std::move(t.error()));
  return read_variant<T>(t->index, t->rest);
}

template <class T>
Result<T> TaggedCodec<T>::read(TextSource& s) { return read_from(s); }

template <class T>
Result<T> TaggedCodec<T>::read(ValueSource& s) { return read_from(s); }

template <class T>
void TaggedCodec<T>::write(Writer& w, const T& v) {
  std::visit(
      [&](const auto& alt) {
        using V = std::decay_t<decltype(alt)>;
        w.begin_object();
        w.key(tag_member<T>());
        w.string(V::kTag);
        write_members(w, alt);
        w.end_object();
      },
      v.value);
}

template <class T>
void TaggedCodec<T>::debug(std::string& out, const T& v) {
  if constexpr (HasDiagnostic<T>) {
    Diagnostic<T>::debug(out, v);
    return;
  }
  std::visit(
      [&](const auto& alt) {
        using V = std::decay_t<decltype(alt)>;
        out += pascal_case(V::kTag);
        debug_members(out, alt);
      },
      v.value);
}

}  // namespace ovist_protocol::json
