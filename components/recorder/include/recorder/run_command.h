// The `run` subcommand: turns the process into the recording service, announces where it
// listens, waits for Ctrl+C, SIGTERM or (supervised) the end of standard input, and stops the
// daemon in its fixed order. main::dispatch calls it once.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <boost/asio/signal_set.hpp>

#include "recorder/cli.h"
#include "recorder/env_lookup.h"
#include "recorder/media/runtime.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::main {

// Returns after the shutdown, or at once on a start-up failure with its one line of text.
// The listening lines and "shutting down" go to `out`.
ovist_runtime::Task<std::expected<void, std::string>> run(std::filesystem::path data_dir, cli::RunArgs args,
                                                          std::optional<media::runtime::PreparedRuntime> runtime,
                                                          ovist_runtime::BlockingPool& blocking, std::ostream& out,
                                                          const EnvLookup& env);

// The first of SIGINT and SIGTERM, which both mean Ctrl+C. The handlers are in place from
// `install` on, so a signal that arrives before `wait` is not lost.
class CtrlC {
 public:
  // Fails with "cannot wait for Ctrl+C: {}".
  static std::expected<CtrlC, std::string> install(const ovist_runtime::Executor& ex);
  ovist_runtime::Task<std::expected<void, std::string>> wait();

 private:
  explicit CtrlC(std::unique_ptr<boost::asio::signal_set> signals) : signals_(std::move(signals)) {}
  std::unique_ptr<boost::asio::signal_set> signals_;
};

}  // namespace ovist_recorder::main
