// The programs the user added as games and the fullscreen programs picked up while playing: the
// id of an added program, the `addGame` and `removeAddedGame` commands, the fullscreen list and
// the pruning by the user's `never` names. File checks, version texts and icons run on the
// blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/api/command_error.h"
#include "recorder/installed/state.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::installed::added {

using ovist_protocol::api::CommandError;

// "added-" and the first 12 hex digits of SHA-256 of the path key.
std::string game_id(std::string_view path);
// Both name one program: equal path keys; an entry without an exe names none.
bool same_exe(const InstalledGame& entry, std::string_view path);

// Trims `exe_path`; it must end in ".exe" (any case) or be an executable ELF file, and exist.
ovist_runtime::Task<std::expected<InstalledGame, CommandError>> add(std::shared_ptr<State> state,
                                                                     ovist_runtime::BlockingPool& pool,
                                                                     std::string exe_path,
                                                                     std::optional<std::string> name);
ovist_runtime::Task<std::expected<void, CommandError>> remove(std::shared_ptr<State> state, std::string game_id);

// The running program the game polling took for a fullscreen game.
struct FullscreenRef {
  std::string game;
  std::string name;
  std::optional<std::filesystem::path> exe;
};
ovist_runtime::Task<void> remember_fullscreen(std::shared_ptr<State> state, ovist_runtime::BlockingPool& pool,
                                              FullscreenRef program);

// Blocking: the entry of an added program, or none when the path has no file name.
std::optional<Resolved> resolve(const std::filesystem::path& exe, const std::optional<std::string>& name,
                                const std::optional<InstalledGame>& fullscreen, const State& state);
Resolved resolve_fullscreen(const FullscreenRef& program, const State& state);

}  // namespace ovist_recorder::installed::added
