// The games watcher step: catalog first, then installed games, then the fullscreen tracker.
#include "recorder/games/watch.h"

#include <algorithm>

#include "recorder/audio_programs/audio_programs.h"

namespace ovist_recorder::games {
namespace {

std::string file_name(std::string_view exe) {
  const auto at = exe.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? exe : exe.substr(at + 1));
}

RunningGame from_process(const ProcessEntry& p, ovist_protocol::games::GameRef game,
                         std::shared_ptr<const ovist_events::pack::Pack> pack, Detection detection) {
  return RunningGame{std::move(game), std::move(pack), p.pid, p.exe, p.path, p.flags, detection};
}

std::optional<RunningGame> find_new(const WatchSources& sources, std::span<const ProcessEntry> processes,
                                    const std::optional<ForegroundWindow>& foreground,
                                    std::chrono::steady_clock::time_point now) {
  for (const auto& p : processes) {
    ovist_events::pack::DetectionProbe probe{p.exe, std::nullopt, std::nullopt};
    if (const auto* known = sources.catalog.find_by_exe(probe))
      return from_process(p, ovist_protocol::games::GameRef{ovist_protocol::GameId{known->id}, known->name}, known->pack, Detection::catalog);
  }
  if (sources.installed) {
    for (const auto& p : processes) {
      if (!p.path) continue;
      if (auto game = sources.installed(*p.path)) return from_process(p, std::move(*game), nullptr, Detection::installed);
    }
  }
  if (!sources.fullscreen || !sources.fullscreen->enabled()) return std::nullopt;
  const auto pid = sources.fullscreen->step(foreground, now);
  if (!pid) return std::nullopt;
  const auto it = std::find_if(processes.begin(), processes.end(), [&](const ProcessEntry& p) { return p.pid == *pid; });
  if (it == processes.end()) return std::nullopt;
  // No version resources here: the display name falls back to the file stem.
  auto name = audio_programs::display_name(std::nullopt, std::nullopt, it->exe);
  return from_process(*it, ovist_protocol::games::GameRef{ovist_protocol::GameId{file_name(it->exe)}, std::move(name)}, nullptr,
                      Detection::fullscreen);
}

}  // namespace

std::optional<GameChange> watch_step(WatcherState& state, const WatchSources& sources,
                                     std::span<const ProcessEntry> processes,
                                     const std::optional<ForegroundWindow>& foreground,
                                     std::chrono::steady_clock::time_point now) {
  if (state.current) {
    const auto pid = state.current->pid;
    if (std::any_of(processes.begin(), processes.end(), [&](const ProcessEntry& p) { return p.pid == pid; }))
      return std::nullopt;
    auto gone = std::move(*state.current);
    state.current.reset();
    return GameChange{GameStopped{std::move(gone)}};
  }
  auto found = find_new(sources, processes, foreground, now);
  if (!found) return std::nullopt;
  if (found->detection != Detection::fullscreen && sources.fullscreen) sources.fullscreen->reset();
  state.current = *found;
  return GameChange{GameStarted{std::move(*found)}};
}

bool needs_foreground(const WatcherState& state, const WatchSources& sources) {
  return !state.current && sources.fullscreen && sources.fullscreen->enabled();
}

}  // namespace ovist_recorder::games
