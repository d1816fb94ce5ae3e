// Steam's localconfig.vdf: the overlay switch and its two shortcuts.
#include <algorithm>
#include <optional>

#include "input/live_shortcuts.h"
#include "input/matcher.h"

namespace ovist_input {
namespace {

// Only the ASCII letters A to Z change. Bytes of 0x80 and above pass through, so UTF-8 text stays
// whole and the locale has no say.
std::string lower_ascii_config(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The name and value of a line: the texts between its first and second, and third and fourth
// double quotes.
std::optional<std::pair<std::string_view, std::string_view>> name_value(std::string_view line) {
  // Each search starts one past the last quote found, so a line with fewer than four quotes, such
  // as a section name alone or a brace, gives nullopt.
  std::size_t q[4];
  std::size_t from = 0;
  for (auto& at : q) {
    at = line.find('"', from);
    if (at == std::string_view::npos) return std::nullopt;
    from = at + 1;
  }
  // The views point into the caller's text and must not outlive it. For "A"  "1" the quotes sit at
  // 0, 2, 5 and 7, which gives A and 1.
  return std::pair{line.substr(q[0] + 1, q[1] - q[0] - 1), line.substr(q[2] + 1, q[3] - q[2] - 1)};
}

// Expects the name in lower case and without its key_ prefix, as parse_steam_chord passes it.
std::optional<KeyCode> steam_key(std::string_view name) {
  using NK = NamedKey;
  if (name.starts_with("pad_")) {
    const std::string_view rest = name.substr(4);
    if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      // A single digit is a numpad key, so pad_7 is numpad 7. A longer number such as pad_10 is
      // refused here and never reaches parse_key_name.
      if (rest.size() == 1) return KeyCode::numpad(rest[0] - '0');
      return std::nullopt;
    }
    if (rest == "plus") return KeyCode::named(NK::NumpadAdd);
    if (rest == "minus") return KeyCode::named(NK::NumpadSubtract);
    if (rest == "multiply") return KeyCode::named(NK::NumpadMultiply);
    if (rest == "divide") return KeyCode::named(NK::NumpadDivide);
    if (rest == "decimal") return KeyCode::named(NK::NumpadDecimal);
    if (rest == "enter") return KeyCode::named(NK::NumpadEnter);
  }
  if (name == "up") return KeyCode::named(NK::ArrowUp);
  if (name == "down") return KeyCode::named(NK::ArrowDown);
  if (name == "left") return KeyCode::named(NK::ArrowLeft);
  if (name == "right") return KeyCode::named(NK::ArrowRight);
  if (name == "escape") return KeyCode::named(NK::Escape);
  if (name == "pageup") return KeyCode::named(NK::PageUp);
  if (name == "pagedown") return KeyCode::named(NK::PageDown);
  if (name == "backspace") return KeyCode::named(NK::Backspace);
  if (name == "backquote") return KeyCode::named(NK::Backquote);
  // Names not matched above go on whole, including a pad_ name that is neither a number nor in the
  // list.
  return parse_key_name(name);
}

// The lead byte sets the length and each byte after it must start with the bits 10. For 0xC3 0xA9,
// 0xC3 >> 5 is 6, so two bytes are expected, and 0xA9 >> 6 is 2, so they pass.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A continuation byte in lead position gives n = 0. The length test comes before the inner
    // loop, which would otherwise read past the end of a cut-off sequence.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

std::optional<Chord> parse_steam_chord(std::string_view raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A tab may be spelled as a backslash and a t. It becomes one real tab first, so that the
    // split below sees a single separator.
    if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 't') {
      text += '\t';
      ++i;
    } else {
      text += raw[i];
    }
  }
  std::uint8_t mask = 0;
  std::optional<KeyCode> key;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of("\t +", start);
    const std::string piece = lower_ascii_config(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
    // After the last piece, start goes one past text.size(), which is what ends a loop that still
    // runs at start == text.size().
    start = end == std::string::npos ? text.size() + 1 : end + 1;
    // Neighbouring separators, as in "Alt + KEY_UP", leave empty pieces between them, which count
    // for nothing.
    if (piece.empty()) continue;
    if (piece == "alt") {
      mask |= modifier_bit(KeyModifier::alt);
    } else if (piece == "ctrl" || piece == "control") {
      mask |= modifier_bit(KeyModifier::ctrl);
    } else if (piece == "shift") {
      mask |= modifier_bit(KeyModifier::shift);
    } else if (piece.starts_with("key_")) {
      auto k = steam_key(std::string_view(piece).substr(4));
      if (!k || k->kind == KeyCode::Kind::Modifier) return std::nullopt;
      // With several key_ pieces the last one stands. "Shift\tKEY_ESCAPE" ends as the shift bit
      // with Escape.
      key = *k;
    } else {
      return std::nullopt;
    }
  }
  // Modifiers alone, or an empty text, make no chord.
  if (!key) return std::nullopt;
  return Chord{mask, *key};
}

OverlayShortcutSettings read_steam_config(std::string_view text) {
  OverlayShortcutSettings out{ShortcutOwnerKind::SteamOverlay, Enabled::unknown, {}};
  // Text that fails the check is not searched at all: the caller gets Enabled::unknown and no
  // shortcuts.
  if (!valid_utf8(text)) return out;
  std::optional<std::string_view> overlay, screenshot, enable;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    auto nv = name_value(line);
    if (!nv) continue;
    // The first line with a given name wins and later ones are ignored. Names match at any depth,
    // since sections are not tracked.
    if (nv->first == "InGameOverlayShortcutKey" && !overlay) overlay = nv->second;
    if (nv->first == "InGameOverlayScreenshotHotKey" && !screenshot) screenshot = nv->second;
    if (nv->first == "EnableGameOverlay" && !enable) enable = nv->second;
  }
  // Only a value of exactly "0" means off. A file without the setting counts as on.
  out.enabled = enable && *enable == "0" ? Enabled::off : Enabled::on;
  // A shortcut that is present but can't be parsed is still listed, with no chord. One that is
  // absent is not listed.
  if (overlay) out.configured.push_back({"InGameOverlayShortcutKey", parse_steam_chord(*overlay)});
  if (screenshot) out.configured.push_back({"InGameOverlayScreenshotHotKey", parse_steam_chord(*screenshot)});
  return out;
}

}  // namespace ovist_input
