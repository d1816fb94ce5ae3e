// Building the state record from what the daemon start hands over.
#include "recorder/orchestrator/state.h"

#include <algorithm>

#include "recorder/audio_programs/audio_programs.h"
#include "recorder/derivatives/strip_cache.h"
#include "recorder/orchestrator/peer/leg.h"

namespace ovist_recorder::orchestrator {

Orchestrator::Orchestrator(OrchestratorDeps deps, ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox_tx)
    : settings(ovist_protocol::settings::Settings::from_scopes(deps.pc_settings, deps.account_settings)),
      pc_settings(std::move(deps.pc_settings)),
      account_settings(std::move(deps.account_settings)),
      config(std::move(deps.config)),
      last_status_at(std::chrono::steady_clock::now()),
      library(std::move(deps.library)),
      backend(std::move(deps.backend)),
      events(std::move(deps.events)),
      inbox(std::move(inbox_tx)),
      blocking(deps.blocking),
      files(deps.files ? std::move(deps.files) : std::make_shared<ovist_runtime::files::PosixFileOps>()),
      cloud_link(std::move(deps.cloud_link)),
      upload_pause(deps.upload_pause ? std::move(deps.upload_pause) : std::make_shared<cloud::UploadPauseSwitch>()),
      audio_desk(std::move(deps.audio_desk)),
      program_icons(deps.program_icons ? std::move(deps.program_icons) : std::make_shared<audio_programs::IconRegistry>()),
      installed(std::move(deps.installed)),
      sounds(std::move(deps.sounds)),
      device_id(deps.device_id),
      receiving(deps.receiving),
      job_permits(std::make_shared<JobPermits>(config.job_permits)) {
  disk.path = pc_settings.disk.library_dir;
  strips = deps.strips ? std::move(deps.strips) : std::make_shared<::ovist_recorder::derivatives::StripCache>();
  upload_wakeup = std::move(deps.upload_wakeup);
  sound_cues = std::move(deps.sound_cues);
  hotkey_service = std::move(deps.hotkey_service);
  event_source_providers = std::move(deps.event_source_providers);
  corvane = std::move(deps.corvane);
  upload_status = deps.upload_status ? std::move(deps.upload_status) : std::make_shared<cloud::UploadStatusCell>();
  disk_space = deps.disk_space ? std::move(deps.disk_space) : std::make_shared<::ovist_recorder::volumes::StatvfsDiskSpace>();
  mounts = deps.mounts ? std::move(deps.mounts) : std::make_shared<::ovist_recorder::volumes::ProcMountTable>();
  clock = deps.clock ? std::move(deps.clock) : std::function<ovist_protocol::UnixMillis()>(&ovist_protocol::now_ms);
  if (blocking) peer_leg_task = peer::leg_task(peer::LegServices{blocking});
}

}  // namespace ovist_recorder::orchestrator
