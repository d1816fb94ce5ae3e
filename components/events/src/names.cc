/*
 * Turns raw identifiers into names fit for display. display_name tries the configured rules on a
 * normalized key first, then joins the identifier's own useful pieces, and returns the identifier
 * unchanged when neither gives a name.
 */
#include "events/names.h"

#include <algorithm>
#include <array>

#include "protocol/text/ascii.h"

namespace ovist_events::names {
namespace {

bool is_separator(char c) { return c == ' ' || c == '-' || c == '_'; }

constexpr std::array<std::string_view, 5> kDroppedWords{"MapVariant", "Map", "DA", "MV", "GM"};

}  // namespace

// Makes spellings comparable: "Old_Harbor-01" and "old harbor 01" both give "oldharbor01".
std::string name_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_separator(c)) continue;
    out.push_back(ovist_protocol::text::ascii_lower(c));
  }
  return out;
}

bool is_name_piece(std::string_view piece) {
  if (piece.empty()) return false;
  if (std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // Compared with case, so "Map" is dropped but "map" is kept.
  return std::find(kDroppedWords.begin(), kDroppedWords.end(), piece) == kDroppedWords.end();
}

std::vector<std::string_view> name_pieces(std::string_view identifier) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed without a separator:
  // "MV_Old-Harbor_02" gives "Old" and "Harbor". The pieces are views into the identifier, which
  // must outlive them.
  for (std::size_t i = 0; i <= identifier.size(); ++i) {
    if (i < identifier.size() && !is_separator(identifier[i])) continue;
    const std::string_view piece = identifier.substr(start, i - start);
    if (is_name_piece(piece)) out.push_back(piece);
    start = i + 1;
  }
  return out;
}

std::string display_name(std::string_view identifier, std::span<const pack::RawNameRule> rules) {
  const std::string key = name_key(identifier);
  // The first match wins, so the order of the rules matters. A rule text made only of separators
  // has an empty key and matches every identifier.
  for (const auto& rule : rules)
    if (key.find(name_key(rule.contains)) != std::string::npos) return rule.name;
  const auto pieces = name_pieces(identifier);
  // Reached by identifiers such as "GM_01", where each piece is dropped.
  if (pieces.empty()) return std::string(identifier);
  std::string out;
  for (const auto piece : pieces) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

}  // namespace ovist_events::names
