/*
 * Prepares a run before the daemon starts: it sets up logging, turns the command line into a
 * daemon configuration and starts loading the game packs. prepare_run checks the folders first,
 * then hands out a pending catalog while a thread fills it from a copy of the finished
 * configuration. The pretend game is looked up in that same catalog. Failures come back as text
 * that names the bad option or game.
 */
#include "recorder/run_start.h"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include "protocol/text/utf8.h"
#include "recorder/packs/packs.h"
#include "runtime/log.h"

namespace ovist_recorder::main {

void install_run_logging() {
  auto filter = ovist_runtime::log::Filter::from_env();
  ovist_runtime::log::install(ovist_runtime::log::Logger::to_stdout(std::move(filter.filter)));
}

std::expected<std::filesystem::path, std::string> absolute_option(const std::filesystem::path& path,
                                                                 std::string_view what) {
  const auto invalid = [&](const std::string& reason) {
    return std::unexpected(fmt::format("invalid {} {}: {}", what, path.string(), reason));
  };
  if (path.empty()) return invalid("the path is empty");
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return invalid(ec.message());
  // Normalising resolves dots by text alone and keeps a trailing slash, which shows as an empty
  // filename. The next step removes it, so "/data/clips/" becomes "/data/clips", while "/" has no
  // relative part and stays whole.
  absolute = absolute.lexically_normal();
  if (absolute.filename().empty() && absolute.has_relative_path()) absolute = absolute.parent_path();
  return absolute;
}

// No sim_game is a success with an empty value; an unknown game or one without processes is an
// error. The first listed process is the one pretended.
std::expected<std::optional<PretendProcess>, std::string> pretend_game(const ovist_events::pack::GameCatalog& catalog,
                                                                       const std::optional<std::string>& sim_game,
                                                                       std::uint32_t pid) {
  if (!sim_game) return std::nullopt;
  const auto* game = catalog.find(*sim_game);
  if (game == nullptr) return std::unexpected(fmt::format("unknown game `{}`", *sim_game));
  if (game->detection.processes.empty()) return std::unexpected(fmt::format("game `{}` lists no process", *sim_game));
  return PretendProcess{game->detection.processes.front(), pid};
}

std::expected<RunStart, std::string> prepare_run(const std::filesystem::path& data_dir, const cli::RunArgs& args,
                                                 const config::HostFacts& host) {
  RunStart start{config::DaemonConfig::create(data_dir, host), {}, std::nullopt, {}};
  start.config.set_listen_port(args.port);
  start.config.hotkeys = !args.no_hotkeys;
  if (args.screen_cast_first_frame) start.config.screen_cast_first_frame = *args.screen_cast_first_frame;
  if (args.library_dir) {
    auto dir = absolute_option(*args.library_dir, "library dir");
    if (!dir) return std::unexpected(std::move(dir.error()));
    // The folder is stored as text in the settings; a name that is not text would be stored as
    // another folder's.
    if (!ovist_protocol::text::valid_utf8(dir->native()))
      return std::unexpected(fmt::format("invalid library dir {}: the path is not valid UTF-8",
                                         ovist_protocol::text::lossy_utf8(args.library_dir->native())));
    start.config.library_dir = std::move(*dir);
  } else if (args.simulated) {
    // An explicit library dir wins over this; a simulated run without one keeps its recordings
    // under the data directory.
    start.config.library_dir = data_dir / "Library";
  }
  if (args.packs_dir) {
    auto dir = absolute_option(*args.packs_dir, "packs dir");
    if (!dir) return std::unexpected(std::move(dir.error()));
    start.config.packs_dir = std::move(*dir);
  }
  auto [catalog, filler] = ovist_events::pack::GameCatalog::pending();
  start.catalog = std::move(catalog);
  // The thread gets its own copy of the configuration, so packs_dir and the other settings must be
  // final by now. On an error return further down, the jthread's destructor waits for the loading
  // to end.
  start.packs = std::jthread([filler = std::move(filler), config = start.config]() mutable {
    ::pthread_setname_np(::pthread_self(), "packs");
    filler.fill(packs::load(config));
  });
  // The pretend game borrows this process's own pid, which is sure to exist for as long as the run
  // lasts.
  auto pretend = pretend_game(start.catalog, args.sim_game, static_cast<std::uint32_t>(::getpid()));
  if (!pretend) return std::unexpected(std::move(pretend.error()));
  start.pretend = std::move(*pretend);
  return start;
}

}  // namespace ovist_recorder::main
