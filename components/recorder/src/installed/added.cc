/*
 * Keeps the lists of games added by hand and of programs seen fullscreen. Adding checks the path,
 * looks for an entry that already stands for the same file, resolves id, name and icon, then
 * changes the lists and has them remembered. File access runs as jobs on the blocking pool, while
 * the coroutines hold the state's edit lock from looking at the lists until the change is
 * remembered. A program first seen fullscreen moves to the added list when someone adds it.
 */
#include "recorder/installed/added.h"

#include <sys/stat.h>

#include <optional>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include <fmt/format.h>

#include "input/pe/pe_file.h"
#include "protocol/text/utf8.h"
#include "recorder/installed/icons.h"
#include "recorder/installed/matching.h"
#include "recorder/installed/names.h"
#include "recorder/installed/text.h"
#include "runtime/log.h"

namespace ovist_recorder::installed::added {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "ovist_recorder::installed::added";

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  // Two digits per byte, zero-padded, so the 32 digest bytes always give 64 characters.
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Completes an entry whose id, name and launcher are already set. The icon is cached under the
// game id, so the id must be final before this runs.
Resolved entry_for(const fs::path& exe, InstalledGame game, const State& state) {
  game.exe = text::path_text(exe);
  game.install_path = exe.has_parent_path() ? text::path_text(exe.parent_path()) : std::string();
  Resolved out;
  if (auto icon = icons::cache_exe_icon(game.game.value, std::nullopt, exe, *state.config().probe, state.config().icons_dir)) {
    game.icon = icon->icon;
    out.icon_file = text::path_text(icon->file);
  } else {
    // An entry without a cached icon must not keep one that came with the game passed in.
    game.icon.reset();
  }
  out.game = std::move(game);
  return out;
}

enum class PathCheck { ok, not_exe, missing, not_a_file };

// The result of check_path; kind is filled only for not_a_file, and it points at string literals,
// so it can be passed between threads freely.
struct Checked {
  PathCheck check = PathCheck::ok;
  // What the path names instead of a file, for `not_a_file`: "a folder", "a named pipe", ...
  std::string_view kind;
};

// What a path that names something other than a regular file names, as a person would call it.
std::string_view kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "something other than a file";
}

// Blocking: an existing .exe file, or an executable ELF file.
Checked check_path(const fs::path& path) {
  // An empty path or one ending in a slash has no file name.
  if (!path.has_filename()) return {PathCheck::not_exe, {}};
  const bool exe_name = text::iequals_ascii(text::path_text(path.extension()), ".exe");
  struct stat st {};
  // stat follows links, so a link to a regular file counts as that file.
  const bool found = ::stat(path.c_str(), &st) == 0;
  const bool exists = found && S_ISREG(st.st_mode);
  if (exe_name) {
    if (exists) return {PathCheck::ok, {}};
    // Only a name ending in .exe gets the precise reason, either missing or what is there instead.
    return found ? Checked{PathCheck::not_a_file, kind_of(st.st_mode)} : Checked{PathCheck::missing, {}};
  }
  // Without the .exe ending, the file needs an execute bit for someone and an ELF header. Whatever
  // fails here, a missing file included, is reported as not_exe.
  if (exists && (st.st_mode & 0111) && ovist_input::pe::is_elf(path)) return {PathCheck::ok, {}};
  return {PathCheck::not_exe, {}};
}

// Blocking: the file a path names, as its device and inode, once links are followed; none for a
// path that names no file.
std::optional<std::pair<dev_t, ino_t>> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

std::string game_id(std::string_view path) {
  // Depends only on the normalised path, so adding the same path again gives the same id. The
  // first 12 of the 64 hex digits are kept, which makes ids like "added-" plus 12 characters.
  return "added-" + sha256_hex(matching::path_key(ovist_protocol::text::lossy_utf8(path))).substr(0, 12);
}

bool same_exe(const InstalledGame& entry, std::string_view path) {
  // Both sides go through the same normalisation as game_id. An entry without an exe matches no
  // path.
  return entry.exe && matching::path_key(ovist_protocol::text::lossy_utf8(*entry.exe)) ==
                          matching::path_key(ovist_protocol::text::lossy_utf8(path));
}

// The identity comes from the catalog first, then from an earlier fullscreen entry, and last from
// the path and the exe's version information. Reads files, so it belongs on the blocking pool.
std::optional<Resolved> resolve(const fs::path& exe, const std::optional<std::string>& name,
                                const std::optional<InstalledGame>& fullscreen, const State& state) {
  if (!exe.has_filename()) return std::nullopt;
  InstalledGame g;
  g.launcher = Launcher::added;
  if (auto match = matching::match_exe(state.config().catalog, exe)) {
    g.game = ovist_protocol::GameId(match->game->id);
    g.name = match->game->name;
    g.catalogued = true;
    g.events = match->game->pack != nullptr;
  } else if (fullscreen) {
    // Keeping the id of the fullscreen entry lets add find that entry by id and drop it.
    g.game = fullscreen->game;
    g.name = fullscreen->name;
  } else {
    g.game = ovist_protocol::GameId(game_id(text::path_text(exe)));
    g.name = exe_display_name(state.config().probe->exe_version_info(exe), exe);
  }
  // A name given by the caller beats all three sources but changes only the name, not the id. A
  // blank one is ignored.
  if (name && !text::trim(*name).empty()) g.name = text::trim(*name);
  return entry_for(exe, std::move(g), state);
}

Resolved resolve_fullscreen(const FullscreenRef& program, const State& state) {
  InstalledGame g;
  g.game = ovist_protocol::GameId(program.game);
  g.name = program.name;
  g.launcher = Launcher::fullscreen;
  // The caller must have made sure that exe is set, as remember_fullscreen does.
  return entry_for(*program.exe, std::move(g), state);
}

ovist_runtime::Task<std::expected<InstalledGame, CommandError>> add(std::shared_ptr<State> state,
                                                                     ovist_runtime::BlockingPool& pool,
                                                                     std::string exe_path,
                                                                     std::optional<std::string> name) {
  const fs::path path(text::trim(exe_path));
  // The path is checked before the edit lock is taken, so a slow disk or a bad path does not hold
  // up other edits.
  auto check_job = pool.spawn([path] { return check_path(path); });
  auto checked = co_await check_job.join();
  if (!checked) co_return std::unexpected(CommandError::internal(fmt::format("the game could not be added: {}", checked.error().message())));
  if (checked->check == PathCheck::not_exe) co_return std::unexpected(CommandError::bad_request(fmt::format("{} is not an .exe file", exe_path)));
  if (checked->check == PathCheck::missing) co_return std::unexpected(CommandError::bad_request(fmt::format("{} does not exist", exe_path)));
  if (checked->check == PathCheck::not_a_file) {
    co_return std::unexpected(CommandError::bad_request(fmt::format("{} is {}, not an .exe file", exe_path, checked->kind)));
  }
  const std::string path_text = text::path_text(path);
  // Held until the coroutine ends, across every wait below. Otherwise two calls for the same file
  // could both find nothing listed and both add it.
  auto editing = co_await state->edit_lock().acquire();
  // The same file named another way (a link such as ~/.steam/steam, or another letter case on a
  // file system that ignores case) is the entry already listed, not a second one; two files whose
  // paths differ only in case are two programs.
  std::vector<InstalledGame> listed, seen_fullscreen;
  // Fullscreen entries are kept apart because a match there does not end the call; it only
  // supplies the id and name for the new entry.
  for (const auto& r : state->combined())
    if (r.game.launcher != Launcher::fullscreen) listed.push_back(r.game);
  for (const auto& r : state->fullscreen()) seen_fullscreen.push_back(r.game);
  auto same_job = pool.spawn([path, path_text, listed = std::move(listed), seen_fullscreen = std::move(seen_fullscreen)] {
    // None if the file has vanished since the check, in which case only the paths are compared.
    const auto mine = file_identity(path);
    const auto first_same = [&](const std::vector<InstalledGame>& games) -> std::optional<InstalledGame> {
      for (const auto& g : games)
        if (same_exe(g, path_text) || (mine && g.exe && file_identity(fs::path(*g.exe)) == mine)) return g;
      return std::nullopt;
    };
    return std::pair{first_same(listed), first_same(seen_fullscreen)};
  });
  auto same = co_await same_job.join();
  if (!same) co_return std::unexpected(CommandError::internal(fmt::format("the game could not be added: {}", same.error().message())));
  // The listed entry is returned unchanged, and a name passed to this call is not applied to it.
  if (same->first) co_return *same->first;
  std::optional<InstalledGame> from_fullscreen = std::move(same->second);
  auto job = pool.spawn([path, name, from_fullscreen, state] { return resolve(path, name, from_fullscreen, *state); });
  auto resolved = co_await job.join();
  if (!resolved)
    co_return std::unexpected(CommandError::internal(fmt::format("the game could not be added: {}", resolved.error().message())));
  // The outer result says whether the job ran, the inner one whether resolve accepted the path.
  if (!*resolved) co_return std::unexpected(CommandError::bad_request(fmt::format("{} is not an .exe file", exe_path)));
  Resolved entry = std::move(**resolved);
  const auto id = entry.game.game;
  state->edit_added([&](std::vector<Resolved>& list) {
    // An id can already be listed under another file, for example when two copies match the same
    // catalog game. The new entry then replaces the old one.
    std::erase_if(list, [&](const Resolved& r) { return r.game.game == id; });
    list.push_back(entry);
  });
  // Takes the program out of the fullscreen list, so that one id does not stand in both.
  state->edit_fullscreen([&](std::vector<Resolved>& list) {
    std::erase_if(list, [&](const Resolved& r) { return r.game.game == id; });
  });
  co_await remember(state);
  OVIST_LOG_INFO(kTarget, "game added", {"game", id.value});
  co_return entry.game;
}

ovist_runtime::Task<std::expected<void, CommandError>> remove(std::shared_ptr<State> state, std::string id) {
  auto editing = co_await state->edit_lock().acquire();
  // Looks only at the added list, so the id of a game found another way gives not_found, and
  // nothing is remembered in that case.
  const bool removed = state->edit_added([&](std::vector<Resolved>& list) {
    return std::erase_if(list, [&](const Resolved& r) { return r.game.game.value == id; }) > 0;
  });
  if (!removed) co_return std::unexpected(CommandError::not_found(fmt::format("{} is not an added game", id)));
  co_await remember(state);
  co_return std::expected<void, CommandError>{};
}

ovist_runtime::Task<void> remember_fullscreen(std::shared_ptr<State> state, ovist_runtime::BlockingPool& pool,
                                              FullscreenRef program) {
  if (!program.exe) co_return;
  auto editing = co_await state->edit_lock().acquire();
  // Checked under the edit lock, so two reports of the same program add one entry, and a game
  // already listed from any source is left alone.
  for (const auto& r : state->combined())
    if (r.game.game.value == program.game) co_return;
  auto job = pool.spawn([program, state] { return resolve_fullscreen(program, *state); });
  auto resolved = co_await job.join();
  // If the job fails, the lists stay as they were.
  if (!resolved) co_return;
  state->edit_fullscreen([&](std::vector<Resolved>& list) { list.push_back(std::move(*resolved)); });
  co_await remember(state);
}

}  // namespace ovist_recorder::installed::added
