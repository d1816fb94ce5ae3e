// The KeyValues reader: tokens as the tree asks for them, and the tree in two passes. What a read
// holds at its worst is its tree, whatever the shape of the text (game-state configuration files
// and Steam's lists, read on the blocking pool).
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

// The tokens one at a time, as the tree asks for them: a file of braces costs one token, not one
// for each of its bytes.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  // The next token; none at the end of the text.
  std::expected<std::optional<Token>, std::string> next() {
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (white_space_here()) continue;
      if (c == '"') {
        auto t = quoted();
        if (!t) return std::unexpected(std::move(t.error()));
        return std::move(*t);
      } else if (c == '/' && at_ + 1 < s_.size() && s_[at_ + 1] == '/') {
        while (at_ < s_.size() && s_[at_] != '\n') ++at_;
      } else if (c == '[') {
        while (at_ < s_.size() && s_[at_] != ']') step();
        if (at_ < s_.size()) ++at_;
      } else if (c == '{') {
        ++at_;
        return Token{Token::Kind::open, {}, line_};
      } else if (c == '}') {
        ++at_;
        return Token{Token::Kind::close, {}, line_};
      } else {
        return bare();
      }
    }
    return std::nullopt;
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

// The tree, in two passes over the tokens: the first counts the entries of every object (and
// finds the first fault), the second builds each object's list at its exact size. The tree then
// holds what its entries take, with no spare room and no copies made while lists grow.
class Builder {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  std::expected<std::vector<VdfEntry>, std::string> run() {
    if (auto counted = pass<false>(); !counted) return std::unexpected(std::move(counted.error()));
    return pass<true>();
  }

 private:
  struct Fault {
    std::string message;
    bool of_text = false;  // the lexer's: no token can follow it
  };

  template <bool kBuild>
  std::expected<std::vector<VdfEntry>, std::string> pass() {
    lexer_.emplace(text_);
    next_object_ = 0;
    auto top = entries<kBuild>(0, 1);
    if (top) return std::move(*top);
    if (top.error().of_text) return std::unexpected(std::move(top.error().message));
    // A fault of the text itself comes first, wherever it lies.
    for (;;) {
      auto token = lexer_->next();
      if (!token) return std::unexpected(std::move(token.error()));
      if (!*token) break;
    }
    return std::unexpected(std::move(top.error().message));
  }

  // The next token, or none at the end; a fault of the text ends the pass.
  std::expected<std::optional<Token>, Fault> token() {
    auto t = lexer_->next();
    if (!t) return std::unexpected(Fault{std::move(t.error()), true});
    return std::move(*t);
  }

  template <bool kBuild>
  std::expected<std::vector<VdfEntry>, Fault> entries(std::size_t depth, std::size_t open_line) {
    if (depth > kMaxDepth)
      return std::unexpected(Fault{fmt::format("nesting deeper than {} levels on line {}", kMaxDepth, open_line)});
    const std::size_t object = next_object_++;
    std::vector<VdfEntry> out;
    if constexpr (kBuild) {
      out.reserve(counts_[object]);
    } else {
      counts_.push_back(0);
    }
    const bool nested = depth > 0;
    for (;;) {
      auto key = token();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) {
        if (nested) return std::unexpected(Fault{"missing closing brace"});
        return out;
      }
      if ((*key)->kind == Token::Kind::open)
        return std::unexpected(Fault{fmt::format("expected a key on line {}", (*key)->line)});
      if ((*key)->kind == Token::Kind::close) {
        if (nested) return out;
        return std::unexpected(Fault{fmt::format("unexpected closing brace on line {}", (*key)->line)});
      }
      auto value = token();
      if (!value) return std::unexpected(std::move(value.error()));
      if (!*value || (*value)->kind == Token::Kind::close)
        return std::unexpected(Fault{fmt::format("key {} on line {} has no value",
                                                 ovist_protocol::json::debug_quoted((*key)->text), (*key)->line)});
      if constexpr (!kBuild) ++counts_[object];
      if ((*value)->kind == Token::Kind::text) {
        if constexpr (kBuild) out.push_back(VdfEntry{std::move((*key)->text), VdfValue{VdfValue::Text{std::move((*value)->text)}}});
        continue;
      }
      auto inner = entries<kBuild>(depth + 1, (*value)->line);
      if (!inner) return std::unexpected(std::move(inner.error()));
      if constexpr (kBuild) out.push_back(VdfEntry{std::move((*key)->text), VdfValue{VdfValue::Object{std::move(*inner)}}});
    }
  }

  std::string_view text_;
  std::optional<Lexer> lexer_;
  std::vector<std::size_t> counts_;  // entries of each object, in the order the objects open
  std::size_t next_object_ = 0;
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
  return Builder(text).run();
}

const VdfEntry* find(const std::vector<VdfEntry>& entries, std::string_view key) {
  for (const auto& e : entries)
    if (equal_ignoring_ascii_case(e.key, key)) return &e;
  return nullptr;
}

}  // namespace ovist_events::vdf
