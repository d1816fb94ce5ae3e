// The key/value reader: a cursor over the text, one token at a time, the entries appended in file
// order with each block's count of entries under it, so a file of empty blocks or pairs costs 16
// bytes an entry and its strings no more than its text.
#include "recorder/installed/vdf.h"

#include <fmt/format.h>

#include "recorder/installed/text.h"

namespace ovist_recorder::installed::vdf {

enum class Kind { string, open, close, end };

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

// Reads into the document's buffer and entries; a string token's text is appended to the buffer
// as it is read (each one is a key or a value, or the text fails).
class Reader {
 public:
  Reader(std::string_view text, Document& doc) : t_(text), doc_(doc) { doc_.bytes_.reserve(text.size()); }

  std::expected<void, Error> list(std::size_t depth) {
    for (;;) {
      const std::size_t key_at = doc_.bytes_.size();
      auto key = next();
      if (!key) return std::unexpected(key.error());
      switch (*key) {
        case Kind::end:
          if (depth == 0) return {};
          return fail("unclosed block");
        case Kind::close:
          if (depth > 0) return {};
          return fail("unexpected }");
        case Kind::open:
          return fail("a block needs a key");
        case Kind::string:
          break;
      }
      const std::size_t value_at = doc_.bytes_.size();
      auto value = next();
      if (!value) return std::unexpected(value.error());
      Document::Node node{static_cast<std::uint32_t>(key_at), static_cast<std::uint32_t>(value_at - key_at), 0, 0};
      if (*value == Kind::string) {
        node.value_at = static_cast<std::uint32_t>(value_at);
        node.value_size = static_cast<std::uint32_t>(doc_.bytes_.size() - value_at);
        doc_.nodes_.push_back(node);
      } else if (*value == Kind::open) {
        if (depth + 1 > kMaxDepth) return fail("blocks nested too deeply");
        node.key_size |= Document::kBlock;
        const std::size_t at = doc_.nodes_.size();
        doc_.nodes_.push_back(node);
        if (auto inner = list(depth + 1); !inner) return inner;
        doc_.nodes_[at].value_size = static_cast<std::uint32_t>(doc_.nodes_.size() - at - 1);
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

  // The next token; a string's text is appended to the buffer.
  std::expected<Kind, Error> next() {
    skip();
    if (p_ >= t_.size()) return Kind::end;
    const char c = t_[p_];
    if (c == '{' || c == '}') {
      ++p_;
      return c == '{' ? Kind::open : Kind::close;
    }
    std::string& out = doc_.bytes_;
    if (c == '"') {
      ++p_;
      for (;;) {
        if (p_ >= t_.size()) return fail("unclosed quote");
        const char d = t_[p_++];
        if (d == '"') return Kind::string;
        if (d == '\\' && p_ < t_.size()) {
          const char e = t_[p_];
          if (e == '"' || e == '\\' || e == 'n' || e == 't') {
            out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
            ++p_;
            continue;
          }
        }
        out.push_back(d);
      }
    }
    const std::size_t start = p_;
    while (p_ < t_.size() && !is_space(t_[p_]) && t_[p_] != '"' && t_[p_] != '{' && t_[p_] != '}') ++p_;
    out.append(t_.substr(start, p_ - start));
    return Kind::string;
  }

  std::string_view t_;
  Document& doc_;
  std::size_t p_ = 0;
};

std::string_view Entry::key() const {
  const auto& n = doc_->nodes_[at_];
  return std::string_view(doc_->bytes_).substr(n.key_at, n.key_size & ~Document::kBlock);
}

std::optional<std::string_view> Entry::text() const {
  const auto& n = doc_->nodes_[at_];
  if (n.key_size & Document::kBlock) return std::nullopt;
  return std::string_view(doc_->bytes_).substr(n.value_at, n.value_size);
}

std::optional<Block> Entry::block() const {
  const auto& n = doc_->nodes_[at_];
  if (!(n.key_size & Document::kBlock)) return std::nullopt;
  return Block(doc_, at_ + 1, at_ + 1 + n.value_size);
}

Block::Iterator& Block::Iterator::operator++() {
  const auto& n = doc_->nodes_[at_];
  at_ += 1 + ((n.key_size & Document::kBlock) ? n.value_size : 0);
  return *this;
}

std::string Error::display() const { return fmt::format("{} at byte {}", message, position); }

std::expected<Document, Error> parse(std::string_view text) {
  // Offsets are 32-bit, with a key's top bit telling a block.
  if (text.size() >= std::size_t{1} << 31) return std::unexpected(Error{"too long", 0});
  Document doc;
  if (auto read = Reader(text, doc).list(0); !read) return std::unexpected(std::move(read.error()));
  return doc;
}

std::optional<Entry> find(const Block& block, std::string_view key) {
  for (const Entry e : block)
    if (text::iequals_ascii(e.key(), key)) return e;
  return std::nullopt;
}

}  // namespace ovist_recorder::installed::vdf
