// The key/value reader: a cursor over the text, one token at a time, a list per block.
#include "recorder/installed/vdf.h"

#include <fmt/format.h>

#include "recorder/installed/text.h"

namespace ovist_recorder::installed::vdf {
namespace {

enum class Kind { string, open, close, end };

struct Token {
  Kind kind = Kind::end;
  std::string text;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  std::expected<Block, Error> list(std::size_t depth) {
    Block out;
    for (;;) {
      auto key = next();
      if (!key) return std::unexpected(key.error());
      switch (key->kind) {
        case Kind::end:
          if (depth == 0) return out;
          return fail("unclosed block");
        case Kind::close:
          if (depth > 0) return out;
          return fail("unexpected }");
        case Kind::open:
          return fail("a block needs a key");
        case Kind::string:
          break;
      }
      auto value = next();
      if (!value) return std::unexpected(value.error());
      if (value->kind == Kind::string) {
        out.push_back(Entry{std::move(key->text), Value{std::move(value->text)}});
      } else if (value->kind == Kind::open) {
        if (depth + 1 > kMaxDepth) return fail("blocks nested too deeply");
        auto inner = list(depth + 1);
        if (!inner) return std::unexpected(inner.error());
        out.push_back(Entry{std::move(key->text), Value{std::move(*inner)}});
      } else {
        return fail("a key needs a value");
      }
    }
  }

 private:
  std::unexpected<Error> fail(const char* message) const { return std::unexpected(Error{message, p_}); }

  void skip() {
    for (;;) {
      if (p_ < t_.size() && is_space(t_[p_])) {
        ++p_;
      } else if (t_.size() - p_ >= 2 && t_.compare(p_, 2, "//") == 0) {
        const auto nl = t_.find('\n', p_);
        p_ = nl == std::string_view::npos ? t_.size() : nl;
      } else if ((t_.size() - p_ >= 2 && t_.compare(p_, 2, "[$") == 0) ||
                 (t_.size() - p_ >= 3 && t_.compare(p_, 3, "[!$") == 0)) {
        const auto close = t_.find(']', p_);
        p_ = close == std::string_view::npos ? t_.size() : close + 1;
      } else {
        return;
      }
    }
  }

  std::expected<Token, Error> next() {
    skip();
    if (p_ >= t_.size()) return Token{};
    const char c = t_[p_];
    if (c == '{' || c == '}') {
      ++p_;
      return Token{c == '{' ? Kind::open : Kind::close, {}};
    }
    Token tok{Kind::string, {}};
    if (c == '"') {
      ++p_;
      for (;;) {
        if (p_ >= t_.size()) return fail("unclosed quote");
        const char d = t_[p_++];
        if (d == '"') return tok;
        if (d == '\\' && p_ < t_.size()) {
          const char e = t_[p_];
          if (e == '"' || e == '\\' || e == 'n' || e == 't') {
            tok.text.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
            ++p_;
            continue;
          }
        }
        tok.text.push_back(d);
      }
    }
    const std::size_t start = p_;
    while (p_ < t_.size() && !is_space(t_[p_]) && t_[p_] != '"' && t_[p_] != '{' && t_[p_] != '}') ++p_;
    tok.text.assign(t_.substr(start, p_ - start));
    return tok;
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

}  // namespace

std::string Error::display() const { return fmt::format("{} at byte {}", message, position); }

std::expected<Document, Error> parse(std::string_view text) { return Reader(text).list(0); }

const Entry* find(const Block& block, std::string_view key) {
  for (const auto& e : block)
    if (text::iequals_ascii(e.key, key)) return &e;
  return nullptr;
}

}  // namespace ovist_recorder::installed::vdf
