// Display names of keys and the readers of key names and chord pieces.
#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include "input/key_code.h"

namespace ovist_input {
namespace {

constexpr std::array<std::string_view, kNamedKeyCount> kNamedNames = {
    "Space", "Enter", "Tab", "Escape", "Backspace", "CapsLock", "Insert", "Delete", "Home", "End", "PageUp",
    "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PrintScreen", "ScrollLock", "Pause",
    "NumLock", "ContextMenu", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash", "Semicolon",
    "Quote", "Backquote", "Comma", "Period", "Slash", "IntlBackslash", "NumpadAdd", "NumpadSubtract",
    "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter", "MediaPlayPause", "MediaTrackNext",
    "MediaTrackPrevious", "MediaStop", "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute"};

constexpr std::array<std::string_view, 4> kModifierNames = {"Control", "Alt", "Shift", "Meta"};

struct Alias {
  std::string_view text;
  KeyCode key;
};

constexpr KeyCode N(NamedKey k) { return KeyCode::named(k); }
constexpr KeyCode M(KeyModifier m, Side s) { return KeyCode::modifier(m, s); }
using NK = NamedKey;
using KM = KeyModifier;

constexpr Alias kAliases[] = {
    {"space", N(NK::Space)}, {"spacebar", N(NK::Space)}, {"enter", N(NK::Enter)}, {"return", N(NK::Enter)},
    {"tab", N(NK::Tab)}, {"esc", N(NK::Escape)}, {"escape", N(NK::Escape)}, {"back", N(NK::Backspace)},
    {"backspace", N(NK::Backspace)}, {"capital", N(NK::CapsLock)}, {"capslock", N(NK::CapsLock)},
    {"ins", N(NK::Insert)}, {"insert", N(NK::Insert)}, {"del", N(NK::Delete)}, {"delete", N(NK::Delete)},
    {"home", N(NK::Home)}, {"end", N(NK::End)}, {"pgup", N(NK::PageUp)}, {"prior", N(NK::PageUp)},
    {"pageup", N(NK::PageUp)}, {"pgdn", N(NK::PageDown)}, {"next", N(NK::PageDown)},
    {"pagedown", N(NK::PageDown)}, {"up", N(NK::ArrowUp)}, {"arrowup", N(NK::ArrowUp)},
    {"down", N(NK::ArrowDown)}, {"arrowdown", N(NK::ArrowDown)}, {"left", N(NK::ArrowLeft)},
    {"arrowleft", N(NK::ArrowLeft)}, {"right", N(NK::ArrowRight)}, {"arrowright", N(NK::ArrowRight)},
    {"print", N(NK::PrintScreen)}, {"prtsc", N(NK::PrintScreen)}, {"prtscn", N(NK::PrintScreen)},
    {"snapshot", N(NK::PrintScreen)}, {"printscreen", N(NK::PrintScreen)}, {"scroll", N(NK::ScrollLock)},
    {"scrolllock", N(NK::ScrollLock)}, {"pause", N(NK::Pause)}, {"break", N(NK::Pause)},
    {"numlock", N(NK::NumLock)}, {"apps", N(NK::ContextMenu)}, {"contextmenu", N(NK::ContextMenu)},
    {"minus", N(NK::Minus)}, {"plus", N(NK::Equal)}, {"equal", N(NK::Equal)},
    {"bracketleft", N(NK::BracketLeft)}, {"bracketright", N(NK::BracketRight)},
    {"backslash", N(NK::Backslash)}, {"semicolon", N(NK::Semicolon)}, {"quote", N(NK::Quote)},
    {"grave", N(NK::Backquote)}, {"backtick", N(NK::Backquote)}, {"backquote", N(NK::Backquote)},
    {"comma", N(NK::Comma)}, {"period", N(NK::Period)}, {"slash", N(NK::Slash)},
    {"intlbackslash", N(NK::IntlBackslash)}, {"numadd", N(NK::NumpadAdd)}, {"numpadadd", N(NK::NumpadAdd)},
    {"numsub", N(NK::NumpadSubtract)}, {"numpadsubtract", N(NK::NumpadSubtract)},
    {"nummult", N(NK::NumpadMultiply)}, {"numpadmultiply", N(NK::NumpadMultiply)},
    {"numdiv", N(NK::NumpadDivide)}, {"numpaddivide", N(NK::NumpadDivide)},
    {"numdec", N(NK::NumpadDecimal)}, {"numpaddecimal", N(NK::NumpadDecimal)},
    {"numpadenter", N(NK::NumpadEnter)}, {"mediaplaypause", N(NK::MediaPlayPause)},
    {"medianext", N(NK::MediaTrackNext)}, {"mediatracknext", N(NK::MediaTrackNext)},
    {"medianexttrack", N(NK::MediaTrackNext)}, {"mediaprev", N(NK::MediaTrackPrevious)},
    {"mediatrackprevious", N(NK::MediaTrackPrevious)}, {"mediaprevioustrack", N(NK::MediaTrackPrevious)},
    {"mediastop", N(NK::MediaStop)}, {"volumeup", N(NK::AudioVolumeUp)},
    {"audiovolumeup", N(NK::AudioVolumeUp)}, {"volumedown", N(NK::AudioVolumeDown)},
    {"audiovolumedown", N(NK::AudioVolumeDown)}, {"volumemute", N(NK::AudioVolumeMute)},
    {"audiovolumemute", N(NK::AudioVolumeMute)},
    {"lctrl", M(KM::ctrl, Side::Left)}, {"leftctrl", M(KM::ctrl, Side::Left)},
    {"lcontrol", M(KM::ctrl, Side::Left)}, {"controlleft", M(KM::ctrl, Side::Left)},
    {"leftcontrol", M(KM::ctrl, Side::Left)}, {"rctrl", M(KM::ctrl, Side::Right)},
    {"rightctrl", M(KM::ctrl, Side::Right)}, {"rcontrol", M(KM::ctrl, Side::Right)},
    {"controlright", M(KM::ctrl, Side::Right)}, {"rightcontrol", M(KM::ctrl, Side::Right)},
    {"lalt", M(KM::alt, Side::Left)}, {"lmenu", M(KM::alt, Side::Left)}, {"altleft", M(KM::alt, Side::Left)},
    {"leftalt", M(KM::alt, Side::Left)}, {"ralt", M(KM::alt, Side::Right)}, {"rmenu", M(KM::alt, Side::Right)},
    {"altgr", M(KM::alt, Side::Right)}, {"altright", M(KM::alt, Side::Right)},
    {"rightalt", M(KM::alt, Side::Right)}, {"altgraph", M(KM::alt, Side::Right)},
    {"lshift", M(KM::shift, Side::Left)}, {"shiftleft", M(KM::shift, Side::Left)},
    {"leftshift", M(KM::shift, Side::Left)}, {"rshift", M(KM::shift, Side::Right)},
    {"shiftright", M(KM::shift, Side::Right)}, {"rightshift", M(KM::shift, Side::Right)},
    {"lwin", M(KM::win, Side::Left)}, {"osleft", M(KM::win, Side::Left)}, {"leftwin", M(KM::win, Side::Left)},
    {"metaleft", M(KM::win, Side::Left)}, {"superleft", M(KM::win, Side::Left)},
    {"leftsuper", M(KM::win, Side::Left)}, {"rwin", M(KM::win, Side::Right)},
    {"osright", M(KM::win, Side::Right)}, {"rightwin", M(KM::win, Side::Right)},
    {"metaright", M(KM::win, Side::Right)}, {"superright", M(KM::win, Side::Right)},
    {"rightsuper", M(KM::win, Side::Right)},
};

struct ModifierWord {
  std::string_view text;
  KeyModifier modifier;
};
constexpr ModifierWord kModifierWords[] = {
    {"ctrl", KM::ctrl}, {"control", KM::ctrl}, {"cmdorctrl", KM::ctrl}, {"commandorcontrol", KM::ctrl},
    {"alt", KM::alt}, {"option", KM::alt}, {"shift", KM::shift}, {"win", KM::win}, {"windows", KM::win},
    {"meta", KM::win}, {"super", KM::win}, {"os", KM::win}, {"cmd", KM::win}, {"command", KM::win},
};

// The symbol keys of a US layout: each character names the key that carries it.
std::optional<KeyCode> symbol_key(char c) {
  constexpr std::string_view shifted_digits = "!@#$%^&*()";
  if (auto at = shifted_digits.find(c); at != std::string_view::npos) {
    return KeyCode::digit(static_cast<int>((at + 1) % 10));
  }
  switch (c) {
    case '-': case '_': return N(NK::Minus);
    case '=': case '+': return N(NK::Equal);
    case '[': case '{': return N(NK::BracketLeft);
    case ']': case '}': return N(NK::BracketRight);
    case '\\': case '|': return N(NK::Backslash);
    case ';': case ':': return N(NK::Semicolon);
    case '\'': case '"': return N(NK::Quote);
    case '`': case '~': return N(NK::Backquote);
    case ',': case '<': return N(NK::Comma);
    case '.': case '>': return N(NK::Period);
    case '/': case '?': return N(NK::Slash);
    default: return std::nullopt;
  }
}

// White space in the Unicode sense at both ends of UTF-8 text: ASCII space and controls 9-13,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
std::size_t space_prefix(std::string_view s) {
  const auto u = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  if (u(0) == ' ' || (u(0) >= 9 && u(0) <= 13)) return 1;
  if (s.size() >= 2 && u(0) == 0xC2 && (u(1) == 0x85 || u(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    const unsigned a = u(0), b = u(1), c = u(2);
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;
    if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF)) return 3;
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;
  }
  return 0;
}

std::size_t space_suffix(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (space_prefix(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = space_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = space_suffix(s)) s.remove_suffix(n);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One character of UTF-8 text: true when the whole text is a single code point.
bool single_code_point(std::string_view s) {
  if (s.empty()) return false;
  const auto lead = static_cast<unsigned char>(s[0]);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  return len != 0 && len == s.size();
}

std::optional<int> one_digit_after(std::string_view s, std::string_view prefix) {
  if (s.size() != prefix.size() + 1 || !s.starts_with(prefix)) return std::nullopt;
  const char d = s.back();
  if (d < '0' || d > '9') return std::nullopt;
  return d - '0';
}

// "f" and a number 1..24 read as an unsigned 8-bit integer (one plus sign allowed) that does not
// start with 0.
std::optional<int> function_number(std::string_view s) {
  if (s.size() < 2 || s[0] != 'f') return std::nullopt;
  std::string_view n = s.substr(1);
  if (n[0] == '+') n.remove_prefix(1);
  if (n.empty() || n[0] == '0') return std::nullopt;
  for (char c : n) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint8_t v = 0;
  const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
  if (ec != std::errc{} || end != n.data() + n.size() || v < 1 || v > 24) return std::nullopt;
  return v;
}

}  // namespace

std::string key_name(KeyCode key) {
  switch (key.kind) {
    case KeyCode::Kind::Char: return std::string(1, static_cast<char>(key.value));
    case KeyCode::Kind::Digit: return std::string(1, static_cast<char>('0' + key.value));
    case KeyCode::Kind::Function: return "F" + std::to_string(key.value);
    case KeyCode::Kind::Numpad: return "Numpad" + std::to_string(key.value);
    case KeyCode::Kind::Modifier:
      return std::string(kModifierNames[key.value & 3]) + (key.side == Side::Left ? "Left" : "Right");
    case KeyCode::Kind::Named: break;
  }
  return key.value < kNamedKeyCount ? std::string(kNamedNames[key.value]) : std::string();
}

std::optional<KeyCode> parse_key_name(std::string_view text) {
  if (text == " ") return N(NK::Space);
  const std::string_view t = trim(text);
  if (t.empty()) return std::nullopt;
  if (single_code_point(t)) {
    const char c = t[0];
    if (c >= 'A' && c <= 'Z') return KeyCode::letter(c);
    if (c >= 'a' && c <= 'z') return KeyCode::letter(static_cast<char>(c - 'a' + 'A'));
    if (c >= '0' && c <= '9') return KeyCode::digit(c - '0');
    if (t.size() == 1) return symbol_key(c);
    return std::nullopt;
  }
  const std::string s = ascii_lower(t);
  if (s.size() == 4 && s.starts_with("key") && s[3] >= 'a' && s[3] <= 'z') {
    return KeyCode::letter(static_cast<char>(s[3] - 'a' + 'A'));
  }
  if (auto d = one_digit_after(s, "digit")) return KeyCode::digit(*d);
  if (auto d = one_digit_after(s, "numpad")) return KeyCode::numpad(*d);
  if (auto d = one_digit_after(s, "num")) return KeyCode::numpad(*d);
  if (auto f = function_number(s)) return KeyCode::function(*f);
  for (const auto& a : kAliases) {
    if (a.text == s) return a.key;
  }
  return std::nullopt;
}

std::optional<KeyToken> parse_key_token(std::string_view text) {
  const std::string_view t = trim(text);
  if (t.empty()) {
    auto key = parse_key_name(text);
    if (!key) return std::nullopt;
    return KeyToken{*key};
  }
  const std::string s = ascii_lower(t);
  for (const auto& w : kModifierWords) {
    if (w.text == s) return KeyToken{w.modifier};
  }
  auto key = parse_key_name(text);
  if (!key) return std::nullopt;
  return KeyToken{*key};
}

}  // namespace ovist_input
