// Linux evdev key codes to keys and back.
#include <linux/input-event-codes.h>

#include <array>
#include <utility>

#include "input/key_code.h"

namespace ovist_input {
namespace {

using NK = NamedKey;
using KM = KeyModifier;

struct Entry {
  std::uint16_t code;
  KeyCode key;
};

constexpr KeyCode L(char c) { return KeyCode::letter(c); }
constexpr KeyCode Nm(NK k) { return KeyCode::named(k); }

constexpr Entry kTable[] = {
    {KEY_ESC, Nm(NK::Escape)}, {KEY_1, KeyCode::digit(1)}, {KEY_2, KeyCode::digit(2)}, {KEY_3, KeyCode::digit(3)},
    {KEY_4, KeyCode::digit(4)}, {KEY_5, KeyCode::digit(5)}, {KEY_6, KeyCode::digit(6)}, {KEY_7, KeyCode::digit(7)},
    {KEY_8, KeyCode::digit(8)}, {KEY_9, KeyCode::digit(9)}, {KEY_0, KeyCode::digit(0)}, {KEY_MINUS, Nm(NK::Minus)},
    {KEY_EQUAL, Nm(NK::Equal)}, {KEY_BACKSPACE, Nm(NK::Backspace)}, {KEY_TAB, Nm(NK::Tab)},
    {KEY_Q, L('Q')}, {KEY_W, L('W')}, {KEY_E, L('E')}, {KEY_R, L('R')}, {KEY_T, L('T')}, {KEY_Y, L('Y')},
    {KEY_U, L('U')}, {KEY_I, L('I')}, {KEY_O, L('O')}, {KEY_P, L('P')}, {KEY_LEFTBRACE, Nm(NK::BracketLeft)},
    {KEY_RIGHTBRACE, Nm(NK::BracketRight)}, {KEY_ENTER, Nm(NK::Enter)},
    {KEY_LEFTCTRL, KeyCode::modifier(KM::ctrl, Side::Left)}, {KEY_A, L('A')}, {KEY_S, L('S')}, {KEY_D, L('D')},
    {KEY_F, L('F')}, {KEY_G, L('G')}, {KEY_H, L('H')}, {KEY_J, L('J')}, {KEY_K, L('K')}, {KEY_L, L('L')},
    {KEY_SEMICOLON, Nm(NK::Semicolon)}, {KEY_APOSTROPHE, Nm(NK::Quote)}, {KEY_GRAVE, Nm(NK::Backquote)},
    {KEY_LEFTSHIFT, KeyCode::modifier(KM::shift, Side::Left)}, {KEY_BACKSLASH, Nm(NK::Backslash)},
    {KEY_Z, L('Z')}, {KEY_X, L('X')}, {KEY_C, L('C')}, {KEY_V, L('V')}, {KEY_B, L('B')}, {KEY_N, L('N')},
    {KEY_M, L('M')}, {KEY_COMMA, Nm(NK::Comma)}, {KEY_DOT, Nm(NK::Period)}, {KEY_SLASH, Nm(NK::Slash)},
    {KEY_RIGHTSHIFT, KeyCode::modifier(KM::shift, Side::Right)}, {KEY_KPASTERISK, Nm(NK::NumpadMultiply)},
    {KEY_LEFTALT, KeyCode::modifier(KM::alt, Side::Left)}, {KEY_SPACE, Nm(NK::Space)},
    {KEY_CAPSLOCK, Nm(NK::CapsLock)}, {KEY_F1, KeyCode::function(1)}, {KEY_F2, KeyCode::function(2)},
    {KEY_F3, KeyCode::function(3)}, {KEY_F4, KeyCode::function(4)}, {KEY_F5, KeyCode::function(5)},
    {KEY_F6, KeyCode::function(6)}, {KEY_F7, KeyCode::function(7)}, {KEY_F8, KeyCode::function(8)},
    {KEY_F9, KeyCode::function(9)}, {KEY_F10, KeyCode::function(10)}, {KEY_NUMLOCK, Nm(NK::NumLock)},
    {KEY_SCROLLLOCK, Nm(NK::ScrollLock)}, {KEY_KP7, KeyCode::numpad(7)}, {KEY_KP8, KeyCode::numpad(8)},
    {KEY_KP9, KeyCode::numpad(9)}, {KEY_KPMINUS, Nm(NK::NumpadSubtract)}, {KEY_KP4, KeyCode::numpad(4)},
    {KEY_KP5, KeyCode::numpad(5)}, {KEY_KP6, KeyCode::numpad(6)}, {KEY_KPPLUS, Nm(NK::NumpadAdd)},
    {KEY_KP1, KeyCode::numpad(1)}, {KEY_KP2, KeyCode::numpad(2)}, {KEY_KP3, KeyCode::numpad(3)},
    {KEY_KP0, KeyCode::numpad(0)}, {KEY_KPDOT, Nm(NK::NumpadDecimal)}, {KEY_102ND, Nm(NK::IntlBackslash)},
    {KEY_F11, KeyCode::function(11)}, {KEY_F12, KeyCode::function(12)}, {KEY_KPENTER, Nm(NK::NumpadEnter)},
    {KEY_RIGHTCTRL, KeyCode::modifier(KM::ctrl, Side::Right)}, {KEY_KPSLASH, Nm(NK::NumpadDivide)},
    {KEY_SYSRQ, Nm(NK::PrintScreen)}, {KEY_RIGHTALT, KeyCode::modifier(KM::alt, Side::Right)},
    {KEY_HOME, Nm(NK::Home)}, {KEY_UP, Nm(NK::ArrowUp)}, {KEY_PAGEUP, Nm(NK::PageUp)}, {KEY_LEFT, Nm(NK::ArrowLeft)},
    {KEY_RIGHT, Nm(NK::ArrowRight)}, {KEY_END, Nm(NK::End)}, {KEY_DOWN, Nm(NK::ArrowDown)},
    {KEY_PAGEDOWN, Nm(NK::PageDown)}, {KEY_INSERT, Nm(NK::Insert)}, {KEY_DELETE, Nm(NK::Delete)},
    {KEY_MUTE, Nm(NK::AudioVolumeMute)}, {KEY_VOLUMEDOWN, Nm(NK::AudioVolumeDown)},
    {KEY_VOLUMEUP, Nm(NK::AudioVolumeUp)}, {KEY_PAUSE, Nm(NK::Pause)},
    {KEY_LEFTMETA, KeyCode::modifier(KM::win, Side::Left)}, {KEY_RIGHTMETA, KeyCode::modifier(KM::win, Side::Right)},
    {KEY_COMPOSE, Nm(NK::ContextMenu)}, {KEY_NEXTSONG, Nm(NK::MediaTrackNext)},
    {KEY_PLAYPAUSE, Nm(NK::MediaPlayPause)}, {KEY_PREVIOUSSONG, Nm(NK::MediaTrackPrevious)},
    {KEY_STOPCD, Nm(NK::MediaStop)}, {KEY_F13, KeyCode::function(13)}, {KEY_F14, KeyCode::function(14)},
    {KEY_F15, KeyCode::function(15)}, {KEY_F16, KeyCode::function(16)}, {KEY_F17, KeyCode::function(17)},
    {KEY_F18, KeyCode::function(18)}, {KEY_F19, KeyCode::function(19)}, {KEY_F20, KeyCode::function(20)},
    {KEY_F21, KeyCode::function(21)}, {KEY_F22, KeyCode::function(22)}, {KEY_F23, KeyCode::function(23)},
    {KEY_F24, KeyCode::function(24)},
};

}  // namespace

std::optional<KeyCode> key_from_evdev_code(std::uint16_t code) {
  for (const auto& e : kTable) {
    if (e.code == code) return e.key;
  }
  return std::nullopt;
}

std::optional<std::uint16_t> evdev_code_of(KeyCode key) {
  for (const auto& e : kTable) {
    if (e.key == key) return e.code;
  }
  return std::nullopt;
}

}  // namespace ovist_input
