// The first steps of the run command, before any capture backend: logging, the daemon
// configuration from the options, the game catalog's load, and the game that --sim-game pretends
// runs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "events/pack/catalog.h"
#include "recorder/cli.h"
#include "recorder/config/daemon_config.h"

namespace ovist_recorder::main {

// The one running process that --sim-game stands in for.
struct PretendProcess {
  std::string exe;  // the first executable the game lists
  std::uint32_t pid = 0;
};

struct RunStart {
  config::DaemonConfig config;
  // Pending until `packs` has loaded the packs folder, which it does beside the rest of the start.
  ovist_events::pack::GameCatalog catalog;
  std::optional<PretendProcess> pretend;
  std::jthread packs;  // joined when the start's owner goes
};

// Installs the process logger on standard output (OVIST_LOG, else "info,ovist_recorder=debug").
void install_run_logging();

// A path made absolute without resolving links; fails with "invalid {what} {}: {}".
std::expected<std::filesystem::path, std::string> absolute_option(const std::filesystem::path& path,
                                                                 std::string_view what);

// Fails with "unknown game `{}`" or "game `{}` lists no process".
std::expected<std::optional<PretendProcess>, std::string> pretend_game(const ovist_events::pack::GameCatalog& catalog,
                                                                       const std::optional<std::string>& sim_game,
                                                                       std::uint32_t pid);

// Configuration (port, hotkeys, library and packs folders), then the catalog's load on a thread of
// its own, so that no packs folder holds up the start; --sim-game names a game of the catalog, so
// with it the start waits for the load and checks the pretend game.
std::expected<RunStart, std::string> prepare_run(const std::filesystem::path& data_dir, const cli::RunArgs& args,
                                                 const config::HostFacts& host);

}  // namespace ovist_recorder::main
