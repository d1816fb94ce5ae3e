// The daemon: `run` brings the recorder up in its fixed order (loopback check, data directory and
// its lock, token, library, stored state, listener, `daemon.json`, events, services, orchestrator,
// cloud side, API server) and returns the handle that `stop` takes apart in the reverse order.
// Called once per process by the run command.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "events/pack/catalog.h"
#include "recorder/games/scan.h"
#include "recorder/audio_desk/audio_desk.h"
#include "recorder/config/daemon_config.h"
#include "recorder/credentials/credential_store.h"
#include "recorder/daemon/daemon_error.h"
#include "recorder/data_dir_lock.h"
#include "recorder/events/event_stream.h"
#include "recorder/hotkeys/start.h"
#include "recorder/library/library.h"
#include "recorder/media/backend.h"
#include "recorder/net/socket_address.h"
#include "recorder/inbox/handle.h"
#include "recorder/inbox/inputs.h"
#include "recorder/platform/secret_key_store.h"
#include "recorder/presence/presence.h"
#include "recorder/sounds/cue_player.h"
#include "recorder/sounds/cues.h"
#include "recorder/installed/scan_source.h"
#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"
#include "runtime/task.h"
#include "runtime/watch.h"
#include "protocol/status/upload_status.h"
#include "recorder/cloud/icons/program_info.h"

namespace ovist_recorder::orchestrator::game_events {
class EventSourceProvider;
}  // namespace ovist_recorder::orchestrator::game_events
namespace ovist_recorder::corvane {
class SteamTickets;
class IntegrationSource;
}  // namespace ovist_recorder::corvane
namespace ovist_recorder::cloud::client {
class HttpClient;
}  // namespace ovist_recorder::cloud::client

namespace ovist_recorder::daemon {

inline constexpr std::string_view kLogTarget = "ovist_recorder::daemon";

// What the daemon takes besides its configuration; each member is a shared service.
struct DaemonDeps {
  std::shared_ptr<media::MediaBackend> backend;
  ovist_events::pack::GameCatalog catalog;
  // Where the library keeps the key of the cloud token.
  std::shared_ptr<platform::SecretKeyStore> library_keys;
  // Every write of a file that others read (token, runtime file) goes through it.
  std::shared_ptr<files::FileOps> files;
  // The sound cues; the default one only logs them.
  std::shared_ptr<sounds::CuePlayer> sounds;
  // The store of the Corvane sign-ins: the Secret Service, else memory.
  std::shared_ptr<credential_store::CredentialStore> corvane_credentials;
  // Steam tickets for the Corvane sign-in: the helper beside the program. None: no helper.
  std::shared_ptr<corvane::SteamTickets> steam_tickets;
  // The Corvane integration settings; none: the cloud of the PC's cloud link.
  std::shared_ptr<corvane::IntegrationSource> corvane_settings;
  // Whether the user is at the PC, and the foreground program.
  std::unique_ptr<presence::DesktopPresenceProbe> presence;
  // The runtime's pool for blocking work; outlives the daemon.
  ovist_runtime::BlockingPool* blocking = nullptr;
  // The global input service's layers; none: the X server or /dev/input of this desktop.
  std::optional<ovist_input::InputServiceOptions> input;
  // Game detection's process table and foreground window; without a lister no game is detected.
  std::unique_ptr<games::ProcessLister> processes;
  std::unique_ptr<fullscreen::ForegroundProbe> foreground;
  // The launcher sources of the installed-games scan; the four launchers of this PC when absent.
  std::optional<std::vector<std::shared_ptr<const installed::ScanSource>>> installed_sources;
  // Extra event sources for every game event engine (the scripted demo when simulated).
  std::vector<std::shared_ptr<orchestrator::game_events::EventSourceProvider>> event_source_providers;
  // Where the icons offered to the cloud's game catalog come from; none: this system's processes.
  std::shared_ptr<const cloud::icons::ProgramInfo> program_info{};

  // The platform's services for a recorder with this backend, catalog and data directory.
  static std::expected<DaemonDeps, std::string> create(std::shared_ptr<media::MediaBackend> backend,
                                                       ovist_events::pack::GameCatalog catalog,
                                                       const std::filesystem::path& data_dir,
                                                       ovist_runtime::BlockingPool& blocking);
};

// A running recorder. Members are public for the shutdown (and for tests that stand in parts).
struct RunningDaemon {
  // Held until the handle is dropped, after `daemon.json` is gone.
  DataDirLock lock;
  std::string token;
  std::filesystem::path runtime_file;
  // The bound address (its real port when the configured one was 0).
  net::SocketAddress addr;
  std::shared_ptr<files::FileOps> files;
  std::optional<library::Library> library;
  events::EventStream events;
  std::optional<audio_desk::AudioDesk> audio_desk;
  // Receives the shutdown request; the task is then awaited without a time limit.
  std::optional<orchestrator::OrchestratorHandle> orchestrator;
  // The producers' ends of the orchestrator's inputs that no task holds yet.
  std::optional<orchestrator::InputSenders> inputs;
  std::optional<ovist_runtime::JoinHandle<void>> orchestrator_task;
  // Aborted at once.
  std::optional<ovist_runtime::JoinHandle<void>> games_task;
  std::optional<ovist_runtime::JoinHandle<void>> presence_task;
  std::shared_ptr<sounds::SoundCues> sound_cues;
  // The global input service; none with hotkeys off or unavailable. Stopped after the
  // orchestrator.
  std::shared_ptr<hotkeys::InputHotkeys> hotkeys;
  std::optional<ovist_runtime::JoinHandle<void>> corvane_task;
  // Given a grace period each.
  std::optional<ovist_runtime::JoinHandle<void>> cloud_task;
  std::optional<ovist_runtime::JoinHandle<void>> server_task;
  // false until the shutdown; the cloud task and the API server watch it.
  ovist_runtime::watch::Sender<bool> stop_signal;
  // Closed at the end of the stop: what is still in flight (a sync job nothing waits for) ends
  // then, not while the runtime tears down.
  std::shared_ptr<cloud::client::HttpClient> http;
};

// Starts everything and returns once it runs. On a failure what was built is released; a
// `daemon.json` already written is removed again.
ovist_runtime::Task<std::expected<RunningDaemon, DaemonError>> run(config::DaemonConfig config, DaemonDeps deps);

// How long the shutdown gives the cloud task and then the API server.
struct StopGrace {
  std::chrono::milliseconds cloud{5000};
  std::chrono::milliseconds server{5000};
};

// The shutdown after "shutting down": the orchestrator drains first, then the stop signal is
// set, the background tasks end, the server is given its grace, and `daemon.json` goes last
// (also when the server is late or failed). Fails only with the server's own failure.
ovist_runtime::Task<std::expected<void, DaemonError>> stop(RunningDaemon daemon, StopGrace grace = {});

}  // namespace ovist_recorder::daemon
