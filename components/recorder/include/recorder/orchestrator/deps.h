// What the daemon start hands to `orchestrator::spawn`: the settings, the configuration, the
// library, the media backend, the event bus and the shared handles that the orchestrator keeps.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/id.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/pc_settings.h"
#include "protocol/status/hotkeys_status.h"
#include "protocol/status/recorder_state.h"
#include "recorder/cloud/upload_pause.h"
#include "recorder/cloud/upload_status.h"
#include "recorder/config/daemon_config.h"
#include "recorder/events/event_stream.h"
#include "recorder/hotkeys/service.h"
#include "recorder/library/library.h"
#include "recorder/media/backend.h"
#include "recorder/sounds/cue_player.h"
#include "recorder/volumes/disk_space.h"
#include "recorder/volumes/mounts.h"
#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"

// Handles whose types belong to the cloud side and the audio desk; the orchestrator only
// passes them on.
namespace ovist_recorder::cloud {
class CloudHandle;
}  // namespace ovist_recorder::cloud
namespace ovist_recorder::sounds {
struct SoundCues;
}  // namespace ovist_recorder::sounds
namespace ovist_recorder::audio_desk {
class AudioDesk;
}  // namespace ovist_recorder::audio_desk
namespace ovist_recorder::derivatives {
class StripCache;
}  // namespace ovist_recorder::derivatives
namespace ovist_recorder::corvane {
class CorvaneService;
}  // namespace ovist_recorder::corvane

namespace ovist_recorder::orchestrator {

namespace game_events {
class EventSourceProvider;
}  // namespace game_events

// Built from the library handle (which has no empty state); the rest is set member by member.
struct OrchestratorDeps {
  explicit OrchestratorDeps(library::Library lib) : library(std::move(lib)) {}

  ovist_protocol::settings::PcSettings pc_settings;
  ovist_protocol::settings::AccountSettings account_settings;
  config::DaemonConfig config;
  library::Library library;
  std::shared_ptr<media::MediaBackend> backend;
  events::EventStream events;
  // The blocking pool for work outside the library (checksums, file checks); must outlive the
  // orchestrator.
  ovist_runtime::BlockingPool* blocking = nullptr;
  // Every file write and delete of the start-up recovery; null means the real file system.
  std::shared_ptr<ovist_runtime::files::FileOps> files;
  // The cloud side's shared state (link, role); may be null until it exists.
  std::shared_ptr<cloud::CloudHandle> cloud_link;
  std::shared_ptr<cloud::UploadPauseSwitch> upload_pause;
  // Tells the upload worker that new upload work exists; may be null.
  std::shared_ptr<ovist_runtime::sync::Notify> upload_wakeup;
  // The upload worker's latest status; a new empty one when null.
  std::shared_ptr<cloud::UploadStatusCell> upload_status;
  std::shared_ptr<audio_desk::AudioDesk> audio_desk;
  std::shared_ptr<sounds::CuePlayer> sounds;
  // The sound-cue task's handle (its settings follow settings changes); may be null.
  std::shared_ptr<sounds::SoundCues> sound_cues;
  ovist_protocol::DeviceId device_id;
  // The running hotkey service; null with hotkeys off.
  std::shared_ptr<hotkeys::HotkeyService> hotkey_service;
  // What the hotkeys listen through, for the status; none with hotkeys off.
  std::optional<ovist_protocol::status::HotkeysStatus> hotkeys_status;
  // The storage-box receiving state read at start-up; none on a recorder.
  std::optional<ovist_protocol::status::BufferState> receiving;
  // The session strips the local API serves, shared with its derivative routes; one of its own
  // when null.
  std::shared_ptr<derivatives::StripCache> strips;
  // Extra event sources for every engine; none outside simulated mode.
  std::vector<std::shared_ptr<game_events::EventSourceProvider>> event_source_providers;
  // The Corvane account link; its commands are refused and no rounds are looked up when null.
  std::shared_ptr<corvane::CorvaneService> corvane;
  // The drive figures and the mount table of the volume code; the real ones when null.
  std::shared_ptr<volumes::DiskSpace> disk_space;
  std::shared_ptr<volumes::MountTable> mounts;
  // The wall clock of maintenance; the system clock when empty.
  std::function<ovist_protocol::UnixMillis()> clock;
  // The clips the start-up replay took back as ready (their cut had finished before the
  // restart): each gets a finished cut's follow-up once the recovery is over.
  std::vector<ovist_protocol::ClipId> taken_back_clips;
  // Told the folders footage may lie in whenever they change (the library folder setting, every
  // volume's configured and found folder), so that the local API serves their files. Called on
  // the orchestrator task; must return at once. May be empty.
  std::function<void(std::vector<std::filesystem::path>)> footage_folders;
};

}  // namespace ovist_recorder::orchestrator
