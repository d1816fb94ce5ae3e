// The daemon's start-up, step by step in its fixed order, and its shutdown. Each step finishes
// before the next begins; a failing step returns its DaemonError and drops what was built.
#include "recorder/daemon/daemon.h"

#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>

#include "protocol/api/runtime_info.h"
#include "recorder/config/runtime_file.h"
#include "recorder/config/token.h"
#include "recorder/daemon/serve_api.h"
#include "recorder/data_dir.h"
#include "recorder/cloud/cloud_task.h"
#include "recorder/corvane/link.h"
#include "recorder/daemon/games_task.h"
#include "recorder/daemon/stored_state.h"
#include "recorder/orchestrator/spawn.h"
#include "runtime/files/safe_write.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_recorder::daemon {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using ovist_runtime::Task;

std::unexpected<DaemonError> fail(DaemonError::Kind kind, std::string subject, std::string detail) {
  return std::unexpected(DaemonError{kind, std::move(subject), std::move(detail)});
}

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

// Binds the listener; the error is the system's text.
std::expected<tcp::acceptor, std::string> bind_listener(const ovist_runtime::Executor& ex,
                                                        const net::SocketAddress& address) {
  const tcp::endpoint endpoint = to_endpoint(address);
  tcp::acceptor acceptor(ex);
  boost::system::error_code ec;
  if (acceptor.open(endpoint.protocol(), ec); ec) return std::unexpected(ec.message());
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return std::unexpected(ec.message());
  if (acceptor.bind(endpoint, ec); ec) return std::unexpected(ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return std::unexpected(ec.message());
  return acceptor;
}

// Removes `daemon.json` when a step after its write fails, unless disarmed.
class RuntimeFileGuard {
 public:
  RuntimeFileGuard(files::FileOps& ops, std::filesystem::path path) : ops_(ops), path_(std::move(path)) {}
  RuntimeFileGuard(const RuntimeFileGuard&) = delete;
  RuntimeFileGuard& operator=(const RuntimeFileGuard&) = delete;
  ~RuntimeFileGuard() {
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
  auto outcome = co_await ovist_runtime::select(task.join(), ovist_runtime::time::sleep(grace));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

}  // namespace

std::expected<DaemonDeps, std::string> DaemonDeps::create(std::shared_ptr<media::MediaBackend> backend,
                                                          ovist_events::pack::GameCatalog catalog,
                                                          const std::filesystem::path& data_dir,
                                                          ovist_runtime::BlockingPool& blocking) {
  (void)data_dir;
  return DaemonDeps{.backend = std::move(backend),
                    .catalog = std::move(catalog),
                    .library_keys = platform::secret_service_store(),
                    .files = std::make_shared<files::PosixFileOps>(),
                    .sounds = sounds::log_only_player(),
                    .blocking = &blocking};
}

Task<std::expected<RunningDaemon, DaemonError>> run(config::DaemonConfig config, DaemonDeps deps) {
  using Kind = DaemonError::Kind;
  const std::string listen_text = net::to_string(config.listen);
  // Before anything touches the disk.
  if (!net::is_loopback(config.listen)) co_return fail(Kind::not_loopback, listen_text, {});

  files::FileOps& ops = *deps.files;
  const std::filesystem::path& data_dir = config.data_dir;
  if (auto made = files::create_directories(ops, data_dir, data_dir::kFolderMode); !made) {
    co_return fail(Kind::create_data_dir, data_dir.string(), made.error().message);
  }
  // One recorder per data directory, before the token, the library or its repair is touched.
  auto lock = DataDirLock::acquire(data_dir);
  if (!lock) co_return fail(Kind::data_dir_lock, data_dir.string(), lock.error().message());

  auto token = token::read_or_create(ops, data_dir::token_path(data_dir));
  if (!token) co_return fail(Kind::token, {}, token.error().message);

  auto library = co_await library::Library::open(*lock, deps.library_keys, deps.files);
  if (!library) co_return fail(Kind::library, {}, library.error().message());

  // Device identity, repair after restart, role, settings scopes.
  auto stored = co_await restore_stored_state(*library, config.library_dir);
  if (!stored) co_return fail(Kind::library, {}, stored.error().message());
  const auto& pc = stored->scopes.pc;

  const auto ex = co_await asio::this_coro::executor;
  auto acceptor = bind_listener(ex, config.listen);
  if (!acceptor) co_return fail(Kind::listen, listen_text, std::move(acceptor.error()));
  boost::system::error_code ec;
  const tcp::endpoint local = acceptor->local_endpoint(ec);
  if (ec) co_return fail(Kind::listen, listen_text, ec.message());
  const net::SocketAddress addr = from_endpoint(local);

  const std::filesystem::path runtime_file = data_dir::runtime_file_path(data_dir);
  const ovist_protocol::api::RuntimeInfo info{.port = net::port_of(addr),
                                              .pid = static_cast<std::uint32_t>(::getpid()),
                                              .api_version = ovist_protocol::api::kApiVersion,
                                              .started_at = ovist_protocol::now_ms()};
  if (auto written = runtime_info::write(ops, runtime_file, info); !written) {
    co_return fail(Kind::runtime_file, runtime_file.string(), written.error().message);
  }
  RuntimeFileGuard runtime_file_guard(ops, runtime_file);

  events::EventStream events;

  auto installed = installed::State::create(*library, events.sender());
  co_await restore_installed_lists(installed);

  auto link = co_await restore_cloud_link(*library, pc.sync_clip_list, stored->repaired);
  if (!link) co_return fail(Kind::library, {}, link.error().message());
  auto cloud = cloud::CloudHandle::create(cloud::CloudHandle::Init{.lib = *library,
                                                                   .events = events.sender(),
                                                                   .device_id = stored->device_id,
                                                                   .link = std::move(*link),
                                                                   .logs_dir = data_dir / "logs",
                                                                   .role = stored->role.role,
                                                                   .sync_clip_list = pc.sync_clip_list});

  auto corvane = std::make_shared<corvane::LinkState>();
  auto corvane_task = corvane::spawn_link(ex, corvane);

  // No structured bindings in this coroutine: GCC 12 loses them across a suspension.
  auto queues = orchestrator::make_inputs();

  auto fullscreen = std::make_shared<installed::SharedFullscreen>(stored->scopes.account.fullscreen);
  co_await prune_fullscreen(installed, stored->scopes.account.fullscreen.never);
  auto games_task = ovist_runtime::spawn(ex, run_games(events.sender().subscribe(), installed, fullscreen));

  auto desk = audio_desk::start(ex, events, data_dir::audio_tests_dir(data_dir));

  orchestrator::OrchestratorDeps orchestrator_deps(*library);
  orchestrator_deps.pc_settings = pc;
  orchestrator_deps.account_settings = stored->scopes.account;
  orchestrator_deps.config = config;
  orchestrator_deps.backend = deps.backend;
  orchestrator_deps.events = events;
  orchestrator_deps.blocking = deps.blocking;
  orchestrator_deps.cloud_link = cloud;
  orchestrator_deps.upload_pause = std::make_shared<cloud::UploadPauseSwitch>();
  orchestrator_deps.sounds = deps.sounds;
  orchestrator_deps.device_id = stored->device_id;
  if (stored->role.role == ovist_protocol::settings::DeviceRole::storage_box) {
    orchestrator_deps.receiving = stored->role.receiving_paused ? ovist_protocol::status::BufferState::paused
                                                                : ovist_protocol::status::BufferState::open;
  }
  auto orchestrator = orchestrator::spawn(ex, std::move(orchestrator_deps), std::move(queues.second));

  auto stop_signal = ovist_runtime::watch::channel(false);
  auto cloud_task = cloud::start(ex, cloud, orchestrator.handle, stop_signal.second);
  auto server_task = ovist_runtime::spawn(ex, serve_api(std::move(*acceptor), stop_signal.second));

  OVIST_LOG_INFO(kLogTarget, "recorder API listening", {"addr", net::to_string(addr)});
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
                          .presence_task = std::nullopt,
                          .sound_task = std::nullopt,
                          .corvane_task = std::move(corvane_task),
                          .cloud_task = std::move(cloud_task),
                          .server_task = std::move(server_task),
                          .stop_signal = std::move(stop_signal.first)};
}

Task<std::expected<void, DaemonError>> stop(RunningDaemon daemon, StopGrace grace) {
  // The orchestrator drains first, so sealed segments and finished clips are stored while the
  // API and the cloud side still run.
  if (daemon.orchestrator) co_await orchestrator::shutdown(*daemon.orchestrator);
  if (daemon.orchestrator_task) (void)co_await daemon.orchestrator_task->join();

  daemon.stop_signal.send(true);

  for (auto* task : {&daemon.games_task, &daemon.presence_task, &daemon.sound_task, &daemon.corvane_task}) {
    if (*task) (*task)->abort();
  }
  if (daemon.cloud_task) {
    const auto ended = co_await join_within(*daemon.cloud_task, grace.cloud);
    if (!ended) daemon.cloud_task->abort();
  }

  std::expected<void, DaemonError> result;
  if (daemon.server_task) {
    auto ended = co_await join_within(*daemon.server_task, grace.server);
    if (!ended) {
      OVIST_LOG_WARN(kLogTarget, "server did not stop in time");
    } else if (!*ended) {
      result = fail(DaemonError::Kind::server, {}, ended->error().message());
    } else if (!**ended) {
      result = fail(DaemonError::Kind::server, {}, (*ended)->error());
    }
  }

  if (auto removed = runtime_info::remove(*daemon.files, daemon.runtime_file); !removed) {
    OVIST_LOG_WARN(kLogTarget, "cannot remove runtime file", {"err", removed.error().message});
  }
  co_return result;
}

}  // namespace ovist_recorder::daemon
