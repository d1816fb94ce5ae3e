// The key model: names, aliases, chord pieces and the raw and evdev decoders.
#include <linux/input-event-codes.h>

#include <gtest/gtest.h>

#include "input/key_code.h"

namespace ovist_input {
namespace {

using NK = NamedKey;
using KM = KeyModifier;

// An empty key means parse_key_name must refuse the text.
struct NameCase {
  const char* text;
  std::optional<KeyCode> key;
};

// One space is the Space key, so it has to be recognised before trimming; two spaces trim to
// nothing and are refused. Function numbers may carry a plus sign but no leading zero, so "f+5" is
// F5 and "f05" is refused, while "F" without a number is the letter. A bare "ctrl" names no side
// and so is no single key. The last case shows that spaces outside ASCII are trimmed too.
TEST(KeyModel, KeyNamesReadAsThePartsTablesSay) {
  const NameCase cases[] = {
      {" ", KeyCode::named(NK::Space)},
      {"  ", std::nullopt},
      {"", std::nullopt},
      {" a ", KeyCode::letter('A')},
      {"a", KeyCode::letter('A')},
      {"A", KeyCode::letter('A')},
      {"keya", KeyCode::letter('A')},
      {"KeyA", KeyCode::letter('A')},
      {"KEYA", KeyCode::letter('A')},
      {"keyab", std::nullopt},
      {"5", KeyCode::digit(5)},
      {"digit5", KeyCode::digit(5)},
      {"Numpad5", KeyCode::numpad(5)},
      {"NUM5", KeyCode::numpad(5)},
      {"F1", KeyCode::function(1)},
      {"f24", KeyCode::function(24)},
      {"f+5", KeyCode::function(5)},
      {"f0", std::nullopt},
      {"f25", std::nullopt},
      {"f05", std::nullopt},
      {"f-1", std::nullopt},
      {"F", KeyCode::letter('F')},
      {"!", KeyCode::digit(1)},
      {"?", KeyCode::named(NK::Slash)},
      {"\xC3\xA9", std::nullopt},
      {"ctrl", std::nullopt},
      {"LCtrl", KeyCode::modifier(KM::ctrl, Side::Left)},
      {"AltGr", KeyCode::modifier(KM::alt, Side::Right)},
      {"esc", KeyCode::named(NK::Escape)},
      {"plus", KeyCode::named(NK::Equal)},
      {"\xC2\xA0Tab\xE2\x80\x83", KeyCode::named(NK::Tab)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_key_name(c.text), c.key) << '"' << c.text << '"';
  }
}

// A chord piece may be a modifier of either side, so "ctrl", which parse_key_name refuses, is
// accepted here. "lctrl" still means the one physical key.
TEST(KeyModel, ChordPiecesReadModifierWordsAsGenericModifiers) {
  EXPECT_EQ(parse_key_token("ctrl"), KeyToken{KM::ctrl});
  EXPECT_EQ(parse_key_token("CmdOrCtrl"), KeyToken{KM::ctrl});
  EXPECT_EQ(parse_key_token("option"), KeyToken{KM::alt});
  EXPECT_EQ(parse_key_token(" Super "), KeyToken{KM::win});
  EXPECT_EQ(parse_key_token("lctrl"), KeyToken{KeyCode::modifier(KM::ctrl, Side::Left)});
  EXPECT_EQ(parse_key_token(" "), KeyToken{KeyCode::named(NK::Space)});
  EXPECT_EQ(parse_key_token("  "), std::nullopt);
  EXPECT_EQ(parse_key_token("banana"), std::nullopt);
}

TEST(KeyModel, EveryDisplayNameReadsBackInAnyCase) {
  std::vector<KeyCode> all;
  for (char c = 'A'; c <= 'Z'; ++c) all.push_back(KeyCode::letter(c));
  for (int d = 0; d <= 9; ++d) all.push_back(KeyCode::digit(d));
  for (int d = 0; d <= 9; ++d) all.push_back(KeyCode::numpad(d));
  for (int f = 1; f <= 24; ++f) all.push_back(KeyCode::function(f));
  // Relies on the four modifiers having the values 0 to 3. A fifth one would go untested until
  // this bound is raised, whereas new named keys are covered through kNamedKeyCount as long as
  // their values stay contiguous from 0.
  for (int m = 0; m < 4; ++m) {
    all.push_back(KeyCode::modifier(static_cast<KM>(m), Side::Left));
    all.push_back(KeyCode::modifier(static_cast<KM>(m), Side::Right));
  }
  for (int n = 0; n < kNamedKeyCount; ++n) all.push_back(KeyCode::named(static_cast<NK>(n)));
  for (const auto& key : all) {
    const std::string name = key_name(key);
    std::string lower = name, upper = name;
    // The cast to unsigned char is needed because tolower and toupper are undefined for negative
    // char values.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(parse_key_name(name), key) << name;
    EXPECT_EQ(parse_key_name(lower), key) << lower;
    EXPECT_EQ(parse_key_name(upper), key) << upper;
  }
  // The round trip would also pass with other names, so these two pin the spelling itself.
  EXPECT_EQ(key_name(KeyCode::modifier(KM::win, Side::Right)), "MetaRight");
  EXPECT_EQ(key_name(KeyCode::numpad(7)), "Numpad7");
}

struct RawCase {
  std::uint16_t vk, scan;
  bool e0;
  std::optional<KeyCode> key;
};

// Virtual key 0x24 is Home and 0x67 is numpad 7, yet scan code 0x47 without the E0 prefix is the
// numpad key in both cases, whatever Num Lock says; with the prefix it is the real Home key. In
// the same way 0x0D with scan 0x1C is Enter or NumpadEnter depending on E0, and the generic Shift
// code gets its side from scan 0x36 or 0x2A. 0xBA is a semicolon at scan 0x27 but nothing at 0x10,
// so position outranks the layout's character.
TEST(KeyModel, RawKeystrokesDecodeByScanCodeWhereTheLayoutDecides) {
  const RawCase cases[] = {
      {0x67, 0x47, false, KeyCode::numpad(7)},
      {0x24, 0x47, false, KeyCode::numpad(7)},
      {0x24, 0x47, true, KeyCode::named(NK::Home)},
      {0xE2, 0x56, false, KeyCode::named(NK::IntlBackslash)},
      {0xBA, 0x27, false, KeyCode::named(NK::Semicolon)},
      {0xBA, 0x10, false, std::nullopt},
      {0x10, 0x36, false, KeyCode::modifier(KM::shift, Side::Right)},
      {0x10, 0x2A, false, KeyCode::modifier(KM::shift, Side::Left)},
      {0x11, 0x1D, true, KeyCode::modifier(KM::ctrl, Side::Right)},
      {0x0D, 0x1C, true, KeyCode::named(NK::NumpadEnter)},
      {0x0D, 0x1C, false, KeyCode::named(NK::Enter)},
      {0x0C, 0x4C, false, KeyCode::numpad(5)},
      {0x79, 0x44, false, KeyCode::function(10)},
      {0xFF, 0x00, false, std::nullopt},
      {0xA6, 0x6A, true, std::nullopt},
  };
  // Uses EXPECT, so one wrong row does not hide the rows after it.
  for (const auto& c : cases) {
    EXPECT_EQ(key_from_raw_keyboard(c.vk, c.scan, c.e0), c.key) << std::hex << c.vk << ' ' << c.scan;
  }
}

TEST(KeyModel, EvdevCodesDecodeToPhysicalKeysAndBack) {
  const std::pair<std::uint16_t, std::optional<KeyCode>> cases[] = {
      {KEY_KP7, KeyCode::numpad(7)},
      {KEY_KPENTER, KeyCode::named(NK::NumpadEnter)},
      {KEY_102ND, KeyCode::named(NK::IntlBackslash)},
      {KEY_RIGHTSHIFT, KeyCode::modifier(KM::shift, Side::Right)},
      {KEY_RIGHTMETA, KeyCode::modifier(KM::win, Side::Right)},
      {KEY_HOMEPAGE, std::nullopt},
      {KEY_K, KeyCode::letter('K')},
      {KEY_F10, KeyCode::function(10)},
      {KEY_F24, KeyCode::function(24)},
  };
  // Pins the numbers behind the header's names, so the table is known to test these exact codes.
  static_assert(KEY_KP7 == 71 && KEY_KPENTER == 96 && KEY_102ND == 86 && KEY_RIGHTSHIFT == 54 &&
                KEY_RIGHTMETA == 126 && KEY_HOMEPAGE == 172);
  for (const auto& [code, key] : cases) {
    EXPECT_EQ(key_from_evdev_code(code), key) << code;
    // Only a code that maps to a key can be turned back; KEY_HOMEPAGE has none, so there is
    // nothing to reverse.
    if (key) {
      EXPECT_EQ(evdev_code_of(*key), code) << code;
    }
  }
}

}  // namespace
}  // namespace ovist_input
