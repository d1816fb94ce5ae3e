// Sample values of any wire type, derived from its JSON declaration: every variant, enum name,
// present and absent optional, and empty and filled list appears somewhere in samples<T>().
// The fixture writer and its coverage test use them; the names of the tagged types and enums
// met on the way are kept, with their tags, for the fixtures' manifest.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/settings/corvane_id.h"

namespace ovist_protocol::wire {

// Every tagged type and enum whose samples were made, by JSON name: its tags or names in
// declaration order.
using Manifest = std::map<std::string, std::vector<std::string>, std::less<>>;

inline Manifest& manifest() {
  static Manifest m;
  return m;
}

// Records `names` under `type`; two different lists under one name are a fault of the
// declarations (the web could not tell the types apart), reported at once.
inline void note_names(std::string_view type, std::vector<std::string> names) {
  auto [at, fresh] = manifest().try_emplace(std::string(type), names);
  if (!fresh && at->second != names) throw std::logic_error("two wire types share the JSON name " + std::string(type));
}

// A record takes as many samples as its longest member list, so one huge list would multiply
// through every record holding it: a record takes at most this many, and the members whose
// lists were cut are named in cut_members() (their later samples are not covered).
inline constexpr std::size_t kMaxSamples = 400;

inline std::vector<std::string>& cut_members() {
  static std::vector<std::string> names;
  return names;
}

// A counter shared by all samples, so that texts, ids and numbers differ from one another.
inline std::uint32_t next_serial() {
  static std::uint32_t n = 0;
  return ++n;
}

template <class T>
struct Samples {
  // A type without a rule here has no samples: naming it is a build error, not an empty list.
  static_assert(sizeof(T) == 0, "no sample rule for this wire type");
};

// The samples of T: never empty.
template <class T>
std::vector<T> samples() {
  std::vector<T> out = Samples<T>::make();
  if (out.empty()) throw std::logic_error("a sample rule made no samples");
  return out;
}

template <>
struct Samples<bool> {
  static std::vector<bool> make() { return {true, false}; }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Samples<I> {
  // Small and positive, within the range of every integer type.
  static std::vector<I> make() {
    I first = static_cast<I>(1 + next_serial() % 90);
    return {first, static_cast<I>(first + 1)};
  }
};

template <class F>
  requires std::is_floating_point_v<F>
struct Samples<F> {
  // Not whole, and exact in a float, so that both widths write them back the same.
  static std::vector<F> make() {
    F first = static_cast<F>(next_serial() % 90) + F(1.5);
    return {first, first + F(0.25)};
  }
};

template <>
struct Samples<std::string> {
  static std::vector<std::string> make() {
    return {"text " + std::to_string(next_serial()), "text " + std::to_string(next_serial())};
  }
};

// A version-4 form, distinct by its last digits.
inline std::string sample_uuid_text(std::uint32_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
  return text;
}

template <class Tag>
struct Samples<Id<Tag>> {
  static std::vector<Id<Tag>> make() {
    std::vector<Id<Tag>> out;
    for (int i = 0; i < 2; ++i) {
      auto id = Id<Tag>::parse(sample_uuid_text(next_serial()));
      if (!id) throw std::logic_error("a sample id does not parse: " + id.error());
      out.push_back(*id);
    }
    return out;
  }
};

template <class Tag, class Rep>
struct Samples<json::Newtype<Tag, Rep>> {
  static std::vector<json::Newtype<Tag, Rep>> make() {
    std::vector<json::Newtype<Tag, Rep>> out;
    for (auto& v : samples<Rep>()) out.emplace_back(std::move(v));
    return out;
  }
};

// Read only through its check: name#1234.
template <>
struct Samples<settings::CorvaneId> {
  static std::vector<settings::CorvaneId> make() {
    return {{"player " + std::to_string(next_serial()) + "#1234"}, {"other#0042"}};
  }
};

template <class T>
struct Samples<std::optional<T>> {
  // Present first, so that a record's first sample is its fullest; absent second.
  static std::vector<std::optional<T>> make() {
    std::vector<std::optional<T>> out;
    auto inner = samples<T>();
    out.reserve(inner.size() + 1);
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out.emplace_back(std::move(inner[i]));
      if (i == 0) out.emplace_back(std::nullopt);
    }
    return out;
  }
};

// Lists: one empty, then the element samples two at a time (every element sample appears and
// nested lists stay small).
inline constexpr std::size_t kListChunk = 2;

template <class T>
struct Samples<std::vector<T>> {
  static std::vector<std::vector<T>> make() {
    auto elements = samples<T>();
    std::vector<std::vector<T>> out(1);
    for (std::size_t i = 0; i < elements.size(); i += kListChunk) {
      std::size_t end = std::min(elements.size(), i + kListChunk);
      out.emplace_back(std::make_move_iterator(elements.begin() + i), std::make_move_iterator(elements.begin() + end));
    }
    return out;
  }
};

template <class T>
struct Samples<std::map<std::string, T>> {
  static std::vector<std::map<std::string, T>> make() {
    auto elements = samples<T>();
    std::vector<std::map<std::string, T>> out(1);
    for (std::size_t i = 0; i < elements.size(); i += kListChunk) {
      std::map<std::string, T> m;
      for (std::size_t j = i; j < std::min(elements.size(), i + kListChunk); ++j)
        m.emplace("key " + std::to_string(next_serial()), std::move(elements[j]));
      out.push_back(std::move(m));
    }
    return out;
  }
};

template <json::UnitEnum E>
struct Samples<E> {
  static std::vector<E> make() {
    constexpr auto table = json::enum_table<E>();
    note_names(table.type_name, {table.names.begin(), table.names.end()});
    std::vector<E> out;
    for (std::size_t i = 0; i < table.names.size(); ++i) out.push_back(static_cast<E>(i));
    return out;
  }
};

// A record or a tagged value's variant: the k-th sample takes each member's (k mod count)-th
// sample; as many samples as the longest member list, at least two (one without members).
template <class T>
concept MemberList = requires { T::fields(); };

template <MemberList T>
std::string owner_name() {
  if constexpr (requires { T::kJsonName; }) return std::string(T::kJsonName);
  else return std::string(T::kTag);
}

template <MemberList T>
std::vector<T> member_samples() {
  using Fields = json::FieldsOf<T>;
  constexpr std::size_t n = Fields::kSize;
  if constexpr (n == 0) {
    return {T{}};
  } else {
    auto lists = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::make_tuple(samples<typename std::decay_t<decltype(json::field_at<I>(T::fields()))>::Type>()...);
    }(std::make_index_sequence<n>{});
    std::size_t count = std::apply([](const auto&... l) { return std::max({std::size_t{2}, l.size()...}); }, lists);
    count = std::min(count, kMaxSamples);
    std::vector<T> out(count);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            static constexpr auto f = json::field_at<I>(T::fields());
            const auto& list = std::get<I>(lists);
            if (list.size() > count) cut_members().push_back(owner_name<T>() + "." + std::string(f.name));
            for (std::size_t k = 0; k < count; ++k) out[k].*(f.ptr) = list[k % list.size()];
          }(),
          ...);
    }(std::make_index_sequence<n>{});
    return out;
  }
}

template <json::Record T>
struct Samples<T> {
  static std::vector<T> make() { return member_samples<T>(); }
};

// Records T's tags in the manifest.
template <json::TaggedValue T>
void note_tags() {
  std::vector<std::string> tags;
  for (std::string_view tag : json::VariantTags<typename T::Variants>::names) tags.emplace_back(tag);
  note_names(T::kJsonName, std::move(tags));
}

// A tagged value: its variants' samples one after another.
template <json::TaggedValue T>
struct Samples<T> {
  static std::vector<T> make() {
    using Vars = typename T::Variants;
    note_tags<T>();
    std::vector<T> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            for (auto& v : member_samples<std::variant_alternative_t<I, Vars>>()) {
              T t;
              t.value.template emplace<I>(std::move(v));
              out.push_back(std::move(t));
            }
          }(),
          ...);
    }(std::make_index_sequence<std::variant_size_v<Vars>>{});
    return out;
  }
};

}  // namespace ovist_protocol::wire
