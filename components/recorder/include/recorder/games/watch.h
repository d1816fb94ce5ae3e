// One step of the games watcher: the running processes against the current game, reporting a
// game that started or stopped. The watcher repeats the step with the same inputs until it
// reports no change, so one poll can give `Stopped` then `Started`. Pure over its sources; one
// thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "events/pack/catalog.h"
#include "protocol/games/game_ref.h"
#include "recorder/games/fullscreen.h"

namespace ovist_recorder::games {

// A running process as the process lister gives it; `flags` are the lister's, carried along.
// `start_time` tells a new process that reuses an old pid from the old one.
struct ProcessEntry {
  std::string exe;
  std::optional<std::filesystem::path> path;
  std::uint32_t flags = 0;
  std::uint32_t pid = 0;
  std::optional<std::uint64_t> start_time;
};

using fullscreen::ForegroundWindow;

enum class GameSource { catalog, installed, fullscreen };

struct RunningGame {
  ovist_protocol::games::GameRef game;
  std::shared_ptr<const ovist_events::pack::Pack> pack;
  std::uint32_t pid = 0;
  std::string exe;  // the process's image name
  std::optional<std::filesystem::path> path;
  std::uint32_t flags = 0;
  GameSource source = GameSource::catalog;
  std::optional<std::uint64_t> start_time;
};

struct GameStarted {
  RunningGame game;
};
struct GameStopped {
  RunningGame game;
};
using GameChange = std::variant<GameStarted, GameStopped>;

// An executable's version strings: product name, then file description.
using VersionStrings = std::pair<std::optional<std::string>, std::optional<std::string>>;

struct WatchSources {
  ovist_events::pack::GameCatalog catalog;
  // The installed or user-added game an executable path belongs to; null when none is known.
  std::function<std::optional<ovist_protocol::games::GameRef>(const std::filesystem::path&)> installed;
  // The version strings of an executable; null gives none.
  std::function<VersionStrings(const std::filesystem::path&)> exe_info;
  // Null when there is no tracker (fullscreen detection off).
  fullscreen::FullscreenTracker* fullscreen = nullptr;
};

struct WatcherState {
  std::optional<RunningGame> current;
};

std::optional<GameChange> watch_step(WatcherState& state, const WatchSources& sources,
                                     std::span<const ProcessEntry> processes,
                                     const std::optional<ForegroundWindow>& foreground,
                                     std::chrono::steady_clock::time_point now);

// True when no game is current and the fullscreen tracker is enabled: only then is the
// foreground window asked for.
bool needs_foreground(const WatcherState& state, const WatchSources& sources);

}  // namespace ovist_recorder::games
