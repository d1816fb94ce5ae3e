// Key names, combination texts and the normal form of inputs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "protocol/hotkeys/key_combo.h"

namespace ovist_protocol::hotkeys {
namespace {

using M = KeyModifier;

// Pins down how key texts are read, from single key names and modifier words up to whole
// combinations, and the normal form in which inputs are compared. keys builds a keyboard input
// exactly as given, so expected values must already be spelled in normal form. The combination
// tests run parse_key_combo by itself and then beside the settings check parse_chord.
HotkeyInput keys(std::vector<KeyModifier> modifiers, std::string key) {
  return KeyboardInput{std::move(modifiers), std::move(key)};
}

TEST(KeyNames, CanonicalNames) {
  // Letter case and surrounding blanks don't matter, and the blanks include the no-break space and
  // the ideographic space. "é" comes back unchanged, so upper-casing does not reach it.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"KeyA", "A"},       {"keyz", "Z"},        {"Digit7", "7"},         {"Num5", "NUMPAD5"},
      {"'", "QUOTE"},      {",", "COMMA"},       {"-", "MINUS"},          {".", "PERIOD"},
      {"/", "SLASH"},      {";", "SEMICOLON"},   {"=", "EQUAL"},          {"[", "BRACKETLEFT"},
      {"\\", "BACKSLASH"}, {"]", "BRACKETRIGHT"}, {"`", "BACKQUOTE"},     {"Up", "ARROWUP"},
      {"down", "ARROWDOWN"}, {"Left", "ARROWLEFT"}, {"RIGHT", "ARROWRIGHT"}, {"Esc", "ESCAPE"},
      {"Del", "DELETE"},   {"Ins", "INSERT"},    {"PgUp", "PAGEUP"},      {"PgDn", "PAGEDOWN"},
      {"Return", "ENTER"}, {"Spacebar", "SPACE"}, {"ESCAPE", "ESCAPE"},   {"f10", "F10"},
      {" home\t", "HOME"}, {"\u00A0tab\u3000", "TAB"},
      // Near misses keep their upper-cased spelling.
      {"Key1", "KEY1"},    {"Num10", "NUM10"},   {"Digit", "DIGIT"},      {"é", "é"},
  };
  for (const auto& [text, name] : rows) EXPECT_EQ(canonical_key_name(text), name) << text;
}

TEST(KeyNames, ModifierWords) {
  // Words are matched whole: "Cmd" means win, while "CmdOrCtrl" means ctrl.
  const std::pair<std::string_view, std::optional<KeyModifier>> rows[] = {
      {"ctrl", M::ctrl},     {"Control", M::ctrl}, {"CmdOrCtrl", M::ctrl}, {"CommandOrControl", M::ctrl},
      {"ALT", M::alt},       {"option", M::alt},   {"Shift", M::shift},    {"win", M::win},
      {"Meta", M::win},      {"super", M::win},    {"Cmd", M::win},        {"command", M::win},
      {"", std::nullopt},    {"hyper", std::nullopt}, {"ctl", std::nullopt},
  };
  for (const auto& [text, modifier] : rows) EXPECT_EQ(parse_modifier(text), modifier) << text;
}

TEST(KeyCombo, ParsesToNormalForm) {
  // Blanks around each part are dropped, repeated modifiers collapse, and ctrl comes before shift
  // however they are typed. A key without modifiers is a combination too.
  const std::pair<std::string_view, HotkeyInput> rows[] = {
      {"Alt+F10", keys({M::alt}, "F10")},
      {" ctrl + shift + a ", keys({M::ctrl, M::shift}, "A")},
      {"Shift+Ctrl+KeyA", keys({M::ctrl, M::shift}, "A")},
      {"Cmd+Num5", keys({M::win}, "NUMPAD5")},
      {"Option+Up", keys({M::alt}, "ARROWUP")},
      {"Alt+Alt+Esc", keys({M::alt}, "ESCAPE")},
      {"Alt + F11", keys({M::alt}, "F11")},
      {"CommandOrControl+S", keys({M::ctrl}, "S")},
      {"F13", keys({}, "F13")},
  };
  for (const auto& [text, input] : rows) EXPECT_EQ(parse_key_combo(text), std::optional(input)) << text;
}

TEST(KeyCombo, RefusesNonCombinations) {
  // Each part before the last must be a modifier and the last must be a key. So "F9+A" fails on
  // F9, "Ctrl+Alt" has no key, and "Ctrl++" leaves empty parts after Ctrl.
  for (std::string_view text : {"Ctrl+", "Ctrl++", "+", "", "  ", "Hyper+A", "Ctrl+ +A", "F9+A", "Ctrl+Alt"})
    EXPECT_EQ(parse_key_combo(text), std::nullopt) << text;
}

// The settings check and the parser follow one grammar: a text passes the check exactly when it
// binds an input, but for "CommandOrControl", which a stored chord may hold and the parser still
// reads, while the check refuses it in a chord being saved.
TEST(KeyCombo, CheckAgreesWithParser) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"Alt+F10", ""},
      {"Alt + F11", ""},
      {"F9", ""},
      {"CmdOrCtrl+S", ""},
      {"CommandOrControl+S", "hotkey `CommandOrControl+S` is invalid: unknown modifier `CommandOrControl`"},
      {"Ctrl+", "hotkey `Ctrl+` is invalid: it needs a key after the modifiers"},
      {"Ctrl++", "hotkey `Ctrl++` is invalid: it needs a key after the modifiers"},
      {"", "hotkey `` is invalid: it needs a key after the modifiers"},
      {"Ctrl+Alt", "hotkey `Ctrl+Alt` is invalid: it needs a key after the modifiers"},
      {"F9+A", "hotkey `F9+A` is invalid: unknown modifier `F9`"},
      {"Ctrl + Hyper + A", "hotkey `Ctrl + Hyper + A` is invalid: unknown modifier `Hyper`"},
  };
  for (const auto& [text, fault] : rows) {
    auto check = parse_chord(text);
    // A blank fault in the row means the check passes; error() is read only when it did not. The
    // message quotes the text as typed, blanks included.
    EXPECT_EQ(check ? std::string() : check.error(), fault) << text;
    // The exception makes the left side true for "CommandOrControl+S", so the parser must still
    // read that text although the check refuses it.
    EXPECT_EQ(check.has_value() || text.starts_with("CommandOrControl"), parse_key_combo(text).has_value()) << text;
  }
}

TEST(KeyCombo, NormalFormsCompare) {
  HotkeyInput a = keys({M::shift, M::ctrl}, "a");
  HotkeyInput b = keys({M::ctrl, M::shift, M::ctrl}, "KeyA");
  // Plain equality compares the inputs as given, so callers must normalize both sides to find out
  // whether they are the same chord.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.normalized(), b.normalized());
  EXPECT_EQ(a, keys({M::shift, M::ctrl}, "a")) << "the input itself is left unchanged";

  HotkeyInput mouse = MouseInput{MouseButton::back, {M::win, M::alt, M::win}};
  EXPECT_EQ(mouse.normalized(), HotkeyInput(MouseInput{MouseButton::back, {M::alt, M::win}}));
  // Buttons are put in the enumeration's order and repeats dropped: dpad_up, a, dpad_up becomes a,
  // dpad_up.
  HotkeyInput pad = ControllerInput{{ControllerButton::dpad_up, ControllerButton::a, ControllerButton::dpad_up}};
  EXPECT_EQ(pad.normalized(), HotkeyInput(ControllerInput{{ControllerButton::a, ControllerButton::dpad_up}}));
}

TEST(KeyCombo, ComboText) {
  // Modifiers are ordered and repeats dropped, and the key is trimmed. The key keeps its spelling,
  // though: "esc" stays "esc" and does not become "ESCAPE".
  EXPECT_EQ(combo_text({{M::win, M::shift, M::ctrl, M::shift}, " F5 "}), "Ctrl+Shift+Win+F5");
  EXPECT_EQ(combo_text({{}, "esc"}), "esc");
}

}  // namespace
}  // namespace ovist_protocol::hotkeys
