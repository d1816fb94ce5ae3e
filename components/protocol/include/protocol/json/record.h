// Records: plain structs that declare their members once, in declaration order, with their JSON
// names and kinds. That one declaration drives reading (object and array forms, from text and
// from buffered values), writing and the diagnostic form:
//
//   struct MediaRange {
//     MediaTime start;
//     MediaTime end;
//     static constexpr std::string_view kJsonName = "MediaRange";
//     static constexpr auto fields() {
//       return json::fields(json::field("start", &MediaRange::start), json::field("end", &MediaRange::end));
//     }
//     bool operator==(const MediaRange&) const = default;
//   };
//
// A member of std::optional type is optional (absent or null: no value). `.defaulted()` and
// `.defaulted_to(fn)` give a member a default when absent; `.omit_if_none()`, `.omit_if_empty()`
// and `.omit_if(pred)` leave it out of the written form.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "protocol/json/codec.h"
#include "protocol/json/names.h"

namespace ovist_protocol::json {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

struct NoDefault {};
struct ValueInitDefault {
  template <class M>
  constexpr M make() const { return M{}; }
};
template <class F>
struct FnDefault {
  F fn;
  template <class M>
  constexpr M make() const { return fn(); }
};

struct OmitNever {
  template <class M>
  constexpr bool operator()(const M&) const { return false; }
};
struct OmitIfNone {
  template <class M>
  constexpr bool operator()(const M& m) const { return !m.has_value(); }
};
struct OmitIfEmpty {
  template <class M>
  constexpr bool operator()(const M& m) const { return m.empty(); }
};

template <class C, class M, class D = NoDefault, class O = OmitNever>
struct Field {
  using Class = C;
  using Type = M;
  static constexpr bool kDefaulted = !std::is_same_v<D, NoDefault>;
  static constexpr bool kOptional = is_optional<M>::value;

  std::string_view name;
  M C::*ptr;
  D def{};
  O omit{};

  constexpr Field<C, M, ValueInitDefault, O> defaulted() const { return {name, ptr, {}, omit}; }
  template <class F>
  constexpr Field<C, M, FnDefault<F>, O> defaulted_to(F f) const { return {name, ptr, {f}, omit}; }
  constexpr Field<C, M, D, OmitIfNone> omit_if_none() const { return {name, ptr, def, {}}; }
  constexpr Field<C, M, D, OmitIfEmpty> omit_if_empty() const { return {name, ptr, def, {}}; }
  template <class P>
  constexpr Field<C, M, D, P> omit_if(P p) const { return {name, ptr, def, p}; }

  M make_default() const {
    if constexpr (kDefaulted) return def.template make<M>();
    else return M{};
  }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*ptr) { return {name, ptr}; }

// A record's member declarations, in declaration order. An aggregate rather than a std::tuple:
// every record and variant has a list type of its own, and a tuple costs the compiler tens of
// milliseconds and megabytes each in every file that sees the declaration.
template <std::size_t I, class F>
struct FieldSlot {
  F field;
};

template <class Seq, class... Fs>
struct FieldListOf;

template <std::size_t... I, class... Fs>
struct FieldListOf<std::index_sequence<I...>, Fs...> : FieldSlot<I, Fs>... {
  static constexpr std::size_t kSize = sizeof...(Fs);

  // fn(field0, field1, ...)
  template <class Fn>
  constexpr decltype(auto) apply(Fn&& fn) const {
    return std::forward<Fn>(fn)(static_cast<const FieldSlot<I, Fs>&>(*this).field...);
  }
};

template <class... Fs>
using FieldList = FieldListOf<std::index_sequence_for<Fs...>, Fs...>;

template <class... Fs>
constexpr FieldList<Fs...> fields(Fs... fs) { return {{fs}...}; }

// The I-th declaration of a list.
template <std::size_t I, class F>
constexpr const F& field_at(const FieldSlot<I, F>& slot) { return slot.field; }

template <class T>
using FieldsOf = decltype(T::fields());
template <class T>
inline constexpr std::size_t kFieldCount = FieldsOf<T>::kSize;

template <class T>
constexpr std::array<std::string_view, kFieldCount<T>> field_names() {
  return T::fields().apply([](auto... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; });
}

template <class T>
constexpr bool field_names_unique() {
  constexpr auto names = field_names<T>();
  for (std::size_t i = 0; i < names.size(); ++i)
    for (std::size_t j = i + 1; j < names.size(); ++j)
      if (names[i] == names[j]) return false;
  return true;
}

// "sessionId" -> "session_id": the member names of diagnostic forms.
std::string snake_case(std::string_view camel);
// "clipCreated" -> "ClipCreated": variant names of diagnostic forms and fault texts.
std::string pascal_case(std::string_view camel);

// Member names are short: a plain loop beats a call to memcmp.
constexpr bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Collects one record's members while a source walks the object or the array.
template <class T>
class RecordReader {
 public:
  static constexpr std::size_t N = kFieldCount<T>;

  // Members mostly come in declaration order: the search starts after the last one found.
  int match(std::string_view name) {
    static constexpr auto names = field_names<T>();
    for (std::size_t k = 0; k < N; ++k) {
      std::size_t i = next_ + k < N ? next_ + k : next_ + k - N;
      if (same_name(names[i], name)) {
        next_ = i + 1 < N ? i + 1 : 0;
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  bool seen(std::size_t i) const { return seen_[i]; }

  template <Source S>
  Result<void> read(std::size_t i, S& s) {
    seen_[i] = true;
    static constexpr auto readers = member_readers<S>(std::make_index_sequence<N>{});
    return readers[i](value_, s);
  }

  // Object form: settles the members not met, in declaration order.
  Result<void> finish() {
    Result<void> out;
    std::size_t i = 0;
    T::fields().apply([&](const auto&... f) { ((out = out ? settle(f, i++) : out), ...); });
    return out;
  }

  // Array form that ended after `count` elements.
  Result<void> finish_positional(std::size_t count) {
    Result<void> out;
    std::size_t i = 0;
    T::fields().apply(
        [&](const auto&... f) {
          (
              [&] {
                std::size_t at = i++;
                if (!out || at < count) return;
                using F = std::decay_t<decltype(f)>;
                if constexpr (F::kDefaulted) {
                  value_.*(f.ptr) = f.make_default();
                } else {
                  out = std::unexpected(fault::invalid_length(at, info_->expected_length()));
                }
              }(),
              ...);
        });
    return out;
  }

  T take() && { return std::move(value_); }
  // The expectation texts name the record (or "Type::Variant") as the source was told.
  explicit RecordReader(const StructInfo& info) : info_(&info) {}

 private:
  template <class F>
  Result<void> settle(const F& f, std::size_t i) {
    if (seen_[i]) return {};
    if constexpr (F::kDefaulted) {
      value_.*(f.ptr) = f.make_default();
    } else if constexpr (F::kOptional) {
      value_.*(f.ptr) = std::nullopt;
    } else {
      return std::unexpected(fault::missing_field(f.name));
    }
    return {};
  }
  // One reader a member, in a table built once per record type and source.
  template <Source S, std::size_t I>
  static Result<void> read_member(T& value, S& s) {
    static constexpr auto f = field_at<I>(T::fields());
    auto v = Codec<typename std::decay_t<decltype(f)>::Type>::read(s);
    if (!v) return std::unexpected(std::move(v.error()));
    value.*(f.ptr) = std::move(*v);
    return {};
  }
  template <Source S, std::size_t... I>
  static constexpr std::array<Result<void> (*)(T&, S&), N> member_readers(std::index_sequence<I...>) {
    return {&read_member<S, I>...};
  }

  T value_{};
  std::size_t next_ = 0;
  std::bitset<N == 0 ? 1 : N> seen_;
  const StructInfo* info_;
};

// Reads the members of record-like type T (a record or a tagged value's variant).
template <class T, Source S>
Result<T> read_members(S& s, const StructInfo& info) {
  RecordReader<T> rec(info);
  auto r = s.read_struct(info, rec);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(rec).take();
}

// The member names of T in their written form, escaped once.
template <class T>
struct WrittenKeys {
  static constexpr auto kNames = field_names<T>();
  static constexpr auto kStarts = [] {
    std::array<std::size_t, kNames.size() + 1> at{};
    for (std::size_t i = 0; i < kNames.size(); ++i) at[i + 1] = at[i] + written_key(kNames[i]);
    return at;
  }();
  static constexpr auto kText = [] {
    std::array<char, kStarts.back() + 1> text{};
    for (std::size_t i = 0; i < kNames.size(); ++i) written_key(kNames[i], text.data() + kStarts[i]);
    return text;
  }();
  static constexpr std::string_view key(std::size_t i) { return {kText.data() + kStarts[i], kStarts[i + 1] - kStarts[i]}; }
};

template <class T>
void write_members(Writer& w, const T& v) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          static constexpr auto f = field_at<I>(T::fields());
          if (f.omit(v.*(f.ptr))) return;
          w.written_key(WrittenKeys<T>::key(I));
          Codec<typename std::decay_t<decltype(f)>::Type>::write(w, v.*(f.ptr));
        }(),
        ...);
  }(std::make_index_sequence<kFieldCount<T>>{});
}

// " { a: 1, b: 2 }", or nothing for a record without members.
template <class T>
void debug_members(std::string& out, const T& v) {
  if constexpr (kFieldCount<T> == 0) {
    (void)v;
  } else {
    out += " { ";
    bool first = true;
    T::fields().apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!first) out += ", ";
                first = false;
                out += snake_case(f.name);
                out += ": ";
                Codec<typename std::decay_t<decltype(f)>::Type>::debug(out, v.*(f.ptr));
              }(),
              ...);
        });
    out += " }";
  }
}

template <class T>
concept Record = requires {
  T::fields();
  { T::kJsonName } -> std::convertible_to<std::string_view>;
};

// The codec of record T: a named class template, so that a record's codec can be declared
// `extern template` beside the record and instantiated once, in its family's home source file
// (GCC 12 gives the members of a constrained partial specialization of Codec internal linkage).
// Members are defined out of the class, so they are not inline. Instantiating the class (an
// `extern template` line is enough) checks that the record's JSON names are distinct.
template <class T>
struct RecordCodec {
  static_assert(field_names_unique<T>(), "two members of one record share a JSON name");
  static Result<T> read(TextSource& s);
  static Result<T> read(ValueSource& s);
  static void write(Writer& w, const T& v);
  static void debug(std::string& out, const T& v);
};

template <Record T>
struct Codec<T> : RecordCodec<T> {};

template <class T>
Result<T> RecordCodec<T>::read(TextSource& s) {
  return read_members<T>(s, StructInfo{T::kJsonName, {}, kFieldCount<T>});
}

template <class T>
Result<T> RecordCodec<T>::read(ValueSource& s) {
  return read_members<T>(s, StructInfo{T::kJsonName, {}, kFieldCount<T>});
}

template <class T>
void RecordCodec<T>::write(Writer& w, const T& v) {
  w.begin_object();
  write_members(w, v);
  w.end_object();
}

template <class T>
void RecordCodec<T>::debug(std::string& out, const T& v) {
  if constexpr (HasDiagnostic<T>) {
    Diagnostic<T>::debug(out, v);
  } else {
    out += T::kJsonName;
    debug_members(out, v);
  }
}

}  // namespace ovist_protocol::json
