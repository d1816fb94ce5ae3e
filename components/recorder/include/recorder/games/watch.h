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
#include <variant>

#include "events/pack/catalog.h"
#include "protocol/games/game_ref.h"

namespace ovist_recorder::games {

// A running process as the process lister gives it; `flags` are the lister's, carried along.
struct ProcessEntry {
  std::string exe;
  std::optional<std::filesystem::path> path;
  std::uint32_t flags = 0;
  std::uint32_t pid = 0;
};

// The foreground window's process, asked for only while the fullscreen tracker decides.
struct ForegroundWindow {
  std::uint32_t pid = 0;
  std::string exe;
};

enum class Detection { catalog, installed, fullscreen };

struct RunningGame {
  ovist_protocol::games::GameRef game;
  std::shared_ptr<const ovist_events::pack::Pack> pack;
  std::uint32_t pid = 0;
  std::string exe;
  std::optional<std::filesystem::path> path;
  std::uint32_t flags = 0;
  Detection detection = Detection::catalog;
};

struct GameStarted {
  RunningGame game;
};
struct GameStopped {
  RunningGame game;
};
using GameChange = std::variant<GameStarted, GameStopped>;

// The fullscreen tracker: watches the foreground fullscreen program and names it once it has
// stayed long enough.
class FullscreenTracker {
 public:
  virtual ~FullscreenTracker() = default;
  virtual bool enabled() const = 0;
  // The pid of a program that has stayed in front long enough, else none.
  virtual std::optional<std::uint32_t> step(const std::optional<ForegroundWindow>& foreground,
                                            std::chrono::steady_clock::time_point now) = 0;
  // Forgets the program being watched.
  virtual void reset() = 0;
};

struct WatchSources {
  ovist_events::pack::GameCatalog catalog;
  // The installed or user-added game an executable path belongs to; null when none is known.
  std::function<std::optional<ovist_protocol::games::GameRef>(const std::filesystem::path&)> installed;
  // Null when there is no tracker (disabled).
  FullscreenTracker* fullscreen = nullptr;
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
