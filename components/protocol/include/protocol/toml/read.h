// Value readers over the TOML tree: one per target type, each taking a value with its kind and
// span and returning the target or a positioned fault with the fixed texts of the JSON engine
// ("invalid type: {}, expected {}" and friends). Integers are converted only here, from their
// digit text, so values beyond the 64-bit ranges reach the reader and are named as i128/u128.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json/names.h"
#include "protocol/toml/error.h"
#include "protocol/toml/value.h"

namespace ovist_protocol::toml {

// An integer's place among the ranges a reader tells apart.
struct Integer {
  enum class Range { i64, u64, i128, u128, overflow } range = Range::overflow;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string decimal;  // for the 128-bit ranges
};
Integer classify_integer(const Value& v);

// A float's value; nullopt when the literal lies beyond the 64-bit float range (not written as
// inf). Too small a magnitude reads as zero.
std::optional<double> float_value(const Value& v);

// "string \"…\"", "integer `5`", "integer `…` as i128", "floating point `1000.0`",
// "boolean `true`", "sequence", "map" (tables and date-times).
std::string describe(const Value& v);
// Plain decimal, ".0" for whole numbers; inf, -inf, NaN.
std::string format_float(double v);

// "integer number overflowed" or "floating-point number overflowed" when the value is a number
// that no target can take; positioned at the value.
std::optional<Error> number_limits(const Value& v);

// Fault builders with TOML's forms.
Error unknown_field(std::string_view key, const std::string_view* names, std::size_t count);
Error invalid_type(const Value& found, std::string_view expected);

Result<std::string> read_string(const Value& v);
Result<bool> read_bool(const Value& v);
Result<std::uint8_t> read_u8(const Value& v);
Result<std::uint16_t> read_u16(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::uint64_t> read_u64(const Value& v);
Result<float> read_f32(const Value& v);
// An array of at least four 32-bit floats; elements after the fourth are ignored.
Result<std::array<float, 4>> read_f32x4(const Value& v);
// An array of exactly three unsigned 8-bit integers.
Result<std::array<std::uint8_t, 3>> read_u8x3(const Value& v);
// A table of strings, any key.
Result<std::map<std::string, std::string>> read_string_table(const Value& v);
// A unit choice: a name, or a one-entry table whose value is empty; any other kind, a date-time
// included, is "wanted string or table". Returns the name's index.
Result<std::size_t> read_unit(const Value& v, const json::NameTable& names);
Result<std::vector<std::string>> read_string_list(const Value& v);

// A list of T, each element by F; the first fault ends it and gets the list's place when it
// has none. The list grows with the elements read rather than being sized by the array: a
// record can take many times the bytes of the value it is read from (`{}` is three).
template <class T, Result<T> (*F)(const Value&)>
Result<std::vector<T>> read_list(const Value& v) {
  if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
  if (!v.is(Kind::array)) return std::unexpected(invalid_type(v, "a sequence").at(v.span()));
  std::vector<T> out;
  for (const Value& item : v.items()) {
    auto r = F(item);
    if (!r) return std::unexpected(std::move(r.error().at(v.span())));
    out.push_back(std::move(*r));
  }
  return out;
}

template <class T, Result<T> (*F)(const Value&)>
Result<std::optional<T>> read_opt(const Value& v) {
  auto r = F(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

}  // namespace ovist_protocol::toml
