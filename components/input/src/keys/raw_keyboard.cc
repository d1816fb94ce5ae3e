// Windows raw keystrokes (virtual key, make code, E0 flag) to keys.
#include "input/key_code.h"

namespace ovist_input {
namespace {

using NK = NamedKey;
using KM = KeyModifier;

std::optional<KeyCode> keypad_by_scan(std::uint16_t scan) {
  switch (scan) {
    case 0x47: return KeyCode::numpad(7);
    case 0x48: return KeyCode::numpad(8);
    case 0x49: return KeyCode::numpad(9);
    case 0x4B: return KeyCode::numpad(4);
    case 0x4C: return KeyCode::numpad(5);
    case 0x4D: return KeyCode::numpad(6);
    case 0x4F: return KeyCode::numpad(1);
    case 0x50: return KeyCode::numpad(2);
    case 0x51: return KeyCode::numpad(3);
    case 0x52: return KeyCode::numpad(0);
    case 0x53: return KeyCode::named(NK::NumpadDecimal);
    default: return std::nullopt;
  }
}

std::optional<KeyCode> punctuation_by_scan(std::uint16_t scan) {
  switch (scan) {
    case 0x0C: return KeyCode::named(NK::Minus);
    case 0x0D: return KeyCode::named(NK::Equal);
    case 0x1A: return KeyCode::named(NK::BracketLeft);
    case 0x1B: return KeyCode::named(NK::BracketRight);
    case 0x27: return KeyCode::named(NK::Semicolon);
    case 0x28: return KeyCode::named(NK::Quote);
    case 0x29: return KeyCode::named(NK::Backquote);
    case 0x2B: return KeyCode::named(NK::Backslash);
    case 0x33: return KeyCode::named(NK::Comma);
    case 0x34: return KeyCode::named(NK::Period);
    case 0x35: return KeyCode::named(NK::Slash);
    case 0x56: return KeyCode::named(NK::IntlBackslash);
    default: return std::nullopt;
  }
}

bool layout_dependent(std::uint16_t vk) {
  return (vk >= 0xBA && vk <= 0xC0) || (vk >= 0xDB && vk <= 0xDF) || vk == 0xE2;
}

std::optional<KeyCode> named_by_vkey(std::uint16_t vk) {
  switch (vk) {
    case 0x08: return KeyCode::named(NK::Backspace);
    case 0x09: return KeyCode::named(NK::Tab);
    case 0x0D: return KeyCode::named(NK::Enter);
    case 0x13: return KeyCode::named(NK::Pause);
    case 0x14: return KeyCode::named(NK::CapsLock);
    case 0x1B: return KeyCode::named(NK::Escape);
    case 0x20: return KeyCode::named(NK::Space);
    case 0x21: return KeyCode::named(NK::PageUp);
    case 0x22: return KeyCode::named(NK::PageDown);
    case 0x23: return KeyCode::named(NK::End);
    case 0x24: return KeyCode::named(NK::Home);
    case 0x25: return KeyCode::named(NK::ArrowLeft);
    case 0x26: return KeyCode::named(NK::ArrowUp);
    case 0x27: return KeyCode::named(NK::ArrowRight);
    case 0x28: return KeyCode::named(NK::ArrowDown);
    case 0x2C: return KeyCode::named(NK::PrintScreen);
    case 0x2D: return KeyCode::named(NK::Insert);
    case 0x2E: return KeyCode::named(NK::Delete);
    case 0x5D: return KeyCode::named(NK::ContextMenu);
    case 0x6A: return KeyCode::named(NK::NumpadMultiply);
    case 0x6B: return KeyCode::named(NK::NumpadAdd);
    case 0x6D: return KeyCode::named(NK::NumpadSubtract);
    case 0x6E: return KeyCode::named(NK::NumpadDecimal);
    case 0x6F: return KeyCode::named(NK::NumpadDivide);
    case 0x90: return KeyCode::named(NK::NumLock);
    case 0x91: return KeyCode::named(NK::ScrollLock);
    case 0xAD: return KeyCode::named(NK::AudioVolumeMute);
    case 0xAE: return KeyCode::named(NK::AudioVolumeDown);
    case 0xAF: return KeyCode::named(NK::AudioVolumeUp);
    case 0xB0: return KeyCode::named(NK::MediaTrackNext);
    case 0xB1: return KeyCode::named(NK::MediaTrackPrevious);
    case 0xB2: return KeyCode::named(NK::MediaStop);
    case 0xB3: return KeyCode::named(NK::MediaPlayPause);
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<KeyCode> key_from_raw_keyboard(std::uint16_t vk, std::uint16_t scan, bool extended) {
  if (!extended) {
    if (auto k = keypad_by_scan(scan)) return k;
  }
  if (layout_dependent(vk)) {
    if (auto k = punctuation_by_scan(scan)) return k;
  }
  if (vk >= 0x41 && vk <= 0x5A) return KeyCode::letter(static_cast<char>('A' + (vk - 0x41)));
  if (vk >= 0x30 && vk <= 0x39) return KeyCode::digit(vk - 0x30);
  if (vk >= 0x70 && vk <= 0x87) return KeyCode::function(vk - 0x70 + 1);
  if (vk >= 0x60 && vk <= 0x69) return KeyCode::numpad(vk - 0x60);
  switch (vk) {
    case 0x10: return KeyCode::modifier(KM::shift, scan == 0x36 ? Side::Right : Side::Left);
    case 0x11: return KeyCode::modifier(KM::ctrl, extended ? Side::Right : Side::Left);
    case 0x12: return KeyCode::modifier(KM::alt, extended ? Side::Right : Side::Left);
    case 0x5B: return KeyCode::modifier(KM::win, Side::Left);
    case 0x5C: return KeyCode::modifier(KM::win, Side::Right);
    case 0xA0: return KeyCode::modifier(KM::shift, Side::Left);
    case 0xA1: return KeyCode::modifier(KM::shift, Side::Right);
    case 0xA2: return KeyCode::modifier(KM::ctrl, Side::Left);
    case 0xA3: return KeyCode::modifier(KM::ctrl, Side::Right);
    case 0xA4: return KeyCode::modifier(KM::alt, Side::Left);
    case 0xA5: return KeyCode::modifier(KM::alt, Side::Right);
    case 0x0D: return KeyCode::named(extended ? NK::NumpadEnter : NK::Enter);
    default: break;
  }
  if (layout_dependent(vk)) return std::nullopt;
  return named_by_vkey(vk);
}

}  // namespace ovist_input
