// What the daemon start hands to `orchestrator::spawn`: the settings, the configuration, the
// library, the media backend, the event bus and the shared handles that the orchestrator keeps.
#pragma once

#include <memory>
#include <optional>

#include "protocol/id.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/pc_settings.h"
#include "protocol/status/recorder_state.h"
#include "recorder/cloud/upload_pause.h"
#include "recorder/config/daemon_config.h"
#include "recorder/events/event_stream.h"
#include "recorder/library/library.h"
#include "recorder/media/backend.h"
#include "recorder/sounds/cue_player.h"
#include "runtime/blocking.h"

// Handles whose types belong to the cloud side and the audio desk; the orchestrator only
// passes them on.
namespace ovist_recorder::cloud {
struct LinkState;
}  // namespace ovist_recorder::cloud
namespace ovist_recorder::audio_desk {
struct DeskHandle;
}  // namespace ovist_recorder::audio_desk

namespace ovist_recorder::orchestrator {

struct OrchestratorDeps {
  ovist_protocol::settings::PcSettings pc_settings;
  ovist_protocol::settings::AccountSettings account_settings;
  config::DaemonConfig config;
  library::Library library;
  std::shared_ptr<media::MediaBackend> backend;
  events::EventStream events;
  // The blocking pool for work outside the library (checksums, file checks); must outlive the
  // orchestrator.
  ovist_runtime::BlockingPool* blocking = nullptr;
  // The cloud link state, shared with the cloud side; may be null until it exists.
  std::shared_ptr<cloud::LinkState> cloud_link;
  std::shared_ptr<cloud::UploadPauseSwitch> upload_pause;
  std::shared_ptr<audio_desk::DeskHandle> audio_desk;
  std::shared_ptr<sounds::CuePlayer> sounds;
  ovist_protocol::DeviceId device_id;
  // The storage-box receiving state read at start-up; none on a recorder.
  std::optional<ovist_protocol::status::BufferState> receiving;
};

}  // namespace ovist_recorder::orchestrator
