// The JSON writer: appends compact (or two-space indented) JSON to a growable buffer. Record
// writers drive it member by member; no intermediate value tree is built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "protocol/json/number_format.h"

namespace ovist_protocol::json {

// The written form of a constant member name, `"name":`, built at compile time: its size, and
// the text itself into `out`.
constexpr std::size_t written_key(std::string_view name, char* out = nullptr) {
  constexpr char kHex[] = "0123456789abcdef";
  std::size_t n = 0;
  auto put = [&](char c) {
    if (out) out[n] = c;
    ++n;
  };
  put('"');
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      put('\\');
      put(ch);
    } else if (c < 0x20) {
      for (char e : {'\\', 'u', '0', '0'}) put(e);
      put(kHex[c >> 4]);
      put(kHex[c & 15]);
    } else {
      put(ch);
    }
  }
  put('"');
  put(':');
  return n;
}

class Writer {
 public:
  enum class Style { compact, pretty };
  explicit Writer(Style style = Style::compact) : pretty_(style == Style::pretty) { out_.reserve(128); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // A member name; the member's value follows.
  void key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_ += pretty_ ? ": " : ":";
    after_key_ = true;
  }

  // A member name already in its written form, `"name":` (see WrittenKeys).
  void written_key(std::string_view text) {
    separate();
    out_.append(text);
    if (pretty_) out_ += ' ';
    after_key_ = true;
  }

  void null() { scalar("null"); }
  void boolean(bool b) { scalar(b ? "true" : "false"); }
  template <class I>
    requires std::is_integral_v<I>
  void integer(I v) {
    prefix();
    char buf[24];
    char* end = buf + sizeof buf;
    char* p = end;
    bool negative = false;
    std::make_unsigned_t<I> u;
    if constexpr (std::is_signed_v<I>) {
      negative = v < 0;
      u = negative ? static_cast<std::make_unsigned_t<I>>(0) - static_cast<std::make_unsigned_t<I>>(v)
                   : static_cast<std::make_unsigned_t<I>>(v);
    } else {
      u = v;
    }
    do {
      *--p = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
    if (negative) *--p = '-';
    out_.append(p, end);
  }
  void f64(double v) { prefix(); append_f64(out_, v); }
  void f32(float v) { prefix(); append_f32(out_, v); }
  void string(std::string_view s) { prefix(); append_json_string(out_, s); }

  const std::string& text() const& { return out_; }
  std::string text() && { return std::move(out_); }

 private:
  void prefix() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    separate();
  }
  void separate() {
    if (levels_.empty()) return;
    char& first = levels_.back();
    if (!first) out_ += ',';
    first = false;
    if (pretty_) newline(levels_.size());
  }
  void scalar(std::string_view s) { prefix(); out_ += s; }
  void open(char c) {
    prefix();
    out_ += c;
    levels_.push_back(true);
  }
  void close(char c) {
    bool empty = levels_.back();
    levels_.pop_back();
    if (pretty_ && !empty) newline(levels_.size());
    out_ += c;
  }
  void newline(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * 2, ' ');
  }

  std::string out_;
  std::vector<char> levels_;  // per open container: no element written yet
  bool pretty_;
  bool after_key_ = false;
};

}  // namespace ovist_protocol::json
