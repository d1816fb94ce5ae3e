// Subcommand dispatch: `run` becomes the recorder; the client subcommands talk to a running one.
#include "recorder/dispatch.h"

#include <fmt/format.h>

#include <string_view>

#include "protocol/api/command.h"
#include "recorder/client/connection_info.h"
#include "recorder/client/send_command.h"
#include "recorder/run_command.h"

namespace ovist_recorder::main {

namespace api = ovist_protocol::api;

// The pool, the stream and the environment lookup are held by reference, so they must outlive the
// task. Only `run` uses the runtime, the pool and the environment; the other subcommands need just
// the data directory and the output.
ovist_runtime::Task<std::expected<void, std::string>> dispatch(
    cli::CliCommand command, std::filesystem::path data_dir,
    std::optional<media::runtime::PreparedRuntime> runtime, ovist_runtime::BlockingPool& blocking,
    std::ostream& out, const EnvLookup& env) {
  if (auto* run_command = std::get_if<cli::Run>(&command)) {
    co_return co_await run(std::move(data_dir), std::move(run_command->args), std::move(runtime), blocking, out, env);
  }
  if (std::holds_alternative<cli::Status>(command)) {
    co_return co_await client::send_command(std::move(data_dir), api::commands::GetStatus{}, out);
  }
  if (const auto* link = std::get_if<cli::Link>(&command)) {
    // The host name is looked up only when the user gave no name; a given name is passed with an
    // empty fallback.
    api::commands::LinkCloud request{.url = link->url,
                                     .code = link->code,
                                     .name = client::link_name(link->name, link->name ? std::nullopt : client::host_name())};
    co_return co_await client::send_command(std::move(data_dir), std::move(request), out);
  }
  if (std::holds_alternative<cli::Unlink>(command)) {
    co_return co_await client::send_command(std::move(data_dir), api::commands::UnlinkCloud{}, out);
  }
  // Token is the one alternative left, and it is answered without sending a command from here. A
  // subcommand added without a branch above would make std::get throw std::bad_variant_access.
  co_return client::print_connection_info(data_dir, std::get<cli::Token>(command).json, out);
}

}  // namespace ovist_recorder::main
