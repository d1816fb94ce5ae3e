// Reading JSON that comes from outside the recorder: the game's state posts, the League live
// client's replies and the leaderboard's. One set of rules over the protocol's JSON engine: exact
// member names, unknown members skipped (but still well-formed), optional members empty when
// absent or null, records in object or array form, integers without fraction or exponent.
//
// `read_document` gives the reader's message alone; `read_with_path` also names the members
// (and map keys, and array positions) from the top of the document down to the failing value.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/json.h"

namespace ovist_events::outside_json {

namespace json = ovist_protocol::json;

// Malformed JSON (an early end and trailing characters included) against values that do not fit
// the records.
enum class FailureClass { syntax, data };

FailureClass classify(const json::Error& error);

struct ReadFailure {
  FailureClass cls = FailureClass::syntax;
  std::string path;   // "map.round", "round[1]", "player.weapons.weapon_0"; empty at the top
  json::Error error;  // the reader's message with its line and column

  // "{path}: {message} at line {} column {}", or without the path and ": " when it is empty.
  std::string text() const;
  bool operator==(const ReadFailure&) const = default;
};

namespace detail {

// The members met on the way down to a failure, innermost first (filled while unwinding).
struct Trail {
  struct Segment {
    std::string name;
    bool index = false;  // an array position, shown as "[n]"
  };
  std::vector<Segment> rev;

  void member(std::string_view name) { rev.push_back({std::string(name), false}); }
  void position(std::size_t i) { rev.push_back({std::to_string(i), true}); }
  std::string display() const;
};

// True when the next value is a JSON object (nothing is consumed). Otherwise `refusal` holds
// the failure for a value of another kind where `expected` was wanted.
bool next_is_object(json::TextSource& s, std::string_view expected, json::Error& refusal);

template <class T>
struct PathRead {
  static json::Result<T> read(json::TextSource& s, Trail&) { return json::Codec<T>::read(s); }
};

template <class T>
struct PathRead<std::optional<T>> {
  static json::Result<std::optional<T>> read(json::TextSource& s, Trail& trail) {
    auto null = s.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::optional<T>{};
    auto v = PathRead<T>::read(s, trail);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
};

template <class T>
struct PathRead<std::vector<T>> {
  static json::Result<std::vector<T>> read(json::TextSource& s, Trail& trail) {
    std::vector<T> out;
    auto r = s.read_seq("a sequence", [&](json::TextSource& e) -> json::Result<void> {
      auto v = PathRead<T>::read(e, trail);
      if (!v) {
        trail.position(out.size());
        return std::unexpected(std::move(v.error()));
      }
      out.push_back(std::move(*v));
      return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  }
};

// A map keyed by text: a JSON object read straight from the text; entries are kept in byte order
// of their keys and a repeated key keeps the value read last.
template <class T>
struct PathRead<std::map<std::string, T>> {
  struct Entries {
    std::map<std::string, T>* out;
    Trail* trail;
    std::string key;

    int match(std::string_view name) {
      key.assign(name);
      return 0;
    }
    bool seen(std::size_t) const { return false; }
    json::Result<void> read(std::size_t, json::TextSource& s) {
      auto v = PathRead<T>::read(s, *trail);
      if (!v) {
        trail->member(key);
        return std::unexpected(std::move(v.error()));
      }
      out->insert_or_assign(std::move(key), std::move(*v));
      return {};
    }
    json::Result<void> finish() { return {}; }
    json::Result<void> finish_positional(std::size_t) { return {}; }
  };

  static json::Result<std::map<std::string, T>> read(json::TextSource& s, Trail& trail) {
    json::Error refusal;
    if (!next_is_object(s, "a map", refusal)) return std::unexpected(std::move(refusal));
    std::map<std::string, T> out;
    Entries entries{&out, &trail, {}};
    static const json::StructInfo info{"map", {}, 1};
    auto r = s.read_struct(info, entries);
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  }
};

// A record: its members by name in the object form, by declared order in the array form.
template <json::Record T>
struct PathRead<T> {
  static constexpr std::size_t N = json::kFieldCount<T>;

  class Members {
   public:
    explicit Members(Trail& trail) : trail_(&trail) {}

    int match(std::string_view name) {
      static constexpr auto names = json::field_names<T>();
      for (std::size_t i = 0; i < N; ++i)
        if (json::same_name(names[i], name)) {
          by_name_ = true;
          return static_cast<int>(i);
        }
      return -1;
    }
    bool seen(std::size_t i) const { return seen_[i]; }

    json::Result<void> read(std::size_t i, json::TextSource& s) {
      seen_[i] = true;
      static constexpr auto readers = member_readers(std::make_index_sequence<N>{});
      auto r = readers[i](value_, s, *trail_);
      if (!r) {
        static constexpr auto names = json::field_names<T>();
        if (by_name_) trail_->member(names[i]);
        else trail_->position(i);
      }
      by_name_ = false;
      return r;
    }

    json::Result<void> finish() {
      json::Result<void> out;
      std::size_t i = 0;
      T::fields().apply([&](const auto&... f) { ((out = out ? settle(f, i++) : out), ...); });
      return out;
    }

    json::Result<void> finish_positional(std::size_t count) {
      json::Result<void> out;
      std::size_t i = 0;
      T::fields().apply([&](const auto&... f) {
        (
            [&] {
              std::size_t at = i++;
              if (!out || at < count) return;
              using F = std::decay_t<decltype(f)>;
              if constexpr (F::kDefaulted) {
                value_.*(f.ptr) = f.make_default();
              } else {
                out = std::unexpected(json::fault::invalid_length(at, info().expected_length()));
              }
            }(),
            ...);
      });
      return out;
    }

    T take() && { return std::move(value_); }

   private:
    template <class F>
    json::Result<void> settle(const F& f, std::size_t i) {
      if (seen_[i]) return {};
      if constexpr (F::kDefaulted) {
        value_.*(f.ptr) = f.make_default();
      } else if constexpr (F::kOptional) {
        value_.*(f.ptr) = std::nullopt;
      } else {
        return std::unexpected(json::fault::missing_field(f.name));
      }
      return {};
    }
    template <std::size_t I>
    static json::Result<void> read_member(T& value, json::TextSource& s, Trail& trail) {
      static constexpr auto f = json::field_at<I>(T::fields());
      auto v = PathRead<typename std::decay_t<decltype(f)>::Type>::read(s, trail);
      if (!v) return std::unexpected(std::move(v.error()));
      value.*(f.ptr) = std::move(*v);
      return {};
    }
    template <std::size_t... I>
    static constexpr std::array<json::Result<void> (*)(T&, json::TextSource&, Trail&), N> member_readers(
        std::index_sequence<I...>) {
      return {&read_member<I>...};
    }

    T value_{};
    std::bitset<N == 0 ? 1 : N> seen_;
    Trail* trail_;
    bool by_name_ = false;
  };

  static const json::StructInfo& info() {
    static const json::StructInfo i{T::kJsonName, {}, N};
    return i;
  }

  static json::Result<T> read(json::TextSource& s, Trail& trail) {
    Members m(trail);
    auto r = s.read_struct(info(), m);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(m).take();
  }
};

ReadFailure failure(json::Error error, const Trail* trail);

}  // namespace detail

// Reads one whole document into T; only whitespace may follow the value. The failure names the
// path of members down to the failing value.
template <class T>
std::expected<T, ReadFailure> read_with_path(std::string_view text) {
  json::TextSource s(text);
  detail::Trail trail;
  auto v = detail::PathRead<T>::read(s, trail);
  if (!v) return std::unexpected(detail::failure(std::move(v.error()), &trail));
  if (auto e = s.end(); !e) return std::unexpected(detail::failure(std::move(e.error()), nullptr));
  return std::move(*v);
}

// The same reading; the failure is the reader's message alone, without a member path.
template <class T>
std::expected<T, ReadFailure> read_document(std::string_view text) {
  auto v = read_with_path<T>(text);
  if (!v) v.error().path.clear();
  return v;
}

}  // namespace ovist_events::outside_json
