// The recorder's entry point as a library function: parse, fix the data directory, prepare the
// media runtime for `run`, dispatch, and turn the outcome into the exit status. main() only
// supplies the process arguments, environment and standard streams.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "recorder/env_lookup.h"

namespace ovist_recorder::main {

// The data directory to use: the given one or the default, made absolute against the current
// directory. The error is the line to print: no default, or a path that cannot be made absolute.
std::expected<std::filesystem::path, std::string> resolve_data_dir(
    const std::optional<std::filesystem::path>& given, const EnvLookup& env);

// How long blocking work still running when the command has ended may take to finish: a job
// wedged past it (a media pipeline stuck in a device, a file that never answers) is named in the
// log and left behind, and the process ends at once with the status it had.
inline constexpr std::chrono::seconds kBlockingStopGrace{5};

// Runs the program and returns its exit status: 0 on success, help or version; 2 when the
// command line is refused or empty; 1 for every other failure, with one line on `err`.
int entry(int argc, const char* const* argv, const EnvLookup& env, std::ostream& out,
          std::ostream& err);

}  // namespace ovist_recorder::main
