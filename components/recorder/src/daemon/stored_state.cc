// The stored-state steps of the daemon start, over the library operations that do the work.
#include "recorder/daemon/stored_state.h"

#include "recorder/installed/scan.h"
#include "recorder/library/changes.h"
#include "recorder/library/journal_replay.h"
#include "recorder/library/settings.h"
#include "runtime/log.h"

namespace ovist_recorder::daemon {
namespace {

namespace ps = ovist_protocol::settings;
namespace games = ovist_protocol::games;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

constexpr std::string_view kRoleTarget = "ovist_recorder::role";
constexpr std::string_view kSnapshotKey = "cloud_snapshot";

template <class T>
library::LibraryResult<T> fail(library::LibraryError e) {
  return std::unexpected(std::move(e));
}

// A stored list's text, or none for a missing key or a failed read.
ovist_runtime::Task<std::optional<std::string>> stored_text(library::Library lib, std::string_view key) {
  auto text = co_await lib.meta(std::string(key));
  if (!text || !*text) co_return std::nullopt;
  co_return std::move(**text);
}

constexpr std::string_view kInstalledTarget = "ovist_recorder::installed";

// The list of a stored text, or none for no text or one that is no JSON array. An entry that
// does not read is passed over and logged with the key, so the others stay (the list is written
// back whole at its next change).
std::optional<std::vector<games::Resolved>> stored_list(std::string_view key, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto read = games::read_stored_entries(*text);
  if (!read) {
    OVIST_LOG_WARN(kInstalledTarget, "a stored game list does not read; starting it empty", {"key", key},
                   {"err", read.error().display()});
    return std::nullopt;
  }
  if (read->passed_over > 0)
    OVIST_LOG_WARN(kInstalledTarget, "passed over entries of a stored game list that do not read", {"key", key},
                   {"count", read->passed_over}, {"first", read->first_fault});
  return std::move(read->entries);
}

}  // namespace

ovist_runtime::Task<library::LibraryResult<StoredRole>> read_role(library::Library lib) {
  auto stored = co_await lib.meta("device_role");
  if (!stored) co_return fail<StoredRole>(std::move(stored.error()));
  if (!*stored || **stored == "recorder") co_return StoredRole{};
  if (**stored != "storageBox") {
    OVIST_LOG_WARN(kRoleTarget, "unknown stored role; recording as usual", {"role", **stored});
    co_return StoredRole{};
  }
  auto receiving = co_await lib.meta("box_receiving");
  if (!receiving) co_return fail<StoredRole>(std::move(receiving.error()));
  co_return StoredRole{ps::DeviceRole::storage_box, *receiving && **receiving == "paused"};
}

ovist_runtime::Task<library::LibraryResult<StoredState>> restore_stored_state(
    library::Library lib, std::filesystem::path library_dir, std::shared_ptr<ovist_runtime::files::FileOps> files) {
  auto restored = co_await library::settings::restore_scopes(lib, library_dir);
  if (!restored) co_return fail<StoredState>(std::move(restored.error()));
  auto repaired = co_await library::repair_after_restart(lib, ovist_protocol::now_ms(), restored->device_id);
  if (!repaired) co_return fail<StoredState>(std::move(repaired.error()));
  // Then the journals and the cuts' files: what reached the disk before a power cut is named
  // again before anything else reads the library.
  const auto& disk = restored->scopes.pc.disk;
  std::vector<std::filesystem::path> roots{library_dir};
  if (!disk.library_dir.empty()) roots.emplace_back(disk.library_dir);
  for (const auto& v : disk.volumes.value_or(std::vector<ovist_protocol::library::StorageVolume>{}))
    roots.emplace_back(v.path);
  auto replayed = co_await library::replay_journals(lib, std::move(roots), disk.volumes.value_or(
                                                        std::vector<ovist_protocol::library::StorageVolume>{}),
                                                    restored->device_id, ovist_protocol::now_ms(), std::move(files));
  if (!replayed) co_return fail<StoredState>(std::move(replayed.error()));
  // What it changed reaches the change log as the repair's changes do.
  repaired->ended_sessions.insert(repaired->ended_sessions.end(), replayed->sessions.begin(), replayed->sessions.end());
  repaired->failed_clips.insert(repaired->failed_clips.end(), replayed->clips.begin(), replayed->clips.end());
  auto role = co_await read_role(lib);
  if (!role) co_return fail<StoredState>(std::move(role.error()));
  co_return StoredState{restored->device_id, *role, std::move(restored->scopes), restored->account_updated_at,
                        std::move(*repaired), std::move(replayed->clips)};
}

// In both, the library and the work are named before their awaits: GCC 12 mishandles a call or a
// lambda within a co_await's operand here.
ovist_runtime::Task<void> restore_added_lists(std::shared_ptr<installed::State> state) {
  const library::Library lib = state->library();
  auto added = co_await stored_text(lib, games::kAddedGamesKey);
  auto fullscreen = co_await stored_text(lib, games::kFullscreenGamesKey);
  auto restore = [state, added = std::move(added), fullscreen = std::move(fullscreen)] {
    state->set_added(stored_list(games::kAddedGamesKey, added).value_or(std::vector<games::Resolved>{}),
                     stored_list(games::kFullscreenGamesKey, fullscreen).value_or(std::vector<games::Resolved>{}));
    return true;
  };
  (void)co_await state->off_runtime(std::move(restore));
}

ovist_runtime::Task<void> restore_scanned_list(std::shared_ptr<installed::State> state) {
  const library::Library lib = state->library();
  auto scanned = co_await stored_text(lib, games::kInstalledGamesKey);
  auto restore = [state, scanned = std::move(scanned)] {
    // Until the first scan ends, the stored list is what clients see.
    if (auto list = stored_list(games::kInstalledGamesKey, scanned)) state->restore_scanned(std::move(*list));
    return true;
  };
  (void)co_await state->off_runtime(std::move(restore));
}

ovist_runtime::Task<void> restore_and_scan_installed(std::shared_ptr<installed::State> state) {
  co_await restore_scanned_list(state);
  co_await installed::scan(std::move(state));
}

ovist_runtime::Task<library::LibraryResult<std::optional<library::cloud_link::CloudLink>>> restore_cloud_link(
    library::Library lib, bool sync_clip_list, library::RepairReport repaired) {
  using Link = std::optional<library::cloud_link::CloudLink>;
  auto link = co_await library::cloud_link::read(lib);
  if (!link) co_return fail<Link>(std::move(link.error()));
  if (!*link || !sync_clip_list) co_return std::move(*link);
  auto taken = co_await lib.meta(std::string(kSnapshotKey));
  if (!taken) co_return fail<Link>(std::move(taken.error()));
  const bool emit = !taken->has_value();
  if (auto on = co_await library::changes::snapshot(lib, emit, std::move(repaired)); !on)
    co_return fail<Link>(std::move(on.error()));
  if (emit)
    if (auto marked = co_await lib.set_meta(std::string(kSnapshotKey), std::string("1")); !marked)
      co_return fail<Link>(std::move(marked.error()));
  co_return std::move(*link);
}

ovist_runtime::Task<void> prune_fullscreen(std::shared_ptr<installed::State> state, std::vector<std::string> never) {
  auto editing = co_await state->edit_lock().acquire();
  const bool shrank = state->edit_fullscreen([&](std::vector<games::Resolved>& list) {
    const auto before = list.size();
    games::remove_by_exe_names(list, never);
    return list.size() < before;
  });
  if (shrank) co_await installed::added::remember(state);
}

ovist_runtime::Task<void> watch_added_games(ovist_runtime::broadcast::Receiver<DaemonEvent> events,
                                            std::shared_ptr<installed::State> state,
                                            std::shared_ptr<installed::SharedFullscreen> fullscreen) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) {
      if (std::holds_alternative<ovist_runtime::broadcast::Closed>(event.error())) co_return;
      continue;  // lagged: go on with what is still held
    }
    const auto* changed = event->get<DaemonEventKinds::AccountSettingsChanged>();
    if (!changed) continue;
    auto setting = changed->settings.fullscreen;
    co_await prune_fullscreen(state, setting.never);
    installed::set_fullscreen_settings(*fullscreen, std::move(setting));
  }
}

}  // namespace ovist_recorder::daemon
