// The recorder's state record, owned by the orchestrator task and changed only there, one
// message at a time. Other tasks reach it through the request channel (`recorder/inbox/`).
// The record is held by family; each family's code is the folder of src/orchestrator/ named
// after its namespace (clips/, capture/, transfers/, volume_upkeep/, ...), and only the run loop,
// the message handling, this record, its publication (`status.h`) and the start stay at the
// folder's root.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "protocol/games/kill_calibration.h"
#include "protocol/id.h"
#include "protocol/library/transfer.h"
#include "protocol/library/volume_status.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/pc_settings.h"
#include "protocol/settings/settings.h"
#include "protocol/status/capture_stats.h"
#include "protocol/status/disk_info.h"
#include "protocol/status/encoder_info.h"
#include "protocol/status/gpu_info.h"
#include "protocol/status/media_runtime.h"
#include "protocol/status/recorder_state.h"
#include "protocol/status/recorder_status.h"
#include "recorder/hotkeys/service.h"
#include "recorder/inbox/inputs.h"
#include "recorder/inbox/message.h"
#include "recorder/library/segment_store.h"
#include "recorder/orchestrator/deps.h"
#include "recorder/presence/presence.h"
#include "recorder/volumes/disk_space.h"
#include "recorder/volumes/mounts.h"
#include "runtime/files/file_ops.h"
#include "runtime/mpsc.h"
#include "runtime/semaphore.h"
#include "runtime/task.h"
#include "orchestrator/capture/capture_record.h"
#include "orchestrator/clips/cut_queue_entry.h"
#include "orchestrator/clips/job_permits.h"
#include "orchestrator/clips/jobs.h"
#include "orchestrator/derivative_runs/queues.h"
#include "orchestrator/peer/leg_job.h"
#include "orchestrator/removals/removals_under_way.h"
#include "orchestrator/volume_upkeep/volume_calls.h"

namespace ovist_recorder::orchestrator {

namespace game_events {
class EventSourceProvider;
}  // namespace game_events
namespace transfers {
class FileGate;
}  // namespace transfers

// A transfer or peer leg that a task of this PC carries out.
struct RunningTransfer {
  ovist_protocol::library::Transfer transfer;
  ovist_runtime::JoinHandle<void> task;
  // The progress last published.
  float last_progress = 0;
  // A copy between this PC's volumes: the task's file seam and the target volume's folder, so a
  // cancel can stop its file work and remove what it wrote. None for other transfers.
  std::shared_ptr<transfers::FileGate> gate;
  std::optional<std::filesystem::path> target_root;
};

// A cancelled copy whose clean-up runs beside the orchestrator's task: it waits for the file
// call the stopped copy still had under way, then removes what the copy wrote. Until it has
// ended the clip takes no new transfer, which would write where the clean-up removes.
struct StoppingTransfer {
  ovist_protocol::ClipId clip;
  ovist_runtime::JoinHandle<void> cleanup;
};

// What the orchestrator is given once, at its start, and never replaces: the shared handles of
// the recorder's other parts, its own inbox and executor.
struct OrchestratorServices {
  OrchestratorServices(OrchestratorDeps& deps, ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox);

  config::DaemonConfig config;
  library::Library library;
  std::shared_ptr<media::MediaBackend> backend;
  events::EventStream events;
  // Handed to the tasks that report back.
  ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox;
  ovist_runtime::BlockingPool* blocking = nullptr;
  std::shared_ptr<ovist_runtime::files::FileOps> files;
  std::shared_ptr<cloud::CloudHandle> cloud_link;
  std::shared_ptr<cloud::UploadPauseSwitch> upload_pause;
  std::shared_ptr<ovist_runtime::sync::Notify> upload_wakeup;
  std::shared_ptr<cloud::UploadStatusCell> upload_status;
  std::shared_ptr<audio_desk::AudioDesk> audio_desk;
  std::shared_ptr<sounds::CuePlayer> sounds;
  std::shared_ptr<sounds::SoundCues> sound_cues;
  ovist_protocol::DeviceId device_id;
  // Woken when new session statistics were kept while the cloud is linked; may be null.
  std::shared_ptr<ovist_runtime::sync::Notify> stats_wakeup;
  // The drive figures of a folder, and the mount points; blocking, called on the pool. Never null.
  std::shared_ptr<volumes::DiskSpace> disk_space;
  std::shared_ptr<volumes::MountTable> mounts;
  // The wall clock of maintenance and the volume refresh; never empty.
  std::function<ovist_protocol::UnixMillis()> clock;
  // Extra event sources for every engine, in order (the scripted demo in simulated mode).
  std::vector<std::shared_ptr<game_events::EventSourceProvider>> event_source_providers;
  // The Corvane account link; may be null.
  std::shared_ptr<corvane::CorvaneService> corvane;
  // What a started peer leg runs; none in a build without the relay legs (their commands are
  // then refused before they write anything).
  peer::LegTask peer_leg_task;
  std::shared_ptr<derivatives::StripCache> strips;
  // The running hotkey service; none with hotkeys off.
  std::shared_ptr<hotkeys::HotkeyService> hotkey_service;
  // Where the orchestrator spawns its tasks; set when its task starts.
  ovist_runtime::Executor executor;
  // See OrchestratorDeps; `volume_upkeep::name_footage_folders` calls it.
  std::function<void(std::vector<std::filesystem::path>)> footage_folders;
};

// The settings in force, whole and by scope.
struct SettingsState {
  ovist_protocol::settings::Settings settings;
  ovist_protocol::settings::PcSettings pc_settings;
  ovist_protocol::settings::AccountSettings account_settings;
};

// What the status reports besides the capture: the last status published, the capture and
// drive figures, the encoders and GPUs found, and the storage box's receiving.
struct StatusState {
  std::optional<ovist_protocol::status::CaptureStats> capture_stats;
  std::optional<ovist_protocol::status::RecorderStatus> last_status;
  std::chrono::steady_clock::time_point last_status_at;
  ovist_protocol::status::DiskInfo disk;
  std::optional<ovist_protocol::status::EncoderInfo> hardware_encoder;
  std::optional<ovist_protocol::status::EncoderInfo> cpu_encoder;
  std::optional<ovist_protocol::status::MediaRuntime> media_runtime;
  std::vector<ovist_protocol::status::GpuInfo> gpus;
  // None on a recorder; the receiving state of a storage box.
  std::optional<ovist_protocol::status::BufferState> receiving;
  // What the hotkeys listen through; none with hotkeys off.
  std::optional<ovist_protocol::status::HotkeysStatus> hotkeys_status;
};

// The running capture, the stopped ones still finishing, and what outlives a capture.
struct CaptureState {
  capture::CaptureSlot capture = capture::slots::Idle{};
  // Stopped captures whose pipeline is still finishing.
  std::map<ovist_protocol::SessionId, std::unique_ptr<capture::CaptureRecord>> captures;
  // Sessions whose event engine runs.
  std::set<ovist_protocol::SessionId> engines;
  // The volume the running recording was started on.
  std::optional<ovist_protocol::VolumeId> recording_volume;
  // The last capture that ended by itself, until another capture runs; a replay saved within the
  // buffer length of its end is cut from it.
  std::optional<capture::EndedCapture> ended_by_itself;
  // The ticket of the next capture start.
  std::uint64_t next_start_ticket = 1;
  // The open segment indexes, one per session folder.
  library::segment_store::SegmentIndexes segment_indexes;
  // The mute toggle and the push-to-talk key; both outlive a capture.
  bool mic_muted = false;
  bool push_to_talk_held = false;
};

// The running game and what the user did with it.
struct GamesState {
  // As the games watcher last reported it.
  std::optional<GameStarted> current_game;
  bool game_in_background = false;
  std::optional<presence::Presence> presence;
  // The user stopped the running game's full session; cleared with every new game run.
  bool game_user_stopped = false;
  // The stored kill calibrations, read at start-up.
  ovist_protocol::games::KillCalibrations kill_calibrations;
};

// Clip jobs: the running ones and their permits, cuts waiting for footage, clips cut again.
struct ClipJobState {
  explicit ClipJobState(std::shared_ptr<clips::JobPermits> permits) : job_permits(std::move(permits)) {}

  clips::JobTable jobs;
  std::shared_ptr<clips::JobPermits> job_permits;
  // Cuts waiting for their range to be recorded, in queue order; clips being cut again.
  clips::PendingCuts pending_cuts;
  clips::Recuts recuts;
  // The clips the start-up replay took back, until their follow-up has been started.
  std::vector<ovist_protocol::ClipId> taken_back_clips;
  // Cancelled exports whose file goes once their work has ended.
  std::vector<clips::GivenUpExport> given_up_exports;
};

// Copies and moves of clips and sessions carried out here.
struct TransferState {
  // Running transfers and started peer legs: their task, aborted at shutdown.
  std::map<ovist_protocol::TransferId, RunningTransfer> running_transfers;
  // Clean-ups of cancelled copies; given the rest of the drain time at shutdown.
  std::map<ovist_protocol::TransferId, StoppingTransfer> stopping_transfers;
  // Peer legs parked until they may start, in the order they were parked; kept in memory only.
  std::vector<peer::WaitingLeg> waiting_peer_legs;
  // Sessions whose folders are being copied to another volume: the move task, at most one a
  // session. Detached when dropped; aborted at shutdown.
  std::map<ovist_protocol::SessionId, ovist_runtime::JoinHandle<void>> moving_sessions;
  // File and folder removals handed to the blocking pool that have not ended; making room
  // waits for them, up to the configured deadline, since the space they free does not show before.
  std::shared_ptr<removals::RemovalsUnderWay> removals_under_way = std::make_shared<removals::RemovalsUnderWay>();
};

// Filmstrips, posters and the other derivatives waiting or running.
struct DerivativeState {
  derivative_runs::DerivativeQueues derivatives;
  // Full sessions whose poster job was queued.
  std::set<ovist_protocol::SessionId> poster_requested;
};

// The configured volumes as the last refresh saw them.
struct VolumeState {
  // In configured order.
  std::vector<ovist_protocol::library::VolumeStatus> volume_statuses;
  // The volume recording should use now, as the last volume refresh chose it.
  std::optional<ovist_protocol::VolumeId> record_target;
  // The probes and free-space calls still under way on a volume that did not answer in time.
  volume_upkeep::VolumeCalls volume_calls;
  // The footage folders last named to `footage_folders`.
  std::vector<std::filesystem::path> footage_folders_named;
  // The moves making room could not start, by item ("clip {id}", "session {id}"), with the
  // reason last told at WARN; an entry goes once its move starts or the plan no longer names it.
  std::map<std::string, std::string> refused_moves;
};

// The orchestrator task only; not movable once built (tasks hold the permits). Its state is held
// by family, and a function takes the records it reads or changes, itself or through the
// functions it calls: the services and at most two families, each by its own parameter
// (`services`, `capture_state`, `clip_jobs`, ...); a caller holding the whole passes it for each
// (`start_derivative(o, o, o)`). A function that works across three families or more (most of
// them publish the status after a change, which reads nearly all of it), and the message and
// command handlers that the message loop and dispatch pick by type, take the whole.
struct Orchestrator : OrchestratorServices,
                      SettingsState,
                      StatusState,
                      CaptureState,
                      GamesState,
                      ClipJobState,
                      TransferState,
                      DerivativeState,
                      VolumeState {
  Orchestrator(OrchestratorDeps deps, ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox);
  Orchestrator(const Orchestrator&) = delete;
  Orchestrator& operator=(const Orchestrator&) = delete;
};

}  // namespace ovist_recorder::orchestrator
