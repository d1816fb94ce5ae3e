// The `run` subcommand over the daemon: start-up, the listening lines, the wait for a stop and
// the shutdown. Only this file and the entry point print.
#include "recorder/run_command.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "recorder/daemon/daemon.h"
#include "recorder/media/gst/module.h"
#include "recorder/media/simulated/backend.h"
#include "recorder/orchestrator/game_events/scripted_provider.h"
#include "recorder/pretend_lister.h"
#include "recorder/cloud/icons/program_info.h"
#include "recorder/run_start.h"
#include "runtime/log.h"
#include "runtime/oneshot.h"
#include "runtime/select.h"

namespace ovist_recorder::main {
namespace {

namespace asio = boost::asio;
using ovist_runtime::Task;

constexpr std::string_view kLogTarget = "ovist_recorder";

std::string_view runtime_source_name(media::runtime::MediaRuntimeSource source) {
  return source == media::runtime::MediaRuntimeSource::bundled ? "Bundled" : "System";
}

// Starts the unnamed, unjoined thread that reads standard input to its end and throws it away.
// The receiver completes at the end of input or the first read error other than EINTR; a thread
// that ends without sending drops the sender, which the receiver sees as closed, so both count.
ovist_runtime::oneshot::Receiver<std::monostate> watch_stdin() {
  auto [tx, rx] = ovist_runtime::oneshot::channel<std::monostate>();
  std::thread([tx = std::move(tx)]() mutable {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    (void)tx.send(std::monostate{});
  }).detach();
  return std::move(rx);
}

struct LoadedGstreamer {
  std::shared_ptr<media::MediaBackend> backend;
  std::shared_ptr<sounds::CuePlayer> sounds;
};

// Opens the media module, loads GStreamer through it and starts the sound-cue thread, on the
// blocking pool.
Task<std::expected<LoadedGstreamer, std::string>> load_gstreamer(media::runtime::PreparedRuntime runtime,
                                                                 bool no_hardware,
                                                                 ovist_runtime::BlockingPool& blocking) {
  auto* pool = &blocking;
  // Named locals: GCC 12 destroys temporaries inside a co_await expression twice.
  auto load = [runtime = std::move(runtime), no_hardware, pool]() -> std::expected<LoadedGstreamer, std::string> {
    auto module = media::runtime::open_module(runtime);
    if (!module) return std::unexpected(fmt::format("capture backend failed to start: {}", module.error()));
    const media::gst::LoadRequest request{.source = runtime.source, .no_hardware = no_hardware, .blocking = pool};
    auto loaded = (*module)->load_runtime(request);
    if (!loaded) return std::unexpected(fmt::format("capture backend failed to start: {}", loaded.error().display()));
    auto sounds = (*module)->start_sound_thread();
    if (!sounds) return std::unexpected(std::move(sounds.error()));
    return LoadedGstreamer{.backend = std::move(*loaded), .sounds = std::move(*sounds)};
  };
  auto handle = blocking.spawn(std::move(load));
  auto joined = co_await handle.join();
  if (!joined) co_return std::unexpected(fmt::format("capture backend failed to start: {}", joined.error().message()));
  co_return std::move(*joined);
}

Task<std::monostate> stdin_closed(ovist_runtime::oneshot::Receiver<std::monostate> rx) {
  (void)co_await rx.recv();
  co_return std::monostate{};
}

}  // namespace

std::expected<CtrlC, std::string> CtrlC::install(const ovist_runtime::Executor& ex) {
  auto signals = std::make_unique<asio::signal_set>(ex);
  boost::system::error_code ec;
  for (const int signal : {SIGINT, SIGTERM}) {
    if (signals->add(signal, ec); ec) return std::unexpected(fmt::format("cannot wait for Ctrl+C: {}", ec.message()));
  }
  return CtrlC(std::move(signals));
}

Task<std::expected<void, std::string>> CtrlC::wait() {
  const auto waited = co_await signals_->async_wait(asio::as_tuple(asio::use_awaitable));
  if (const auto& ec = std::get<0>(waited); ec) co_return std::unexpected(fmt::format("cannot wait for Ctrl+C: {}", ec.message()));
  co_return std::expected<void, std::string>{};
}

Task<std::expected<void, std::string>> run(std::filesystem::path data_dir, cli::RunArgs args,
                                           std::optional<media::runtime::PreparedRuntime> runtime,
                                           ovist_runtime::BlockingPool& blocking, std::ostream& out,
                                           const EnvLookup& env) {
  install_run_logging();
  // A peer that goes away mid-write is an error on that socket, never the end of the process.
  std::signal(SIGPIPE, SIG_IGN);

  auto start = prepare_run(data_dir, args, config::HostFacts::from_system(env));
  if (!start) co_return std::unexpected(std::move(start.error()));

  std::shared_ptr<media::MediaBackend> backend;
  std::shared_ptr<sounds::CuePlayer> sounds;
  if (!args.simulated) {
    if (!runtime) co_return std::unexpected(std::string("the GStreamer runtime wasn't prepared"));
    OVIST_LOG_INFO(kLogTarget, "GStreamer runtime", {"source", runtime_source_name(runtime->source)},
                   {"root", runtime->root.string()});
    auto loading = load_gstreamer(*runtime, args.no_hardware_encoders, blocking);
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    backend = std::move(loaded->backend);
    sounds = std::move(loaded->sounds);
  } else {
    auto simulated = std::make_shared<media::simulated::SimulatedBackend>(args.sim_speed, &blocking);
    if (args.no_hardware_encoders) simulated->without_hardware_encoder();
    backend = std::move(simulated);
  }

  auto deps = daemon::DaemonDeps::create(std::move(backend), std::move(start->catalog), data_dir, blocking);
  if (!deps) co_return std::unexpected(std::move(deps.error()));
  // Without --simulated cues play; with it they go to the log-only output.
  if (sounds) deps->sounds = std::move(sounds);
  // A simulated recorder watches no real games: only the one --sim-game pretends runs, whose
  // engine plays the scripted demo match.
  if (args.simulated) {
    deps->processes.reset();
    deps->foreground.reset();
    if (start->pretend) {
      deps->processes = std::make_unique<PretendLister>(*start->pretend);
      deps->program_info =
          cloud::icons::simulated_program_info(start->pretend->pid, start->pretend->exe, cloud::icons::square_png(256));
    }
    deps->event_source_providers.push_back(std::make_shared<orchestrator::game_events::ScriptedProvider>());
  }

  auto running = co_await daemon::run(std::move(start->config), std::move(*deps));
  if (!running) co_return std::unexpected(running.error().message());

  const auto ex = co_await asio::this_coro::executor;
  auto ctrl_c = CtrlC::install(ex);
  if (!ctrl_c) {
    (void)co_await daemon::stop(std::move(*running));
    co_return std::unexpected(std::move(ctrl_c.error()));
  }

  const std::string addr = net::to_string(running->addr);
  out << fmt::format("ovist-recorder{} listening on http://{}\n", args.simulated ? " (simulated)" : "", addr)
      << fmt::format("websocket: ws://{}/v1/ws?token=<token>  (see `ovist-recorder token`)\n", addr) << std::flush;

  std::expected<void, std::string> waited;
  if (args.supervised) {
    auto first = co_await ovist_runtime::select(ctrl_c->wait(), stdin_closed(watch_stdin()));
    if (first.index() == 0) {
      waited = std::move(std::get<0>(first));
    } else {
      OVIST_LOG_INFO(kLogTarget, "stdin closed; the app that started the daemon is gone or quitting");
    }
  } else {
    waited = co_await ctrl_c->wait();
  }
  if (!waited) {
    (void)co_await daemon::stop(std::move(*running));
    co_return std::unexpected(std::move(waited.error()));
  }

  out << "shutting down\n" << std::flush;
  auto stopped = co_await daemon::stop(std::move(*running));
  if (!stopped) co_return std::unexpected(stopped.error().message());
  co_return std::expected<void, std::string>{};
}

}  // namespace ovist_recorder::main
