// Diagnostic float forms and the writer and diagnostic form of buffered values.
#include "protocol/json/codec.h"

#include <charconv>
#include <cmath>

namespace ovist_protocol::json {
namespace {

// Appends the shortest digits that read back to the same value, in a form that shows it is a
// float: 3 becomes "3.0", 1.5e-7 becomes "1.5e-7" and 1e16 becomes "1e16".
template <class F>
void debug_float(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // Zero is taken out before the range test below, which would send it to the exponent form.
  // signbit is needed because -0.0 < 0 is false.
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  F mag = v < 0 ? -v : v;
  char buf[64];
  // Between the two bounds the plain form stays short enough for buf: at most 16 digits before the
  // point, or a few zeros after it. The bounds are cast to F, so a float is compared with the
  // float nearest to 1e-4.
  if (mag < static_cast<F>(1e-4) || mag >= static_cast<F>(1e16)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    auto e = s.find('e');
    std::string mant(s.substr(0, e));
    if (mant.find('.') != std::string::npos) {
      while (mant.back() == '0') mant.pop_back();
      if (mant.back() == '.') mant.pop_back();
    }
    // to_chars writes a sign and at least two exponent digits; going through an int turns "e+16"
    // into "e16" and "e-07" into "e-7".
    int k = std::atoi(std::string(s.substr(e + 1)).c_str());
    out += mant;
    out += 'e';
    out += std::to_string(k);
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  out += s;
  // A whole number comes out of to_chars without a point, and would look like an integer.
  if (s.find('.') == std::string_view::npos) out += ".0";
}

}  // namespace

void debug_f32(std::string& out, float v) { debug_float(out, v); }
void debug_f64(std::string& out, double v) { debug_float(out, v); }

// Writes a buffered value by visiting its variant and calling itself for nested values, so the
// call depth follows the nesting of the data.
void Codec<Value>::write(Writer& w, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Null>) w.null();
        else if constexpr (std::is_same_v<X, bool>) w.boolean(x);
        else if constexpr (std::is_same_v<X, std::uint64_t> || std::is_same_v<X, std::int64_t>) w.integer(x);
        else if constexpr (std::is_same_v<X, double>) w.f64(x);
        else if constexpr (std::is_same_v<X, std::string>) w.string(x);
        else if constexpr (std::is_same_v<X, Array>) {
          w.begin_array();
          for (const Value& e : x) write(w, e);
          w.end_array();
        } else {
          // What is left is the object, stored as a sequence of pairs: members are written in
          // stored order, and a repeated key would be written again.
          w.begin_object();
          for (const auto& [k, e] : x) {
            w.key(k);
            write(w, e);
          }
          w.end_object();
        }
      },
      v.data);
}

// Walks the value as write does, but names the kind of each one: [1, null] gives "Array
// [Number(1), Null]".
void Codec<Value>::debug(std::string& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, Null>) out += "Null";
        else if constexpr (std::is_same_v<X, bool>) out += x ? "Bool(true)" : "Bool(false)";
        else if constexpr (std::is_same_v<X, std::uint64_t> || std::is_same_v<X, std::int64_t>)
          out += "Number(" + std::to_string(x) + ")";
        else if constexpr (std::is_same_v<X, double>) {
          out += "Number(";
          debug_f64(out, x);
          out += ')';
        } else if constexpr (std::is_same_v<X, std::string>) out += "String(" + debug_quoted(x) + ")";
        else if constexpr (std::is_same_v<X, Array>) {
          out += "Array [";
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i) out += ", ";
            debug(out, x[i]);
          }
          out += ']';
        } else {
          out += "Object {";
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i) out += ", ";
            out += debug_quoted(x[i].first) + ": ";
            debug(out, x[i].second);
          }
          out += '}';
        }
      },
      v.data);
}

}  // namespace ovist_protocol::json
