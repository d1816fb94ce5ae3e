// The orchestrator's start-up recovery, run before its loop serves anything: claiming the record
// volume, settling the moves between this PC's volumes that a restart cut short, and reading the
// stored kill calibrations. No step stops the start: each failure is logged and the next runs.
// Each step is its family's, in that family's folder (`volume_upkeep/claim.cc`,
// `transfers/after_restart.cc`, `session_moves/settle.cc`, `maintenance/leftover_sessions.cc`,
// `peer/part_files.cc`,
// `corvane_rounds/attach.cc`);
// `recovery/recovery.cc` runs them in turn.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "protocol/games/kill_calibration.h"
#include "protocol/id.h"
#include "protocol/library/clip.h"
#include "protocol/library/transfer.h"
#include "protocol/settings/pc_settings.h"
#include "protocol/status/daemon_event.h"
#include "recorder/library/clips.h"
#include "recorder/library/library.h"
#include "recorder/volumes/mounts.h"
#include "runtime/blocking.h"
#include "runtime/broadcast.h"
#include "runtime/files/file_ops.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {

// What the recovery reads of the orchestrator's state, lent for the call.
struct RecoveryInputs {
  library::Library lib;
  ovist_runtime::broadcast::Sender<ovist_protocol::status::DaemonEvent> events;
  ovist_runtime::BlockingPool* pool = nullptr;
  std::shared_ptr<ovist_runtime::files::FileOps> files;
  ovist_protocol::DeviceId device;
  ovist_protocol::settings::PcSettings pc_settings;
  // Transfers that a task runs now; they are not touched.
  std::set<ovist_protocol::TransferId> running;
  // Where removable drives are mounted; none: no mount check before the record folder is made.
  std::shared_ptr<volumes::MountTable> mounts;
  // Run after the claim with the PC settings as they stand then (the volume refresh); gives them
  // back as it leaves them. Optional.
  std::function<ovist_runtime::Task<ovist_protocol::settings::PcSettings>(ovist_protocol::settings::PcSettings)>
      after_claim;
};

// What the orchestrator takes over afterwards.
struct RecoveryOutcome {
  // The PC settings as stored by the volume claim (rebuild the combined view from them); none
  // when they did not change or could not be stored.
  std::optional<ovist_protocol::settings::PcSettings> pc_settings;
  ovist_protocol::games::KillCalibrations kill_calibrations;
};

namespace volume_upkeep {
// Completes the volume list (the library folder becomes the record volume of an empty one),
// writes the record volume's marker, stores the PC scope when the list changed and puts this
// PC's footage without a volume on the record volume. Returns the stored settings, or none.
ovist_runtime::Task<std::optional<ovist_protocol::settings::PcSettings>> claim_record_volume(
    const RecoveryInputs& in);
}  // namespace volume_upkeep

namespace session_moves {
// Settles each session move the library stored that a restart or a power cut stopped (see
// session_moves/settle.cc): a copy goes only while the folder the library names holds every
// segment at its recorded size; where that folder is not whole and the other is, the library
// names the whole one and both are kept. Then logs each "{session}.part" working folder on this
// PC's volumes that no stored move names, and keeps it. Failures are logged.
ovist_runtime::Task<void> settle_interrupted_moves(const RecoveryInputs& in);
}  // namespace session_moves

namespace maintenance {
// Removes the session folders on this PC's volumes that the library does not name and that hold
// nothing to keep: one whose journal is marked removed (a session's delete that a power cut or a
// failure stopped after its row went), and one whose journal names the folder's own session but
// seals no segment whose file is whole, or that holds nothing but a journal naming no session
// yet (a capture's start that stopped before its first segment). Each removal is logged; every
// other folder stays. Failures are logged.
ovist_runtime::Task<void> remove_leftover_sessions(const RecoveryInputs& in);
}  // namespace maintenance

namespace transfers {
// Removes the clip derivative folders on this PC's volumes that no clip uses: the folder of a
// clip with one present copy here, whose file is there, found beside another volume's (the old
// folder of a move that ended before its removal did). Failures are logged.
ovist_runtime::Task<void> remove_unused_derivatives(const RecoveryInputs& in);
// Settles every queued or running move between this PC's volumes that no task runs: `done` when
// the clip's file already lies in the destination, else `failed` and its partial copy removed.
ovist_runtime::Task<void> recover_interrupted_moves(const RecoveryInputs& in);
// The new state of one interrupted move.
ovist_runtime::Task<ovist_protocol::library::TransferState> settle_interrupted_move(
    const RecoveryInputs& in, const ovist_protocol::library::Transfer& transfer);
// Removes what a move to `root` had written so far; failures are logged and the rest goes on.
// Also the clean-up of a cancelled move, once its file work has stopped.
ovist_runtime::Task<void> remove_partial_copy(ovist_runtime::BlockingPool& pool,
                                              std::shared_ptr<ovist_runtime::files::FileOps> files,
                                              std::filesystem::path root, ovist_protocol::ClipId clip,
                                              ovist_protocol::TransferId transfer,
                                              std::optional<std::filesystem::path> file,
                                              std::optional<std::filesystem::path> thumbnail);
// Removes what a completed move left on its source volume at `root` when a restart came before
// the old copy went: the clip's files in `clips` ("{clip}-…"), the thumbnail of the clip's
// thumbnail's name and the clip's derivative folder, each unless the clip uses it now.
ovist_runtime::Task<void> remove_replaced_copy(ovist_runtime::BlockingPool& pool,
                                               std::shared_ptr<ovist_runtime::files::FileOps> files,
                                               std::filesystem::path root, ovist_protocol::ClipId clip,
                                               std::optional<std::filesystem::path> file,
                                               std::optional<std::filesystem::path> thumbnail);
}  // namespace transfers

namespace peer {
// Looks in the `clips` folder of each root for "{clip}-{transfer}.part" files of transfers
// between PCs and removes those whose transfer has ended and is not in `running`. Part files of
// other transfers, and of transfers the library does not know, stay.
ovist_runtime::Task<void> remove_ended_fetch_parts(library::Library lib,
                                                   ovist_runtime::BlockingPool& pool,
                                                   std::shared_ptr<ovist_runtime::files::FileOps> files,
                                                   std::vector<std::filesystem::path> roots,
                                                   std::set<ovist_protocol::TransferId> running);
}  // namespace peer

namespace corvane_rounds {
// The stored calibrations; empty when none are stored or they cannot be read.
ovist_runtime::Task<ovist_protocol::games::KillCalibrations> load_kill_calibrations(
    library::Library lib);
}  // namespace corvane_rounds

namespace recovery {
// The three steps in order, `after_claim` between the first two.
ovist_runtime::Task<RecoveryOutcome> run(RecoveryInputs in);
}  // namespace recovery

}  // namespace ovist_recorder::orchestrator
