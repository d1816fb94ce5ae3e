// Naming and judging executables for running-game detection: the game id of a game known only by
// its executable, whether the foreground window may be a fullscreen game, and the stem under
// which the fullscreen denylist is searched. Pure; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/settings/fullscreen_games.h"

namespace ovist_recorder::installed {

struct ScreenRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

enum class WindowState { normal, minimized, hidden, cloaked, desktop };

// The foreground window as the probe saw it.
struct ForegroundSnapshot {
  std::optional<std::filesystem::path> exe_path;
  ScreenRect client_rect;
  ScreenRect monitor_rect;  // the monitor nearest to the window
  std::uint32_t process_id = 0;
  WindowState window_state = WindowState::normal;
};

struct NotFullscreen {};
struct Rejected {};
struct FullscreenCandidate {
  std::filesystem::path exe_path;
  std::uint32_t process_id = 0;
};
using FullscreenVerdict = std::variant<NotFullscreen, Rejected, FullscreenCandidate>;

// Whether the full path is on the fullscreen denylist; an empty function denies nothing.
using FullscreenDenied = std::function<bool(const std::filesystem::path&)>;

// "exe-" and the slug of the file stem: exe-space-race-2 for "/g/Space Race 2.exe".
std::string exe_game_id(const std::filesystem::path& path);
FullscreenVerdict fullscreen_candidate(const ForegroundSnapshot& window,
                                       const ovist_protocol::settings::FullscreenGames& settings,
                                       const FullscreenDenied& denied);
// Trimmed, lower-cased, without a final ".exe".
std::string exe_stem(std::string_view text);

}  // namespace ovist_recorder::installed
