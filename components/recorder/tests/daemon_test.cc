// The daemon in-process: the loopback check before the disk is touched, and the shutdown's order
// and graces with stand-in tasks.
#include "recorder/daemon/daemon.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "protocol/api/runtime_info.h"
#include "recorder/cloud/client/http_client.h"
#include "recorder/config/runtime_file.h"
#include "recorder/media/simulated/backend.h"
#include "runtime/log.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "support/captured_log.h"
#include "foreign_listener.h"
#include "support/port_holder.h"
#include "temp_dir.h"
#include "test_support.h"
#include "simulated_presence_probe.h"
#include "memory_secret_key_store.h"

namespace ovist_recorder::daemon {
namespace {

namespace fs = std::filesystem;
using ovist_runtime::Task;

using ovist_runtime::testing::CapturedLog;

config::DaemonConfig config_for(const fs::path& data_dir, net::SocketAddress listen) {
  config::HostFacts host{.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; },
                         .videos_dir = std::nullopt,
                         .host_name = std::nullopt};
  auto config = config::DaemonConfig::create(data_dir, host);
  config.library_dir = data_dir / "Library";
  config.listen = listen;
  return config;
}

// Input layers that find neither a display nor a keyboard, whatever the test machine has.
ovist_input::InputServiceOptions no_input_source() {
  ovist_input::InputServiceOptions o;
  o.open_raw_sources = [](const std::vector<ovist_input::ActionBindings>&) -> std::expected<ovist_input::RawInput, std::string> {
    return std::unexpected(std::string(ovist_input::kNoInputSource));
  };
  return o;
}

DaemonDeps test_deps(ovist_runtime::BlockingPool& blocking) {
  return DaemonDeps{.backend = std::make_shared<media::simulated::SimulatedBackend>(1.0),
                    .catalog = {},
                    .library_keys = std::make_shared<platform::MemorySecretKeyStore>(),
                    .files = std::make_shared<files::PosixFileOps>(),
                    .sounds = sounds::log_only_player(),
                    .corvane_credentials = std::make_shared<credential_store::MemoryCredentialStore>(),
                    .steam_tickets = nullptr,
                    .corvane_settings = nullptr,
                    .presence = std::make_unique<platform::SimulatedPresenceProbe>(
                        std::make_shared<platform::SimulatedDesktop>()),
                    .blocking = &blocking,
                    .input = no_input_source(),
                    .processes = nullptr,
                    .foreground = nullptr,
                    .installed_sources = std::vector<std::shared_ptr<const installed::ScanSource>>{},
                    .event_source_providers = {}};
}

net::SocketAddress v4(std::array<std::uint8_t, 4> a, std::uint16_t port) {
  return net::Ipv4SocketAddress{.address = a, .port = port};
}
net::SocketAddress v6(std::array<std::uint8_t, 16> a, std::uint16_t port) {
  return net::Ipv6SocketAddress{.address = a, .port = port};
}

// Starts, checks that daemon.json holds the bound port, stops; the bound port.
Task<std::expected<std::uint16_t, std::string>> start_and_stop(config::DaemonConfig config,
                                                               ovist_runtime::BlockingPool* blocking) {
  auto running = co_await run(std::move(config), test_deps(*blocking));
  if (!running) co_return std::unexpected(running.error().message());
  const std::uint16_t port = net::port_of(running->addr);
  auto info = runtime_info::read(running->runtime_file);
  if (!info || info->port != port) co_return std::unexpected(std::string("daemon.json does not hold the port"));
  auto stopped = co_await stop(std::move(*running));
  if (!stopped) co_return std::unexpected(stopped.error().message());
  co_return port;
}

TEST(DaemonStart, RefusesANonLoopbackAddressBeforeTheDirectoryExists) {
  const testing::TempDir tmp;
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  const std::vector<std::pair<net::SocketAddress, std::string>> refused{
      {v4({0, 0, 0, 0}, 47820), "0.0.0.0:47820"},
      {v4({192, 168, 1, 5}, 47820), "192.168.1.5:47820"},
      {v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}, 47820), "[::ffff:127.0.0.1]:47820"},
  };
  for (const auto& [address, text] : refused) {
    const fs::path dir = tmp.path() / "D";
    auto outcome = rt.block_on(start_and_stop(config_for(dir, address), &rt.blocking()));
    ASSERT_FALSE(outcome) << text;
    EXPECT_EQ(outcome.error(),
              "refusing to listen on " + text + ": the API is local-only and needs a loopback address");
    EXPECT_FALSE(fs::exists(dir)) << text;
  }

  // Any 127/8 address is loopback; this one starts, and its port 0 becomes a real one.
  for (const auto& address : {v4({127, 0, 0, 2}, 0), v6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0)}) {
    const fs::path dir = tmp.path() / net::to_string(address);
    auto started = rt.block_on(start_and_stop(config_for(dir, address), &rt.blocking()));
    ASSERT_TRUE(started) << started.error();
    EXPECT_NE(*started, 0);
    EXPECT_FALSE(fs::exists(dir / "daemon.json"));
  }
}

TEST(DaemonStart, WithoutAnInputSourceItWarnsThatHotkeysAreUnavailableAndStillServes) {
  ovist_runtime::testing::CapturedLog log;
  const testing::TempDir tmp;
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto started = rt.block_on(start_and_stop(config_for(tmp.path() / "D", v4({127, 0, 0, 1}, 0)), &rt.blocking()));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(log.matching({"WARN", "global hotkeys unavailable",
                          "the input service failed to start: no X display and no readable keyboard in /dev/input"})
                .size(),
            1u);
}

// Starts, notes the bound address and the port daemon.json names, stops.
struct Bound {
  std::string addr;
  std::uint16_t runtime_port = 0;
};
Task<std::expected<Bound, std::string>> bound_address(config::DaemonConfig config, ovist_runtime::BlockingPool* blocking) {
  auto running = co_await run(std::move(config), test_deps(*blocking));
  if (!running) co_return std::unexpected(running.error().message());
  Bound bound{net::to_string(running->addr), 0};
  if (auto info = runtime_info::read(running->runtime_file)) bound.runtime_port = info->port;
  auto stopped = co_await stop(std::move(*running));
  if (!stopped) co_return std::unexpected(stopped.error().message());
  co_return bound;
}

// A listener of this process on 127.0.0.1, on a port of its own.
struct OwnListener {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  OwnListener() {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) == 0)
      port = ntohs(at.sin_port);
  }
  ~OwnListener() { ::close(fd); }
};

// Whatever holds the default port that isn't this folder's recorder (whose lock this one holds):
// a second person's listener, one on :: that takes IPv4 too, a socket of theirs that is only
// bound or a connection that drew the port from the ephemeral range (neither names a holder),
// or a program of this user. Each time the recorder listens on a free port, which daemon.json
// names, and says why; a port asked for by --port is refused as before, naming the holder.
TEST(DaemonStart, AnyHolderOfTheDefaultPortGivesWayToAFreeOne) {
  using Holder = ovist_runtime::testing::PortHolder;
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  const testing::TempDir tmp;
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  const std::string foreign = "WARN ovist_recorder::daemon: the API's default address is held by another user; listening on a free port instead";
  const std::string not_listening = "WARN ovist_recorder::daemon: the API's default address is taken by a socket that isn't listening; listening on a free port instead";
  struct Case {
    std::string name;
    std::uint16_t port;
    std::string said;
    std::optional<uid_t> holder;
  };
  std::vector<std::unique_ptr<Holder>> holders;
  std::vector<Case> cases;
  for (const auto kind : {Holder::Kind::listener, Holder::Kind::dual_stack_listener, Holder::Kind::bound, Holder::Kind::connection_from}) {
    auto& holder = holders.emplace_back(std::make_unique<Holder>(kind));
    ASSERT_EQ(holder->unavailable(), "") << Holder::name(kind);
    const bool listens = kind == Holder::Kind::listener || kind == Holder::Kind::dual_stack_listener;
    cases.push_back({Holder::name(kind), holder->port(), listens ? foreign : not_listening,
                     listens ? std::optional<uid_t>(testing::ForeignListener::kUid) : std::nullopt});
  }
  const OwnListener own;
  ASSERT_NE(own.port, 0);
  cases.push_back({"a listener of this user", own.port,
                   "WARN ovist_recorder::daemon: the API's default address is held by another program of this user; listening on a free port instead",
                   ::geteuid()});
  for (const auto& c : cases) {
    const CapturedLog log;
    const std::string held = "127.0.0.1:" + std::to_string(c.port);
    auto config = config_for(tmp.path() / std::to_string(c.port), v4({127, 0, 0, 1}, c.port));
    config.move_off_foreign_port = true;
    auto bound = rt.block_on(bound_address(std::move(config), &rt.blocking()));
    ASSERT_TRUE(bound) << c.name << ": " << bound.error();
    EXPECT_NE(bound->addr, held) << c.name;
    EXPECT_TRUE(bound->addr.starts_with("127.0.0.1:")) << c.name << ": " << bound->addr;
    EXPECT_EQ("127.0.0.1:" + std::to_string(bound->runtime_port), bound->addr) << c.name;
    const std::string addr = "addr=" + held;
    const std::string holder = c.holder ? fmt::format("holder_uid={}", *c.holder) : std::string();
    EXPECT_EQ((c.holder ? log.matching({c.said, addr, holder}) : log.matching({c.said, addr})).size(), 1u) << c.name;
    if (!c.holder) {
      EXPECT_EQ(log.matching({c.said, "holder_uid="}).size(), 0u) << c.name;
    }
    EXPECT_EQ(log.matching({"recorder API listening", "addr=" + bound->addr}).size(), 1u) << c.name;
  }

  const std::uint16_t taken = holders.front()->port();
  auto config = config_for(tmp.path() / "asked", v4({127, 0, 0, 1}, taken));
  config.move_off_foreign_port = false;
  auto bound = rt.block_on(bound_address(std::move(config), &rt.blocking()));
  ASSERT_FALSE(bound) << bound->addr;
  EXPECT_EQ(bound.error(), fmt::format("cannot listen on 127.0.0.1:{}: Address already in use (held by a process of uid 65534)", taken));
  EXPECT_FALSE(fs::exists(tmp.path() / "asked" / "daemon.json"));
}

// A handle whose tasks the test stands in, over a real lock and runtime file.
struct StandIn {
  testing::TempDir tmp;
  fs::path runtime_file = tmp.path() / "daemon.json";

  RunningDaemon daemon(ovist_runtime::watch::Sender<bool> stop_signal) {
    files::PosixFileOps ops;
    EXPECT_TRUE(runtime_info::write(ops, runtime_file, ovist_protocol::api::RuntimeInfo{.port = 1, .pid = 2, .api_version = 1, .started_at = {}}));
    return RunningDaemon{.lock = std::move(*DataDirLock::acquire(tmp.path())),
                         .token = "t",
                         .runtime_file = runtime_file,
                         .addr = v4({127, 0, 0, 1}, 1),
                         .files = std::make_shared<files::PosixFileOps>(),
                         .library = std::nullopt,
                         .events = events::EventStream(),
                         .audio_desk = std::nullopt,
                         .orchestrator = std::nullopt,
                         .inputs = std::nullopt,
                         .orchestrator_task = std::nullopt,
                         .games_task = std::nullopt,
                         .presence_task = std::nullopt,
                         .sound_cues = nullptr,
                         .hotkeys = nullptr,
                         .corvane_task = std::nullopt,
                         .cloud_task = std::nullopt,
                         .server_task = std::nullopt,
                         .stop_signal = std::move(stop_signal),
                         .http = nullptr};
  }
};

Task<void> forever() { co_await ovist_runtime::time::sleep(std::chrono::hours(1)); }


// Ends after a while, noting whether the stop signal was set by then.
Task<void> draining_orchestrator(ovist_runtime::watch::Receiver<bool> stop, std::shared_ptr<std::atomic<bool>> seen) {
  co_await ovist_runtime::time::sleep(std::chrono::milliseconds(50));
  seen->store(*stop.borrow());
}

Task<std::expected<void, DaemonError>> stop_late_tasks(StandIn& standin, std::shared_ptr<std::atomic<bool>> seen) {
  const auto ex = co_await boost::asio::this_coro::executor;
  auto stop_signal = ovist_runtime::watch::channel(false);
  auto stop_rx = stop_signal.second;
  RunningDaemon d = standin.daemon(std::move(stop_signal.first));
  d.orchestrator_task = ovist_runtime::spawn(ex, draining_orchestrator(stop_rx, seen));
  d.cloud_task = ovist_runtime::spawn(ex, forever());
  d.games_task = ovist_runtime::spawn(ex, forever());
  d.server_task = ovist_runtime::spawn(ex, forever());
  co_return co_await stop(std::move(d), StopGrace{.cloud = std::chrono::milliseconds(50),
                                                  .server = std::chrono::milliseconds(50)});
}

TEST(DaemonStop, TheOrchestratorDrainsBeforeTheStopSignalAndLateTasksDoNotHoldTheRuntimeFile) {
  const CapturedLog log;
  StandIn standin;
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto seen = std::make_shared<std::atomic<bool>>(true);
  auto outcome = rt.block_on(stop_late_tasks(standin, seen));
  EXPECT_TRUE(outcome);
  EXPECT_FALSE(seen->load());
  EXPECT_TRUE(!log.with("WARN ovist_recorder::daemon: server did not stop in time").empty());
  EXPECT_FALSE(fs::exists(standin.runtime_file));
}

// Ends on the stop signal, by throwing.
Task<void> failing_server(ovist_runtime::watch::Receiver<bool> stop) {
  while (!*stop.borrow()) {
    const auto changed = co_await stop.changed();
    if (!changed) break;
  }
  throw std::runtime_error("accept: Too many open files");
}

Task<std::expected<void, DaemonError>> stop_failing_server(StandIn& standin) {
  const auto ex = co_await boost::asio::this_coro::executor;
  auto stop_signal = ovist_runtime::watch::channel(false);
  auto stop_rx = stop_signal.second;
  RunningDaemon d = standin.daemon(std::move(stop_signal.first));
  d.server_task = ovist_runtime::spawn(ex, failing_server(stop_rx));
  co_return co_await stop(std::move(d));
}

Task<std::expected<void, DaemonError>> stop_without_runtime_file(StandIn& standin) {
  auto stop_signal = ovist_runtime::watch::channel(false);
  auto stop_rx = stop_signal.second;
  RunningDaemon d = standin.daemon(std::move(stop_signal.first));
  fs::remove(standin.runtime_file);
  co_return co_await stop(std::move(d));
}

TEST(DaemonStop, AFailedServerIsTheResultAndTheRuntimeFileStillGoes) {
  StandIn standin;
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto outcome = rt.block_on(stop_failing_server(standin));
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().message().starts_with("server failed: task ")) << outcome.error().message();
  EXPECT_TRUE(outcome.error().message().ends_with(" panicked with message \"accept: Too many open files\""))
      << outcome.error().message();
  EXPECT_FALSE(fs::exists(standin.runtime_file));

  // A runtime file someone else removed is no trouble.
  const CapturedLog log;
  StandIn gone;
  EXPECT_TRUE(rt.block_on(stop_without_runtime_file(gone)));
  EXPECT_TRUE(log.with("cannot remove runtime file").empty());
}

// The stop closes the HTTP client last: an exchange that a task left running starts after it is
// refused, rather than running on while the runtime goes.
Task<std::expected<cloud::client::HttpResult, DaemonError>> stop_then_send(StandIn& standin) {
  auto stop_signal = ovist_runtime::watch::channel(false);
  RunningDaemon d = standin.daemon(std::move(stop_signal.first));
  d.http = std::make_shared<cloud::client::HttpClient>();
  auto http = d.http;
  auto stopped = co_await stop(std::move(d));
  if (!stopped) co_return std::unexpected(stopped.error());
  cloud::client::HttpRequest request;
  request.url = "http://127.0.0.1:9/";
  co_return co_await http->send(std::move(request));
}

TEST(DaemonStop, TheHttpClientIsClosedAtTheEnd) {
  StandIn standin;
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto outcome = rt.block_on(stop_then_send(standin));
  ASSERT_TRUE(outcome) << outcome.error().message();
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().text, "the recorder is shutting down");
}

// Game polling as the start builds it: the poll period and the fullscreen dwell are the
// configuration's, seen through a process list and a foreground window of the test's own.
namespace game_polling {

using namespace std::chrono_literals;

// One program in front, fullscreen, for as long as the test runs; the probe counts its calls.
struct Front {
  fs::path exe;
  std::uint32_t pid = 4242;
  std::atomic<int> probes{0};
};

class OneProcess : public games::ProcessLister {
 public:
  explicit OneProcess(std::shared_ptr<Front> f) : f_(std::move(f)) {}
  std::vector<games::ProcessEntry> processes() override {
    return {games::ProcessEntry{f_->exe.filename().string(), f_->exe, 0, f_->pid, 1}};
  }

 private:
  std::shared_ptr<Front> f_;
};

class FullscreenFront : public fullscreen::ForegroundProbe {
 public:
  explicit FullscreenFront(std::shared_ptr<Front> f) : f_(std::move(f)) {}
  std::optional<fullscreen::ForegroundWindow> foreground() override {
    ++f_->probes;
    const fullscreen::Rect screen{0, 0, 1920, 1080};
    return fullscreen::ForegroundWindow{f_->exe, screen, screen, f_->pid, fullscreen::WindowState::shown};
  }

 private:
  std::shared_ptr<Front> f_;
};

// A daemon on a free loopback port, without hotkeys, polling every `poll` with a dwell of `dwell`.
config::DaemonConfig polling_config(const fs::path& data_dir, config::Duration poll, config::Duration dwell) {
  auto config = config_for(data_dir, v4({127, 0, 0, 1}, 0));
  config.hotkeys = false;
  config.game_poll_interval = poll;
  config.fullscreen_dwell = dwell;
  return config;
}

bool names_fullscreen_game(const ovist_protocol::status::DaemonEvent& event, const fs::path& exe) {
  const auto* changed = std::get_if<ovist_protocol::status::DaemonEventKinds::InstalledGamesChanged>(&event.value);
  if (!changed) return false;
  for (const auto& g : changed->games)
    if (g.launcher == ovist_protocol::games::Launcher::fullscreen && g.exe == exe.string()) return true;
  return false;
}

struct Watched {
  int probes = 0;
  bool taken = false;
};

// Runs the daemon until the probe has been asked `probes` times or the program in front was
// taken for a game, whichever comes first, or the deadline passes.
Task<std::expected<Watched, std::string>> watch_front(config::DaemonConfig config, std::shared_ptr<Front> front,
                                                      int probes, ovist_runtime::BlockingPool* blocking) {
  auto deps = test_deps(*blocking);
  deps.processes = std::make_unique<OneProcess>(front);
  deps.foreground = std::make_unique<FullscreenFront>(front);
  auto running = co_await run(std::move(config), std::move(deps));
  if (!running) co_return std::unexpected(running.error().message());
  auto events = running->events.subscribe();
  Watched seen;
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  while (!seen.taken && front->probes.load() < probes && std::chrono::steady_clock::now() < deadline) {
    for (;;) {
      auto event = events.try_next();
      if (!event) {
        // Lagged: carry on from the oldest event kept.
        if (std::holds_alternative<ovist_runtime::broadcast::Lagged>(event.error())) continue;
        break;
      }
      if (names_fullscreen_game(*event, front->exe)) seen.taken = true;
    }
    co_await ovist_runtime::time::sleep(10ms);
  }
  seen.probes = front->probes.load();
  auto stopped = co_await stop(std::move(*running));
  if (!stopped) co_return std::unexpected(stopped.error().message());
  co_return seen;
}

// With a poll of 20 ms and a dwell of an hour, 300 looks (at least six seconds, more than the
// built-in 5 s dwell) take nothing; with a dwell of 50 ms the same program is taken and
// remembered. A daemon that kept its own 2 s period would not reach 300 looks in time, and one
// that kept its own 5 s dwell would take the program in the first run.
TEST(DaemonGames, PollingFollowsTheConfiguredPeriodAndDwell) {
  const testing::TempDir tmp;
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  auto front = std::make_shared<Front>();
  front->exe = tmp.path() / "games" / "Glimmer" / "glimmer";
  fs::create_directories(front->exe.parent_path());
  { std::ofstream(front->exe) << "x"; }

  auto long_dwell = rt.block_on(watch_front(polling_config(tmp.path() / "A", 20ms, 1h), front, 300, &rt.blocking()));
  ASSERT_TRUE(long_dwell) << long_dwell.error();
  EXPECT_GE(long_dwell->probes, 300);
  EXPECT_FALSE(long_dwell->taken);

  front->probes = 0;
  auto short_dwell =
      rt.block_on(watch_front(polling_config(tmp.path() / "B", 20ms, 50ms), front, 1 << 30, &rt.blocking()));
  ASSERT_TRUE(short_dwell) << short_dwell.error();
  EXPECT_TRUE(short_dwell->taken);
}

}  // namespace game_polling

}  // namespace
}  // namespace ovist_recorder::daemon
