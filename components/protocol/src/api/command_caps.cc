// The caps of a command as read: the frame is written again by the protocol's writer, where each
// member stands under its own name, and one pass over that text measures each text and counts
// each list, keeping the member path only as the names it passes, so that the pass costs no more
// than the text's length whatever its shape.
#include "protocol/api/command_caps.h"

#include <fmt/format.h>

#include <vector>

namespace ovist_protocol::api {
namespace {

using Check = std::expected<void, std::string>;

// The nesting the JSON reader allows, so that the levels held stay few whatever the text.
constexpr std::size_t kCapDepth = 128;

// One open object or array: the last member name met in an object; the entries of an array, and
// the member it is given under (its innermost object's key), so that no value looks further up.
struct CapLevel {
  bool array = false;
  std::size_t entries = 0;
  std::string_view key;
  std::string_view within;
  bool want_key = true;
};

// The member path of the value open in `levels`, `upto` levels deep, from inside the command.
std::string cap_path(const std::vector<CapLevel>& levels, std::size_t upto) {
  std::string out;
  for (std::size_t i = 0; i < upto; ++i) {
    const auto& l = levels[i];
    if (l.array) {
      out += fmt::format("[{}]", l.entries == 0 ? 0 : l.entries - 1);
    } else {
      out += '.';
      out += l.key;
    }
  }
  constexpr std::string_view kCommand = ".command";
  if (out.starts_with(kCommand)) out.erase(0, kCommand.size());
  if (out.starts_with('.')) out.erase(0, 1);
  return out;
}

// The member name a value of the innermost level is given under.
std::string_view member_of(const std::vector<CapLevel>& levels) {
  if (levels.empty()) return {};
  return levels.back().array ? levels.back().within : levels.back().key;
}

std::size_t list_cap_of(std::string_view member) {
  return member == "pieces" ? kExportPieces : kCommandListEntries;
}

std::size_t text_cap_of(std::string_view member) {
  return member == "title" || member == "name" ? kCommandTitleBytes : kCommandTextBytes;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the string whose opening quote is at `pos`, leaving `pos` past its closing quote: its
// raw body, and the bytes it holds once read. False when the text ends inside it.
bool read_cap_string(std::string_view text, std::size_t& pos, std::string_view& raw, std::size_t& bytes) {
  const std::size_t begin = ++pos;
  bytes = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      raw = text.substr(begin, pos - begin);
      ++pos;
      return true;
    }
    if (c != '\\') {
      ++pos;
      ++bytes;
      continue;
    }
    if (pos + 1 >= text.size()) return false;
    if (text[pos + 1] != 'u') {
      pos += 2;
      ++bytes;
      continue;
    }
    if (pos + 6 > text.size()) return false;
    unsigned cp = 0;
    for (std::size_t i = 2; i < 6; ++i) {
      const int d = hex_digit(text[pos + i]);
      if (d < 0) return false;
      cp = cp * 16 + static_cast<unsigned>(d);
    }
    // A surrogate counts half of the four bytes its pair stands for.
    bytes += cp < 0x80 ? 1 : cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) ? 2 : 3;
    pos += 6;
  }
  return false;
}

}  // namespace

Check check_caps(std::string_view text, const ClientMessage& message) {
  if (text.size() > kCommandBytes) return std::unexpected(fmt::format("command is longer than {} bytes", kCommandBytes));
  // The text as sent spells names as it likes (escapes) and may give a record as an array; the
  // written one names every member as the caps know it.
  return check_member_caps(message.serialize());
}

Check check_member_caps(std::string_view text) {
  std::vector<CapLevel> levels;
  std::size_t pos = 0;
  // A value begins: counted in the array it is an entry of.
  auto entered = [&]() -> Check {
    if (levels.empty() || !levels.back().array) return {};
    const std::size_t cap = list_cap_of(levels.back().within);
    if (++levels.back().entries <= cap) return {};
    return std::unexpected(fmt::format("{} holds more than {} entries", cap_path(levels, levels.size() - 1), cap));
  };
  while (pos < text.size()) {
    const char c = text[pos];
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ':':
        ++pos;
        break;
      case ',':
        if (!levels.empty() && !levels.back().array) levels.back().want_key = true;
        ++pos;
        break;
      case '{':
      case '[': {
        if (auto r = entered(); !r) return r;
        // Deeper than any reader goes: reading fails on its own.
        if (levels.size() == kCapDepth) return {};
        CapLevel level;
        level.array = c == '[';
        level.within = member_of(levels);
        levels.push_back(level);
        ++pos;
        break;
      }
      case '}':
      case ']':
        if (levels.empty()) return {};
        levels.pop_back();
        ++pos;
        break;
      case '"': {
        std::string_view raw;
        std::size_t bytes = 0;
        if (!read_cap_string(text, pos, raw, bytes)) return {};
        if (!levels.empty() && !levels.back().array && levels.back().want_key) {
          levels.back().key = raw;
          levels.back().want_key = false;
          break;
        }
        if (auto r = entered(); !r) return r;
        if (const auto cap = text_cap_of(member_of(levels)); bytes > cap)
          return std::unexpected(fmt::format("{} is longer than {} bytes", cap_path(levels, levels.size()), cap));
        break;
      }
      default: {
        // A number, true, false or null.
        if (auto r = entered(); !r) return r;
        while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' && text[pos] != ' ' &&
               text[pos] != '\n' && text[pos] != '\r' && text[pos] != '\t')
          ++pos;
        break;
      }
    }
  }
  return {};
}

}  // namespace ovist_protocol::api
