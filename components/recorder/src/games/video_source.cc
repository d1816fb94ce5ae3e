// The video source choice.
#include "recorder/games/video_source.h"

namespace ovist_recorder::games {
namespace {

namespace ps = ovist_protocol::settings;
using ovist_protocol::status::MonitorInfo;

// Chooses what to record from the setting, the game's window and the monitor list.
// resolve_video_source makes the choice as a VideoTarget, and pick_primary_entry turns that into a
// capture target or a conflict error. A wanted monitor that is not listed gives way to the primary
// one, or to the first if none is marked, and its id travels along as missing_id.
const MonitorInfo* primary(std::span<const MonitorInfo> monitors) {
  for (const auto& m : monitors)
    if (m.primary) return &m;
  return monitors.empty() ? nullptr : &monitors.front();
}

VideoTarget primary_or_none(std::span<const MonitorInfo> monitors, std::optional<std::string> missing_id) {
  if (const auto* m = primary(monitors)) return VideoTarget{VideoTarget::Monitor{*m, std::move(missing_id)}};
  return VideoTarget{VideoTarget::NoneYet{std::move(missing_id)}};
}

}  // namespace

VideoTarget resolve_video_source(const ps::VideoSourceSetting& setting, bool game_has_window, std::uint32_t window,
                                 std::span<const MonitorInfo> monitors) {
  if (const auto* wanted = setting.get<ps::MonitorSource>()) {
    for (const auto& m : monitors)
      if (m.id == wanted->id) return VideoTarget{VideoTarget::Monitor{m, std::nullopt}};
    return primary_or_none(monitors, wanted->id);
  }
  // Only an explicit game window setting refuses to fall back. Otherwise a missing game window
  // leads to the primary monitor.
  const bool explicit_window = setting.is<ps::VideoSourceSetting::GameWindow>();
  if (game_has_window) return VideoTarget{VideoTarget::GameWindow{window, explicit_window}};
  if (explicit_window) return VideoTarget{VideoTarget::NoneYet{}};
  return primary_or_none(monitors, std::nullopt);
}

std::expected<PickedSource, ovist_protocol::api::CommandError> pick_primary_entry(
    const ps::VideoSourceSetting& setting, bool game_window, std::uint32_t pid, std::span<const MonitorInfo> monitors) {
  using Target = media::CaptureTarget;
  auto chosen = resolve_video_source(setting, game_window, pid, monitors);
  if (auto* m = std::get_if<VideoTarget::Monitor>(&chosen.value)) {
    // The id is copied into the target before the next line moves the monitor away.
    Target target{Target::Monitor{m->monitor.id}};
    return PickedSource{std::move(target), std::move(m->monitor), std::move(m->missing_id)};
  }
  if (const auto* w = std::get_if<VideoTarget::GameWindow>(&chosen.value))
    return PickedSource{Target{Target::Window{w->window, w->requested}}, std::nullopt, std::nullopt};
  auto& none = std::get<VideoTarget::NoneYet>(chosen.value);
  // This comes before the monitor fallbacks, so the screen is not recorded when only the game
  // window was asked for.
  if (setting.is<ps::VideoSourceSetting::GameWindow>())
    return std::unexpected(ovist_protocol::api::CommandError::conflict("Game window only is on, and no game is running"));
  // No list to choose from: the backend picks the screen.
  if (none.missing_id) return PickedSource{Target{Target::Monitor{*none.missing_id}}, std::nullopt, std::nullopt};
  return PickedSource{Target{Target::PrimaryMonitor{}}, std::nullopt, std::nullopt};
}

}  // namespace ovist_recorder::games
