// The one typed internal call: a command to the orchestrator's inbox, answered with the body its
// command answers with (`protocol/api/expected_body.h`). The recorder's own parts ask through it:
// the WebSocket session its first status, the cloud's sync the settings and the diagnostics
// report. The answerer is read from the command's row (`commands/routes.h`) when the call
// compiles: a row that moves a command away from the orchestrator stops the build at each ask of
// it, so no caller left behind by the move is refused at run time.
#pragma once

#include <expected>
#include <utility>

#include "protocol/api/command.h"
#include "protocol/api/command_error.h"
#include "protocol/api/expected_body.h"
#include "protocol/api/response_body.h"
#include "recorder/commands/routes.h"
#include "recorder/inbox/handle.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {

// The body command `C` answers with, or why there is none.
template <class C>
using Asked = std::expected<ovist_protocol::api::ExpectedBody<C>, ovist_protocol::api::CommandError>;

// What the caller reports when the orchestrator answers with a body of another kind, `got`.
using OtherBody = ovist_protocol::api::CommandError (*)(const ovist_protocol::api::ResponseBody& got);

namespace detail {
template <class C>
ovist_runtime::Task<Asked<C>> ask_inbox(OrchestratorHandle handle, C command, OtherBody other) {
  auto reply = co_await request(handle, ovist_protocol::api::Command(std::move(command)));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto* body = reply->template get<ovist_protocol::api::ExpectedBody<C>>();
  if (body == nullptr) co_return std::unexpected(other(*reply));
  co_return std::move(*body);
}
}  // namespace detail

// `command` asked through the inbox as if its row named answerer `A`; `ask` passes its row's. Only
// an orchestrator row whose command the cloud never carries builds: any other stops the build here.
template <commands::Answerer A, class C>
ovist_runtime::Task<Asked<C>> ask_as(const OrchestratorHandle& handle, C command, OtherBody other) {
  static_assert(A == commands::Answerer::orchestrator,
                "ask reaches the orchestrator's inbox, and this command's row names another answerer");
  static_assert(A != commands::Answerer::orchestrator || !commands::route_of<C>().cloud_may_carry,
                "ask reaches the orchestrator's inbox, and the cloud may carry this command");
  return detail::ask_inbox(handle, std::move(command), other);
}

// The body of `command`'s reply; the orchestrator's error as it stands (unavailable "the recorder
// is shutting down" once it has stopped), or `other`'s for a body of another kind. Any task.
template <class C>
ovist_runtime::Task<Asked<C>> ask(const OrchestratorHandle& handle, C command, OtherBody other) {
  return ask_as<commands::route_of<C>().answerer>(handle, std::move(command), other);
}

}  // namespace ovist_recorder::orchestrator
