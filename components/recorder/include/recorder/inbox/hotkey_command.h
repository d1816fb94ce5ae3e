// A fired hotkey as the orchestrator acts on it: the binding's action, with the replay length
// for SaveReplay and the key's state for PushToTalk. Built by the hotkey input and the message
// handler; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "protocol/hotkeys/hotkey_binding.h"
#include "protocol/quantities.h"

namespace ovist_recorder::orchestrator::capture {

struct HotkeyCommand {
  struct SaveReplay {
    std::optional<ovist_protocol::hotkeys::ReplayLength> length;
  };
  struct Bookmark {};
  struct ToggleSession {};
  struct PauseBuffer {};
  struct OpenLastClip {};
  struct MuteMic {};
  struct PushToTalk {
    bool down = false;
  };
  struct CommandPalette {};
  struct CopyForDiscord {};

  std::variant<SaveReplay, Bookmark, ToggleSession, PauseBuffer, OpenLastClip, MuteMic, PushToTalk, CommandPalette,
               CopyForDiscord>
      value;

  // The variant's name, as logs show it: "SaveReplay", "Bookmark", ...
  std::string_view name() const;

  // The command of a fired binding: `params` give SaveReplay its length (the default save length
  // without them), `down` is the key's state for PushToTalk.
  static HotkeyCommand from_binding(ovist_protocol::hotkeys::HotkeyAction action,
                                    const std::optional<ovist_protocol::hotkeys::HotkeyParams>& params, bool down);
};

// The seconds a SaveReplay asks for: the binding's seconds, else the whole buffer in whole
// seconds (at least 1, at most the 32-bit maximum).
std::uint32_t replay_seconds(const std::optional<ovist_protocol::hotkeys::ReplayLength>& length,
                             ovist_protocol::MediaTime buffer);

}  // namespace ovist_recorder::orchestrator::capture
