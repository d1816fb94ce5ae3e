// The recorder's entry point.
#include "recorder/entry.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <system_error>

#include "recorder/cli.h"
#include "recorder/data_dir.h"
#include "recorder/dispatch.h"
#include "recorder/media/runtime.h"
#include "runtime/log.h"
#include "runtime/runtime.h"

namespace ovist_recorder::main {
namespace {

constexpr std::string_view kLogTarget = "ovist_recorder";

// The absolute path without its "." components; ".." stays, as nothing is resolved on disk.
std::expected<std::filesystem::path, std::string> make_absolute(const std::filesystem::path& path) {
  const auto invalid = [&](const std::string& reason) {
    return std::unexpected(fmt::format("invalid data directory {}: {}", path.string(), reason));
  };
  if (path.empty()) return invalid("the path is empty");
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return invalid(ec.message());
  std::filesystem::path cleaned;
  for (const auto& part : absolute) {
    // A trailing separator yields an empty last component, which is dropped with the dots:
    // `/data/./rec/` becomes `/data/rec`, while `/data/../rec` stays as it is.
    if (part == "." || part.empty()) continue;
    cleaned /= part;
  }
  return cleaned;
}

// True only for a run that is not simulated, which is what lets `entry` take `cli::Run` out of the
// command with `std::get` without a throw.
bool needs_media_runtime(const cli::CliCommand& command) {
  const auto* run = std::get_if<cli::Run>(&command);
  return run != nullptr && !run->args.simulated;
}

}  // namespace

// A given path wins over the default from `env`. One given but empty does not fall back to the
// default: `make_absolute` refuses it.
std::expected<std::filesystem::path, std::string> resolve_data_dir(
    const std::optional<std::filesystem::path>& given, const EnvLookup& env) {
  std::optional<std::filesystem::path> chosen = given;
  if (!chosen) chosen = data_dir::default_data_dir(env);
  if (!chosen) return std::unexpected(std::string("cannot determine a data directory; pass --data-dir"));
  return make_absolute(*chosen);
}

int entry(int argc, const char* const* argv, const EnvLookup& env, std::ostream& out,
          std::ostream& err) {
  auto cli = cli::parse(argc, argv, env);
  if (!cli) {
    out << cli.error().out;
    err << cli.error().err;
    return cli.error().status;
  }

  auto data_dir = resolve_data_dir(cli->data_dir, env);
  if (!data_dir) {
    err << data_dir.error() << '\n';
    return 1;
  }

  // Stays empty for commands that need no media runtime; `dispatch` is handed the empty optional
  // then.
  std::optional<media::runtime::PreparedRuntime> runtime;
  if (needs_media_runtime(cli->command)) {
    auto prepared =
        media::runtime::prepare(std::get<cli::Run>(cli->command).args.gstreamer, *data_dir);
    if (!prepared) {
      err << fmt::format("error: {}\n", prepared.error().text);
      return 1;
    }
    runtime = std::move(*prepared);
  }

  // An optional, so that construction can fail inside the `try` while the runtime itself outlives
  // that block for the calls below.
  std::optional<ovist_runtime::Runtime> async_runtime;
  try {
    async_runtime.emplace();
  } catch (const std::exception& e) {
    err << fmt::format("cannot start the async runtime: {}\n", e.what());
    return 1;
  }

  std::expected<void, std::string> outcome;
  // An exception out of the command becomes an ordinary failed outcome, so the shutdown below runs
  // on this path too. `cli->command` and `runtime` are moved from here and must not be read
  // afterwards.
  try {
    outcome = async_runtime->block_on(dispatch(std::move(cli->command), *data_dir, std::move(runtime),
                                                       async_runtime->blocking(), out, env));
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string(e.what()));
  }
  // Tasks still alive are dropped; blocking work still running is waited for, up to its grace.
  const auto left = async_runtime->shutdown_within(kBlockingStopGrace);
  // The status follows the command's outcome alone; blocking work that outlasts the grace is
  // logged but does not turn a 0 into a 1.
  const int status = outcome ? 0 : 1;
  if (!outcome) err << fmt::format("error: {}\n", outcome.error());
  if (!left.empty()) {
    for (const auto& job : left)
      OVIST_LOG_WARN(kLogTarget, "blocking work did not end in time; the process ends without it", {"job", job});
    // The work left behind still runs on its threads: the process ends here, before anything
    // it may still touch (the statics, the media framework) is destroyed under it.
    out.flush();
    // `_Exit` runs no destructors or exit handlers, so whatever is still buffered in the two
    // streams and in C stdio has to be flushed by hand first.
    err.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace ovist_recorder::main
