// Hotkey commands: their names and how a fired binding becomes one.
#include "recorder/inbox/hotkey_command.h"

#include <limits>

#include "protocol/hotkeys/save_length.h"

namespace ovist_recorder::orchestrator::capture {

namespace hk = ovist_protocol::hotkeys;

std::string_view HotkeyCommand::name() const {
  // Indexed by the position of the variant's active alternative, so the names must keep the order
  // in which the alternatives are declared. Adding or moving one there means changing this list
  // too.
  constexpr std::string_view kNames[] = {"SaveReplay", "Bookmark", "ToggleSession",  "PauseBuffer",   "OpenLastClip",
                                         "MuteMic",    "PushToTalk", "CommandPalette", "CopyForDiscord"};
  return kNames[value.index()];
}

HotkeyCommand HotkeyCommand::from_binding(hk::HotkeyAction action, const std::optional<hk::HotkeyParams>& params,
                                          bool down) {
  // Only push-to-talk looks at down, and only save_replay looks at the parameters.
  switch (action) {
    case hk::HotkeyAction::save_replay: {
      // A binding without parameters, the default one among them, keeps the default save length.
      return HotkeyCommand{SaveReplay{hk::save_length(params)}};
    }
    case hk::HotkeyAction::bookmark: return HotkeyCommand{Bookmark{}};
    case hk::HotkeyAction::toggle_session: return HotkeyCommand{ToggleSession{}};
    case hk::HotkeyAction::pause_buffer: return HotkeyCommand{PauseBuffer{}};
    case hk::HotkeyAction::push_to_talk: return HotkeyCommand{PushToTalk{down}};
    case hk::HotkeyAction::mute_mic: return HotkeyCommand{MuteMic{}};
    case hk::HotkeyAction::command_palette: return HotkeyCommand{CommandPalette{}};
    case hk::HotkeyAction::open_last_clip: return HotkeyCommand{OpenLastClip{}};
    case hk::HotkeyAction::copy_for_discord: return HotkeyCommand{CopyForDiscord{}};
  }
  // Reached only by an action value outside the listed ones; the function must still return a
  // command.
  return HotkeyCommand{Bookmark{}};
}

// An explicit number of seconds is returned as it is, without comparing it to the buffer. Any
// other length, or none, means the whole buffer.
std::uint32_t replay_seconds(const std::optional<hk::ReplayLength>& length, ovist_protocol::MediaTime buffer) {
  if (length)
    if (const auto* s = length->get<hk::ReplaySeconds>()) return s->seconds;
  // The division drops fractions, so 90,500,000 gives 90 seconds. Anything under 1,000,000, zero
  // and negative values included, is raised to 1, and values too large for the result type are
  // capped at its maximum.
  const auto whole = buffer.value / 1'000'000;
  if (whole < 1) return 1;
  if (whole > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(whole);
}

}  // namespace ovist_recorder::orchestrator::capture
