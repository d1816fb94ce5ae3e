// Value readers of the TOML tree and the value descriptions of their fault texts.
#include "protocol/toml/read.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "protocol/json/error.h"
#include "protocol/json/number_format.h"

namespace ovist_protocol::toml {
namespace {

// Turns parsed TOML values into C++ types and words the faults of those that do not fit. A number
// stays as text in the tree and is worked out on demand by classify_integer and float_value, and
// number_limits is built on both. The readers ask number_limits before they report a wrong type,
// so a number too large for any type is reported as an overflow. Faults reuse the JSON wording and
// differ in carrying a span and, for members of a table, a path.
__extension__ typedef unsigned __int128 u128;

// Digits come out lowest first, so the text is reversed at the end. Zero would leave the loop with
// no digit at all, hence the early return.
std::string u128_decimal(u128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s += static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  return std::string(s.rbegin(), s.rend());
}

std::unexpected<Error> fault(json::Error e, Span at) {
  return std::unexpected(Error{std::move(e.message), at, {}, std::nullopt});
}

// Only the i64 and u64 ranges can hold a fitting number. For u8, 300 and -1 are invalid values,
// while 2^64 is already in the i128 range and is refused as a wrong type.
template <class N>
Result<N> read_unsigned(const Value& v, std::string_view expected) {
  if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
  if (!v.is(Kind::integer)) return std::unexpected(invalid_type(v, expected).at(v.span()));
  Integer n = classify_integer(v);
  constexpr auto max = std::numeric_limits<N>::max();
  switch (n.range) {
    case Integer::Range::i64:
      // The sign is tested before the cast, since -1 cast to 64 unsigned bits is the largest value
      // and would pass as a u64.
      if (n.i >= 0 && static_cast<std::uint64_t>(n.i) <= max) return static_cast<N>(n.i);
      return fault(json::fault::invalid_value(describe(v), expected), v.span());
    case Integer::Range::u64:
      if (n.u <= max) return static_cast<N>(n.u);
      return fault(json::fault::invalid_value(describe(v), expected), v.span());
    default:
      return std::unexpected(invalid_type(v, expected).at(v.span()));
  }
}

}  // namespace

// Picks the first range that holds the number, in the order i64, u64, i128, u128. The magnitude is
// gathered without its sign, and an untouched result stands for overflow. The text must hold
// digits of v.radix only, with at most a leading minus: a prefix or separator left in it would be
// counted as a digit.
Integer classify_integer(const Value& v) {
  Integer out;
  std::string_view t = v.text();
  bool neg = !t.empty() && t[0] == '-';
  if (neg) t.remove_prefix(1);
  const u128 kMax = ~static_cast<u128>(0);
  u128 mag = 0;
  for (char c : t) {
    // Setting bit 0x20 folds upper case to lower, so `F` and `f` both give 102 - 97 + 10 = 15.
    unsigned d = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    // Tested before the multiplication, which would wrap silently. With a limit of 255 and radix
    // 10, a magnitude of 25 may take a 5, as (255 - 5) / 10 is 25, but not a 6, as (255 - 6) / 10
    // is 24.
    if (mag > (kMax - d) / v.radix) return out;  // overflow
    mag = mag * v.radix + d;
  }
  const u128 i64max = static_cast<u128>(std::numeric_limits<std::int64_t>::max());
  const u128 u64max = static_cast<u128>(std::numeric_limits<std::uint64_t>::max());
  const u128 i128max = kMax >> 1;
  if (neg) {
    // The negative side reaches one further than the positive, hence the + 1 here and for i128.
    if (mag <= i64max + 1) {
      out.range = Integer::Range::i64;
      // A magnitude of 2^63 has no positive i64 to negate, so the minimum is given directly.
      out.i = mag == i64max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
    } else if (mag <= i128max + 1) {
      out.range = Integer::Range::i128;
      out.decimal = "-" + u128_decimal(mag);
    }
    // A magnitude above 2^127 has no signed form, so the result leaves here unset and counts as
    // overflow, even where the same digits without the minus would fit u128.
    return out;
  }
  if (mag <= i64max) {
    out.range = Integer::Range::i64;
    out.i = static_cast<std::int64_t>(mag);
  } else if (mag <= u64max) {
    out.range = Integer::Range::u64;
    out.u = static_cast<std::uint64_t>(mag);
  } else if (mag <= i128max) {
    out.range = Integer::Range::i128;
    out.decimal = u128_decimal(mag);
  } else {
    out.range = Integer::Range::u128;
    out.decimal = u128_decimal(mag);
  }
  return out;
}

// Empty means overflow and nothing else; an infinity written out as `inf` is a value. The text
// must already be a plain decimal, as from_chars takes no leading plus and stops at a digit
// separator.
std::optional<double> float_value(const Value& v) {
  std::string_view t = v.text();
  bool neg = !t.empty() && t[0] == '-';
  std::string_view body = neg ? t.substr(1) : t;
  if (body == "inf") return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (body == "nan") return neg ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; strtod tells them apart.
    std::string copy(t);
    // strtod needs a terminated string, which the view does not promise, hence the copy. 1e400
    // becomes infinite and is refused, while 1e-400 becomes zero and is kept.
    d = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(d)) return std::nullopt;
  }
  return d;
}

// Writes the shortest digits that read back as the same double, without an exponent. 1500 is first
// written as `1.5e+03`, which gives the digits `15` and the exponent 3 for append_plain_decimal to
// place the point.
std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // The sign of a negative zero is not seen by v < 0, so zero is settled here with signbit.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  std::string out = v < 0 ? "-" : "";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  auto e = s.find('e');
  // The exponent has a sign and at least two digits, such as `+03`, which atoi reads as 3.
  int k = std::atoi(std::string(s.substr(e + 1)).c_str());
  std::string d;
  for (char c : s.substr(0, e))
    if (c != '.') d += c;
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  json::append_plain_decimal(out, d, k);
  return out;
}

// The words for a found value inside the invalid type and invalid value texts. It must cope with
// numbers that no reader accepts, so an overflowing integer is named without its digits and an
// overflowing float is shown as `inf`.
std::string describe(const Value& v) {
  switch (v.kind) {
    case Kind::string: return json::describe_string(v.text());
    case Kind::integer: {
      Integer n = classify_integer(v);
      switch (n.range) {
        case Integer::Range::i64: return json::describe_integer(n.i);
        case Integer::Range::u64: return json::describe_integer(n.u);
        case Integer::Range::i128: return fmt::format("integer `{}` as i128", n.decimal);
        case Integer::Range::u128: return fmt::format("integer `{}` as u128", n.decimal);
        case Integer::Range::overflow: return "integer";
      }
      return "integer";
    }
    case Kind::floating: {
      auto d = float_value(v);
      return fmt::format("floating point `{}`", d ? format_float(*d) : "inf");
    }
    case Kind::boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::array: return "sequence";
    // A datetime counts as a map, in keeping with read_string_table, which hands it out as a table
    // of one entry.
    case Kind::datetime:
    case Kind::table: return "map";
  }
  return "map";
}

// Once this returns nothing for a floating value, float_value is known to hold one, which is why
// read_f32 dereferences it without a test.
std::optional<Error> number_limits(const Value& v) {
  if (v.is(Kind::integer) && classify_integer(v).range == Integer::Range::overflow)
    return Error{"integer number overflowed", v.span(), {}, std::nullopt};
  if (v.is(Kind::floating) && !float_value(v))
    return Error{"floating-point number overflowed", v.span(), {}, std::nullopt};
  return std::nullopt;
}

// Neither span nor path is known here, so the caller has to add them. An empty list of names gets
// its own text because there is nothing to list.
Error unknown_field(std::string_view key, const std::string_view* names, std::size_t count) {
  if (count == 0) return Error{fmt::format("unknown field `{}`, there are no fields", key), Span::none(), {}, {}};
  return Error{fmt::format("unknown field `{}`, expected {}", key, json::fault::expected_names(names, count)),
               Span::none(), {}, {}};
}

// The span is left unset, and the readers in this namespace attach the one of the value they were
// given.
Error invalid_type(const Value& found, std::string_view expected) {
  return Error{json::fault::invalid_type(describe(found), expected).message, Span::none(), {}, {}};
}

// The kind is tested first because a string has no number limit. The limit matters only on the way
// to a fault, where an overflowing number should not be called a wrong type.
Result<std::string> read_string(const Value& v) {
  if (v.is(Kind::string)) return std::string(v.text());
  if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
  return std::unexpected(invalid_type(v, "a string").at(v.span()));
}

Result<bool> read_bool(const Value& v) {
  if (v.is(Kind::boolean)) return v.boolean;
  if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
  return std::unexpected(invalid_type(v, "a boolean").at(v.span()));
}

Result<std::uint8_t> read_u8(const Value& v) { return read_unsigned<std::uint8_t>(v, "u8"); }
Result<std::uint16_t> read_u16(const Value& v) { return read_unsigned<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> read_u32(const Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Value& v) { return read_unsigned<std::uint64_t>(v, "u64"); }

// Whole numbers are taken as well, so `1` reads like `1.0`, rounded to the nearest float where
// needed. Integers beyond the u64 range are refused as a wrong type.
Result<float> read_f32(const Value& v) {
  if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
  if (v.is(Kind::floating)) return static_cast<float>(*float_value(v));
  if (v.is(Kind::integer)) {
    Integer n = classify_integer(v);
    if (n.range == Integer::Range::i64) return static_cast<float>(n.i);
    if (n.range == Integer::Range::u64) return static_cast<float>(n.u);
  }
  return std::unexpected(invalid_type(v, "f32").at(v.span()));
}

Result<std::array<float, 4>> read_f32x4(const Value& v) {
  if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
  if (!v.is(Kind::array)) return std::unexpected(invalid_type(v, "an array of length 4").at(v.span()));
  std::array<float, 4> out{};
  // At most four elements are read, and a fifth is neither read nor refused. The length is judged
  // after the loop, so `["x", 1]` is reported for its first element and not for being short.
  std::size_t n = std::min<std::size_t>(v.items().size(), 4);
  for (std::size_t i = 0; i < n; ++i) {
    auto r = read_f32(v.items()[i]);
    if (!r) return std::unexpected(std::move(r.error().at(v.span())));
    out[i] = *r;
  }
  if (v.items().size() < 4)
    return fault(json::fault::invalid_length(v.items().size(), "an array of length 4"), v.span());
  return out;
}

// Faults come in a fixed order: a bad element among the first three, then too few, then too many.
// `[1, 2, 300, 4]` is therefore refused for the 300, while `[1, 2, 3, 4]` is refused for its
// length.
Result<std::array<std::uint8_t, 3>> read_u8x3(const Value& v) {
  if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
  if (!v.is(Kind::array)) return std::unexpected(invalid_type(v, "an array of length 3").at(v.span()));
  std::array<std::uint8_t, 3> out{};
  std::size_t n = std::min<std::size_t>(v.items().size(), 3);
  for (std::size_t i = 0; i < n; ++i) {
    auto r = read_u8(v.items()[i]);
    if (!r) return std::unexpected(std::move(r.error().at(v.span())));
    out[i] = *r;
  }
  if (v.items().size() < 3)
    return fault(json::fault::invalid_length(v.items().size(), "an array of length 3"), v.span());
  if (v.items().size() > 3) return fault(json::fault::invalid_length(v.items().size(), "3 elements in sequence"), v.span());
  return out;
}

Result<std::map<std::string, std::string>> read_string_table(const Value& v) {
  if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
  std::map<std::string, std::string> out;
  if (v.is(Kind::datetime)) {
    // The datetime's text goes under a reserved key, so a caller can tell it from an ordinary
    // table by that key.
    out.emplace(std::string(kDatetimeKey), v.text());
    return out;
  }
  if (!v.is(Kind::table)) return std::unexpected(invalid_type(v, "a map").at(v.span()));
  for (const Entry& e : v.entries()) {
    auto r = read_string(e.value);
    if (!r) {
      Error err = std::move(r.error());
      // Each level puts its key at the front on the way out, so the finished path runs from the
      // outermost key inwards.
      err.path.insert(err.path.begin(), std::string(e.key()));
      return std::unexpected(std::move(err));
    }
    // The hint saves the search when keys arrive sorted. Any other order still gives a correct
    // map, and a repeated key would keep its first value.
    out.emplace_hint(out.end(), e.key(), std::move(*r));
  }
  return out;
}

Result<std::vector<std::string>> read_string_list(const Value& v) { return read_list<std::string, read_string>(v); }

// Reads a variant without content and returns its index in names. It may be a bare name,
// `"local"`, or a table with that name as its one key and an empty table or array as value, `{
// local = {} }`.
Result<std::size_t> read_unit(const Value& v, const json::NameTable& names) {
  auto by_name = [&](std::string_view name, Span at) -> Result<std::size_t> {
    if (auto i = names.find(name)) return *i;
    json::Error e = names.size == 0 ? json::fault::custom(fmt::format("unknown variant `{}`, there are no variants", name))
                                    : json::fault::unknown_variant(name, names.names, names.size);
    return fault(std::move(e), at);
  };
  if (auto e = number_limits(v)) return std::unexpected(std::move(*e));
  switch (v.kind) {
    case Kind::string: return by_name(v.text(), v.span());
    case Kind::table: {
      if (v.entries().empty()) return fail("wanted exactly 1 element, found 0 elements", v.span());
      if (v.entries().size() > 1) return fail("wanted exactly 1 element, more than 1 element", v.span());
      const Entry& e = v.entries().front();
      auto i = by_name(e.key(), e.key_span());
      // The name is judged before the value beside it, so an unknown variant is reported even when
      // its content is wrong too.
      if (!i) return i;
      const Value& inner = e.value;
      if (inner.is(Kind::table)) {
        if (!inner.entries().empty()) return fail("expected empty table", inner.span());
      } else if (inner.is(Kind::array)) {
        if (!inner.items().empty()) return fail("expected empty array", inner.span());
      } else {
        return fail(fmt::format("expected table, found {}", kind_word(inner.kind)), inner.span());
      }
      return i;
    }
    default:
      return fail("wanted string or table", v.span());
  }
}

}  // namespace ovist_protocol::toml
