// Number forms: the shortest digits that read back to the same value, laid out positionally for
// moderate exponents and in exponent form otherwise; and the escaped text forms.
#include "protocol/json/number_format.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace ovist_protocol::json {
namespace {

// Shortest digits and decimal exponent: value = d1.d2...dn x 10^k.
template <class F>
void shortest(F v, std::string& digits, int& k) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  k = std::atoi(std::string(s.substr(e + 1)).c_str());
  digits.clear();
  for (char c : mant)
    if (c >= '0' && c <= '9') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

template <class F>
void append_float(std::string& out, F v, int lo, int hi) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::string d;
  int k;
  shortest(v, d, k);
  int n = static_cast<int>(d.size());
  if (k >= lo && k <= hi) {
    append_plain_decimal(out, d, k);
    return;
  }
  out += d[0];
  if (n > 1) {
    out += '.';
    out.append(d, 1);
  }
  out += 'e';
  out += k < 0 ? '-' : '+';
  out += std::to_string(k < 0 ? -k : k);
}

}  // namespace

void append_plain_decimal(std::string& out, std::string_view d, int k) {
  const int n = static_cast<int>(d.size());
  if (k >= n - 1) {
    out += d;
    out.append(static_cast<std::size_t>(k - n + 1), '0');
    out += ".0";
  } else if (k >= 0) {
    out.append(d, 0, static_cast<std::size_t>(k + 1));
    out += '.';
    out.append(d, static_cast<std::size_t>(k + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-k - 1), '0');
    out += d;
  }
}


void append_f64(std::string& out, double v) { append_float(out, v, -5, 15); }
void append_f32(std::string& out, float v) { append_float(out, v, -6, 12); }
std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

namespace {

// The first byte at or after `i` that the writer must look at (a quote, a backslash, a control
// byte, a byte above ASCII), or the end. Eight bytes at a time.
std::size_t skip_plain_ascii(std::string_view s, std::size_t i) {
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    std::uint64_t quote = w ^ (kOnes * '"');
    std::uint64_t slash = w ^ (kOnes * '\\');
    // Only the lowest flag is exact, which is the one used.
    std::uint64_t hit =
        ((((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w)) & kHigh) | (w & kHigh);
    if (hit != 0) return i + static_cast<std::size_t>(std::countr_zero(hit) / 8);
    i += 8;
  }
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  return i;
}

}  // namespace

// Every JSON text the recorder writes passes here, whatever its source: a byte that starts no
// well-formed UTF-8 sequence (a folder name, a window title, a registry value) is written as
// U+FFFD, so a frame, a stored record or a file is always valid text.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size();) {
    i = skip_plain_ascii(s, i);
    if (i == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      if (const std::size_t n = utf8_length(s, i); n != 0) {
        i += n;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

std::size_t utf8_length(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

std::string describe_integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }
std::string describe_integer(std::int64_t v) { return fmt::format("integer `{}`", v); }
std::string describe_float(double v) { return fmt::format("floating point `{}`", format_f64(v)); }

namespace {

// Characters that a diagnostic text shows as \u{...}: controls, format characters, separators,
// unassigned and private code points, and combining marks.
bool shown_escaped(UChar32 cp) {
  if (cp < 0x20 || cp == 0x7f) return true;
  if (cp < 0x80) return false;
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND);
  }
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  std::int32_t i = 0;
  const auto len = static_cast<std::int32_t>(s.size());
  while (i < len) {
    std::int32_t start = i;
    UChar32 cp;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, len, cp);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0) out += "\xef\xbf\xbd";  // not UTF-8: the replacement character
        else if (shown_escaped(cp)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else out.append(s.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  out += '"';
  return out;
}

std::string describe_string(std::string_view s) {
  std::size_t keep = clipped_length(s);
  if (keep == s.size()) return "string " + debug_quoted(s);
  std::string out = "string " + debug_quoted(s.substr(0, keep));
  out.insert(out.size() - 1, "\u2026");
  return out;
}

std::size_t clipped_length(std::string_view s) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < kQuotedCharacters; ++count) {
    std::size_t n = utf8_length(s, i);
    i += n == 0 ? 1 : n;
  }
  return i;
}

}  // namespace ovist_protocol::json
