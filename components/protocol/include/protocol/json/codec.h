// Codec<T>: how a value of type T is read (from either source), written and shown in its
// diagnostic form. Scalars, texts, optional values, lists, maps and buffered values are here;
// records, enumerations and tagged values have their codecs in record.h, enum.h and tagged.h.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "protocol/json/error.h"
#include "protocol/json/number_format.h"
#include "protocol/json/text_source.h"
#include "protocol/json/value.h"
#include "protocol/json/value_source.h"
#include "protocol/json/writer.h"

namespace ovist_protocol::json {

template <class T>
struct Codec;

// A record whose diagnostic form differs from the one derived from its declaration specializes
// Diagnostic<T> with `static void debug(std::string&, const T&)`; its JSON forms stay the shared ones.
template <class T>
struct Diagnostic;

template <class T>
concept HasDiagnostic = requires(std::string& out, const T& v) { Diagnostic<T>::debug(out, v); };

template <class S>
concept Source = std::is_same_v<S, TextSource> || std::is_same_v<S, ValueSource>;

template <class T>
concept Readable = requires { sizeof(Codec<T>); };

template <>
struct Codec<bool> {
  template <Source S>
  static Result<bool> read(S& s) { return s.read_bool(); }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static void debug(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  template <Source S>
  static Result<I> read(S& s) { return s.template read_integer<I>(); }
  static void write(Writer& w, I v) { w.integer(v); }
  static void debug(std::string& out, I v) { out += std::to_string(v); }
};

// Diagnostic form of floats: shortest digits, whole numbers with ".0", exponent form for very
// large and very small magnitudes.
void debug_f32(std::string& out, float v);
void debug_f64(std::string& out, double v);

template <>
struct Codec<float> {
  template <Source S>
  static Result<float> read(S& s) { return s.template read_float<float>(); }
  static void write(Writer& w, float v) { w.f32(v); }
  static void debug(std::string& out, float v) { debug_f32(out, v); }
};

template <>
struct Codec<double> {
  template <Source S>
  static Result<double> read(S& s) { return s.template read_float<double>(); }
  static void write(Writer& w, double v) { w.f64(v); }
  static void debug(std::string& out, double v) { debug_f64(out, v); }
};

template <>
struct Codec<std::string> {
  template <Source S>
  static Result<std::string> read(S& s) { return s.read_string(); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
  static void debug(std::string& out, const std::string& v) { out += debug_quoted(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  template <Source S>
  static Result<std::optional<T>> read(S& s) {
    auto null = s.read_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (*null) return std::optional<T>{};
    auto v = Codec<T>::read(s);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
  static void debug(std::string& out, const std::optional<T>& v) {
    if (!v) {
      out += "None";
      return;
    }
    out += "Some(";
    Codec<T>::debug(out, *v);
    out += ')';
  }
};

template <class T>
struct Codec<std::vector<T>> {
  template <Source S>
  static Result<std::vector<T>> read(S& s) {
    std::vector<T> out;
    auto r = s.read_seq("a sequence", [&](S& e) -> Result<void> {
      auto v = Codec<T>::read(e);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
      return {};
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static void debug(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      Codec<T>::debug(out, v[i]);
    }
    out += ']';
  }
};

// A map keyed by text: an object, written in ascending byte order of the keys; a repeated key
// keeps the value read last.
template <class T>
struct Codec<std::map<std::string, T>> {
  template <Source S>
  static Result<std::map<std::string, T>> read(S& s) {
    auto v = s.read_value();
    if (!v) return std::unexpected(std::move(v.error()));
    auto* o = v->template get<Object>();
    if (!o) return std::unexpected(s.locate(fault::invalid_type(describe(*v), "a map")));
    std::map<std::string, T> out;
    for (auto& [k, e] : *o) {
      ValueSource vs(e);
      auto r = Codec<T>::read(vs);
      if (!r) return std::unexpected(s.locate(std::move(r.error())));
      out.insert_or_assign(std::move(k), std::move(*r));
    }
    return out;
  }
  static void write(Writer& w, const std::map<std::string, T>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Codec<T>::write(w, v);
    }
    w.end_object();
  }
  static void debug(std::string& out, const std::map<std::string, T>& m) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : m) {
      if (!first) out += ", ";
      first = false;
      out += debug_quoted(k);
      out += ": ";
      Codec<T>::debug(out, v);
    }
    out += '}';
  }
};

// A member that takes any JSON value.
template <>
struct Codec<Value> {
  template <Source S>
  static Result<Value> read(S& s) { return s.read_value(); }
  static void write(Writer& w, const Value& v);
  static void debug(std::string& out, const Value& v);
};

}  // namespace ovist_protocol::json
