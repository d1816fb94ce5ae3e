// Where a read error lies in its text, and its fault without the input it quotes.
#include "protocol/json/fault_shape.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace ovist_protocol::json {
namespace {

// The byte offset of a 1-based line and byte column.
std::size_t offset_of(std::string_view text, std::size_t line, std::size_t column) {
  std::size_t at = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const auto lf = text.find('\n', at);
    if (lf == std::string_view::npos) return text.size();
    at = lf + 1;
  }
  return std::min(text.size(), at + (column > 0 ? column - 1 : 0));
}

struct Frame {
  bool object = false;
  std::string key;  // the member being read; empty between members
  std::size_t index = 0;
};

// The members and elements that enclose byte `offset`, outermost first, up to the first object
// between its members.
std::vector<Frame> frames_at(std::string_view text, std::size_t offset) {
  std::vector<Frame> stack;
  bool want_key = false;
  for (std::size_t i = 0; i < text.size() && i < offset; ++i) {
    const char c = text[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (want_key && !stack.empty() && stack.back().object) {
        stack.back().key = std::string(text.substr(i + 1, std::min(j, text.size()) - i - 1));
        want_key = false;
      }
      i = j;
      continue;
    }
    switch (c) {
      case '{':
        stack.push_back(Frame{true, {}, 0});
        want_key = true;
        break;
      case '[':
        stack.push_back(Frame{false, {}, 0});
        break;
      case '}':
      case ']':
        if (!stack.empty()) stack.pop_back();
        want_key = false;
        break;
      case ',':
        if (!stack.empty()) {
          if (stack.back().object) {
            stack.back().key.clear();
            want_key = true;
          } else {
            ++stack.back().index;
          }
        }
        break;
      default:
        break;
    }
  }
  for (std::size_t f = 0; f < stack.size(); ++f)
    if (stack[f].object && stack[f].key.empty()) {
      stack.resize(f);
      break;
    }
  return stack;
}

// "token.access", "roundStats[2]".
std::string path_text(const std::vector<Frame>& frames) {
  std::string path;
  for (const auto& frame : frames) {
    if (frame.object) {
      if (!path.empty()) path += '.';
      path += frame.key;
    } else {
      path += fmt::format("[{}]", frame.index);
    }
  }
  return path;
}

// "integer `5`" → "integer", "string \"abc\"" → "string"; descriptions without input stay.
std::string_view kind_of(std::string_view found) {
  const auto quote = found.find_first_of("`\"");
  if (quote == std::string_view::npos) return found;
  std::string_view kind = found.substr(0, quote);
  while (kind.ends_with(' ')) kind.remove_suffix(1);
  return kind;
}

bool token_start(std::string_view text, std::size_t at) {
  if (at == 0) return true;
  const char before = text[at - 1];
  return before == ':' || before == '[' || before == ',' || before == ' ' || before == '\n' || before == '\t' ||
         before == '\r';
}

// Where the input that the fault quotes stands in the text: faults read from a buffered value
// carry no position, but they quote the value they refused. The first occurrence counts.
std::optional<std::size_t> input_offset(std::string_view text, std::string_view message) {
  const auto tick = message.find('`');
  const auto quote = message.find('"');
  if (tick == std::string_view::npos && quote == std::string_view::npos) return std::nullopt;
  const bool quoted = quote < tick;
  const std::size_t open = quoted ? quote : tick;
  std::size_t close = open + 1;
  while (close < message.size() && message[close] != (quoted ? '"' : '`')) close += quoted && message[close] == '\\' ? 2 : 1;
  std::string_view input = message.substr(open + 1, std::min(close, message.size()) - open - 1);
  constexpr std::string_view kEllipsis = "\u2026";
  if (input.ends_with(kEllipsis)) input.remove_suffix(kEllipsis.size());
  if (input.empty()) return std::nullopt;
  const bool is_text = quoted || message.starts_with("unknown variant");
  const std::string needle = is_text ? "\"" + std::string(input) : std::string(input);
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    if (token_start(text, at)) return at;
  }
  return std::nullopt;
}

std::string without_input(std::string_view message) {
  constexpr std::string_view kExpected = ", expected ";
  for (const std::string_view prefix : {std::string_view("invalid type: "), std::string_view("invalid value: ")}) {
    if (!message.starts_with(prefix)) continue;
    const std::string_view rest = message.substr(prefix.size());
    const auto expected = rest.rfind(kExpected);
    if (expected == std::string_view::npos) return std::string(prefix) + std::string(kind_of(rest));
    return fmt::format("{}{}{}", prefix, kind_of(rest.substr(0, expected)), rest.substr(expected));
  }
  constexpr std::string_view kVariant = "unknown variant `";
  if (message.starts_with(kVariant)) {
    const auto expected = message.rfind(kExpected);
    return fmt::format("unknown variant{}", expected == std::string_view::npos ? "" : message.substr(expected));
  }
  return std::string(message);
}

std::vector<Frame> frames_of(std::string_view text, const Error& error) {
  auto offset =
      error.has_position() ? std::optional(offset_of(text, error.line, error.column)) : input_offset(text, error.message);
  if (!offset) return {};
  // A fault at a closing bracket (a missing member, too few elements) lies in the record or list
  // that the bracket ends, not in its last member: the bracket closes that frame.
  if (*offset < text.size() && (text[*offset] == '}' || text[*offset] == ']')) ++*offset;
  return frames_at(text, *offset);
}

std::string told(const std::string& path, const Error& error) {
  const std::string fault = without_input(error.message);
  if (!path.empty()) return fmt::format("`{}`: {}", path, fault);
  if (error.has_position()) return fmt::format("{} at line {} column {}", fault, error.line, error.column);
  return fault;
}

}  // namespace

std::string fault_shape(std::string_view text, const Error& error) { return told(path_text(frames_of(text, error)), error); }

std::string fault_shape(std::string_view text, const Error& error, std::span<const std::string_view> members) {
  const auto frames = frames_of(text, error);
  const bool own = std::all_of(frames.begin(), frames.end(), [&](const Frame& f) {
    return !f.object || std::find(members.begin(), members.end(), f.key) != members.end();
  });
  return told(own ? path_text(frames) : std::string(), error);
}

}  // namespace ovist_protocol::json
