// Building the state record from what the daemon start hands over.
#include "orchestrator/state.h"

#include <algorithm>

#include "recorder/derivatives/strip_cache.h"
#include "orchestrator/peer/leg.h"

namespace ovist_recorder::orchestrator {

// Fills the state record from one OrchestratorDeps in two steps. The services constructor takes it
// by reference and moves the shared handles out, putting a default where certain optional ones
// were left empty; the Orchestrator constructor then takes the settings and start-up status values
// from the same object. A field moved out in the first step must not be read from deps in the
// second.
OrchestratorServices::OrchestratorServices(OrchestratorDeps& deps,
                                           ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox_tx)
    : config(std::move(deps.config)),
      library(std::move(deps.library)),
      backend(std::move(deps.backend)),
      events(std::move(deps.events)),
      inbox(std::move(inbox_tx)),
      blocking(deps.blocking),
      files(deps.files ? std::move(deps.files) : std::make_shared<ovist_runtime::files::PosixFileOps>()),
      cloud_link(std::move(deps.cloud_link)),
      upload_pause(deps.upload_pause ? std::move(deps.upload_pause) : std::make_shared<cloud::UploadPauseSwitch>()),
      upload_wakeup(std::move(deps.upload_wakeup)),
      upload_status(deps.upload_status ? std::move(deps.upload_status) : std::make_shared<cloud::UploadStatusCell>()),
      audio_desk(std::move(deps.audio_desk)),
      sounds(std::move(deps.sounds)),
      sound_cues(std::move(deps.sound_cues)),
      device_id(deps.device_id),
      disk_space(deps.disk_space ? std::move(deps.disk_space) : std::make_shared<volumes::StatvfsDiskSpace>()),
      mounts(deps.mounts ? std::move(deps.mounts) : std::make_shared<volumes::ProcMountTable>()),
      clock(deps.clock ? std::move(deps.clock) : std::function<ovist_protocol::UnixMillis()>(&ovist_protocol::now_ms)),
      event_source_providers(std::move(deps.event_source_providers)),
      corvane(std::move(deps.corvane)),
      strips(deps.strips ? std::move(deps.strips) : std::make_shared<derivatives::StripCache>()),
      hotkey_service(std::move(deps.hotkey_service)),
      footage_folders(std::move(deps.footage_folders)) {
  // Without a blocking pool peer_leg_task stays empty, which is how the record says that no peer
  // leg can run.
  if (blocking) peer_leg_task = peer::leg_task(peer::LegServices{blocking});
}

// Bases are built in declaration order, so job_permits is read from the config member already
// filled, not from deps.config, which has been moved from. Within SettingsState the braces
// evaluate left to right: from_scopes reads both scopes before they are moved.
Orchestrator::Orchestrator(OrchestratorDeps deps, ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox_tx)
    : OrchestratorServices(deps, std::move(inbox_tx)),
      SettingsState{ovist_protocol::settings::Settings::from_scopes(deps.pc_settings, deps.account_settings),
                    std::move(deps.pc_settings), std::move(deps.account_settings)},
      ClipJobState(std::make_shared<clips::JobPermits>(config.job_permits)) {
  // Starts the one-second spacing of publish_status_if_due at construction; a direct
  // publish_status still sends at once, since last_status is empty.
  last_status_at = std::chrono::steady_clock::now();
  disk.path = pc_settings.disk.library_dir;
  receiving = deps.receiving;
  hotkeys_status = deps.hotkeys_status;
  taken_back_clips = std::move(deps.taken_back_clips);
  // The session folders, their journals and their segments' removals go through the file seam
  // as every other footage file call does.
  segment_indexes = library::segment_store::SegmentIndexes(files);
}

}  // namespace ovist_recorder::orchestrator
