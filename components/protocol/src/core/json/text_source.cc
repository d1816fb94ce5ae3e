// The text reader: syntax, numbers, strings with escapes and UTF-8 checks, buffering, and the
// positions of faults (line from 1, column in bytes).
#include "protocol/json/text_source.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ovist_protocol::json {
namespace {

// Reads JSON directly from a text view, moving one position forward through it and returning the
// first fault with its line and column. Typed readers skip whitespace, check the next byte and
// pass strings and numbers to shared parsers that expect to stand on the value's first byte.
// Arrays and objects are walked by asking for the next element or key, which leaves the closing
// bracket for the caller to consume. Strings with escapes are decoded into one shared scratch
// buffer, so a returned view must be used or copied before another string is parsed.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes both letter cases and gives -1 for a byte that is no hex digit, which the escape reader
// turns into an "invalid escape" fault.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate, and checks neither. U+20AC takes the
// three-byte branch: 0x20AC >> 12 is 2, giving E2, then the two lower groups of six bits give 82
// and AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The first byte at or after `i` that ends a plain run of a string: a quote, a backslash, a
// control byte or the start of a multi-byte character. Eight bytes at a time.
std::size_t skip_plain(std::string_view s, std::size_t i) {
  // The word loop finds the first hit by counting trailing zero bits, which names the earliest
  // byte of the text only when that byte is the lowest of the loaded word.
  static_assert(std::endian::native == std::endian::little);
#if defined(__SSE2__)
  // Sixteen bytes at a time: a signed compare below 0x20 also takes the bytes from 0x80.
  const __m128i quote16 = _mm_set1_epi8('"'), slash16 = _mm_set1_epi8('\\'), space16 = _mm_set1_epi8(0x20);
  // The bound keeps the whole load inside the text; a tail shorter than sixteen bytes falls
  // through to the loops below.
  while (i + 16 <= s.size()) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote16), _mm_cmpeq_epi8(v, slash16)),
                               _mm_cmplt_epi8(v, space16));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    // Bit k of the mask stands for byte i + k, so a mask of binary 101000 stops at i + 3.
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    i += 16;
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // The xor turns a byte equal to the sought one into zero, and subtracting one from zero
    // borrows into the high bit that is tested below.
    std::uint64_t quote = w ^ (kOnes * '"');
    std::uint64_t slash = w ^ (kOnes * '\\');
    // A byte is flagged when it is zero (after the xor), below 0x20, or has its high bit set;
    // only the lowest flag is exact, which is the one used.
    std::uint64_t hit = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w) | w;
    hit &= kHigh;
    // Each flag sits in bit 7 of its byte: a lowest flag at bit 23 gives 23 / 8 = 2, so the hit is
    // at i + 2.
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

// Counts lines only among the consumed bytes, by a scan from the start, so the cost falls on the
// error path and the reader keeps no line counter. For "ab\ncd" with four bytes consumed, the line
// is 2, its start is 3 and the column is 4 - 3 = 1. A newline that was itself the last byte
// consumed gives column 0 of the next line.
Error TextSource::error_at(std::string message, std::size_t consumed) const {
  std::size_t line = 1, start = 0;
  for (std::size_t i = 0; i < consumed && i < text_.size(); ++i)
    if (text_[i] == '\n') {
      ++line;
      start = i + 1;
    }
  return Error{std::move(message), line, consumed - start};
}

// An error that already has a position keeps it, so the innermost place wins. One without gets the
// reader's present position, so call this before reading on.
Error TextSource::locate(Error e) const {
  if (e.has_position()) return e;
  Error out = error_here(std::move(e.message));
  return out;
}

Result<void> TextSource::end() {
  skip_ws();
  if (!at_end()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// The caller has already consumed the first letter. A wrong byte is consumed before the
// comparison, so the fault's position includes it.
Result<void> TextSource::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    char c = text_[pos_++];
    if (c != expected) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

// Returns true with the position on the element's first byte, and false with it still on the `]`,
// which the caller must step over. The caller starts `first` as true and passes the same variable
// each time; it decides whether a comma is required.
Result<bool> TextSource::has_next_element(bool& first) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a list"));
  char c = peek();
  if (c == ']') return false;
  if (!first) {
    if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    ++pos_;
    skip_ws();
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    // A comma has been consumed by now, so a closing bracket here means text such as `[1,]`.
    if (peek() == ']') return std::unexpected(peek_error("trailing comma"));
  }
  first = false;
  return true;
}

// Works like the element check, but true also promises that the position is on an opening quote,
// which the string parser skips without looking at it.
Result<bool> TextSource::has_next_key(bool& first) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing an object"));
  char c = peek();
  if (c == '}') return false;
  if (!first) {
    if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    c = peek();
    if (c == '}') return std::unexpected(peek_error("trailing comma"));
  }
  first = false;
  if (c != '"') return std::unexpected(peek_error("key must be a string"));
  return true;
}

Result<void> TextSource::parse_colon() {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing an object"));
  if (peek() != ':') return std::unexpected(peek_error("expected `:`"));
  ++pos_;
  return {};
}

// For a caller that has taken all the elements it wants: only the closing bracket succeeds.
// Further elements are a fault, and the comma is stepped over just to tell `[1,]` from `[1,2]` in
// the message.
Result<void> TextSource::end_seq() {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a list"));
  char c = peek();
  if (c == ']') {
    ++pos_;
    return {};
  }
  if (c == ',') {
    ++pos_;
    skip_ws();
    if (!at_end() && peek() == ']') return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

// The position must be on the opening quote. A string without escapes is returned as a view into
// the text, with no copy; from the first backslash on, the decoded text is built in `scratch_` and
// the view points there. A later string with an escape overwrites that buffer, so an earlier view
// may then show other bytes.
Result<std::string_view> TextSource::parse_string_view() {
  ++pos_;  // opening quote
  std::size_t start = pos_;
  bool owned = false;
  for (;;) {
    // Start of the stretch not yet copied to the scratch buffer. For `ab\ncd` the buffer gets `ab`
    // first, then the newline, and a new run starts at `c`.
    std::size_t run = pos_;
    while (pos_ < text_.size()) {
      pos_ = skip_plain(text_, pos_);
      if (pos_ >= text_.size()) break;
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) {
        std::size_t n = utf8_length(text_, pos_);
        if (n == 0) {
          // Steps over the bad byte so that the reported column counts it.
          ++pos_;
          return std::unexpected(error_here("invalid unicode code point"));
        }
        pos_ += n;
      } else {
        ++pos_;
      }
    }
    if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      // The closing quote has been consumed, so the length leaves out one byte. In `"abc"` at
      // offset 0, `start` is 1 and `pos_` is 5, giving 3.
      if (!owned) return text_.substr(start, pos_ - 1 - start);
      scratch_.append(text_.data() + run, pos_ - 1 - run);
      return std::string_view(scratch_);
    }
    if (!owned) {
      // At the first stop that is no closing quote, `assign` also discards whatever an earlier
      // string left in the buffer; later stretches must append instead.
      scratch_.assign(text_.data() + start, pos_ - start);
      owned = true;
    } else {
      scratch_.append(text_.data() + run, pos_ - run);
    }
    // Raw control bytes are refused inside a string; the text has to spell them as escapes.
    if (static_cast<unsigned char>(c) < 0x20) {
      ++pos_;
      return std::unexpected(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // An escape.
    ++pos_;
    if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
    char e = text_[pos_++];
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        // Takes exactly four digits, so the value stays within 0xFFFF. Each digit has its own end
        // check because the text may stop in the middle of the escape.
        auto hex4 = [&]() -> Result<std::uint32_t> {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
            int h = hex_value(text_[pos_++]);
            if (h < 0) return std::unexpected(error_here("invalid escape"));
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          return v;
        };
        auto n1 = hex4();
        if (!n1) return std::unexpected(std::move(n1.error()));
        std::uint32_t cp = *n1;
        // A low surrogate cannot come first. Refusing it here, and demanding a low one right after
        // each high one below, keeps surrogates from reaching the UTF-8 encoder.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
          if (text_[pos_] != '\\') return std::unexpected(error_here("unexpected end of hex escape"));
          ++pos_;
          if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
          if (text_[pos_] != 'u') return std::unexpected(error_here("unexpected end of hex escape"));
          ++pos_;
          auto n2 = hex4();
          if (!n2) return std::unexpected(std::move(n2.error()));
          if (*n2 < 0xDC00 || *n2 > 0xDFFF)
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*n2 - 0xDC00);
        }
        append_utf8(scratch_, cp);
        break;
      }
      default:
        return std::unexpected(error_here("invalid escape"));
    }
  }
}

// Returns a copy, which stays valid after later reads, unlike the view variant below.
Result<std::string> TextSource::read_string(std::string_view expected) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  if (peek() != '"') return std::unexpected(invalid_type_here(expected));
  auto s = parse_string_view();
  if (!s) return std::unexpected(std::move(s.error()));
  return std::string(*s);
}

Result<std::string_view> TextSource::read_string_view(std::string_view expected) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  if (peek() != '"') return std::unexpected(invalid_type_here(expected));
  return parse_string_view();
}

// Peeks for a tag that is the object's first member. Any obstacle, including malformed text, gives
// an empty result and no error, so empty means only that the tag could not be settled this way.
// Neither the position nor the nesting entered is restored, so a caller that still wants the whole
// object needs the earlier reader state.
std::optional<std::size_t> TextSource::leading_tag(const TagInfo& info) {
  skip_ws();
  if (at_end() || peek() != '{') return std::nullopt;
  if (!enter()) return std::nullopt;
  ++pos_;
  skip_ws();
  if (at_end() || peek() != '"') return std::nullopt;
  auto key = parse_key();
  if (!key || *key != info.tag_member || !parse_colon()) return std::nullopt;
  skip_ws();
  if (at_end() || peek() != '"') return std::nullopt;
  auto name = parse_string_view();
  if (!name) return std::nullopt;
  return info.variants.find(*name);
}

Result<bool> TextSource::read_bool() {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  char c = peek();
  if (c == 't') {
    ++pos_;
    if (auto r = parse_ident("rue"); !r) return std::unexpected(std::move(r.error()));
    return true;
  }
  if (c == 'f') {
    ++pos_;
    if (auto r = parse_ident("alse"); !r) return std::unexpected(std::move(r.error()));
    return false;
  }
  return std::unexpected(invalid_type_here("a boolean"));
}

// False means that no null stands here, and nothing but whitespace was consumed, so the caller can
// read the value as another type. The end of the text also gives false, leaving the fault to that
// next read. An `n` commits: anything but `null` is then an error.
Result<bool> TextSource::read_null() {
  skip_ws();
  if (at_end() || peek() != 'n') return false;
  ++pos_;
  if (auto r = parse_ident("ull"); !r) return std::unexpected(std::move(r.error()));
  return true;
}

// Expects the position on a minus sign or a digit. It checks the grammar by hand while gathering
// the integer part, keeps whole numbers exact where 64 bits allow, and hands everything else to
// `strtod`.
Result<Number> TextSource::parse_number() {
  std::size_t start = pos_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  char c = text_[pos_++];
  std::uint64_t sig = 0;
  bool overflow = false;
  if (c == '0') {
    // A leading zero must stand alone: `0` and `0.5` pass, `01` does not.
    if (!at_end() && is_digit(peek())) return std::unexpected(peek_error("invalid number"));
  } else if (c >= '1' && c <= '9') {
    // Nineteen digits always fit 64 bits; past them each step checks for overflow.
    std::size_t first = pos_ - 1;
    while (!at_end() && is_digit(peek())) ++pos_;
    std::size_t count = pos_ - first, safe = count < 19 ? count : 19;
    const char* d = text_.data() + first;
    for (std::size_t k = 0; k < safe; ++k) sig = sig * 10 + static_cast<std::uint64_t>(d[k] - '0');
    // With 20 digits the last one is checked: 18446744073709551615 still fits, while a final 6
    // overflows and stops the loop.
    for (std::size_t k = safe; k < count && !overflow; ++k)
      overflow = __builtin_mul_overflow(sig, 10u, &sig) ||
                 __builtin_add_overflow(sig, static_cast<std::uint64_t>(d[k] - '0'), &sig);
  } else {
    return std::unexpected(error_here("invalid number"));
  }
  // An integer too large for 64 bits is no error; it becomes a floating number and may lose
  // digits.
  bool is_float = overflow;
  if (!at_end() && peek() == '.') {
    ++pos_;
    bool digit = false;
    while (!at_end() && is_digit(peek())) {
      ++pos_;
      digit = true;
    }
    // At least one digit must follow the point, so `1.` and `1.e5` are refused.
    if (!digit) {
      if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
      return std::unexpected(peek_error("invalid number"));
    }
    is_float = true;
  }
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    if (!is_digit(text_[pos_++])) return std::unexpected(error_here("invalid number"));
    while (!at_end() && is_digit(peek())) ++pos_;
    is_float = true;
  }
  if (!is_float) {
    if (!negative) return Number{Number::Class::unsigned_int, sig, 0, 0};
    // An integer cannot hold a negative zero, so `-0` becomes a floating -0.0 to keep its sign.
    if (sig == 0) return Number{Number::Class::floating, 0, 0, -0.0};
    // The limit is 9223372036854775808, one more than the largest positive value, so the smallest
    // signed integer is kept exact. Negating in unsigned arithmetic avoids signed overflow at that
    // value. A larger magnitude falls through to the floating conversion.
    if (sig <= static_cast<std::uint64_t>(INT64_MAX) + 1)
      return Number{Number::Class::signed_int, 0, static_cast<std::int64_t>(0 - sig), 0};
  }
  char buf[64];
  std::string big;
  std::size_t len = pos_ - start;
  const char* p;
  // `strtod` needs a terminating zero, which a view into the text does not offer, so the number is
  // copied. Up to 63 characters fit the local buffer with their terminator; longer ones go to the
  // heap.
  if (len < sizeof buf) {
    std::memcpy(buf, text_.data() + start, len);
    buf[len] = 0;
    p = buf;
  } else {
    big.assign(text_.data() + start, len);
    p = big.c_str();
  }
  errno = 0;
  double d = std::strtod(p, nullptr);
  // Too large a magnitude, such as `1e400`, is a fault, whereas one too small, such as `1e-400`,
  // is accepted as whatever tiny value or zero the conversion gives.
  if (std::isinf(d)) return std::unexpected(error_here("number out of range"));
  return Number{Number::Class::floating, 0, 0, d};
}

Result<Number> TextSource::read_number_for(std::string_view expected) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  char c = peek();
  if (c != '-' && !is_digit(c)) return std::unexpected(invalid_type_here(expected));
  return parse_number();
}

// Builds the mismatch message by reading the value that is there. Scalars are consumed so that
// their content can be quoted, and if one is malformed its own syntax fault is returned instead.
// Arrays and objects are named but not entered.
Error TextSource::invalid_type_here(std::string_view expected) {
  skip_ws();
  if (at_end()) return error_here("EOF while parsing a value");
  std::string found;
  char c = peek();
  switch (c) {
    case 'n':
      ++pos_;
      if (auto r = parse_ident("ull"); !r) return r.error();
      found = "null";
      break;
    case 't':
      ++pos_;
      if (auto r = parse_ident("rue"); !r) return r.error();
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (auto r = parse_ident("alse"); !r) return r.error();
      found = "boolean `false`";
      break;
    case '"': {
      auto s = parse_string_view();
      if (!s) return s.error();
      found = describe_string(*s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return n.error();
        found = n->describe();
      } else {
        return peek_error("expected value");
      }
  }
  return error_here(fault::invalid_type(found, expected).message);
}

// One recursive walk serves both reading and skipping. With a null `out` the same syntax checks
// run, but nothing is stored and the buffering budget is not consulted.
Result<void> TextSource::value_inner(Value* out) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  char c = peek();
  switch (c) {
    case 'n':
      ++pos_;
      if (auto r = parse_ident("ull"); !r) return r;
      if (out) *out = Value();
      return {};
    case 't':
      ++pos_;
      if (auto r = parse_ident("rue"); !r) return r;
      if (out) *out = Value(true);
      return {};
    case 'f':
      ++pos_;
      if (auto r = parse_ident("alse"); !r) return r;
      if (out) *out = Value(false);
      return {};
    case '"': {
      auto s = parse_string_view();
      if (!s) return std::unexpected(std::move(s.error()));
      if (out) {
        // Asks the budget before the copy is made, so refused text is never stored.
        if (!budget_.room_for_text(s->size())) return std::unexpected(over_budget());
        *out = Value(std::string(*s));
      }
      return {};
    }
    case '[': {
      // Counts the nesting before recursing and stops if `enter` refuses; the normal exit below
      // balances it with `leave`.
      if (auto d = enter(); !d) return d;
      ++pos_;
      Array items;
      bool first = true;
      for (;;) {
        auto more = has_next_element(first);
        if (!more) return leave_with(std::move(more.error()), ']');
        if (!*more) break;
        if (out) {
          if (!budget_.room_for(items)) return leave_with(over_budget(), ']');
          items.emplace_back();
          // The pointer to the last item stays good because `items` grows again only after this
          // call has returned.
          if (auto r = value_inner(&items.back()); !r) return leave_with(std::move(r.error()), ']');
        } else if (auto r = value_inner(nullptr); !r) {
          return leave_with(std::move(r.error()), ']');
        }
      }
      ++pos_;
      leave();
      if (out) *out = Value(std::move(items));
      return {};
    }
    case '{': {
      if (auto d = enter(); !d) return d;
      ++pos_;
      Object members;
      bool first = true;
      for (;;) {
        auto more = has_next_key(first);
        if (!more) return leave_with(std::move(more.error()), '}');
        if (!*more) break;
        auto key = parse_key();
        if (!key) return leave_with(std::move(key.error()), '}');
        if (out) {
          if (!budget_.room_for(members) || !budget_.room_for_text(key->size()))
            return leave_with(over_budget(), '}');
          // The key is copied at once, since its view may point into the scratch buffer that a
          // string in the value would overwrite. Names are not compared, so `{"a":1,"a":2}`
          // appends two members.
          members.emplace_back(std::string(*key), Value());
        }
        if (auto colon = parse_colon(); !colon) return leave_with(std::move(colon.error()), '}');
        if (auto r = value_inner(out ? &members.back().second : nullptr); !r)
          return leave_with(std::move(r.error()), '}');
      }
      ++pos_;
      leave();
      if (out) *out = Value(std::move(members));
      return {};
    }
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number();
        if (!n) return std::unexpected(std::move(n.error()));
        if (out) {
          switch (n->cls) {
            case Number::Class::unsigned_int: *out = Value(n->u); break;
            case Number::Class::signed_int: *out = Value(n->i); break;
            case Number::Class::floating: *out = Value(n->f); break;
          }
        }
        return {};
      }
      return std::unexpected(peek_error("expected value"));
  }
}

Result<Value> TextSource::read_value() {
  // The budget starts afresh for each outermost read, sized by the whole text. It is set here and
  // not in the recursive walk, so nested values draw on the same one.
  budget_ = BufferBudget(text_.size());
  Value v;
  if (auto r = value_inner(&v); !r) return std::unexpected(std::move(r.error()));
  return v;
}

Result<void> TextSource::skip_value() { return value_inner(nullptr); }

// Has three outcomes: a number, an empty optional when a valid value of another kind was read
// past, or an error for malformed text. In the first two the value is consumed.
Result<std::optional<Number>> TextSource::read_number_or_skip() {
  skip_ws();
  if (!at_end() && (peek() == '-' || is_digit(peek()))) {
    auto n = parse_number();
    if (!n) return std::unexpected(std::move(n.error()));
    return std::optional<Number>(*n);
  }
  if (auto r = skip_value(); !r) return std::unexpected(std::move(r.error()));
  return std::optional<Number>();
}

// Finds the tag wherever it stands in an object and buffers the other members in their order,
// because their types are not known until the tag is. In the array form the tag must be the first
// element and the remaining ones are buffered.
Result<TagRead> TextSource::read_tagged(const TagInfo& info) {
  budget_ = BufferBudget(text_.size());
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  auto read_tag = [&]() -> Result<std::size_t> {
    skip_ws();
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    if (peek() != '"') return std::unexpected(invalid_type_here("variant identifier"));
    auto name = parse_string_view();
    if (!name) return std::unexpected(std::move(name.error()));
    auto idx = info.variants.match(*name);
    // The lookup fault's message is given the position just after the name.
    if (!idx) return std::unexpected(error_here(std::move(idx.error().message)));
    return *idx;
  };
  char c = peek();
  if (c == '{') {
    if (auto d = enter(); !d) return std::unexpected(std::move(d.error()));
    ++pos_;
    Object rest;
    std::optional<std::size_t> tag;
    bool first = true;
    for (;;) {
      auto more = has_next_key(first);
      if (!more) return leave_with(std::move(more.error()), '}');
      if (!*more) break;
      auto key = parse_key();
      if (!key) return leave_with(std::move(key.error()), '}');
      if (*key == info.tag_member) {
        // A second tag is refused even if it repeats the same value, and before that value is
        // read.
        if (tag) return leave_with(fault::duplicate_field(info.tag_member), '}');
        if (auto colon = parse_colon(); !colon) return leave_with(std::move(colon.error()), '}');
        auto t = read_tag();
        if (!t) return leave_with(std::move(t.error()), '}');
        tag = *t;
        // The tag is left out of the buffered members, so the variant's own reader does not meet
        // it as a field.
        continue;
      }
      if (!budget_.room_for(rest) || !budget_.room_for_text(key->size())) return leave_with(over_budget(), '}');
      rest.emplace_back(std::string(*key), Value());
      if (auto colon = parse_colon(); !colon) return leave_with(std::move(colon.error()), '}');
      if (auto r = value_inner(&rest.back().second); !r) return leave_with(std::move(r.error()), '}');
    }
    ++pos_;
    leave();
    // Absence can be judged only after the closing brace, since the tag may be the last member.
    if (!tag) return std::unexpected(error_here(fault::missing_field(info.tag_member).message));
    return TagRead{*tag, Value(std::move(rest))};
  }
  if (c == '[') {
    if (auto d = enter(); !d) return std::unexpected(std::move(d.error()));
    ++pos_;
    bool first = true;
    auto more = has_next_element(first);
    if (!more) return leave_with(std::move(more.error()), ']');
    if (!*more) {
      ++pos_;
      leave();
      return std::unexpected(error_here(fault::missing_field(info.tag_member).message));
    }
    auto t = read_tag();
    if (!t) return leave_with(std::move(t.error()), ']');
    Array rest;
    for (;;) {
      // `first` was cleared by the check before the tag, so from here on each element needs a
      // comma before it.
      auto next = has_next_element(first);
      if (!next) return leave_with(std::move(next.error()), ']');
      if (!*next) break;
      if (!budget_.room_for(rest)) return leave_with(over_budget(), ']');
      rest.emplace_back();
      if (auto r = value_inner(&rest.back()); !r) return leave_with(std::move(r.error()), ']');
    }
    ++pos_;
    leave();
    return TagRead{*t, Value(std::move(rest))};
  }
  return std::unexpected(invalid_type_here(info.expected()));
}

// Accepts a variant either as a plain string or as an object with that one name and a null value.
Result<std::size_t> TextSource::read_unit_enum(const NameTable& names) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  char c = peek();
  if (c == '"') {
    auto name = parse_string_view();
    if (!name) return std::unexpected(std::move(name.error()));
    auto idx = names.match(*name);
    if (!idx) return std::unexpected(error_here(std::move(idx.error().message)));
    return *idx;
  }
  if (c != '{') return std::unexpected(peek_error("expected value"));
  if (auto d = enter(); !d) return std::unexpected(std::move(d.error()));
  ++pos_;
  auto idx = unit_enum_object(names);
  // The result is held until the nesting count is lowered, so success and failure both leave it
  // balanced.
  leave();
  return idx;
}

// The object form {"name":null}, after its opening brace; the caller keeps the nesting count.
Result<std::size_t> TextSource::unit_enum_object(const NameTable& names) {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing an object"));
  if (peek() == '}') return std::unexpected(peek_error("expected value"));
  if (peek() != '"') return std::unexpected(peek_error("key must be a string"));
  auto name = parse_string_view();
  if (!name) return std::unexpected(std::move(name.error()));
  auto idx = names.match(*name);
  if (!idx) return std::unexpected(error_here(std::move(idx.error().message)));
  if (auto colon = parse_colon(); !colon) return std::unexpected(std::move(colon.error()));
  auto null = read_null();
  if (!null) return std::unexpected(std::move(null.error()));
  // A null that was not found also covers the end of the text, which the call here reports as
  // such; `{"a":5}` gets a type mismatch.
  if (!*null) return std::unexpected(invalid_type_here("unit"));
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing an object"));
  // Just one member is allowed, so a comma after the null fails here too.
  if (peek() != '}') return std::unexpected(error_here("expected value"));
  ++pos_;
  return *idx;
}

}  // namespace ovist_protocol::json
