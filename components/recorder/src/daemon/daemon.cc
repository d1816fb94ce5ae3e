// The daemon's start-up, step by step in its fixed order, and its shutdown. Each step finishes
// before the next begins; a failing step returns its DaemonError and drops what was built.
#include "recorder/daemon/daemon.h"

#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include "protocol/api/runtime_info.h"
#include "recorder/config/runtime_file.h"
#include "recorder/config/token.h"
#include "recorder/data_dir.h"
#include "desk_view.h"
#include "open_files.h"
#include "recorder/api/server.h"
#include "recorder/audio_programs/audio_programs.h"
#include "recorder/cloud/cloud_task.h"
#include "recorder/cloud/playback/direct/peer.h"
#include "recorder/cloud/playback/work_folder.h"
#include "recorder/cloud/upload_status.h"
#include "recorder/door/cloud_gateway.h"
#include "recorder/door/door.h"
#include "recorder/corvane/credential_store.h"
#include "recorder/derivatives/strip_cache.h"
#include "recorder/platform/x11_presence_probe.h"
#include "recorder/corvane/http_transport.h"
#include "recorder/corvane/integration_source.h"
#include "recorder/corvane/service.h"
#include "recorder/corvane/steam_tickets.h"
#include "recorder/corvane/stored_link.h"
#include "recorder/daemon/games_task.h"
#include "recorder/daemon/stored_state.h"
#include "recorder/games/platform/proc_lister.h"
#include "recorder/games/platform/x11_foreground.h"
#include "recorder/installed/icons.h"
#include "recorder/installed/names.h"
#include "recorder/installed/probe.h"
#include "recorder/installed/scan.h"
#include "recorder/orchestrator/spawn.h"
#include "runtime/desktop_session.h"
#include "runtime/files/private_folder.h"
#include "runtime/files/safe_write.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/shards.h"
#include "runtime/socket_owner.h"
#include "runtime/time.h"

namespace ovist_recorder::daemon {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using ovist_runtime::Task;

// Brings the recorder up in one coroutine, run, and takes it down in another, stop. Start-up
// claims the data directory, opens the library, binds the API socket and writes daemon.json, then
// builds services that share one event stream, one blocking pool and the library. The
// orchestrator's input queues are made before the games, presence and hotkey sides that feed them,
// and the orchestrator takes the other end later. What shutdown needs moves into RunningDaemon.
// There the orchestrator ends first, then one signal reaches both the cloud task and the API
// server.
std::unexpected<DaemonError> fail(DaemonError::Kind kind, std::string subject, std::string detail) {
  return std::unexpected(DaemonError{kind, std::move(subject), std::move(detail), std::nullopt});
}

// An IPv6 address keeps its scope id here and in from_endpoint, so an address that goes through
// both comes back whole.
tcp::endpoint to_endpoint(const net::SocketAddress& address) {
  if (const auto* v4 = std::get_if<net::Ipv4SocketAddress>(&address)) {
    return {asio::ip::address_v4(v4->address), v4->port};
  }
  const auto& v6 = std::get<net::Ipv6SocketAddress>(address);
  return {asio::ip::address_v6(v6.address, v6.scope_id), v6.port};
}

net::SocketAddress from_endpoint(const tcp::endpoint& endpoint) {
  if (endpoint.address().is_v4()) {
    return net::Ipv4SocketAddress{.address = endpoint.address().to_v4().to_bytes(), .port = endpoint.port()};
  }
  const auto v6 = endpoint.address().to_v6();
  return net::Ipv6SocketAddress{.address = v6.to_bytes(), .port = endpoint.port(), .scope_id = v6.scope_id()};
}

// Binds and opens the listener; the socket's own error where it can't.
std::expected<tcp::acceptor, boost::system::error_code> bind_listener(const ovist_runtime::Executor& ex,
                                                                      const net::SocketAddress& address) {
  const tcp::endpoint endpoint = to_endpoint(address);
  // The acceptor owns the socket from here, so each early return below closes it again.
  tcp::acceptor acceptor(ex);
  boost::system::error_code ec;
  if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected(ec);
  // Must come before bind to have an effect on it. It lets a restarted recorder take its port
  // while old connections still linger in TIME_WAIT; on Linux it doesn't let two listeners share a
  // port.
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return std::unexpected(ec);
  if (acceptor.bind(endpoint, ec); ec) return std::unexpected(ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return std::unexpected(ec);
  return acceptor;
}

// The owner of the listener that holds a taken address, as far as the kernel's tables show it
// (IPv4 addresses only); a socket that is only bound, or a connection from that port, names none.
std::optional<std::uint32_t> holder_of(const net::SocketAddress& address) {
  const auto* v4 = std::get_if<net::Ipv4SocketAddress>(&address);
  if (v4 == nullptr) return std::nullopt;
  return ovist_runtime::sockets::listener_owner({.address = v4->address, .port = v4->port});
}

// Looks for a holder only when the address is in use; for another error, such as a missing
// permission, there is none to name.
DaemonError listen_refused(const net::SocketAddress& address, const boost::system::error_code& ec) {
  return DaemonError{DaemonError::Kind::listen, net::to_string(address), ec.message(),
                     ec == asio::error::address_in_use ? holder_of(address) : std::nullopt};
}

// Removes `daemon.json` when a step after its write fails, unless disarmed.
class RuntimeFileGuard {
 public:
  // Keeps a reference to the file operations, so they must outlive the guard. In run they belong
  // to the parameter deps, which is destroyed after the local guard.
  RuntimeFileGuard(files::FileOps& ops, std::filesystem::path path) : ops_(ops), path_(std::move(path)) {}
  // A copy would stay armed after the first was disarmed, and would delete the file of a running
  // recorder.
  RuntimeFileGuard(const RuntimeFileGuard&) = delete;
  RuntimeFileGuard& operator=(const RuntimeFileGuard&) = delete;
  ~RuntimeFileGuard() {
    // A destructor can't report a failed removal, and run is already returning the error that
    // matters.
    if (armed_) (void)runtime_info::remove(ops_, path_);
  }
  void disarm() { armed_ = false; }

 private:
  files::FileOps& ops_;
  std::filesystem::path path_;
  bool armed_ = true;
};

// Waits for `task` at most `grace`; true when it ended in time.
template <class T>
Task<std::optional<ovist_runtime::JoinResult<T>>> join_within(ovist_runtime::JoinHandle<T>& task,
                                                              std::chrono::milliseconds grace) {
  // The result is nested: nullopt means the sleep ended first, otherwise it holds the join's own
  // result, which can itself be an error. What follows a timeout is left to the caller.
  auto outcome = co_await ovist_runtime::select(task.join(), ovist_runtime::time::sleep(grace));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

// The icon route's view of the installed-games state.
class InstalledIcons final : public api::InstalledGameIcons {
 public:
  explicit InstalledIcons(std::shared_ptr<installed::State> state) : state_(std::move(state)) {}
  std::optional<std::filesystem::path> icon_path(std::string_view game_id) const override {
    return state_->icon_path(game_id);
  }

 private:
  // Shared with the rest of the daemon, so the icon route sees the same state that the scan fills.
  std::shared_ptr<installed::State> state_;
};

// The program-icon route's view of the audio-program list: the registry `listAudioPrograms`
// fills, the data directory's icon folder, and the executables' icons through the probe.
class ProgramIconFiles final : public api::ProgramIcons {
 public:
  // The registry must be the very one given to the command answerers, or the keys handed out there
  // would not be found here.
  ProgramIconFiles(std::shared_ptr<const audio_programs::IconRegistry> registry, std::filesystem::path folder,
                   std::shared_ptr<const installed::ProgramProbe> probe)
      : registry_(std::move(registry)), folder_(std::move(folder)), probe_(std::move(probe)) {}
  std::optional<std::filesystem::path> executable(std::string_view key) const override {
    return registry_->executable(key);
  }
  std::filesystem::path icon_folder() const override { return folder_; }
  // Reduces the outcome to yes or no; why an icon couldn't be made is dropped here.
  bool ensure_icon(const std::filesystem::path& executable, const std::filesystem::path& icon) const override {
    return installed::icons::exe_icon_png(executable, icon, *probe_).has_value();
  }

 private:
  std::shared_ptr<const audio_programs::IconRegistry> registry_;
  std::filesystem::path folder_;
  std::shared_ptr<const installed::ProgramProbe> probe_;
};

}  // namespace

// Gathers the dependencies for a real run. Only the address of the pool is kept, so the pool must
// outlive the daemon. corvane_settings stays null on purpose: its default needs the cloud handle,
// which exists only once run has made it.
std::expected<DaemonDeps, std::string> DaemonDeps::create(std::shared_ptr<media::MediaBackend> backend,
                                                          ovist_events::pack::GameCatalog catalog,
                                                          const std::filesystem::path& data_dir,
                                                          ovist_runtime::BlockingPool& blocking) {
  auto keys = platform::secret_service_store();
  // Uses the keys before they are moved into library_keys below, so the library and the Corvane
  // store share one key store. Swapping the two steps would pass an empty pointer here.
  auto corvane_credentials = corvane::credential_store(data_dir, keys);
  return DaemonDeps{.backend = std::move(backend),
                    .catalog = std::move(catalog),
                    .library_keys = std::move(keys),
                    .files = std::make_shared<files::PosixFileOps>(),
                    .sounds = sounds::log_only_player(),
                    .corvane_credentials = std::move(corvane_credentials),
                    .steam_tickets = corvane::steam_ticket_source(),
                    .corvane_settings = nullptr,
                    .presence = platform::x11_presence_probe(),
                    .blocking = &blocking,
                    .input = std::nullopt,
                    .processes = std::make_unique<games::platform::ProcProcessLister>(),
                    .foreground =
                        std::make_unique<games::platform::X11ForegroundProbe>(ovist_runtime::desktop::wayland_session()),
                    .installed_sources = {},
                    .event_source_providers = {}};
}

// Takes both arguments by value, so they live in the coroutine's frame across its suspensions. The
// references ops and data_dir below point into them.
Task<std::expected<RunningDaemon, DaemonError>> run(config::DaemonConfig config, DaemonDeps deps) {
  using Kind = DaemonError::Kind;
  // Made now, because the fallback may later change the port; errors and warnings can still name
  // the address that was asked for.
  const std::string listen_text = net::to_string(config.listen);
  // Before anything touches the disk.
  if (!net::is_loopback(config.listen)) co_return fail(Kind::not_loopback, listen_text, {});

  files::FileOps& ops = *deps.files;
  const std::filesystem::path& data_dir = config.data_dir;
  if (auto made = files::create_private_folder(ops, data_dir); !made) {
    co_return fail(Kind::create_data_dir, data_dir.string(), made.error().message);
  }
  // Before anything of it is read or written: a folder others may write is refused.
  auto made_private = files::make_folder_private(ops, data_dir);
  // Three outcomes: an error refuses the folder, a mode means the folder was changed just now, and
  // an empty value means there was nothing to change.
  if (!made_private) co_return fail(Kind::data_dir_shared, data_dir.string(), made_private.error().message);
  if (*made_private)
    OVIST_LOG_INFO(kLogTarget, "the data directory was writable by the user's own group; made it 0700",
                   {"path", data_dir.string()}, {"mode", fmt::format("{:04o}", **made_private)});
  // One recorder per data directory, before the token, the library or its repair is touched.
  auto lock = DataDirLock::acquire(data_dir);
  // The lock is handed to the library's opening and moves into RunningDaemon at the end, so the
  // folder stays claimed for as long as the daemon lives.
  if (!lock) co_return fail(Kind::data_dir_lock, data_dir.string(), lock.error().message());

  auto token = token::read_or_create(ops, data_dir::token_path(data_dir));
  if (!token) co_return fail(Kind::token, {}, token.error().message);

  auto library = co_await library::Library::open(*lock, deps.library_keys, deps.files);
  if (!library) co_return fail(Kind::library, {}, library.error().message());

  // Device identity, repair after restart, role, settings scopes.
  auto stored = co_await restore_stored_state(*library, config.library_dir);
  if (!stored) co_return fail(Kind::library, {}, stored.error().message());
  // A reference into stored, which lives until run ends; it must not be kept by anything that runs
  // longer.
  const auto& pc = stored->scopes.pc;

  // Clients that hold API connections must never take the descriptors recording needs.
  const OpenFileLimit files_limit = raise_open_file_limit();
  // Works on a copy: the orchestrator gets config later, with the limits as they were configured.
  config::ServerLimits api_limits = config.api_limits;
  // Needs the soft limit as it stands after raise_open_file_limit, so the two steps can't be
  // swapped.
  api_limits.max_connections = connection_cap(api_limits.max_connections, files_limit.soft);

  const auto ex = co_await asio::this_coro::executor;
  net::SocketAddress asked = config.listen;
  auto acceptor = bind_listener(ex, asked);
  // Only a taken address leads to the fallback, and only if the configuration allows it. Other
  // errors go straight to the refusal below.
  if (!acceptor && acceptor.error() == asio::error::address_in_use && config.move_off_foreign_port) {
    // The default port is taken, and not by this folder's recorder (its lock is ours): another
    // user's recorder, any program's listener or bound socket, or a connection that drew the
    // port from the ephemeral range. This one takes a free port beside it, which daemon.json
    // tells this user's clients.
    const auto holder = holder_of(asked);
    // The owner only chooses the wording of the warning; all three branches go on to the same free
    // port.
    if (holder && *holder != static_cast<std::uint32_t>(::geteuid())) {
      OVIST_LOG_WARN(kLogTarget, "the API's default address is held by another user; listening on a free port instead",
                     {"addr", listen_text}, {"holder_uid", *holder});
    } else if (holder) {
      OVIST_LOG_WARN(kLogTarget, "the API's default address is held by another program of this user; listening on a free port instead",
                     {"addr", listen_text}, {"holder_uid", *holder});
    } else {
      OVIST_LOG_WARN(kLogTarget, "the API's default address is taken by a socket that isn't listening; listening on a free port instead",
                     {"addr", listen_text});
    }
    net::set_port(asked, 0);
    acceptor = bind_listener(ex, asked);
  }
  // Names the address tried last, so a failed fallback is reported with port 0.
  if (!acceptor) co_return std::unexpected(listen_refused(asked, acceptor.error()));
  boost::system::error_code ec;
  // The socket has to be asked, since after the fallback the requested port is 0 and only the
  // socket knows the real one.
  const tcp::endpoint local = acceptor->local_endpoint(ec);
  if (ec) co_return fail(Kind::listen, listen_text, ec.message());
  const net::SocketAddress addr = from_endpoint(local);

  const std::filesystem::path runtime_file = data_dir::runtime_file_path(data_dir);
  // The socket already listens when this file appears, so a client that reads it early can
  // connect; its connection waits in the kernel's queue until the server starts accepting.
  const ovist_protocol::api::RuntimeInfo info{.port = net::port_of(addr),
                                              .pid = static_cast<std::uint32_t>(::getpid()),
                                              .api_version = ovist_protocol::api::kApiVersion,
                                              .started_at = ovist_protocol::now_ms()};
  if (auto written = runtime_info::write(ops, runtime_file, info); !written) {
    co_return fail(Kind::runtime_file, runtime_file.string(), written.error().message);
  }
  // Created only after the write succeeded, so a failed write doesn't lead to a removal. From here
  // until disarm, each early return takes the file away again.
  RuntimeFileGuard runtime_file_guard(ops, runtime_file);

  events::EventStream events;

  installed::State::Init installed_init;
  // Unset means the launchers' own sources. A value that is set is used as it is, even if it is
  // empty.
  installed_init.sources = deps.installed_sources ? *deps.installed_sources : installed::launcher_sources();
  installed_init.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(config.installed_list_wait);
  installed_init.catalog = deps.catalog;
  // One probe serves both the installed-games state and the program-icon route further down.
  const auto probe = installed::system_probe();
  installed_init.probe = probe;
  installed_init.icons_dir = data_dir::installed_icons_dir(data_dir);
  installed_init.blocking = deps.blocking;
  auto installed = installed::State::create(*library, events.sender(), std::move(installed_init));
  // Awaited, so the added lists are in place before other services use this state; the longer scan
  // is only spawned later and runs beside start-up.
  co_await restore_added_lists(installed);

  auto link = co_await restore_cloud_link(*library, pc.sync_clip_list, stored->repaired);
  if (!link) co_return fail(Kind::library, {}, link.error().message());
  // One client for the cloud side and the Corvane transport. RunningDaemon keeps it too, so that
  // stop can close it.
  auto http = std::make_shared<cloud::client::HttpClient>();
  auto direct_opener = cloud::playback::direct::peer::opener(cloud::playback::direct::peer::system_platform(ex, *deps.blocking));
  auto cloud = cloud::CloudHandle::create(cloud::CloudHandle::Init{.lib = *library,
                                                                   .events = events.sender(),
                                                                   .device_id = stored->device_id,
                                                                   .link = std::move(*link),
                                                                   .logs_dir = data_dir / "logs",
                                                                   .role = stored->role.role,
                                                                   .sync_clip_list = pc.sync_clip_list,
                                                                   .http = http,
                                                                   .playback_dir = data_dir / "playback",
                                                                   .blocking = deps.blocking,
                                                                   .direct_opener = direct_opener,
                                                                   .program_info = deps.program_info});
  cloud->set_direct_wait(config.direct_wait);
  // Finished before the cloud task is started, so the clearing can't meet folders which that task
  // has just made.
  co_await cloud::playback::clear_playback_folders(*deps.blocking, cloud->playback_dir());

  // The Corvane account link, from what the credential store kept.
  auto corvane_store = deps.corvane_credentials ? deps.corvane_credentials
                                                : std::make_shared<credential_store::MemoryCredentialStore>();
  // Passes the store as a copy of the pointer, because the service needs it too and receives it by
  // a move just below.
  auto corvane_entries = co_await corvane::load_entries(*deps.blocking, corvane_store);
  corvane::CorvaneService::Init corvane_init;
  corvane_init.store = std::move(corvane_store);
  corvane_init.settings = deps.corvane_settings ? deps.corvane_settings
                                                : std::make_shared<corvane::CloudIntegrationSource>(cloud);
  corvane_init.tickets = deps.steam_tickets ? deps.steam_tickets : std::make_shared<corvane::NoSteamHelper>();
  corvane_init.transport = std::make_shared<corvane::HttpTransport>(http);
  corvane_init.blocking = deps.blocking;
  corvane_init.executor = ex;
  corvane_init.loaded = std::move(corvane_entries);
  auto corvane_service = corvane::CorvaneService::create(std::move(corvane_init), events.sender());
  auto corvane_task = corvane_service->spawn_link();

  // No structured bindings in this coroutine: GCC 12 loses them across a suspension.
  auto queues = orchestrator::make_inputs();

  auto fullscreen = std::make_shared<installed::SharedFullscreen>(stored->scopes.account.fullscreen);
  co_await prune_fullscreen(installed, stored->scopes.account.fullscreen.never);
  auto denylist = std::make_shared<const fullscreen::Denylist>(fullscreen::load_denylist());
  std::unique_ptr<games::Scanner> scanner;
  // With no process lister the scanner stays null, and the games task is started with that null.
  if (deps.processes) {
    scanner = std::make_unique<games::Scanner>();
    scanner->sources.catalog = deps.catalog;
    // Captures the shared pointer by value, so the state lives as long as the scanner. An
    // executable that belongs to no installed game gives nullopt.
    scanner->sources.installed = [installed](const std::filesystem::path& exe) -> std::optional<ovist_protocol::games::GameRef> {
      auto owner = installed->game_for_exe(exe.string());
      if (!owner) return std::nullopt;
      return ovist_protocol::games::GameRef{ovist_protocol::GameId{owner->game}, owner->name};
    };
    scanner->sources.exe_info = [](const std::filesystem::path& exe) {
      auto strings = installed::exe_version_info(exe);
      return games::VersionStrings{std::move(strings.product_name), std::move(strings.file_description)};
    };
    scanner->lister = std::move(deps.processes);
    scanner->probe = std::move(deps.foreground);
  }
  // The long-lived tasks each on a shard of their own turn: the games watch, the orchestrator
  // and the cloud task (the API server puts each connection on the next shard).
  const auto games_ex = ovist_runtime::next_shard(ex);
  auto games_task = ovist_runtime::spawn(
      games_ex, run_games(games_ex, events.sender().subscribe(), installed, fullscreen,
                          GamePolling{std::move(scanner), std::move(denylist), deps.blocking, queues.first.games,
                                      config.game_poll_interval, config.fullscreen_dwell}));
  // The handle is dropped, so start-up doesn't wait for the scan and stop has nothing to join or
  // abort.
  ovist_runtime::spawn(ex, restore_and_scan_installed(installed));

  auto presence_task = ovist_runtime::spawn(
      ex, presence::run(config.presence_interval, std::move(deps.presence), queues.first.presence, *deps.blocking));

  // Global hotkeys: the bindings in force, none on a storage box. Without them the recorder
  // serves clients all the same.
  std::shared_ptr<hotkeys::InputHotkeys> input_hotkeys;
  // Stays unset when hotkeys are turned off in the configuration, which differs from the
  // unavailable status set below when they were wanted but couldn't start.
  std::optional<ovist_protocol::status::HotkeysStatus> hotkeys_status;
  if (config.hotkeys) {
    // A storage box still starts the hotkey service, with empty bindings, so it has a status to
    // report like any other device.
    const bool box = stored->role.role == ovist_protocol::settings::DeviceRole::storage_box;
    const auto bindings =
        box ? ovist_protocol::hotkeys::HotkeyBindings{} : pc.hotkeys.effective_bindings(pc.audio.push_to_talk);
    auto started = hotkeys::start(ex, hotkeys::InputSlot{}, bindings, queues.first.hotkeys, std::move(deps.input));
    if (started) {
      input_hotkeys = std::move(*started);
      hotkeys_status = input_hotkeys->status();
    } else {
      OVIST_LOG_WARN(kLogTarget, "global hotkeys unavailable", {"err", started.error().text()});
      hotkeys_status = ovist_protocol::status::HotkeysStatus{ovist_protocol::status::HotkeysBackend::unavailable,
                                                             ovist_runtime::desktop::wayland_session()};
    }
  }

  // Shared by the orchestrator and the API's derivative store, so both work on the same cache.
  auto strips = std::make_shared<derivatives::StripCache>();
  auto sound_cues = sounds::start(ex, deps.sounds, events.subscribe(), pc.sounds);
  auto desk = audio_desk::start(ex, deps.backend, events, data_dir::audio_tests_dir(data_dir));

  orchestrator::OrchestratorDeps orchestrator_deps(*library);
  orchestrator_deps.pc_settings = pc;
  orchestrator_deps.account_settings = stored->scopes.account;
  // Copied, not moved: run still reads the library folder from config below, and only the copy has
  // its address replaced.
  orchestrator_deps.config = config;
  // The address in use, which the diagnostics report names.
  orchestrator_deps.config.listen = addr;
  orchestrator_deps.backend = deps.backend;
  orchestrator_deps.events = events;
  orchestrator_deps.blocking = deps.blocking;
  orchestrator_deps.files = deps.files;
  orchestrator_deps.cloud_link = cloud;
  orchestrator_deps.upload_pause = cloud->uploads()->pause_switch();
  orchestrator_deps.upload_wakeup = cloud->uploads()->wake_handle();
  orchestrator_deps.sounds = deps.sounds;
  orchestrator_deps.sound_cues = sound_cues;
  orchestrator_deps.upload_status = cloud->uploads()->status_cell();
  // Wraps a copy, because desk itself is still needed for the API's view and then moves into
  // RunningDaemon.
  auto desk_handle = std::make_shared<audio_desk::AudioDesk>(desk);
  orchestrator_deps.audio_desk = desk_handle;
  orchestrator_deps.strips = strips;
  orchestrator_deps.device_id = stored->device_id;
  orchestrator_deps.hotkey_service = input_hotkeys;
  orchestrator_deps.hotkeys_status = hotkeys_status;
  orchestrator_deps.event_source_providers = std::move(deps.event_source_providers);
  orchestrator_deps.corvane = corvane_service;
  // Set only for a storage box; on other devices the field keeps its default.
  if (stored->role.role == ovist_protocol::settings::DeviceRole::storage_box) {
    orchestrator_deps.receiving = stored->role.receiving_paused ? ovist_protocol::status::BufferState::paused
                                                                : ovist_protocol::status::BufferState::open;
  }
  // The files the API serves: the start-up library folder and the data directory always, and
  // the folders the orchestrator names as footage folders, resolved on the pool in the order named.
  auto roots = std::make_shared<api::ServeRoots>(std::vector<std::filesystem::path>{config.library_dir, data_dir});
  // Pool jobs can run out of order, so each call takes its number before it queues its job. If the
  // second call's job runs first, number 2 arrives before number 1 and the roots can tell which
  // list is newer. The counter is behind a shared pointer, so copies of this function go on
  // counting together.
  orchestrator_deps.footage_folders = [roots, pool = deps.blocking, named = std::make_shared<std::uint64_t>(0)](
                                          std::vector<std::filesystem::path> folders) {
    // The orchestrator task is the only caller: the count needs no lock.
    const std::uint64_t generation = ++*named;
    (void)pool->spawn([roots, generation, folders = std::move(folders)]() mutable {
      roots->set_volume_roots(generation, std::move(folders));
    });
  };
  // Kept in a name because the API state gets the same executor as its commands_shard.
  const auto orchestrator_shard = ovist_runtime::next_shard(ex);
  auto orchestrator = orchestrator::spawn(orchestrator_shard, std::move(orchestrator_deps), std::move(queues.second));

  // Every command, local or the cloud's, goes to its answerer through these; the icon keys that
  // `listAudioPrograms` hands out are the ones the program-icon route looks up.
  auto program_icons = std::make_shared<audio_programs::IconRegistry>();
  auto answerers = std::make_shared<const door::Answerers>(door::Answerers{
      .orchestrator = orchestrator.handle,
      .cloud = cloud,
      .backend = deps.backend,
      .installed = installed,
      .audio_desk = desk_handle,
      .program_icons = program_icons,
      .corvane = corvane_service,
      .blocking = deps.blocking});

  // The receiving end is copied to the cloud task and to the API server, so a single send in stop
  // reaches both.
  auto stop_signal = ovist_runtime::watch::channel(false);
  auto cloud_task =
      cloud::start(ovist_runtime::next_shard(ex), cloud, orchestrator.handle, door::cloud_gateway_door(answerers),
                   stop_signal.second);
  // Token and library are not moved here, because RunningDaemon takes them at the end.
  api::ApiState api_state{
      .token = *token,
      .library = *library,
      .orchestrator = orchestrator.handle,
      .commands = answerers,
      .events = events,
      .uploads = cloud->uploads()->watch_status(),
      .shutdown = stop_signal.second,
      .derivatives = derivatives::DerivativeStore{.library = *library, .strips = strips, .blocking = deps.blocking},
      .roots = roots,
      .blocking = deps.blocking,
      .installed_games = std::make_shared<InstalledIcons>(installed),
      .audio_desk = desk_view(desk),
      .audio_programs = std::make_shared<ProgramIconFiles>(program_icons, data_dir::program_icons_dir(data_dir),
                                                           probe),
      .commands_shard = orchestrator_shard};
  // Takes over the listening socket; connections that have queued since daemon.json was written
  // are served from here on.
  auto server_task = api::serve(std::move(api_state), std::move(*acceptor), api_limits);

  OVIST_LOG_INFO(kLogTarget, "recorder API listening", {"addr", net::to_string(addr)});
  // No step after this can fail with an error, so the file now belongs to the running daemon and
  // stop removes it.
  runtime_file_guard.disarm();
  co_return RunningDaemon{.lock = std::move(*lock),
                          .token = std::move(*token),
                          .runtime_file = runtime_file,
                          .addr = addr,
                          .files = deps.files,
                          .library = std::move(*library),
                          .events = std::move(events),
                          .audio_desk = std::move(desk),
                          .orchestrator = std::move(orchestrator.handle),
                          .inputs = std::move(queues.first),
                          .orchestrator_task = std::move(orchestrator.task),
                          .games_task = std::move(games_task),
                          .presence_task = std::move(presence_task),
                          .sound_cues = std::move(sound_cues),
                          .hotkeys = std::move(input_hotkeys),
                          .corvane_task = std::move(corvane_task),
                          .cloud_task = std::move(cloud_task),
                          .server_task = std::move(server_task),
                          .stop_signal = std::move(stop_signal.first),
                          .http = std::move(http)};
}

// Takes the daemon by value, so the data directory's lock is held until this coroutine is done
// with daemon.json. Let go earlier, another recorder could start in the same folder and have its
// new file deleted here.
Task<std::expected<void, DaemonError>> stop(RunningDaemon daemon, StopGrace grace) {
  // The orchestrator drains first, so sealed segments and finished clips are stored while the
  // API and the cloud side still run.
  if (daemon.orchestrator) co_await orchestrator::shutdown(*daemon.orchestrator);
  // Waits without a limit: the grace periods cover only the cloud task and the server, so stored
  // footage isn't cut short by a clock.
  if (daemon.orchestrator_task) (void)co_await daemon.orchestrator_task->join();
  if (daemon.hotkeys) daemon.hotkeys->stop();

  // Sent before the joins below, since neither task would otherwise know it has to end and both
  // waits would run to their limit.
  daemon.stop_signal.send(true);

  // The tasks stopped by abort here were given no stop signal, so they can't end by themselves on
  // the send above.
  if (daemon.games_task) daemon.games_task->abort();
  if (daemon.presence_task) daemon.presence_task->abort();
  if (daemon.sound_cues) daemon.sound_cues->stop();
  if (daemon.corvane_task) daemon.corvane_task->abort();
  if (daemon.cloud_task) {
    // The two waits follow each other, so their limits add up: with 3 seconds for the cloud and 2
    // for the server, this part can take 5.
    const auto ended = co_await join_within(*daemon.cloud_task, grace.cloud);
    if (!ended) {
      OVIST_LOG_WARN(kLogTarget, "the cloud side did not stop in time");
      daemon.cloud_task->abort();
    }
  }

  // Starts as success. Only a server task that ended with an error changes it; timeouts and a
  // failed file removal are just logged.
  std::expected<void, DaemonError> result;
  if (daemon.server_task) {
    // Tested from the outside in: an empty optional is a timeout, and only a present one may be
    // opened to look for the task's error.
    auto ended = co_await join_within(*daemon.server_task, grace.server);
    if (!ended) {
      OVIST_LOG_WARN(kLogTarget, "server did not stop in time");
    } else if (!*ended) {
      result = fail(DaemonError::Kind::server, {}, ended->error().message());
    }
  }

  // Comes after the wait for the server, so clients can find the port for as long as the API may
  // still answer.
  if (auto removed = runtime_info::remove(*daemon.files, daemon.runtime_file); !removed) {
    OVIST_LOG_WARN(kLogTarget, "cannot remove runtime file", {"err", removed.error().message});
  }
  // Closed last, after the cloud task and the Corvane task that use this client have been told to
  // end.
  if (daemon.http) daemon.http->close();
  co_return result;
}

}  // namespace ovist_recorder::daemon
