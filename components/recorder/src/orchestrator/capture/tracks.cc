// The audio track plan: enabled tracks in settings order, sources resolved to programs.
#include "orchestrator/capture/tracks.h"

#include <algorithm>
#include <cctype>

#include "protocol/text/ascii.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

namespace ps = ovist_protocol::settings;

using ovist_protocol::text::equal_ignoring_ascii_case;

void add_once(std::vector<std::string>& names, const std::string& name) {
  // The first spelling stays: adding "chat.exe" to a list holding "Chat.exe" changes nothing.
  const bool known = std::any_of(names.begin(), names.end(), [&](const auto& n) { return equal_ignoring_ascii_case(n, name); });
  if (!known) names.push_back(name);
}

}  // namespace

std::vector<CaptureItem> collect_items(const std::vector<ps::AudioTrackSettings>& tracks, bool game_window,
                                       std::uint32_t game_pid, std::uint32_t own_pid) {
  // The programs of the enabled app tracks are gathered in a pass of their own, because a desktop
  // track may stand before the app track whose programs it has to leave out. A disabled app track
  // adds none, so its programs stay in the desktop sound.
  std::vector<std::string> app_executables;
  for (const auto& track : tracks)
    if (const auto* app = track.source.get<ps::AppSource>(); app && track.enabled)
      for (const auto& exe : app->executables) add_once(app_executables, exe);

  std::vector<CaptureItem> items;
  for (const auto& track : tracks) {
    if (!track.enabled) continue;
    // The default is an empty Apps, a silent track. A game track without a game window ends up the
    // same way, yet keeps its place in the result.
    TrackSource source = TrackSources::Apps{};
    if (track.source.get<ovist_protocol::json::Unit<"game">>()) {
      TrackSources::Apps apps;
      if (game_window) apps.pids.push_back(game_pid);
      source = std::move(apps);
    } else if (const auto* app = track.source.get<ps::AppSource>()) {
      source = TrackSources::Apps{{}, app->executables};
    } else if (const auto* mic = track.source.get<ps::MicrophoneSource>()) {
      source = TrackSources::Microphone{mic->device};
    } else if (const auto* desktop = track.source.get<ps::DesktopSource>()) {
      TrackSources::AllExcept all;
      for (const auto& match : desktop->exclude)
        if (const auto* exe = match.get<ps::ExecutableMatch>()) add_once(all.executables, exe->name);
      // With "Chat.exe" excluded by the user and app tracks for "chat.exe" and "music.exe", the
      // list becomes "Chat.exe", "music.exe".
      for (const auto& exe : app_executables) add_once(all.executables, exe);
      // The game is left out of the desktop whether or not a game track is enabled.
      if (game_window) all.pids.push_back(game_pid);
      all.pids.push_back(own_pid);
      source = std::move(all);
    }
    items.push_back(CaptureItem{track, std::move(source)});
  }
  return items;
}

}  // namespace ovist_recorder::orchestrator::capture
