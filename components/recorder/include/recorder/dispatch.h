// Runs the chosen subcommand once the command line is parsed and the data directory fixed.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "recorder/cli.h"
#include "recorder/env_lookup.h"
#include "recorder/media/runtime.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::main {

// Calls the one operation of the subcommand on the runtime; success, or the one line of error
// text that the entry point prints as "error: {}". `runtime` is present only for `run` without
// --simulated. What the subcommand prints goes to `out`; `env` is the process environment;
// `blocking` is the runtime's pool.
ovist_runtime::Task<std::expected<void, std::string>> dispatch(
    cli::CliCommand command, std::filesystem::path data_dir,
    std::optional<media::runtime::PreparedRuntime> runtime, ovist_runtime::BlockingPool& blocking,
    std::ostream& out, const EnvLookup& env);

}  // namespace ovist_recorder::main
