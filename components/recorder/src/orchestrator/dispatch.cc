// Command dispatch. Every command answers unavailable until its family is built.
#include "recorder/orchestrator/commands.h"

#include <fmt/format.h>

namespace ovist_recorder::orchestrator::commands {

namespace api = ovist_protocol::api;

api::CommandError not_built_yet(const api::Command& command) {
  return api::CommandError::unavailable(fmt::format("`{}` is not available in this build yet", command.tag()));
}

ovist_runtime::Task<DispatchReply> dispatch(Orchestrator& state, api::Command command) {
  (void)state;
  co_return std::unexpected(not_built_yet(command));
}

}  // namespace ovist_recorder::orchestrator::commands
