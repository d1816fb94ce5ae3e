// The games watcher step: catalog first, then installed games, then the fullscreen tracker.
#include "recorder/games/watch.h"

#include <algorithm>

namespace ovist_recorder::games {
namespace {

// Pid, exe, flags and start time come from the process entry, while the caller supplies the
// identity. Only the catalog pass hands over a pack; the other two pass null.
RunningGame from_process(const ProcessEntry& p, ovist_protocol::games::GameRef game,
                         std::shared_ptr<const ovist_events::pack::Pack> pack, GameSource source) {
  return RunningGame{std::move(game), std::move(pack), p.pid, p.exe, p.path, p.flags, source, p.start_time};
}

// The same process: its pid, and its start time where both sides know one.
bool still_running(const RunningGame& game, const ProcessEntry& p) {
  if (p.pid != game.pid) return false;
  // A pid can be handed to a new process once its owner exits, so equal pids with two differing
  // known start times mean the game is gone. When either start time is unknown, the pid alone
  // decides.
  return !game.start_time || !p.start_time || *game.start_time == *p.start_time;
}

std::optional<RunningGame> find_new(const WatchSources& sources, std::span<const ProcessEntry> processes,
                                    const std::optional<ForegroundWindow>& foreground,
                                    std::chrono::steady_clock::time_point now) {
  // The catalog pass covers the whole process list before the installed games are asked, so a
  // catalogued program late in the list beats an installed one at its head. Within a pass the
  // first match in list order wins.
  for (const auto& p : processes) {
    ovist_events::pack::ProgramProbe probe{p.exe, std::nullopt, std::nullopt};
    if (const auto* known = sources.catalog.find_by_exe(probe))
      return from_process(p, ovist_protocol::games::GameRef{ovist_protocol::GameId{known->id}, known->name}, known->pack,
                          GameSource::catalog);
  }
  if (sources.installed) {
    for (const auto& p : processes) {
      if (!p.path) continue;
      if (auto game = sources.installed(*p.path)) return from_process(p, std::move(*game), nullptr, GameSource::installed);
    }
  }
  if (!sources.fullscreen) return std::nullopt;
  auto candidate = sources.fullscreen->observe(foreground, now);
  if (!candidate) return std::nullopt;
  const auto it = std::find_if(processes.begin(), processes.end(),
                               [&](const ProcessEntry& p) { return p.pid == candidate->pid; });
  // The candidate must also be in this step's process list. A game started without its process
  // there would be reported as stopped by the next step.
  if (it == processes.end()) return std::nullopt;
  const VersionStrings version = sources.exe_info ? sources.exe_info(candidate->exe) : VersionStrings{};
  const std::string& exe = candidate->exe.native();
  ovist_protocol::games::GameRef ref{ovist_protocol::GameId{fullscreen::fullscreen_game_id(exe)},
                                     fullscreen::program_display_name(version.first, version.second, exe)};
  auto game = from_process(*it, std::move(ref), nullptr, GameSource::fullscreen);
  // The id and name were derived from the candidate's path, so the game carries that path in place
  // of the process entry's own, which may be absent.
  game.path = candidate->exe;
  return game;
}

}  // namespace

// Reports at most one change per call. When the current game ends, only the stop is returned, and
// a game that is already running in its place is found by the next call.
std::optional<GameChange> watch_step(WatcherState& state, const WatchSources& sources,
                                     std::span<const ProcessEntry> processes,
                                     const std::optional<ForegroundWindow>& foreground,
                                     std::chrono::steady_clock::time_point now) {
  if (state.current) {
    const auto& current = *state.current;
    if (std::any_of(processes.begin(), processes.end(), [&](const ProcessEntry& p) { return still_running(current, p); }))
      return std::nullopt;
    auto gone = std::move(*state.current);
    state.current.reset();
    return GameChange{GameStopped{std::move(gone)}};
  }
  auto found = find_new(sources, processes, foreground, now);
  if (!found) return std::nullopt;
  // Done whichever source found the game. The tracker is not fed while a game is current, so a
  // pending candidate would otherwise carry over to the search after it.
  if (sources.fullscreen) sources.fullscreen->clear_pending();
  // The state takes a copy first, because the next line moves the game into the change.
  state.current = *found;
  return GameChange{GameStarted{std::move(*found)}};
}

bool needs_foreground(const WatcherState& state, const WatchSources& sources) {
  // Matches the one path on which watch_step uses the foreground window: no current game and a
  // fullscreen tracker to feed.
  return !state.current && sources.fullscreen && sources.fullscreen->enabled();
}

}  // namespace ovist_recorder::games
