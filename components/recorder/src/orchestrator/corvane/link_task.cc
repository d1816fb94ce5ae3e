/*
 * Answers the commands that read, request or remove the Corvane link, each with one reply through
 * the slot it was given. `is_link_command` decides what may be handed to `run_link`, which tests
 * for the first two and treats whatever remains as an unlink. A command that hasn't passed that
 * test would therefore unlink the account.
 */
#include "recorder/orchestrator/corvane/link_task.h"

namespace ovist_recorder::orchestrator::corvane {
namespace {

namespace api = ovist_protocol::api;
namespace cmd = ovist_protocol::api::commands;

DispatchReply body(ovist_protocol::status::CorvaneLink link) {
  return api::ResponseBody(api::bodies::CorvaneLink{std::move(link)});
}

}  // namespace

bool is_link_command(const api::Command& c) {
  return c.get<cmd::GetCorvaneLink>() || c.get<cmd::LinkCorvane>() || c.get<cmd::UnlinkCorvane>();
}

ovist_runtime::Task<void> run_link(ReplySlot reply, api::Command command,
                                   std::shared_ptr<::ovist_recorder::corvane::CorvaneService> service) {
  if (command.get<cmd::GetCorvaneLink>()) {
    (void)reply.send(body(service->link_state()));
    co_return;
  }
  if (const auto* link = command.get<cmd::LinkCorvane>()) {
    const auto platform = link->platform;
    auto state = co_await service->request_link(platform);
    (void)reply.send(body(std::move(state)));
    co_return;
  }
  auto unlinked = co_await service->unlink();
  // The unlink is the one path that can answer with an error; the other two reply with a link
  // state.
  if (!unlinked) {
    (void)reply.send(std::unexpected(api::CommandError::internal(std::move(unlinked.error()))));
    co_return;
  }
  (void)reply.send(body(std::move(*unlinked)));
}

}  // namespace ovist_recorder::orchestrator::corvane
