// Which surface a capture records, from the `videoSource` setting, whether the game has a
// window and the monitor list. The recording start calls `pick_primary_entry`; both are pure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "protocol/api/command_error.h"
#include "protocol/settings/capture_settings.h"
#include "protocol/status/capture_devices.h"
#include "recorder/media/backend.h"

namespace ovist_recorder::games {

struct VideoTarget {
  // A monitor of the list; `missing_id` is the requested id it stands in for.
  struct Monitor {
    ovist_protocol::status::MonitorInfo monitor;
    std::optional<std::string> missing_id;
    bool operator==(const Monitor&) const = default;
  };
  // The game's window; `requested` when the setting asked for the window explicitly.
  struct GameWindow {
    std::uint32_t window = 0;
    bool requested = false;
    bool operator==(const GameWindow&) const = default;
  };
  // Nothing to record yet: no monitors, or `gameWindow` without a window. `missing_id` keeps a
  // requested monitor id when there was no list to look it up in.
  struct NoneYet {
    std::optional<std::string> missing_id;
    bool operator==(const NoneYet&) const = default;
  };
  std::variant<Monitor, GameWindow, NoneYet> value;
  bool operator==(const VideoTarget&) const = default;
};

// `auto`: the game window when there is one, else the primary monitor (the first marked
// primary, else the first). `monitor` {id}: that monitor exactly, else the primary with the id
// reported. `gameWindow`: the window, requested, else nothing yet.
VideoTarget resolve_video_source(const ovist_protocol::settings::VideoSourceSetting& setting, bool game_has_window,
                                 std::uint32_t window,
                                 std::span<const ovist_protocol::status::MonitorInfo> monitors);

// What the recording start records: the backend's target, the monitor taken from the list (its
// height is the source height), and the requested monitor id that was not in a non-empty list.
struct PickedSource {
  media::CaptureTarget target;
  std::optional<ovist_protocol::status::MonitorInfo> monitor;
  std::optional<std::string> missing_id;
};

// `resolve_video_source` as the backend takes it: without a list, `auto` becomes
// `primaryMonitor` and `monitor` {id} passes on unchanged; `gameWindow` without the game-window
// flag is refused with conflict "Game window only is on, and no game is running".
std::expected<PickedSource, ovist_protocol::api::CommandError> pick_primary_entry(
    const ovist_protocol::settings::VideoSourceSetting& setting, bool game_window, std::uint32_t pid,
    std::span<const ovist_protocol::status::MonitorInfo> monitors);

}  // namespace ovist_recorder::games
