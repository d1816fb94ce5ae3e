// The KeyValues reader: tokens first, then the tree.
#include "events/sources/cs2/keyvalues.h"

#include <fmt/format.h>

#include <optional>

#include "protocol/json/number_format.h"
#include "protocol/text/ascii.h"
#include "protocol/text/utf8.h"

namespace ovist_events::vdf {
namespace {

using ovist_protocol::text::is_white_space;
using ovist_protocol::text::scalar_at;

struct Token {
  enum class Kind { text, open, close } kind;
  std::string text;
  std::size_t line = 1;
};

using Tokens = std::vector<Token>;

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  std::expected<Tokens, std::string> run() {
    Tokens out;
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (white_space_here()) continue;
      if (c == '"') {
        auto t = quoted();
        if (!t) return std::unexpected(std::move(t.error()));
        out.push_back(std::move(*t));
      } else if (c == '/' && at_ + 1 < s_.size() && s_[at_ + 1] == '/') {
        while (at_ < s_.size() && s_[at_] != '\n') ++at_;
      } else if (c == '[') {
        while (at_ < s_.size() && s_[at_] != ']') step();
        if (at_ < s_.size()) ++at_;
      } else if (c == '{') {
        out.push_back(Token{Token::Kind::open, {}, line_});
        ++at_;
      } else if (c == '}') {
        out.push_back(Token{Token::Kind::close, {}, line_});
        ++at_;
      } else {
        out.push_back(bare());
      }
    }
    return out;
  }

 private:
  // One byte on, counting lines.
  void step() {
    if (s_[at_] == '\n') ++line_;
    ++at_;
  }

  // The length of the white-space character at the position, or 0.
  std::size_t white_space_length() const {
    const auto sc = scalar_at(s_, at_);
    if (sc.length == 0) return 0;
    return is_white_space(sc.value) ? sc.length : 0;
  }

  bool white_space_here() {
    const auto n = white_space_length();
    if (n == 0) return false;
    if (s_[at_] == '\n') ++line_;
    at_ += n;
    return true;
  }

  std::expected<Token, std::string> quoted() {
    const std::size_t start_line = line_;
    ++at_;
    std::string text;
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '"') {
        ++at_;
        return Token{Token::Kind::text, std::move(text), start_line};
      }
      if (c == '\\') {
        ++at_;
        if (at_ >= s_.size()) break;
        const char e = s_[at_];
        if (e == 'n') {
          text += '\n';
        } else if (e == 't') {
          text += '\t';
        } else {
          // The next character whole, however many bytes it takes.
          const auto sc = scalar_at(s_, at_);
          const std::size_t n = sc.length == 0 ? 1 : sc.length;
          if (e == '\n') ++line_;
          text.append(s_.substr(at_, n));
          at_ += n;
          continue;
        }
        ++at_;
        continue;
      }
      text += c;
      step();
    }
    return std::unexpected(fmt::format("unterminated string starting on line {}", start_line));
  }

  Token bare() {
    Token t{Token::Kind::text, {}, line_};
    const std::size_t from = at_;
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '"' || c == '{' || c == '}' || white_space_length() != 0) break;
      ++at_;
    }
    t.text = std::string(s_.substr(from, at_ - from));
    return t;
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
};

class Builder {
 public:
  explicit Builder(const Tokens& tokens) : t_(tokens) {}

  std::expected<std::vector<VdfEntry>, std::string> entries(std::size_t depth, std::size_t open_line) {
    if (depth > kMaxDepth) return std::unexpected(fmt::format("nesting deeper than {} levels on line {}", kMaxDepth, open_line));
    std::vector<VdfEntry> out;
    const bool nested = depth > 0;
    for (;;) {
      if (at_ >= t_.size()) {
        if (nested) return std::unexpected(std::string("missing closing brace"));
        return out;
      }
      const Token& key = t_[at_++];
      if (key.kind == Token::Kind::open) return std::unexpected(fmt::format("expected a key on line {}", key.line));
      if (key.kind == Token::Kind::close) {
        if (nested) return out;
        return std::unexpected(fmt::format("unexpected closing brace on line {}", key.line));
      }
      if (at_ >= t_.size() || t_[at_].kind == Token::Kind::close)
        return std::unexpected(fmt::format("key {} on line {} has no value",
                                           ovist_protocol::json::debug_quoted(key.text), key.line));
      const Token& value = t_[at_++];
      if (value.kind == Token::Kind::text) {
        out.push_back(VdfEntry{key.text, VdfValue{VdfValue::Text{value.text}}});
        continue;
      }
      auto inner = entries(depth + 1, value.line);
      if (!inner) return std::unexpected(std::move(inner.error()));
      out.push_back(VdfEntry{key.text, VdfValue{VdfValue::Object{std::move(*inner)}}});
    }
  }

 private:
  const Tokens& t_;
  std::size_t at_ = 0;
};

using ovist_protocol::text::equal_ignoring_ascii_case;

}  // namespace

const std::string* VdfValue::text() const {
  const auto* t = std::get_if<Text>(&value);
  return t ? &t->text : nullptr;
}

const std::vector<VdfEntry>* VdfValue::object() const {
  const auto* o = std::get_if<Object>(&value);
  return o ? &o->entries : nullptr;
}

std::expected<std::vector<VdfEntry>, std::string> parse(std::string_view text) {
  auto tokens = Lexer(text).run();
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return Builder(*tokens).entries(0, 1);
}

const VdfEntry* find(const std::vector<VdfEntry>& entries, std::string_view key) {
  for (const auto& e : entries)
    if (equal_ignoring_ascii_case(e.key, key)) return &e;
  return nullptr;
}

}  // namespace ovist_events::vdf
