// Runs the chosen subcommand once the command line is parsed and the data directory fixed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "recorder/cli.h"
#include "recorder/media/runtime.h"

namespace ovist_recorder::main {

// Calls the one operation of the subcommand; success, or the one line of error text that the
// entry point prints as "error: {}". `runtime` is present only for `run` without --simulated.
std::expected<void, std::string> dispatch(
    const cli::CliCommand& command, const std::filesystem::path& data_dir,
    const std::optional<media::runtime::PreparedRuntime>& runtime);

}  // namespace ovist_recorder::main
