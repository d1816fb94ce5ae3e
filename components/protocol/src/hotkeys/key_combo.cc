#include "protocol/hotkeys/key_combo.h"

#include <fmt/format.h>

#include <vector>

#include "protocol/text/ascii.h"
#include "protocol/text/utf8.h"

namespace ovist_protocol::hotkeys {
namespace {

// The modifier words a chord being saved may use: the reader's, but for "CommandOrControl",
// which a stored chord may hold and still reads, while a chord given now is refused with it.
std::optional<KeyModifier> checked_modifier(std::string_view piece) {
  if (ovist_protocol::text::ascii_lowered(piece) == "commandorcontrol") return std::nullopt;
  return parse_modifier(piece);
}

// The grammar of a combination text: the input it binds, or why it binds nothing. `checking`: the
// words of a chord being saved.
std::expected<KeyboardInput, std::string> read_combo(std::string_view text, bool checking) {
  const auto modifier = checking ? checked_modifier : parse_modifier;
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    pieces.push_back(ovist_protocol::text::trim_white_space(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  std::string_view key = pieces.back();
  if (key.empty() || modifier(key)) return std::unexpected("it needs a key after the modifiers");
  KeyboardInput out;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto m = modifier(pieces[i]);
    if (!m) return std::unexpected(fmt::format("unknown modifier `{}`", pieces[i]));
    out.modifiers.push_back(*m);
  }
  out.key = std::string(key);
  return out;
}

}  // namespace

std::optional<HotkeyInput> parse_key_combo(std::string_view text) {
  auto combo = read_combo(text, false);
  if (!combo) return std::nullopt;
  return HotkeyInput(std::move(*combo)).normalized();
}

std::expected<void, std::string> parse_chord(std::string_view text) {
  auto combo = read_combo(text, true);
  if (!combo) return std::unexpected(fmt::format("hotkey `{}` is invalid: {}", text, combo.error()));
  return {};
}

std::string combo_text(const KeyboardInput& input) {
  static constexpr std::string_view kWords[] = {"Ctrl", "Alt", "Shift", "Win"};
  const HotkeyInput normal = HotkeyInput(input).normalized();
  std::string out;
  for (KeyModifier m : normal.get<KeyboardInput>()->modifiers) {
    out += kWords[static_cast<std::size_t>(m)];
    out += '+';
  }
  out += ovist_protocol::text::trim_white_space(input.key);
  return out;
}

}  // namespace ovist_protocol::hotkeys
