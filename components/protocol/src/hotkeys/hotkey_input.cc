/*
 * Brings hotkey inputs to one normal form, so that equality means the same physical choice however
 * it was spelled or ordered. Modifiers and controller buttons are sorted without repeats, and key
 * names go through canonical_key_name. Modifier words are read by a separate table lookup.
 */
#include "protocol/hotkeys/hotkey_input.h"

#include <algorithm>
#include <array>
#include <utility>

#include "protocol/text/utf8.h"

namespace ovist_protocol::hotkeys {
namespace {

template <class E>
std::vector<E> sorted_unique(std::vector<E> v) {
  // std::unique drops only neighbouring repeats, so the sort has to come first.
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The left-hand names must be in upper case, because the lookup runs after the text has been
// upper-cased.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kAliases = {{
    {"'", "QUOTE"},        {",", "COMMA"},         {"-", "MINUS"},       {".", "PERIOD"},
    {"/", "SLASH"},        {";", "SEMICOLON"},     {"=", "EQUAL"},       {"[", "BRACKETLEFT"},
    {"\\", "BACKSLASH"},   {"]", "BRACKETRIGHT"},  {"`", "BACKQUOTE"},   {"UP", "ARROWUP"},
    {"DOWN", "ARROWDOWN"}, {"LEFT", "ARROWLEFT"},  {"RIGHT", "ARROWRIGHT"}, {"ESC", "ESCAPE"},
    {"DEL", "DELETE"},     {"INS", "INSERT"},      {"PGUP", "PAGEUP"},   {"PGDN", "PAGEDOWN"},
    {"RETURN", "ENTER"},   {"SPACEBAR", "SPACE"},
}};

// One list of modifier words for every reader of combination texts.
constexpr std::array<std::pair<std::string_view, KeyModifier>, 12> kModifierWords = {{
    {"ctrl", KeyModifier::ctrl},
    {"control", KeyModifier::ctrl},
    {"cmdorctrl", KeyModifier::ctrl},
    {"commandorcontrol", KeyModifier::ctrl},
    {"alt", KeyModifier::alt},
    {"option", KeyModifier::alt},
    {"shift", KeyModifier::shift},
    {"win", KeyModifier::win},
    {"meta", KeyModifier::win},
    {"super", KeyModifier::win},
    {"cmd", KeyModifier::win},
    {"command", KeyModifier::win},
}};

}  // namespace

// Trims and upper-cases first, then shortens the code-style names: "KeyA" becomes "A", "Digit5"
// becomes "5" and "num5" becomes "NUMPAD5". Aliases come last, so " esc " gives "ESCAPE". An
// unknown name isn't refused but returned trimmed and in upper case.
std::string canonical_key_name(std::string_view text) {
  std::string t(ovist_protocol::text::trim_white_space(text));
  for (char& c : t)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (t.size() == 4 && t.starts_with("KEY") && is_upper(t[3])) return t.substr(3);
  if (t.size() == 6 && t.starts_with("DIGIT") && is_digit(t[5])) return t.substr(5);
  if (t.size() == 4 && t.starts_with("NUM") && is_digit(t[3])) return "NUMPAD" + t.substr(3);
  for (const auto& [alias, name] : kAliases)
    if (t == alias) return std::string(name);
  return t;
}

// Ignores ASCII case but doesn't trim: "CTRL" is found, "ctrl " with a trailing blank is not.
// Callers trim first.
std::optional<KeyModifier> parse_modifier(std::string_view text) {
  std::string t(text);
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& [word, modifier] : kModifierWords)
    if (t == word) return modifier;
  return std::nullopt;
}

// Returns a new input and leaves this one as it was. A second pass changes nothing, since no
// result of the key rules is itself rewritten.
HotkeyInput HotkeyInput::normalized() const {
  return std::visit(
      [](const auto& v) -> HotkeyInput {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, KeyboardInput>) {
          return KeyboardInput{sorted_unique(v.modifiers), canonical_key_name(v.key)};
        } else if constexpr (std::is_same_v<V, MouseInput>) {
          // The button is kept as it is; only the modifiers have more than one spelling.
          return MouseInput{v.button, sorted_unique(v.modifiers)};
        } else {
          return ControllerInput{sorted_unique(v.buttons)};
        }
      },
      value);
}

}  // namespace ovist_protocol::hotkeys
