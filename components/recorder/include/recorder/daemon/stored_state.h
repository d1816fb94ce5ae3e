// What the daemon start brings back from the library before it serves anyone: the repair of work
// the previous run left unfinished, the device identity and role, the settings scopes, the
// installed-games lists, the cloud link with its one-time catalog snapshot and the account-link
// entries; and the task that keeps the fullscreen-games list in step with the account settings.
// The steps run on the daemon-start task in the start's order, each awaited before the next.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/quantities.h"
#include "protocol/settings/device_role.h"
#include "protocol/settings/settings.h"
#include "protocol/status/daemon_event.h"
#include "recorder/installed/fullscreen_setting.h"
#include "recorder/installed/state.h"
#include "recorder/library/cloud_link.h"
#include "recorder/library/library.h"
#include "recorder/library/repair.h"
#include "runtime/blocking.h"
#include "runtime/broadcast.h"
#include "runtime/files/file_ops.h"
#include "runtime/task.h"

namespace ovist_recorder::daemon {

struct StoredRole {
  ovist_protocol::settings::DeviceRole role = ovist_protocol::settings::DeviceRole::recorder;
  bool receiving_paused = false;  // storage box only
  bool operator==(const StoredRole&) const = default;
};

struct StoredState {
  ovist_protocol::DeviceId device_id;
  StoredRole role;
  ovist_protocol::settings::Scopes scopes;
  ovist_protocol::UnixMillis account_updated_at;
  // What the repair changed, for the change log when the cloud link switches it on.
  library::RepairReport repaired;
  // The clips the replay of the journals took back as ready, for the orchestrator's follow-up.
  std::vector<ovist_protocol::ClipId> taken_back_clips;
};

// Device identity and settings scopes (a missing scope rebuilt, the old combined row removed,
// the PC scope brought up to date), the repair after a restart, the replay of the journals (its
// file calls through `files`, the real ones when null), then the role. Any library failure stops
// the start with that error.
ovist_runtime::Task<library::LibraryResult<StoredState>> restore_stored_state(
    library::Library lib, std::filesystem::path library_dir, std::shared_ptr<ovist_runtime::files::FileOps> files = nullptr);

// `device_role` (and `box_receiving` for a storage box); an unknown value is logged and read as
// the recorder role.
ovist_runtime::Task<library::LibraryResult<StoredRole>> read_role(library::Library lib);

// Puts the stored added and fullscreen lists into a new state. Nothing here stops the start: a
// missing, unreadable or unparsable value restores an empty list.
ovist_runtime::Task<void> restore_added_lists(std::shared_ptr<installed::State> state);
// Puts the stored installed list into the state as its scanned list, unless a scan listed games
// first; a missing, unreadable or unparsable value restores none.
ovist_runtime::Task<void> restore_scanned_list(std::shared_ptr<installed::State> state);
// The stored installed list, then the start-up scan pass: spawned, off the start, since the list
// may hold hundreds of thousands of games and the pass waits for the launchers.
ovist_runtime::Task<void> restore_and_scan_installed(std::shared_ptr<installed::State> state);

// The stored cloud link. When linked with `syncClipList` on, switches the change log on in one
// transaction with the one-time catalog snapshot (then `cloud_snapshot` = "1"), or, once that was
// taken, with what the repair changed. A library failure stops the start.
ovist_runtime::Task<library::LibraryResult<std::optional<library::cloud_link::CloudLink>>> restore_cloud_link(
    library::Library lib, bool sync_clip_list, library::RepairReport repaired);

// Drops from the fullscreen list the entries whose executable's file name is in `never` (names
// trimmed, ASCII case ignored); when the list got shorter, stores both user lists.
ovist_runtime::Task<void> prune_fullscreen(std::shared_ptr<installed::State> state, std::vector<std::string> never);

// On each `accountSettingsChanged`: prunes the fullscreen list with the new `never` list, then
// replaces the shared fullscreen setting. Other events are ignored; after a lag it goes on with
// what the subscription still holds; it ends when the event channel closes.
ovist_runtime::Task<void> watch_added_games(ovist_runtime::broadcast::Receiver<ovist_protocol::status::DaemonEvent> events,
                                            std::shared_ptr<installed::State> state,
                                            std::shared_ptr<installed::SharedFullscreen> fullscreen);

}  // namespace ovist_recorder::daemon
